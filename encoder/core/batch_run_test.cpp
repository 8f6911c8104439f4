/*
 * Drives the batch encoder against real files and compares what it shows, writes and returns. The
 * first tests check how settings and a job become a JobSpec and how the percent texts are worked
 * out. The later ones run encode_job or run_jobs with a RecordingFace, whose log holds the calls
 * in order and whose hooks let a test change files, add jobs or ask for a stop in the middle of a
 * run. Tests of failures either catch audio::Failure under a FatalHold or let a child process end
 * and match its exit code and error output.
 */
#include "encoder/core/batch_run.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "encoder/audio/fatal.h"
#include "encoder/core/run_worker.h"
#include "encoder/core/testing/recording_face.h"
#include "encoder/core/testing/run_test_support.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
using runtest::job_for;
using runtest::temporary_outputs;
using testing::Each;
using testing::ElementsAre;

namespace {

using runtest::RecordingFace;

enum class Exec { inline_, worker };
// Both executors come back as the base type, so a parameterised test states its expectations once
// and they must hold for either.
std::unique_ptr<WorkExecutor> make_executor(Exec e) {
    if (e == Exec::worker) return std::make_unique<RunWorker>();
    return std::make_unique<InlineExecutor>();
}

struct Folder : runtest::SharedFolder {
    Folder() : SharedFolder("BATCH_RUN_TEST_FOLDER") {}
};

// An empty optional means the bytes gave no list of bit rates, so tests also use the bare result
// to check that an output is a real encoding. The list is compared with a frame count below, not
// only with the rates.
std::optional<std::vector<int>> bitrates_of(const QString& path) {
    return runtest::layer3_bitrates(testsupport::read_file(path));
}

}  // namespace

TEST(EncodeSettingsForJob, LevelZeroIsOneAndTheModeStaysInRange) {
    struct Case {
        std::uint32_t level;
        std::int32_t mode;
        std::uint32_t want_level, want_mode;
    };
    // Only level 0 is changed, to 1; 12 passes through with no upper limit. Modes 0 to 3 are kept,
    // and 4 and -1, the values just outside on either side, both become 0.
    for (const Case& c : {Case{0, 0, 1, 0}, Case{1, 1, 1, 1}, Case{7, 2, 7, 2}, Case{12, 3, 12, 3},
                          Case{2, 4, 2, 0}, Case{2, -1, 2, 0}}) {
        BatchSettings settings;
        settings.compression_level = c.level;
        settings.mode_index = c.mode;
        const auto e = encode_settings_for(Job{"x", 0, 192}, settings);
        EXPECT_EQ(e.bitrate_kbps, 192u);
        EXPECT_EQ(e.compression_level, c.want_level) << c.level;
        EXPECT_EQ(e.channel_mode, c.want_mode) << c.mode;
    }
}

