#pragma once

// The decoders of what FFmpeg 5.1 cannot decode, through the formats' own
// reference libraries: libFLAC for 32-bit FLAC, libmpg123 for free-format
// MPEG audio. They hand out their samples as FFmpeg's decoders do, frame by
// frame in an AVFrame of the same sample format and channel layout, so that
// DecodedSource converts them exactly as it converts FFmpeg's.
//
// Fenced in like FFmpeg: each reads only the reader's open file, through its
// FILE* (whose position it then owns), opens nothing else, and says nothing
// on standard error.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct AVFrame;
struct AVChannelLayout;

namespace audio {

class FrameDecoder {
  public:
    virtual ~FrameDecoder() = default;

    // Puts the next decoded samples into frame (unreferenced on entry).
    // Returns 1; 0 at the end of the stream; -1 when decoding fails, with
    // reason() saying why.
    virtual int next(AVFrame* frame) = 0;

    // Samples per channel the stream will give, and the count it states
    // (its encoder's frame count, before the gapless trim); 0 when unknown.
    virtual std::uint64_t expected_samples() const { return 0; }
    virtual std::uint64_t stated_samples() const { return 0; }

    const std::string& reason() const { return reason_; }

  protected:
    int fail(const std::string& reason);

  private:
    std::string reason_;
};

// A FLAC stream, native (after an ID3v2 tag, too) or in Ogg, from the start
// of file. stated is the layout its container gives its channels (FFmpeg's
// reading of a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment); FFmpeg's decoder
// keeps it while the channels are as many, and so does this one. Returns
// null when the stream cannot be opened, with reason saying why.
std::unique_ptr<FrameDecoder> open_libflac(std::FILE* file, bool ogg, const AVChannelLayout& stated,
                                           std::string& reason);

// MPEG audio from start bytes into file, read whole once to count its
// frames. Returns null when it cannot be opened, with reason saying why.
std::unique_ptr<FrameDecoder> open_libmpg123(std::FILE* file, std::uint64_t start,
                                             std::string& reason);

}  // namespace audio
