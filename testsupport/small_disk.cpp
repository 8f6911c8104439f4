/*
 * Gives tests a tmpfs of a chosen size and a read-only bind of an existing path, both through
 * mount calls in a mount namespace private to the program. Constructors report failure through an
 * error text rather than throwing, and a flag records whether there is a mount to undo. Explicit
 * release and the destructor share one path, so unmounting twice does nothing.
 */
#include "testsupport/small_disk.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

bool keep_mounts_private() {
    // Once per program: afterwards its mounts vanish with it even when it
    // crashes.
    static const bool done = [] {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        // The new namespace starts with copies of the mounts that may still be shared; without
        // this recursive change, later mounts could propagate back to the system.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return done;
}

SmallDisk::SmallDisk(std::int64_t bytes) {
    if (!dir_.isValid()) {
        error_ = "no temporary folder";
        return;
    }
    keep_mounts_private();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", native(dir_.path()).c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        error_ = QString("cannot mount a tmpfs here: %1").arg(std::strerror(errno));
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    // Runs before dir_ is destroyed, so the temporary folder is no longer a mount point when it
    // gets removed.
    unmount();
}

void SmallDisk::unmount() {
    // Detached, so a file still open somewhere cannot keep it mounted.
    if (mounted_) ::umount2(native(dir_.path()).c_str(), MNT_DETACH);
    mounted_ = false;
}

std::int64_t SmallDisk::free_bytes() const {
    struct statvfs fs = {};
    // The -1 makes fill negative in leave_free, which then returns false.
    if (::statvfs(native(dir_.path()).c_str(), &fs) != 0) return -1;
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

std::int64_t SmallDisk::block_size() const {
    struct statvfs fs = {};
    if (::statvfs(native(dir_.path()).c_str(), &fs) != 0) return 4096;
    return static_cast<std::int64_t>(fs.f_frsize);
}

bool SmallDisk::leave_free(std::int64_t room) {
    const std::int64_t block = block_size();
    // With 4096-byte blocks, a room of 5000 becomes 9095 / 4096 = 2 blocks, or 8192.
    room = (room + block - 1) / block * block;
    const std::int64_t fill = free_bytes() - room;
    if (fill < 0) return false;
    QFile filler(path(".filler"));
    // Append keeps an earlier filler, since fill counts only what is free now.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    const QByteArray zeros(static_cast<qsizetype>(fill), '\0');
    return filler.write(zeros) == zeros.size() && filler.flush() && free_bytes() == room;
}

ReadOnlyPlace::ReadOnlyPlace(const QString& path) : path_(native(path)) {
    if (!keep_mounts_private()) {
        error_ = "no mount namespace of our own";
        return;
    }
    if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        error_ = QString("cannot bind %1: %2").arg(path, std::strerror(errno));
        return;
    }
    // Set before the remount, so a bind that stays writable is still undone.
    bound_ = true;
    if (::mount(nullptr, path_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        error_ = QString("cannot make %1 read-only: %2").arg(path, std::strerror(errno));
}

ReadOnlyPlace::~ReadOnlyPlace() {
    release();
}

void ReadOnlyPlace::release() {
    if (bound_) ::umount2(path_.c_str(), MNT_DETACH);
    bound_ = false;
}

}  // namespace testsupport
