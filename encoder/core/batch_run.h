#pragma once

// The batch run, free of any window: what each job hands to the encoder,
// where its output goes, what the face shows, how a run ends. The window
// (MainDialog) and the command-line companion are two faces of it.
//
// The pieces, from the smallest:
//
//   JobSpec job_spec(job, settings)    what one job encodes, read when it starts
//   OutputFile (output_file.h)          a whole output or none
//   JobEncoder                          one job's work: encoder, source, output
//   JobDisplay                          what a face shows of one job
//   encode_job(spec, buffers, face, executor)
//                                       one job from start to its closed output,
//                                       reporting to a JobFace
//   run_jobs(jobs, current_job, settings, face, executor)
//                                       the sequential run over a job table that
//                                       the window uses: no-jobs message, job
//                                       loop, jobs added during the run, reset
//                                       (run_turns; on several cores through
//                                       run_jobs_ahead, ahead_run.h, which
//                                       shows the face exactly the same)
//
// Every job runs the same steps, in this order:
//   count line "Chewing File %d of %d"        (run_jobs only)
//   EncoderStream::start, open_source, prepare
//   output file created under a temporary name beside the final one
//   (source path + extension), which is checked and locked
//   status line "Chewing on %s" with the output path
//   progress range 0..frames_expected, position 0
//   frames: read_frame, encode, write, progress position, title percent,
//           pump one event; until read_frame gave 0
//   finish, write, flush, close_source, rename the output to its final name
//   remove the first row                      (run_jobs only)
//
// A job's failure is one value (audio::Failure): "mp3 buffer is not big
// enough!" and "Error writing mp3 file!" with exit code 1, besides the
// reader's and the stream's own. Outside a FatalHold it ends the process; a
// run holds it, so it leaves encode_job as an exception (the job's unfinished
// output removed on the way) on the thread that drives the job, whatever
// thread failed. run_jobs hands it to its face: the line on standard error,
// RunFace::show_fatal, every unfinished output removed, the process ended
// with its code. sornavi-batch hands it to its terminal face instead.
//
// Threads: a face is only ever called on the thread that called encode_job or
// run_jobs (the driving thread). The heavy steps go through a WorkExecutor:
// InlineExecutor does them right there; RunWorker (run_worker.h) hands them to
// a helper thread that carries the run's priority. Jobs share nothing but
// libmp3lame's setup lock, so several encode_job calls may run at once in
// separate threads, each with its own RunBuffers, JobFace and executor.

#include <sys/stat.h>

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoder/audio/encoder_stream.h"
#include "encoder/core/batch_settings.h"
#include "encoder/core/job_table.h"
#include "encoder/core/output_file.h"

namespace sornavi {

class AlbumGain;

// The working storage of a run (or of one worker thread): allocated once and
// reused for every frame and job, so encoding allocates nothing per frame.
struct RunBuffers {
    std::array<std::int16_t, audio::MAX_FRAME_SAMPLES> left{};
    std::array<std::int16_t, audio::MAX_FRAME_SAMPLES> right{};
    std::array<unsigned char, audio::MP3_BUFFER_BYTES> mp3{};
};

// What one job encodes, taken from the job and the settings when the job
// starts (later changes to either apply from the next job on).
struct JobSpec {
    // The source and its output, as the bytes the system takes (a name
    // need not be UTF-8); shown through shown_path.
    std::string source_file;
    std::string output_file;
    std::uint64_t source_size = 0;
    audio::EncodeSettings encode;  // bit rate of the job; level 0 given as 1; mode 0..3
    // The source's own tags and front cover go into an ID3v2 tag; off, as
    // in the window, the output has no tag.
    bool copy_tags = false;
    // With encode.replaygain: the album the output belongs to, which gives
    // it its final name once every track of it is measured (album_gain.h).
    // None: the output is an album of its own.
    std::shared_ptr<AlbumGain> album;
    // Found by a folder walk for its name (see Job::walked).
    bool walked = false;
    // Whether the source must be a regular file: the window's jobs, whose
    // file may have become a pipe or a device since it was added, which it
    // then refuses rather than wait on (sornavi-batch reads a pipe it was
    // given by name).
    bool regular_source_only = false;
    // The run's outputs, which this one never replaces (OutputFile::
    // keep_apart_from); none: it replaces any file under its name.
    std::shared_ptr<RunOutputs> run_outputs;
    // Whether the output carries its source's modification time as it was
    // read (output_time_for), so that a later run tells an output made from
    // an older version of its source (sornavi-batch --update); otherwise it
    // keeps the time it was written at.
    bool carries_source_time = false;
};

// The output named after `stem` (the source path, or where a mirrored tree
// puts it): the extension is appended as it stands ("x.wav" + ".mp3" =
// "x.wav.mp3", "x.wav" + "mp3" = "x.wavmp3").
std::string output_file_for(const std::string& stem, const QString& output_extension);
// The encoder settings of a job: its bit rate, the compression level (0 is
// given as 1), the mode index (anything outside 0..3 is taken as 0, STEREO),
// and the settings' VBR, ABR, info tag and ReplayGain choices as they are.
audio::EncodeSettings encode_settings_for(const Job& job, const BatchSettings& settings);
// The job's spec with its output beside its source, as the window runs it
// (its source only a regular file).
JobSpec job_spec(const Job& job, const BatchSettings& settings);
// The same with the output named after output_stem instead of the source.
JobSpec job_spec(const Job& job, const BatchSettings& settings, const std::string& output_stem);

// What the driving thread learns after each frame.
struct FrameReport {
    int frames_encoded = 0;
    int frames_expected = 0;
    bool more = true;  // false after the pass in which the source ended
};

// One job's work, in the order of the steps above. Each call may run on a
// helper thread; nothing here touches a face.
class JobEncoder {
  public:
    explicit JobEncoder(RunBuffers& buffers) : buffers_(buffers) {}
    JobEncoder(const JobEncoder&) = delete;
    JobEncoder& operator=(const JobEncoder&) = delete;
    ~JobEncoder();

