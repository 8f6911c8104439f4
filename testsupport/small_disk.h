#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstdint>

namespace testsupport {

// A small tmpfs of its own, mounted on a fresh temporary folder for as long
// as the object lives, for tests that need a disk that runs full. Mounting
// needs privileges: when it is refused, mounted() is false and error() says
// why, so the test can skip. The disk is unmounted when the object goes away,
// whatever way the test leaves; the first disk of a test program also moves
// the program into a mount namespace of its own when it can, so not even a
// crash leaves a mount behind.
// Moves the program into a mount namespace of its own whose mounts do not
// reach the rest of the system, once; false when that cannot be done (a
// program with threads, no privileges). SmallDisk does this itself; a test that
// mounts something else (with mount(8)) calls it first.
bool keep_mounts_private();

class SmallDisk {
  public:
    explicit SmallDisk(std::int64_t bytes);
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk();

    bool mounted() const { return mounted_; }
    QString error() const { return error_; }
    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.path() + "/" + relative; }

    // Pulls the disk out: its folder stays, empty. Files still open on it
    // stay readable until closed, as with a lazy unmount.
    void unmount();

    // Bytes still free for an ordinary writer.
    std::int64_t free_bytes() const;
    // Writes a filler file so that only `room` bytes stay free (rounded up
    // to whole blocks). False when there is less room than that already.
    bool leave_free(std::int64_t room);
    // The disk's block size: files take whole blocks.
    std::int64_t block_size() const;

  private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString error_;
};

// A folder (or file) made read-only for everybody, root included, for as
// long as the object lives: bound onto itself and remounted read-only, in
// the program's own mount namespace (keep_mounts_private). When that cannot
// be done, error() says why, so the test can skip.
class ReadOnlyPlace {
  public:
    explicit ReadOnlyPlace(const QString& path);
    ReadOnlyPlace(const ReadOnlyPlace&) = delete;
    ReadOnlyPlace& operator=(const ReadOnlyPlace&) = delete;
    ~ReadOnlyPlace();

    // Empty when the place is read-only now.
    QString error() const { return error_; }
    // Writable again, before the object goes.
    void release();

  private:
    std::string path_;
    bool bound_ = false;
    QString error_;
};

}  // namespace testsupport
