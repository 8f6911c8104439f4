// The run on every core: what it shows and leaves on disk is the one-core
// run's, whatever the workers ahead are doing.
#include "encoder/core/ahead_run.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "encoder/core/run_worker.h"
#include "encoder/core/scheduling.h"
#include "encoder/core/testing/recording_face.h"
#include "encoder/core/testing/run_test_support.h"
#include "testsupport/cpu_affinity.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
using runtest::job_for;
using testing::Each;
using testing::ElementsAre;

namespace {

// Every call of the face, in order, frames and pumps included.
struct LogFace : runtest::RecordingFace {
    LogFace() { frames_in_log = true; }
};

// A test's folder; death tests share the parent's through the environment,
// so the parent sees what the dying child left.
struct Folder : runtest::SharedFolder {
    Folder() : SharedFolder("AHEAD_RUN_TEST_FOLDER") {}
    QString aiff(const QString& name, double seconds) {
        namespace fx = audio::fixtures;
        const fx::Bytes bytes =
            fx::aiff(2, 44100, fx::interleaved(std::size_t(seconds * 44100) * 2));
        testsupport::write_file(path(name), QByteArray(bytes.data(), qsizetype(bytes.size())));
        return path(name);
    }
    QString raw(const QString& name, double seconds) {
        namespace fx = audio::fixtures;
        const fx::Bytes bytes = fx::pcm_be(fx::interleaved(std::size_t(seconds * 44100) * 2, 7));
        testsupport::write_file(path(name), QByteArray(bytes.data(), qsizetype(bytes.size())));
        return path(name);
    }
    // Every file of the folder (hidden ones too) and its bytes.
    std::map<QString, QByteArray> files() const {
        std::map<QString, QByteArray> all;
        for (const QString& name : QDir(root).entryList(QDir::Files | QDir::Hidden))
            all[name] = testsupport::read_file(path(name));
        return all;
    }
    QStringList temporaries() const { return runtest::temporary_outputs(root); }
};

struct Outcome {
    RunOutcome outcome;
    std::vector<std::string> log;
    std::map<QString, QByteArray> files;
    std::uint32_t current_job;
};

// One run of `list` on `cores`, as the window runs it (a RunWorker as the
// one-core executor). Before it every file but the sources is removed and
// the files `before` are written, so each run starts from the same folder.
using OnPump = std::function<bool(JobTable&, BatchSettings&, std::uint32_t job, int pump)>;
Outcome run_on(Folder& f, const std::vector<Job>& list, unsigned cores, BatchSettings settings = {},
               const OnPump& on_pump = {}, const std::map<QString, QByteArray>& before = {}) {
    QStringList sources;
    for (const Job& job : list) sources << QFileInfo(shown_path(job.source_path)).fileName();
    for (const auto& [name, bytes] : f.files())
        if (!sources.contains(name)) QFile::remove(f.path(name));
    for (const auto& [name, bytes] : before) testsupport::write_file(f.path(name), bytes);
    JobTable jobs;
    for (const Job& job : list) jobs.append(job);
    std::uint32_t current_job = 0;
    LogFace face;
    if (on_pump)
        face.on_pump = [&](int pump) { return on_pump(jobs, settings, current_job, pump); };
    RunWorker worker;
    const RunOutcome outcome = run_jobs_ahead(jobs, current_job, settings, face, worker, cores);
    EXPECT_FALSE(face.off_thread);
    return {outcome, face.log, f.files(), current_job};
}

class AheadRun : public testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Cores, AheadRun, testing::Values(2u, 3u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "cores"; });

}  // namespace

TEST(RunCores, TheUsableOnesUnlessChosen) {
    set_run_cores(0);
    EXPECT_EQ(run_cores(), usable_cores());
    set_run_cores(5);
    EXPECT_EQ(run_cores(), 5u);
    set_run_cores(0);
    EXPECT_EQ(run_cores(), usable_cores());
    // Started under `taskset -c 0`, the window starts no workers for cores it
    // may not use.
    EXPECT_EQ(testsupport::on_cpus(1, [] { return run_cores(); }), 1u);
}

