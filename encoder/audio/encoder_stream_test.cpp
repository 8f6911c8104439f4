/*
 * Runs synthetic tones through the encoder stream and judges the MP3 from outside: a small header
 * parser walks the frames, and mpg123 decodes them so that lengths and levels can be compared with
 * the source. Many cases share encode_file, which holds the call order: start, open_source,
 * prepare, then read_frame and encode in turn until a read gives nothing, then finish and
 * close_source. It also follows the estimate of frames that progress rests on. Refusals and
 * library errors end the process, so those tests run the stream in a child process and check its
 * exit code and message.
 */
#include "encoder/audio/encoder_stream.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "encoder/audio/testing/test_fixtures.h"

namespace audio {
namespace {

using namespace fixtures;
using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::StartsWith;

// ---- sources -----------------------------------------------------------------

// Left a loud 440 Hz tone, right a quiet 1000 Hz one: a swapped, lost or
// mangled channel shows in the decoded levels.
constexpr double kLeftAmplitude = 12000;
constexpr double kRightAmplitude = 3000;

// The rate sets the pitch of the tones and nothing else. The file's header is written separately
// and may state another rate, as in ExtremeAcceptedRatesEncodeAndEnd.
Samples tones(int channels, int rate, int samples_per_channel) {
    Samples s;
    s.reserve(static_cast<std::size_t>(channels) * samples_per_channel);
    for (int i = 0; i < samples_per_channel; ++i) {
        const double t = static_cast<double>(i) / rate;
        s.push_back(
            static_cast<std::int16_t>(kLeftAmplitude * std::sin(2 * std::numbers::pi * 440 * t)));
        if (channels == 2)
            s.push_back(static_cast<std::int16_t>(kRightAmplitude *
                                                  std::sin(2 * std::numbers::pi * 1000 * t)));
    }
    return s;
}

// ---- the batch run's loop ------------------------------------------------------

struct Encoded {
    int frame_size = 0;
    int output_rate = 0;
    // The estimate right after prepare, before a single frame is read; the two final counts are
    // taken after finish and so include the frames it flushed.
    int initial_expected = 0;
    int final_encoded = 0;
    int final_expected = 0;
    Bytes mp3;
};

// Drives one stream exactly as the batch run does and checks, on the way,
// what must hold after every step.
Encoded encode_file(const std::string& source, const EncodeSettings& settings,
                    const std::string& output) {
    Encoded e;
    EncoderStream stream;
    stream.start(settings);
    stream.open_source(source);
    stream.prepare();
    // Read after prepare: the output rate may differ from the source's when the library resamples,
    // and the frame size follows from the MPEG version that rate belongs to.
    e.frame_size = stream.frame_size();
    e.output_rate = stream.output_sample_rate();
    e.initial_expected = stream.frames_expected();
    EXPECT_EQ(stream.frames_encoded(), 0);

    std::FILE* out = std::fopen(output.c_str(), "wb");
    EXPECT_TRUE(out);
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left, right;
    std::array<unsigned char, MP3_BUFFER_BYTES> mp3;
    for (;;) {
        const int n = stream.read_frame(left, right);
        // Checked between reading and encoding, at each step, so progress worked out from the two
        // counts cannot pass 100 percent.
        EXPECT_GE(stream.frames_expected(), stream.frames_encoded());
        const int bytes = stream.encode(left, right, n, mp3);
        EXPECT_GE(bytes, 0);
        if (bytes > 0) std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), out);
        // The empty read marks the end of the source. From here on the estimate has to be near the
        // real count, even for a source whose length was unknown, with at most two frames still
        // held in the encoder.
        if (n == 0) {
            EXPECT_EQ(bytes, 0) << "encoding nothing gives nothing";
            EXPECT_LE(stream.frames_expected(), stream.frames_encoded() + 2);
            break;
        }
    }
    // The encoder works behind its input, so the last frames come out here. They have to be
    // written before the file is closed, or the frame count and the decoded length would both fall
    // short.
    const int flushed = stream.finish(mp3);
    EXPECT_GT(flushed, 0) << "the encoder still held frames";
    std::fwrite(mp3.data(), 1, static_cast<std::size_t>(flushed), out);
    std::fclose(out);
    stream.close_source();
    e.final_encoded = stream.frames_encoded();
    e.final_expected = stream.frames_expected();
    // Read back from disk after fclose, so the bytes checked are the ones mpg123 gets to see.
    e.mp3 = read_bytes(output);
    return e;
}

