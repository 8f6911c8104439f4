#include "encoder/core/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "encoder/core/stale_temporaries.h"
#include "encoder/core/texts.h"

namespace sornavi {

namespace {

// The outputs unfinished right now (their temporary files), for
// discard_unfinished. Never destroyed: a failure may use it while the
// process is already ending.
struct OpenOutputs {
    std::mutex mutex;
    std::vector<std::pair<const OutputFile*, std::string>> files;
};

OpenOutputs& open_outputs() {
    static OpenOutputs* outputs = new OpenOutputs;
    return *outputs;
}

std::atomic<bool> flush_to_disk{true};

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The time rounded up to a whole step of nanoseconds (a divisor of 2 s).
timespec rounded_up(const timespec& time, long step) {
    constexpr long kSecond = 1000000000;
    timespec up = time;
    if (step >= kSecond) {
        if (up.tv_nsec > 0) ++up.tv_sec;
        up.tv_nsec = 0;
        const time_t seconds = step / kSecond;
        if (up.tv_sec % seconds != 0) up.tv_sec += seconds - up.tv_sec % seconds;
        return up;
    }
    if (up.tv_nsec % step != 0) up.tv_nsec += step - up.tv_nsec % step;
    if (up.tv_nsec >= kSecond) {
        ++up.tv_sec;
        up.tv_nsec -= kSecond;
    }
    return up;
}

}  // namespace

timespec output_time_for(const timespec& source_modified) {
    return rounded_up(source_modified, 10000000);
}

void OutputFile::set_flush_to_disk(bool flush) {
    flush_to_disk = flush;
}

void OutputFile::discard_unfinished() {
    OpenOutputs& outputs = open_outputs();
    std::lock_guard lock(outputs.mutex);
    for (const auto& [file, path] : outputs.files) ::unlink(path.c_str());
    outputs.files.clear();
}

void OutputFile::forget() {
    OpenOutputs& outputs = open_outputs();
    std::lock_guard lock(outputs.mutex);
    std::erase_if(outputs.files, [this](const auto& entry) { return entry.first == this; });
}

OutputFile::~OutputFile() {
    discard();
}

std::string OutputFile::failure_reason() const {
    if (error_ == 0) return {};
    return reason_.empty() ? std::string(std::strerror(error_)) : reason_;
}

std::string OutputFile::failure_text() const {
    if (error_ == 0) return {};
    return path_ + ": " + failure_reason();
}

audio::Failure OutputFile::job_failure() const {
    return {1, std::string(kErrorWritingMp3) + '\n', path_, failure_reason()};
}

void OutputFile::refuse(int error, const char* reason) {
    error_ = error;
    reason_ = reason ? reason : "";
    release();
}

void OutputFile::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing also drops the lock
        fd_ = -1;
    }
    if (final_lock_fd_ >= 0) {
        ::close(final_lock_fd_);
        final_lock_fd_ = -1;
    }
}

bool OutputFile::lock_final() {
    final_lock_fd_ =
        ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    return !(final_lock_fd_ >= 0 && ::flock(final_lock_fd_, LOCK_EX | LOCK_NB) != 0 &&
             (errno == EWOULDBLOCK || errno == EINTR));
}

void OutputFile::set_aside() {
    if (fd_ < 0) return;
    struct stat own = {};
    if (::fstat(fd_, &own) != 0) return fail(errno);
    device_ = own.st_dev;
    inode_ = own.st_ino;
    changed_ = own.st_ctim;
    aside_ = true;
    release();
}

bool OutputFile::take_back() {
    if (fd_ >= 0 || !aside_) return fd_ >= 0;
    aside_ = false;
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    struct stat own = {};
    // Unlocked while it waited, so another run's cleanup of stale
    // temporaries may have taken it (and another file the name).
    if (fd < 0 || ::fstat(fd, &own) != 0 || own.st_dev != device_ || own.st_ino != inode_ ||
        own.st_ctim.tv_sec != changed_.tv_sec || own.st_ctim.tv_nsec != changed_.tv_nsec ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !still_linked(fd)) {
        if (fd >= 0) ::close(fd);
        // Whatever the name holds now is not ours to remove.
        forget();
        temporary_.clear();
        fail_with(ENOENT, "the unfinished output was taken away while it waited");
        return false;
    }
    fd_ = fd;
    struct stat existing = {};
    if (::lstat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && !lock_final()) {
        fail_with(EBUSY, "in use by another program");
        return false;
    }
    return true;
}

