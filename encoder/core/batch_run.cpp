#include "encoder/core/batch_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "encoder/core/text_format.h"
#include "encoder/core/texts.h"
#include "encoder/audio/fatal.h"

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
    spec.source_size = job.source_size;
    spec.encode = encode_settings_for(job, settings);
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

// The outputs open right now, for discard_unfinished. Never destroyed: a
// fatal hook may use it while the process is already ending.
struct OpenOutputs {
    std::mutex mutex;
    std::vector<std::pair<const OutputFile*, std::string>> files;
};

OpenOutputs& open_outputs() {
    static OpenOutputs* outputs = new OpenOutputs;
    return *outputs;
}

}  // namespace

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
    close();
}

void OutputFile::create(const std::string& path, int guard_fd) {
    close();
    path_ = path;
    // Not O_TRUNC: the file is truncated only once it is known to be ours.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return;
    struct stat out = {};
    struct stat source = {};
    if (guard_fd >= 0 && ::fstat(fd, &out) == 0 && ::fstat(guard_fd, &source) == 0 &&
        out.st_dev == source.st_dev && out.st_ino == source.st_ino) {
        ::close(fd);  // the source itself (no extension, or a link to it)
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
        ::close(fd);  // someone reads or writes it right now
        return;
    }
    if (::ftruncate(fd, 0) != 0) {
        struct stat st = {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            ::close(fd);  // an old output we could not empty would mix with the new one
            return;
        }
    }
    fd_ = fd;
    OpenOutputs& outputs = open_outputs();
    std::lock_guard lock(outputs.mutex);
    outputs.files.emplace_back(this, path_);
}

bool OutputFile::write(const unsigned char* data, std::size_t bytes) {
    while (bytes > 0) {
        if (fd_ < 0) return false;
        const ssize_t written = ::write(fd_, data, bytes);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        bytes -= static_cast<std::size_t>(written);
    }
    return true;
}

void OutputFile::close() {
    if (fd_ >= 0) {
        forget();
        ::close(fd_);  // closing also drops the lock
        fd_ = -1;
    }
}

void OutputFile::discard() {
    if (fd_ < 0) return;  // never created (or refused): nothing of ours to delete
    forget();
    ::unlink(path_.c_str());
    close();
}

// --- JobEncoder -------------------------------------------------------------

JobEncoder::~JobEncoder() {
    output_.close();
    if (source_guard_ >= 0) ::close(source_guard_);
}

void JobEncoder::open(const JobSpec& spec) {
    stream_.emplace();
    stream_->start(spec.encode);
    const std::string source = native_path(spec.source_path);
    stream_->open_source(source);
    stream_->prepare();
    // The source held open and share-locked for the job, so that its output
    // can never truncate it, nor another run's output replace it meanwhile.
    source_guard_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source_guard_ >= 0) ::flock(source_guard_, LOCK_SH | LOCK_NB);
    output_.create(native_path(spec.output_path), source_guard_);
    expected_at_start_ = stream_->frames_expected();
}

FrameReport JobEncoder::encode_frame() {
    const int n = stream_->read_frame(buffers_.left, buffers_.right);
    const int bytes = stream_->encode(buffers_.left, buffers_.right, n, buffers_.mp3);
    if (bytes == -1) fatal_exit_line(kMp3BufferTooSmall);
    if (!output_.write(buffers_.mp3.data(), static_cast<std::size_t>(bytes)))
        fatal_exit_line(kErrorWritingMp3);
    return {stream_->frames_encoded(), stream_->frames_expected(), n != 0};
}

void JobEncoder::finish() {
    const int bytes = stream_->finish(buffers_.mp3);
    // The last frames fail like any others: a disk that runs full just now
    // must not leave a short output behind a job that counts as done.
    if (bytes > 0 && !output_.write(buffers_.mp3.data(), static_cast<std::size_t>(bytes)))
        fatal_exit_line(kErrorWritingMp3);
    output_.close();
    stream_->close_source();
    if (source_guard_ >= 0) {
        ::close(source_guard_);
        source_guard_ = -1;
    }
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