// ---- our own look at the frames ----------------------------------------------

struct FrameHeader {
    int version;  // 10 = MPEG-1, 20 = MPEG-2, 25 = MPEG-2.5
    int bitrate;  // kbit/s
    int rate;     // Hz
    int mode;     // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    std::size_t offset;
    // Whole frame in bytes, header included, so offset + length is where the next header has to
    // be.
    std::size_t length;
};

// Walks the file frame by frame from its first byte; every frame must be a
// Layer III frame with a valid header, and the last must end exactly at the
// end of the file (so there is nothing before, between or after: no ID3 tag).
std::vector<FrameHeader> layer3_frames(const Bytes& mp3, std::string& problem) {
    // Indexed by the header's four bitrate bits. Entries 0 (free format) and 15 (invalid) are
    // refused before the lookup and are there to keep the index straight.
    static constexpr int mpeg1_kbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 160, 192, 224, 256, 320, -1};
    // Serves MPEG-2.5 as well as MPEG-2.
    static constexpr int mpeg2_kbps[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                           64, 80, 96, 112, 128, 144, 160, -1};
    // One row each for MPEG-1, MPEG-2 and MPEG-2.5, every rate half of the one above it.
    static constexpr int rates[3][3] = {
        {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    std::vector<FrameHeader> frames;
    std::size_t at = 0;
    while (at < mp3.size()) {
        if (mp3.size() - at < 4) {
            // On success the string is left untouched, so callers pass in an empty one and compare
            // it afterwards. The frames found before the problem are returned either way, which
            // means the vector alone does not tell a good file from a broken one.
            problem = "truncated header at " + std::to_string(at);
            return frames;
        }
        // Plain char may be signed, and then a byte of FF would compare as -1 and not match 0xFF.
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(mp3[at + i]); };
        // The sync word is eleven set bits: the whole first byte and the top three of the second.
        if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) {
            problem = "no frame sync at " + std::to_string(at);
            return frames;
        }
        const int version_bits = b(1) >> 3 & 3;
        const int layer_bits = b(1) >> 1 & 3;
        const int bitrate_index = b(2) >> 4;
        const int rate_index = b(2) >> 2 & 3;
        const int padding = b(2) >> 1 & 1;
        // Layer III is coded as 1, and 1 is also the reserved version, 3 the reserved rate.
        // Refusing these here keeps the table lookups below in range and the division by the rate
        // away from zero.
        if (layer_bits != 1 || version_bits == 1 || rate_index == 3 || bitrate_index == 0 ||
            bitrate_index == 15) {
            problem = "not a valid Layer III header at " + std::to_string(at);
            return frames;
        }
        FrameHeader f;
        // The two bits code MPEG-1 as 3, MPEG-2 as 2 and MPEG-2.5 as 0.
        f.version = version_bits == 3 ? 10 : version_bits == 2 ? 20 : 25;
        f.bitrate = f.version == 10 ? mpeg1_kbps[bitrate_index] : mpeg2_kbps[bitrate_index];
        f.rate = rates[f.version == 10 ? 0 : f.version == 20 ? 1 : 2][rate_index];
        f.mode = b(3) >> 6;
        f.offset = at;
        // A frame holds 1152 samples in MPEG-1 and 576 otherwise, and samples / 8 x 1000 gives the
        // two factors. At 128 kbit/s and 44100 Hz, 144000 x 128 / 44100 is 417.96, cut to 417, or
        // 418 with the padding byte. The cut has to come before the padding is added.
        f.length = static_cast<std::size_t>(
            (f.version == 10 ? 144000 : 72000) * f.bitrate / f.rate + padding);
        if (at + f.length > mp3.size()) {
            problem = "frame runs past the end at " + std::to_string(at);
            return frames;
        }
        frames.push_back(f);
        at += f.length;
    }
    return frames;
}

