// Sources nobody here wrote (testdata/README.md), and the kinds of source that
// reach the reader in the wild, decoded as a reference decoder decodes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encoder/audio/encoder_stream.h"
#include "encoder/audio/sound_reader.h"
#include "encoder/audio/testing/test_fixtures.h"
#include "encoder/decoding/decoded_source.h"

namespace audio {
namespace {

using namespace fixtures;

bool have_tools(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) != 0)
            return false;
    return true;
}

std::string testdata(const std::string& name) {
    const char* dir = std::getenv("TESTDATA_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/testdata/" + name;
}

// The command with {in} and {out} replaced by the quoted paths.
std::string command_for(std::string command, const std::string& in, const std::string& out = {}) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}}) {
        for (std::size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, key.size(), "'" + value + "'");
    }
    return command;
}

// Standard output of a shell command.
std::string output_of(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// A test's name from a file's: letters and digits, the rest '_'.
std::string test_name(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

struct Decoded {
    int channels = 0;
    int rate = 0;
    std::uint32_t count = 0;
    Samples interleaved;
    std::string stderr_text;
};

Decoded decode(const std::string& path) {
    Decoded d;
    SoundReader reader;
    testing::internal::CaptureStderr();
    reader.open(path);
    d.channels = reader.channels();
    d.rate = reader.sample_rate();
    d.count = reader.sample_count();
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left, right;
    for (int n; (n = reader.read_frame(MAX_FRAME_SAMPLES, left, right)) > 0;) {
        for (int j = 0; j < n; ++j) {
            d.interleaved.push_back(left[j]);
            if (d.channels == 2) d.interleaved.push_back(right[j]);
        }
    }
    reader.close();
    d.stderr_text = testing::internal::GetCapturedStderr();
    return d;
}

std::size_t length(const Decoded& d) {
    return d.interleaved.size() / static_cast<std::size_t>(d.channels);
}

double rms(const Samples& s, int channels, int which) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = which; i < s.size(); i += channels, ++count) sum += double(s[i]) * s[i];
    return count ? std::sqrt(sum / count) : 0;
}

// ---- conformance files against a reference decoder --------------------------

struct ConformanceCase {
    const char* file;
    int channels;  // as the reader gives them: more are mixed down to two
    int rate;      // the stream's first
    // A command that prints the reference decoder's samples as raw bytes,
    // and how many bytes make one sample of all channels there.
    const char* reference;
    int bytes_per_sample;
    // Samples per channel the lengths may differ by (a resampler's flush).
    int slack;
    // The reference gives 16-bit samples of the same channels: compare them.
    bool same_samples;
};

// flac's own decoder; for its WAV, the length its header gives.
constexpr char kFlacRaw[] = "flac -d -s -c --force-raw-format --endian=little --sign=signed {in}";
constexpr char kFlacWavLength[] =
    "flac -d -s -c {in} > {out} && ffprobe -v error -show_entries stream=duration_ts -of "
    "csv=p=0 {out}";
// mpg123 with mono duplicated, so that mode switches keep one layout.
constexpr char kMpg123[] = "mpg123 -q --stereo -s {in}";

