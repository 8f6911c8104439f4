// sornavi-batch --verify and --check, the real binary on real files: clean
// runs over every kind of source the reader takes pass at the rates and
// modes it encodes; outputs cut by a frame, with a second of silence or of
// another song in their middle, or replaced by another song's MP3 are caught
// by --check, and an encoder made to drop or silence samples (a build of the
// program with a fault between the profile and the encoder) by --verify.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/run_bytes.h"

namespace {

namespace fs = std::filesystem;

std::string binary(const char* name) {
    return (qEnvironmentVariable("TEST_BINARY_DIR") + "/encoder/cli/" + name).toStdString();
}

using Result = testsupport::BytesRun;

Result run(const std::string& folder, const std::vector<std::string>& args) {
    return testsupport::run_bytes(folder, binary("sornavi-batch"), args);
}

// The program with a fault between the samples' profile and the encoder.
Result run_seamed(const std::string& folder, const char* seam,
                  const std::vector<std::string>& args) {
    setenv("SORNAVI_TEST_SEAM", seam, 1);
    Result result = testsupport::run_bytes(folder, binary("sornavi-batch-seamed"), args);
    unsetenv("SORNAVI_TEST_SEAM");
    return result;
}

void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Two songs of 8 seconds: plucked chords that ring and fade every 2.5
// seconds, and a steady tone over pink noise that swells slowly.
void make_songs(const std::string& root) {
    sh("cd '" + root +
       "' && sox -R -n -r 44100 -c 2 -b 16 a.wav synth 2.5 pl G2 pl B2 pl D3 pl G3 pl D4 pl G4"
       " delay 0 .05 .1 .15 .2 .25 remix 1,3,5 2,4,6 fade 0 2.5 .3 norm -1 repeat 3 trim 0 8");
    sh("cd '" + root +
       "' && sox -R -n -r 44100 -c 2 -b 16 b.wav synth 8 sine 440 pinknoise"
       " remix 1v0.2,2v0.1 1v0.1,2v0.2 tremolo 0.2 60");
}

bool has_temporaries(const std::string& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().ends_with(".part")) return true;
    return false;
}

TEST(SornaviBatchVerify, CleanRunsOverEveryKindOfSourcePassAndCheckAfterwards) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string lib = root + "/lib";
    fs::create_directories(lib);
    make_songs(root);
    // Speech too where espeak-ng is there (tools/deps.sh installs it).
    const bool speech = std::system(("espeak-ng -w '" + root +
                                     "/speech.wav' 'Every output is decoded and held "
                                     "to its source before it gets its name.' 2>/dev/null")
                                        .c_str()) == 0;
    const std::string a = root + "/a.wav", b = root + "/b.wav";
    // Every container and codec the reader takes that this machine can make.
    const std::vector<std::string> makers = {
        "cp '" + a + "' '" + lib + "/wave.wav'",
        "sox '" + b + "' '" + lib + "/aiff.aiff'",
        // Raw PCM is taken only when named (no walk finds it).
        "sox '" + a + "' -t raw '" + root + "/raw.pcm'",
        "ffmpeg -v error -i '" + a + "' '" + lib + "/flac.flac'",
        "ffmpeg -v error -i '" + b + "' -c:a libvorbis '" + lib + "/vorbis.ogg'",
        "ffmpeg -v error -i '" + a + "' -c:a libopus -b:a 96k '" + lib + "/opus.opus'",
        "ffmpeg -v error -i '" + b + "' -c:a aac '" + lib + "/aac.m4a'",
        "ffmpeg -v error -i '" + a + "' -c:a aac -f adts '" + lib + "/adts.aac'",
        "ffmpeg -v error -i '" + b + "' -c:a alac '" + lib + "/alac.m4a'",
        "ffmpeg -v error -i '" + a + "' -c:a wavpack '" + lib + "/wavpack.wv'",
        "ffmpeg -v error -i '" + b + "' -c:a wmav2 '" + lib + "/wma.wma'",
        "ffmpeg -v error -i '" + a + "' -c:a flac '" + lib + "/matroska.mka'",
        "ffmpeg -v error -i '" + b + "' -c:a libopus '" + lib + "/webm.webm'",
        "ffmpeg -v error -i '" + a + "' -ar 48000 -c:a pcm_s24le -f w64 '" + lib + "/w64.wav'",
        "ffmpeg -v error -i '" + b + "' -f au '" + lib + "/sun.wav'",
        "ffmpeg -v error -i '" + a + "' -c:a libmp3lame '" + lib + "/mpeg.mp3'",
        "sox '" + b + "' -r 22050 -c 1 '" + lib + "/mono22k.wav'",
        "sox '" + a + "' -r 96000 -b 24 '" + lib + "/hires.flac'",
    };
    for (const std::string& maker : makers) sh(maker);
    if (speech) sh("cp '" + root + "/speech.wav' '" + lib + "/speech.wav'");
    const std::string files = std::to_string(makers.size() + (speech ? 1 : 0));

    // From 64 kbit/s mono to 320 kbit/s, constant, variable and average (the
    // constant rates legal at 22050 Hz too: MPEG-2 ends at 160).
    const std::vector<std::vector<std::string>> settings = {
        {"-b", "64", "-m", "mono"},   {"-b", "128", "-q", "1"},
        {"-b", "160", "-m", "joint"}, {"-V", "2"},
        {"-V", "9", "-m", "dual"},    {"--abr", "320"},
        {"--info-tag", "-b", "96"},   {"-V", "4", "--replaygain", "--tags"},
    };
    for (const std::vector<std::string>& setting : settings) {
        std::string shown;
        for (const std::string& word : setting) shown += word + " ";
        SCOPED_TRACE(shown);
        const std::string out = root + "/out";
        fs::remove_all(out);
        std::vector<std::string> args = setting;
        args.insert(args.end(),
                    {"--include-mp3", "--verify", "-k", "--quiet", "-o", out, lib, "raw.pcm"});
        const Result encoded = run(root, args);
        EXPECT_EQ(encoded.exit_code, 0) << encoded.err;
        EXPECT_NE(encoded.err.find(files + " encoded, " + files + " verified"), std::string::npos)
            << encoded.err;
        args = setting;
        args.insert(args.end(), {"--include-mp3", "--check", "-o", out, lib, "raw.pcm"});
        const Result checked = run(root, args);
        EXPECT_EQ(checked.exit_code, 0) << checked.err;
        // The reader's own line for the raw file, then the summary.
        EXPECT_EQ(checked.err,
                  "Assuming raw pcm input file\nsornavi-batch: " + files + " checked, 0 failed\n");
    }
}

