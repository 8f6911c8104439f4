/*
 * Wraps libFLAC and libmpg123 behind one pull interface, in which each call of next() fills an
 * AVFrame with one block of samples. An opening function builds the decoder, lets it read far
 * enough to know its format and length, and returns it only if that worked. libFLAC pushes frames
 * through callbacks, so its wrapper parks the caller's frame in a member for the callback to fill;
 * libmpg123 returns a buffer, which is copied into the frame. Both read through a FILE* they do
 * not own or close, so it must stay open as long as the decoder lives.
 */
#include "encoder/decoding/reference_decoders.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}
#include <FLAC/stream_decoder.h>
#include <mpg123.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace audio {

// Keeps the first reason, which is nearest the cause, and returns -1 so that next() can return the
// call's result directly.
int FrameDecoder::fail(const std::string& reason) {
    if (reason_.empty()) reason_ = reason;
    return -1;
}

namespace {

// An empty frame of the format, to be filled by the caller.
bool allocate_frame(AVFrame* frame, AVSampleFormat format, int rate, const AVChannelLayout& layout,
                    int samples) {
    // Format, sample count and layout have to be set before av_frame_get_buffer, which works out
    // the size of the planes from them.
    frame->format = format;
    frame->sample_rate = rate;
    frame->nb_samples = samples;
    if (av_channel_layout_copy(&frame->ch_layout, &layout) < 0) return false;
    return av_frame_get_buffer(frame, 0) >= 0;
}

// ---- FLAC --------------------------------------------------------------------

// The layouts FLAC assigns to its channel counts, as FFmpeg's decoder names
// them, so that a mix-down weighs the channels as on FFmpeg's path.
AVChannelLayout flac_layout(int channels) {
    switch (channels) {
        case 1:
            return AV_CHANNEL_LAYOUT_MONO;
        case 2:
            return AV_CHANNEL_LAYOUT_STEREO;
        case 3:
            return AV_CHANNEL_LAYOUT_SURROUND;
        case 4:
            return AV_CHANNEL_LAYOUT_QUAD;
        case 5:
            return AV_CHANNEL_LAYOUT_5POINT0;
        case 6:
            return AV_CHANNEL_LAYOUT_5POINT1;
        case 7:
            return AV_CHANNEL_LAYOUT_6POINT1;
        case 8:
            return AV_CHANNEL_LAYOUT_7POINT1;
        default:
            // Any count outside 1 to 8 has no assigned layout: only the number of channels is
            // recorded, with no speaker positions.
            return AVChannelLayout{AV_CHANNEL_ORDER_UNSPEC, channels, {}, nullptr};
    }
}

// Turns libFLAC's callbacks into next(). The static callbacks get the object as client pointer and
// talk to next() through frame_, got_frame_ and error_; once error_ is set it is never cleared, so
// later calls that reach the decoder fail too.
class FlacDecoder : public FrameDecoder {
  public:
    FlacDecoder(std::FILE* file, const AVChannelLayout& stated) : file_(file) {
        // A copy of its own, since a layout may hold allocated memory; the destructor releases it.
        av_channel_layout_copy(&stated_, &stated);
    }
    ~FlacDecoder() override {
        if (decoder_) FLAC__stream_decoder_delete(decoder_);
        av_channel_layout_uninit(&stated_);
    }

