// The batch run under faults: a disk that runs full, a source that cannot be
// read in the middle of a batch. Whatever fails, the run ends with its line
// and code, the outputs finished before stay complete, and nothing that was
// not the run's to change is lost.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "encoder/core/batch_run.h"
#include "encoder/core/run_worker.h"
#include "encoder/core/testing/run_test_support.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
using runtest::temporary_outputs;

namespace {

constexpr char kSharedVar[] = "SORNAVI_FAULT_FOLDER";

// The folder a death test works in. The statement of a death test runs in a
// fresh run of this program that repeats the test up to its EXPECT_EXIT; so
// the parent makes the folder and its files once, the child finds the folder
// again through the environment and makes nothing, and the parent checks the
// files the child left.
class SharedFolder {
  public:
    // disk_bytes > 0: the folder is a tmpfs of that size.
    explicit SharedFolder(std::int64_t disk_bytes = 0) {
        const QString shared = qEnvironmentVariable(kSharedVar);
        if (!shared.isEmpty()) {
            root_ = shared;
            child_ = true;
            return;
        }
        if (disk_bytes > 0) {
            disk_ = std::make_unique<testsupport::SmallDisk>(disk_bytes);
            if (!disk_->mounted()) {
                unusable_ = disk_->error();
                return;
            }
            root_ = disk_->root();
        } else {
            dir_.emplace();
            root_ = dir_->path();
        }
        env_.set(kSharedVar, root_);
    }

    // True in the death test's child: everything is there already.
    bool child() const { return child_; }
    // Why the folder could not be made (the test skips).
    const QString& unusable() const { return unusable_; }
    testsupport::SmallDisk& disk() { return *disk_; }
    QString path(const QString& name) const { return root_ + "/" + name; }

  private:
    bool child_ = false;
    QString root_, unusable_;
    std::unique_ptr<testsupport::SmallDisk> disk_;
    std::optional<QTemporaryDir> dir_;
    testsupport::ScopedEnv env_;
};

// Shows nothing but the fatal line; calls back when a job is done (its row
// goes), which is where a fault strikes between two jobs.
struct FaultFace : RunFace {
    std::function<void(int jobs_done)> after_job;
    int jobs_done = 0;

    void show_message(const QString&) override {}
    void set_count_line(const QString&) override {}
    void set_status_line(const QString&) override {}
    void set_progress_range(int) override {}
    void set_progress_position(int) override {}
    void set_title(const QString&) override {}
    bool pump_one_event() override { return true; }
    void remove_first_row() override {
        ++jobs_done;
        if (after_job) after_job(jobs_done);
    }
    void apply_priority(std::int32_t) override {}
    void restore_normal_priority() override {}
    void restore_title() override {}
    void remove_all_rows() override {}
    void show_fatal(int code, const QString& text) override {
        std::fprintf(stderr, "shown %d: %s\n", code, text.toUtf8().constData());
    }
};

enum class Exec { inline_, worker };

// Runs the sources as one batch with the default settings, the way START
// WORKING does. A run that ends without a failure exits with 0.
[[noreturn]] void run_batch(const QStringList& sources, Exec exec,
                            std::function<void(int)> after_job = {}) {
    JobTable jobs;
    for (const QString& s : sources) jobs.append(runtest::job_for(s));
    std::uint32_t current_job = 0;
    FaultFace face;
    face.after_job = std::move(after_job);
    std::unique_ptr<WorkExecutor> executor;
    if (exec == Exec::worker)
        executor = std::make_unique<RunWorker>();
    else
        executor = std::make_unique<InlineExecutor>();
    run_jobs(jobs, current_job, BatchSettings{}, face, *executor);
    std::exit(0);
}

// What the job's output is when nothing goes wrong, and how much of it lies
// in the file before the encoder's last frames are flushed.
struct Reference {
    QByteArray mp3;
    qint64 before_flush = 0;
};

struct SizeWatch : JobFace {
    QString folder;
    qint64 size = 0;
    void set_status_line(const QString&) override {}
    void set_progress_range(int) override {}
    void set_progress_position(int) override {}
    void set_title(const QString&) override {}
    bool pump_one_event() override {
        // After every frame's write; the output is still under its temporary name.
        const QStringList written = temporary_outputs(folder);
        size = written.size() == 1 ? QFileInfo(QDir(folder).filePath(written[0])).size() : -1;
        return true;
    }
};

Reference reference_of(const QByteArray& wav) {
    QTemporaryDir dir;
    const QString source = dir.filePath("r.wav");
    testsupport::write_file(source, wav);
    RunBuffers buffers;
    InlineExecutor executor;
    SizeWatch watch;
    const JobSpec spec = job_spec(runtest::job_for(source), BatchSettings{});
    watch.folder = dir.path();
    encode_job(spec, buffers, watch, executor);
    return {testsupport::read_file(shown_path(spec.output_file)), watch.size};
}

bool have(const char* tool) {
    return !QStandardPaths::findExecutable(tool).isEmpty() ||
           !QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin"}).isEmpty();
}

// Samples per channel mpg123 decodes from the file; nothing when it fails.
std::optional<qint64> decoded_samples(const QString& mp3, int channels) {
    QProcess mpg123;
    mpg123.start("mpg123", {"-q", "-s", mp3});
    if (!mpg123.waitForFinished(60000) || mpg123.exitCode() != 0) return std::nullopt;
    return mpg123.readAllStandardOutput().size() / (2 * channels);
}

// A finished output: byte for byte what the same job gives on a healthy disk,
// a whole Layer III stream, and mpg123 decodes at least the source's length.
void expect_complete(const QString& output, const Reference& reference, qint64 source_samples) {
    const QByteArray mp3 = testsupport::read_file(output);
    EXPECT_EQ(mp3, reference.mp3) << output.toStdString();
    const auto frames = runtest::layer3_bitrates(mp3);
    ASSERT_TRUE(frames) << output.toStdString();
    const auto decoded = decoded_samples(output, 2);
    ASSERT_TRUE(decoded) << "mpg123 could not decode " << output.toStdString();
    EXPECT_GE(*decoded, source_samples);
    EXPECT_EQ(*decoded, qint64(frames->size()) * 1152);
}

constexpr char kOld[] = "an earlier output, not this run's to touch";

}  // namespace

