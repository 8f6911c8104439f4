#pragma once

// Loudness of the samples an encoder is given, for ReplayGain 2.0 values:
// EBU R128 integrated loudness (libebur128) against the reference level of
// -18 LUFS, and the sample peak.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "encoder/audio/id3v2_tag.h"
#include "encoder/audio/sound_reader.h"

namespace audio {

// ReplayGain 2.0's reference level.
inline constexpr double kReplayGainReferenceLufs = -18.0;

class LoudnessMeter {
  public:
    // Null when libebur128 cannot measure such a source (out of memory).
    static std::unique_ptr<LoudnessMeter> create(int channels, int sample_rate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Adds samples per channel of the two arrays (right is ignored for one
    // channel). Allocates nothing.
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

    // libebur128's state (an unnamed struct there, so not declared here).
    struct State;
    std::unique_ptr<State> state_;
    int channels_ = 0;
    int peak_ = 0;  // the largest sample magnitude so far
    std::vector<std::int16_t> interleaved_;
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
