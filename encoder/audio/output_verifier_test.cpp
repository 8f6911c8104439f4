// The verifier's pieces: the loudness profile's levels and blocks, the
// padding rule a later check relies on (held to what libmp3lame reports),
// and verification of real encodings at the edges of length: an empty
// source, one sample, a frame exactly, a frame and one.

#include "encoder/audio/output_verifier.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "encoder/audio/encoder_stream.h"
#include "encoder/audio/testing/test_fixtures.h"

namespace audio {
namespace {

using fixtures::Samples;

// A square wave of amplitude `level` in the left channel, silence in the right.
Samples left_square(std::size_t count, std::int16_t level) {
    Samples s;
    for (std::size_t i = 0; i < count; ++i) {
        s.push_back(static_cast<std::int16_t>((i / 50) % 2 ? level : -level));
        s.push_back(0);
    }
    return s;
}

TEST(SoundProfile, LevelsPerChannelAndMidInBlocksOfHalfASecond) {
    SoundProfile profile(2, 44100);
    const Samples s = left_square(44100 + 11025, 16384);  // 1.25 s
    std::vector<std::int16_t> left, right;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        left.push_back(s[i]);
        right.push_back(s[i + 1]);
    }
    // In pieces that do not line up with the blocks.
    for (std::size_t at = 0; at < left.size(); at += 1000) {
        const int n = static_cast<int>(std::min<std::size_t>(1000, left.size() - at));
        profile.add(left.data() + at, right.data() + at, n);
    }
    profile.finish();
    ASSERT_EQ(profile.blocks(), 3u);
    EXPECT_EQ(profile.block_length(), 22050);
    EXPECT_EQ(profile.last_block_length(), 11025);
    EXPECT_EQ(profile.samples(), 55125u);
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_NEAR(profile.level(b, 0), 20 * std::log10(0.5), 0.01);   // half of full scale
        EXPECT_EQ(profile.level(b, 1), -120.0);                         // silence's floor
        EXPECT_NEAR(profile.level(b, 2), 20 * std::log10(0.25), 0.01);  // (L + R) / 2
    }

    // The decoded side's float samples give the same levels.
    SoundProfile decoded(2, 44100);
    std::vector<float> interleaved;
    for (const std::int16_t v : s) interleaved.push_back(static_cast<float>(v) / 32768.0f);
    decoded.add_interleaved(interleaved.data(), interleaved.size() / 2);
    decoded.finish();
    ASSERT_EQ(decoded.blocks(), 3u);
    for (std::size_t b = 0; b < 3; ++b)
        for (int which = 0; which < 3; ++which)
            EXPECT_NEAR(decoded.level(b, which), profile.level(b, which), 1e-4);
}

TEST(OutputVerifier, GroupedNumbers) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},        {999, "999"},           {1000, "1,000"},
        {9812, "9,812"}, {2646000, "2,646,000"}, {1234567890, "1,234,567,890"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(grouped_number(value), text);
}

// Encodes samples (interleaved, channels) as a run does, into mp3_path;
// the stream is left finished, with its expectation.
void encode(const std::string& wav_path, const std::string& mp3_path, EncodeSettings settings,
            EncoderStream& stream) {
    settings.verify = true;
    std::FILE* file = std::fopen(mp3_path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left{}, right{};
    std::vector<unsigned char> mp3(MP3_BUFFER_BYTES);
    stream.start(settings);
    stream.open_source(wav_path);
    stream.prepare();
    for (;;) {
        const int n = stream.read_frame(left, right);
        const int bytes = stream.encode(left, right, n, mp3);
        ASSERT_GE(bytes, 0);
        std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), file);
        if (n == 0) break;
    }
    const int bytes = stream.finish(mp3);
    ASSERT_GE(bytes, 0);
    std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), file);
    if (!stream.info_frame().empty()) {
        std::fseek(file, 0, SEEK_SET);
        std::fwrite(stream.info_frame().data(), 1, stream.info_frame().size(), file);
    }
    stream.close_source();
    std::fclose(file);
}

TEST(OutputVerifier, EdgesOfLengthVerifyAndThePaddingRuleIsTheEncoders) {
    fixtures::TempDir dir;
    struct Rate {
        std::uint32_t rate, channels, kbps;
        int frame_size;
    };
    // MPEG-1 frames of 1152 samples, MPEG-2 frames of 576, at rates the
    // encoder keeps.
    for (const Rate& r : {Rate{44100, 2, 128, 1152}, Rate{22050, 1, 64, 576}}) {
        for (const std::size_t count :
             {std::size_t{0}, std::size_t{1}, std::size_t{575}, std::size_t{576}, std::size_t{1151},
              std::size_t{1152}, std::size_t{1153}, std::size_t{30001}}) {
            for (const bool gapless : {false, true}) {
                SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(count) + " samples" +
                             (gapless ? ", info tag" : ""));
                Samples s = fixtures::interleaved(count * r.channels);
                const std::string source =
                    dir.write("source.wav", fixtures::wav(r.channels, r.rate, s));
                EncodeSettings settings;
                settings.bitrate_kbps = r.kbps;
                settings.info_tag = gapless;
                EncoderStream stream;
                encode(source, dir.path("out.mp3"), settings, stream);
                const OutputExpectation expected = stream.expectation();
                EXPECT_EQ(expected.encoder_delay, LAME_ENCODER_DELAY);
                EXPECT_EQ(expected.encoder_padding, lame_padding(count, r.frame_size));
                EXPECT_EQ(verify_mp3(dir.path("out.mp3"), expected), "");
                // A later check knows neither; the rule stands in for them.
                OutputExpectation later = expected;
                later.encoder_delay = later.encoder_padding = -1;
                EXPECT_EQ(verify_mp3(dir.path("out.mp3"), later), "");
                // One sample more in the source is a failure where the
                // length is known to the sample: with the info tag, or with
                // the padding the encoder reported. (Without either, the
                // bare stream's whole frames hide it.)
                SoundProfile longer(static_cast<int>(r.channels), static_cast<int>(r.rate));
                std::vector<std::int16_t> one(1, 0);
                for (std::size_t i = 0; i <= count; ++i) longer.add(one.data(), one.data(), 1);
                longer.finish();
                OutputExpectation wrong = expected;
                wrong.source = &longer;
                EXPECT_NE(verify_mp3(dir.path("out.mp3"), wrong).find(" expected"),
                          std::string::npos);
                if (gapless) {
                    later.source = &longer;
                    EXPECT_NE(verify_mp3(dir.path("out.mp3"), later).find(" expected"),
                              std::string::npos);
                }
            }
        }
    }
}

TEST(OutputVerifier, NotAnMp3AndNoFileAreReasonsToo) {
    fixtures::TempDir dir;
    SoundProfile source(2, 44100);
    const std::vector<std::int16_t> second(44100, 1000);
    source.add(second.data(), second.data(), 44100);
    source.finish();
    OutputExpectation expected;
    expected.source = &source;
    expected.gapless = true;
    EXPECT_EQ(verify_mp3(dir.path("none.mp3"), expected)
                  .rfind("verification: the MP3 cannot be opened: ", 0),
              0u);
    const std::string text = dir.write("text.mp3", std::string(5000, 'x'));
    EXPECT_EQ(verify_mp3(text, expected), "verification: 0 samples decoded, 44,100 expected");
}

}  // namespace
}  // namespace audio