// Every choice of the settings reaches the job's description, so a program
// that fills the settings (the command line) need not patch the job.
TEST(EncodeSettingsForJob, TheJobSpecCarriesEveryChoiceOfTheSettings) {
    // The two settings complement each other: what one switches on the other leaves at its
    // default. A choice that was dropped, or one that was always on, therefore fails in one of the
    // two specs.
    BatchSettings vbr;
    vbr.vbr_quality = 3;
    vbr.replaygain = true;
    vbr.copy_tags = true;
    vbr.library_quality = true;
    vbr.verify = true;
    BatchSettings abr;
    abr.abr_kbps = 160;
    abr.info_tag = true;
    abr.output_extension = ".abc";
    const JobSpec v = job_spec(Job{"a.wav", 5, 192, true}, vbr);
    EXPECT_EQ(v.encode.vbr_quality, 3);
    EXPECT_EQ(v.encode.abr_kbps, 0u);
    EXPECT_TRUE(v.encode.replaygain);
    EXPECT_FALSE(v.encode.info_tag);
    EXPECT_TRUE(v.copy_tags);
    EXPECT_TRUE(v.encode.library_quality);
    EXPECT_TRUE(v.encode.verify);
    EXPECT_TRUE(v.walked);
    EXPECT_EQ(v.output_file, "a.wav.mp3");
    // The third argument replaces the source path as the stem of the output only: "out/a.wav" plus
    // ".abc" gives "out/a.wav.abc", while size and bit rate still come from the job.
    const JobSpec a = job_spec(Job{"a.wav", 5, 192}, abr, "out/a.wav");
    EXPECT_EQ(a.encode.vbr_quality, -1);
    EXPECT_EQ(a.encode.abr_kbps, 160u);
    EXPECT_TRUE(a.encode.info_tag);
    EXPECT_FALSE(a.encode.replaygain);
    EXPECT_FALSE(a.copy_tags);
    EXPECT_FALSE(a.encode.library_quality);
    EXPECT_FALSE(a.encode.verify);
    EXPECT_EQ(a.output_file, "out/a.wav.abc");
    EXPECT_EQ(a.source_size, 5u);
    EXPECT_EQ(a.encode.bitrate_kbps, 192u);
}

TEST(EncodeSettingsForJob, LevelZeroEncodesExactlyAsLevelOne) {
    Folder f;
    const QString source = f.wav("x.wav", 1.0);
    // Each call encodes the same source with fresh buffers and its own extension, so the three
    // outputs lie side by side and none replaces another.
    auto encode = [&](std::uint32_t level, const char* ext) {
        BatchSettings settings;
        settings.compression_level = level;
        settings.output_extension = ext;
        RecordingFace face;
        RunBuffers buffers;
        InlineExecutor inline_executor;
        encode_job(job_spec(job_for(source), settings), buffers, face, inline_executor);
        return testsupport::read_file(source + ext);
    };
    const QByteArray zero = encode(0, ".0"), one = encode(1, ".1"), nine = encode(9, ".9");
    // Two empty results would also compare equal, so this has to hold before the comparison means
    // anything.
    ASSERT_FALSE(zero.isEmpty());
    EXPECT_EQ(zero, one);
    EXPECT_NE(zero, nine);  // the level does reach the encoder
}

TEST(OutputPath, TheExtensionIsAppendedAsItStands) {
    EXPECT_EQ(output_file_for("/a/x.wav", ".mp3"), "/a/x.wav.mp3");
    EXPECT_EQ(output_file_for("/a/x.wav", ".abc"), "/a/x.wav.abc");
    // No dot is supplied for an extension that lacks one, and an empty extension yields the
    // source's own path. Nothing is refused at this point; the refusal comes when the output is
    // created.
    EXPECT_EQ(output_file_for("/a/x.wav", "mp3"), "/a/x.wavmp3");
    EXPECT_EQ(output_file_for("/a/x.wav", ""), "/a/x.wav");
    // The source's bytes stay as they are, whatever they are.
    EXPECT_EQ(output_file_for("/a/caf\xe9.wav", ".mp3"), "/a/caf\xe9.wav.mp3");
}

// The window's job has its output beside the source; a mirrored tree names
// it after another stem. Either way the rest of the description is the job's.
TEST(JobSpecOf, TheOutputBesideTheSourceOrAfterAStem) {
    BatchSettings settings;
    settings.output_extension = ".x";
    // Level 0 is set so that the 1 expected below shows that job_spec applies the same level rule
    // as encode_settings_for.
    settings.compression_level = 0;
    // The byte e9 followed by a dot is not valid UTF-8. A path that went through a text conversion
    // on its way into the spec could come out changed, and the file would not be found.
    const Job job{"/in/caf\xe9.wav", 4096, 192};
    const JobSpec beside = job_spec(job, settings);
    const JobSpec elsewhere = job_spec(job, settings, "/out/sub/caf\xe9.wav");
    EXPECT_EQ(beside.source_file, "/in/caf\xe9.wav");
    EXPECT_EQ(beside.output_file, "/in/caf\xe9.wav.x");
    EXPECT_EQ(elsewhere.source_file, "/in/caf\xe9.wav");
    EXPECT_EQ(elsewhere.output_file, "/out/sub/caf\xe9.wav.x");
    for (const JobSpec& spec : {beside, elsewhere}) {
        EXPECT_EQ(spec.source_size, 4096u);
        EXPECT_EQ(spec.encode.bitrate_kbps, 192u);
        EXPECT_EQ(spec.encode.compression_level, 1u);
        EXPECT_FALSE(spec.copy_tags);
    }
}