    // start, open_source, prepare, and the output file created.
    void open(const JobSpec& spec);
    // frames_expected right after prepare (the progress bar's range).
    int frames_expected_at_start() const { return expected_at_start_; }
    // One pass: read a frame, encode it, write the bytes. Ends the process on
    // a too small buffer or a failed write.
    FrameReport encode_frame();
    // finish_writing and commit_output. Ends the process on a failure.
    void finish();
    // finish, the last bytes written and flushed to disk, close_source; the
    // output keeps its temporary name until commit_output (or abandon).
    // Ends the process on a failed write, and with the reader's "Error
    // reading input file" (code 2) when the source is no longer the file
    // it was when the job opened it (another file in its place, or written
    // meanwhile: its size or time changed).
    void finish_writing();
    // Gives the written output its final name. Ends the process on a failure
    // (the output is then removed).
    void commit_output();
    // The job is given up: the encoder and source are released and the
    // unfinished output is deleted.
    void abandon();
    // Seconds of audio one frame holds (frame size / output sample rate);
    // known after open.
    double seconds_per_frame() const;

  private:
    bool source_unchanged() const;

    RunBuffers& buffers_;
    std::string source_;
    std::optional<audio::EncoderStream> stream_;
    // On the heap, so an album can keep it waiting after the job is done.
    std::unique_ptr<OutputFile> output_ = std::make_unique<OutputFile>();
    std::shared_ptr<AlbumGain> album_;
    bool replaygain_ = false;
    bool verify_ = false;
    int source_guard_ = -1;
    int expected_at_start_ = 0;
    // The source as it was when the job opened it (a regular file's only):
    // the output is made of that file, or of none.
    struct stat source_as_opened_ {};
    bool source_known_ = false;
};

// How often a face is let through while a job's source takes long to open.
inline constexpr std::chrono::milliseconds kResponsiveInterval{100};

// Where a job's heavy steps run. run() and run_frames() return on the driving
// thread; everything they are given to call back (after) is called there too.
class WorkExecutor {
  public:
    virtual ~WorkExecutor() = default;
    // Runs work to its end.
    virtual void run(const std::function<void()>& work) = 0;
    // run(work), calling keep_responsive() on the driving thread every
    // kResponsiveInterval while the work lasts longer (an executor that does
    // the work right there never can). False when a call returned false; the
    // work still ran to its end.
    virtual bool run_responsive(const std::function<void()>& work,
                                const std::function<bool()>& keep_responsive) {
        run(work);
        static_cast<void>(keep_responsive);
        return true;
    }
    // Calls frame() until a report says no more, and after(report) on the
    // driving thread for every report, in order. after() returning false
    // stops the frames (the frame in flight may still complete). Returns
    // false when stopped that way.
    virtual bool run_frames(const std::function<FrameReport()>& frame,
                            const std::function<bool(const FrameReport&)>& after) = 0;
    // A job's failure in the work (audio::Failure, or anything else it
    // throws) leaves run() and run_frames() on the driving thread.
};

// Everything on the calling thread, one frame after another.
class InlineExecutor final : public WorkExecutor {
  public:
    void run(const std::function<void()>& work) override { work(); }
    bool run_frames(const std::function<FrameReport()>& frame,
                    const std::function<bool(const FrameReport&)>& after) override;
};

// What one job shows. Called on the driving thread only.
class JobFace {
  public:
    virtual ~JobFace() = default;
    virtual void set_status_line(const QString& text) = 0;
    // The progress bar's range 0..maximum (frames_expected after prepare; any
    // int, a face whose bar is narrower scales it) and its position.
    virtual void set_progress_range(int maximum) = 0;
    virtual void set_progress_position(int position) = 0;
    // Called only when the whole-number percent changed.
    virtual void set_title(const QString& text) = 0;
    // The audio one frame holds, once the job's source is open (for a face
    // that shows the speed of the run).
    virtual void set_seconds_per_frame(double) {}
    // Lets pending events through (the window: one processEvents pass).
    // False stops the run: the job in progress is abandoned, its partial
    // output deleted.
    virtual bool pump_one_event() = 0;
    // The same while a job's source is being opened and that takes long (a
    // stalled network mount), every kResponsiveInterval, so the window
    // repaints and takes its commands meanwhile. False stops the run once the
    // open has returned. A face without events to let through need not.
    virtual bool keep_responsive() { return true; }
};

// What the sequential run shows besides each job.
class RunFace : public JobFace {
  public:
    // "BRUNKLE SAYS: No Files to chew!": the run does not start.
    virtual void show_message(const QString& text) = 0;
    virtual void set_count_line(const QString& text) = 0;
    virtual void remove_first_row() = 0;
    // The run's priority (priority_index of the settings) and back to normal.
    virtual void apply_priority(std::int32_t priority_index) = 0;
    virtual void restore_normal_priority() = 0;
    // The end-of-run reset of the title and the rows.
    virtual void restore_title() = 0;
    virtual void remove_all_rows() = 0;
    // A job's failure, before the process ends with exit_code (a window's
    // toolkit is left by its own thread, so this is the driving one). text
    // is the line written to standard error, without its line break.
    virtual void show_fatal(int exit_code, const QString& text) = 0;
};

// What a face shows of one job, in the order every run keeps: once its
// source is open the speed, the status line "Chewing on %s" with the
// output, the progress range and position 0; after each frame pass the
// position, the title when the whole percent changed, and one pumped event.
class JobDisplay {
  public:
    JobDisplay(JobFace& face, const JobSpec& spec) : face_(face), spec_(spec) {}
    void opened(double seconds_per_frame, int frames_expected_at_start);
    // False: the face asked to stop.
    bool frame(const FrameReport& report);

