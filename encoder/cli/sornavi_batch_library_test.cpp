// sornavi-batch for a music library, the real binary on real files: VBR,
// ABR and the info tag (gapless length by mpg123), ReplayGain (against
// ffmpeg's ebur128 filter), --update by inode, shares run at once, the
// summary, and what a hostile user found: a closed standard error, stale
// temporaries, dangling links and folders in an output's place, control
// characters in names, names too long, and the reasons of failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testsupport/run_bytes.h"
#include "testsupport/temp_env.h"

namespace {

namespace fs = std::filesystem;

std::string program() {
    return (qEnvironmentVariable("TEST_BINARY_DIR") + "/encoder/cli/sornavi-batch").toStdString();
}

using Result = testsupport::BytesRun;

// The program run in folder with args as bytes.
Result run(const std::string& folder, const std::vector<std::string>& args) {
    return testsupport::run_bytes(folder, program(), args);
}

// A shell command's standard output ("" when it failed).
std::string shell(const std::string& command) {
    QProcess sh;
    sh.start("/bin/sh", {"-c", QString::fromStdString(command)});
    sh.waitForFinished(300000);
    return sh.exitCode() == 0 ? sh.readAllStandardOutput().toStdString() : std::string();
}

void sox(const std::string& path, const std::string& format, const std::string& effects) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(std::system(("sox -R -n " + format + " '" + path + "' " + effects).c_str()), 0)
        << path;
}

constexpr char kStereo[] = "-r 44100 -c 2 -b 16";

std::string read_bytes(const std::string& path) {
    QFile file(QFile::decodeName(path.c_str()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Every file below root (relative paths), hidden ones included.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) found.insert(fs::relative(entry.path(), root).string());
    return found;
}

bool has_temporaries(const std::string& root) {
    for (const std::string& name : tree(root))
        if (name.ends_with(".part")) return true;
    return false;
}

ino_t inode(const std::string& path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

long samples_per_channel(const std::string& wav) {
    const std::string out = shell("soxi -s '" + wav + "'");
    return out.empty() ? -1 : std::stol(out);
}

// ---- VBR, ABR, the info tag -----------------------------------------------------

TEST(SornaviBatchLibrary, GaplessLengthExactWithTheInfoTag) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/stereo.wav", kStereo, "synth 2.3 sine 440 pinknoise vol 0.5");
    sox(root + "/mono22k.wav", "-r 22050 -c 1 -b 16", "synth 1.7 sine 330 vol 0.5");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* source;
        bool exact;
    };
    const Case cases[] = {
        {"vbr", {"-V", "2"}, "stereo.wav", true},
        {"abr", {"--abr", "160"}, "stereo.wav", true},
        {"vbr mono 22050", {"-V", "4"}, "mono22k.wav", true},
        {"abr mono 22050", {"--abr", "48"}, "mono22k.wav", true},
        {"cbr with the info tag", {"--info-tag"}, "stereo.wav", true},
        {"cbr bare", {}, "stereo.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-e", ".out", c.source});
        const Result result = run(root, args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const std::string mp3 = root + "/" + c.source + ".out";
        ASSERT_TRUE(shell("mpg123 -q -w '" + root + "/decoded.wav' '" + mp3 + "' && echo ok") ==
                    "ok\n");
        const long source = samples_per_channel(root + "/" + c.source);
        const long decoded = samples_per_channel(root + "/decoded.wav");
        if (c.exact) {
            EXPECT_EQ(decoded, source);
        } else {
            EXPECT_GT(decoded, source) << "delay and padding are heard";
        }
    }
    // The default run stays the window's bare stream: no ID3 tag, no info
    // tag; --info-tag only puts the info frame in front of the same frames.
    ASSERT_EQ(run(root, {"-e", ".pln", "stereo.wav"}).exit_code, 0);
    ASSERT_EQ(run(root, {"--info-tag", "-e", ".inf", "stereo.wav"}).exit_code, 0);
    const std::string bare = read_bytes(root + "/stereo.wav.pln");
    const std::string info = read_bytes(root + "/stereo.wav.inf");
    ASSERT_GT(info.size(), bare.size());
    EXPECT_TRUE(info.substr(info.size() - bare.size()) == bare);
    EXPECT_NE(info.find("Info"), std::string::npos);
    EXPECT_EQ(bare.find("Info"), std::string::npos);
    EXPECT_NE(bare.substr(0, 3), "ID3");

    // -b with -V: refused before anything is encoded.
    const Result refused = run(root, {"-b", "192", "-V", "2", "-e", ".no", "stereo.wav"});
    EXPECT_EQ(refused.exit_code, 64);
    EXPECT_FALSE(fs::exists(root + "/stereo.wav.no"));
}