std::vector<ConformanceCase> conformance_cases() {
    return {
        {"flac-22050.flac", 2, 22050, kFlacRaw, 4, 0, true},
        {"flac-mono.flac", 1, 44100, kFlacRaw, 2, 0, true},
        {"flac-12-bit.flac", 2, 44100, kFlacWavLength, 0, 0, false},
        {"flac-8-bit.flac", 2, 44100, kFlacWavLength, 0, 0, false},
        {"flac-5.1.flac", 2, 44100, kFlacRaw, 12, 0, false},
        // flac's tool stops where the format changes; the ffmpeg program goes on.
        {"flac-changing-samplerate.flac", 2, 32000, "ffmpeg -v error -i {in} -f s16le -ac 2 -", 4,
         100, false},
        {"flac-increasing-channels.flac", 1, 44100, "ffmpeg -v error -i {in} -f s16le -ac 1 -", 2,
         0, false},
        {"l3-he_mode.bit", 1, 44100, kMpg123, 4, 0, false},
        {"l3-he_44khz.bit", 1, 44100, kMpg123, 4, 0, false},
        {"l3-si_block.bit", 1, 44100, kMpg123, 4, 0, false},
        {"l3-hecommon.bit", 2, 44100, kMpg123, 4, 0, false},
        {"l3-test46.bit", 2, 22050, kMpg123, 4, 0, false},
        {"l2-fl13.bit", 1, 32000, kMpg123, 4, 0, false},
        {"l1-fl4.bit", 1, 32000, kMpg123, 4, 0, false},
        // Free format: FFmpeg 5.1 cannot frame it, libmpg123 decodes it.
        {"l3-he_free.bit", 2, 44100, kMpg123, 4, 0, true},
        {"l3-nonstandard-sin1k0db_lame_vbrtag.bit", 2, 44100, kMpg123, 4, 0, false},
        // mpg123 plays the 48000 Hz part at its own rate; ffmpeg converts it.
        {"l3-nonstandard-he_44_48khz.bit", 1, 44100,
         "ffmpeg -v quiet -f mp3 -i {in} -f s16le -ac 1 -ar 44100 -", 2, 0, false},
        // No other decoder of these at hand: the ffmpeg program's is the reference.
        {"taglib-mac-399.ape", 2, 44100, "ffmpeg -v quiet -i {in} -f s16le -", 4, 0, true},
        {"taglib-lossless.wma", 2, 44100, "ffmpeg -v quiet -i {in} -f s16le -", 4, 0, true},
    };
}

class Conformance : public testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, DecodesAsTheReferenceDecoder) {
    const ConformanceCase& c = GetParam();
    if (!have_tools({"flac", "mpg123", "ffmpeg", "ffprobe"}))
        GTEST_SKIP() << "a decoder is missing";
    TempDir dir;
    const std::string path = testdata(c.file);
    const Decoded d = decode(path);
    EXPECT_EQ(d.stderr_text, "");
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, c.rate);

    const std::string reference = output_of(command_for(c.reference, path, dir.path("ref.wav")));
    const std::size_t expected =
        c.bytes_per_sample > 0 ? reference.size() / static_cast<std::size_t>(c.bytes_per_sample)
                               : std::stoul(reference);
    EXPECT_NEAR(double(length(d)), double(expected), c.slack) << c.file;
    // The length the reader expected at the start puts progress on a true scale.
    EXPECT_NEAR(double(d.count), double(length(d)), 2 * 1152) << c.file;
    if (c.same_samples) {
        EXPECT_TRUE(pcm_le(d.interleaved) == reference) << c.file;
    }
    // No channel lost to a mix-down or a switch of layout.
    for (int ch = 0; ch < d.channels; ++ch) EXPECT_GT(rms(d.interleaved, d.channels, ch), 10);
}

INSTANTIATE_TEST_SUITE_P(Files, Conformance, testing::ValuesIn(conformance_cases()),
                         [](const auto& info) { return test_name(info.param.file); });