// A VBR/Info header frame keeps its tag right after the side information;
// the library writes it blank first and fills it in only when asked to.
bool is_info_frame(const Bytes& mp3, const FrameHeader& frame) {
    const bool mono = frame.mode == 3;
    // Length of the side information, which follows the four header bytes directly. Two channels
    // count as stereo whatever the mode, so dual channel takes the larger size too.
    const std::size_t side = frame.version == 10 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const Bytes tag = mp3.substr(frame.offset + 4 + side, 4);
    const Bytes body = mp3.substr(frame.offset + 4, frame.length - 4);
    return tag == "Xing" || tag == "Info" || body.find_first_not_of('\0') == Bytes::npos;
}

// ---- a real decoder --------------------------------------------------------------

bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Decodes with mpg123, keeping the encoder's delay and padding; interleaved.
std::optional<Samples> decode(const std::string& mp3_path, const std::string& raw_path) {
    const std::string command =
        "mpg123 -q --no-gapless -e s16 -s '" + mp3_path + "' > '" + raw_path + "' 2>/dev/null";
    // A failed decoder gives no value at all, which keeps it apart from a file that decodes to
    // zero samples.
    if (std::system(command.c_str()) != 0) return std::nullopt;
    const Bytes raw = read_bytes(raw_path);
    // Two bytes make a sample, in the machine's own byte order as mpg123 writes them, so the bytes
    // can be copied straight over.
    Samples s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// Level of one channel: starts at the channel's index and steps over the others. A full sine of
// amplitude A gives A / sqrt(2). Without samples the result is 0 and no division takes place.
double rms(const Samples& interleaved_samples, int channels, int which) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = which; i < interleaved_samples.size(); i += channels, ++count)
        sum += static_cast<double>(interleaved_samples[i]) * interleaved_samples[i];
    return count ? std::sqrt(sum / count) : 0;
}

// ---- encoding across bit rates, rates and modes --------------------------------------

struct EncodeCase {
    const char* name;
    bool aiff;
    int channels;
    int rate;
    EncodeSettings settings;
    // What the frames must say: MPEG version (10, 20, 25), bit rate, mode.
    int version;
    int bitrate;
    int mode;
};

class Encoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encoding, GivesBareLayer3FramesThatDecodeToTheSource) {
    const EncodeCase& c = GetParam();
    if (!have_tool("mpg123")) GTEST_SKIP() << "mpg123 is not installed";
    TempDir dir;
    const int samples = c.rate * 2 + 123;  // two seconds and a partial frame
    const Samples s = tones(c.channels, c.rate, samples);
    // The name has no extension, so WAV and AIFF have to be told apart by their content.
    const std::string source =
        dir.write("source", c.aiff ? aiff(c.channels, c.rate, s) : wav(c.channels, c.rate, s));
    const std::string output = dir.path("source.mp3");

    testing::internal::CaptureStderr();
    const Encoded e = encode_file(source, c.settings, output);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the library stays quiet";

    std::string problem;
    const std::vector<FrameHeader> frames = layer3_frames(e.mp3, problem);
    ASSERT_EQ(problem, "");
    ASSERT_FALSE(frames.empty());
    // Ties the stream's own count to the frames really in the file, flushed ones included.
    EXPECT_EQ(static_cast<int>(frames.size()), e.final_encoded);
    // A blank placeholder counts as an info frame too. One left at the front would decode as an
    // extra frame of silence.
    EXPECT_FALSE(is_info_frame(e.mp3, frames.front()));
    for (const FrameHeader& f : frames) {
        ASSERT_EQ(f.version, c.version) << "frame at " << f.offset;
        ASSERT_EQ(f.rate, e.output_rate) << "frame at " << f.offset;
        ASSERT_EQ(f.bitrate, c.bitrate) << "frame at " << f.offset;
        ASSERT_EQ(f.mode, c.mode) << "frame at " << f.offset;
    }
    EXPECT_EQ(e.frame_size, c.version == 10 ? 1152 : 576);