// The lame program's VBR and ABR, sample for sample: with -V or --abr the
// mode and quality left unset are lame's own defaults (joint stereo for a
// stereo source), and -m still chooses.
TEST(SornaviBatchLibrary, VbrAndAbrDecodeToTheSamplesOfTheLameProgram) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    // Two channels much alike, where joint stereo codes their sum and difference.
    sox(root + "/stereo.wav", kStereo, "synth 6 pinknoise sine 440 remix 1v0.5,2v0.2 1v0.45");
    sox(root + "/mono22k.wav", "-r 22050 -c 1 -b 16", "synth 2 sine 330 pinknoise vol 0.4");
    const auto decoded = [&](const std::string& mp3) {
        return shell("mpg123 -q -s '" + mp3 + "' | md5sum");
    };
    struct Case {
        std::vector<std::string> options;
        const char* source;
        bool same;
    };
    const Case cases[] = {
        {{"-V", "2"}, "stereo.wav", true},
        {{"--abr", "160"}, "stereo.wav", true},
        {{"-V", "5"}, "mono22k.wav", true},
        {{"--abr", "48"}, "mono22k.wav", true},
        {{"-V", "2", "-m", "stereo"}, "stereo.wav", false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& option : c.options) line += option + " ";
        SCOPED_TRACE(line + c.source);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--quiet", "-e", ".out", c.source});
        const Result result = run(root, args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const std::string lame_options = c.options[0] + " " + c.options[1];
        ASSERT_EQ(shell("lame --quiet " + lame_options + " '" + root + "/" + c.source + "' '" +
                        root + "/lame.mp3' && echo ok"),
                  "ok\n");
        const std::string mine = decoded(root + "/" + c.source + ".out");
        const std::string lames = decoded(root + "/lame.mp3");
        ASSERT_FALSE(mine.empty());
        if (c.same) {
            EXPECT_EQ(mine, lames);
            // The frames themselves are lame's: only the info tag's own
            // bytes (encoder version, CRC, ReplayGain) may differ.
            EXPECT_EQ(fs::file_size(root + "/" + c.source + ".out"),
                      fs::file_size(root + "/lame.mp3"));
        } else {
            EXPECT_NE(mine, lames);
        }
    }
}