TEST(SornaviBatchVerify, CheckCatchesOutputsCutChangedOrReplaced) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    make_songs(root);
    const std::string lib = root + "/lib", out = root + "/out";
    fs::create_directories(lib);
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> options;
        // What is done to its output after the run (in out), and the line.
        std::string damage;
        std::string reason;
    };
    // Each with a copy of song a under its own name; the damage is made in
    // out/, where the outputs are.
    const std::string a = "'" + root + "/a.wav'";
    const std::string sox_a = "sox " + a + " -p ";
    const std::string silence = "sox -n -r 44100 -c 2 -b 16 -p trim 0 1";
    const Case cases[] = {
        {"cut by a frame",
         "cut.wav",
         {},
         // 128 kbit/s at 44100 Hz: frames of 417 or 418 bytes.
         "truncate -s -418 cut.mp3",
         "cut.mp3: verification: "},
        {"cut by a frame, gapless",
         "cutgapless.wav",
         {"-V", "2"},
         "truncate -s -200 cutgapless.mp3",
         "cutgapless.mp3: verification: "},
        {"a second of silence in the middle",
         "silence.wav",
         {},
         "sox \"|" + sox_a + "trim 0 4\" \"|" + silence + "\" \"|" + sox_a +
             "trim 5\" -b 16 s.wav && sornavi-batch -e .new s.wav && mv s.wav.new silence.mp3",
         "silence.mp3: verification: seconds 4 to 5 are "},
        {"a second of another song in the middle",
         "other.wav",
         {},
         "sox \"|" + sox_a + "trim 0 3\" \"|sox '" + root + "/b.wav' -p trim 3 1\" \"|" + sox_a +
             "trim 4\" -b 16 o.wav && sornavi-batch -e .new o.wav && mv o.wav.new other.mp3",
         "other.mp3: verification: seconds 3 to "},
        {"replaced by another song's MP3",
         "replaced.wav",
         {"-V", "2"},
         "sornavi-batch -V 2 -e .new '" + root + "/b.wav' && mv '" + root +
             "/b.wav.new' replaced.mp3",
         "replaced.mp3: verification: seconds 0 to "},
        {"a second of silence put in",
         "longer.wav",
         {"-V", "2"},
         "sox \"|" + sox_a + "trim 0 4\" \"|" + silence + "\" \"|" + sox_a +
             "trim 4\" -b 16 l.wav && sornavi-batch -V 2 -e .new l.wav && mv l.wav.new "
             "longer.mp3",
         "longer.mp3: verification: 396,900 samples decoded, 352,800 expected"},
        {"missing", "missing.wav", {}, "rm missing.mp3", "missing.mp3: missing"},
        {"untouched", "clean.wav", {}, "true", ""},
    };
    const std::string path =
        "PATH='" + fs::path(binary("sornavi-batch")).parent_path().string() + "':\"$PATH\"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(out + "/" + c.file);
        fs::remove_all(out + "/" + c.file);
        fs::copy_file(root + "/a.wav", lib + "/" + c.file, fs::copy_options::overwrite_existing);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--verify", "--quiet", "-o", out, lib + "/" + c.file});
        const Result encoded = run(root, args);
        ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
        args = c.options;
        args.insert(args.end(), {"--check", "-o", out, lib + "/" + c.file});
        ASSERT_EQ(run(root, args).exit_code, 0) << "clean before the damage";
        sh("cd '" + out + "' && " + path + " && " + c.damage);
        const Result checked = run(root, args);
        SCOPED_TRACE(checked.err);
        if (c.reason.empty()) {
            EXPECT_EQ(checked.exit_code, 0);
            EXPECT_EQ(checked.err, "sornavi-batch: 1 checked, 0 failed\n");
        } else {
            EXPECT_EQ(checked.exit_code, 1);
            EXPECT_NE(checked.err.find("sornavi-batch: " + out + "/" + c.reason),
                      std::string::npos);
            EXPECT_NE(checked.err.find("sornavi-batch: 1 checked, 1 failed\n"), std::string::npos);
        }
    }

    // The whole mirror with -k: one line per failure, every output checked.
    // The settings differ between the cases, so a check with one setting
    // finds the others' lengths wrong too; with -k it goes on regardless.
    const Result all = run(root, {"--check", "-k", "-j", "3", "-o", out, lib});
    EXPECT_EQ(all.exit_code, 1);
    EXPECT_NE(all.err.find("sornavi-batch: 8 checked, "), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("missing.mp3: missing"), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("silence.mp3: verification: seconds 4 to 5"), std::string::npos)
        << all.err;
    // Without -k it stops at its first failure; a missing source is a
    // failure of its own, with the reader's line.
    const Result first = run(root, {"--check", "-j", "1", "-o", out, lib});
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_NE(first.err.find(" checked, 1 failed\n"), std::string::npos) << first.err;
    fs::remove(lib + "/clean.wav");
    const Result gone = run(root, {"--check", "-o", out, lib + "/clean.wav"});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_NE(gone.err.find("clean.wav: not checked"), std::string::npos) << gone.err;
}