TEST(PercentTitle, WholePercentOfTheSizeInKb) {
    EXPECT_EQ(percent_title(37, 5 * 1024 * 1024), "37% of 5120kb Chewed...");
    EXPECT_EQ(percent_title(0, 1023), "0% of 0kb Chewed...");
    EXPECT_EQ(percent_title(100, 6ull << 30), "100% of 6291456kb Chewed...");  // beyond 4 GB
    EXPECT_EQ(job_percent(37, 100), 37);
    // 200 / 3 is 66.67 and is cut, not rounded, so 100 appears only when the work done equals the
    // total.
    EXPECT_EQ(job_percent(2, 3), 66);
    EXPECT_EQ(job_percent(30000000, 30000000), 100);  // x100 would overflow 32 bits
    // A total of 0 gives 0 percent instead of a division by zero.
    EXPECT_EQ(job_percent(5, 0), 0);
}

class RunJobs : public testing::TestWithParam<Exec> {};
// The names given here end up in the test names, where GoogleTest accepts no spaces or punctuation
// such as dashes.
INSTANTIATE_TEST_SUITE_P(Executors, RunJobs, testing::Values(Exec::inline_, Exec::worker),
                         [](const auto& info) {
                             return info.param == Exec::worker ? "RunWorker" : "Inline";
                         });

TEST_P(RunJobs, EncodesEveryJobInOrderAndResetsAtTheEnd) {
    Folder f;
    JobTable jobs;
    const QString a = f.wav("a.wav"), b = f.wav("b.wav", 0.3, 1), c = f.wav("c.wav");
    jobs.append(job_for(a));
    jobs.append(job_for(b, 192));
    jobs.append(job_for(c));
    // An old output is overwritten without a question.
    testsupport::write_file(c + ".mp3", QByteArray(200000, 'z'));
    BatchSettings settings;
    // A leftover index far past the table: run_jobs has to start at the first job whatever the
    // variable held before.
    std::uint32_t current_job = 99;
    RecordingFace face;
    const auto executor = make_executor(GetParam());

    EXPECT_EQ(run_jobs(jobs, current_job, settings, face, *executor), RunOutcome::done);

    // Finds the entry that directly follows a job's status line. Used inside the expected list, it
    // fixes where the range entry stands but accepts its value; the value itself is checked for a
    // alone, further down.
    const auto range = [&](const QString& path) {
        return face.log[std::find(face.log.begin(), face.log.end(),
                                  "status Chewing on " + path.toStdString() + ".mp3") -
                        face.log.begin() + 1];
    };
    EXPECT_THAT(face.log, ElementsAre("priority 2", "count Chewing File 1 of 3",
                                      "status Chewing on " + a.toStdString() + ".mp3", range(a),
                                      "remove first row", "count Chewing File 2 of 3",
                                      "status Chewing on " + b.toStdString() + ".mp3", range(b),
                                      "remove first row", "count Chewing File 3 of 3",
                                      "status Chewing on " + c.toStdString() + ".mp3", range(c),
                                      "remove first row", "normal priority", "status waiting...",
                                      "count No Jobs", "restore title", "remove all rows"));
    EXPECT_EQ(range(a), "range 21");  // 22050 samples: 2 + 22050 / 1152
    // This must hold with RunWorker as well: work may move to another thread, but calls to the
    // face stay on the thread that drives the run.
    EXPECT_FALSE(face.off_thread);
    EXPECT_EQ(face.position, 0);
    // The index ends one past the last job and keeps that value although the table has been
    // emptied.
    EXPECT_EQ(current_job, 3u);
    EXPECT_EQ(jobs.job_count(), 0u);
    for (const QString& s : {a, b, c}) {
        const auto rates = bitrates_of(s + ".mp3");
        ASSERT_TRUE(rates) << s.toStdString();
        // Job b asked for 192 between two jobs at 128, so a rate that stuck from one job to the
        // next would show in b or c.
        EXPECT_THAT(*rates, Each(s == b ? 192 : 128));
        EXPECT_GE(rates->size(), 13u);  // 0.3 s at least
    }
    // One pump per frame pass: the frames of the three jobs plus each job's last pass.
    EXPECT_GE(face.pumps, 3 * 13);
}

