#pragma once

// A job's whole-or-nothing output file, the time it is given, and the outputs
// one run has made.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "encoder/audio/fatal.h"

namespace sornavi {

// The modification time an output is given: its source's as it was read,
// rounded up to 10 ms, which exFAT keeps as every finer file system does
// (on one coarser still, FAT, the file gets the next even second). So
// --update compares a source with the very file its output was made from,
// not with when the output was written.
timespec output_time_for(const timespec& source_modified);

// The outputs one run has made, known by their files (device and inode),
// shared by the run's jobs: a later output of the run is never renamed over
// one of them, as it would be where the file system takes two names for one
// file ("Song.mp3" and "song.mp3" on FAT and exFAT).
class RunOutputs {
  private:
    friend class OutputFile;
    std::mutex mutex_;
    std::set<std::pair<dev_t, ino_t>> files_;
};

// The output file of a job. It is written under a temporary name in its own
// folder (".NAME.XXXXXX.part", hidden, so no folder walk takes it) and gets
// its final name only once its last byte is written and flushed to disk
// (commit); a job given up removes it (discard). So a final name only ever
// holds a finished output, whatever ends the process: an interrupted run, a
// full disk or SIGKILL leave at worst a hidden temporary file.
//
// The final name is checked before anything is written and refused when it
// is the source itself (the empty extension), a folder, an existing file we
// may not write, or a file another program holds (flock; the lock is kept on
// it until the commit, and the finished file is locked until it is closed).
// A symbolic link as the final name is replaced by the finished file; its
// target is never written. A refused file is not reported when it is
// opened: its first non-empty write fails, as a file that could not be
// created does; failure_text() then says why.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards what was not committed

    // path: the final name. guard_fd: the job's source, held open (and
    // share-locked) by the caller, so the output can never be the same file;
    // -1: no source to compare.
    void create(const std::string& path, int guard_fd);
    bool is_open() const { return fd_ >= 0; }
    // Writes all bytes; false when fewer could be written. Zero bytes always
    // succeed, even without a file.
    bool write(const unsigned char* data, std::size_t bytes);
    // Writes all bytes at offset, over what is there (the finished info tag
    // frame, a tag rewritten); a flush is due again afterwards.
    bool write_at(std::uint64_t offset, const unsigned char* data, std::size_t bytes);
    // The modification time the finished file carries (output_time_for its
    // source), set again before every flush, as later writes move it;
    // without it, or where the file system refuses it, the file keeps the
    // time of its last write.
    void set_modified_time(const timespec& time);
    // Flushes the bytes to disk; the file keeps its temporary name. False on
    // a failure (the file is then discarded).
    bool flush();
    // Flushes (if not yet done) and renames the file to its final name. False
    // on a failure (the temporary file is removed, the final name untouched),
    // also when the final name holds an output of the same run (see
    // keep_apart_from).
    bool commit();
    // The run this output belongs to; without one (the window's runs) an
    // output replaces whatever file is under its name.
    void keep_apart_from(std::shared_ptr<RunOutputs> run);
    // Closes the file and deletes it (a job abandoned midway, or failed).
    void discard();
    // Closes the file (and the lock on the old output) while it waits, so
    // that any number of outputs can wait for an album without holding a
    // descriptor each; it stays unfinished, under its temporary name. The
    // next write, flush or commit opens it again by that name, and fails
    // when the name no longer holds the same file.
    void set_aside();
    // Fails the file with a reason of our own (discarding it).
    void fail_with(int error, const char* reason);

    const std::string& path() const { return path_; }
    const std::string& temporary_path() const { return temporary_; }
    // The reason of the last failure (refusal, write, flush or rename), and
    // "PATH: REASON"; empty when there was none.
    std::string failure_reason() const;
    std::string failure_text() const;

    // Deletes every output file that is unfinished right now, in any thread.
    // For a program that must leave nothing behind when it ends early
    // (a failure that ends sornavi-batch, and its signals). The files are only
    // unlinked, not closed, so a thread still writing to one does no harm.
    static void discard_unfinished();

    // Whether commit flushes to disk first (the default). Only for measuring
    // what the flush costs; a program leaves it on.
    static void set_flush_to_disk(bool flush);

    // This output's failure as its job's: "Error writing mp3 file!" (exit
    // code 1), naming this output and its reason; and the job ended with it
    // (audio::fatal_exit).
    audio::Failure job_failure() const;
    [[noreturn]] void fail_job() const { audio::fatal_exit(job_failure()); }

  private:
    void refuse(int error, const char* reason = nullptr);
    void fail(int error);  // discards, keeping the reason
    void forget();         // leaves the list of unfinished outputs
    void release();        // closes the file and the lock on the old output
    bool lock_final();     // takes the lock on the old output, if there is one
    void stamp();          // gives the file its modified time, where it can
    bool take_back();      // opens a file set aside again

    int fd_ = -1;
    int final_lock_fd_ = -1;  // the existing output, locked until the commit
    bool flushed_ = false;
    bool aside_ = false;
    bool stamped_ = false;
    timespec modified_{};
    // The temporary file's, to know it again when set aside (an inode's
    // number may be given to the next file at once; its change time not).
    dev_t device_ = 0;
    ino_t inode_ = 0;
    timespec changed_{};
    std::shared_ptr<RunOutputs> run_;
    std::string path_;
    std::string temporary_;
    int error_ = 0;
    std::string reason_;  // a reason of our own, in place of strerror(error_)
};

}  // namespace sornavi