// A mirrored library gets the names a library converter gives (t.flac ->
// t.mp3), the window's rule stays beside the source, --names chooses either
// way, and what would lose a source is refused before anything is encoded.
TEST(SornaviBatchLibrary, MirroredNamesReplaceTheExtensionAndNoSourceIsWrittenOver) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/lib/A/t.flac", kStereo, "synth 0.3 sine 440");
    sox(root + "/lib/B/u.wav", kStereo, "synth 0.3 sine 330");
    ASSERT_EQ(run(root, {"--quiet", "-o", "out", "lib"}).exit_code, 0);
    EXPECT_EQ(tree(root + "/out"), (std::set<std::string>{"A/t.mp3", "B/u.mp3"}));
    ASSERT_EQ(run(root, {"--quiet", "--names", "append", "-o", "old", "lib"}).exit_code, 0);
    EXPECT_EQ(tree(root + "/old"), (std::set<std::string>{"A/t.flac.mp3", "B/u.wav.mp3"}));
    EXPECT_TRUE(read_bytes(root + "/old/A/t.flac.mp3") == read_bytes(root + "/out/A/t.mp3"));
    // A mirror made with the old names is kept up to date under them.
    const Result update = run(root, {"--update", "--names", "append", "-o", "old", "lib"});
    EXPECT_EQ(update.exit_code, 0);
    EXPECT_EQ(update.err, "sornavi-batch: 0 encoded, 2 skipped (up to date: 2), 0 failed\n");
    EXPECT_EQ(tree(root + "/old"), (std::set<std::string>{"A/t.flac.mp3", "B/u.wav.mp3"}));

    ASSERT_EQ(run(root, {"--quiet", "lib/B/u.wav"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(root + "/lib/B/u.wav.mp3"));
    ASSERT_EQ(run(root, {"--quiet", "--names", "replace", "lib/B/u.wav"}).exit_code, 0);
    EXPECT_TRUE(read_bytes(root + "/lib/B/u.mp3") == read_bytes(root + "/out/B/u.mp3"));
    fs::remove(root + "/lib/B/u.mp3");
    fs::remove(root + "/lib/B/u.wav.mp3");

    // Refusals: nothing is encoded, the sources are as they were.
    sox(root + "/lib/A/t.wav", kStereo, "synth 0.2 sine 220");
    const std::string user_mp3 = "an MP3 of the user's";
    std::FILE* mp3 = std::fopen((root + "/lib/B/u.mp3").c_str(), "wb");
    std::fputs(user_mp3.c_str(), mp3);
    std::fclose(mp3);
    struct Refusal {
        std::vector<std::string> args;
        std::string err;
    };
    const Refusal refusals[] = {
        {{"-o", "new", "lib/A"},
         "sornavi-batch: lib/A/t.wav would be written to the same output as lib/A/t.flac: "
         "new/t.mp3\n"},
        {{"-k", "-o", "lib", "--include-mp3", "lib"},
         "sornavi-batch: lib/A/t.wav would be written to the same output as lib/A/t.flac: "
         "lib/A/t.mp3\n"
         "sornavi-batch: lib/B/u.mp3: the output would replace its source\n"
         "sornavi-batch: lib/B/u.wav would be written over the source lib/B/u.mp3: "
         "lib/B/u.mp3\n"},
        {{"--names", "replace", "lib/B/u.wav", "lib/B/u.mp3"},
         "sornavi-batch: lib/B/u.wav would be written over the source lib/B/u.mp3: "
         "lib/B/u.mp3\n"
         "sornavi-batch: lib/B/u.mp3: the output would replace its source\n"},
    };
    for (const Refusal& c : refusals) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        const auto before = tree(root);
        const Result result = run(root, c.args);
        EXPECT_EQ(result.exit_code, 64);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(tree(root), before);
        EXPECT_EQ(read_bytes(root + "/lib/B/u.mp3"), user_mp3);
    }
}

// ---- The decoding module ---------------------------------------------------------

// The shared objects a run of the program loaded, as the dynamic loader
// reports them (LD_DEBUG=files), one file name per entry.
std::string libraries_loaded(const std::string& folder, const std::string& binary,
                             const std::string& args) {
    return shell("cd '" + folder + "' && LD_DEBUG=files '" + binary + "' " + args +
                 " 2>&1 >/dev/null | grep -o 'file=[^ ]*' | sort -u; true");
}

bool loads_decoding(const std::string& loaded) {
    for (const char* library :
         {"libavformat", "libavcodec", "libswresample", "libFLAC", "libmpg123", "sornavi-decoding"})
        if (loaded.find(library) != std::string::npos) return true;
    return false;
}