    bool open(bool ogg, std::string& reason) {
        decoder_ = FLAC__stream_decoder_new();
        if (!decoder_) {
            reason = "out of memory";
            return false;
        }
        // Whoever looked at the file before may have left its position anywhere, and libFLAC is to
        // start at the first byte.
        std::rewind(file_);
        const auto init =
            ogg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
        // The null callbacks are seek, tell, length, end-of-file and metadata: the stream is only
        // read forward. Passing this ties the decoder to the object's address, so the object must
        // not move afterwards.
        const FLAC__StreamDecoderInitStatus status =
            init(decoder_, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error, this);
        if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            reason = FLAC__StreamDecoderInitStatusString[status];
            return false;
        }
        // Reading the metadata now makes the total sample count available before the first frame.
        // error_ is checked as well because libFLAC can report an error through the callback and
        // still return success.
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || !error_.empty()) {
            reason = failure();
            return false;
        }
        return true;
    }

    int next(AVFrame* frame) override {
        // write() fills this frame during the process call below; the pointer is of use only until
        // next() returns.
        frame_ = frame;
        got_frame_ = false;
        // One process call may handle a metadata block or reach the end without giving a frame,
        // hence the loop. The state is tested first, so a stream that ended on the previous pass
        // returns 0.
        while (!got_frame_) {
            if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM)
                return 0;
            if (!FLAC__stream_decoder_process_single(decoder_) || !error_.empty())
                return fail(failure());
        }
        return 1;
    }

    // STREAMINFO's count, which FLAC in Ogg states too, where FFmpeg's
    // demuxer only counts the pages' packets.
    std::uint64_t expected_samples() const override {
        return FLAC__stream_decoder_get_total_samples(decoder_);
    }

  private:
    // What went wrong: the error libFLAC reported on the stream, else the
    // state it stopped in.
    std::string failure() const {
        if (!error_.empty()) return error_;
        return FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)];
    }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              std::size_t* bytes, void* client) {
        std::FILE* file = static_cast<FlacDecoder*>(client)->file_;
        // With no room in the buffer fread would return 0, which would be taken for the end of the
        // stream.
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        *bytes = std::fread(buffer, 1, *bytes, file);
        if (*bytes > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        return std::ferror(file) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT
                                 : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    // FFmpeg's decoder gives up to 16 bits as 16-bit samples, more as 32-bit
    // ones, shifted to the top of their width: so does this one.
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*,
                                                const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client) {
        // Runs inside process_single, called from next(). It cannot return a reason itself, so it
        // leaves one in error_ and aborts, and next() turns that into its own failure.
        auto* self = static_cast<FlacDecoder*>(client);
        // After an error libFLAC hands out the broken frame as silence and
        // goes on to the next one: the stream is refused instead. One call
        // gives one frame otherwise.
        if (!self->error_.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        if (self->got_frame_) {
            self->error_ = FLAC__StreamDecoderStateString[FLAC__STREAM_DECODER_ABORTED];
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const FLAC__FrameHeader& header = frame->header;
        const int channels = static_cast<int>(header.channels);
        const int bits = static_cast<int>(header.bits_per_sample);
        const int samples = static_cast<int>(header.blocksize);
        AVChannelLayout layout = {};
        // The container's layout holds only while the channel count matches and it names real
        // positions; otherwise the count alone decides.
        if (self->stated_.nb_channels == channels && self->stated_.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&layout, &self->stated_);
        else
            layout = flac_layout(channels);
        const bool wide = bits > 16;
        const bool made =
            allocate_frame(self->frame_, wide ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P,
                           static_cast<int>(header.sample_rate), layout, samples);
        // The frame has its own copy by now, so this one is released whether or not the allocation
        // worked.
        av_channel_layout_uninit(&layout);
        if (!made) {
            self->error_ = "out of memory";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Moves each sample's top bit to the top of its type: 24 bits shift by 32 - 24 = 8, 12
        // bits by 16 - 12 = 4, so a 12-bit -3 becomes -48; 16 and 32 bits shift by 0. The shift is
        // done unsigned because shifting a negative signed value left is undefined before C++20.
        const int shift = (wide ? 32 : 16) - bits;
        for (int c = 0; c < channels; ++c) {
            const FLAC__int32* in = buffer[c];
            if (wide) {
                auto* out = reinterpret_cast<std::int32_t*>(self->frame_->extended_data[c]);
                for (int i = 0; i < samples; ++i)
                    out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(in[i]) << shift);
            } else {
                auto* out = reinterpret_cast<std::int16_t*>(self->frame_->extended_data[c]);
                for (int i = 0; i < samples; ++i)
                    out[i] = static_cast<std::int16_t>(static_cast<std::uint32_t>(in[i]) << shift);
            }
        }
        // Ends the loop in next() and marks the frame as taken, so that a second one in the same
        // call is refused.
        self->got_frame_ = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                      void* client) {
        auto* self = static_cast<FlacDecoder*>(client);
        // This callback cannot stop the decoder; it only notes the first error, which write() and
        // next() then act on.
        if (self->error_.empty()) self->error_ = FLAC__StreamDecoderErrorStatusString[status];
    }

    std::FILE* file_;
    AVChannelLayout stated_ = {};
    FLAC__StreamDecoder* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool got_frame_ = false;
    std::string error_;
};

// ---- MPEG audio --------------------------------------------------------------

class Mpg123Decoder : public FrameDecoder {
  public:
    Mpg123Decoder(std::FILE* file, std::uint64_t start)
        : file_(file), start_(static_cast<off_t>(start)) {}
    ~Mpg123Decoder() override {
        // Frees the handle only; the file stays open for its owner.
        if (handle_) mpg123_delete(handle_);
    }

    bool open(std::string& reason) {
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        int error = MPG123_OK;
        handle_ = mpg123_new(nullptr, &error);
        if (!handle_) {
            reason = mpg123_plain_strerror(error);
            return false;
        }
        // Samples as float, FFmpeg's decoder's own format, in the stream's
        // own rate and channels; the gapless trim of a LAME tag as FFmpeg
        // makes it. The ID3v2 tag is the container's.
        const long* rates = nullptr;
        std::size_t count = 0;
        mpg123_rates(&rates, &count);
        bool set =
            mpg123_param(handle_, MPG123_ADD_FLAGS,
                         MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2, 0) == MPG123_OK &&
            mpg123_format_none(handle_) == MPG123_OK;
        // After format_none only float in mono or stereo is allowed again, at every rate the
        // library knows, so it neither picks another encoding nor resamples.
        for (std::size_t i = 0; set && i < count; ++i)
            set = mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO,
                                MPG123_ENC_FLOAT_32) == MPG123_OK;
        set = set && mpg123_replace_reader_handle(handle_, read, seek, nullptr) == MPG123_OK;
        // The order matters: callbacks are in place, the file stands at the stream's start, and
        // only then does the library open it, with this as the handle given to read() and seek().
        // getformat fills the fields next() uses until a format change is reported.
        if (!set || std::fseek(file_, start_, SEEK_SET) != 0 ||
            mpg123_open_handle(handle_, this) != MPG123_OK ||
            mpg123_getformat(handle_, &rate_, &channels_, &encoding_) != MPG123_OK) {
            reason = mpg123_strerror(handle_);
            return false;
        }
        // A LAME tag counts the encoder's frames; without one the count is
        // only guessed from the file's size.
        long delay = -1;
        // delay stays negative without a tag, and the stated count is then left at 0. The frame
        // count is taken before the scan below, which replaces it with the number of frames
        // actually found.
        mpg123_getstate(handle_, MPG123_ENC_DELAY, &delay, nullptr);
        const off_t stated_frames = delay >= 0 ? mpg123_framelength(handle_) : 0;
        // Free-format frames state no length: counting them reads the file
        // once, decoding nothing.
        if (mpg123_scan(handle_) != MPG123_OK) {
            reason = mpg123_strerror(handle_);
            return false;
        }
        const off_t length = mpg123_length(handle_);
        const int per_frame = mpg123_spf(handle_);
        // A negative length is the library's error value, and becomes 0 for unknown.
        expected_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        // 1000 stated frames of 1152 samples give 1152000, a count that still includes the delay
        // and padding that expected_ leaves out.
        if (stated_frames > 0 && per_frame > 0)
            stated_ = static_cast<std::uint64_t>(stated_frames) * static_cast<unsigned>(per_frame);
        return true;
    }

    int next(AVFrame* frame) override {
        for (;;) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            std::size_t bytes = 0;
            // audio points into the library's own buffer, which the next decoding call overwrites,
            // so the samples are copied out before returning.
            const int result = mpg123_decode_frame(handle_, &number, &audio, &bytes);
            if (result == MPG123_DONE) return 0;
            // Carries no samples: the new rate and channels are noted and the loop goes on to the
            // next frame, so the caller sees the change only in the frame it gets.
            if (result == MPG123_NEW_FORMAT) {
                if (mpg123_getformat(handle_, &rate_, &channels_, &encoding_) != MPG123_OK)
                    return fail(mpg123_strerror(handle_));
                continue;
            }
            if (result != MPG123_OK) return fail(mpg123_strerror(handle_));
            // The size calculation and the frame's format below assume interleaved float in one or
            // two channels; anything else would be misread.
            if (encoding_ != MPG123_ENC_FLOAT_32 || (channels_ != 1 && channels_ != 2))
                return fail(mpg123_plain_strerror(MPG123_BAD_OUTFORMAT));
            const std::size_t per_sample = sizeof(float) * static_cast<std::size_t>(channels_);
            // The gapless trim may take a whole frame.
            if (bytes < per_sample) continue;
            // In stereo a sample takes 4 * 2 = 8 bytes, so 9216 bytes make 1152 samples per
            // channel.
            const int samples = static_cast<int>(bytes / per_sample);
            AVChannelLayout layout = {};
            av_channel_layout_default(&layout, channels_);
            if (!allocate_frame(frame, AV_SAMPLE_FMT_FLT, static_cast<int>(rate_), layout, samples))
                return fail(mpg123_plain_strerror(MPG123_OUT_OF_MEM));
            // AV_SAMPLE_FMT_FLT is interleaved, as libmpg123's output is, so a single copy into
            // the first plane carries all channels.
            std::memcpy(frame->data[0], audio, static_cast<std::size_t>(samples) * per_sample);
            return 1;
        }
    }

    std::uint64_t expected_samples() const override { return expected_; }
    std::uint64_t stated_samples() const override { return stated_; }

  private:
    static ssize_t read(void* handle, void* buffer, std::size_t bytes) {
        std::FILE* file = static_cast<Mpg123Decoder*>(handle)->file_;
        const std::size_t got = std::fread(buffer, 1, bytes, file);
        // Gives -1 only when nothing was read because of an error; 0 is left to mean the end of
        // the file.
        return got > 0 || !std::ferror(file) ? static_cast<ssize_t>(got) : -1;
    }

    // Positions count from the stream's start, past the junk before it.
    static off_t seek(void* handle, off_t offset, int whence) {
        auto* self = static_cast<Mpg123Decoder*>(handle);
        // Only absolute offsets need the shift. With start_ at 500, a seek to 0 goes to byte 500
        // of the file and is reported back as 500 - 500 = 0; offsets from the current position or
        // the end are already relative.
        if (whence == SEEK_SET) offset += self->start_;
        if (fseeko(self->file_, offset, whence) != 0) return -1;
        return ftello(self->file_) - self->start_;
    }

    std::FILE* file_;
    off_t start_;
    mpg123_handle* handle_ = nullptr;
    long rate_ = 0;
    int channels_ = 0;
    int encoding_ = 0;
    std::uint64_t expected_ = 0;
    std::uint64_t stated_ = 0;
};

}  // namespace

std::unique_ptr<FrameDecoder> open_libflac(std::FILE* file, bool ogg, const AVChannelLayout& stated,
                                           std::string& reason) {
    // open() writes to the caller's reason, not the decoder's own, because on failure the decoder
    // is destroyed on return, along with whatever it had set up.
    auto decoder = std::make_unique<FlacDecoder>(file, stated);
    if (!decoder->open(ogg, reason)) return nullptr;
    return decoder;
}

std::unique_ptr<FrameDecoder> open_libmpg123(std::FILE* file, std::uint64_t start,
                                             std::string& reason) {
    // start becomes position 0 for the library, so lengths and seeks leave out the bytes before
    // it.
    auto decoder = std::make_unique<Mpg123Decoder>(file, start);
    if (!decoder->open(reason)) return nullptr;
    return decoder;
}

}  // namespace audio
