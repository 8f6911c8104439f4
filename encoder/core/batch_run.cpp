#include "encoder/core/batch_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/audio/source_tags.h"
#include "encoder/core/source_walk.h"
#include "encoder/core/text_format.h"
#include "encoder/core/texts.h"

namespace sornavi {

namespace {

std::string native_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

[[noreturn]] void fatal_exit_line(const char* text) {
    std::string line(text);
    line += '\n';
    audio::fatal_exit(1, line);
}

QString output_path_for(const QString& source_path, const QString& output_extension) {
    return source_path + output_extension;
}

audio::EncodeSettings encode_settings_for(const Job& job, const BatchSettings& settings) {
    audio::EncodeSettings encode;
    encode.bitrate_kbps = job.bit_rate;
    encode.compression_level = settings.compression_level == 0 ? 1 : settings.compression_level;
    encode.channel_mode = settings.mode_index >= 0 && settings.mode_index <= 3
                              ? std::uint32_t(settings.mode_index)
                              : 0;
    return encode;
}

JobSpec job_spec(const Job& job, const BatchSettings& settings) {
    JobSpec spec;
    spec.source_path = job.source_path;
    spec.output_path = output_path_for(job.source_path, settings.output_extension);
    if (job.source_file.empty()) {
        spec.source_file = native_path(spec.source_path);
        spec.output_file = native_path(spec.output_path);
    } else {
        spec.source_file = job.source_file;
        spec.output_file = job.source_file + native_path(settings.output_extension);
    }
    spec.source_size = job.source_size;
    spec.encode = encode_settings_for(job, settings);
    spec.walked = job.walked;
    return spec;
}

int job_percent(int frames_encoded, int frames_expected) {
    if (frames_expected == 0) return 0;
    // Wider arithmetic than the frame counters, so a long job cannot overflow.
    return static_cast<int>(static_cast<long long>(frames_encoded) * 100 / frames_expected);
}

QString percent_title(int percent, std::uint64_t source_size) {
    return format_text(kPercentChewed, {percent, source_size / 1024});
}

// --- OutputFile -------------------------------------------------------------

namespace {

// The outputs unfinished right now (their temporary files), for
// discard_unfinished. Never destroyed: a fatal hook may use it while the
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

thread_local OutputFailure last_failure;

// A temporary name beside path: same folder, hidden, never ending in an
// output extension. The final name is cut so the temporary one stays within
// the system's limit for one name.
std::string temporary_name_for(const std::string& path, unsigned attempt) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr std::size_t kRoomForName = 200;  // NAME_MAX 255 less ".", "." + suffix
    if (name.size() > kRoomForName) name.resize(kRoomForName);
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const unsigned value =
        random() ^ (static_cast<unsigned>(::getpid()) << 8) ^ counter++ ^ attempt;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%06x.part", value & 0xFFFFFFu);
    return folder + "." + name + suffix;
}

}  // namespace

OutputFailure last_output_failure() {
    return last_failure;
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

void OutputFile::create(const std::string& path, int guard_fd) {
    discard();
    path_ = path;
    temporary_.clear();
    error_ = 0;
    reason_.clear();
    flushed_ = false;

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
            final_lock_fd_ =
                ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
            if (final_lock_fd_ >= 0 && ::flock(final_lock_fd_, LOCK_EX | LOCK_NB) != 0 &&
                (errno == EWOULDBLOCK || errno == EINTR))
                return refuse(EBUSY, "in use by another program");
        }
    } else if (errno != ENOENT) {
        return refuse(errno);
    }

    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary_ = temporary_name_for(path, attempt);
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        temporary_.clear();
        return refuse(error);
    }
    ::flock(fd, LOCK_EX | LOCK_NB);  // new and ours alone; locked for whoever checks it later
    fd_ = fd;
    OpenOutputs& outputs = open_outputs();
    std::lock_guard lock(outputs.mutex);
    outputs.files.emplace_back(this, temporary_);
}

bool OutputFile::write(const unsigned char* data, std::size_t bytes) {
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

bool OutputFile::flush() {
    if (fd_ < 0) return false;
    if (!flushed_ && flush_to_disk && ::fsync(fd_) != 0) {
        fail(errno);
        return false;
    }
    flushed_ = true;
    return true;
}

bool OutputFile::commit() {
    if (!flush()) return false;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        fail(errno);
        return false;
    }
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
    if (fd_ >= 0 && !temporary_.empty()) {
        forget();
        ::unlink(temporary_.c_str());
    }
    temporary_.clear();
    release();
}

// --- JobEncoder -------------------------------------------------------------

JobEncoder::~JobEncoder() {
    output_.discard();
    if (source_guard_ >= 0) ::close(source_guard_);
}

void JobEncoder::open(const JobSpec& spec) {
    stream_.emplace();
    stream_->start(spec.encode);
    const std::string source =
        spec.source_file.empty() ? native_path(spec.source_path) : spec.source_file;
    stream_->open_source(source, spec.walked ? source_kind_named(source) : std::string_view());
    if (spec.copy_tags) stream_->set_tags(audio::source_tags_of(stream_->source(), source));
    stream_->prepare();
    // The source held open and share-locked for the job, so that its output
    // can never replace it, nor another run's output meanwhile.
    source_guard_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source_guard_ >= 0) ::flock(source_guard_, LOCK_SH | LOCK_NB);
    output_.create(spec.output_file.empty() ? native_path(spec.output_path) : spec.output_file,
                   source_guard_);
    expected_at_start_ = stream_->frames_expected();
}