// A WAV run, --help and a refused command line load none of the decoding
// libraries; the first compressed source loads the module, and with it
// FFmpeg's libraries.
TEST(SornaviBatchLibrary, TheDecodingLibrariesLoadOnlyForACompressedSource) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/x.wav", kStereo, "synth 0.5 sine 440");
    sox(root + "/y.flac", kStereo, "synth 0.5 sine 330");
    struct Case {
        const char* args;
        bool decoding;
    };
    const Case cases[] = {
        {"--help", false},
        {"-b 1 x.wav", false},
        {"--quiet x.wav", false},
        {"--quiet -V 2 --replaygain -o wav x.wav", false},
        {"--quiet -e .fl y.flac", true},
        {"--quiet -e .two x.wav y.flac", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string loaded = libraries_loaded(root, program(), c.args);
        ASSERT_NE(loaded.find("libmp3lame"), std::string::npos) << loaded;
        EXPECT_EQ(loads_decoding(loaded), c.decoding) << loaded;
    }
    // And what it decoded is the source's: the FLAC's MP3 is the same
    // samples' as a WAV.
    sox(root + "/y.wav", kStereo, "synth 0.5 sine 330");
    ASSERT_EQ(run(root, {"--quiet", "-e", ".two", "y.wav"}).exit_code, 0);
    EXPECT_GT(read_bytes(root + "/y.flac.two").size(), 0u);
    EXPECT_TRUE(read_bytes(root + "/y.flac.two") == read_bytes(root + "/y.wav.two"));
}

// A program whose module is missing, or is no module of its own, refuses
// each compressed source with the reader's line and code; WAV files of the
// same run still encode, and nothing crashes.
TEST(SornaviBatchLibrary, WithoutItsDecodingModuleOnlyTheCompressedSourcesFail) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/x.wav", kStereo, "synth 0.5 sine 440");
    sox(root + "/y.flac", kStereo, "synth 0.5 sine 330");
    ASSERT_EQ(run(root, {"--quiet", "-e", ".ref", "x.wav"}).exit_code, 0);
    fs::create_directories(root + "/bin");
    fs::copy_file(program(), root + "/bin/sornavi-batch");
    const std::string alone = root + "/bin/sornavi-batch";
    for (const bool impostor : {false, true}) {
        SCOPED_TRACE(impostor ? "a file that is no module" : "no module");
        if (impostor) {
            std::FILE* junk = std::fopen((root + "/bin/sornavi-decoding.so").c_str(), "wb");
            std::fputs("not a shared object", junk);
            std::fclose(junk);
        }
        fs::remove(root + "/x.wav.mp3");
        const Result result = testsupport::run_bytes(root, alone, {"-k", "x.wav", "y.flac"});
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_EQ(result.err.rfind("Could not decode \"y.flac\": the decoding module cannot be "
                                   "loaded: " +
                                       root + "/bin/sornavi-decoding.so: ",
                                   0),
                  0u)
            << result.err;
        EXPECT_NE(result.err.find("sornavi-batch: y.flac: not encoded\n"), std::string::npos);
        EXPECT_TRUE(result.err.ends_with("sornavi-batch: 1 encoded, 0 skipped, 1 failed\n"))
            << result.err;
        EXPECT_TRUE(read_bytes(root + "/x.wav.mp3") == read_bytes(root + "/x.wav.ref"));
        EXPECT_FALSE(fs::exists(root + "/y.flac.mp3"));
    }
}

// ---- ReplayGain ---------------------------------------------------------------------

double ffmpeg_integrated(const std::string& path) {
    const std::string out = shell("ffmpeg -nostats -hide_banner -i '" + path +
                                  "' -af ebur128 -f null - 2>&1 | grep -A1 'Integrated loudness' | "
                                  "sed -n 's/.*I: *\\(-*[0-9.]*\\) LUFS.*/\\1/p'");
    return out.empty() ? NAN : std::stod(out);
}

std::map<std::string, std::string> replaygain_of(const std::string& mp3) {
    const std::string out = shell(
        "ffprobe -v error -show_entries format_tags -of "
        "default=noprint_wrappers=1 '" +
        mp3 + "'");
    std::map<std::string, std::string> values;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.starts_with("TAG:REPLAYGAIN_"))
            values[line.substr(4, line.find('=') - 4)] = line.substr(line.find('=') + 1);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return values;
}

