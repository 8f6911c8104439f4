// sornavi-batch as its users run it: the real binary on real files (made by
// sox), compared byte for byte with the window's run over the same files.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "encoder/app/main_dialog.h"
#include "testsupport/run_bytes.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_env.h"

namespace sornavi {
namespace {

QString program() {
    return qEnvironmentVariable("TEST_BINARY_DIR") + "/encoder/cli/sornavi-batch";
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A sound file made by sox from a short description, e.g.
// "-r 44100 -c 2 -b 16 | synth 3 sine 440 pinknoise".
void make_sound(const QString& path, const QString& format, const QString& effects) {
    QStringList args = {"-R", "-n"};
    args += format.split(' ', Qt::SkipEmptyParts);
    args += path;
    args += effects.split(' ', Qt::SkipEmptyParts);
    QProcess sox;
    sox.start("sox", args);
    ASSERT_TRUE(sox.waitForFinished(60000)) << "sox did not run";
    ASSERT_EQ(sox.exitCode(), 0) << sox.readAllStandardError().toStdString();
}

constexpr char kStereo[] = "-r 44100 -c 2 -b 16";
constexpr char kMusic[] = "synth 2 sine 440 pinknoise remix 1v0.7,2v0.3 1v0.3,2v0.7";

struct Result {
    int exit_code = -1;
    QByteArray out, err;
};

Result run_cli(const QString& folder, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program(), args);
    Result result;
    if (!process.waitForFinished(120000)) return result;
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The window's run: START WORKING in Sornavi's main window (offscreen) over
// jobs added as a drop adds them.
void window_run(const QString& folder, const QStringList& files, const BatchSettings& settings) {
    MainDialog dialog;
    dialog.settings() = settings;
    for (const QString& file : files) dialog.add_job(QDir(folder).filePath(file));
    dialog.run_batch();
    EXPECT_EQ(dialog.job_count(), 0u);
}

// Two folders with the same sources, one for each way of encoding them.
struct Twin {
    QTemporaryDir cli, window;
    void make(const QString& name, const QString& format, const QString& effects) {
        make_sound(cli.filePath(name), format, effects);
        QFile::copy(cli.filePath(name), window.filePath(name));
    }
    void write(const QString& name, const QByteArray& bytes) {
        for (QTemporaryDir* dir : {&cli, &window}) {
            QFile file(dir->filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
    }
};

TEST(SornaviBatch, SameBytesAsTheWindowsRun) {
    struct Case {
        QStringList args;
        BatchSettings settings;
        QStringList files;
    };
    // 22050 Hz output takes the MPEG-2 bit rates, which end at 160.
    const QStringList all = {"stereo.wav", "mono22k.aiff", "short.wav", "noise.pcm"};
    const QStringList mpeg1 = {"stereo.wav", "short.wav", "noise.pcm"};
    BatchSettings tuned;
    tuned.default_bit_rate = 192;
    tuned.compression_level = 0;  // given as 1
    tuned.mode_index = 1;
    tuned.output_extension = ".abc";
    BatchSettings mono;
    mono.default_bit_rate = 64;
    mono.compression_level = 12;  // taken as 9
    mono.mode_index = 3;
    mono.output_extension = "mp3";
    BatchSettings dual;
    dual.default_bit_rate = 256;
    dual.compression_level = 5;
    dual.mode_index = 2;
    const Case cases[] = {
        {{}, BatchSettings{}, all},
        {{"-b", "128"}, BatchSettings{}, all},
        {{"-b", "192", "-q", "0", "-m", "joint", "-e", ".abc"}, tuned, mpeg1},
        {{"--bitrate=64", "--compression-level=12", "--mode=mono", "--extension=mp3"}, mono, all},
        {{"-b", "256", "-q", "5", "-m", "dual", "-j", "2"}, dual, mpeg1},
    };
    Twin twin;
    twin.make("stereo.wav", kStereo, kMusic);
    twin.make("mono22k.aiff", "-r 22050 -c 1 -b 16", "synth 1.5 sine 300 pinknoise");
    twin.make("short.wav", kStereo, "synth 0.01 sine 440");
    QByteArray raw;  // raw input: big-endian stereo at 44100 Hz, odd length
    for (int i = 0; i < 44101; ++i) raw += static_cast<char>((i * 7919) >> 3);
    twin.write("noise.pcm", raw);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QStringList& files = c.files;
        const Result result = run_cli(twin.cli.path(), c.args + files);
        ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, "");
        // Raw input is announced as the reader does; nothing else is written.
        EXPECT_EQ(result.err, "Assuming raw pcm input file\n");
        window_run(twin.window.path(), files, c.settings);
        for (const QString& file : files) {
            const QString output = file + c.settings.output_extension;
            const QByteArray mine = read_all(twin.cli.filePath(output));
            EXPECT_GT(mine.size(), 0) << output.toStdString();
            EXPECT_TRUE(mine == read_all(twin.window.filePath(output))) << output.toStdString();
        }
    }
}

// Jobs at once give the bytes of jobs one after another, also where a job
// reads what an earlier one writes (the window runs a.wav before
// a.wav.mp3, so the second encodes the first's output as raw input).
TEST(SornaviBatch, SeveralJobsAtOnceGiveTheSameBytesAsOne) {
    const QStringList files = {"a.wav", "a.wav.mp3", "b.wav", "c.wav", "d.wav", "b.wav"};
    std::map<QString, QByteArray> first;
    for (const char* jobs : {"1", "2", "3"}) {
        SCOPED_TRACE(jobs);
        QTemporaryDir dir;
        make_sound(dir.filePath("a.wav"), kStereo, kMusic);
        make_sound(dir.filePath("b.wav"), kStereo, "synth 1 sine 1000");
        make_sound(dir.filePath("c.wav"), "-r 48000 -c 2 -b 16", kMusic);
        make_sound(dir.filePath("d.wav"), "-r 32000 -c 1 -b 16", "synth 0.5 pinknoise");
        const Result result = run_cli(dir.path(), QStringList{"-j", jobs} + files);
        ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
        for (const QString output :
             {"a.wav.mp3", "a.wav.mp3.mp3", "b.wav.mp3", "c.wav.mp3", "d.wav.mp3"}) {
            const QByteArray bytes = read_all(dir.filePath(output));
            EXPECT_GT(bytes.size(), 0) << output.toStdString();
            if (first.count(output))
                EXPECT_TRUE(bytes == first[output]) << output.toStdString() << " with -j " << jobs;
            else
                first[output] = bytes;
        }
    }
}

// A failure ends the program with the reader's, the stream's or the run's
// line and code, as in the window. Jobs finished before keep their complete
// output; nothing partial is left, not even of a job running beside the one
// that failed; later jobs never start.
TEST(SornaviBatch, FailuresEndTheRunAndLeaveNoPartialOutput) {
    struct Case {
        const char* name;
        QStringList args;
        int exit_code;
        QByteArray err;        // the start of standard error
        QStringList complete;  // outputs equal to the window's
        QStringList absent;
    };
    const Case cases[] = {
        {"missing file",
         {"-j", "1", "good.wav", "missing.wav", "long.wav"},
         1,
         "Could not find \"missing.wav\".\n",
         {"good.wav.mp3"},
         {"missing.wav.mp3", "long.wav.mp3"}},
        {"three-channel 16-bit WAV",
         {"-j", "1", "good.wav", "three.wav", "long.wav"},
         1,
         "Sound data is not mono or stereo in \"three.wav\".\n",
         {"good.wav.mp3"},
         {"three.wav.mp3", "long.wav.mp3"}},
        {"bit rate the encoder refuses",
         {"-b", "144", "good.wav", "long.wav"},
         1,
         "Bitrate 144kbs not legal for 44100Hz output sampling.\nMPEG-1",
         {},
         {"good.wav.mp3", "long.wav.mp3"}},
        {"bit rate the settings refuse",
         {"-b", "300", "good.wav", "missing.wav"},
         64,
         "sornavi-batch: --bitrate: Please enter an integer between 64 and 256.\n",
         {},
         {"good.wav.mp3"}},
        {"output that cannot be written",
         {"-j", "1", "good.wav", "full.wav", "long.wav"},
         1,
         "Error writing mp3 file!\nsornavi-batch: full.wav.mp3: Is a directory\n",
         {"good.wav.mp3"},
         {"long.wav.mp3"}},
        {"empty extension: the output would be the source, which must survive",
         {"-e", "", "good.wav"},
         64,
         "sornavi-batch: good.wav: the output would replace its source\n",
         {},
         {}},
        {"a folder without sound files adds no job",
         {"-j", "1", "good.wav", "folder"},
         0,
         "",
         {"good.wav.mp3"},
         {"folder.mp3"}},
        {"read error (memory that opens but cannot be read)",
         {"-j", "1", "good.wav", "/proc/self/mem", "long.wav"},
         2,
         "Assuming raw pcm input file\nError reading input file\n",
         {"good.wav.mp3"},
         {"long.wav.mp3"}},
        {"failure beside a running job",
         {"-j", "2", "long.wav", "three.wav", "good.wav"},
         1,
         "Sound data is not mono or stereo in \"three.wav\".\n",
         {},
         {"long.wav.mp3", "good.wav.mp3"}},
        {"failure after a job finished beside it",
         {"-j", "2", "good.wav", "long.wav", "missing.wav"},
         1,
         "Could not find \"missing.wav\".\n",
         {"good.wav.mp3"},
         {"long.wav.mp3"}},
    };
    QTemporaryDir reference;
    make_sound(reference.filePath("good.wav"), kStereo, "synth 0.3 sine 440");
    make_sound(reference.filePath("long.wav"), kStereo, "synth 30 sine 440 pinknoise");
    window_run(reference.path(), {"good.wav"}, BatchSettings{});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        for (const char* name : {"good.wav", "long.wav"})
            QFile::copy(reference.filePath(name), dir.filePath(name));
        make_sound(dir.filePath("three.wav"), "-r 44100 -c 3 -b 16", "synth 1 sine 440");
        make_sound(dir.filePath("full.wav"), kStereo, "synth 1 sine 440");
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
        ASSERT_TRUE(QDir(dir.path()).mkdir("full.wav.mp3"));  // a folder where the output goes
        const Result result = run_cli(dir.path(), c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_TRUE(result.err.startsWith(c.err)) << result.err.toStdString();
        EXPECT_EQ(result.out, "");
        for (const QString& output : c.complete)
            EXPECT_TRUE(read_all(dir.filePath(output)) == read_all(reference.filePath(output)))
                << output.toStdString();
        for (const QString& output : c.absent)
            EXPECT_FALSE(QFile::exists(dir.filePath(output))) << output.toStdString();
        EXPECT_TRUE(read_all(dir.filePath("good.wav")) == read_all(reference.filePath("good.wav")));
        // Only the sources and the finished outputs remain: no temporary file.
        const QStringList left =
            QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden);
        EXPECT_EQ(left.size(), 4 + c.complete.size()) << left.join(' ').toStdString();
    }
}

// ffmpeg's making of a file from another, e.g. "-c:a flac".
void make_with_ffmpeg(const QString& from, const QString& options, const QString& to) {
    QStringList args = {"-loglevel", "error", "-y", "-i", from};
    args += options.split(' ', Qt::SkipEmptyParts);
    args += to;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    ASSERT_TRUE(ffmpeg.waitForFinished(60000)) << "ffmpeg did not run";
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

void cut_to(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.resize(size));
}

// A FLAC source is decoded, not taken for raw PCM: its MP3 is the WAV's. A
// source that says what it is but cannot be decoded ends the run with one
// line and code 1, leaves no output of its own, and is left as it was.
TEST(SornaviBatch, CompressedSourcesAreDecodedOrRefusedWithOneLine) {
    QTemporaryDir dir;
    make_sound(dir.filePath("music.wav"), kStereo, kMusic);
    make_with_ffmpeg(dir.filePath("music.wav"), "-c:a flac", dir.filePath("music.flac"));
    const Result wav = run_cli(dir.path(), {"music.wav"});
    const Result flac = run_cli(dir.path(), {"music.flac"});
    EXPECT_EQ(flac.exit_code, 0);
    EXPECT_EQ(flac.err, "") << "no raw PCM line";
    ASSERT_FALSE(read_all(dir.filePath("music.wav.mp3")).isEmpty());
    EXPECT_TRUE(read_all(dir.filePath("music.flac.mp3")) ==
                read_all(dir.filePath("music.wav.mp3")));

    // More than two channels are mixed down to stereo.
    make_sound(dir.filePath("six.wav"), "-r 44100 -c 6 -b 16", "synth 0.5 sine 440");
    make_with_ffmpeg(dir.filePath("six.wav"), "-c:a flac", dir.filePath("six.flac"));
    const Result six = run_cli(dir.path(), {"six.flac"});
    EXPECT_EQ(six.exit_code, 0) << six.err.toStdString();
    EXPECT_FALSE(read_all(dir.filePath("six.flac.mp3")).isEmpty());

    // A codec FFmpeg knows but the reader does not take.
    make_with_ffmpeg(dir.filePath("music.wav"), "-c:a ac3 -f matroska", dir.filePath("ac3.mka"));
    QFile::copy(dir.filePath("music.flac"), dir.filePath("cut.flac"));
    cut_to(dir.filePath("cut.flac"), QFileInfo(dir.filePath("music.flac")).size() / 2);
    make_with_ffmpeg(dir.filePath("music.wav"), "-c:a libvorbis", dir.filePath("bad.ogg"));
    {
        // The codec's identification header, in the first page, zeroed.
        QFile file(dir.filePath("bad.ogg"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(28);
        file.write(QByteArray(30, '\0'));
    }
    struct Case {
        const char* source;
        const char* line_regex;
    };
    const Case cases[] = {
        {"ac3.mka", "^Could not decode \"ac3\\.mka\": Decoder not found \\(ac3\\)\n"},
        {"cut.flac", "^Could not decode \"cut\\.flac\": [^\n]+\n"},
        {"bad.ogg", "^Could not decode \"bad\\.ogg\": [^\n]+\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const QString source = QString::fromUtf8(c.source);
        const QByteArray before = read_all(dir.filePath(source));
        const Result result = run_cli(dir.path(), {"-j", "1", "music.wav", source});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.line_regex) + "$")
                        .match(QString::fromUtf8(result.err))
                        .hasMatch())
            << result.err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath(source + ".mp3")));
        EXPECT_TRUE(read_all(dir.filePath(source)) == before) << "the source was changed";
        EXPECT_TRUE(read_all(dir.filePath("music.wav.mp3")) ==
                    read_all(dir.filePath("music.flac.mp3")))
            << "the job before it finished";
    }
}