    const std::optional<Samples> decoded = decode(output, dir.path("decoded.raw"));
    ASSERT_TRUE(decoded);
    // Mode 3 decodes to one channel even when the source had two, as in the mono_mode row.
    const int out_channels = c.mode == 3 ? 1 : 2;
    const double length = static_cast<double>(decoded->size()) / out_channels;
    // The source's length at the output rate, plus the encoder's delay and the
    // padding of the last frame: never less, at most three frames more.
    const double source_length = static_cast<double>(samples) * e.output_rate / c.rate;
    EXPECT_GE(length, source_length);
    EXPECT_LE(length, source_length + 3 * e.frame_size);

    // Levels are compared where the tones can be expected to survive. Mixing stereo down to mono
    // changes the left level, and at low bit rates the encoder may drop too much.
    if (c.bitrate >= 64 && c.mode != 3) {
        // The left channel has to land at 8485 give or take 1200, the right one at 2121 give or
        // take 300. The ranges lie far apart, so swapped channels fail both checks.
        EXPECT_NEAR(rms(*decoded, 2, 0), kLeftAmplitude / std::sqrt(2.0), kLeftAmplitude * 0.1);
        if (c.channels == 2) {
            EXPECT_NEAR(rms(*decoded, 2, 1), kRightAmplitude / std::sqrt(2.0),
                        kRightAmplitude * 0.1);
        }
    }
}

// Mind the order: the arguments are bit rate, mode, level, while the settings take bit rate,
// level, mode. So at(128, 0, 12) becomes {128, 12, 0}: level 12 in mode 0. A bit rate of 0 leaves
// the choice to the library.
EncodeSettings at(std::uint32_t kbps, std::uint32_t mode = 0, std::uint32_t level = 5) {
    return {kbps, level, mode};
}

