// sornavi-batch for a music library, the real binary on real files: VBR,
// ABR and the info tag (gapless length by mpg123), ReplayGain (against
// ffmpeg's ebur128 filter), --update by inode, shares run at once, the
// summary, and what a hostile user found: a closed standard error, stale
// temporaries, dangling links and folders in an output's place, control
// characters in names, names too long, and the reasons of failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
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
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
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
    const std::string kSharedRefusal =
        "sornavi-batch: lib/B/u.mp3: the output would replace its source\n"
        "sornavi-batch: lib/B/u.wav would be written over the source lib/B/u.mp3: lib/B/u.mp3\n";
    const std::string kTwoForOne =
        "sornavi-batch: lib/A/t.wav would be written to the same output as lib/A/t.flac: "
        "new/t.mp3\n";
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
        // Every share refuses what the whole run refuses: of five, u.wav
        // and t.wav are in the 3rd, u.mp3 and t.flac in the 5th, neither
        // in the 1st.
        {{"--names", "replace", "--include-mp3", "--shard", "3/5", "lib/B"}, kSharedRefusal},
        {{"--names", "replace", "--include-mp3", "--shard", "5/5", "lib/B"}, kSharedRefusal},
        {{"--names", "replace", "--include-mp3", "--shard", "1/5", "lib/B"}, kSharedRefusal},
        {{"--shard", "3/5", "-o", "new", "lib/A"}, kTwoForOne},
        {{"--shard", "5/5", "-o", "new", "lib/A"}, kTwoForOne},
        {{"--shard", "1/5", "-o", "new", "lib/A"}, kTwoForOne},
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

bool loads_any(const std::string& loaded, std::initializer_list<const char*> libraries) {
    for (const char* library : libraries)
        if (loaded.find(library) != std::string::npos) return true;
    return false;
}

bool loads_decoding(const std::string& loaded) {
    return loads_any(loaded,
                     {"libavformat", "libavcodec", "libswresample", "libFLAC", "sornavi-decoding"});
}

// A WAV run, --help and a refused command line load none of the decoding
// libraries; the first compressed source loads the decoding module, and
// with it FFmpeg's libraries. Proving the MP3 of a WAV loads the MP3 module
// and libmpg123 alone.
TEST(SornaviBatchLibrary, TheDecodingLibrariesLoadOnlyForACompressedSource) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/x.wav", kStereo, "synth 0.5 sine 440");
    sox(root + "/y.flac", kStereo, "synth 0.5 sine 330");
    struct Case {
        const char* args;
        bool decoding;
        bool mp3;
    };
    const Case cases[] = {
        {"--help", false, false},
        {"-b 1 x.wav", false, false},
        {"--quiet x.wav", false, false},
        {"--quiet -V 2 --replaygain -o wav x.wav", false, false},
        {"--quiet --verify -e .v x.wav", false, true},
        {"--quiet --check -e .v x.wav", false, true},
        {"--quiet -e .fl y.flac", true, false},
        {"--quiet -e .two x.wav y.flac", true, false},
        {"--quiet --verify -e .fv y.flac", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string loaded = libraries_loaded(root, program(), c.args);
        ASSERT_NE(loaded.find("libmp3lame"), std::string::npos) << loaded;
        EXPECT_EQ(loads_decoding(loaded), c.decoding) << loaded;
        EXPECT_EQ(loads_any(loaded, {"sornavi-mp3"}), c.mp3) << loaded;
        EXPECT_EQ(loads_any(loaded, {"libmpg123"}), c.decoding || c.mp3) << loaded;
    }
    EXPECT_TRUE(fs::exists(root + "/x.wav.v"));
    EXPECT_TRUE(fs::exists(root + "/y.flac.fv"));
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
    // Without the MP3 module no output can be proved: each fails its
    // verification, and none is kept.
    const Result result = testsupport::run_bytes(root, alone, {"--verify", "-e", ".v", "x.wav"});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("verification: the MP3 cannot be decoded: the MP3 module cannot be "
                              "loaded: " +
                              root + "/bin/sornavi-mp3.so: "),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(root + "/x.wav.v"));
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

