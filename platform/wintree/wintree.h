#pragma once

// The Windows file tree the setup program installs into, laid out the way wine
// lays it out: drive C: is drive_c in the wine prefix (platform/environment:
// $WINEPREFIX, default ~/.wine), the other drive letters are the links in its
// dosdevices. Windows paths
// (X:\a\b, \a\b, or relative ones with backslashes) map onto that tree; a
// native absolute path (/...) is used as it stands.
//
// Install media and Windows trees come in any letter case, so every component
// of a Windows path is matched without regard to case against what exists; a
// component that does not exist is kept as written.

#include <QString>

namespace platform::wintree {

// The Windows directory ("C:\windows") and the system directory
// ("C:\windows\system32"), as Windows paths without a trailing backslash.
// Asking creates nothing: a program that writes into them makes the folders
// it needs (force_directories), so a run that installs nothing leaves a
// fresh prefix as it found it.
QString windows_directory();
QString system_directory();
// "C:\windows\system32\drivers", spelled as a fresh prefix spells it.
QString drivers_directory();
// The native path of the Windows directory, creating nothing.
QString native_windows_directory();

// True for a path that starts with "/", the only form passed through unchanged.
bool is_native_absolute(const QString& path);

// True for a Windows path that starts with a drive letter and a colon
// ("C:\TUNER", "c:/tuner", and the drive-relative "C:TUNER", which is taken as
// "C:\TUNER").
bool has_drive_letter(const QString& path);

// True for a name Windows runs as a program: one ending in .exe, .com or .bat,
// in any letter case.
bool is_windows_program(const QString& path);

// The native path for a Windows or native path, each existing component
// matched without regard to case, missing ones kept as written; "." and ".."
// are resolved as Windows does (".." at a drive's root stays there). Empty
// when the path cannot be mapped (empty, or a UNC path \\server\share).
QString native_path(const QString& path);

// The native path of the entry `name` in `folder` (a Windows or native path):
// an entry spelled exactly so if there is one, else the first (in sorted
// order) whose name differs only in case, else folder/name as written.
QString find_in_folder(const QString& folder, const QString& name);

bool directory_exists(const QString& path);
bool file_exists(const QString& path);

// Creates the directory with every missing parent (missing components are
// created as written) and tells whether it exists afterwards.
bool force_directories(const QString& path);

}  // namespace platform::wintree