TEST(SornaviBatchLibrary, ReplayGainMatchesFfmpegsEbur128AndAnAlbumIsAFolder) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/Music/A/1.wav", kStereo, "synth 5 sine 440 pinknoise vol 0.6");
    sox(root + "/Music/A/2.wav", kStereo, "synth 4 sine 660 vol 0.2");
    sox(root + "/Music/B/1.wav", "-r 48000 -c 1 -b 16", "synth 3 pinknoise vol 0.05");
    const Result result =
        run(root, {"-k", "--replaygain", "-V", "3", "--tags", "-o", "out", "Music"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(has_temporaries(root + "/out"));
    std::map<std::string, std::map<std::string, std::string>> values;
    for (const char* name : {"A/1.wav", "A/2.wav", "B/1.wav"}) {
        SCOPED_TRACE(name);
        values[name] =
            replaygain_of(root + "/out/" + fs::path(name).replace_extension(".mp3").string());
        ASSERT_EQ(values[name].size(), 4u);
        const double gain = std::stod(values[name]["REPLAYGAIN_TRACK_GAIN"]);
        EXPECT_NEAR(gain, -18 - ffmpeg_integrated(root + "/Music/" + name), 0.1);
        EXPECT_GT(std::stod(values[name]["REPLAYGAIN_TRACK_PEAK"]), 0.0);
    }
    // One album per folder: the same album values within it, its own in the other.
    EXPECT_EQ(values["A/1.wav"]["REPLAYGAIN_ALBUM_GAIN"],
              values["A/2.wav"]["REPLAYGAIN_ALBUM_GAIN"]);
    EXPECT_EQ(values["A/1.wav"]["REPLAYGAIN_ALBUM_PEAK"],
              values["A/2.wav"]["REPLAYGAIN_ALBUM_PEAK"]);
    EXPECT_EQ(values["B/1.wav"]["REPLAYGAIN_ALBUM_GAIN"],
              values["B/1.wav"]["REPLAYGAIN_TRACK_GAIN"]);
    EXPECT_NE(values["A/1.wav"]["REPLAYGAIN_ALBUM_GAIN"],
              values["B/1.wav"]["REPLAYGAIN_ALBUM_GAIN"]);

    // One file of A edited: with --update its whole album is encoded again,
    // so the album values stay true; B is left alone.
    const ino_t a1 = inode(root + "/out/A/1.mp3");
    const ino_t b1 = inode(root + "/out/B/1.mp3");
    fs::remove(root + "/Music/A/2.wav");
    sox(root + "/Music/A/2.wav", kStereo, "synth 4 sine 660 vol 0.9");
    const Result update = run(
        root, {"-k", "-v", "--update", "--replaygain", "-V", "3", "--tags", "-o", "out", "Music"});
    EXPECT_EQ(update.err,
              "sornavi-batch: Music/B/1.wav: skipped, up to date\n"
              "sornavi-batch: 2 encoded, 1 skipped (up to date: 1), 0 failed\n");
    EXPECT_NE(inode(root + "/out/A/1.mp3"), a1);
    EXPECT_EQ(inode(root + "/out/B/1.mp3"), b1);
    EXPECT_NE(replaygain_of(root + "/out/A/1.mp3")["REPLAYGAIN_ALBUM_GAIN"],
              values["A/1.wav"]["REPLAYGAIN_ALBUM_GAIN"]);
    EXPECT_EQ(replaygain_of(root + "/out/A/1.mp3")["REPLAYGAIN_TRACK_GAIN"],
              values["A/1.wav"]["REPLAYGAIN_TRACK_GAIN"]);
}

// ---- --update, --skip-existing -------------------------------------------------------

TEST(SornaviBatchLibrary, UpdateEncodesOnlyWhatIsMissingOrOlderThanItsSource) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (const char* name : {"a", "b", "c", "d", "e"})
        sox(root + "/Music/" + name + ".wav", kStereo, "synth 0.3 sine 440");
    const Result first = run(root, {"-k", "--update", "-o", "out", "Music"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "sornavi-batch: 5 encoded, 0 skipped, 0 failed\n");
    std::map<std::string, ino_t> before;
    for (const char* name : {"a", "b", "c"}) before[name] = inode(root + "/out/" + name + ".mp3");

    // a edited after its output; b untouched; c's output gone; d's output a
    // dangling link, e's a folder: neither is a finished output.
    const timespec later[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    const timespec earlier[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/out/a.mp3").c_str(), earlier, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/Music/a.wav").c_str(), later, 0), 0);
    fs::remove(root + "/out/c.mp3");
    fs::remove(root + "/out/d.mp3");
    fs::create_symlink(root + "/nowhere.mp3", root + "/out/d.mp3");
    fs::remove(root + "/out/e.mp3");
    fs::create_directory(root + "/out/e.mp3");

    const Result second = run(root, {"-k", "-v", "--update", "-o", "out", "Music"});
    EXPECT_EQ(second.exit_code, 1) << "e's output place is a folder";
    EXPECT_NE(inode(root + "/out/a.mp3"), before["a"]) << "re-encoded and renamed in";
    EXPECT_EQ(inode(root + "/out/b.mp3"), before["b"]) << "left alone";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "/out/c.mp3")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "/out/d.mp3")));
    EXPECT_NE(second.err.find("sornavi-batch: Music/b.wav: skipped, up to date\n"),
              std::string::npos)
        << second.err;
    EXPECT_TRUE(
        second.err.ends_with("sornavi-batch: 3 encoded, 1 skipped (up to date: 1), 1 failed\n"))
        << second.err;

    // --skip-existing: the same rule for what an output is.
    fs::remove(root + "/out/d.mp3");
    fs::create_symlink(root + "/nowhere.mp3", root + "/out/d.mp3");
    const Result third = run(root, {"-k", "--skip-existing", "-o", "out", "Music"});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "/out/d.mp3")));
    EXPECT_TRUE(
        third.err.ends_with("sornavi-batch: 1 encoded, 3 skipped (output exists: 3), 1 failed\n"))
        << third.err;
    EXPECT_FALSE(has_temporaries(root + "/out"));
}