TEST_P(RunJobs, TheTitleChangesOnlyWithTheWholePercent) {
    Folder f;
    JobTable jobs;
    const QString a = f.wav("a.wav", 3.0);  // 117 frames: every whole percent is passed
    // The recorded size is made up, so every title reads 5120kb whatever the file really holds.
    // The percentage cannot come from that size, since it still has to reach 95 below.
    jobs.append(Job{native_path(a), 5 * 1024 * 1024, 128});
    std::uint32_t current_job = 0;
    RecordingFace face;
    const auto executor = make_executor(GetParam());
    run_jobs(jobs, current_job, BatchSettings{}, face, *executor);

    ASSERT_FALSE(face.titles.empty());
    std::vector<int> percents;
    for (const QString& t : face.titles) {
        int p = -1;
        ASSERT_EQ(std::sscanf(t.toUtf8().constData(), "%d%% of 5120kb Chewed...", &p), 1)
            << t.toStdString();
        percents.push_back(p);
    }
    // Strictly rising, so a title set twice for the same percent fails just as one that goes back.
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
    // The encoder still holds the last frames until it is flushed.
    EXPECT_GE(percents.back(), 95);
    // With 117 frames one frame advances the run by about 0.85 percent, less than one whole step,
    // so 37 cannot be jumped over.
    EXPECT_THAT(face.titles, testing::Contains(QString("37% of 5120kb Chewed...")));
    EXPECT_EQ(face.log.back(), "remove all rows");
}

TEST_P(RunJobs, JobsAddedWhileItRunsAreEncodedByTheSameRun) {
    Folder f;
    JobTable jobs;
    const QString a = f.wav("a.wav"), b = f.wav("b.wav");
    jobs.append(job_for(a));
    std::uint32_t current_job = 0;
    RecordingFace face;
    // The second job arrives while the first is being encoded. A run that read the job count only
    // once, at its start, would finish after a and never show "2 of 2".
    face.on_pump = [&](int pump) {
        // Appending also moves the table's storage under the running job.
        if (pump == 2) jobs.append(job_for(b));
        return true;
    };
    const auto executor = make_executor(GetParam());
    EXPECT_EQ(run_jobs(jobs, current_job, BatchSettings{}, face, *executor), RunOutcome::done);
    EXPECT_THAT(face.log, testing::Contains("count Chewing File 2 of 2"));
    EXPECT_TRUE(bitrates_of(b + ".mp3"));
    EXPECT_EQ(current_job, 2u);
}

