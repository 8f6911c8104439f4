#include "encoder/core/batch_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "encoder/audio/fatal.h"
#include "encoder/audio/sound_reader.h"
#include "encoder/audio/source_formats.h"
#include "encoder/audio/source_tags.h"
#include "encoder/core/album_gain.h"
#include "encoder/core/source_walk.h"
#include "encoder/core/text_format.h"
#include "encoder/core/texts.h"

namespace sornavi {

[[noreturn]] void fatal_exit_line(const char* text) {
    std::string line(text);
    line += '\n';
    audio::fatal_exit(1, line);
}

std::string output_file_for(const std::string& stem, const QString& output_extension) {
    return stem + native_path(output_extension);
}

audio::EncodeSettings encode_settings_for(const Job& job, const BatchSettings& settings) {
    audio::EncodeSettings encode;
    encode.bitrate_kbps = job.bit_rate;
    encode.compression_level = settings.compression_level == 0 ? 1 : settings.compression_level;
    encode.channel_mode = settings.mode_index >= 0 && settings.mode_index <= 3
                              ? std::uint32_t(settings.mode_index)
                              : 0;
    encode.vbr_quality = settings.vbr_quality;
    encode.abr_kbps = settings.abr_kbps;
    encode.info_tag = settings.info_tag;
    encode.replaygain = settings.replaygain;
    encode.library_quality = settings.library_quality;
    encode.verify = settings.verify;
    return encode;
}

JobSpec job_spec(const Job& job, const BatchSettings& settings) {
    JobSpec spec = job_spec(job, settings, job.source_path);
    spec.regular_source_only = true;
    return spec;
}

JobSpec job_spec(const Job& job, const BatchSettings& settings, const std::string& output_stem) {
    JobSpec spec;
    spec.source_file = job.source_path;
    spec.output_file = output_file_for(output_stem, settings.output_extension);
    spec.source_size = job.source_size;
    spec.encode = encode_settings_for(job, settings);
    spec.copy_tags = settings.copy_tags;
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

// --- JobEncoder -------------------------------------------------------------

JobEncoder::~JobEncoder() {
    // A job that ends here without finishing (its failure taken back, or
    // the run stopped) leaves its album to be completed without it.
    if (album_ && output_) album_->track_failed();
    if (output_) output_->discard();
    if (source_guard_ >= 0) ::close(source_guard_);
}

void JobEncoder::open(const JobSpec& spec) {
    // First, so that a job failing from here on still counts for its album.
    replaygain_ = spec.encode.replaygain;
    verify_ = spec.encode.verify;
    if (replaygain_) album_ = spec.album ? spec.album : std::make_shared<AlbumGain>(1);
    source_ = spec.source_file;
    stream_.emplace();
    stream_->start(spec.encode);
    const std::string& source = spec.source_file;
    source_known_ =
        ::stat(source.c_str(), &source_as_opened_) == 0 && S_ISREG(source_as_opened_.st_mode);
    stream_->open_source(
        source, spec.walked ? audio::source_kind_named(source) : std::string_view(),
        spec.regular_source_only ? audio::FileTypes::regular_only : audio::FileTypes::any);
    if (spec.copy_tags) stream_->set_tags(audio::source_tags_of(stream_->source(), source));
    stream_->prepare();
    // The source held open and share-locked for the job, so that its output
    // can never replace it, nor another run's output meanwhile.
    source_guard_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source_guard_ >= 0) ::flock(source_guard_, LOCK_SH | LOCK_NB);
    output_->create(spec.output_file, source_guard_);
    output_->keep_apart_from(spec.run_outputs);
    if (source_known_ && spec.carries_source_time)
        output_->set_modified_time(output_time_for(source_as_opened_.st_mtim));
    const std::vector<unsigned char>& tag = stream_->leading_tag();
    if (!output_->write(tag.data(), tag.size())) output_->fail_job();
    expected_at_start_ = stream_->frames_expected();
}

double JobEncoder::seconds_per_frame() const {
    if (!stream_ || stream_->output_sample_rate() <= 0) return 0;
    return static_cast<double>(stream_->frame_size()) / stream_->output_sample_rate();
}

FrameReport JobEncoder::encode_frame() {
    const int n = stream_->read_frame(buffers_.left, buffers_.right);
    const int bytes = stream_->encode(buffers_.left, buffers_.right, n, buffers_.mp3);
    if (bytes == -1) fatal_exit_line(kMp3BufferTooSmall);
    if (!output_->write(buffers_.mp3.data(), static_cast<std::size_t>(bytes))) output_->fail_job();
    return {stream_->frames_encoded(), stream_->frames_expected(), n != 0};
}

bool JobEncoder::source_unchanged() const {
    struct stat now = {};
    return ::stat(source_.c_str(), &now) == 0 && now.st_dev == source_as_opened_.st_dev &&
           now.st_ino == source_as_opened_.st_ino && now.st_size == source_as_opened_.st_size &&
           now.st_mtim.tv_sec == source_as_opened_.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == source_as_opened_.st_mtim.tv_nsec;
}

void JobEncoder::finish_writing() {
    // Read to its end: a source replaced or rewritten while it was read gave
    // an output of neither file, or of the old one, newer than the new.
    if (source_known_ && !source_unchanged()) {
        output_->discard();
        audio::fatal_exit(
            audio::Failure{2, audio::READ_ERROR_LINE, source_, "it changed while it was encoded"});
    }
    const int bytes = stream_->finish(buffers_.mp3);
    // The last frames fail like any others: a disk that runs full just now
    // must not leave a short output behind a job that counts as done.
    if (bytes > 0 && !output_->write(buffers_.mp3.data(), static_cast<std::size_t>(bytes)))
        output_->fail_job();
    // The info tag goes over the placeholder frame the stream began with,
    // right after the ID3v2 tag.
    const std::vector<unsigned char>& info = stream_->info_frame();
    if (!info.empty() &&
        !output_->write_at(stream_->leading_tag().size(), info.data(), info.size()))
        output_->fail_job();
    // Proven before it waits for its album or gets its name; a failure
    // removes it like any unfinished output.
    if (verify_) {
        const std::string failure =
            audio::verify_mp3(output_->temporary_path(), stream_->expectation());
        if (!failure.empty()) audio::fatal_exit(1, output_->path() + ": " + failure + "\n");
    }
    // With ReplayGain the tag is rewritten once the album is measured; the
    // flush waits for that.
    if (!replaygain_ && !output_->flush()) output_->fail_job();
    stream_->close_source();
    if (source_guard_ >= 0) {
        ::close(source_guard_);
        source_guard_ = -1;
    }
}

void JobEncoder::commit_output() {
    if (replaygain_) {
        const std::size_t tag_size = stream_->leading_tag().size();
        std::shared_ptr<AlbumGain> album = std::move(album_);
        album->track_finished(source_, std::move(output_), tag_size, stream_->tags(),
                              stream_->take_loudness());
        return;
    }
    if (!output_->commit()) output_->fail_job();
}

void JobEncoder::finish() {
    finish_writing();
    commit_output();
}

void JobEncoder::abandon() {
    // A stopped run finishes no album any more.
    if (album_) {
        album_->cancel();
        album_.reset();
    }
    if (output_) output_->discard();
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

void JobDisplay::opened(double seconds_per_frame, int frames_expected_at_start) {
    face_.set_seconds_per_frame(seconds_per_frame);
    face_.set_status_line(format_text(kChewingOn, {shown_path(spec_.output_file)}));
    face_.set_progress_range(frames_expected_at_start);
    face_.set_progress_position(0);
}

bool JobDisplay::frame(const FrameReport& report) {
    face_.set_progress_position(report.frames_encoded);
    const int percent = job_percent(report.frames_encoded, report.frames_expected);
    if (percent != last_percent_) {
        face_.set_title(percent_title(percent, spec_.source_size));
        last_percent_ = percent;
    }
    return face_.pump_one_event();
}

JobOutcome encode_job(const JobSpec& spec, RunBuffers& buffers, JobFace& face,
                      WorkExecutor& executor) {
    JobEncoder encoder(buffers);
    if (!executor.run_responsive([&] { encoder.open(spec); },
                                 [&] { return face.keep_responsive(); })) {
        executor.run([&] { encoder.abandon(); });
        return JobOutcome::stopped;
    }
    JobDisplay display(face, spec);
    display.opened(encoder.seconds_per_frame(), encoder.frames_expected_at_start());
    const bool completed =
        executor.run_frames([&] { return encoder.encode_frame(); },
                            [&](const FrameReport& report) { return display.frame(report); });
    if (!completed) {
        executor.run([&] { encoder.abandon(); });
        return JobOutcome::stopped;
    }
    executor.run([&] { encoder.finish(); });
    return JobOutcome::done;
}

RunOutcome run_turns(JobTable& jobs, std::uint32_t& current_job, const BatchSettings& settings,
                     RunFace& face, const std::function<bool()>& turn,
                     const std::function<void()>& before_fatal) {
    if (jobs.job_count() == 0) {
        face.show_message(QString::fromUtf8(kNoFilesToChew));
        return RunOutcome::no_jobs;
    }
    RunOutcome outcome = RunOutcome::done;
    current_job = 0;
    face.apply_priority(settings.priority_index);
    try {
        const audio::FatalHold hold;
        do {
            face.set_count_line(format_text(kChewingFile, {current_job + 1, jobs.job_count()}));
            if (!turn()) {
                outcome = RunOutcome::stopped;
                break;
            }
            face.remove_first_row();
            ++current_job;
        } while (current_job < jobs.job_count());
    } catch (const audio::Failure& failure) {
        audio::end_process(failure, [&] {
            if (before_fatal) before_fatal();
            // An output the failure left unfinished must not stay behind, not
            // even under its temporary name.
            OutputFile::discard_unfinished();
            QString line = QString::fromStdString(failure.text);
            while (line.endsWith(QLatin1Char('\n'))) line.chop(1);
            face.show_fatal(failure.exit_code, line);
        });
    }

    face.restore_normal_priority();
    face.set_progress_position(0);
    face.set_status_line(QString::fromUtf8(kStatusWaiting));
    face.set_count_line(QString::fromUtf8(kCountNoJobs));
    face.restore_title();
    jobs.clear();
    face.remove_all_rows();
    return outcome;
}

RunOutcome run_jobs(JobTable& jobs, std::uint32_t& current_job, const BatchSettings& settings,
                    RunFace& face, WorkExecutor& executor) {
    const auto buffers = std::make_unique<RunBuffers>();
    return run_turns(jobs, current_job, settings, face, [&] {
        // A copy: the table may grow (and move) while the job pumps events.
        const JobSpec spec = job_spec(jobs[current_job], settings);
        return encode_job(spec, *buffers, face, executor) == JobOutcome::done;
    });
}

}  // namespace sornavi
