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
#include <cstring>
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
Damage flip_middle() {
    return [](std::string& b) {
        for (std::size_t i = b.size() / 2; i < b.size() / 2 + 8; ++i)
            b[i] = static_cast<char>(~b[i]);
    };
}
// Cuts the file at the first Ogg page that begins past its middle.
Damage cut_at_a_page() {
    return [](std::string& b) { b.resize(b.find("OggS", b.size() / 2)); };
}
// Cuts at the middle, on a boundary of whole samples (bytes apart).
Damage cut_on_a_sample(std::size_t bytes) {
    return [=](std::string& b) { b.resize(b.size() / 2 / bytes * bytes); };
}
// Cuts an ASF file after the packet that holds its middle: the header
// object, the data object's 50-byte header, then packets all of the size
// the file properties object gives.
Damage cut_on_an_asf_packet() {
    return [](std::string& b) {
        const auto le = [&](std::size_t at, int n) {
            std::uint64_t v = 0;
            for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
            return v;
        };
        const std::size_t properties = b.find("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11");
        ASSERT_NE(properties, std::string::npos);
        const std::uint64_t packet = le(properties + 92, 4);
        const std::uint64_t first = le(16, 8) + 50;
        ASSERT_GT(packet, 0u);
        b.resize(first + (b.size() / 2 - first) / packet * packet);
    };
}
// Sets every packet length of 1024 in an MP4's stts table to 512.
Damage halve_stts() {
    return [](std::string& b) {
        const std::size_t stts = b.find("stts");
        ASSERT_NE(stts, std::string::npos);
        const auto be32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) << 24 |
                                              static_cast<unsigned char>(b[at + 1]) << 16 |
                                              static_cast<unsigned char>(b[at + 2]) << 8 |
                                              static_cast<unsigned char>(b[at + 3]));
        };
        const std::uint32_t entries = be32(stts + 8);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t delta = stts + 16 + 8 * i;
            if (be32(delta) == 1024) b.replace(delta, 4, std::string("\0\0\x02\0", 4));
        }
    };
}
// Adds ten packets to the count of an ASF file's properties object.
Damage count_more_asf_packets() {
    return [](std::string& b) {
        const std::size_t properties = b.find("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11");
        ASSERT_NE(properties, std::string::npos);
        b[properties + 56] = static_cast<char>(b[properties + 56] + 10);
    };
}
Damage append(std::string tail) {
    return [=](std::string& b) { b += tail; };
}
Damage prepend(std::string head) {
    return [=](std::string& b) { b.insert(0, head); };
}

// Tags as taggers write them around a stream: an ID3v2 tag before it (with
// a title and some padding), an ID3v1 tag or an APEv2 tag after it.
std::string id3v2_tag() {
    const std::string title("\0Tagged", 7);
    std::string body = "TIT2" + std::string("\0\0\0", 3) + char(title.size()) +
                       std::string(2, '\0') + title + std::string(64, '\0');
    std::string tag("ID3\x03\0\0", 6);
    for (int shift : {21, 14, 7, 0}) tag += char(body.size() >> shift & 0x7F);
    return tag + body;
}
std::string id3v1_tag() {
    std::string tag = "TAG";
    for (const char* field : {"Title", "Artist", "Album"})
        tag += std::string(field) + std::string(30 - std::strlen(field), '\0');
    return tag + "2001" + std::string(28, '\0') + std::string("\0\x05\x11", 3);
}
std::string ape_tag() {
    const std::string value = "Ape title";
    std::string items = std::string(1, char(value.size())) + std::string(7, '\0') + "Title" +
                        std::string(1, '\0') + value;
    const auto part = [&](unsigned char flags) {
        std::string p = "APETAGEX";
        for (std::uint32_t v : {2000u, std::uint32_t(items.size() + 32), 1u})
            for (int i = 0; i < 4; ++i) p += char(v >> (8 * i) & 0xFF);
        return p + std::string(3, '\0') + char(flags) + std::string(8, '\0');
    };
    return part(0xA0) + items + part(0x80);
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
    // For a whole source whose length is not what ffmpeg's command line
    // decodes: a command on {file} that prints it.
    const char* length = nullptr;
};

// ffmpeg decodes fewer samples from the file than from the whole.
constexpr char kFfmpegShort[] =
    "test $(ffmpeg -v quiet -i {file} -f s16le - | wc -c) -lt "
    "$(ffmpeg -v quiet -i {whole} -f s16le - | wc -c)";

// The length an MP4's tables state.
constexpr char kStreamLength[] =
    "ffprobe -v error -select_streams a -show_entries stream=duration_ts -of csv=p=0 {file}";

