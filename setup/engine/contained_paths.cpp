#include "setup/engine/contained_paths.h"

#include <QDir>
#include <QFileInfo>

#include "platform/wintree/containment.h"
#include "platform/wintree/wintree.h"

namespace tunersetup {

using platform::wintree::is_file_name;
using platform::wintree::native_path;
using platform::wintree::stays_inside;

bool DestinationStaysInside(const TResolvedEntry& Entry) {
    // A name with a control character, one the file system cannot take as
    // written, or one that names its folder itself is refused like a
    // climbing one, so no folder is ever opened as a file or deleted.
    if (!is_file_name(Entry.Entry.DestinationName)) return false;
    // Mapped the way the copy and the delete map it, so the path checked is
    // the path written.
    const std::optional<QString>& root = Entry.Folder.Root;
    return root && stays_inside(native_path(*root), Entry.NativeDestination);
}

bool SubDirStaysInside(const TDestinationFolder& Folder) {
    return !Folder.Fixed && Folder.Root &&
           stays_inside(native_path(*Folder.Root), native_path(Folder.Dir));
}

bool SourceStaysInside(const QString& SetupDir, const QString& SourceName) {
    return is_file_name(SourceName) &&
           stays_inside(native_path(SetupDir),
                        platform::wintree::find_in_folder(SetupDir, SourceName));
}

bool SourceStaysInside(const QString& SetupDir, const TResolvedEntry& Entry) {
    return is_file_name(Entry.Entry.SourceName) &&
           stays_inside(native_path(SetupDir), Entry.NativeSource);
}

bool NoLinkOnTheWay(const QString& Root, const QString& Path) {
    if (!Root.startsWith(u'/') || Path.split(u'/').contains(u"..")) return false;
    const QString folder = QDir::cleanPath(QFileInfo(Path).path());
    // A file right in the root has no folder on the way but the root, which
    // is not looked at (as for places further below).
    if (folder == QDir::cleanPath(Root)) return QDir::cleanPath(Path) != folder;
    return platform::wintree::is_link_free_below(Root, folder);
}

bool DestinationIsLinkInside(const TResolvedEntry& Entry) {
    if (!is_file_name(Entry.Entry.DestinationName)) return false;
    const std::optional<QString>& root = Entry.Folder.Root;
    const QFileInfo destination(Entry.NativeDestination);
    return root && destination.isSymLink() && stays_inside(native_path(*root), destination.path());
}

}  // namespace tunersetup
