#pragma once

// One job's encoding: a source read frame by frame and turned into MP3
// frames by libmp3lame.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/audio/loudness.h"
#include "encoder/audio/output_verifier.h"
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

    // Variable bit rate in the library's default VBR mode: its quality, 0
    // (best) ... 9 (smallest); -1 keeps the constant bit rate. bitrate_kbps
    // is then not used.
    int vbr_quality = -1;
    // Average bit rate in kbit/s (0: off); bitrate_kbps is then not used.
    std::uint32_t abr_kbps = 0;
    // The LAME info tag (Xing header with LAME's extension: frame count, seek
    // table, encoder delay and padding) in the first frame. Always written
    // with VBR and ABR; with a constant bit rate only when asked, so the
    // window's bare stream stays as it is.
    bool info_tag = false;
    // Measure the loudness of the samples encoded (ReplayGain), and keep
    // room for its values in the tag.
    bool replaygain = false;
    // Leave the quality to the library (its own default for the bit-rate
    // mode, as the lame program has it without -q); compression_level is
    // then not used.
    bool library_quality = false;
    // Keep what proves the output afterwards (output_verifier.h): the
    // profile of the samples encoded and the encoder's delay and padding.
    bool verify = false;

    bool constant_bitrate() const { return vbr_quality < 0 && abr_kbps == 0; }
    bool writes_info_tag() const { return info_tag || !constant_bitrate(); }
    bool operator==(const EncodeSettings&) const = default;
};

// Turns one source file into an MPEG Layer III stream. With the window's
// settings that is a bare constant-bit-rate stream: no info tag frame, no
// ID3 tag. The caller writes every byte the stream returns to the output
// file itself, and, where asked for, the ID3v2 tag before the frames
// (leading_tag) and the finished info tag over the first frame (info_frame).
//
// One stream serves one job; call, in this order and each once:
//
//   start(settings); open_source(path); [set_tags(tags);] prepare();
//   (create the output file, write leading_tag())
//   for (;;) {
//       int n = read_frame(left, right);
//       int bytes = encode(left, right, n, mp3);  // -1: mp3 buffer too small
//       (write bytes)
//       if (n == 0) break;
//   }
//   (write finish(mp3) bytes; write info_frame() at leading_tag().size(),
//    over the placeholder frame the stream began with; close the output file)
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
    // SoundReader::open); types: whether anything but a regular file is read.
    void open_source(const std::string& path, std::string_view named_kind = {},
                     FileTypes types = FileTypes::any);
    // Has the output begin with an ID3v2 tag of these texts (UTF-8; empty
    // ones are left out) and cover, before prepare. Without it (and without
    // replaygain) the output has no tag.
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
    // Flushes the frames the encoder still holds into mp3, takes the
    // finished info tag frame, and releases the encoder. Returns the bytes
    // placed there, or -1 when mp3 is too small.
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

    // The ID3v2 tag the output begins with, set by prepare; empty for none.
    // With replaygain it holds the widest values, as room kept for the
    // measured ones (see id3v2_tag's padded_size).
    const std::vector<unsigned char>& leading_tag() const { return leading_tag_; }
    // The tags given by set_tags.
    const SourceTags& tags() const { return tags_; }
    // The finished info tag frame, set by finish; empty when none is written.
    const std::vector<unsigned char>& info_frame() const { return info_frame_; }
    // The loudness measured (replaygain), after the last encode; null
    // otherwise. The stream gives it up.
    std::unique_ptr<LoudnessMeter> take_loudness() { return std::move(meter_); }
    // With verify, after finish: what the output must hold. The stream
    // keeps the profile it points to.
    OutputExpectation expectation() const;

  private:
    void release_encoder();

    lame_global_struct* lame_ = nullptr;
    SoundReader reader_;
    EncodeSettings settings_;
    int frame_size_ = MAX_FRAME_SAMPLES;
    int output_rate_ = 0;
    std::int32_t expected_ = 0;
    int frames_at_finish_ = 0;
    SourceTags tags_;
    std::vector<unsigned char> leading_tag_;
    std::vector<unsigned char> info_frame_;
    std::unique_ptr<LoudnessMeter> meter_;
    std::unique_ptr<SoundProfile> profile_;
    long encoder_delay_ = -1;
    long encoder_padding_ = -1;
};

// For tests of the verification only: called with every encode's sample
// count after the profile has taken the samples and before the encoder
// does; returns the count the encoder is given (and may change the
// samples). Null, as every program leaves it, changes nothing.
using EncoderInputSeam = int (*)(std::int16_t* left, std::int16_t* right, int samples);
void set_encoder_input_seam(EncoderInputSeam seam);

}  // namespace audio