const std::string kCut = "The file ends before its last sample\\.";
const std::string kInvalid = "Invalid data found when processing input";

// ffmpeg reports the damage while it decodes (a failed checksum, say).
constexpr char kFfmpegComplains[] = "ffmpeg -v error -i {file} -f null - 2>&1 | grep -q .";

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
        // Codecs that keep a check: every frame's checked.
        {"flac", "flac -s -o {out} {in}", none, ""},
        {"flac_with_a_damaged_frame", "flac -s -o {out} {in}", flip_middle(), kInvalid,
         "! flac -t -s {file}"},
        {"flac_cut_in_half", "flac -s -o {out} {in}", cut(1, 2), "(" + kCut + "|" + kInvalid + ")",
         "! flac -t -s {file}"},
        {"wavpack", "wavpack -q -y {in} -o {out}.wv && mv {out}.wv {out}", none, ""},
        {"wavpack_with_a_damaged_block", "wavpack -q -y {in} -o {out}.wv && mv {out}.wv {out}",
         flip_middle(), "[^\n]+", "! wvunpack -q -y -v {file}"},
        {"wavpack_cut_in_half", "wavpack -q -y {in} -o {out}.wv && mv {out}.wv {out}", cut(1, 2),
         "[^\n]+", "! wvunpack -q -y -v {file}"},
        {"mp3", "lame --quiet -b 128 {in} {out}", none, ""},
        {"mp3_cut_in_half", "lame --quiet -b 128 {in} {out}", cut(1, 2), kCut, kFfmpegShort},
        // Tags where players expect them are no sound and no damage.
        {"wavpack_followed_by_an_id3v1_tag", "wavpack -q -y {in} -o {out}.wv && mv {out}.wv {out}",
         append(id3v1_tag()), ""},
        {"wavpack_followed_by_ape_and_id3v1_tags",
         "wavpack -q -y {in} -o {out}.wv && mv {out}.wv {out}", append(ape_tag() + id3v1_tag()),
         ""},
        {"wavpack_after_an_id3v2_tag", "wavpack -q -y {in} -o {out}.wv && mv {out}.wv {out}",
         prepend(id3v2_tag()), ""},
        {"monkeys_audio_after_an_id3v2_tag",
         "cp \"$TESTDATA_SOURCE_DIR/../audio/testdata/taglib-mac-399.ape\" {out}",
         prepend(id3v2_tag()), ""},
        // Cut before its first frame: nothing decodes, and its header
        // promised three seconds and a half.
        {"monkeys_audio_cut_before_its_first_frame",
         "cp \"$TESTDATA_SOURCE_DIR/../audio/testdata/taglib-mac-399.ape\" {out}", cut(1, 7), kCut,
         kFfmpegShort},
        {"flac_followed_by_an_id3v1_tag", "flac -s -o {out} {in}", append(id3v1_tag()), ""},
        {"vorbis_after_an_id3v2_tag", "ffmpeg -v error -i {in} -c:a libvorbis -f ogg {out}",
         prepend(id3v2_tag()), ""},
        {"vorbis_followed_by_an_id3v1_tag", "ffmpeg -v error -i {in} -c:a libvorbis -f ogg {out}",
         append(id3v1_tag()), ""},
        {"adts_after_an_id3v2_tag_and_junk", "ffmpeg -v error -i {in} -c:a aac -f adts {out}",
         prepend(id3v2_tag() + std::string("\0\x01junk\xFF\0", 8)), ""},
        {"m4a_followed_by_an_id3v1_tag", "ffmpeg -v error -i {in} -c:a alac -f ipod {out}",
         append(id3v1_tag()), ""},
        {"wma_followed_by_an_id3v1_tag", "ffmpeg -v error -i {in} -c:a wmav2 -f asf {out}",
         append(id3v1_tag()), ""},
        // MP4: its tables' length (after the priming, the last packet cut to
        // its own), every frame of a table that states too short a length.
        {"m4a_aac", "ffmpeg -v error -i {in} -c:a aac -f ipod {out}", none, "", nullptr,
         kStreamLength},
        {"m4a_alac", "ffmpeg -v error -i {in} -c:a alac -f ipod {out}", none, ""},
        {"m4a_aac_whose_table_says_512_samples_a_packet",
         "ffmpeg -v error -i {in} -c:a aac -f ipod {out}", halve_stts(), ""},
        {"m4a_with_its_tables_first_cut_in_half",
         "ffmpeg -v error -i {in} -c:a aac -movflags +faststart -f ipod {out}", cut(1, 2), kCut,
         kFfmpegShort},
        // Containers that state their extent or keep a check, through FFmpeg.
        {"vorbis", "ffmpeg -v error -i {in} -c:a libvorbis -f ogg {out}", none, ""},
        {"vorbis_cut_at_a_page", "ffmpeg -v error -i {in} -c:a libvorbis -f ogg {out}",
         cut_at_a_page(), kCut, kFfmpegShort},
        {"vorbis_with_a_damaged_page", "ffmpeg -v error -i {in} -c:a libvorbis -f ogg {out}",
         flip_middle(), kInvalid, kFfmpegComplains},
        {"vorbis_with_bytes_after_its_last_page",
         "ffmpeg -v error -i {in} -c:a libvorbis -f ogg {out}", append(std::string("\0junk", 5)),
         ""},
        {"opus_cut_at_a_page", "ffmpeg -v error -i {in} -c:a libopus -f ogg {out}", cut_at_a_page(),
         kCut, kFfmpegShort},
        {"flac_in_ogg_cut_at_a_page", "ffmpeg -v error -i {in} -c:a flac -f ogg {out}",
         cut_at_a_page(), kCut, kFfmpegShort},
        {"matroska", "ffmpeg -v error -i {in} -c:a flac -f matroska {out}", none, ""},
        {"matroska_cut_in_half", "ffmpeg -v error -i {in} -c:a flac -f matroska {out}", cut(1, 2),
         kCut, kFfmpegShort},
        {"webm", "ffmpeg -v error -i {in} -c:a libopus -f webm {out}", none, ""},
        {"webm_cut_in_half", "ffmpeg -v error -i {in} -c:a libopus -f webm {out}", cut(1, 2), kCut,
         kFfmpegShort},
        {"wma", "ffmpeg -v error -i {in} -c:a wmav2 -f asf {out}", none, ""},
        {"wma_cut_on_a_packet", "ffmpeg -v error -i {in} -c:a wmav2 -f asf {out}",
         cut_on_an_asf_packet(), kCut, kFfmpegShort},
        // Its header promises packets the file does not hold: no tool but
        // the header's own count tells.
        {"wma_counting_packets_that_are_not_there",
         "ffmpeg -v error -i {in} -c:a wmav2 -f asf {out}", count_more_asf_packets(), kCut},
        {"aiff_c", "sox {in} -t aifc {out}", none, ""},
        {"aiff_c_cut_on_a_sample", "sox {in} -t aifc {out}", cut_on_a_sample(4), kCut,
         kFfmpegShort},
        {"caf", "ffmpeg -v error -i {in} -c:a pcm_s16le -f caf {out}", none, ""},
        {"caf_cut_on_a_sample", "ffmpeg -v error -i {in} -c:a pcm_s16le -f caf {out}",
         cut_on_a_sample(4), kCut, kFfmpegShort},
        {"wave64", "sox {in} -t w64 {out}", none, ""},
        {"wave64_cut_on_a_sample", "sox {in} -t w64 {out}", cut_on_a_sample(4), kCut, kFfmpegShort},
        {"au", "sox {in} -t au {out}", none, ""},
        {"au_cut_on_a_sample", "sox {in} -t au {out}", cut_on_a_sample(4), kCut, kFfmpegShort},
        {"wav_24_bit_cut_on_a_sample", "sox {in} -b 24 -t wav {out}", cut_on_a_sample(6), kCut,
         kFfmpegShort},
        {"rf64_cut_on_a_sample", "ffmpeg -v error -i {in} -c:a pcm_s24le -rf64 always -f wav {out}",
         cut_on_a_sample(6), kCut, kFfmpegShort},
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
        const long expected =
            c.length ? std::stol("0" + shell(filled(c.length, "{file}", quoted(source))).out)
                     : ffmpeg_samples(source);
        EXPECT_GT(expected, 0);
        EXPECT_EQ(mpg123_samples(source + ".mp3"), expected);
        return;
    }
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("^Could not decode \"" + source + "\": " + c.refused + "\n")))
        << run.err;
    EXPECT_EQ(files_in(root + "/in"), std::vector<std::string>{c.name}) << "an output was left";
    EXPECT_EQ(read_bytes(source), bytes) << "the source was changed";
    if (!c.reference) return;
    const std::string reference =
        filled(filled(c.reference, "{file}", quoted(source)), "{whole}", quoted(whole));
    EXPECT_EQ(shell(reference).code, 0) << "the reference does not see it: " << reference;
}

INSTANTIATE_TEST_SUITE_P(Table, SornaviBatchSources, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
