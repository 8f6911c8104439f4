#pragma once

// A source decoded through FFmpeg's libraries (libavformat, libavcodec,
// libswresample), fenced in: opened with the one demuxer the reader's own
// look at the file chose, reading only the reader's open file (no other file
// nor URL can be opened from inside it), with only the decoders of audio
// codecs we take, and without a word on standard error. What FFmpeg 5.1
// cannot decode (32-bit FLAC, free-format MPEG audio) is decoded by the
// format's reference library instead (reference_decoders.h), its samples
// converted and its tags read as FFmpeg's would be.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoder/audio/source_signature.h"
#include "encoder/audio/source_tags.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace audio {

class FrameDecoder;
struct VisibleFile;

class DecodedSource {
  public:
    DecodedSource();
    DecodedSource(const DecodedSource&) = delete;
    DecodedSource& operator=(const DecodedSource&) = delete;
    ~DecodedSource();

    // Opens the source in file (never closed here) as the kind given, its
    // stream beginning start bytes into the file (past junk the demuxer would
    // take for part of it), and decodes up to its first samples to learn its
    // format. Returns false when it cannot, with reason() saying why.
    // decoder, when given, is taken instead of the one the stream's first
    // bytes call for (so that both can be compared on one stream).
    bool open(std::FILE* file, Signature kind, std::size_t start = 0,
              std::optional<Decoder> decoder = std::nullopt);

    // The format every sample comes out in: the first decoded samples' rate,
    // and their channels (1 or 2; more are mixed down to stereo). A change
    // of rate or channels later in the stream is converted to this.
    int channels() const { return out_channels_; }
    int sample_rate() const { return out_rate_; }
    // Samples per channel the source will give, as its container states or
    // its frames add up to without decoding them; 0 when unknown.
    std::uint64_t expected_samples() const { return expected_samples_; }

    // Decodes up to frames samples per channel, interleaved 16-bit, into out.
    // Returns how many; 0 at the end of the stream; -1 when decoding fails
    // (a corrupt stream, or one that ends before the length its container
    // states), with reason() saying why.
    long read(std::int16_t* out, std::size_t frames);

    const std::string& reason() const { return reason_; }

    // The source's metadata and front cover, from its container.
    SourceTags tags() const;

    void close();

  private:
    friend SourceTags read_container_tags(const std::string& path, bool aiff);

    bool open_container(std::FILE* file, const char* demuxer, std::size_t start = 0);
    bool open_free_format_mpeg(std::FILE* file, std::size_t start);
    bool open_ffmpeg_decoder();
    bool start_decoding(double seconds, std::uint64_t packets);
    void close_container();
    bool count_length(std::FILE* file, const char* demuxer, std::size_t start, double& seconds,
                      std::uint64_t& packets);
    int next_frame();
    bool convert_frame();
    bool set_up_converter();
    bool drain_converter();
    bool append_converted(const std::uint8_t* const* in, int in_samples);
    bool fail(int error);
    bool fail(const std::string& reason);

    // What the demuxer's reads see of the file.
    std::unique_ptr<VisibleFile> visible_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* converter_ = nullptr;
    // Decodes instead of codec_ what FFmpeg cannot.
    std::unique_ptr<FrameDecoder> reference_;
    int stream_ = -1;
    bool draining_ = false;
    bool ended_ = false;

    // The input format the converter is set up for.
    int in_rate_ = 0;
    int in_format_ = -1;
    int in_order_ = -1;
    int in_channels_ = 0;
    std::uint64_t in_mask_ = 0;

    int out_channels_ = 0;
    int out_rate_ = 0;
    std::uint64_t expected_samples_ = 0;
    // The stream's length where its container states it exactly, in seconds
    // (< 0: not stated) and in samples at the first samples' rate; a stream
    // that ends more than stated_slack_ samples short of it is refused.
    double stated_seconds_ = -1;
    std::uint64_t stated_samples_ = 0;
    std::uint64_t stated_slack_ = 0;
    // The byte the container says its sound reaches (0: it says none), and
    // the file that must still reach it when decoding ends.
    std::uint64_t sound_end_ = 0;
    std::FILE* file_ = nullptr;
    // Samples the decoder gave, each at its own rate.
    std::uint64_t decoded_samples_ = 0;
    std::uint64_t first_frame_samples_ = 0;
    // Where the stream's last packet begins, when its frame is to be cut to
    // the packet's stated length (MP4); INT64_MIN (no timestamp) otherwise.
    std::int64_t last_packet_pts_ = INT64_MIN;

    // Converted samples not yet handed out: interleaved, from pending_at_.
    std::vector<std::int16_t> pending_;
    std::size_t pending_at_ = 0;
    std::string reason_;
};

// The tags of a WAV or AIFF file, which the reader walks itself, through the
// same library's demuxer of its kind; none when it cannot be read.
SourceTags read_container_tags(const std::string& path, bool aiff);

}  // namespace audio
