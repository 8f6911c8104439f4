#include "setup/wizard/contained_paths.h"

#include "platform/wintree/containment.h"
#include "platform/wintree/wintree.h"

namespace tunersetup {

namespace {

using platform::wintree::is_relative_name;
using platform::wintree::native_path;
using platform::wintree::stays_inside;

bool IsFixedCode(QChar Code) {
    return Code == u'd' || Code == u'i' || Code == u's' || Code == u'w';
}

// The folder Code's names must stay in: its own folder for a fixed code, the
// install folder for a [SubDirs] code. Nothing when the [SubDirs] value
// itself would leave the install folder.
std::optional<QString> RootOf(QChar Code, const QString& InstallDir, const TIniFile& SetupList) {
    if (IsFixedCode(Code)) return DestinationDir(Code, InstallDir, SetupList);
    const QString sub = SetupList.ReadString(SetupListKeys::SubDirs, QString(Code), QString());
    if (!sub.isEmpty() && !is_relative_name(sub)) return std::nullopt;
    return InstallDir;
}

}  // namespace

bool DestinationStaysInside(const TDiskEntry& Entry, const QString& InstallDir,
                            const TIniFile& SetupList) {
    if (!is_relative_name(Entry.DestinationName)) return false;
    const std::optional<QString> root = RootOf(Entry.Code, InstallDir, SetupList);
    // Mapped the way the copy and the delete map it, so the path checked is
    // the path written.
    return root && stays_inside(native_path(*root),
                                native_path(DestinationPath(Entry, InstallDir, SetupList)));
}

bool SubDirStaysInside(QChar Code, const QString& InstallDir, const TIniFile& SetupList) {
    if (IsFixedCode(Code)) return false;
    const std::optional<QString> root = RootOf(Code, InstallDir, SetupList);
    return root && stays_inside(native_path(*root),
                                native_path(DestinationDir(Code, InstallDir, SetupList)));
}

bool SourceStaysInside(const QString& SetupDir, const QString& SourceName) {
    return is_relative_name(SourceName) &&
           stays_inside(native_path(SetupDir),
                        platform::wintree::find_in_folder(SetupDir, SourceName));
}

}  // namespace tunersetup
