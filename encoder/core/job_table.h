#pragma once

// The job table: the queued source files, and the texts of their columns.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace sornavi {

// One queued source file.
struct Job {
    // Full path, any length, as the bytes the system takes: a name found by
    // a folder walk need not be UTF-8. Shown through shown_path.
    std::string source_path;
    std::uint64_t source_size = 0;  // bytes, taken once when the job is added
    std::uint32_t bit_rate = 0;     // kbit/s
    // Found by a folder walk, for its name: content that is not what the name
    // says is refused rather than read as raw samples.
    bool walked = false;
};

// A path the user picked or typed as the bytes the system takes (its local
// 8-bit form), and such bytes as a text to show (a byte that is not UTF-8
// shows as U+FFFD).
std::string native_path(const QString& path);
QString shown_path(const std::string& native_path);

// The queued jobs in the order they were added. The table grows as needed:
// there is no fixed number of jobs.
class JobTable {
  public:
    std::uint32_t job_count() const { return static_cast<std::uint32_t>(jobs_.size()); }
    bool empty() const { return jobs_.empty(); }

    Job& operator[](std::uint32_t index) { return jobs_.at(index); }
    const Job& operator[](std::uint32_t index) const { return jobs_.at(index); }

    // Returns the new job's index.
    std::uint32_t append(Job job);
    void clear();

  private:
    std::vector<Job> jobs_;
};

// The size of a source file in bytes as recorded for a new job: 0 when it is
// not a regular file that can be opened for reading (a folder, a missing or
// unreadable file). A named pipe or device is never opened, so adding one can
// not block the window.
std::uint64_t source_file_size(const std::string& native_path);

// The rows' texts.
QString size_column_text(std::uint64_t source_size);   // "%d kb" with whole KiB
QString bit_rate_column_text(std::uint32_t bit_rate);  // "%d kbps"
QString total_jobs_text(std::uint32_t job_count);      // "Total Jobs: %d"

}  // namespace sornavi