// ---- a full output disk ------------------------------------------------------------

class FullDiskDeathTest : public testing::TestWithParam<Exec> {};
INSTANTIATE_TEST_SUITE_P(Executors, FullDiskDeathTest, testing::Values(Exec::inline_, Exec::worker),
                         [](const auto& info) {
                             return info.param == Exec::worker ? "RunWorker" : "Inline";
                         });

TEST_P(FullDiskDeathTest, InTheMiddleOfTheBatchTheRunEndsAndEarlierOutputsStayComplete) {
    if (!have("mpg123")) GTEST_SKIP() << "mpg123 is not installed";
    SharedFolder disk(1 << 20);
    if (!disk.unusable().isEmpty()) GTEST_SKIP() << disk.unusable().toStdString();
    const QString a = disk.path("a.wav"), b = disk.path("b.wav"), c = disk.path("c.wav");
    const QByteArray a_wav = runtest::wav(2, 44100, 0.5), b_wav = runtest::wav(2, 44100, 3.0),
                     c_wav = runtest::wav(2, 44100, 0.5);
    Reference ref_a, ref_b;
    std::int64_t free_before = 0;
    if (!disk.child()) {
        ref_a = reference_of(a_wav);
        ref_b = reference_of(b_wav);
        ASSERT_TRUE(testsupport::write_file(a, a_wav) && testsupport::write_file(b, b_wav) &&
                    testsupport::write_file(c, c_wav) && testsupport::write_file(c + ".mp3", kOld));
        // Room for the first output and a block to spare, far from enough
        // for the second.
        const std::int64_t room = ref_a.mp3.size() + disk.disk().block_size();
        ASSERT_LT(room + disk.disk().block_size(), ref_b.mp3.size());
        ASSERT_TRUE(disk.disk().leave_free(room));
        free_before = disk.disk().free_bytes();
    }

    EXPECT_EXIT(run_batch({a, b, c}, GetParam()), testing::ExitedWithCode(1),
                "^Error writing mp3 file!\nshown 1: Error writing mp3 file!\n$");

    expect_complete(a + ".mp3", ref_a, 22050);
    // The job that met the full disk leaves nothing: no output, no temporary
    // file, its space given back.
    EXPECT_FALSE(QFileInfo::exists(b + ".mp3"));
    EXPECT_EQ(temporary_outputs(disk.path("")), QStringList());
    const std::int64_t block = disk.disk().block_size();
    EXPECT_EQ(disk.disk().free_bytes(),
              free_before - (ref_a.mp3.size() + block - 1) / block * block);
    // The job that never started: its old output is as it was.
    EXPECT_EQ(testsupport::read_file(c + ".mp3"), kOld);
    EXPECT_EQ(testsupport::read_file(a), a_wav);
    EXPECT_EQ(testsupport::read_file(b), b_wav);
    EXPECT_EQ(testsupport::read_file(c), c_wav);
}