void OutputFile::create(const std::string& path, int guard_fd) {
    discard();
    path_ = path;
    temporary_.clear();
    error_ = 0;
    reason_.clear();
    flushed_ = false;
    aside_ = false;
    stamped_ = false;
    run_.reset();

    // The final name as it is now (a link itself, not its target: a link is
    // replaced, never written through).
    struct stat existing = {};
    if (::lstat(path.c_str(), &existing) == 0) {
        struct stat source = {};
        if (guard_fd >= 0 && ::fstat(guard_fd, &source) == 0 && existing.st_dev == source.st_dev &&
            existing.st_ino == source.st_ino)
            return refuse(EINVAL, "the output would replace its source");
        if (S_ISDIR(existing.st_mode)) return refuse(EISDIR);
        if (S_ISREG(existing.st_mode)) {
            // An old output that we could not have written in place stays
            // refused, as it always was.
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return refuse(errno);
            if (!lock_final()) return refuse(EBUSY, "in use by another program");
        }
    } else if (errno != ENOENT) {
        return refuse(errno);
    }

    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    // A name the file system cannot hold would fail only at the rename, after
    // the whole encoding: refused now.
    const long name_max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (name.size() > static_cast<std::size_t>(name_max > 0 ? name_max : NAME_MAX))
        return refuse(ENAMETOOLONG);
    remove_stale_temporaries(folder, name);

    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary_ = temporary_name_for(path, attempt);
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) break;
        if (fd < 0) continue;
        // Locked for as long as it is ours, so another run's cleanup of
        // stale temporaries leaves it alone; one that got it before the
        // lock took it away, and another name is tried.
        ::flock(fd, LOCK_EX | LOCK_NB);
        if (!still_linked(fd)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        const int error = errno;
        temporary_.clear();
        return refuse(error);
    }
    fd_ = fd;
    OpenOutputs& outputs = open_outputs();
    std::lock_guard lock(outputs.mutex);
    outputs.files.emplace_back(this, temporary_);
}

bool OutputFile::write(const unsigned char* data, std::size_t bytes) {
    if (bytes > 0 && !take_back()) return false;
    while (bytes > 0) {
        if (fd_ < 0) return false;
        const ssize_t written = ::write(fd_, data, bytes);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            fail(written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        bytes -= static_cast<std::size_t>(written);
    }
    return true;
}

bool OutputFile::write_at(std::uint64_t offset, const unsigned char* data, std::size_t bytes) {
    flushed_ = false;
    if (bytes > 0 && !take_back()) return false;
    while (bytes > 0) {
        if (fd_ < 0) return false;
        const ssize_t written = ::pwrite(fd_, data, bytes, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            fail(written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        offset += static_cast<std::uint64_t>(written);
        bytes -= static_cast<std::size_t>(written);
    }
    return true;
}

void OutputFile::fail_with(int error, const char* reason) {
    reason_ = reason;
    fail(error);
}

void OutputFile::set_modified_time(const timespec& time) {
    modified_ = time;
    stamped_ = true;
    flushed_ = false;
}

void OutputFile::stamp() {
    timespec times[2] = {{0, UTIME_OMIT}, modified_};
    struct stat kept = {};
    if (::futimens(fd_, times) != 0 || ::fstat(fd_, &kept) != 0) return;
    // A file system that keeps times coarser than that rounds them down
    // (FAT: to two seconds), which would make the output older than its
    // source: it gets the next even second instead.
    if (!earlier(kept.st_mtim, modified_)) return;
    times[1] = rounded_up(modified_, 2000000000);
    ::futimens(fd_, times);
}

bool OutputFile::flush() {
    if (!take_back()) return false;
    if (!flushed_ && stamped_) stamp();
    if (!flushed_ && flush_to_disk && ::fsync(fd_) != 0) {
        fail(errno);
        return false;
    }
    flushed_ = true;
    return true;
}

void OutputFile::keep_apart_from(std::shared_ptr<RunOutputs> run) {
    run_ = std::move(run);
}

bool OutputFile::commit() {
    if (!flush()) return false;
    // The check, the rename and the record at once for all of the run's jobs.
    std::unique_lock<std::mutex> run_lock;
    if (run_) {
        run_lock = std::unique_lock(run_->mutex_);
        struct stat there = {};
        if (::lstat(path_.c_str(), &there) == 0 &&
            run_->files_.count({there.st_dev, there.st_ino})) {
            fail_with(EEXIST, "another output of this run has its name on this file system");
            return false;
        }
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        fail(errno);
        return false;
    }
    struct stat own = {};
    if (run_ && ::fstat(fd_, &own) == 0) run_->files_.emplace(own.st_dev, own.st_ino);
    forget();
    temporary_.clear();
    release();
    return true;
}

void OutputFile::fail(int error) {
    const int keep_error = error;
    std::string keep_reason = reason_;
    discard();
    error_ = keep_error;
    reason_ = std::move(keep_reason);
}

void OutputFile::discard() {
    aside_ = false;
    if (!temporary_.empty()) {
        forget();
        ::unlink(temporary_.c_str());
    }
    temporary_.clear();
    release();
}

}  // namespace sornavi
