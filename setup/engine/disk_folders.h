#pragma once

// Where a disk of the set may be on Linux: disk sets arrive as folders side
// by side (disk1, disk2, ... or copies of disk images), so before anybody is
// asked to swap a folder's contents the next disk is looked for beside the
// current one.

#include <QString>
#include <QStringList>

namespace tunersetup {

// The folder beside MediaDir whose name is MediaDir's with its (last) number
// changed to Disk: disk1 -> disk2, DISK1 -> DISK2, set-1-of-2 -> set-1-of-2's
// last number. Matched without regard to case like every media name; ends in
// "/". Empty when MediaDir's name holds no number.
QString SiblingDiskFolder(const QString& MediaDir, int Disk);

// The folders to look for disk Disk in, in order: the media folder, the
// sibling folder, then the extra folders; each once, each ending in "/" (the
// media folder as given).
QStringList DiskFolderCandidates(const QString& MediaDir, int Disk, const QStringList& Extra);

}  // namespace tunersetup