  private:
    JobFace& face_;
    const JobSpec& spec_;
    int last_percent_ = 0;
};

enum class JobOutcome { done, stopped };
enum class RunOutcome { no_jobs, done, stopped };

// One job from EncoderStream::start to the closed source, with progress and
// title (the percent line "%d%% of %dkb Chewed...").
JobOutcome encode_job(const JobSpec& spec, RunBuffers& buffers, JobFace& face,
                      WorkExecutor& executor);

// The sequential run over the table, as the window's START WORKING does it:
// current_job counts the jobs done; jobs appended to the table while the run
// pumps events are encoded by the same run. At the end (done or stopped) the
// face and the table are reset in this order: normal priority, progress 0,
// "waiting...", "No Jobs", the stored title, the table cleared, the rows
// removed. With no jobs only the message is shown. A job's failure ends the
// process through face.show_fatal.
RunOutcome run_jobs(JobTable& jobs, std::uint32_t& current_job, const BatchSettings& settings,
                    RunFace& face, WorkExecutor& executor);

// What run_jobs does around each job, for a run that shows its jobs in
// another way (run_jobs_ahead): the no-jobs message, the failure's end, the
// priority, for every job the count line, turn() (which shows
// jobs[current_job] from its start to its output; false: the face asked to
// stop) and the first row removed, and the reset at the end. before_fatal,
// if any, is called first when a failure is to end the process.
RunOutcome run_turns(JobTable& jobs, std::uint32_t& current_job, const BatchSettings& settings,
                     RunFace& face, const std::function<bool()>& turn,
                     const std::function<void()>& before_fatal = {});

// Ends the process with exit code 1 and text as the line on standard error
// (the run's own failures: "mp3 buffer is not big enough!", "Error writing mp3
// file!"); a run hands it to its face first.
[[noreturn]] void fatal_exit_line(const char* text);

// The title while a job runs: "%d%% of %dkb Chewed...".
QString percent_title(int percent, std::uint64_t source_size);
// frames_encoded * 100 / frames_expected, truncated (0 when nothing is expected).
int job_percent(int frames_encoded, int frames_expected);

}  // namespace sornavi