// WAV, AIFF, raw, a 22 kHz mono file and different bit rates: the same
// face calls and the same bytes as one core.
TEST_P(AheadRun, ShowsAndWritesExactlyWhatOneCoreDoes) {
    Folder f;
    const std::vector<Job> list = {
        job_for(f.wav("a.wav", 1.0)),      job_for(f.aiff("b.aif", 0.6), 192),
        job_for(f.raw("c.raw", 0.4), 64),  job_for(f.wav("d.wav", 0.8, 1, 22050), 48),
        job_for(f.wav("e.wav", 0.3), 320), job_for(f.wav("f.wav", 0.7), 96),
    };
    const std::map<QString, QByteArray> old = {{"e.wav.mp3", "an old output, replaced"}};
    const Outcome one = run_on(f, list, 1, {}, {}, old);
    const Outcome many = run_on(f, list, GetParam(), {}, {}, old);

    EXPECT_EQ(one.outcome, RunOutcome::done);
    EXPECT_EQ(many.outcome, RunOutcome::done);
    EXPECT_EQ(many.log, one.log);
    EXPECT_EQ(many.files, one.files);
    EXPECT_EQ(many.current_job, 6u);
    EXPECT_THAT(runtest::layer3_bitrates(many.files.at("b.aif.mp3")),
                testing::Optional(testing::Each(192)));
    EXPECT_EQ(f.temporaries(), QStringList());
    // And each is what its job gives encoded alone, the way sornavi-batch
    // encodes every file.
    BatchSettings alone;
    alone.output_extension = ".alone";
    RunBuffers buffers;
    InlineExecutor executor;
    for (const Job& job : list) {
        LogFace face;
        encode_job(job_spec(job, alone), buffers, face, executor);
        const QString source = shown_path(job.source_path);
        EXPECT_EQ(testsupport::read_file(source + ".alone"),
                  many.files.at(QFileInfo(source).fileName() + ".mp3"))
            << job.source_path;
    }
}

