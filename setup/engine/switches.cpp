/*
 * Turns the command line into a TSwitches and acts on none of it. A fault does not stop the
 * parsing: the first one is kept in Error and later switches still take effect, so callers must
 * look at Error before trusting the rest. Native paths are made absolute here, against the folder
 * current at that moment.
 */
#include "setup/engine/switches.h"

#include <QDir>

#include "platform/wintree/wintree.h"

namespace tunersetup {

namespace {

// A native folder or file named on the command line, absolute.
QString Absolute(const QString& Path) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(Path));
}

// The install folder may be a Windows path (drive letter, or a backslash
// anywhere) that maps onto the Windows tree, or a native one.
QString TargetFolder(const QString& Path) {
    // "C:\Radio" stays as typed, while "radio/app" given in /home/me becomes /home/me/radio/app.
    if (platform::wintree::has_drive_letter(Path) || Path.contains(u'\\')) return Path;
    return Absolute(Path);
}

}  // namespace

TSwitches ParseSwitches(const QStringList& Arguments) {
    TSwitches s;
    const auto fail = [&s](const QString& Line) {
        if (s.Error.isEmpty()) s.Error = Line;
    };
    for (qsizetype i = 1; i < Arguments.size(); ++i) {
        const QString& arg = Arguments[i];
        const qsizetype eq = arg.indexOf(u'=');
        // Only the name loses its case, and the first "=" splits: "/D=/opt/A=b" gives "/d" and
        // "/opt/A=b".
        const QString name = (eq < 0 ? arg : arg.left(eq)).toLower();
        const QString value = eq < 0 ? QString() : arg.mid(eq + 1);
        const bool flag = eq < 0;
        if (flag && name == u"/s") {
            s.Silent = true;
        } else if (flag && name == u"/u") {
            s.Uninstall = true;
        } else if (flag && name == u"/nostartup") {
            s.NoStartup = true;
        } else if (flag && name == u"/ignore-errors") {
            s.IgnoreErrors = true;
        } else if (flag && name == u"/autorun") {
            s.AutoRun = true;
        } else if (flag && name == u"/verify") {
            s.Verify = true;
            s.Silent = true;
        } else if (flag && name == u"/repair") {
            s.Repair = true;
            s.Silent = true;
        } else if (!flag && (name == u"/d" || name == u"/disks" || name == u"/log")) {
            // "/d=" ends here and a bare "/d" in the later branch, both with the same message;
            // "/s=1" counts as unknown.
            if (value.isEmpty()) {
                fail(QStringLiteral("switch %1 needs a value: %2").arg(name, arg));
            } else if (name == u"/d") {
                s.TargetDir = TargetFolder(value);
            } else if (name == u"/log") {
                s.LogFile = Absolute(value);
            } else {
                // Given in /home/me, "/disks=/a::b" adds "/a/" and "/home/me/b/". A repeated
                // /disks adds to the list, whereas a repeated /d replaces the folder.
                for (const QString& folder : value.split(u':', Qt::SkipEmptyParts))
                    s.DiskFolders << Absolute(folder) + u'/';
            }
        } else if (name == u"/d" || name == u"/disks" || name == u"/log") {
            fail(QStringLiteral("switch %1 needs a value: %2").arg(name, arg));
        } else {
            fail(QStringLiteral("unknown switch: %1").arg(arg));
        }
    }
    return s;
}

bool IsUninstallParameter(const QStringList& Arguments) {
    return Arguments.size() > 1 &&
           (Arguments[1] == QStringLiteral("/u") || Arguments[1] == QStringLiteral("/U"));
}

bool InteractiveUninstall(const TSwitches& Switches, const QStringList& Arguments) {
    // After a fault only the first argument counts: "/u /x" is still an uninstall, "/x /u" is not.
    return Switches.Error.isEmpty() ? Switches.Uninstall : IsUninstallParameter(Arguments);
}

}  // namespace tunersetup