// A disk that runs full in the middle of the batch: the run ends with the
// write error, the finished output is complete, the failed one is removed
// (its space given back) and the next job's old output is untouched.
TEST(SornaviBatch, AFullDiskEndsTheRunAndKeepsTheFinishedOutputs) {
    testsupport::SmallDisk disk(2 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.error().toStdString();
    QTemporaryDir reference;
    make_sound(reference.filePath("good.wav"), kStereo, "synth 0.5 sine 440");
    make_sound(reference.filePath("mid.wav"), kStereo, "synth 4 sine 440 pinknoise");
    window_run(reference.path(), {"good.wav", "mid.wav"}, BatchSettings{});
    for (const char* name : {"good.wav", "mid.wav"})
        ASSERT_TRUE(QFile::copy(reference.filePath(name), disk.path(name)));
    ASSERT_TRUE(QFile::copy(reference.filePath("good.wav"), disk.path("last.wav")));
    ASSERT_TRUE(testsupport::write_file(disk.path("last.wav.mp3"), "an earlier output"));
    const qint64 good = QFileInfo(reference.filePath("good.wav.mp3")).size();
    ASSERT_LT(good + 2 * disk.block_size(), QFileInfo(reference.filePath("mid.wav.mp3")).size());
    ASSERT_TRUE(disk.leave_free(good + disk.block_size()));
    const std::int64_t free_before = disk.free_bytes();

    const Result result =
        run_cli(disk.root(), {"-j", "1", "--quiet", "good.wav", "mid.wav", "last.wav"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "Error writing mp3 file!\nsornavi-batch: mid.wav.mp3: No space left on device\n");
    EXPECT_TRUE(read_all(disk.path("good.wav.mp3")) ==
                read_all(reference.filePath("good.wav.mp3")));
    EXPECT_FALSE(QFile::exists(disk.path("mid.wav.mp3")));
    EXPECT_EQ(read_all(disk.path("last.wav.mp3")), "an earlier output");
    EXPECT_EQ(disk.free_bytes(), free_before - disk.block_size() * ((good + disk.block_size() - 1) /
                                                                    disk.block_size()));
}

// The temporary files of unfinished outputs in a folder.
QStringList temporary_outputs(const QString& folder) {
    return QDir(folder).entryList({".*.part"}, QDir::Files | QDir::Hidden);
}

// Ctrl-C ends the run like a failure: the finished job's output stays, the
// running one's goes, and the process ends by the signal. SIGKILL gives the
// program no say at all, yet no output appears under its final name until it
// is whole: at worst a hidden temporary file is left.
TEST(SornaviBatch, InterruptLeavesNoPartialOutput) {
    struct Case {
        int signal;
        bool temporary_left;
    };
    QTemporaryDir reference;
    make_sound(reference.filePath("good.wav"), kStereo, "synth 0.3 sine 440");
    window_run(reference.path(), {"good.wav"}, BatchSettings{});
    for (const Case& c : {Case{SIGINT, false}, Case{SIGKILL, true}}) {
        SCOPED_TRACE(c.signal);
        QTemporaryDir dir;
        QFile::copy(reference.filePath("good.wav"), dir.filePath("good.wav"));
        make_sound(dir.filePath("long.wav"), kStereo, "synth 120 sine 440 pinknoise");
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(program(), {"-j", "1", "good.wav", "long.wav"});
        ASSERT_TRUE(process.waitForStarted());
        // The second job is writing once its temporary file exists.
        const auto long_started = [&] {
            const QStringList files = temporary_outputs(dir.path());
            return files.size() == 1 && files[0].startsWith(".long.wav.mp3.");
        };
        for (int i = 0; i < 2000 && !long_started(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(long_started());
        EXPECT_FALSE(QFile::exists(dir.filePath("long.wav.mp3")));
        ::kill(static_cast<pid_t>(process.processId()), c.signal);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);  // ended by the signal
        EXPECT_FALSE(QFile::exists(dir.filePath("long.wav.mp3")));
        EXPECT_EQ(temporary_outputs(dir.path()).size(), c.temporary_left ? 1 : 0);
        EXPECT_TRUE(read_all(dir.filePath("good.wav.mp3")) ==
                    read_all(reference.filePath("good.wav.mp3")));
    }
}

// Standard error on a terminal shows the progress; --quiet and a pipe show
// nothing but failure lines.
Result run_on_terminal(const QString& folder, const QStringList& args) {
    Result result;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::chdir(folder.toLocal8Bit().constData());
        ::setenv("TERM", "xterm", 1);
        std::vector<std::string> storage = {program().toStdString()};
        for (const QString& arg : args) storage.push_back(arg.toStdString());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child has gone
        result.err.append(buffer, got);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return result;
}

TEST(SornaviBatch, ProgressOnlyOnATerminal) {
    QTemporaryDir dir;
    // Long enough that the display, redrawn ten times a second, shows them.
    make_sound(dir.filePath("a.wav"), kStereo, "synth 30 sine 440 pinknoise");
    make_sound(dir.filePath("b.wav"), kStereo, "synth 30 sine 440 pinknoise");

    const Result shown = run_on_terminal(dir.path(), {"-j", "2", "a.wav", "b.wav"});
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_TRUE(shown.err.contains("a.wav")) << shown.err.toStdString();
    EXPECT_TRUE(shown.err.contains("%")) << shown.err.toStdString();
    // The overall line: the time taken, the time left, the speed.
    EXPECT_TRUE(shown.err.contains(" elapsed")) << shown.err.toStdString();
    EXPECT_TRUE(shown.err.contains(" left, ")) << shown.err.toStdString();
    EXPECT_TRUE(shown.err.contains("x real time")) << shown.err.toStdString();
    EXPECT_TRUE(shown.err.endsWith("2 of 2 files done\r\n")) << shown.err.toStdString();

    const Result quiet = run_on_terminal(dir.path(), {"--quiet", "a.wav", "b.wav"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");

    const Result piped = run_cli(dir.path(), {"a.wav", "b.wav"});
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.err, "");

    // A failure on a terminal: the progress lines go, the failure line stays.
    const Result failed = run_on_terminal(dir.path(), {"a.wav", "nothing.wav"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.err.endsWith("\x1b[JCould not find \"nothing.wav\".\r\n"))
        << failed.err.toStdString();
}

// ---- whole music libraries ---------------------------------------------------------

// sornavi-batch run with arguments as bytes; standard error is captured.
Result run_bytes(const QString& folder, const std::vector<std::string>& args) {
    const testsupport::BytesRun run = testsupport::run_bytes(
        QFile::encodeName(folder).toStdString(), program().toStdString(), args);
    return {run.exit_code, {}, QByteArray::fromStdString(run.err)};
}

// Every file below a folder, relative paths as bytes, hidden ones included.
std::set<std::string> tree_of(const QString& folder) {
    std::set<std::string> files;
    const std::string root = QFile::encodeName(folder).toStdString();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.insert(entry.path().string().substr(root.size() + 1));
    return files;
}

// A file's bytes, its name as bytes (QFile's names are texts).
QByteArray read_bytes(const QString& folder, const std::string& relative) {
    std::ifstream file(QFile::encodeName(folder).toStdString() + "/" + relative, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A temporary folder that may hold names that are not UTF-8, which
// QTemporaryDir cannot remove.
struct ByteNamesDir : QTemporaryDir {
    ~ByteNamesDir() {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(path()).toStdString(), ignored);
    }
};

// A small music library: nested folders, a space and non-ASCII names (one
// not even UTF-8), an AIFF, an 8-bit WAV the reader refuses, and files that
// are not sources.
void make_library(const QString& root) {
    QDir().mkpath(root + "/A B/deep");
    QDir().mkpath(root + "/sub");
    QDir().mkpath(root + "/.hidden");
    make_sound(root + "/one.wav", kStereo, "synth 0.5 sine 440");
    make_sound(root + "/A B/two.wav", "-r 22050 -c 1 -b 16", "synth 0.4 sine 330");
    make_sound(root + "/A B/deep/café.aiff", kStereo, "synth 0.3 sine 220");
    make_sound(root + "/sub/bad.wav", "-r 44100 -c 3 -b 16", "synth 0.3 sine 440");
    make_sound(root + "/.hidden/no.wav", kStereo, "synth 0.1 sine 440");
    ASSERT_TRUE(testsupport::write_file(root + "/sub/notes.txt", "not a sound"));
    const std::string latin1 = QFile::encodeName(root).toStdString() + "/sub/caf\xe9.wav";
    // A copy, not a link: a link would be the same file, taken once.
    ASSERT_TRUE(
        std::filesystem::copy_file(QFile::encodeName(root + "/one.wav").toStdString(), latin1));
}

const std::set<std::string> kLibraryOutputs = {"one.wav.mp3", "A B/two.wav.mp3",
                                               "A B/deep/café.aiff.mp3", "sub/caf\xe9.wav.mp3"};

// An output beside its source ("A/t.flac.mp3") as a mirror below -o names
// it ("A/t.mp3").
std::string mirrored(const std::string& beside) {
    std::string name = beside.substr(0, beside.size() - 4);
    return name.substr(0, name.rfind('.')) + ".mp3";
}

TEST(SornaviBatchLibrary, KeepGoingIntoAMirroredTreeThenSkipWhatExists) {
    ByteNamesDir dir;
    make_library(dir.filePath("Music"));
    // The reference: each file encoded beside itself by a plain run (the
    // window's bytes, as the tests above show).
    ByteNamesDir plain;
    make_library(plain.filePath("Music"));
    for (const std::string& output : kLibraryOutputs) {
        const std::string source = output.substr(0, output.size() - 4);
        const Result one = run_bytes(plain.filePath("Music"), {source});
        ASSERT_EQ(one.exit_code, 0) << source << ": " << one.err.toStdString();
    }

    const Result first = run_bytes(dir.path(), {"-k", "-j", "2", "-o", "out", "Music"});
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_TRUE(first.err.contains("Sound data is not mono or stereo in \"Music/sub/bad.wav\".\n"))
        << first.err.toStdString();
    EXPECT_TRUE(first.err.contains("sornavi-batch: Music/sub/bad.wav: not encoded\n"));
    EXPECT_TRUE(first.err.endsWith("sornavi-batch: 4 encoded, 0 skipped, 1 failed\n"))
        << first.err.toStdString();
    // The tree mirrored: the good files only, no temporary file, no output
    // of the hidden folder or of the text file.
    std::set<std::string> mirror;
    for (const std::string& output : kLibraryOutputs) mirror.insert(mirrored(output));
    EXPECT_EQ(tree_of(dir.filePath("out")), mirror);
    for (const std::string& output : kLibraryOutputs) {
        const QByteArray mine = read_bytes(dir.filePath("out"), mirrored(output));
        EXPECT_GT(mine.size(), 0) << output;
        EXPECT_TRUE(mine == read_bytes(plain.filePath("Music"), output)) << output;
    }

    // A second run leaves the finished outputs alone; one that is gone is
    // made again.
    ASSERT_TRUE(testsupport::write_file(dir.filePath("out/one.mp3"), "finished before"));
    ASSERT_TRUE(QFile::remove(dir.filePath("out/A B/two.mp3")));
    const Result second =
        run_bytes(dir.path(), {"--skip-existing", "-k", "--quiet", "-o", "out", "Music"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(
        second.err.endsWith("sornavi-batch: 1 encoded, 3 skipped (output exists: 3), 1 failed\n"))
        << second.err.toStdString();
    EXPECT_EQ(read_all(dir.filePath("out/one.mp3")), "finished before");
    EXPECT_TRUE(read_bytes(dir.filePath("out"), "A B/two.mp3") ==
                read_bytes(plain.filePath("Music"), "A B/two.wav.mp3"));

    // Everything there: nothing is encoded, and all is well. (The paths
    // below -o are those within the folder named.)
    const Result third = run_bytes(dir.path(), {"--skip-existing", "-o", "out/A B", "Music/A B"});
    EXPECT_EQ(third.exit_code, 0);
    EXPECT_EQ(third.err, "sornavi-batch: 0 encoded, 2 skipped (output exists: 2), 0 failed\n");
}

// A folder's MP3 files are left out and counted unless asked for; a file
// the walk took by its name whose content is no such thing is refused, while
// the same file named on the command line is read as raw samples, as any
// named file the reader does not recognise.
TEST(SornaviBatchLibrary, WalkedMp3sAreSkippedAndWalkedImpostorsRefused) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("Music"));
    make_sound(dir.filePath("Music/good.wav"), kStereo, "synth 0.3 sine 440");
    make_with_ffmpeg(dir.filePath("Music/good.wav"), "-c:a libmp3lame",
                     dir.filePath("Music/song.mp3"));
    ASSERT_TRUE(testsupport::write_file(dir.filePath("Music/fake.flac"), QByteArray(4000, '\x11')));

    const Result walked = run_bytes(dir.path(), {"-k", "-j", "1", "Music"});
    EXPECT_EQ(walked.exit_code, 1);
    EXPECT_TRUE(
        walked.err.contains("Could not decode \"Music/fake.flac\": it is not a FLAC file.\n"))
        << walked.err.toStdString();
    EXPECT_TRUE(
        walked.err.endsWith("sornavi-batch: 1 encoded, 1 skipped (MP3 left out: 1), 1 failed\n"))
        << walked.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("Music/fake.flac.mp3")));
    EXPECT_FALSE(QFile::exists(dir.filePath("Music/song.mp3.mp3")));

    // Without -k the count still shows what the walk left out.
    ASSERT_TRUE(QFile::remove(dir.filePath("Music/fake.flac")));
    const Result quiet = run_bytes(dir.path(), {"--skip-existing", "Music"});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err.toStdString();
    EXPECT_EQ(
        quiet.err,
        "sornavi-batch: 0 encoded, 2 skipped (output exists: 1, MP3 left out: 1), 0 failed\n");

    const Result with_mp3 = run_bytes(dir.path(), {"--include-mp3", "--skip-existing", "Music"});
    EXPECT_EQ(with_mp3.exit_code, 0) << with_mp3.err.toStdString();
    EXPECT_EQ(with_mp3.err, "sornavi-batch: 1 encoded, 1 skipped (output exists: 1), 0 failed\n");
    EXPECT_GT(read_all(dir.filePath("Music/song.mp3.mp3")).size(), 0);

    ASSERT_TRUE(testsupport::write_file(dir.filePath("named.flac"), QByteArray(4000, '\x11')));
    const Result named = run_bytes(dir.path(), {"named.flac"});
    EXPECT_EQ(named.exit_code, 0);
    EXPECT_EQ(named.err, "Assuming raw pcm input file\n");
}

TEST(SornaviBatchLibrary, TheWorstFailureGivesTheExitCode) {
    QTemporaryDir dir;
    make_sound(dir.filePath("good.wav"), kStereo, "synth 0.3 sine 440");
    make_sound(dir.filePath("three.wav"), "-r 44100 -c 3 -b 16", "synth 0.3 sine 440");
    const Result result =
        run_bytes(dir.path(), {"-k", "-j", "1", "three.wav", "/proc/self/mem", "good.wav"});
    EXPECT_EQ(result.exit_code, 2);  // the read error (2) above the refused file (1)
    EXPECT_TRUE(result.err.contains("Error reading input file\n")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("sornavi-batch: /proc/self/mem: not encoded\n"));
    EXPECT_TRUE(result.err.endsWith("sornavi-batch: 1 encoded, 0 skipped, 2 failed\n"));
    EXPECT_GT(read_all(dir.filePath("good.wav.mp3")).size(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("three.wav.mp3")));
    EXPECT_EQ(QDir(dir.path()).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST(SornaviBatchLibrary, TwoSourcesForOneOutputAreRefusedBeforeAnyEncoding) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("a"));
    QDir().mkpath(dir.filePath("b"));
    make_sound(dir.filePath("a/x.wav"), kStereo, "synth 0.3 sine 440");
    make_sound(dir.filePath("b/x.wav"), kStereo, "synth 0.3 sine 330");
    const Result result = run_bytes(dir.path(), {"-k", "-o", "out", "a/x.wav", "b/x.wav"});
    EXPECT_EQ(result.exit_code, 64);
    EXPECT_EQ(result.err,
              "sornavi-batch: b/x.wav would be written to the same output as a/x.wav: "
              "out/x.mp3\n");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
}

// Names that only case tells apart are one output on a player's FAT or
// exFAT: refused as well, before anything is encoded, also for one share.
TEST(SornaviBatchLibrary, OutputsThatOnlyCaseTellsApartAreRefusedBeforeAnyEncoding) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("lib/A"));
    make_sound(dir.filePath("lib/A/Song.wav"), kStereo, "synth 0.3 sine 440");
    make_sound(dir.filePath("lib/A/song.wav"), kStereo, "synth 0.3 sine 330");
    for (const std::vector<std::string>& share :
         {std::vector<std::string>{}, std::vector<std::string>{"--shard", "1/2"},
          std::vector<std::string>{"--shard", "2/2"}}) {
        std::vector<std::string> args = {"-k", "-o", "out", "lib"};
        args.insert(args.end(), share.begin(), share.end());
        const Result result = run_bytes(dir.path(), args);
        EXPECT_EQ(result.exit_code, 64);
        EXPECT_EQ(result.err,
                  "sornavi-batch: lib/A/song.wav would be written to the same output as "
                  "lib/A/Song.wav where case and Unicode forms are not told apart: "
                  "out/A/song.mp3\n");
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
    }
}

// One file named several ways is one source: encoded once, its output whole.
TEST(SornaviBatchLibrary, OneFileNamedSeveralWaysIsEncodedOnce) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("sub"));
    make_sound(dir.filePath("short.wav"), kStereo, "synth 0.3 sine 440");
    make_sound(dir.filePath("long.wav"), kStereo, "synth 3 sine 440 pinknoise");
    ASSERT_EQ(::symlink("long.wav", QFile::encodeName(dir.filePath("link.wav")).constData()), 0);
    QTemporaryDir reference;
    QFile::copy(dir.filePath("long.wav"), reference.filePath("long.wav"));
    window_run(reference.path(), {"long.wav"}, BatchSettings{});
    const std::string absolute = QFile::encodeName(dir.filePath("long.wav")).toStdString();
    const Result result = run_bytes(dir.path(), {"-j", "2", "short.wav", "long.wav", absolute,
                                                 "./long.wav", "sub/../long.wav"});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(read_all(dir.filePath("long.wav.mp3")) ==
                read_all(reference.filePath("long.wav.mp3")));
}