double JobEncoder::seconds_per_frame() const {
    if (!stream_ || stream_->output_sample_rate() <= 0) return 0;
    return static_cast<double>(stream_->frame_size()) / stream_->output_sample_rate();
}

[[noreturn]] void JobEncoder::output_failed() {
    last_failure = {output_.path(), output_.failure_reason()};
    fatal_exit_line(kErrorWritingMp3);
}

FrameReport JobEncoder::encode_frame() {
    const int n = stream_->read_frame(buffers_.left, buffers_.right);
    const int bytes = stream_->encode(buffers_.left, buffers_.right, n, buffers_.mp3);
    if (bytes == -1) fatal_exit_line(kMp3BufferTooSmall);
    if (!output_.write(buffers_.mp3.data(), static_cast<std::size_t>(bytes))) output_failed();
    return {stream_->frames_encoded(), stream_->frames_expected(), n != 0};
}

void JobEncoder::finish_writing() {
    const int bytes = stream_->finish(buffers_.mp3);
    // The last frames fail like any others: a disk that runs full just now
    // must not leave a short output behind a job that counts as done.
    if (bytes > 0 && !output_.write(buffers_.mp3.data(), static_cast<std::size_t>(bytes)))
        output_failed();
    if (!output_.flush()) output_failed();
    stream_->close_source();
    if (source_guard_ >= 0) {
        ::close(source_guard_);
        source_guard_ = -1;
    }
}

void JobEncoder::commit_output() {
    if (!output_.commit()) output_failed();
}

void JobEncoder::finish() {
    finish_writing();
    commit_output();
}

void JobEncoder::abandon() {
    output_.discard();
    stream_.reset();  // releases the encoder and the source without the fatal checks
    if (source_guard_ >= 0) {
        ::close(source_guard_);
        source_guard_ = -1;
    }
}

// --- Executors, the job and the run ------------------------------------------

bool InlineExecutor::run_frames(const std::function<FrameReport()>& frame,
                                const std::function<bool(const FrameReport&)>& after) {
    for (;;) {
        const FrameReport report = frame();
        if (!after(report)) return false;
        if (!report.more) return true;
    }
}

JobOutcome encode_job(const JobSpec& spec, RunBuffers& buffers, JobFace& face,
                      WorkExecutor& executor) {
    JobEncoder encoder(buffers);
    executor.run([&] { encoder.open(spec); });
    face.set_seconds_per_frame(encoder.seconds_per_frame());
    face.set_status_line(format_text(kChewingOn, {spec.output_path}));
    face.set_progress_range(encoder.frames_expected_at_start());
    face.set_progress_position(0);
    int last_percent = 0;
    const bool completed = executor.run_frames(
        [&] { return encoder.encode_frame(); },
        [&](const FrameReport& report) {
            face.set_progress_position(report.frames_encoded);
            const int percent = job_percent(report.frames_encoded, report.frames_expected);
            if (percent != last_percent) {
                face.set_title(percent_title(percent, spec.source_size));
                last_percent = percent;
            }
            return face.pump_one_event();
        });
    if (!completed) {
        executor.run([&] { encoder.abandon(); });
        return JobOutcome::stopped;
    }
    executor.run([&] { encoder.finish(); });
    return JobOutcome::done;
}

namespace {

// Routes fatal failures to the face for as long as a run lasts.
class FatalRoute {
  public:
    FatalRoute(RunFace& face, WorkExecutor& executor) {
        previous_ = audio::set_fatal_hook([&face, &executor](int code, std::string_view text) {
            QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            while (line.endsWith(QLatin1Char('\n'))) line.chop(1);
            // An output the failure left unfinished must not stay behind, not
            // even under its temporary name.
            OutputFile::discard_unfinished();
            executor.deliver_fatal(code, [&] { face.show_fatal(code, line); });
        });
    }
    ~FatalRoute() { audio::set_fatal_hook(std::move(previous_)); }
    FatalRoute(const FatalRoute&) = delete;
    FatalRoute& operator=(const FatalRoute&) = delete;

  private:
    audio::FatalHook previous_;
};

}  // namespace

RunOutcome run_jobs(JobTable& jobs, std::uint32_t& current_job, const BatchSettings& settings,
                    RunFace& face, WorkExecutor& executor) {
    if (jobs.job_count() == 0) {
        face.show_message(QString::fromUtf8(kNoFilesToChew));
        return RunOutcome::no_jobs;
    }
    FatalRoute route(face, executor);
    const auto buffers = std::make_unique<RunBuffers>();
    RunOutcome outcome = RunOutcome::done;
    current_job = 0;
    face.apply_priority(settings.priority_index);
    do {
        face.set_count_line(format_text(kChewingFile, {current_job + 1, jobs.job_count()}));
        // A copy: the table may grow (and move) while the job pumps events.
        const JobSpec spec = job_spec(jobs[current_job], settings);
        if (encode_job(spec, *buffers, face, executor) == JobOutcome::stopped) {
            outcome = RunOutcome::stopped;
            break;
        }
        face.remove_first_row();
        ++current_job;
    } while (current_job < jobs.job_count());

    face.restore_normal_priority();
    face.set_progress_position(0);
    face.set_status_line(QString::fromUtf8(kStatusWaiting));
    face.set_count_line(QString::fromUtf8(kCountNoJobs));
    face.restore_title();
    jobs.clear();
    face.remove_all_rows();
    return outcome;
}

}  // namespace sornavi