// A 16-bit FLAC, and the free-format stream libmpg123 decodes, encode to the
// very bytes the lame program makes of the WAV that the format's reference
// decoder gives.
TEST(Conformance, EncodeAsLameDoesOnTheReferenceDecodersWav) {
    if (!have_tools({"flac", "mpg123", "lame"})) GTEST_SKIP() << "flac, mpg123 or lame is missing";
    const std::pair<const char*, const char*> cases[] = {
        {"flac-22050.flac", "flac -d -s -o {out} {in}"},
        {"flac-mono.flac", "flac -d -s -o {out} {in}"},
        {"l3-he_free.bit", "mpg123 -q -w {out} {in}"},
    };
    for (const auto& [file, decode] : cases) {
        TempDir dir;
        const std::string wav_path = dir.path("ref.wav");
        const std::string lame_path = dir.path("lame.mp3");
        const std::string command =
            command_for(std::string(decode) +
                            " && lame --quiet -b 128 --cbr -q 1 -m s -t --noreplaygain {out} '" +
                            lame_path + "'",
                        testdata(file), wav_path);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        EncoderStream stream;
        stream.start({128, 1, 0});
        stream.open_source(testdata(file));
        stream.prepare();
        Bytes mp3;
        std::array<std::int16_t, MAX_FRAME_SAMPLES> left{}, right{};
        std::vector<unsigned char> buffer(MP3_BUFFER_BYTES);
        for (;;) {
            const int n = stream.read_frame(left, right);
            const int bytes = stream.encode(left, right, n, buffer);
            ASSERT_GE(bytes, 0);
            mp3.append(reinterpret_cast<const char*>(buffer.data()), bytes);
            if (n == 0) break;
        }
        const int bytes = stream.finish(buffer);
        ASSERT_GE(bytes, 0);
        mp3.append(reinterpret_cast<const char*>(buffer.data()), bytes);
        stream.close_source();
        EXPECT_GT(mp3.size(), 1000u) << file;
        EXPECT_TRUE(mp3 == read_bytes(lame_path)) << file << ": the MP3 differs from lame's";
    }
}

// ---- both decoders on what both decode ---------------------------------------

struct Through {
    bool opened = false;
    std::string reason;
    int channels = 0;
    int rate = 0;
    std::uint64_t expected = 0;
    Samples samples;
};

// The source decoded by DecodedSource, through the decoder given or the one
// its bytes call for.
Through decode_through(const std::string& path, std::optional<Decoder> decoder = std::nullopt) {
    Through t;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return t;
    std::vector<unsigned char> head(SIGNATURE_BYTES);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fseek(file, 0, SEEK_END);
    const auto size = static_cast<std::uint64_t>(std::ftell(file));
    std::size_t start = 0;
    const Signature kind = detect_signature(head, size, &start);
    DecodedSource source;
    t.opened = source.open(file, kind, start, decoder);
    if (t.opened) {
        t.channels = source.channels();
        t.rate = source.sample_rate();
        t.expected = source.expected_samples();
        std::array<std::int16_t, 2 * MAX_FRAME_SAMPLES> buffer;
        for (long n; (n = source.read(buffer.data(), MAX_FRAME_SAMPLES)) > 0;)
            t.samples.insert(t.samples.end(), buffer.begin(), buffer.begin() + n * t.channels);
    }
    t.reason = source.reason();
    source.close();
    std::fclose(file);
    return t;
}

struct BothCase {
    const char* file;
    Decoder reference;
    // For MPEG audio, the mpg123 program's samples (at the channels the
    // reader gives), which its library's must be: FFmpeg's and libmpg123's
    // differ, as two decoders computing in floating point do (by far more
    // where the compliance streams use intensity stereo in MPEG-2).
    const char* program = nullptr;
    // How far a sample may differ from the program's.
    int tolerance = 0;
};