// After the settings each row lists the version, bit rate and mode its frames must show. The rows
// with a mono source ask for mode 0 like the others and still expect 3, since one channel can be
// coded in no other way.
INSTANTIATE_TEST_SUITE_P(BitRates, Encoding,
                         testing::Values(
                             // CD-rate stereo at every MPEG-1 bit rate from 80 up; at lower ones
                             // the library picks a lower output rate, and so MPEG-2 or MPEG-2.5.
                             EncodeCase{"cd_64_resampled", false, 2, 44100, at(64), 20, 64, 0},
                             EncodeCase{"cd_80", false, 2, 44100, at(80), 10, 80, 0},
                             EncodeCase{"cd_96", false, 2, 44100, at(96), 10, 96, 0},
                             EncodeCase{"cd_112", false, 2, 44100, at(112), 10, 112, 0},
                             EncodeCase{"cd_128", false, 2, 44100, at(128), 10, 128, 0},
                             EncodeCase{"cd_160", false, 2, 44100, at(160), 10, 160, 0},
                             EncodeCase{"cd_192", false, 2, 44100, at(192), 10, 192, 0},
                             EncodeCase{"cd_224", false, 2, 44100, at(224), 10, 224, 0},
                             EncodeCase{"cd_256", false, 2, 44100, at(256), 10, 256, 0},
                             EncodeCase{"cd_320", false, 2, 44100, at(320), 10, 320, 0},
                             EncodeCase{"cd_library_chooses", false, 2, 44100, at(0), 10, 128, 0},
                             EncodeCase{"cd_32_resampled", false, 2, 44100, at(32), 20, 32, 0},
                             EncodeCase{"cd_8_resampled", false, 2, 44100, at(8), 25, 8, 0},
                             EncodeCase{"aiff_cd_128", true, 2, 44100, at(128), 10, 128, 0},
                             EncodeCase{"joint_stereo", false, 2, 44100, at(128, 1), 10, 128, 1},
                             EncodeCase{"dual_channel", false, 2, 44100, at(128, 2), 10, 128, 2},
                             EncodeCase{"mono_mode", false, 2, 44100, at(128, 3), 10, 128, 3},
                             EncodeCase{"mono_48000_192", false, 1, 48000, at(192), 10, 192, 3},
                             EncodeCase{"mono_32000_56", false, 1, 32000, at(56), 10, 56, 3},
                             EncodeCase{"mono_22050_8_resampled", false, 1, 22050, at(8), 25, 8, 3},
                             EncodeCase{"mono_22050_64", false, 1, 22050, at(64), 20, 64, 3},
                             EncodeCase{"mono_22050_144", false, 1, 22050, at(144), 20, 144, 3},
                             EncodeCase{"stereo_22050_160", false, 2, 22050, at(160), 20, 160, 0},
                             EncodeCase{"stereo_24000_96", false, 2, 24000, at(96), 20, 96, 0},
                             EncodeCase{"mono_16000_40", false, 1, 16000, at(40), 20, 40, 3},
                             EncodeCase{"mono_11025_64", false, 1, 11025, at(64), 25, 64, 3},
                             EncodeCase{"stereo_8000_24", false, 2, 8000, at(24), 25, 24, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- decoded sources ---------------------------------------------------------

struct DecodedSourceCase {
    // Serves as the file's extension, from which ffmpeg picks the container, and as the first part
    // of the test's name.
    const char* kind;
    // ffmpeg's options that make the kind from a WAV.
    const char* options;
    bool lossless;
    int channels;
    int rate;
};

class DecodedSources : public testing::TestWithParam<DecodedSourceCase> {};

// A source made by ffmpeg from a WAV encodes as the WAV does: to the very
// same bytes when it is lossless, else to the WAV's length within the
// encoder's delay and padding; and progress spans the whole job, though Ogg
// and MPEG audio state no length of their own.
TEST_P(DecodedSources, EncodeAsTheirWavDoes) {
    const DecodedSourceCase& c = GetParam();
    if (!have_tool("ffmpeg") || !have_tool("mpg123")) GTEST_SKIP() << "ffmpeg or mpg123 missing";
    TempDir dir;
    const int samples = c.rate * 2 + 123;
    const std::string wav_path =
        dir.write("source.wav", wav(c.channels, c.rate, tones(c.channels, c.rate, samples)));
    const std::string source = dir.path(std::string("source.") + c.kind);
    const std::string make =
        "ffmpeg -loglevel error -i '" + wav_path + "' " + c.options + " '" + source + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    // Runs before stderr is captured, so the check for silence below concerns the converted source
    // alone.
    const Encoded from_wav = encode_file(wav_path, at(0), dir.path("wav.mp3"));
    testing::internal::CaptureStderr();
    const Encoded e = encode_file(source, at(0), dir.path("out.mp3"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The estimate is made before any audio has been encoded, so for a source that states no
    // length the stream has to find it out by the end of prepare.
    EXPECT_NEAR(e.initial_expected, e.final_encoded, 2);

    // Equal bytes settle length and level at once, so nothing has to be decoded.
    if (c.lossless) {
        EXPECT_TRUE(e.mp3 == from_wav.mp3) << "the FLAC's MP3 differs from the WAV's";
        return;
    }
    const std::optional<Samples> decoded = decode(dir.path("out.mp3"), dir.path("decoded.raw"));
    ASSERT_TRUE(decoded);
    const int out_channels = c.channels;
    const double length = static_cast<double>(decoded->size()) / out_channels;
    // Scaling to the output rate compares durations, not sample counts. That matters for Opus,
    // which does not code 22050 Hz and so reaches the encoder at another rate than the WAV.
    const double source_length = static_cast<double>(samples) * e.output_rate / c.rate;
    // The bounds are a frame wider on either side than in Encoding, because a lossy source need
    // not decode to exactly the WAV's length.
    EXPECT_GE(length, source_length - e.frame_size);
    EXPECT_LE(length, source_length + 4 * e.frame_size);
    EXPECT_NEAR(rms(*decoded, out_channels, 0), kLeftAmplitude / std::sqrt(2.0),
                kLeftAmplitude * 0.1);
}

// Four kinds, one or two channels and two rates make 16 cases. The cases keep pointers to string
// literals, which stay valid after the local table is gone.
std::vector<DecodedSourceCase> decoded_source_cases() {
    struct Kind {
        const char* name;
        const char* options;
        bool lossless;
    };
    const Kind kinds[] = {{"flac", "-c:a flac", true},
                          {"ogg", "-c:a libvorbis", false},
                          {"opus", "-c:a libopus", false},
                          {"mp3", "-c:a libmp3lame -b:a 160k", false}};
    std::vector<DecodedSourceCase> cases;
    for (const Kind& kind : kinds)
        for (int channels : {1, 2})
            for (int rate : {22050, 48000})
                cases.push_back({kind.name, kind.options, kind.lossless, channels, rate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Tools, DecodedSources, testing::ValuesIn(decoded_source_cases()),
                         [](const auto& info) {
                             return std::string(info.param.kind) + "_" +
                                    std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(info.param.rate);
                         });

// ---- the expected-frame estimate ---------------------------------------------------

TEST(FramesExpected, TenSecondsOfCdStereoAt128) {
    TempDir dir;
    const std::string source = dir.write("cd.wav", wav(2, 44100, tones(2, 44100, 441000)));
    const Encoded e = encode_file(source, at(128, 0, 1), dir.path("cd.mp3"));
    EXPECT_EQ(e.frame_size, 1152);
    // 441000 / 1152 is 382.8, cut to 382, and two frames are added for what the encoder holds
    // back.
    EXPECT_EQ(e.initial_expected, 384);
    EXPECT_GE(e.final_expected, e.final_encoded - 2);
    EXPECT_LE(e.final_expected, e.final_encoded);
}

TEST(FramesExpected, ResampledSourceCountsOutputFrames) {
    TempDir dir;
    // 44100 Hz stereo resampled to 16000 Hz at 32 kbit/s: 441000 samples
    // become 160000, or 277 frames of 576.
    const std::string source = dir.write("cd.wav", wav(2, 44100, tones(2, 44100, 441000)));
    const Encoded e = encode_file(source, at(32), dir.path("cd.mp3"));
    EXPECT_EQ(e.output_rate, 16000);
    // 160000 / 576 is cut to 277, so 279 are expected.
    EXPECT_EQ(e.initial_expected, 2 + 160000 / 576);
}

// A pipe has no size, so a raw source read from one has no sample count.
TEST(FramesExpected, SourceWithoutLength) {
    TempDir dir;
    const std::string fifo = dir.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int stereo_samples = 44100 * 3;
    // Plain descriptors: a stdio stream blocked on the full pipe would hold
    // the lock that flushing stderr takes.
    std::thread writer([&] {
        // Opening a pipe for writing waits for a reader, and writing waits once the pipe is full.
        // Both need open_source and read_frame to run on another thread meanwhile.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const Bytes data = pcm_be(tones(2, 44100, stereo_samples));
        std::size_t done = 0;
        while (fd >= 0 && done < data.size()) {
            // A write to a pipe may take a part of the data, so each round goes on from what was
            // accepted. An error ends the loop, and the close that follows lets the reader see the
            // end.
            const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        ::close(fd);
    });

    EncoderStream stream;
    stream.start(at(128));
    testing::internal::CaptureStderr();
    stream.open_source(fifo);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Assuming raw pcm input file\n");
    EXPECT_EQ(stream.source().sample_count(), NO_SAMPLE_COUNT);
    stream.prepare();
    EXPECT_EQ(stream.frames_expected(), 3728272);

    std::array<std::int16_t, MAX_FRAME_SAMPLES> left, right;
    std::array<unsigned char, MP3_BUFFER_BYTES> mp3;
    int n;
    // Counts the empty read at the end too. Of the 132300 stereo samples 132299 remain, which are
    // 114 full frames of 1152 and a rest of 971: 115 reads with data and one without, 116 in all.
    int reads = 0;
    do {
        n = stream.read_frame(left, right);
        ++reads;
        ASSERT_GE(stream.encode(left, right, n, mp3), 0);
        // Without a length the estimate must stand still while data comes in. The empty read
        // corrects it, so that round is left out and the checks after the loop take over.
        if (n) {
            EXPECT_EQ(stream.frames_expected(), 3728272);
        }
    } while (n > 0);
    EXPECT_LE(stream.frames_expected(), stream.frames_encoded() + 2);
    EXPECT_GE(stream.frames_expected(), stream.frames_encoded());
    EXPECT_GT(stream.finish(mp3), 0);
    stream.close_source();
    // Joined after the source has been read to its end and closed, when the writer can no longer
    // be waiting for room in the pipe.
    writer.join();
    // The first four bytes went to recognising the header: a pipe cannot seek
    // back, so one stereo sample is lost.
    EXPECT_EQ(reads, (stereo_samples - 1 + 1151) / 1152 + 1);
}

// The reader's limits: the lowest rate the library can resample from without
// corrupting its memory, and the highest a 32-bit rate holds.
TEST(FramesExpected, ExtremeAcceptedRatesEncodeAndEnd) {
    struct Case {
        int rate;
        int samples;
        int output_rate;
        int expected;
    };
    // 3000 samples at 1000 Hz become 24000 at 8000 Hz, and 24000 / 576 is cut to 41, so 43 are
    // expected. At the highest rate 30000 samples shrink to less than one at 48000 Hz, which
    // leaves the two added frames.
    for (const Case& c :
         {Case{1000, 3000, 8000, 2 + 3000 * 8 / 576}, Case{2147483647, 30000, 48000, 2}}) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        // The tones are made for 8000 Hz and the header alone states the extreme rate. Pitch does
        // not matter here, as the checks look at frames and counts.
        const std::string source = dir.write("s.wav", wav(1, c.rate, tones(1, 8000, c.samples)));
        const Encoded e = encode_file(source, at(0), dir.path("s.mp3"));
        EXPECT_EQ(e.output_rate, c.output_rate);
        EXPECT_EQ(e.initial_expected, c.expected);
        std::string problem;
        EXPECT_FALSE(layer3_frames(e.mp3, problem).empty());
        EXPECT_EQ(problem, "");
    }
}

// ---- settings ---------------------------------------------------------------------

TEST(EncodeSettingsReach, QualityAboveNineIsNine) {
    TempDir dir;
    const std::string source = dir.write("s.wav", wav(2, 44100, tones(2, 44100, 44100)));
    const Bytes level12 = encode_file(source, at(128, 0, 12), dir.path("12.mp3")).mp3;
    const Bytes level9 = encode_file(source, at(128, 0, 9), dir.path("9.mp3")).mp3;
    const Bytes level2 = encode_file(source, at(128, 0, 2), dir.path("2.mp3")).mp3;
    EXPECT_EQ(level12, level9);
    // Shows that the level reaches the encoder at all; without this, equal files for 12 and 9
    // would prove nothing.
    EXPECT_NE(level9, level2);
}

// Every job is its own encoder: the same job twice, even in two threads at
// once, gives the same bytes.
TEST(EncodeSettingsReach, JobsInParallelThreadsAreIndependent) {
    TempDir dir;
    const std::string a = dir.write("a.wav", wav(2, 44100, tones(2, 44100, 30000)));
    const std::string b = dir.write("b.wav", wav(1, 22050, tones(1, 22050, 30000)));
    // Each job is first run alone as the reference. The two differ in rate, channels and bit rate,
    // so state shared between encoders would be likely to show in the bytes.
    const Bytes alone_a = encode_file(a, at(192), dir.path("a0.mp3")).mp3;
    const Bytes alone_b = encode_file(b, at(64), dir.path("b0.mp3")).mp3;
    Bytes together_a, together_b;
    std::thread ta([&] { together_a = encode_file(a, at(192), dir.path("a1.mp3")).mp3; });
    std::thread tb([&] { together_b = encode_file(b, at(64), dir.path("b1.mp3")).mp3; });
    // Both joins have to come before the comparison, since the threads assign the results it
    // reads.
    ta.join();
    tb.join();
    EXPECT_EQ(together_a, alone_a);
    EXPECT_EQ(together_b, alone_b);
}

// ---- refusals ----------------------------------------------------------------------

struct RefusedBitrate {
    const char* name;
    int channels;
    int rate;
    std::uint32_t kbps;
    const char* line;
};

class BitrateRefused : public testing::TestWithParam<RefusedBitrate> {};

TEST_P(BitrateRefused, InPrepareWithCode1) {
    const RefusedBitrate& c = GetParam();
    TempDir dir;
    const std::string source =
        dir.write("s.wav", wav(c.channels, c.rate, tones(c.channels, c.rate, 4000)));
    // The statement runs in a child process, whose exit code and stderr are then matched. The text
    // has to name rates and bit rates of all three MPEG versions, not just the one that refused.
    // The blank in front keeps 8 from matching inside a number such as 128.
    EXPECT_EXIT(
        {
            EncoderStream stream;
            stream.start(at(c.kbps));
            stream.open_source(source);
            stream.prepare();
        },
        ExitedWithCode(1),
        testing::AllOf(StartsWith(c.line), HasSubstr("44100"), HasSubstr("22050"),
                       HasSubstr("11025"), HasSubstr(" 320"), HasSubstr(" 144"), HasSubstr(" 8")));
}

// By the tables in layer3_frames, 144 exists for MPEG-2 but not MPEG-1, 320 for MPEG-1 but not
// MPEG-2, and 100 for neither.
INSTANTIATE_TEST_SUITE_P(
    Tables, BitrateRefused,
    testing::Values(RefusedBitrate{"mpeg1_has_no_144", 2, 44100, 144,
                                   "Bitrate 144kbs not legal for 44100Hz output sampling.\n"},
                    RefusedBitrate{"mpeg1_has_no_144_at_48000", 2, 48000, 144,
                                   "Bitrate 144kbs not legal for 48000Hz output sampling.\n"},
                    RefusedBitrate{"mpeg2_has_no_320", 1, 22050, 320,
                                   "Bitrate 320kbs not legal for 22050Hz output sampling.\n"},
                    RefusedBitrate{"mpeg2_has_no_100", 2, 24000, 100,
                                   "Bitrate 100kbs not legal for 24000Hz output sampling.\n"},
                    // The library encodes MPEG-2.5 at no more than 64 kbit/s; asked for
                    // 128 it would quietly give 64.
                    RefusedBitrate{"mpeg25_stops_at_64", 1, 11025, 128,
                                   "Bitrate 128kbs not legal for 11025Hz output sampling.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The child stops in open_source, before prepare or any encoding, so a caller that opens its
// output later leaves no empty file behind.
TEST(EncoderFails, MissingSourceBeforeAnyOutput) {
    TempDir dir;
    const std::string source = dir.path("gone.wav");
    EXPECT_EXIT(
        {
            EncoderStream stream;
            stream.start(at(128));
            stream.open_source(source);
        },
        ExitedWithCode(1), StartsWith("Could not find \""));
}

// The result is dropped because the call is expected to end the process. The braces zero both
// channels, so the samples passed in are defined.
void encode_one_silent_frame(EncoderStream& stream) {
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left{}, right{};
    std::array<unsigned char, MP3_BUFFER_BYTES> mp3;
    stream.encode(left, right, MAX_FRAME_SAMPLES, mp3);
}

// The library's own failures (it returns them for lack of memory, or, as
// here, when it was never set up) end the process rather than reach the
// caller as a negative byte count.
TEST(EncoderFails, LibraryErrorEndsWithCode2) {
    EXPECT_EXIT(
        {
            EncoderStream stream;
            stream.start(at(128));
            encode_one_silent_frame(stream);
        },
        ExitedWithCode(2), testing::MatchesRegex("The MP3 encoder failed with error -[0-9]+\n"));
}

TEST(EncoderFails, TooSmallBufferIsTheCallersToReport) {
    TempDir dir;
    const std::string source = dir.write("s.wav", wav(2, 44100, tones(2, 44100, 44100)));
    EncoderStream stream;
    stream.start(at(320));
    stream.open_source(source);
    stream.prepare();
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left, right;
    // Far too small: a frame at 320 kbit/s and 44100 Hz takes 1044 or 1045 bytes.
    std::array<unsigned char, 16> tiny;
    int result = 0;
    // The first calls give 0 while the encoder is still filling up, so the loop goes on until a
    // frame is due and does not fit. Unlike other library errors this one is returned as -1 and
    // leaves the process running.
    while (result == 0 && stream.read_frame(left, right) > 0)
        result = stream.encode(left, right, MAX_FRAME_SAMPLES, tiny);
    EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace audio