// Names are bytes: one that is not UTF-8 is found, encoded, and shown in a
// way any terminal can show.
TEST(SornaviBatchLibrary, NamesThatAreNotUtf8) {
    ByteNamesDir dir;
    make_sound(dir.filePath("good.wav"), kStereo, "synth 0.3 sine 440");
    const std::string latin1 = QFile::encodeName(dir.path()).toStdString() + "/caf\xe9.wav";
    ASSERT_TRUE(std::filesystem::copy_file(
        QFile::encodeName(dir.filePath("good.wav")).toStdString(), latin1));
    const Result good = run_bytes(dir.path(), {"caf\xe9.wav"});
    EXPECT_EQ(good.exit_code, 0) << good.err.toStdString();
    EXPECT_GT(read_bytes(dir.path(), "caf\xe9.wav.mp3").size(), 0);

    const Result missing = run_bytes(dir.path(), {"nul\xe9.wav"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Could not find \"nul\\xE9.wav\".\n");
}

// ---- --tags --------------------------------------------------------------------------

// Appends a chunk to a RIFF (little-endian sizes) or FORM (big-endian) file
// made by sox, and corrects the file's size.
void append_chunk(const QString& path, const QByteArray& id, const QByteArray& body) {
    QByteArray file = read_all(path);
    const bool big_endian = file.startsWith("FORM");
    const auto put32 = [&](QByteArray& to, quint32 v) {
        for (int i = 0; i < 4; ++i)
            to += char(big_endian ? v >> (24 - 8 * i) & 0xFF : v >> (8 * i) & 0xFF);
    };
    QByteArray chunk = id;
    put32(chunk, quint32(body.size()));
    chunk += body;
    if (body.size() % 2) chunk += '\0';
    file += chunk;
    QByteArray size;
    put32(size, quint32(file.size() - 8));
    file.replace(4, 4, size);
    ASSERT_TRUE(testsupport::write_file(path, file));
}

QByteArray info_field(const char* id, const QByteArray& text) {
    QByteArray field = id;
    const quint32 size = quint32(text.size() + 1);
    for (int i = 0; i < 4; ++i) field += char(size >> (8 * i) & 0xFF);
    field += text + '\0';
    if (size % 2) field += '\0';
    return field;
}

// The tags a real tag reader (ffprobe) finds in a file, as "key=value",
// without the two frames libmp3lame adds to every tag of its own accord (the
// encoder's name, TSSE, and the length, TLEN).
QStringList tags_read_back(const QString& path) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of",
                              "default=noprint_wrappers=1", path});
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0) return {"ffprobe failed"};
    QStringList tags =
        QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (QString& tag : tags) tag.remove(QRegularExpression("^TAG:"));
    tags.removeIf([](const QString& tag) {
        return tag.startsWith("TLEN=") || tag.startsWith("encoder=LAME");
    });
    tags.sort();
    return tags;
}

