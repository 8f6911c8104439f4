#pragma once

// Proof that an MP3 holds its source: it is decoded with libmpg123 (the
// reference decoder of MPEG audio), its length is held to the source's, and
// a loudness profile of it, block by block, to the source's.
//
// The profile is small: per block of PROFILE_BLOCK_SECONDS, the mean square
// level of each channel (and of their mid, for a stereo source, which a mono
// encoding holds). It is taken on the samples an encoder is given, so a run
// keeps a few numbers per second of each job rather than its samples, and the
// same profile is taken of the decoded output. Blocks where the source is
// silent are not compared: there the encoder's noise has nothing to be held
// to. The tolerances come from measurements of music, speech, noise and
// silence at every rate and mode sornavi-batch encodes (docs/sornavi-batch.md).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encoder/audio/sample_frame.h"

namespace audio {

// The profile's block, in seconds of audio.
inline constexpr double PROFILE_BLOCK_SECONDS = 0.5;
// A source block below this level (dBFS) counts as silence and is not compared.
inline constexpr double PROFILE_SILENCE_DB = -50.0;
// The most a block's level may differ from the source's, in dB.
inline constexpr double PROFILE_TOLERANCE_DB = 6.0;

class SoundProfile {
  public:
    // channels: 1 or 2; sample_rate in Hz.
    SoundProfile(int channels, int sample_rate);

    // Samples per channel of two planar arrays (right ignored for one channel).
    void add(const std::int16_t* left, const std::int16_t* right, int samples);
    void add(std::span<const std::int16_t, MAX_FRAME_SAMPLES> left,
             std::span<const std::int16_t, MAX_FRAME_SAMPLES> right, int samples) {
        add(left.data(), right.data(), samples);
    }
    // Interleaved samples of full scale 1.0, samples per channel.
    void add_interleaved(const float* samples, std::size_t count);
    // Closes the last, partial block; nothing may be added afterwards.
    void finish();

    int channels() const { return channels_; }
    int sample_rate() const { return rate_; }
    std::uint64_t samples() const { return samples_; }
    std::size_t blocks() const { return levels_.size() / kLevels; }
    // The level of a block in dBFS: which 0 left (or the one channel), 1
    // right, 2 the mid (L + R) / 2 of a stereo source.
    double level(std::size_t block, int which) const {
        return levels_[block * kLevels + static_cast<std::size_t>(which)];
    }
    // The samples per channel a full block holds, and the last block's.
    long block_length() const { return block_length_; }
    long last_block_length() const { return last_length_; }

  private:
    static constexpr std::size_t kLevels = 3;
    void end_block(long length);

    int channels_;
    int rate_;
    long block_length_;
    long filled_ = 0;
    long last_length_ = 0;
    double sums_[kLevels] = {0, 0, 0};
    std::uint64_t samples_ = 0;
    bool finished_ = false;
    std::vector<float> levels_;
};

// What an MP3 made from a source must hold.
struct OutputExpectation {
    // The source's profile, finished, with its rate and samples per channel.
    const SoundProfile* source = nullptr;
    // The output carries an info tag: a gapless decoding gives the source's
    // samples exactly (resampled: as the encoder's resampler gives them).
    bool gapless = false;
    // Without one, the decoding gives the encoder's delay, the source and
    // the encoder's padding; -1 where the encoder did not report them (an
    // output checked later), which then are libmp3lame's rule for the frame
    // size the output has.
    long encoder_delay = -1;
    long encoder_padding = -1;
};

// libmp3lame's padding after samples_out samples (at the output rate) in
// frames of frame_size, behind its delay of 576: what fills the last frame,
// and at least 576 more.
long lame_padding(std::uint64_t samples_out, int frame_size);
inline constexpr long LAME_ENCODER_DELAY = 576;
// mpg123's own decoder delay, which a decoding without an info tag keeps.
inline constexpr long MPG123_DECODER_DELAY = 529;

// Decodes the MP3 at path and holds it to expected. Returns an empty string
// when it holds, otherwise why not: "verification: 2,646,000 samples
// decoded, 2,650,112 expected", "verification: seconds 41 to 43 are 18 dB
// quieter than the source", "verification: the MP3 cannot be decoded: ...".
// worst_db, if given, learns the largest deviation of a compared block's
// level from the source's (how the tolerance was chosen).
std::string verify_mp3(const std::string& path, const OutputExpectation& expected,
                       double* worst_db = nullptr);

// 9812 as "9,812".
std::string grouped_number(std::uint64_t value);

}  // namespace audio
