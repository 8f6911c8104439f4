#pragma once

// Loudness of the samples an encoder is given, for ReplayGain 2.0 values:
// EBU R128 integrated loudness (ITU-R BS.1770: K-weighting, 400 ms blocks every
// 100 ms, gated at -70 LUFS and 10 LU below the mean) against the reference
// level of -18 LUFS, and the sample peak.
//
// Measured here rather than through libebur128: the meter runs on every
// sample an encoder takes, and the library's per-sample filter cost several
// percent of a fast encoding. The test holds this meter to the library's
// figures.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "encoder/audio/id3v2_tag.h"
#include "encoder/audio/sample_frame.h"

namespace audio {

// ReplayGain 2.0's reference level.
inline constexpr double kReplayGainReferenceLufs = -18.0;

class LoudnessMeter {
  public:
    // Null for what cannot be measured: other than one or two channels, or a
    // rate too low for the K-weighting filter (its shelf sits at 1.7 kHz).
    static std::unique_ptr<LoudnessMeter> create(int channels, int sample_rate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Adds samples per channel of the two arrays (right is ignored for one
    // channel). Allocates only to keep a 400 ms block every 100 ms.
    void add(std::span<const std::int16_t, MAX_FRAME_SAMPLES> left,
             std::span<const std::int16_t, MAX_FRAME_SAMPLES> right, int samples);

    // Integrated loudness in LUFS; -infinity for silence or less than one
    // 400 ms block.
    double loudness() const;
    // The largest sample magnitude, 1.0 being full scale.
    double peak() const;

    // Integrated loudness of several measurements taken as one (an album).
    static double loudness_of(const std::vector<const LoudnessMeter*>& meters);

  private:
    LoudnessMeter() = default;
    void end_sub_block();

    // The K-weighting filter as two biquads (the shelf, then the high-pass
    // whose numerator is 1, -2, 1), on samples as they come (full scale
    // 32768; the energies are scaled once per 100 ms).
    struct Biquad {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    Biquad shelf_, high_pass_;
    // Per channel: the last two inputs, shelf outputs and filter outputs.
    struct History {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    };
    History history_[2];

    int channels_ = 0;
    int peak_ = 0;               // the largest sample magnitude so far
    long sub_block_length_ = 0;  // samples in 100 ms
    long sub_block_filled_ = 0;
    double sub_block_sum_ = 0;  // squares of the filtered samples so far
    // The last four 100 ms energies (a 400 ms block), and how many so far.
    double sub_blocks_[4] = {0, 0, 0, 0};
    long sub_blocks_seen_ = 0;
    // Every 400 ms block's mean square above the absolute gate.
    std::vector<double> blocks_;
};

// One measurement's ReplayGain values.
struct ReplayGain {
    double gain_db = 0;
    double peak = 0;
    bool measured = false;  // false when the loudness could not be measured
};
ReplayGain replay_gain(double loudness, double peak);

// The TXXX frames players read: REPLAYGAIN_TRACK_GAIN and _PEAK, then
// REPLAYGAIN_ALBUM_GAIN and _PEAK ("-3.21 dB", "0.987654"). A value that
// was not measured is left out.
std::vector<UserText> replay_gain_texts(const ReplayGain& track, const ReplayGain& album);
// Texts at least as long as any replay_gain_texts gives: the room an
// output's tag keeps for the values until they are known.
std::vector<UserText> widest_replay_gain_texts();

}  // namespace audio
