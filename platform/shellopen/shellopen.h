#pragma once

// "Open this with its default action": a Windows program (.exe, .com) starts
// through wine when wine is installed; anything else, and a Windows program
// without wine, goes to the desktop's default handler (xdg-open). File and
// directory may be Windows paths (mapped onto the Windows file tree) or native
// ones; a relative file name is looked for in the working directory. Nothing
// ever passes through a shell, and whether the open worked is not reported.

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace platform::shellopen {

// One program started directly with an argument vector.
struct ShellCommand {
    QString program;
    QStringList arguments;
    QString working_directory;  // native; empty: the current one
};

// The command that opens `file` in `directory`. `wine` and `xdg_open` are the
// full paths of those programs, empty when not installed. Nothing for an
// empty file, or when neither the file's program nor xdg-open is there.
std::optional<ShellCommand> shell_command(const QString& file, const QString& directory,
                                          const QString& wine, const QString& xdg_open);

// The native path (or URL) that `file` in `directory` stands for.
QString resolve(const QString& file, const QString& directory);

// The seam: the program opens through shell_opener(); tests install their own.
class ShellOpener {
  public:
    virtual ~ShellOpener() = default;
    virtual void open(QWidget* parent, const QString& file, const QString& directory) = 0;
};

// Starts the command detached; falls back to QDesktopServices when there is
// no xdg-open.
class DesktopShellOpener : public ShellOpener {
  public:
    void open(QWidget* parent, const QString& file, const QString& directory) override;
};

ShellOpener& shell_opener();
// Installs an opener (not owned); nullptr goes back to the desktop one.
void set_shell_opener(ShellOpener* opener);

// Shorthand for shell_opener().open(...).
void shell_open(QWidget* parent, const QString& file, const QString& directory);

}  // namespace platform::shellopen
