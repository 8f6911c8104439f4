/*
 * Works out which folders may hold a given disk of the set, by rewriting the number in the media
 * folder's name and adding the caller's extra folders. Candidates are compared as native paths but
 * returned in the form they were given.
 */
#include "setup/engine/disk_folders.h"

#include <QRegularExpression>

#include "platform/wintree/wintree.h"

namespace tunersetup {

namespace {

bool IsSeparator(QChar Ch) {
    return Ch == u'/' || Ch == u'\\';
}

QString WithSlash(const QString& Folder) {
    return !Folder.isEmpty() && IsSeparator(Folder.back()) ? Folder : Folder + u'/';
}

}  // namespace

QString SiblingDiskFolder(const QString& MediaDir, int Disk) {
    QString folder = MediaDir;
    if (folder.isEmpty()) return QString();
    while (folder.size() > 1 && IsSeparator(folder.back())) folder.chop(1);
    qsizetype cut = folder.size() - 1;
    while (cut >= 0 && !IsSeparator(folder[cut])) --cut;
    if (cut < 0) return QString();
    // The separator stays with the parent, so "/disk1" is looked up in "/" and not in an empty
    // path.
    const QString parent = folder.left(cut + 1);
    QString name = folder.mid(cut + 1);
    // Matches the last run of digits: "set-1-of-2" with Disk 3 becomes "set-1-of-3".
    static const QRegularExpression digits(QStringLiteral("[0-9]+(?=[^0-9]*$)"));
    const QRegularExpressionMatch m = digits.match(name);
    if (!m.hasMatch()) return QString();
    name.replace(m.capturedStart(), m.capturedLength(), QString::number(Disk));
    return WithSlash(platform::wintree::find_in_folder(parent, name));
}

QStringList DiskFolderCandidates(const QString& MediaDir, int Disk, const QStringList& Extra) {
    QStringList folders{MediaDir};
    // Compared as native paths, so the media folder given as a Windows path
    // is not looked at twice.
    QStringList seen{WithSlash(platform::wintree::native_path(MediaDir))};
    const auto add = [&](const QString& Folder) {
        if (Folder.isEmpty()) return;
        const QString native = WithSlash(platform::wintree::native_path(Folder));
        // When Disk is the number MediaDir already carries, the sibling is MediaDir itself and is
        // dropped here.
        if (seen.contains(native)) return;
        seen << native;
        folders << WithSlash(Folder);
    };
    add(SiblingDiskFolder(MediaDir, Disk));
    for (const QString& f : Extra) add(f);
    return folders;
}

}  // namespace tunersetup
