/*
 * Turns a file name and folder into one program start and passes it to the opener in use.
 * shell_open calls shell_opener(), by default a DesktopShellOpener, which looks up wine and
 * xdg-open and lets shell_command choose between them. resolve maps the name for both
 * shell_command and the Qt fallback, so either way the same target opens. An opener set by
 * set_shell_opener must outlive its installation, as only its pointer is kept.
 */
#include "platform/shellopen/shellopen.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include "platform/wintree/wintree.h"

namespace platform::shellopen {

namespace {

ShellOpener* g_opener = nullptr;

// "http://...", "mailto:..." and the like; a drive letter ("C:") is no scheme.
bool is_url(const QString& file) {
    // The pattern wants at least two characters before the colon, so "C:" fails and "mailto:"
    // matches.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(file).hasMatch();
}

bool is_absolute(const QString& file) {
    // A leading backslash counts as absolute, so such a name is mapped as it stands and not looked
    // for in the directory.
    return wintree::is_native_absolute(file) || file.startsWith(u'\\') ||
           wintree::has_drive_letter(file);
}

}  // namespace

QString resolve(const QString& file, const QString& directory) {
    if (file.isEmpty()) return {};
    if (is_url(file)) return file;
    if (is_absolute(file) || directory.isEmpty()) return wintree::native_path(file);
    QString relative = file;
    // Below a native folder a Windows-style relative name takes its separator.
    if (wintree::is_native_absolute(directory)) relative.replace(u'\\', u'/');
    return wintree::find_in_folder(directory, relative);
}

std::optional<ShellCommand> shell_command(const QString& file, const QString& directory,
                                          const QString& wine, const QString& xdg_open) {
    const QString target = resolve(file, directory);
    if (target.isEmpty()) return std::nullopt;
    ShellCommand command;
    command.working_directory = directory.isEmpty() ? QString() : wintree::native_path(directory);
    // The URL test keeps an address that ends like a Windows program away from wine.
    if (!is_url(target) && wintree::is_windows_program(target) && !wine.isEmpty()) {
        command.program = wine;
    } else if (!xdg_open.isEmpty()) {
        command.program = xdg_open;
    } else {
        return std::nullopt;
    }
    // The target is a single list element, so spaces in it need no quoting.
    command.arguments = {target};
    return command;
}

void DesktopShellOpener::open(QWidget*, const QString& file, const QString& directory) {
    const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    const QString xdg_open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (const auto command = shell_command(file, directory, wine, xdg_open)) {
        QProcess::startDetached(command->program, command->arguments, command->working_directory);
        return;
    }
    // No xdg-open: Qt's own idea of the default handler (no working directory).
    const QString target = resolve(file, directory);
    // shell_command also gives nothing for an empty file, so that case is separated here from a
    // missing xdg-open.
    if (target.isEmpty()) return;
    // fromLocalFile keeps characters such as # as part of the name, where parsing a path as a URL
    // would start a fragment.
    QDesktopServices::openUrl(is_url(target) ? QUrl(target) : QUrl::fromLocalFile(target));
}

ShellOpener& shell_opener() {
    static DesktopShellOpener desktop;
    return g_opener ? *g_opener : desktop;
}

void set_shell_opener(ShellOpener* opener) {
    g_opener = opener;
}

void shell_open(QWidget* parent, const QString& file, const QString& directory) {
    shell_opener().open(parent, file, directory);
}

}  // namespace platform::shellopen