// What the window's dialogs change during a run reaches every job that had
// not started in the one-core run, even one started ahead already; so does
// every other encoding setting (sornavi-batch's own included), whichever it is.
TEST_P(AheadRun, ChangesMadeWhileAJobIsShownReachTheJobsAfterIt) {
    struct Case {
        const char* name;
        std::function<void(JobTable&, BatchSettings&)> change;
    };
    const std::vector<Case> cases = {
        {"bit rate of job three", [](JobTable& jobs, BatchSettings&) { jobs[2].bit_rate = 192; }},
        {"extension", [](JobTable&, BatchSettings& s) { s.output_extension = ".new"; }},
        {"level and mode",
         [](JobTable&, BatchSettings& s) {
             s.compression_level = 7;
             s.mode_index = 3;
         }},
        {"variable bit rate", [](JobTable&, BatchSettings& s) { s.vbr_quality = 2; }},
        {"average bit rate", [](JobTable&, BatchSettings& s) { s.abr_kbps = 96; }},
        {"info tag", [](JobTable&, BatchSettings& s) { s.info_tag = true; }},
        {"library quality",
         [](JobTable&, BatchSettings& s) {
             s.vbr_quality = 4;
             s.library_quality = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        const std::vector<Job> list = {job_for(f.wav("a.wav", 1.0)), job_for(f.wav("b.wav")),
                                       job_for(f.wav("c.wav")), job_for(f.wav("d.wav"))};
        const auto change = [&](JobTable& jobs, BatchSettings& s, std::uint32_t job, int pump) {
            if (job == 0 && pump == 3) c.change(jobs, s);
            return true;
        };
        const Outcome one = run_on(f, list, 1, {}, change);
        const Outcome many = run_on(f, list, GetParam(), {}, change);
        EXPECT_EQ(many.log, one.log);
        EXPECT_EQ(many.files, one.files);
        EXPECT_EQ(f.temporaries(), QStringList());
        if (many.files.contains("c.wav.mp3") && std::string(c.name).starts_with("bit rate")) {
            EXPECT_THAT(runtest::layer3_bitrates(many.files.at("c.wav.mp3")),
                        testing::Optional(testing::Each(192)));
            EXPECT_THAT(runtest::layer3_bitrates(many.files.at("b.wav.mp3")),
                        testing::Optional(testing::Each(128)));
        }
    }
}

// Jobs that share a file see it as the one-core run leaves it: the same
// source twice (one output), and a source that is an earlier job's output.
TEST_P(AheadRun, JobsSharingAFileWaitForTheEarlierOne) {
    Folder f;
    const QString a = f.wav("a.wav"), b = f.wav("b.wav");
    BatchSettings settings;
    settings.output_extension = ".wav";
    // a.wav.wav is job one's output and job three's source (read as raw).
    const std::vector<Job> list = {job_for(a), job_for(b), job_for(a + ".wav", 128), job_for(a),
                                   job_for(b, 192)};
    const Outcome one = run_on(f, list, 1, settings);
    const Outcome many = run_on(f, list, GetParam(), settings);
    EXPECT_EQ(many.outcome, RunOutcome::done);
    EXPECT_EQ(many.log, one.log);
    EXPECT_EQ(many.files, one.files);
    EXPECT_THAT(runtest::layer3_bitrates(many.files.at("b.wav.wav")),
                testing::Optional(testing::Each(192)));
}

// One output named relatively and absolutely (a job added with a path
// relative to the working folder, another with the full one) is one file:
// the second job is not started ahead while the first writes it. Another
// file in its place is, which shows that the workers were free to.
TEST_P(AheadRun, AFileNamedRelativelyAndAbsolutelyIsOneFile) {
    Folder f;
    ASSERT_TRUE(QDir().mkpath(f.root));
    const QString previous_folder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(f.root));
    struct Case {
        const char* what;
        const char* second;
        bool started_ahead;
    };
    for (const Case& c :
         {Case{"the same file", "a.wav", false}, Case{"another file", "b.wav", true}}) {
        SCOPED_TRACE(c.what);
        f.wav("a.wav", 1.0);
        f.wav("b.wav");
        // The first job's output does not exist yet: "a.wav.mp3" is resolved
        // against nothing on disk.
        const std::vector<Job> list = {Job{"a.wav", 0, 128}, job_for(f.path(c.second), 192)};
        bool ahead = false;
        const auto watch = [&](JobTable&, BatchSettings&, std::uint32_t job, int pump) {
            if (job == 0 && pump == 2) {
                // While the first job is shown, give the free worker time to
                // open the second job's output.
                for (int i = 0; i < 200 && !ahead; ++i) {
                    ahead = f.temporaries().size() > 1;
                    if (!ahead) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            return true;
        };
        const Outcome one = run_on(f, list, 1);
        const Outcome many = run_on(f, list, GetParam(), {}, watch);
        EXPECT_EQ(ahead, c.started_ahead);
        EXPECT_EQ(many.log, one.log);
        EXPECT_EQ(many.files, one.files);
    }
    QDir::setCurrent(previous_folder);
}

TEST_P(AheadRun, QuitStopsEveryWorkerAndLeavesOnlyTheShownOutputs) {
    Folder f;
    std::vector<Job> list;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"})
        list.push_back(job_for(f.wav(name, 1.0)));
    const std::map<QString, QByteArray> old = {{"d.wav.mp3", "old d"}};
    const QByteArray b_source = testsupport::read_file(shown_path(list[1].source_path));
    const auto quit = [](JobTable&, BatchSettings&, std::uint32_t job, int pump) {
        static int first_of_b = 0;
        if (job == 0) first_of_b = 0;
        if (job == 1 && !first_of_b) first_of_b = pump;
        return !(job == 1 && pump == first_of_b + 5);
    };
    const Outcome one = run_on(f, list, 1, {}, quit, old);
    const Outcome many = run_on(f, list, GetParam(), {}, quit, old);
    EXPECT_EQ(many.outcome, RunOutcome::stopped);
    EXPECT_EQ(many.log, one.log);
    EXPECT_EQ(many.files, one.files);
    EXPECT_TRUE(many.files.contains("a.wav.mp3"));  // shown: kept
    for (const char* gone : {"b.wav.mp3", "c.wav.mp3", "e.wav.mp3"})
        EXPECT_FALSE(many.files.contains(gone)) << gone;
    EXPECT_EQ(many.files.at("d.wav.mp3"), "old d");
    EXPECT_EQ(many.files.at("b.wav"), b_source);
    EXPECT_EQ(f.temporaries(), QStringList());
}

// A modal dialog pumped during a run holds the display, not the workers:
// while it is open, the jobs ahead are written to their whole length, still
// under their temporary names.
TEST_P(AheadRun, AModalDialogPausesOnlyTheDisplay) {
    Folder f;
    const std::vector<Job> list = {job_for(f.wav("a.wav", 1.0)), job_for(f.wav("b.wav")),
                                   job_for(f.wav("c.wav", 0.7))};
    const Outcome one = run_on(f, list, 1);
    const auto written_ahead = [&] {
        qint64 ahead = 0;
        for (const QString& name : f.temporaries())
            if (!name.startsWith(".a.wav")) ahead += QFileInfo(f.path(name)).size();
        return ahead;
    };
    const qint64 whole =
        one.files.at("b.wav.mp3").size() + (GetParam() > 2 ? one.files.at("c.wav.mp3").size() : 0);
    bool all_written = false;
    const auto dialog = [&](JobTable&, BatchSettings&, std::uint32_t job, int pump) {
        if (job == 0 && pump == 2) {
            // The dialog stays open until the workers are done (or give up
            // waiting: the check below then fails).
            for (int i = 0; i < 3000 && !all_written; ++i) {
                all_written = written_ahead() >= whole;
                if (!all_written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(QFileInfo::exists(f.path("b.wav.mp3")));
        }
        return true;
    };
    const Outcome many = run_on(f, list, GetParam(), {}, dialog);
    EXPECT_TRUE(all_written);
    EXPECT_EQ(many.log, one.log);
    EXPECT_EQ(many.files, one.files);
}

// A pipe is opened only at its turn: a worker blocked on it early could not
// be stopped.
TEST_P(AheadRun, APipeIsNotReadAhead) {
    Folder f;
    const QString a = f.wav("a.wav", 1.0), c = f.wav("c.wav");
    const QString pipe = f.path("pipe.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const std::vector<Job> list = {job_for(a), job_for(pipe), job_for(c)};
    int opened_early = 0;
    const auto quit_in_a = [&](JobTable&, BatchSettings&, std::uint32_t job, int pump) {
        // A pipe with no reader refuses a writer that does not wait.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ++opened_early;
            ::close(writer);
        }
        return !(job == 0 && pump == 10);
    };
    const Outcome many = run_on(f, list, GetParam(), {}, quit_in_a);
    EXPECT_EQ(many.outcome, RunOutcome::stopped);
    EXPECT_EQ(opened_early, 0);
    EXPECT_EQ(f.temporaries(), QStringList());
}

// ---- a failing job ends the process where the one-core run ends it ------------------

namespace {

// Runs the jobs on `cores` in this (child) process; never returns. The face
// leaves its log in log-CORES when it shows the failure. With a file size
// limit, a write beyond it fails (EFBIG) instead of ending the process.
[[noreturn]] void run_to_the_end(Folder& f, const std::vector<Job>& list, unsigned cores,
                                 rlim_t file_size_limit) {
    if (file_size_limit) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {file_size_limit, file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    JobTable jobs;
    for (const Job& job : list) jobs.append(job);
    std::uint32_t current_job = 0;
    LogFace face;
    face.fatal_log_path = f.path("log-" + QString::number(cores));
    RunWorker worker;
    run_jobs_ahead(jobs, current_job, {}, face, worker, cores);
    std::exit(0);
}

}  // namespace

// The log without the frames shown of the job that failed. Even on one core
// the helper thread encodes a frame ahead of the one on display, so whether a
// failing job's first frames are shown before its message depends on which
// thread gets there first; everything before that job, and the message, may
// not differ.
static std::string without_last_jobs_frames(const QByteArray& log) {
    QList<QByteArray> lines = log.split('\n');
    qsizetype range = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith("range ")) range = i;
    if (range < 0) return log.toStdString();
    QList<QByteArray> kept = lines.mid(0, range + 1);
    for (qsizetype i = range + 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("position ") || line == "pump" || line.startsWith("title ")) continue;
        kept.append(line);
    }
    return kept.join('\n').toStdString();
}

struct FailureCase {
    const char* name;
    std::function<void(Folder&, std::vector<Job>&)> spoil;  // job three
    const char* line;
    rlim_t file_size_limit = 0;  // in the run's process
};

const FailureCase kFailures[] = {
    {"OutputIsAFolder", [](Folder& f, std::vector<Job>&) { QDir().mkpath(f.path("c.wav.mp3")); },
     "Error writing mp3 file!"},
    {"BitRateNotLegal", [](Folder&, std::vector<Job>& list) { list[2].bit_rate = 144; },
     "Bitrate 144kbs not legal for 44100Hz output sampling."},
    {"SourceMissing",
     [](Folder& f, std::vector<Job>& list) { list[2] = job_for(f.path("missing.wav")); },
     "Could not find \"[^\"]*missing.wav\"."},
    // Part way through its frames, while the display waits for the next
    // ones: the outputs of one-second jobs stay below the limit, this one's
    // does not.
    {"WriteFailsPartWay",
     [](Folder& f, std::vector<Job>& list) { list[2] = job_for(f.wav("c.wav", 4.0)); },
     "Error writing mp3 file!", 40 * 1024},
};

class AheadRunDeathTest : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Failures, AheadRunDeathTest,
                         testing::Range(0, static_cast<int>(std::size(kFailures))),
                         [](const auto& info) { return kFailures[info.param].name; });

// The first two jobs are shown and kept, the message and code are the
// one-core run's, the outputs of jobs four and five are never written.
TEST_P(AheadRunDeathTest, AFailingThirdJobOfFiveEndsTheRunAsOneCoreDoes) {
    const FailureCase& c = kFailures[GetParam()];
    Folder f;
    std::vector<Job> list;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"})
        list.push_back(job_for(f.wav(name, 1.0)));
    c.spoil(f, list);
    for (unsigned cores : {1u, 5u}) {
        testsupport::write_file(f.path("d.wav.mp3"), "old d");
        testsupport::write_file(f.path("e.wav.mp3"), "old e");
        for (const char* made : {"a.wav.mp3", "b.wav.mp3"}) QFile::remove(f.path(made));
        EXPECT_EXIT(run_to_the_end(f, list, cores, c.file_size_limit), testing::ExitedWithCode(1),
                    std::string("^") + c.line + "\n(.|\n)*shown 1 on driver: " + c.line)
            << cores << " cores";
        for (const char* made : {"a.wav.mp3", "b.wav.mp3"})
            EXPECT_TRUE(runtest::layer3_bitrates(testsupport::read_file(f.path(made)))) << made;
        EXPECT_EQ(testsupport::read_file(f.path("d.wav.mp3")), "old d");
        EXPECT_EQ(testsupport::read_file(f.path("e.wav.mp3")), "old e");
        EXPECT_EQ(f.temporaries(), QStringList());
    }
    const std::string one = without_last_jobs_frames(testsupport::read_file(f.path("log-1")));
    EXPECT_THAT(one, testing::HasSubstr("count Chewing File 3 of 5\n"));
    EXPECT_EQ(without_last_jobs_frames(testsupport::read_file(f.path("log-5"))), one);
}
