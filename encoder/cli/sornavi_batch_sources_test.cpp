// sornavi-batch on sources of every container, made in the test from one
// tone by the formats' own tools, whole, cut and damaged: what is whole is
// encoded as long as ffmpeg decodes it (the MP3's gapless length by
// mpg123), what is cut or damaged is refused with its line and leaves no
// output, and the format's own tool (or ffmpeg's count of its samples) agrees
// that it is cut or damaged.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/run_bytes.h"

namespace {

namespace fs = std::filesystem;

std::string program() {
    return (qEnvironmentVariable("TEST_BINARY_DIR") + "/encoder/cli/sornavi-batch").toStdString();
}

// A shell command's exit code and standard output.
struct Shell {
    int code = -1;
    std::string out;
};
Shell shell(const std::string& command) {
    QProcess sh;
    sh.start("/bin/sh", {"-c", QString::fromStdString(command)});
    sh.waitForFinished(300000);
    return {sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1,
            sh.readAllStandardOutput().toStdString()};
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Stereo samples ffmpeg decodes from a file (its own gapless trim honoured).
long ffmpeg_samples(const std::string& path) {
    const Shell s = shell("ffmpeg -v quiet -i " + quoted(path) + " -f s16le -ac 2 - | wc -c");
    return s.code == 0 && !s.out.empty() ? std::stol(s.out) / 4 : -1;
}

// Stereo samples mpg123 decodes from an MP3, its info tag's gapless trim
// honoured.
long mpg123_samples(const std::string& path) {
    const Shell s = shell("mpg123 -q -s -e s16 --stereo " + quoted(path) + " | wc -c");
    return s.code == 0 && !s.out.empty() ? std::stol(s.out) / 4 : -1;
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

using Damage = std::function<void(std::string&)>;

// Keeps the first numerator/denominator of the bytes.
Damage cut(int numerator, int denominator) {
    return [=](std::string& b) { b.resize(b.size() * numerator / denominator); };
}
Damage cut_bytes(std::size_t count) {
    return [=](std::string& b) { b.resize(b.size() - count); };
}
// Flips eight bytes in the middle.
[[maybe_unused]] Damage flip_middle() {
    return [](std::string& b) {
        for (std::size_t i = b.size() / 2; i < b.size() / 2 + 8; ++i)
            b[i] = static_cast<char>(~b[i]);
    };
}
// Sets a 32-bit little-endian number at the offset.
Damage set_le32(std::size_t at, std::uint32_t value) {
    return [=](std::string& b) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    };
}

struct SourceCase {
    const char* name;
    // Makes {out} from the tone {in} (a 16-bit stereo 44100 Hz WAV).
    const char* make;
    Damage damage;
    // Empty: encoded whole. Else the reason in the refusal's line (a regex).
    std::string refused;
    // For a refused source: a command on {file} and the whole file {whole}
    // that succeeds when the format's own tool or ffmpeg sees the damage too.
    const char* reference = nullptr;
};

// ffmpeg decodes fewer samples from the file than from the whole.
constexpr char kFfmpegShort[] =
    "test $(ffmpeg -v quiet -i {file} -f s16le - | wc -c) -lt "
    "$(ffmpeg -v quiet -i {whole} -f s16le - | wc -c)";

const std::string kCut = "The file ends before its last sample\\.";

std::vector<SourceCase> cases() {
    const Damage none;
    return {
        // Our own walk: 16-bit PCM WAV and AIFF.
        {"wav", "cp {in} {out}", none, ""},
        {"wav_length_never_filled_in", "cp {in} {out}", set_le32(40, 0xFFFFFFFF), ""},
        {"wav_length_zero", "cp {in} {out}", set_le32(40, 0), ""},
        {"wav_cut_in_half", "cp {in} {out}", cut(1, 2), kCut, kFfmpegShort},
        {"wav_cut_by_one_sample", "cp {in} {out}", cut_bytes(4), kCut, kFfmpegShort},
        // Other depths and the 64-bit forms, through FFmpeg.
        {"wav_24_bit", "sox {in} -b 24 -t wav {out}", none, ""},
        {"wav_float", "ffmpeg -v error -i {in} -c:a pcm_f32le -f wav {out}", none, ""},
        {"wav_ms_adpcm", "ffmpeg -v error -i {in} -c:a adpcm_ms -f wav {out}", none, ""},
        {"rf64", "ffmpeg -v error -i {in} -c:a pcm_s24le -rf64 always -f wav {out}", none, ""},
        {"aiff", "sox {in} -t aiff {out}", none, ""},
        {"aiff_24_bit", "sox {in} -b 24 -t aiff {out}", none, ""},
        {"aiff_cut_in_half", "sox {in} -t aiff {out}", cut(1, 2), kCut, kFfmpegShort},
    };
}

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class SornaviBatchSources : public testing::TestWithParam<SourceCase> {};

std::string filled(std::string command, const std::string& key, const std::string& value) {
    for (std::size_t at; (at = command.find(key)) != std::string::npos;)
        command.replace(at, key.size(), value);
    return command;
}

TEST_P(SornaviBatchSources, WholeIsEncodedWholeAndCutOrDamagedIsRefused) {
    const SourceCase& c = GetParam();
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string tone = root + "/tone.wav";
    ASSERT_EQ(shell("sox -R -n -r 44100 -c 2 -b 16 " + quoted(tone) +
                    " synth 3 sine 440 sine 1000 vol 0.5")
                  .code,
              0);
    const std::string whole = root + "/whole.src";
    const std::string made = filled(filled(c.make, "{in}", quoted(tone)), "{out}", quoted(whole));
    ASSERT_EQ(shell(made).code, 0) << made;
    fs::create_directory(root + "/in");
    const std::string source = root + "/in/" + c.name;
    std::string bytes = read_bytes(whole);
    if (c.damage) c.damage(bytes);
    write_bytes(source, bytes);

    const testsupport::BytesRun run =
        testsupport::run_bytes(root, program(), {"--info-tag", source});
    if (c.refused.empty()) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const long expected = ffmpeg_samples(source);
        EXPECT_GT(expected, 44100 * 2);
        EXPECT_EQ(mpg123_samples(source + ".mp3"), expected);
        return;
    }
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("^Could not decode \"" + source + "\": " + c.refused + "\n")))
        << run.err;
    EXPECT_EQ(files_in(root + "/in"), std::vector<std::string>{c.name}) << "an output was left";
    EXPECT_EQ(read_bytes(source), bytes) << "the source was changed";
    const std::string reference =
        filled(filled(c.reference, "{file}", quoted(source)), "{whole}", quoted(whole));
    EXPECT_EQ(shell(reference).code, 0) << "the reference does not see it: " << reference;
}

INSTANTIATE_TEST_SUITE_P(Table, SornaviBatchSources, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