TEST_P(RunJobs, AStopGivesUpTheJobDeletesItsPartialOutputAndResets) {
    Folder f;
    JobTable jobs;
    const QString a = f.wav("a.wav"), b = f.wav("b.wav", 2.0), c = f.wav("c.wav");
    const QByteArray b_bytes = testsupport::read_file(b);
    for (const QString& s : {a, b, c}) jobs.append(job_for(s));
    std::uint32_t current_job = 0;
    RecordingFace face;
    int first_of_b = 0;
    // The hook reads current_job, which run_jobs advances, to notice when b starts; 0 means b has
    // not been seen yet. If b's first pump is number 20, pump 25 returns false and asks for the
    // stop, when b has an unfinished output and c has not begun.
    face.on_pump = [&](int pump) {
        if (current_job == 1 && !first_of_b) first_of_b = pump;
        return !(first_of_b && pump == first_of_b + 5);
    };
    const auto executor = make_executor(GetParam());
    EXPECT_EQ(run_jobs(jobs, current_job, BatchSettings{}, face, *executor), RunOutcome::stopped);
    EXPECT_TRUE(bitrates_of(a + ".mp3"));         // finished before: kept
    EXPECT_FALSE(QFileInfo::exists(b + ".mp3"));  // the partial output: gone
    // Temporary names begin with a dot, and entryList leaves such files out unless QDir::Hidden is
    // given; without it this check would pass even with a leftover.
    EXPECT_EQ(QDir(f.root).entryList({".*.part"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_FALSE(QFileInfo::exists(c + ".mp3"));    // never started
    EXPECT_EQ(testsupport::read_file(b), b_bytes);  // the source: untouched
    EXPECT_EQ(face.log.back(), "remove all rows");
    // A stop empties the table too: c is dropped from the queue, not kept for a later run.
    EXPECT_EQ(jobs.job_count(), 0u);
}

TEST(RunJobs, NoJobsShowsOnlyTheMessage) {
    JobTable jobs;
    std::uint32_t current_job = 5;
    RecordingFace face;
    InlineExecutor executor;
    EXPECT_EQ(run_jobs(jobs, current_job, BatchSettings{}, face, executor), RunOutcome::no_jobs);
    // The exact match also shows that an empty run neither changes the priority nor resets the
    // face, and the index below keeps its old value.
    EXPECT_THAT(face.log, ElementsAre("message BRUNKLE SAYS: No Files to chew!"));
    EXPECT_EQ(current_job, 5u);
}

TEST(EncodeJob, OutputNames) {
    struct Case {
        const char* extension;
        const char* output;
    };
    for (const Case& c :
         {Case{".mp3", "x.wav.mp3"}, Case{".abc", "x.wav.abc"}, Case{"mp3", "x.wavmp3"}}) {
        Folder f;
        const QString source = f.wav("x.wav");
        BatchSettings settings;
        settings.output_extension = c.extension;
        RecordingFace face;
        RunBuffers buffers;
        InlineExecutor executor;
        EXPECT_EQ(encode_job(job_spec(job_for(source), settings), buffers, face, executor),
                  JobOutcome::done);
        EXPECT_TRUE(bitrates_of(f.root + "/" + c.output)) << c.output;
    }
}

// A source whose open takes long (here a pipe that gets its writer only after
// a while, as a stalled network mount would keep any file): the face is let
// through all the while on the driving thread, and a stop asked meanwhile
// gives the job up once the open has returned.
TEST(EncodeJob, TheFaceIsLetThroughWhileTheSourceTakesLongToOpen) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "asked to stop" : "going on");
        Folder f;
        QDir().mkpath(f.root);
        const QString pipe = f.root + "/slow.pcm";
        // mkfifo fails when the name exists, and an output left by the first round would make the
        // second one, which expects none, fail.
        QFile::remove(pipe);
        QFile::remove(pipe + ".mp3");
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        std::thread writer([&] {
            // Opening a pipe for reading blocks until a writer opens it, so this sleep sets how
            // long the source's open takes. Six intervals against the three calls expected below
            // leave room for a slow machine.
            std::this_thread::sleep_for(6 * kResponsiveInterval);
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_CLOEXEC);
            // Less than a pipe holds, so the write never waits for the reader.
            const QByteArray samples(16384, '\x11');
            // Closing the write end is what gives the reader its end of file; while it stays open,
            // a reader that has drained the pipe waits for more.
            if (fd >= 0 && ::write(fd, samples.constData(), samples.size()) > 0) ::close(fd);
        });
        RecordingFace face;
        face.on_keep_responsive = [&] { return !stop; };
        const auto buffers = std::make_unique<RunBuffers>();
        RunWorker worker;
        // As sornavi-batch runs a pipe it is given by name.
        const JobSpec spec = job_spec(job_for(pipe), BatchSettings{}, native_path(pipe));
        const JobOutcome outcome = encode_job(spec, *buffers, face, worker);
        // A thread must be joined before its object is destroyed, or the program terminates. The
        // writer's own open returns only once the pipe has a reader, which the job provides even
        // when it is to stop.
        writer.join();
        EXPECT_GE(face.kept_responsive, 3);
        EXPECT_FALSE(face.off_thread);
        EXPECT_EQ(outcome, stop ? JobOutcome::stopped : JobOutcome::done);
        EXPECT_EQ(face.log.empty(), stop);  // the job shown only when it went on
        EXPECT_EQ(QFileInfo::exists(pipe + ".mp3"), !stop);
        if (!stop) {
            EXPECT_TRUE(bitrates_of(pipe + ".mp3"));
        }
        EXPECT_THAT(temporary_outputs(f.root), testing::IsEmpty());
        QFile::remove(pipe);
    }
}