// ---- --shard ---------------------------------------------------------------------

TEST(SornaviBatchLibrary, SharesStartedAtOnceGiveEveryOutputOnceByteForByte) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (int album = 0; album < 4; ++album)
        for (int track = 0; track < 3; ++track)
            sox(root + "/Music/Album " + std::to_string(album) + "/" + std::to_string(track) +
                    ".wav",
                kStereo,
                "synth 0.4 sine " + std::to_string(200 + 50 * album + 10 * track) + " vol 0.4");
    sox(root + "/Music/top.wav", kStereo, "synth 0.4 sine 500");
    for (const bool replaygain : {false, true}) {
        SCOPED_TRACE(replaygain ? "with ReplayGain (albums stay whole)" : "by file");
        std::vector<std::string> options = {"-k", "--quiet", "--tags", "-V", "5"};
        if (replaygain) options.push_back("--replaygain");
        fs::remove_all(root + "/single");
        fs::remove_all(root + "/shared");
        std::vector<std::string> single = options;
        single.insert(single.end(), {"-o", "single", "Music"});
        ASSERT_EQ(run(root, single).exit_code, 0);

        // Three shares at once, each its own process, into one folder.
        std::string commands;
        for (int k = 1; k <= 3; ++k) {
            commands += "'" + program() + "'";
            for (const std::string& option : options) commands += " " + option;
            commands += " --shard " + std::to_string(k) + "/3 -o shared Music 2>share" +
                        std::to_string(k) + ".txt & ";
        }
        commands += "wait";
        ASSERT_EQ(std::system(("cd '" + root + "' && { " + commands + "; }").c_str()), 0);
        const std::set<std::string> expected = tree(root + "/single");
        ASSERT_EQ(expected.size(), 13u);
        EXPECT_EQ(tree(root + "/shared"), expected);
        for (const std::string& name : expected)
            EXPECT_TRUE(read_bytes(root + "/shared/" + name) ==
                        read_bytes(root + "/single/" + name))
                << name;
        // Every file encoded by exactly one share.
        std::size_t encoded = 0;
        for (int k = 1; k <= 3; ++k) {
            const std::string summary = read_bytes(root + "/share" + std::to_string(k) + ".txt");
            encoded += std::stoul(summary.substr(summary.find(": ") + 2));
        }
        EXPECT_EQ(encoded, 13u);
    }
}