int worst_difference(const Samples& a, const Samples& b) {
    if (a.size() != b.size()) return INT_MAX;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

Samples samples_of(const std::string& pcm) {
    Samples s(pcm.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                         static_cast<unsigned char>(pcm[2 * i + 1]) << 8);
    return s;
}

std::vector<BothCase> both_cases() {
    std::vector<BothCase> cases;
    for (const char* file :
         {"flac-12-bit.flac", "flac-8-bit.flac", "flac-22050.flac", "flac-mono.flac",
          "flac-5.1.flac", "flac-changing-samplerate.flac", "flac-increasing-channels.flac"})
        cases.push_back({file, Decoder::libflac});
    static constexpr char kMono[] = "mpg123 -q -s --mono {in}";
    static constexpr char kStereo[] = "mpg123 -q -s --stereo {in}";
    // Its mode switches: libmpg123 says so, and its stereo frames are mixed
    // down to the first frame's mono as FFmpeg's are (the ffmpeg program
    // mixes the 16-bit samples, we the decoder's float ones: a step apart).
    cases.push_back({"l3-he_mode.bit", Decoder::libmpg123,
                     "mpg123 -q -s --stereo {in} | ffmpeg -v error -f s16le -ac 2 -ar 44100 -i - "
                     "-ac 1 -f s16le -",
                     1});
    for (const auto& [file, program] : std::initializer_list<std::pair<const char*, const char*>>{
             {"l3-he_44khz.bit", kMono},
             {"l3-si_block.bit", kMono},
             {"l3-hecommon.bit", kStereo},
             {"l3-test46.bit", kStereo},
             {"l2-fl13.bit", kMono},
             {"l1-fl4.bit", kMono},
             {"l3-nonstandard-sin1k0db_lame_vbrtag.bit", kStereo}})
        cases.push_back({file, Decoder::libmpg123, program});
    return cases;
}

class BothDecoders : public testing::TestWithParam<BothCase> {};

// What the reference library makes of a stream FFmpeg decodes too comes out
// as FFmpeg's does: the same format, length and count, and for FLAC the same
// samples.
TEST_P(BothDecoders, GiveWhatFfmpegGives) {
    const BothCase& c = GetParam();
    if (!have_tools({"mpg123"})) GTEST_SKIP() << "mpg123 is missing";
    const std::string path = testdata(c.file);
    const Through ffmpeg = decode_through(path, Decoder::ffmpeg);
    const Through reference = decode_through(path, c.reference);
    ASSERT_TRUE(ffmpeg.opened) << ffmpeg.reason;
    ASSERT_TRUE(reference.opened) << reference.reason;
    EXPECT_EQ(reference.reason, "");
    EXPECT_EQ(reference.channels, ffmpeg.channels);
    EXPECT_EQ(reference.rate, ffmpeg.rate);
    EXPECT_EQ(reference.samples.size(), ffmpeg.samples.size());
    if (c.program) {
        EXPECT_NEAR(double(reference.expected), double(ffmpeg.expected), 1152);
        EXPECT_LE(worst_difference(reference.samples,
                                   samples_of(output_of(command_for(c.program, path)))),
                  c.tolerance)
            << "libmpg123's samples differ from the mpg123 program's";
    } else {
        EXPECT_EQ(reference.expected, ffmpeg.expected);
        EXPECT_TRUE(reference.samples == ffmpeg.samples)
            << "libFLAC's samples differ from FFmpeg's";
    }
    EXPECT_GT(rms(ffmpeg.samples, 1, 0), 10);
}

INSTANTIATE_TEST_SUITE_P(Files, BothDecoders, testing::ValuesIn(both_cases()),
                         [](const auto& info) { return test_name(info.param.file); });

// The same for FLAC made here: channels in a layout of their own, and FLAC
// in Ogg, where the demuxer gives the layout.
TEST(BothDecoders, GiveFfmpegsSamplesOfMadeFlac) {
    if (!have_tools({"ffmpeg", "sox", "metaflac"})) GTEST_SKIP() << "a tool is missing";
    const std::pair<const char*, const char*> cases[] = {
        // Front left, right and centre, back centre: not FLAC's own four.
        {"four channels said to be 4.0",
         "ffmpeg -v error -i six.wav -ac 4 -c:a flac -f flac source && "
         "metaflac --set-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x107 source"},
        {"six channels in Ogg", "ffmpeg -v error -i six.wav -c:a flac -f ogg source"},
        {"24 bits in Ogg",
         "ffmpeg -v error -i six.wav -ac 2 -c:a flac -sample_fmt s32 -f ogg source"},
    };
    for (const auto& [name, make] : cases) {
        TempDir dir;
        const std::string command = "cd '" + dir.path("") +
                                    "' && sox -n -r 44100 -c 6 -b 24 six.wav synth 1 sine 200 "
                                    "sine 300 sine 400 sine 500 sine 600 sine 700 vol 0.3 && " +
                                    make;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Through ffmpeg = decode_through(dir.path("source"), Decoder::ffmpeg);
        const Through reference = decode_through(dir.path("source"), Decoder::libflac);
        ASSERT_TRUE(ffmpeg.opened && reference.opened)
            << name << ": " << ffmpeg.reason << reference.reason;
        EXPECT_EQ(reference.channels, ffmpeg.channels) << name;
        EXPECT_EQ(reference.expected, ffmpeg.expected) << name;
        EXPECT_EQ(reference.samples.size(), std::size_t(44100 * 2)) << name;
        EXPECT_TRUE(reference.samples == ffmpeg.samples) << name << ": the samples differ";
    }
}

// ---- samples of more than 16 bits, narrowed --------------------------------

// The reference decoder's raw little-endian samples of `bits` bits (in
// whole bytes), each narrowed to 16 bits as FFmpeg narrows its 32-bit
// samples: the top 16 bits kept, the rest dropped (no rounding, no dither).
Samples narrowed(const std::string& raw, int bits) {
    const std::size_t width = static_cast<std::size_t>(bits + 7) / 8;
    Samples out;
    for (std::size_t at = 0; at + width <= raw.size(); at += width) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint32_t(static_cast<unsigned char>(raw[at + i]))
                     << (8 * i + 32 - 8 * width);
        out.push_back(static_cast<std::int16_t>(static_cast<std::int32_t>(value) >> 16));
    }
    return out;
}