// A track that cannot be measured (silence has no loudness, a clip shorter
// than one 400 ms block none either) gets its MP3 all the same, its tag's
// room filled, without the values it has not got; its album is measured
// from the tracks that can be.
TEST(SornaviBatchLibrary, ReplayGainTakesTracksThatCannotBeMeasured) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/silence.wav", kStereo, "trim 0 3");
    sox(root + "/clip.wav", kStereo, "synth 0.3 sine 440");
    for (const char* name : {"1", "2", "3"})
        sox(root + "/Clips/" + name + ".wav", kStereo, "synth 0.3 sine 550");
    sox(root + "/Mixed/clip.wav", kStereo, "synth 0.3 sine 440");
    sox(root + "/Mixed/tone.wav", kStereo, "synth 3 sine 440 vol 0.5");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* source;
        std::map<std::string, std::size_t> values;  // output below out/ -> ReplayGain texts
    };
    const Case cases[] = {
        {"3 s of silence", {}, "silence.wav", {{"silence.mp3", 0}}},
        {"a 0.3 s clip", {}, "clip.wav", {{"clip.mp3", 0}}},
        {"a clip, VBR, with --tags", {"-V", "2", "--tags"}, "clip.wav", {{"clip.mp3", 0}}},
        {"an album of clips", {}, "Clips", {{"1.mp3", 0}, {"2.mp3", 0}, {"3.mp3", 0}}},
        {"a clip beside a measured track",
         {"-j", "1"},
         "Mixed",
         {{"clip.mp3", 2}, {"tone.mp3", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root + "/out");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--replaygain", "-o", "out", c.source});
        const Result result = run(root, args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(has_temporaries(root + "/out"));
        for (const auto& [output, count] : c.values) {
            SCOPED_TRACE(output);
            const std::string mp3 = root + "/out/" + output;
            EXPECT_EQ(read_bytes(mp3).substr(0, 3), "ID3");
            EXPECT_EQ(shell("mpg123 -q -t '" + mp3 + "' && echo ok"), "ok\n");
            const std::map<std::string, std::string> values = replaygain_of(mp3);
            EXPECT_EQ(values.size(), count);
            if (count == 2) {
                EXPECT_TRUE(values.count("REPLAYGAIN_ALBUM_GAIN"));
            }
        }
    }
}

// An album's finished tracks wait without an open file each, and the soft
// open-file limit is raised to the hard one: a folder of many more tracks
// than descriptors is one whole album, with or without -k.
TEST(SornaviBatchLibrary, AnAlbumLargerThanTheOpenFileLimitIsEncodedWhole) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    constexpr int kTracks = 300;
    for (int i = 0; i < 3; ++i)
        sox(root + "/" + std::to_string(i) + ".wav", kStereo,
            "synth 0.5 sine " + std::to_string(300 + 100 * i) + " vol 0.5");
    fs::create_directories(root + "/Album");
    for (int i = 0; i < kTracks; ++i)
        fs::copy_file(root + "/" + std::to_string(i % 3) + ".wav",
                      root + "/Album/" + std::to_string(i) + ".wav");
    struct Case {
        const char* what;
        const char* limit;  // ulimit's options in the child shell
        const char* options;
    };
    const Case cases[] = {
        {"both limits at 48", "-n 48", "-j 4"},
        {"both limits at 48, -k", "-n 48", "-k -j 4"},
        {"a soft limit of 20, far below what 8 workers open", "-S -n 20", "-j 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root + "/out");
        const std::string code =
            shell("cd '" + root + "' && ulimit " + c.limit + " && '" + program() +
                  "' --replaygain " + c.options + " -o out Album 2>err.txt; echo $?");
        EXPECT_EQ(code, "0\n") << read_bytes(root + "/err.txt");
        EXPECT_EQ(tree(root + "/out").size(), static_cast<std::size_t>(kTracks));
        EXPECT_FALSE(has_temporaries(root + "/out"));
        // One album: the same album values in its first, middle and last track
        // (half a second each, so each has values of its own too).
        std::set<std::string> album_gains;
        for (int i : {0, kTracks / 2 + 1, kTracks - 1}) {
            const auto values = replaygain_of(root + "/out/" + std::to_string(i) + ".mp3");
            EXPECT_EQ(values.size(), 4u) << i;
            album_gains.insert(values.count("REPLAYGAIN_ALBUM_GAIN")
                                   ? values.at("REPLAYGAIN_ALBUM_GAIN")
                                   : std::string());
        }
        EXPECT_EQ(album_gains.size(), 1u);
    }
}

// What a walk leaves out because it is no regular file (reading a pipe
// would wait for ever, a link to /dev/zero never end) is counted in the
// summary with its reason and listed by -v; what is not named as a sound
// file, and a link to a folder, stay out of it as before.
TEST(SornaviBatchLibrary, SpecialFilesAWalkLeavesOutAreCounted) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/Music/good.wav", kStereo, "synth 0.3 sine 440");
    fs::create_symlink("/dev/zero", root + "/Music/zero.flac");
    fs::create_symlink("/dev/urandom", root + "/Music/urandom.wav");
    ASSERT_EQ(::mkfifo((root + "/Music/pipe.flac").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((root + "/Music/notes.txt").c_str(), 0644), 0);
    fs::create_symlink(root + "/nowhere.ogg", root + "/Music/gone.ogg");
    fs::create_directory(root + "/elsewhere");
    fs::create_directory_symlink(root + "/elsewhere", root + "/Music/folder.flac");
    const std::string summary =
        "sornavi-batch: 1 encoded, 4 skipped (not a regular file: 4), 0 failed\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"Music"}, summary},
        {{"-k", "Music"}, summary},
        {{"-v", "Music"},
         "sornavi-batch: Music/gone.ogg: skipped, not a regular file\n"
         "sornavi-batch: Music/pipe.flac: skipped, not a regular file\n"
         "sornavi-batch: Music/urandom.wav: skipped, not a regular file\n"
         "sornavi-batch: Music/zero.flac: skipped, not a regular file\n" +
             summary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        fs::remove(root + "/Music/good.wav.mp3");
        const Result result = run(root, c.args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(fs::is_regular_file(root + "/Music/good.wav.mp3"));
    }
}

// ---- tags ----------------------------------------------------------------------------

// The text of the first frame id in an MP3's ID3v2.3 tag, as UTF-8 ("" when
// there is none).
std::string id3_text(const std::string& mp3, const std::string& id) {
    const std::string bytes = read_bytes(mp3);
    if (bytes.size() < 10 || bytes.substr(0, 3) != "ID3") return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t end =
        10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | static_cast<std::size_t>(byte(9)));
    for (std::size_t at = 10; at + 10 <= std::min(end, bytes.size()) && byte(at) != 0;) {
        const std::size_t size = static_cast<std::size_t>(byte(at + 4)) << 24 | byte(at + 5) << 16 |
                                 byte(at + 6) << 8 | byte(at + 7);
        if (bytes.compare(at, 4, id) == 0 && size > 0) {
            const QByteArray body = QByteArray::fromStdString(bytes.substr(at + 11, size - 1));
            const QString text = byte(at + 10) == 0
                                     ? QString::fromLatin1(body)
                                     : QString(QStringDecoder(QStringDecoder::Utf16)(body));
            return text.toStdString();
        }
        at += 10 + size;
    }
    return {};
}

// A genre is a text like any other: no number becomes a name, no name is
// spelt anew, none is dropped.
TEST(SornaviBatchLibrary, GenresAreWrittenAsTheSourceHasThem) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/plain.wav", kStereo, "synth 0.3 sine 440");
    const std::vector<std::string> genres = {"2000", "17",   "rock",        "(17)",
                                             "Rock", "Jazz", "Électro-pop", "Hip-Hop/Rap"};
    std::vector<std::string> args = {"--tags", "-o", "out"};
    for (std::size_t i = 0; i < genres.size(); ++i) {
        const std::string flac = "g" + std::to_string(i) + ".flac";
        ASSERT_EQ(std::system(("cd '" + root +
                               "' && ffmpeg -nostdin -loglevel error -i plain.wav -metadata "
                               "'genre=" +
                               genres[i] + "' " + flac)
                                  .c_str()),
                  0);
        args.push_back(flac);
    }
    const Result result = run(root, args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (std::size_t i = 0; i < genres.size(); ++i)
        EXPECT_EQ(id3_text(root + "/out/g" + std::to_string(i) + ".mp3", "TCON"), genres[i]);
}

// ---- memory ---------------------------------------------------------------------------

struct Measured {
    int exit_code = -1;
    long max_rss_kb = 0;
    std::string err;
};

// The program run in folder, with the most memory it held (getrusage of
// that one child).
Measured run_measured(const std::string& folder, const std::vector<std::string>& args) {
    const std::string err_path = folder + "/measured-err.txt";
    std::vector<std::string> argv_strings = {program()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (::chdir(folder.c_str()) != 0 || err < 0 || null < 0) ::_exit(126);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Measured measured;
    int status = 0;
    rusage usage = {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return measured;
    measured.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measured.max_rss_kb = usage.ru_maxrss;
    measured.err = read_bytes(err_path);
    return measured;
}

void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// An ID3v2.3 tag holding one front cover of cover_bytes (a JPEG's first
// bytes, then zeros), written before mp3's frames; the zeros are a hole in
// the file, so a large cover costs no disk.
void write_with_cover(const std::string& path, const std::string& mp3, std::size_t cover_bytes) {
    std::string frame = std::string("APIC") + std::string(6, '\0') + '\0' + "image/jpeg" + '\0' +
                        '\3' + '\0' + "\xFF\xD8\xFF\xE0";
    const std::size_t frame_body = frame.size() - 10 - 4 + cover_bytes;
    put_be32(frame, 4, static_cast<std::uint32_t>(frame_body));
    const std::size_t tag_body = 10 + frame_body;
    std::string header = std::string("ID3\3\0\0", 6) + std::string(4, '\0');
    for (int i = 0; i < 4; ++i) header[6 + i] = static_cast<char>(tag_body >> (21 - 7 * i) & 0x7F);
    std::ofstream out(path, std::ios::binary);
    out << header << frame;
    out.seekp(static_cast<std::streamoff>(10 + 10 + frame_body));
    out << mp3;
}

// An M4A whose sample table counts 80 million packets: the demuxer would
// build an index for all of them (1.9 GB) before the file is found wrong.
void write_lying_m4a(const std::string& root, const std::string& name) {
    ASSERT_EQ(std::system(("cd '" + root +
                           "' && ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=0.5 -c:a aac "
                           "honest.m4a")
                              .c_str()),
              0);
    std::string bytes = read_bytes(root + "/honest.m4a");
    const auto box = [&](const char* type) { return bytes.find(type) - 4; };
    constexpr std::uint32_t kPackets = 80'000'000;
    const std::size_t stsz = box("stsz"), stts = box("stts"), stsc = box("stsc");
    ASSERT_LT(std::max({stsz, stts, stsc}), bytes.size());
    put_be32(bytes, stsz + 12, 1);  // every packet one byte
    put_be32(bytes, stsz + 16, kPackets);
    put_be32(bytes, stts + 12, 1);  // one run of kPackets packets
    put_be32(bytes, stts + 16, kPackets);
    put_be32(bytes, stts + 20, 1024);
    put_be32(bytes, stsc + 12, 1);  // all of them in the first chunk
    put_be32(bytes, stsc + 16, 1);
    put_be32(bytes, stsc + 20, kPackets);
    std::ofstream(root + "/" + name, std::ios::binary) << bytes;
}

// What a source costs is bounded by what its file holds: a table that
// counts more than the file can hold is refused before it costs anything,
// and a cover over 16 MB is left out with a note, not copied.
TEST(SornaviBatchLibrary, MemoryIsBoundedByWhatTheFileHolds) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/plain.wav", kStereo, "synth 0.5 sine 440");
    ASSERT_EQ(run(root, {"plain.wav"}).exit_code, 0);
    const std::string mp3 = read_bytes(root + "/plain.wav.mp3");
    constexpr std::size_t kMB = 1024 * 1024;
    write_with_cover(root + "/small cover.mp3", mp3, kMB);
    write_with_cover(root + "/large cover.mp3", mp3, 100 * kMB);
    write_lying_m4a(root, "lying.m4a");
    struct Case {
        const char* source;
        int exit_code;
        long max_rss_mb;  // at most, when not 0
        std::string line;
        bool cover_kept;
    };
    const Case cases[] = {
        // The index its table asked for was 1.9 GB.
        {"lying.m4a", 1, 200,
         "Could not decode \"lying.m4a\": Its sample table counts more packets than the file "
         "can hold.\n",
         false},
        {"small cover.mp3", 0, 0, "", true},
        {"large cover.mp3", 0, 0,
         "The cover of \"large cover.mp3\" is left out: it is larger than 16 MB.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const Measured result = run_measured(root, {"--tags", "-e", ".out", c.source});
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        if (c.max_rss_mb > 0) {
            EXPECT_LE(result.max_rss_kb, c.max_rss_mb * 1024);
        }
        // The library reads a cover whatever the options; --tags copies one
        // it keeps (a few times: tags, tag, encoder), never one it leaves out.
        const Measured untagged = run_measured(root, {"-e", ".unt", c.source});
        EXPECT_EQ(untagged.exit_code, c.exit_code) << untagged.err;
        EXPECT_LE(result.max_rss_kb, untagged.max_rss_kb + 32 * 1024);
        EXPECT_EQ(result.err, c.line);
        const std::string output = read_bytes(root + "/" + c.source + ".out");
        EXPECT_EQ(output.find("APIC") != std::string::npos, c.cover_kept);
        if (c.exit_code == 0) {
            EXPECT_EQ(shell("mpg123 -q -t '" + root + "/" + c.source + ".out' && echo ok"), "ok\n");
        }
    }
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

// --update holds a source to the file its output was made from: the output
// carries that file's time (rounded up to 10 ms), so a source put
// in its place later is newer than its output even when its own time is
// long before the output was written.
TEST(SornaviBatchLibrary, UpdateComparesWithTheSourceAsItWasRead) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string source = root + "/Music/a.wav", output = root + "/out/a.mp3";
    sox(source, kStereo, "synth 0.3 sine 440");
    const auto set_time = [](const std::string& path, timespec time) {
        const timespec times[2] = {{0, UTIME_OMIT}, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    set_time(source, {1001, 500});
    const std::vector<std::string> args = {"-k", "--update", "-o", "out", "Music"};
    EXPECT_EQ(run(root, args).err, "sornavi-batch: 1 encoded, 0 skipped, 0 failed\n");
    struct stat st = {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1001);
    EXPECT_EQ(st.st_mtim.tv_nsec, 10000000);
    EXPECT_EQ(run(root, args).err,
              "sornavi-batch: 0 encoded, 1 skipped (up to date: 1), 0 failed\n");

    sox(root + "/new.wav", kStereo, "synth 0.3 sine 220");
    set_time(root + "/new.wav", {1003, 0});
    ASSERT_EQ(::rename((root + "/new.wav").c_str(), source.c_str()), 0);
    EXPECT_EQ(run(root, args).err, "sornavi-batch: 1 encoded, 0 skipped, 0 failed\n");
    EXPECT_EQ(run(root, args).err,
              "sornavi-batch: 0 encoded, 1 skipped (up to date: 1), 0 failed\n");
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
        sox(root + "/bad" + std::to_string(i) + ".wav", "-r 44100 -c 3 -b 16",
            "synth 0.2 sine 440");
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
    sox(root + "/" + evil, "-r 44100 -c 3 -b 16", "synth 0.2 sine 440");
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

// A name that carries line breaks or bidirectional overrides makes no line
// of its own and turns none around: each line of standard error is one of
// ours, however the name was met (named, walked, skipped) and whoever
// writes the line (the reader, the run, the summary).
TEST(SornaviBatchLibrary, ANameForgesNoLine) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string forged = "\nsornavi-batch: 12 encoded, 0 skipped, 0 failed\n";
    const std::string rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", lsep = "\xE2\x80\xA8";
    fs::create_directories(root + "/Music");
    ASSERT_TRUE(testsupport::write_file(
        QString::fromStdString(root + "/Music/evil" + forged + "x.flac"), "not a FLAC file"));
    sox(root + "/3ch" + rlo + "fiax.aiff", "-r 44100 -c 3 -b 16", "synth 0.2 sine 440");
    sox(root + "/done" + forged + lri + ".wav", kStereo, "synth 0.2 sine 440");
    ASSERT_TRUE(testsupport::write_file(
        QString::fromStdString(root + "/done" + forged + lri + ".wav.mp3"), "an old output"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int lines;               // on standard error, every one ours
        std::string first_line;  // how the name shows
    };
    const Case cases[] = {
        {"walked, refused by the reader",
         {"-k", "Music"},
         3,
         "Could not decode \"Music/evil?sornavi-batch: 12 encoded, 0 skipped, 0 failed?x.flac\": "
         "it is not a FLAC file.\n"},
        {"named and missing",
         {"gone" + forged + lsep + ".wav"},
         1,
         "Could not find \"gone?sornavi-batch: 12 encoded, 0 skipped, 0 failed??.wav\".\n"},
        {"refused with a bidirectional override",
         {"-k", "3ch" + rlo + "fiax.aiff"},
         3,
         "Sound data is not mono or stereo in \"3ch?fiax.aiff\".\n"},
        {"skipped and listed",
         {"-v", "--skip-existing", "done" + forged + lri + ".wav"},
         2,
         "sornavi-batch: done?sornavi-batch: 12 encoded, 0 skipped, 0 failed??.wav: skipped, "
         "output exists\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result result = run(root, c.args);
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), c.lines) << result.err;
        EXPECT_TRUE(result.err.starts_with(c.first_line)) << result.err;
        EXPECT_EQ(result.err.find("12 encoded, 0 skipped, 0 failed\n"), std::string::npos)
            << result.err;
        for (const std::string& bidi : {rlo, lri, lsep})
            EXPECT_EQ(result.err.find(bidi), std::string::npos) << result.err;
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

// ---- an album whose completion fails ------------------------------------------

// Opens the FIFO for writing once the run reads it, within a few seconds;
// -1 when the run never came to it.
int open_when_read(const std::string& fifo) {
    for (int tries = 0; tries < 3000; ++tries) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        ::usleep(10000);
    }
    return -1;
}

// An album a, b, c in one folder, -j 1: c is a FIFO, so the run waits on it
// with a and b finished and waiting for the album's values; meanwhile a
// folder takes b's output's place. Whatever fails in the completion is that
// track's failure, counted and named; the others stay whole; never a crash.
TEST(SornaviBatchLibrary, AnAlbumWhoseCompletionFailsCountsAndNamesThatTrack) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int exit_code;
        std::string err;  // standard error, exactly
        std::set<std::string> outputs;
    };
    const std::string line =
        "Error writing mp3 file!\nsornavi-batch: b.wav.mp3: " + std::string(std::strerror(EISDIR)) +
        "\n";
    const Case cases[] = {
        {"kept going",
         {"-k"},
         1,
         line + "sornavi-batch: b.wav: not encoded\n"
                "sornavi-batch: 2 encoded, 0 skipped, 1 failed\n",
         {"a.wav.mp3", "c.wav.mp3"}},
        {"ended", {}, 1, line, {"a.wav.mp3", "c.wav.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string root = dir.path().toStdString();
        sox(root + "/a.wav", kStereo, "synth 1 sine 440");
        sox(root + "/b.wav", kStereo, "synth 1 sine 660");
        sox(root + "/feed/c.wav", kStereo, "synth 1 sine 880");
        ASSERT_EQ(::mkfifo((root + "/c.wav").c_str(), 0600), 0);

        QProcess batch;
        batch.setWorkingDirectory(dir.path());
        QStringList args;
        for (const std::string& option : c.options) args << QString::fromStdString(option);
        args << "-j"
             << "1"
             << "--replaygain"
             << "a.wav"
             << "b.wav"
             << "c.wav";
        batch.start(QString::fromStdString(program()), args);
        ASSERT_TRUE(batch.waitForStarted());
        const int fifo = open_when_read(root + "/c.wav");
        ASSERT_GE(fifo, 0) << batch.readAllStandardError().toStdString();
        ASSERT_EQ(::mkdir((root + "/b.wav.mp3").c_str(), 0755), 0);
        const std::string data = read_bytes(root + "/feed/c.wav");
        ASSERT_EQ(::write(fifo, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(fifo);
        ASSERT_TRUE(batch.waitForFinished(60000));
        EXPECT_EQ(batch.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(batch.exitCode(), c.exit_code);
        EXPECT_EQ(batch.readAllStandardError().toStdString(), c.err);
        std::set<std::string> outputs;
        for (const std::string& name : tree(root))
            if (name.ends_with(".mp3") || name.ends_with(".part")) outputs.insert(name);
        EXPECT_EQ(outputs, c.outputs);
        // The tracks kept are whole: each decodes to its second of sound.
        for (const std::string& output : c.outputs)
            EXPECT_GT(shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + root +
                            "/" + output + "'"),
                      "0.9")
                << output;
    }
}

// A track that fails to open while an earlier one waits: the album is
// completed without it, from the failed job's end, and every file is either
// encoded whole or named as not encoded, as the summary counts them.
TEST(SornaviBatchLibrary, AFailedTrackOfAnAlbumWithKeepGoingIsCountedNotACrash) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    sox(root + "/a.wav", kStereo, "synth 0.3 sine 440");
    QFile b(dir.path() + "/b.wav");
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    // A FLAC by its signature whose stream information is junk: refused when opened.
    b.write(QByteArray("fLaC\0\0\0\x22junk junk junk junk junk junk", 36));
    b.close();
    const Result result = run(root, {"-k", "-j", "1", "--replaygain", "a.wav", "b.wav"});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    std::size_t encoded = 0;
    for (const std::string source : {"a.wav", "b.wav"}) {
        const bool named =
            result.err.find("sornavi-batch: " + source + ": not encoded\n") != std::string::npos;
        const bool there = fs::exists(root + "/" + source + ".mp3");
        EXPECT_NE(named, there) << source << "\n" << result.err;
        encoded += there;
    }
    EXPECT_NE(result.err.find("sornavi-batch: " + std::to_string(encoded) +
                              " encoded, 0 skipped, " + std::to_string(2 - encoded) + " failed\n"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(has_temporaries(root));
}

}  // namespace