TEST(FullDiskDeathTest, WhileTheLastFramesAreFlushedTheRunDoesNotEndAsDone) {
    // The encoder's last frames come with finish; a disk that runs full just
    // then must not leave a short output behind a run that looks done.
    SharedFolder disk(1 << 20);
    if (!disk.unusable().isEmpty()) GTEST_SKIP() << disk.unusable().toStdString();
    const QString a = disk.path("a.wav");
    // A length whose flush crosses a block boundary of the disk, so the frames
    // fit and the flush does not.
    QByteArray a_wav;
    Reference ref;
    std::int64_t room = 0;
    if (!disk.child()) {
        const std::int64_t block = disk.disk().block_size();
        for (int tenths = 3; tenths < 40 && !room; ++tenths) {
            a_wav = runtest::wav(2, 44100, tenths / 10.0);
            ref = reference_of(a_wav);
            const std::int64_t fits = (ref.before_flush + block - 1) / block * block;
            if (fits < ref.mp3.size()) room = fits;
        }
        ASSERT_GT(room, 0) << "no length found whose flush crosses a block";
        ASSERT_TRUE(testsupport::write_file(a, a_wav));
        ASSERT_TRUE(disk.disk().leave_free(room));
    }

    EXPECT_EXIT(run_batch({a}, Exec::worker), testing::ExitedWithCode(1),
                "^Error writing mp3 file!\nshown 1: Error writing mp3 file!\n$");

    EXPECT_FALSE(QFileInfo::exists(a + ".mp3"));
    EXPECT_EQ(temporary_outputs(disk.path("")), QStringList());
}

// ---- a source that cannot be read in the middle of a batch ---------------------------

