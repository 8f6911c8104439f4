#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "encoder/audio/sound_reader.h"
#include "encoder/audio/source_tags.h"

// libmp3lame's encoder handle; only encoder_stream.cpp sees lame.h.
struct lame_global_struct;

namespace audio {

// Bytes of the caller's mp3 buffer: enough for the output of any one encode
// call and for the flush.
inline constexpr std::size_t MP3_BUFFER_BYTES = 16384;

// What one job hands to the encoder.
struct EncodeSettings {
    // Target bit rate in kbit/s; 0 lets the library choose. Must be a Layer
    // III bit rate of the MPEG version the output sample rate selects.
    std::uint32_t bitrate_kbps = 128;
    // The encoder's quality, 0 best ... 9 fastest; above 9 is taken as 9.
    std::uint32_t compression_level = 1;
    // 0 STEREO, 1 JOINT STEREO, 2 DUAL CHANNEL, 3 MONO; any other value leaves
    // the choice to the library.
    std::uint32_t channel_mode = 0;
};

// Turns one source file into a bare constant-bit-rate MPEG Layer III stream:
// no VBR/Info header frame, no ID3 tag (unless set_tags asks for one). The caller writes every byte
// the stream returns to the output file itself.
//
// One stream serves one job; call, in this order and each once:
//
//   start(settings); open_source(path); prepare();
//   (create the output file)
//   for (;;) {
//       int n = read_frame(left, right);
//       int bytes = encode(left, right, n, mp3);  // -1: mp3 buffer too small
//       (write bytes)
//       if (n == 0) break;
//   }
//   (write finish(mp3) bytes, close the output file)
//   close_source();
//
// The caller owns the two sample arrays and the mp3 buffer and reuses them for
// every frame and job: nothing is allocated per frame. Problems with the
// source or the parameters end the process (see fatal.h) before the output
// file would be created; read and close failures end it with code 2.
//
// Streams share no state, so separate jobs may run in separate threads, one
// stream per thread; a stream itself belongs to one thread at a time.
class EncoderStream {
  public:
    EncoderStream() = default;
    EncoderStream(const EncoderStream&) = delete;
    EncoderStream& operator=(const EncoderStream&) = delete;
    // Releases an encoder and a source still held (a job abandoned midway).
    ~EncoderStream();

    // Creates the encoder and gives it the job's settings.
    void start(const EncodeSettings& settings);
    // Opens the source and gives its channels, rate and length to the encoder.
    // named_kind: what the source's name says it holds, when content that is
    // not recognised must be refused rather than read as raw PCM (see
    // SoundReader::open).
    void open_source(const std::string& path, std::string_view named_kind = {});
    // Has the stream begin with an ID3v2 tag of these texts (UTF-8; empty
    // ones are left out), before prepare. Without it the stream has no tag.
    void set_tags(const SourceTags& tags);
    // Lets the library settle its parameters; refuses a bit rate that is not
    // legal at the output sample rate the library chose.
    void prepare();

    // Reads the next frame: returns the samples per channel read, 0 once the
    // source is exhausted; frame_size() entries of each array are written.
    int read_frame(std::span<std::int16_t, MAX_FRAME_SAMPLES> left,
                   std::span<std::int16_t, MAX_FRAME_SAMPLES> right);
    // Encodes samples per channel from the arrays into mp3 (from its start).
    // Returns the bytes placed there, often 0 while the encoder fills up, or -1
    // when mp3 is too small (the caller's to report).
    int encode(std::span<const std::int16_t, MAX_FRAME_SAMPLES> left,
               std::span<const std::int16_t, MAX_FRAME_SAMPLES> right, int samples,
               std::span<unsigned char> mp3);
    // Flushes the frames the encoder still holds into mp3 and releases the
    // encoder. Returns the bytes placed there, or -1 when mp3 is too small.
    int finish(std::span<unsigned char> mp3);
    void close_source();

    // Frames completed by the encoder so far (0 after prepare).
    int frames_encoded() const;
    // The number of frames the job is expected to give: an estimate from the
    // source's length, corrected as reading goes on, so it is never below
    // frames_encoded() after a read_frame.
    int frames_expected() const { return expected_; }

    // Samples per channel in one frame (1152 above 24000 Hz output, else 576);
    // set by prepare.
    int frame_size() const { return frame_size_; }
    // Output sample rate the library chose; set by prepare.
    int output_sample_rate() const { return output_rate_; }
    // The source as the reader sees it (format, channels, rate, length).
    const SoundReader& source() const { return reader_; }

  private:
    void release_encoder();

    lame_global_struct* lame_ = nullptr;
    SoundReader reader_;
    EncodeSettings settings_;
    int frame_size_ = MAX_FRAME_SAMPLES;
    int output_rate_ = 0;
    std::int32_t expected_ = 0;
    int frames_at_finish_ = 0;
};

}  // namespace audio