struct WideCase {
    const char* name;
    // Shell commands run in a folder holding wide.wav (three seconds of
    // 32-bit samples whose low bits are all in use, stereo, 44100 Hz) and
    // six.wav (the same with six channels); they make source.
    const char* make;
    int bits;
    int channels;  // as the reader gives them
    // A command printing the reference's samples at those channels, as raw
    // little-endian samples of `bits` bits.
    const char* reference;
};

constexpr char kFlacRawSource[] =
    "flac -d -s -c --force-raw-format --endian=little --sign=signed source";

std::vector<WideCase> wide_cases() {
    return {
        // FFmpeg decodes it: the rule the others follow.
        {"flac_24_bit_through_ffmpeg",
         "ffmpeg -v error -i wide.wav -c:a pcm_s24le -fflags +bitexact w24.wav && flac -s -o "
         "source w24.wav",
         24, 2, kFlacRawSource},
        {"flac_32_bit", "flac -s -o source wide.wav", 32, 2, kFlacRawSource},
        {"ogg_flac_32_bit", "flac -s --ogg -o source wide.wav", 32, 2,
         "flac -d -s -c --ogg --force-raw-format --endian=little --sign=signed source"},
        {"flac_32_bit_mono",
         "ffmpeg -v error -i wide.wav -ac 1 -c:a pcm_s32le -fflags +bitexact mono.wav && flac -s "
         "-o "
         "source mono.wav",
         32, 1, kFlacRawSource},
        // Mixed down by FFmpeg's standard matrix, from the layout FFmpeg
        // gives FLAC's six channels.
        {"flac_32_bit_six_channels", "flac -s -o source six.wav", 16, 2,
         "flac -d -s -c --force-raw-format --endian=little --sign=signed source | ffmpeg -v error "
         "-f s32le -ch_layout '5.1(side)' -ar 44100 -i - -ac 2 -f s16le -"},
    };
}

class WideSources : public testing::TestWithParam<WideCase> {};

