/*
 * Keeps the queue of source files in order of adding and supplies what its rows need: paths
 * converted between text and raw bytes, a size probe, and formatted column texts.
 */
#include "encoder/core/job_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "encoder/core/text_format.h"
#include "encoder/core/texts.h"

namespace sornavi {

std::uint32_t JobTable::append(Job job) {
    jobs_.push_back(std::move(job));
    return job_count() - 1;
}

void JobTable::clear() {
    jobs_.clear();
}

std::string native_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString shown_path(const std::string& native_path) {
    return QFile::decodeName(native_path.c_str());
}

std::uint64_t source_file_size(const std::string& native_path) {
    struct stat st = {};
    if (::stat(native_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // Reading the size needs no read permission, so this open tests for it; O_NONBLOCK avoids
    // waiting if the path became a pipe since stat.
    const int fd = ::open(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;  // unreadable
    ::close(fd);
    return static_cast<std::uint64_t>(st.st_size);
}

QString size_column_text(std::uint64_t source_size) {
    // Division rounds down: 1023 bytes show as 0, 1536 as 1.
    return format_text(kSizeColumn, {source_size / 1024});
}

QString bit_rate_column_text(std::uint32_t bit_rate) {
    return format_text(kBitRateColumn, {bit_rate});
}

QString total_jobs_text(std::uint32_t job_count) {
    return format_text(kCountTotalJobs, {job_count});
}

}  // namespace sornavi
