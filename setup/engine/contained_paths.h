#pragma once

// What the setup list names may only land below the folders it is meant for:
// a destination name below its destination folder (the install folder, the
// Windows, system or drivers directory), a [SubDirs] value below the install
// folder, a source name below the media folder. A name that would climb out,
// directly or through a symbolic link, is refused; the folders themselves
// (the target the user typed, DefaultDir) stay the user's choice.

#include <QString>

#include "setup/engine/setup_list.h"

namespace tunersetup {

// True when the entry's destination path stays inside its destination folder.
bool DestinationStaysInside(const TResolvedEntry& Entry);

// True when Folder is a [SubDirs] folder that stays inside the install folder
// (and so may be created).
bool SubDirStaysInside(const TDestinationFolder& Folder);

// True when SourceName names a file inside the media folder SetupDir.
bool SourceStaysInside(const QString& SetupDir, const QString& SourceName);
// The same for the entry's source, resolved in the media folder SetupDir.
bool SourceStaysInside(const QString& SetupDir, const TResolvedEntry& Entry);

// True when no folder on the way from Root down to the file Path is a
// symbolic link; Path itself may be one. A file an install recorded may have
// become a link since (the user put one in its place): that is a changed
// file, not a place elsewhere.
bool NoLinkOnTheWay(const QString& Root, const QString& Path);

// True when the entry's destination is a symbolic link in a folder that stays
// inside its destination folder. A copy writes another name and renames it
// over the destination, so it replaces such a link and never writes where
// the link points.
bool DestinationIsLinkInside(const TResolvedEntry& Entry);

}  // namespace tunersetup