// ---- the mends ------------------------------------------------------------------------

TEST(SornaviBatchLibrary, AClosedStandardErrorEndsNothingAndLeavesNoTemporary) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        // Failing files first, so lines are written after the reader has gone.
        sox(root + "/bad" + std::to_string(i) + ".wav", "-r 44100 -c 2 -b 8", "synth 0.2 sine 440");
        sox(root + "/good" + std::to_string(i) + ".wav", kStereo, "synth 1 sine 440");
    }
    const std::string command = "cd '" + root + "' && '" + program() +
                                "' -k -j 1 bad*.wav good*.wav 2>&1 | head -2 >/dev/null";
    shell(command);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(fs::is_regular_file(root + "/good" + std::to_string(i) + ".wav.mp3")) << i;
    EXPECT_FALSE(has_temporaries(root));
}

TEST(SornaviBatchLibrary, AStaleTemporaryOfOursGoesWithTheNextRun) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/x.wav", kStereo, "synth 0.3 sine 440");
    // What a run killed by SIGKILL leaves.
    ASSERT_TRUE(testsupport::write_file(QString::fromStdString(root + "/.x.wav.mp3.0a1b2c.part"),
                                        "half an mp3"));
    ASSERT_TRUE(testsupport::write_file(QString::fromStdString(root + "/.y.wav.mp3.0a1b2c.part"),
                                        "another output's"));
    ASSERT_EQ(run(root, {"x.wav"}).exit_code, 0);
    EXPECT_EQ(tree(root), (std::set<std::string>{"x.wav", "x.wav.mp3", ".y.wav.mp3.0a1b2c.part"}));
}

TEST(SornaviBatchLibrary, ControlCharactersInNamesAreEscapedInEveryLine) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string evil = "e\x1b]0;owned\x07vil.wav";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    sox(root + "/" + evil, "-r 44100 -c 2 -b 8", "synth 0.2 sine 440");
    const Case cases[] = {
        {{"missing\x1b[2J.wav"}, "Could not find \"missing?[2J.wav\".\n"},
        {{"-k", evil}, "sornavi-batch: e?]0;owned?vil.wav: not encoded\n"},
    };
    for (const Case& c : cases) {
        const Result result = run(root, c.args);
        EXPECT_NE(result.err.find(c.line), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\x07'), std::string::npos) << result.err;
    }
}

TEST(SornaviBatchLibrary, ANameTooLongIsRefusedAndNothingIsLeft) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string name = std::string(251, 'n') + ".wav";  // with ".mp3": 259 bytes
    sox(root + "/" + name, kStereo, "synth 20 sine 440");
    const Result result = run(root, {name});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Error writing mp3 file!\nsornavi-batch: " + name +
                              ".mp3: " + std::strerror(ENAMETOOLONG) + "\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(tree(root), std::set<std::string>{name});
}

TEST(SornaviBatchLibrary, FailuresToMakeAFolderOrReadASourceSayTheSystemsReason) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/x.wav", kStereo, "synth 0.3 sine 440");

    // A folder the system will not make here (as root too).
    const std::string place = "/sys/sornavi-batch-test";
    ASSERT_NE(::mkdir(place.c_str(), 0755), 0);
    const int folder_error = errno;
    ASSERT_NE(folder_error, ENOENT);
    const Result folder = run(root, {"-o", place, "x.wav"});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_EQ(folder.err, "Error writing mp3 file!\nsornavi-batch: " + place +
                              "/x.mp3: " + std::strerror(folder_error) + "\n");

    // A source that is there but cannot be read: a socket.
    const std::string socket_path = root + "/socket.wav";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_LT(::open(socket_path.c_str(), O_RDONLY), 0);
    const int read_error = errno;
    const Result source = run(root, {"socket.wav"});
    EXPECT_EQ(source.exit_code, 1);
    EXPECT_EQ(source.err, "Could not find \"socket.wav\".\nsornavi-batch: socket.wav: " +
                              std::string(std::strerror(read_error)) + "\n");
    ::close(fd);
}

}  // namespace