TEST(SornaviBatchVerify, VerifyCatchesAnEncoderThatDropsOrSilencesSamples) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    make_songs(root);
    struct Case {
        const char* seam;
        std::vector<std::string> options;
        std::string reason;
    };
    const Case cases[] = {
        // 8 s: 352,800 samples. The bare stream adds the encoder's delay
        // of 576 and its padding to whole frames and one more granule:
        // 1,440 for 352,800 samples (308 frames), 1,540 for the 352,700
        // that reach it, so one frame count for both.
        {"drop", {}, "a.mp3: verification: 354,816 samples decoded, 354,916 expected"},
        {"drop", {"-V", "2"}, "a.mp3: verification: 352,700 samples decoded, 352,800 expected"},
        {"silence", {"-b", "64", "-m", "mono"}, "a.mp3: verification: seconds 1 to 2 are "},
        {"silence", {"-V", "2", "--replaygain"}, "a.mp3: verification: seconds 1 to 2 are "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seam);
        for (const bool keep_going : {false, true}) {
            const std::string out = root + "/out";
            fs::remove_all(out);
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"--verify", "-j", "1", "-o", out, "a.wav"});
            if (keep_going) args.push_back("-k");
            const Result result = run_seamed(root, c.seam, args);
            EXPECT_EQ(result.exit_code, 1) << result.err;
            EXPECT_NE(result.err.find(out + "/" + c.reason), std::string::npos) << result.err;
            if (keep_going) {
                EXPECT_NE(result.err.find("sornavi-batch: a.wav: not encoded\n"
                                          "sornavi-batch: 0 encoded, 0 verified, 0 skipped, "
                                          "1 failed\n"),
                          std::string::npos)
                    << result.err;
            }
            // Removed like any unfinished output.
            EXPECT_FALSE(fs::exists(out + "/a.mp3"));
            EXPECT_FALSE(has_temporaries(out));
        }
        // Without the fault the same run passes.
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--verify", "-j", "1", "-o", root + "/out", "a.wav"});
        const Result clean = run_seamed(root, "", args);
        EXPECT_EQ(clean.exit_code, 0) << clean.err;
        EXPECT_TRUE(fs::exists(root + "/out/a.mp3"));
    }
    // Without --verify the dropped samples go through unnoticed: the fault
    // is real, only the verification shows it.
    const Result unverified = run_seamed(root, "drop", {"-o", root + "/plain", "a.wav"});
    EXPECT_EQ(unverified.exit_code, 0) << unverified.err;
}

}  // namespace
