// The loudness meter against libebur128, the reference implementation of
// EBU R128 loudness, on the same samples: rates from 8 to 96 kHz, one and two
// channels, gated quiet parts, silence, too short to measure, an album.

#include "encoder/audio/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace audio {
namespace {

// Both channels are filled even when channels is 1, so feed can copy two arrays without asking;
// the meter and Reference then leave right out.
struct Signal {
    int channels;
    int rate;
    std::vector<std::int16_t> left, right;
};

// Tones and noise in both channels at the given level, the second half at
// another level (a quiet or loud passage for the gates to weigh).
Signal make_signal(int channels, int rate, double seconds, double level, double second_level) {
    Signal s{channels, rate, {}, {}};
    const auto count = static_cast<std::size_t>(seconds * rate);
    // A fixed seed makes each run produce the same samples, so a failure repeats exactly.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double gain = i < count / 2 ? level : second_level;
        // The product and sum wrap modulo 2^32, which is defined for unsigned integers; the
        // generator relies on it.
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give a value in [0, 1), so the noise lies in [-0.5,
        // 0.5).
        const double n = static_cast<double>(noise >> 8) / (1u << 24) - 0.5;
        const double l =
            std::sin(2 * M_PI * 60 * t) * 0.3 + std::sin(2 * M_PI * 3000 * t) * 0.3 + n;
        const double r = std::sin(2 * M_PI * 440 * t) * 0.5 + n * 0.5;
        // The sum can reach 1.1 times the gain: 22000 at level 20000, but 99000 at level 90000. It
        // has to be clamped before the cast, which would otherwise wrap the value instead of
        // clipping it.
        s.left.push_back(
            static_cast<std::int16_t>(std::lround(std::clamp(l * gain, -32768.0, 32767.0))));
        s.right.push_back(
            static_cast<std::int16_t>(std::lround(std::clamp(r * gain, -32768.0, 32767.0))));
    }
    return s;
}

// Feeds the meter as an encoder does, in frames of up to 1152 samples (here
// of a changing size, so that frames and 100 ms blocks do not line up).
void feed(LoudnessMeter& meter, const Signal& s) {
    // The meter takes spans of fixed extent, so whole arrays are passed; past the first n samples
    // they still hold older frames, and only the count given to add keeps those out.
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left{}, right{};
    std::size_t at = 0, turn = 0;
    const std::size_t sizes[] = {1152, 576, 1000, 1, 384};
    while (at < s.left.size()) {
        const std::size_t n = std::min(sizes[turn++ % 5], s.left.size() - at);
        std::copy_n(s.left.begin() + static_cast<long>(at), n, left.begin());
        std::copy_n(s.right.begin() + static_cast<long>(at), n, right.begin());
        meter.add(left, right, static_cast<int>(n));
        at += n;
    }
}

// Owns the library's state and frees it in the destructor. A copy would free the same state twice,
// so the album test holds these through pointers.
struct Reference {
    ebur128_state* state;
    explicit Reference(const Signal& s)
        : state(ebur128_init(static_cast<unsigned>(s.channels), static_cast<unsigned long>(s.rate),
                             EBUR128_MODE_I)) {
        std::vector<std::int16_t> interleaved;
        for (std::size_t i = 0; i < s.left.size(); ++i) {
            interleaved.push_back(s.left[i]);
            if (s.channels == 2) interleaved.push_back(s.right[i]);
        }
        // The library counts frames, one sample per channel, so the length of left is right for
        // stereo too, not the interleaved size.
        ebur128_add_frames_short(state, interleaved.data(), s.left.size());
    }
    ~Reference() { ebur128_destroy(&state); }
    double loudness() const {
        // Stays at minus infinity if the call fails without writing a result.
        double out = -HUGE_VAL;
        ebur128_loudness_global(state, &out);
        return out;
    }
};

// Null when create refuses the format, which callers must check unless they know it is accepted.
std::unique_ptr<LoudnessMeter> measure(const Signal& s) {
    auto meter = LoudnessMeter::create(s.channels, s.rate);
    if (meter) feed(*meter, s);
    return meter;
}

TEST(LoudnessMeter, AgreesWithLibebur128) {
    struct Case {
        const char* name;
        int channels, rate;
        double seconds, level, second_level;
    };
    // The second levels choose which gate acts. 300 against 16000 is about 35 dB down: above the
    // absolute gate, dropped by the relative one. 4000 against 12000 is only 9.5 dB down and stays
    // in. 0.45 s at 44.1 kHz is 19845 samples, four full 4410-sample steps and so exactly one
    // block.
    const Case cases[] = {
        {"loud stereo 44.1 kHz", 2, 44100, 6, 20000, 20000},
        {"stereo 48 kHz, a quiet half below the relative gate", 2, 48000, 8, 16000, 300},
        {"mono 22.05 kHz", 1, 22050, 5, 9000, 9000},
        {"mono 8 kHz", 1, 8000, 5, 12000, 4000},
        {"stereo 96 kHz", 2, 96000, 3, 5000, 5000},
        {"stereo 11.025 kHz, clipped", 2, 11025, 4, 90000, 90000},
        {"a quiet half below the absolute gate", 2, 44100, 6, 8000, 3},
        {"just over one block", 2, 44100, 0.45, 10000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Signal s = make_signal(c.channels, c.rate, c.seconds, c.level, c.second_level);
        const auto meter = measure(s);
        ASSERT_TRUE(meter);
        const double expected = Reference(s).loudness();
        // Makes sure the case really measures something before a difference is taken.
        ASSERT_TRUE(std::isfinite(expected));
        EXPECT_NEAR(meter->loudness(), expected, 0.001);
    }
}

TEST(LoudnessMeter, SilenceAndLessThanOneBlockAreNotMeasured) {
    // A block needs 17640 samples at this rate; 0.39 s gives 17199, so only three of its four
    // steps are complete.
    for (const double seconds : {0.0, 0.3, 0.39}) {
        SCOPED_TRACE(seconds);
        const Signal s = make_signal(2, 44100, seconds, 20000, 20000);
        // Equality works for two infinities, whereas their difference is not a number.
        EXPECT_EQ(measure(s)->loudness(), -HUGE_VAL);
        EXPECT_EQ(Reference(s).loudness(), -HUGE_VAL);
    }
    Signal silence = make_signal(2, 44100, 3, 0, 0);
    EXPECT_EQ(measure(silence)->loudness(), -HUGE_VAL);
    // Loud, then a long silence (the filter's state decays to nothing), then
    // loud again: the second part measures as the first.
    Signal gap = make_signal(2, 44100, 2, 20000, 0);
    const Signal tail = make_signal(2, 44100, 2, 20000, 20000);
    // With the silent second half of the first signal this makes 21 s of zeros. The absolute gate
    // drops the silent blocks, so the loud parts decide the result.
    gap.left.insert(gap.left.end(), 44100 * 20, 0);
    gap.right.insert(gap.right.end(), 44100 * 20, 0);
    gap.left.insert(gap.left.end(), tail.left.begin(), tail.left.end());
    gap.right.insert(gap.right.end(), tail.right.begin(), tail.right.end());
    EXPECT_NEAR(measure(gap)->loudness(), Reference(gap).loudness(), 0.001);
}

TEST(LoudnessMeter, AlbumIsEveryBlockOfItsTracksGatedTogether) {
    // The second track is 20 dB or more below the first. Alone it would be measured, but the
    // album's relative gate drops it, so averaging the tracks' own figures would not give the
    // expected value.
    const Signal tracks[] = {make_signal(2, 44100, 5, 20000, 20000),
                             make_signal(2, 48000, 4, 2000, 1500),
                             make_signal(1, 22050, 3, 9000, 60)};
    std::vector<std::unique_ptr<LoudnessMeter>> meters;
    std::vector<std::unique_ptr<Reference>> references;
    // These two lists only borrow; the owning vectors above must outlive the calls that use them.
    std::vector<const LoudnessMeter*> ours;
    std::vector<ebur128_state*> theirs;
    for (const Signal& s : tracks) {
        meters.push_back(measure(s));
        references.push_back(std::make_unique<Reference>(s));
        ours.push_back(meters.back().get());
        theirs.push_back(references.back()->state);
    }
    double expected = 0;
    ASSERT_EQ(ebur128_loudness_global_multiple(theirs.data(), theirs.size(), &expected),
              EBUR128_SUCCESS);
    EXPECT_NEAR(LoudnessMeter::loudness_of(ours), expected, 0.001);
    // No meters means no blocks, the same result as silence.
    EXPECT_EQ(LoudnessMeter::loudness_of({}), -HUGE_VAL);
}

TEST(LoudnessMeter, RefusesWhatItCannotMeasure) {
    struct Case {
        int channels, rate;
    };
    // The rate must exceed twice the shelf's frequency, about 3364 Hz: 3000 fails and 4000 passes.
    for (const Case c : {Case{0, 44100}, Case{3, 44100}, Case{2, 3000}, Case{1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        EXPECT_FALSE(LoudnessMeter::create(c.channels, c.rate));
    }
    EXPECT_TRUE(LoudnessMeter::create(1, 4000));
}

TEST(LoudnessMeter, PeakIsTheLargestSampleOfEitherChannel) {
    auto meter = LoudnessMeter::create(2, 44100);
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left{}, right{};
    left[3] = 1000;
    // The magnitude of -32768 does not fit 16 bits; taken as an int it is 32768, exactly 1.0.
    right[7] = -32768;
    left[MAX_FRAME_SAMPLES - 1] = 32767;  // beyond the samples given
    meter->add(left, right, 100);
    EXPECT_DOUBLE_EQ(meter->peak(), 1.0);
    auto mono = LoudnessMeter::create(1, 44100);
    mono->add(left, right, 100);  // the right array is not a channel
    // A wrongly read right channel would give 1.0 here, and the sample past the count 32767 /
    // 32768.
    EXPECT_DOUBLE_EQ(mono->peak(), 1000 / 32768.0);
}

}  // namespace
}  // namespace audio
