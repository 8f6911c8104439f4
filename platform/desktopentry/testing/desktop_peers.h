#pragma once

// Real peers for tests of any folder that writes desktop entries: the
// freedesktop validator, and GLib's launcher to see what an Exec really runs.

#include <QString>
#include <QStringList>
#include <optional>

namespace platform::desktopentry {

bool have_desktop_file_validate();
// Empty when the file passed without an error or a warning (hints are fine);
// otherwise what the validator said, or why it could not run.
QString validate_desktop_file(const QString& path);

bool have_gio();
// Writes an executable script that records its arguments in `path`.args.
bool write_recording_program(const QString& path);
// Starts a desktop entry with `gio launch`, `bin_dir` first on PATH, and waits
// until the recording program at `recorder` has run. Its arguments (without
// the program), or nothing when it did not run within a few seconds.
std::optional<QStringList> launch_and_record(const QString& desktop_file, const QString& bin_dir,
                                             const QString& recorder);

}  // namespace platform::desktopentry