TEST(SornaviBatchTags, TheSourcesTagsComeAlongOnlyWhenAsked) {
    if (QStandardPaths::findExecutable("ffprobe").isEmpty()) GTEST_SKIP() << "no ffprobe";
    QTemporaryDir dir;
    make_sound(dir.filePath("tagged.wav"), kStereo, "synth 0.5 sine 440");
    append_chunk(dir.filePath("tagged.wav"), "LIST",
                 "INFO" + info_field("INAM", "Café Ölprinz ♪") +
                     info_field("IART", "Caf\xe9 Band") + info_field("IPRD", "The Album") +
                     info_field("ICRD", "1999") + info_field("ICMT", "recorded live") +
                     info_field("IGNR", "Jazz") + info_field("ITRK", "3"));
    make_sound(dir.filePath("named.aiff"), kStereo, "synth 0.5 sine 330");
    append_chunk(dir.filePath("named.aiff"), "NAME", "An AIFF");
    append_chunk(dir.filePath("named.aiff"), "AUTH", "Its Author");
    append_chunk(dir.filePath("named.aiff"), "ANNO", "a note");
    QTemporaryDir window;
    for (const char* name : {"tagged.wav", "named.aiff"})
        QFile::copy(dir.filePath(name), window.filePath(name));
    window_run(window.path(), {"tagged.wav", "named.aiff"}, BatchSettings{});

    // Without --tags: the window's bytes, no tag.
    const Result plain = run_cli(dir.path(), {"tagged.wav", "named.aiff"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err.toStdString();
    QByteArray untagged[2];
    int i = 0;
    for (const char* output : {"tagged.wav.mp3", "named.aiff.mp3"}) {
        untagged[i] = read_all(dir.filePath(output));
        EXPECT_TRUE(untagged[i] == read_all(window.filePath(output))) << output;
        EXPECT_EQ(tags_read_back(dir.filePath(output)), QStringList()) << output;
        ++i;
    }

    const Result tagged = run_cli(dir.path(), {"--tags", "tagged.wav", "named.aiff"});
    ASSERT_EQ(tagged.exit_code, 0) << tagged.err.toStdString();
    EXPECT_EQ(tags_read_back(dir.filePath("tagged.wav.mp3")),
              (QStringList{"album=The Album", "artist=Café Band", "comment=recorded live",
                           "date=1999", "genre=Jazz", "title=Café Ölprinz ♪", "track=3"}));
    EXPECT_EQ(tags_read_back(dir.filePath("named.aiff.mp3")),
              (QStringList{"artist=Its Author", "comment=a note", "title=An AIFF"}));
    // A source without tags gets no tag.
    make_sound(dir.filePath("bare.wav"), kStereo, "synth 0.3 sine 550");
    QFile::copy(dir.filePath("bare.wav"), window.filePath("bare.wav"));
    window_run(window.path(), {"bare.wav"}, BatchSettings{});
    ASSERT_EQ(run_cli(dir.path(), {"--tags", "bare.wav"}).exit_code, 0);
    EXPECT_TRUE(read_all(dir.filePath("bare.wav.mp3")) ==
                read_all(window.filePath("bare.wav.mp3")));
    // The tag comes first; the stream after it is the untagged one.
    i = 0;
    for (const char* output : {"tagged.wav.mp3", "named.aiff.mp3"}) {
        const QByteArray bytes = read_all(dir.filePath(output));
        EXPECT_TRUE(bytes.startsWith("ID3\x03") || bytes.startsWith("ID3\x04")) << output;
        EXPECT_TRUE(bytes.endsWith(untagged[i])) << output;
        EXPECT_GT(bytes.size(), untagged[i].size()) << output;
        ++i;
    }
}

// A FLAC source's Vorbis comments come along too, its COMMENT field included.
TEST(SornaviBatchTags, AFlacSourcesVorbisComments) {
    if (QStandardPaths::findExecutable("ffprobe").isEmpty() ||
        QStandardPaths::findExecutable("ffmpeg").isEmpty())
        GTEST_SKIP() << "no ffmpeg";
    QTemporaryDir dir;
    make_sound(dir.filePath("source.wav"), kStereo, "synth 0.5 sine 440");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin",
                            "-loglevel",
                            "error",
                            "-i",
                            dir.filePath("source.wav"),
                            "-metadata",
                            "title=Ünïcode Title",
                            "-metadata",
                            "artist=The Artist",
                            "-metadata",
                            "album=An Album",
                            "-metadata",
                            "date=2001",
                            "-metadata",
                            "comment=a comment",
                            "-metadata",
                            "genre=Folk",
                            "-metadata",
                            "track=5",
                            dir.filePath("song.flac")});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const Result tagged = run_cli(dir.path(), {"--tags", "song.flac"});
    ASSERT_EQ(tagged.exit_code, 0) << tagged.err.toStdString();
    EXPECT_EQ(tags_read_back(dir.filePath("song.flac.mp3")),
              (QStringList{"album=An Album", "artist=The Artist", "comment=a comment", "date=2001",
                           "genre=Folk", "title=Ünïcode Title", "track=5"}));
}

}  // namespace
}  // namespace sornavi