TEST_P(WideSources, NarrowAsFfmpegNarrowsItsSamples) {
    const WideCase& c = GetParam();
    if (!have_tools({"ffmpeg", "flac"})) GTEST_SKIP() << "ffmpeg or flac is missing";
    TempDir dir;
    const std::string in_dir = "cd '" + dir.path("") + "' && ";
    const std::string setup =
        in_dir +
        "ffmpeg -v error -f lavfi -i "
        "'aevalsrc=0.6*sin(2*PI*440*t)+0.3*random(0)|0.5*sin(2*PI*660*t)+0.2*random(1):s=44100:d=3'"
        " -c:a pcm_s32le -fflags +bitexact wide.wav && "
        "ffmpeg -v error -f lavfi -i "
        "'aevalsrc=0.3*sin(2*PI*200*t)+0.1*random(0)|0.3*sin(2*PI*300*t)|0.3*sin(2*PI*400*t)|"
        "0.3*sin(2*PI*50*t)|0.3*sin(2*PI*600*t)+0.1*random(1)|0.3*sin(2*PI*700*t):s=44100:d=3' "
        "-c:a pcm_s32le -fflags +bitexact six.wav && " +
        c.make;
    ASSERT_EQ(std::system(setup.c_str()), 0) << setup;
    const Decoded d = decode(dir.path("source"));
    EXPECT_EQ(d.stderr_text, "");
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.count, length(d));
    const Samples reference = narrowed(output_of(in_dir + c.reference), c.bits);
    EXPECT_EQ(reference.size(), std::size_t(3 * 44100 * c.channels));
    EXPECT_TRUE(d.interleaved == reference) << "the samples differ from the narrowed reference";
    for (int ch = 0; ch < d.channels; ++ch) EXPECT_GT(rms(d.interleaved, d.channels, ch), 1000);
}