// A source replaced or written while it is encoded fails as a read error
// (code 2) and leaves no output, and the earlier output is kept as it was:
// it is older than the new source, so --update encodes that next time. An
// unchanged source's output carries, when asked (sornavi-batch), the source's time
// as it was read.
TEST(EncodeJob, ASourceThatChangesWhileItIsEncodedFailsAndLeavesNoOutput) {
    struct Case {
        const char* what;
        std::function<void(const QString& source)> change;
    };
    const auto path_of = [](const QString& path) { return QFile::encodeName(path).toStdString(); };
    // The three changes leave different traces: another inode under the name, a longer file, and
    // the same bytes with another time. A check of the size alone would catch only some of them.
    const Case cases[] = {
        {"another file renamed into its place",
         [&](const QString& source) {
             // The new file is complete before the rename puts it in place. A descriptor already
             // open on the old file goes on reading the old bytes without an error, so reading
             // alone would not reveal the swap.
             runtest::write_wav(source + ".new", 2, 44100, 0.5);
             ASSERT_EQ(::rename(path_of(source + ".new").c_str(), path_of(source).c_str()), 0);
         }},
        {"written to in place",
         [&](const QString& source) {
             QFile file(source);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         }},
        {"its time changed",
         [&](const QString& source) {
             // The first entry is the access time, left alone by UTIME_OMIT; the second sets the
             // modification time to second 1234. No byte of the source changes.
             const timespec times[2] = {{0, UTIME_OMIT}, {1234, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path_of(source).c_str(), times, 0), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        const QString source = f.wav("x.wav", 1.0);
        testsupport::write_file(source + ".mp3", "an earlier output");
        RecordingFace face;
        face.on_pump = [&](int pump) {
            // One second at 44100 Hz is about 38 frames of 1152 samples, so the fifth pump falls
            // well inside the encoding.
            if (pump == 5) c.change(source);
            return true;
        };
        RunBuffers buffers;
        InlineExecutor executor;
        try {
            // While the hold is in scope a failure arrives here as an exception. The death tests
            // below run without one and see the process end instead.
            const audio::FatalHold hold;
            encode_job(job_spec(job_for(source), BatchSettings{}), buffers, face, executor);
            ADD_FAILURE() << "the job was done";
        } catch (const audio::Failure& failure) {
            // Code 2 marks trouble with the input; OutputFile::job_failure uses 1 for the output.
            EXPECT_EQ(failure.exit_code, 2);
            EXPECT_EQ(failure.text, "Error reading input file\n");
            EXPECT_EQ(failure.file, path_of(source));
            EXPECT_EQ(failure.reason, "it changed while it was encoded");
        }
        // The encoder writes to a temporary file and the final name changes only in commit, so a
        // job that fails earlier leaves the old output as it was.
        EXPECT_EQ(testsupport::read_file(source + ".mp3"), "an earlier output");
        EXPECT_EQ(temporary_outputs(f.root), QStringList());
    }

    Folder f;
    const QString source = f.wav("y.wav");
    const timespec read_time[2] = {{0, UTIME_OMIT}, {1001, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_of(source).c_str(), read_time, 0), 0);
    RecordingFace face;
    RunBuffers buffers;
    InlineExecutor executor;
    JobSpec spec = job_spec(job_for(source), BatchSettings{});
    // BatchSettings has no such choice, so it is set on the finished spec.
    spec.carries_source_time = true;
    ASSERT_EQ(encode_job(spec, buffers, face, executor), JobOutcome::done);
    struct stat output = {};
    ASSERT_EQ(::stat(path_of(source + ".mp3").c_str(), &output), 0);
    EXPECT_EQ(output.st_mtim.tv_sec, 1001);
    // output_time_for rounds up to a step of 10 ms: 500 ns gains 9999500 and becomes 10000000.
    // Rounding down would make the output older than its source, and it would look out of date.
    EXPECT_EQ(output.st_mtim.tv_nsec, 10000000);
}

// ---- failures end the process ------------------------------------------------------

namespace {

// Runs one job in a RunWorker the way the window does; never returns when the
// job fails.
void run_one(const QString& source, const BatchSettings& settings, std::uint32_t bit_rate = 128) {
    // Everything is made here, inside the child process of EXPECT_EXIT, because a thread started
    // before a fork does not exist in the child.
    JobTable jobs;
    jobs.append(job_for(source, bit_rate));
    std::uint32_t current_job = 0;
    RecordingFace face;
    RunWorker worker;
    run_jobs(jobs, current_job, settings, face, worker);
    // Reached only when the job did not fail. Exit code 0 differs from the 1 the tests expect, so
    // an unexpected success is reported as a failed test.
    std::exit(0);
}

}  // namespace

TEST(RunJobsDeathTest, AnEmptyExtensionNeverTruncatesTheSource) {
    Folder f;
    const QString source = f.wav("x.wav");
    const QByteArray before = testsupport::read_file(source);
    BatchSettings settings;
    // The output path is now the source path itself. OutputFile::create refuses a final name whose
    // device and inode match those of its guard descriptor, before it opens anything for writing.
    settings.output_extension = "";
    // The pattern is matched against the child's error output and anchored at both ends, so the
    // child may print nothing besides these two lines.
    EXPECT_EXIT(run_one(source, settings), testing::ExitedWithCode(1),
                "^Error writing mp3 file!\nshown 1 on driver: Error writing mp3 file!\n$");
    // The child worked on the same file on disk, so the parent can check afterwards that it is
    // unchanged.
    EXPECT_EQ(testsupport::read_file(source), before);
}

TEST(RunJobsDeathTest, AnOutputHeldByAnotherRunIsNotShared) {
    Folder f;
    const QString source = f.wav("x.wav");
    const QString output = source + ".mp3";
    testsupport::write_file(output, "held by someone else");
    const int held = ::open(QFile::encodeName(output).constData(), O_RDONLY);
    // A flock belongs to the open file description. The run opens the output anew and asks for an
    // exclusive lock without waiting, which conflicts even with this shared one, so it refuses the
    // output as in use.
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    EXPECT_EXIT(run_one(source, BatchSettings{}), testing::ExitedWithCode(1),
                "^Error writing mp3 file!\nshown 1 on driver: Error writing mp3 file!\n$");
    EXPECT_EQ(testsupport::read_file(output), "held by someone else");
    ::close(held);
}

TEST(RunJobsDeathTest, AnOutputThatCannotBeCreated) {
    Folder f;
    const QString source = f.wav("x.wav");
    BatchSettings settings;
    // The output would be x.wav/x.mp3. Looking that up fails with ENOTDIR, not ENOENT, so create
    // refuses it before it makes a temporary file.
    settings.output_extension = "/x.mp3";  // below a file: no such folder
    EXPECT_EXIT(run_one(source, settings), testing::ExitedWithCode(1),
                "^Error writing mp3 file!\n");
}

TEST(RunJobsDeathTest, SourceAndParameterFailuresShowTheirLines) {
    Folder f;
    const QString source = f.wav("x.wav");
    const QString missing = f.root + "/missing.wav";
    EXPECT_EXIT(run_one(missing, BatchSettings{}), testing::ExitedWithCode(1),
                "^Could not find \".*missing.wav\".\nshown 1 on driver: Could not find");
    // 144 lies within kMinBitRate and kMaxBitRate, so a check of the range lets it through, but
    // MPEG-1 Layer III, which covers 44100 Hz, has no such rate. The middle of the pattern allows
    // further lines between the two messages.
    EXPECT_EXIT(run_one(source, BatchSettings{}, 144), testing::ExitedWithCode(1),
                "^Bitrate 144kbs not legal for 44100Hz output sampling.\n(.|\n)*shown 1 on "
                "driver: Bitrate 144kbs not legal");
    EXPECT_FALSE(QFileInfo::exists(source + ".mp3"));
}

// A link in the output's place is replaced by the finished output; what it
// points to is never written, not even while the job runs.
TEST(EncodeJob, AnOutputThatIsALinkIsReplacedAndItsTargetNeverWritten) {
    Folder f;
    const QString source = f.wav("x.wav");
    testsupport::write_file(f.root + "/target", "not the run's to touch");
    // The link's target is relative, so it resolves within the link's own folder. create looks at
    // the name with lstat and sees the link, not the file behind it, and the final rename replaces
    // the link.
    ASSERT_EQ(::symlink("target", QFile::encodeName(source + ".mp3").constData()), 0);
    RecordingFace face;
    face.on_pump = [&](int) {
        EXPECT_EQ(testsupport::read_file(f.root + "/target"), "not the run's to touch");
        return true;
    };
    RunBuffers buffers;
    InlineExecutor executor;
    EXPECT_EQ(encode_job(job_spec(job_for(source), BatchSettings{}), buffers, face, executor),
              JobOutcome::done);
    // Reading the output follows links, so the check of its bit rates alone could not tell a
    // replaced link from one that was written through.
    EXPECT_FALSE(QFileInfo(source + ".mp3").isSymLink());
    EXPECT_TRUE(bitrates_of(source + ".mp3"));
    EXPECT_EQ(testsupport::read_file(f.root + "/target"), "not the run's to touch");
}

TEST_P(RunJobs, AnOldOutputIsReplacedOnlyWhenTheNewOneIsWhole) {
    Folder f;
    const QString a = f.wav("a.wav", 1.0);
    testsupport::write_file(a + ".mp3", "an earlier output");
    JobTable jobs;
    jobs.append(job_for(a));
    std::uint32_t current_job = 0;
    RecordingFace face;
    bool old_seen_while_running = true;
    face.on_pump = [&](int) {
        // The &= keeps the first mismatch: once a pump sees other content the flag stays false,
        // even if later pumps would see the old text again.
        old_seen_while_running &= testsupport::read_file(a + ".mp3") == "an earlier output";
        return true;
    };
    const auto executor = make_executor(GetParam());
    EXPECT_EQ(run_jobs(jobs, current_job, BatchSettings{}, face, *executor), RunOutcome::done);
    EXPECT_TRUE(old_seen_while_running);
    EXPECT_TRUE(bitrates_of(a + ".mp3"));
    // On success the temporary file is not copied but renamed to the final name, so none may be
    // left.
    EXPECT_EQ(temporary_outputs(f.root), QStringList());
}