namespace {

struct UnreadableCase {
    const char* name;
    // What happens to the second source once the first job is done.
    void (*strike)(const QString& source);
    bool folder_stays;
};

void vanish(const QString& source) {
    QFile::remove(source);
}
void folder_vanishes(const QString& source) {
    QDir(QFileInfo(source).absolutePath()).removeRecursively();
}
void folder_in_its_place(const QString& source) {
    QFile::remove(source);
    QDir().mkpath(source);
}

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableSourceDeathTest : public testing::TestWithParam<UnreadableCase> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableSourceDeathTest,
                         testing::Values(UnreadableCase{"FileVanishes", vanish, true},
                                         UnreadableCase{"FolderVanishes", folder_vanishes, false},
                                         UnreadableCase{"FolderInItsPlace", folder_in_its_place,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(UnreadableSourceDeathTest, TheRunEndsAtThatJobAndLosesNothing) {
    if (!have("mpg123")) GTEST_SKIP() << "mpg123 is not installed";
    SharedFolder folder;
    const QString a = folder.path("a.wav"), b = folder.path("disk2/b.wav"),
                  c = folder.path("c.wav");
    const QByteArray a_wav = runtest::wav(2, 44100, 0.5), c_wav = runtest::wav(1, 44100, 0.4);
    Reference ref_a;
    if (!folder.child()) {
        ref_a = reference_of(a_wav);
        ASSERT_TRUE(testsupport::write_file(a, a_wav) &&
                    testsupport::write_file(b, runtest::wav(2, 44100, 0.5)) &&
                    testsupport::write_file(c, c_wav));
        ASSERT_TRUE(testsupport::write_file(b + ".mp3", kOld));
        ASSERT_TRUE(testsupport::write_file(c + ".mp3", kOld));
    }
    const auto strike = GetParam().strike;
    EXPECT_EXIT(
        run_batch({a, b, c}, Exec::worker,
                  [&](int done) {
                      if (done == 1) strike(b);
                  }),
        testing::ExitedWithCode(1),
        "^Could not find \".*/disk2/b\\.wav\"\\.\nshown 1: Could not find \".*/b\\.wav\"\\.\n$");

    expect_complete(a + ".mp3", ref_a, 22050);
    // The failing job stopped before its output was made: its old output (if
    // its folder is still there) and the one of the job after it are untouched.
    if (GetParam().folder_stays)
        EXPECT_EQ(testsupport::read_file(b + ".mp3"), kOld);
    else
        EXPECT_FALSE(QFileInfo::exists(b + ".mp3"));
    EXPECT_EQ(testsupport::read_file(c + ".mp3"), kOld);
    EXPECT_EQ(testsupport::read_file(a), a_wav);
    EXPECT_EQ(testsupport::read_file(c), c_wav);
}

namespace {

// Runs a system tool to its end; false when it fails.
bool run_tool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A media disk with a bad block: an ext2 file system on a loop device, made
// from the files of a folder, in which the pointer to the later blocks of one
// file points past the end of the disk, so reading that file fails with an
// I/O error part of the way in. Unmounted when the object goes away.
class BadBlockDisk {
  public:
    BadBlockDisk(const QString& image, const QString& files, const QString& file,
                 const QString& mount_point) {
        for (const char* tool : {"mke2fs", "debugfs", "mount"})
            if (!have(tool)) {
                unusable_ = QString("%1 is not installed").arg(tool);
                return;
            }
        testsupport::keep_mounts_private();
        // 1 KiB blocks: the double indirect block covers the file from 268 KiB on.
        if (!run_tool("mke2fs",
                      {"-q", "-F", "-t", "ext2", "-b", "1024", "-d", files, image, "2048"}) ||
            !run_tool("debugfs", {"-w", "-R", "sif /" + file + " block[DIND] 99999", image})) {
            unusable_ = "cannot make the disk image";
            return;
        }
        QDir().mkpath(mount_point);
        if (!run_tool("mount", {"-o", "loop,errors=continue", image, mount_point})) {
            unusable_ = "cannot mount a loop device here";
            return;
        }
        mount_point_ = mount_point;
    }
    ~BadBlockDisk() {
        if (!mount_point_.isEmpty())
            ::umount2(QFile::encodeName(mount_point_).constData(), MNT_DETACH);
    }
    BadBlockDisk(const BadBlockDisk&) = delete;
    BadBlockDisk& operator=(const BadBlockDisk&) = delete;

    const QString& unusable() const { return unusable_; }

  private:
    QString mount_point_, unusable_;
};

}  // namespace

TEST(UnreadableSourceDeathTest, AReadErrorPartWayInEndsTheRunWithCode2) {
    if (!have("mpg123")) GTEST_SKIP() << "mpg123 is not installed";
    SharedFolder folder;
    const QString a = folder.path("a.wav"), b = folder.path("media/b.wav"),
                  c = folder.path("c.wav");
    const QByteArray a_wav = runtest::wav(2, 44100, 0.5), b_wav = runtest::wav(2, 44100, 3.0),
                     c_wav = runtest::wav(1, 44100, 0.4);
    Reference ref_a, ref_b;
    std::unique_ptr<BadBlockDisk> media;
    if (!folder.child()) {
        ref_a = reference_of(a_wav);
        ref_b = reference_of(b_wav);
        QTemporaryDir files;
        ASSERT_TRUE(testsupport::write_file(files.filePath("b.wav"), b_wav) &&
                    testsupport::write_file(files.filePath("b.wav.mp3"), kOld));
        media = std::make_unique<BadBlockDisk>(folder.path("media.img"), files.path(), "b.wav",
                                               folder.path("media"));
        if (!media->unusable().isEmpty()) GTEST_SKIP() << media->unusable().toStdString();
        ASSERT_EQ(testsupport::read_file(b + ".mp3"), kOld);
        ASSERT_TRUE(testsupport::write_file(a, a_wav) && testsupport::write_file(c, c_wav) &&
                    testsupport::write_file(c + ".mp3", kOld));
    }

    EXPECT_EXIT(run_batch({a, b, c}, Exec::worker), testing::ExitedWithCode(2),
                "^Error reading input file\nshown 2: Error reading input file\n$");

    expect_complete(a + ".mp3", ref_a, 22050);
    // The job that met the bad block leaves its old output as it was and no
    // temporary file; the job after it never started.
    EXPECT_EQ(testsupport::read_file(b + ".mp3"), kOld);
    EXPECT_EQ(temporary_outputs(folder.path("media")), QStringList());
    EXPECT_EQ(testsupport::read_file(c + ".mp3"), kOld);
    EXPECT_EQ(testsupport::read_file(a), a_wav);
    EXPECT_EQ(testsupport::read_file(c), c_wav);
}