INSTANTIATE_TEST_SUITE_P(Made, WideSources, testing::ValuesIn(wide_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- sources made here the way they reach users ------------------------------

struct MadeCase {
    const char* name;
    // Shell commands run in a folder holding a.wav (two seconds, stereo,
    // 44100 Hz) and b.wav (one and a half, mono, 48000 Hz); they make source.
    const char* make;
    int channels;
    int rate;
    // Samples per channel: a command printing the reference's s16le samples
    // at the channels and rate above, run in the same folder.
    const char* reference;
    int slack;
    // How far the length expected at the start may be off.
    int estimate_slack = 2 * 1152;
};

std::vector<MadeCase> made_cases() {
    return {
        // FFmpeg's Vorbis decoder keeps the overlap of one block where a link
        // ends (128 samples here); Opus has no such seam.
        {"chained_vorbis_links_alike",
         "ffmpeg -v error -i a.wav -c:a libvorbis 1.ogg && cp 1.ogg 2.ogg && cat 1.ogg 2.ogg > "
         "source",
         2, 44100, "for f in 1.ogg 2.ogg; do ffmpeg -v error -i $f -f s16le -; done", 256},
        // The packets of the second link count at the first link's rate.
        {"chained_vorbis_of_two_formats",
         "ffmpeg -v error -i a.wav -c:a libvorbis 1.ogg && ffmpeg -v error -i b.wav -c:a libvorbis "
         "2.ogg && cat 1.ogg 2.ogg > source",
         2, 44100,
         "for f in 1.ogg 2.ogg; do ffmpeg -v error -i $f -f s16le -ac 2 -ar 44100 -; done", 400,
         8000},
        {"chained_opus",
         "ffmpeg -v error -i a.wav -c:a libopus 1.opus && ffmpeg -v error -i b.wav -c:a libopus "
         "2.opus && cat 1.opus 2.opus > source",
         2, 48000, "for f in 1.opus 2.opus; do ffmpeg -v error -i $f -f s16le -ac 2 -; done", 0},
        {"flac_of_six_channels_mixed_down",
         "sox -n -r 44100 -c 6 -b 16 six.wav synth 2 sine 200 sine 300 sine 400 sine 500 sine 600 "
         "sine 700 vol 0.3 && flac -s -o source six.wav",
         2, 44100, "sox six.wav -t raw -c 2 - 2>/dev/null", 0},
        {"mp3_after_zero_bytes",
         "head -c 3000 /dev/zero > source && ffmpeg -v error -i a.wav -c:a libmp3lame -f mp3 - >> "
         "source",
         2, 44100,
         "ffmpeg -v error -i a.wav -c:a libmp3lame -f mp3 - | ffmpeg -v error -i - -f s16le -", 0},
        {"mp3_after_junk_without_xing",
         "head -c 777 /dev/zero | tr '\\0' J > source && ffmpeg -v error -i a.wav -c:a libmp3lame "
         "-write_xing 0 -id3v2_version 0 -f mp3 - >> source",
         2, 44100,
         "ffmpeg -v error -i a.wav -c:a libmp3lame -write_xing 0 -id3v2_version 0 -f mp3 - | "
         "ffmpeg -v error -f mp3 -i - -f s16le -",
         0},
        {"m4a_aac_without_its_priming", "ffmpeg -v error -i a.wav -c:a aac -f ipod source", 2,
         44100, "sox a.wav -t raw -", 0},
        {"m4a_alac", "ffmpeg -v error -i a.wav -c:a alac -f ipod source", 2, 44100,
         "sox a.wav -t raw -", 0},
        {"wavpack", "wavpack -q -y a.wav -o s.wv && mv s.wv source", 2, 44100, "sox a.wav -t raw -",
         0},
        // libmpg123 takes the LAME tag's delay and padding off as FFmpeg does.
        {"free_format_mp3_with_a_lame_tag", "lame --quiet --freeformat -b 320 a.wav source", 2,
         44100, "sox a.wav -t raw -", 0, 0},
        {"free_format_mp3_mono_48000", "lame --quiet --freeformat -b 160 b.wav source", 1, 48000,
         "sox b.wav -t raw -", 0, 0},
        // Without a LAME tag (lame cannot seek back in a pipe to write it).
        {"free_format_mp3_after_zero_bytes",
         "head -c 3000 /dev/zero > source && lame --quiet --freeformat -b 320 a.wav - >> source", 2,
         44100, "lame --quiet --freeformat -b 320 a.wav - | mpg123 -q -s -", 0},
    };
}

class MadeSources : public testing::TestWithParam<MadeCase> {};

TEST_P(MadeSources, DecodeWholeAndInTheirFirstFormat) {
    const MadeCase& c = GetParam();
    if (!have_tools({"ffmpeg", "sox", "flac", "wavpack", "lame", "mpg123"}))
        GTEST_SKIP() << "a tool is missing";
    TempDir dir;
    const std::string in_dir = "cd '" + dir.path("") + "' && ";
    const std::string setup =
        in_dir +
        "sox -n -r 44100 -c 2 -b 16 a.wav synth 2 sine 440 sine 660 vol 0.7 && "
        "sox -n -r 48000 -c 1 -b 16 b.wav synth 1.5 sine 330 vol 0.7 && " +
        c.make;
    ASSERT_EQ(std::system(setup.c_str()), 0) << setup;
    const Decoded d = decode(dir.path("source"));
    EXPECT_EQ(d.stderr_text, "");
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, c.rate);
    const std::string reference = output_of(in_dir + c.reference);
    const std::size_t expected = reference.size() / (2 * static_cast<std::size_t>(c.channels));
    EXPECT_NEAR(double(length(d)), double(expected), c.slack);
    EXPECT_NEAR(double(d.count), double(length(d)), c.estimate_slack);
    for (int ch = 0; ch < d.channels; ++ch) EXPECT_GT(rms(d.interleaved, d.channels, ch), 1000);
}

INSTANTIATE_TEST_SUITE_P(Tools, MadeSources, testing::ValuesIn(made_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audio
