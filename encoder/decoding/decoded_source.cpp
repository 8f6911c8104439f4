#include "encoder/decoding/decoded_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "encoder/decoding/reference_decoders.h"

namespace audio {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr char kEndsEarly[] = "The file ends before its last sample.";

// The library's log would reach standard error unasked (libmpg123-style
// "Xing stream size off" lines and the like); every failure we report comes
// with its own reason instead.
void quiet_library() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

const char* demuxer_for(Signature kind) {
    switch (kind) {
        case Signature::flac:
            return "flac";
        case Signature::ogg:
            return "ogg";
        case Signature::mpeg:
            return "mp3";
        case Signature::aac:
            return "aac";
        case Signature::aifc:
            return "aiff";
        case Signature::wave64:
            return "w64";
        case Signature::caf:
            return "caf";
        case Signature::au:
            return "au";
        case Signature::mp4:
            return "mov";
        case Signature::wavpack:
            return "wv";
        case Signature::ape:
            return "ape";
        case Signature::asf:
            return "asf";
        case Signature::matroska:
            return "matroska";
        case Signature::none:
            break;
    }
    return nullptr;
}

// The audio codecs these containers carry music in; a stream of any other
// codec is refused rather than handed to a decoder we do not mean to run.
bool decoder_taken(AVCodecID id) {
    static constexpr AVCodecID kTaken[] = {
        AV_CODEC_ID_FLAC,      AV_CODEC_ID_VORBIS,       AV_CODEC_ID_OPUS,
        AV_CODEC_ID_MP1,       AV_CODEC_ID_MP2,          AV_CODEC_ID_MP3,
        AV_CODEC_ID_AAC,       AV_CODEC_ID_ALAC,         AV_CODEC_ID_WAVPACK,
        AV_CODEC_ID_APE,       AV_CODEC_ID_WMAV1,        AV_CODEC_ID_WMAV2,
        AV_CODEC_ID_WMAPRO,    AV_CODEC_ID_WMALOSSLESS,  AV_CODEC_ID_PCM_S16LE,
        AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_U8,       AV_CODEC_ID_PCM_S8,
        AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE,    AV_CODEC_ID_PCM_S32LE,
        AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32LE,    AV_CODEC_ID_PCM_F32BE,
        AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE,    AV_CODEC_ID_PCM_ALAW,
        AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_ADPCM_IMA_QT, AV_CODEC_ID_ADPCM_IMA_WAV,
        AV_CODEC_ID_ADPCM_MS,  AV_CODEC_ID_GSM,
    };
    return std::find(std::begin(kTaken), std::end(kTaken), id) != std::end(kTaken);
}

std::string error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// The library reads the reader's own open file through these, and nothing
// else: every other file or URL a demuxer asks for is refused.
int read_file(void* opaque, std::uint8_t* buffer, int size) {
    auto* file = static_cast<std::FILE*>(opaque);
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
    if (got > 0) return static_cast<int>(got);
    return std::ferror(file) ? AVERROR(EIO) : AVERROR_EOF;
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info;
        return fstat(fileno(file), &info) == 0 ? info.st_size : AVERROR(EIO);
    }
    if (fseeko(file, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(EIO);
    return ftello(file);
}

int refuse_other_files(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// An Ogg stream that was cut inside a page leaves no trace in what the
// demuxer hands out: the pages before it are whole. Whole files end exactly
// where a page ends.
bool ogg_ends_with_a_whole_page(std::FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0) return false;
    // A page holds at most 27 + 255 + 255 * 255 bytes.
    const off_t tail = std::min<off_t>(info.st_size, 27 + 255 + 255 * 255);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(tail));
    if (fseeko(file, info.st_size - tail, SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return false;
    std::rewind(file);
    const std::size_t n = bytes.size();
    for (std::size_t at = n >= 27 ? n - 27 : 0; at + 27 <= n; --at) {
        if (std::memcmp(bytes.data() + at, "OggS", 4) == 0) {
            const std::size_t segments = bytes[at + 26];
            if (at + 27 + segments <= n) {
                std::size_t body = 0;
                for (std::size_t i = 0; i < segments; ++i) body += bytes[at + 27 + i];
                if (at + 27 + segments + body == n) return true;
            }
        }
        if (at == 0) break;
    }
    return false;
}

// The decoder a stream's first bytes call for, read from where it begins,
// past an ID3v2 tag there.
Decoder decoder_called_for(std::FILE* file, Signature kind, std::size_t start) {
    if (kind != Signature::flac && kind != Signature::ogg && kind != Signature::mpeg)
        return Decoder::ffmpeg;
    struct stat info;
    if (fstat(fileno(file), &info) != 0) return Decoder::ffmpeg;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::vector<unsigned char> bytes;
    const auto read_at = [&](std::uint64_t at) {
        bytes.assign(SIGNATURE_BYTES, 0);
        const bool there = at < size && fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0;
        bytes.resize(there ? std::fread(bytes.data(), 1, bytes.size(), file) : 0);
    };
    std::uint64_t at = start;
    read_at(at);
    if (const std::size_t tag = id3v2_tag_length(bytes)) read_at(at += tag);
    std::rewind(file);
    return at < size ? decoder_for(kind, bytes, size - at) : Decoder::ffmpeg;
}

std::string metadata(const AVDictionary* dictionary, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    return entry && entry->value ? tag_text(entry->value) : std::string();
}

// The first of the keys the container or, failing that, the audio stream
// has (key names as libavformat gives them, matched without regard to case).
std::string first_of(const AVFormatContext* format, int stream,
                     std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        std::string text = metadata(format->metadata, key);
        if (text.empty() && stream >= 0) text = metadata(format->streams[stream]->metadata, key);
        if (!text.empty()) return text;
    }
    return {};
}

// "N" completed to "N/M" where the total stands in a field of its own, as
// Vorbis comments keep it.
std::string numbered(std::string number, const std::string& total) {
    if (!number.empty() && !total.empty() && number.find('/') == std::string::npos)
        number += "/" + total;
    return number;
}

SourceTags tags_of(const AVFormatContext* format, int stream) {
    SourceTags tags;
    if (!format) return tags;
    tags.title = first_of(format, stream, {"title"});
    tags.artist = first_of(format, stream, {"artist", "author"});
    tags.album = first_of(format, stream, {"album"});
    tags.album_artist = first_of(format, stream, {"album_artist", "albumartist", "album artist"});
    tags.date = first_of(format, stream, {"date", "year"});
    tags.genre = first_of(format, stream, {"genre"});
    tags.composer = first_of(format, stream, {"composer"});
    tags.comment = first_of(format, stream, {"comment", "description"});
    tags.track = numbered(first_of(format, stream, {"track", "tracknumber"}),
                          first_of(format, stream, {"tracktotal", "totaltracks"}));
    tags.disc = numbered(first_of(format, stream, {"disc", "discnumber"}),
                         first_of(format, stream, {"disctotal", "totaldiscs"}));

    // The front cover: a picture marked as one (FLAC, ID3, Vorbis comment
    // pictures carry their type), else the first that carries no type at
    // all (MP4's covr, Matroska's attachments).
    const AVStream* front = nullptr;
    const AVStream* untyped = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0)
            continue;
        const AVCodecID id = st->codecpar->codec_id;
        if (id != AV_CODEC_ID_MJPEG && id != AV_CODEC_ID_PNG) continue;
        const AVDictionaryEntry* type = av_dict_get(st->metadata, "comment", nullptr, 0);
        if (type && std::strcmp(type->value, "Cover (front)") == 0) {
            front = st;
            break;
        }
        if (!type && !untyped) untyped = st;
    }
    if (const AVStream* cover = front ? front : untyped) {
        tags.cover_mime = cover->codecpar->codec_id == AV_CODEC_ID_PNG ? "image/png" : "image/jpeg";
        tags.cover.assign(reinterpret_cast<const char*>(cover->attached_pic.data),
                          static_cast<std::size_t>(cover->attached_pic.size));
    }
    return tags;
}

}  // namespace

DecodedSource::DecodedSource() = default;

DecodedSource::~DecodedSource() {
    close();
}

bool DecodedSource::fail(int error) {
    return fail(error_text(error));
}

bool DecodedSource::fail(const std::string& reason) {
    if (reason_.empty()) reason_ = reason;
    return false;
}

bool DecodedSource::open_container(std::FILE* file, const char* name, std::size_t start) {
    quiet_library();
    const AVInputFormat* demuxer = name ? av_find_input_format(name) : nullptr;
    if (!demuxer) return fail(AVERROR_DEMUXER_NOT_FOUND);

    std::rewind(file);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer)
        io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, file, read_file, nullptr, seek_file);
    if (!io_) {
        av_free(buffer);
        return fail(AVERROR(ENOMEM));
    }
    format_ = avformat_alloc_context();
    if (!format_) return fail(AVERROR(ENOMEM));
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->io_open = refuse_other_files;
    format_->skip_initial_bytes = static_cast<std::int64_t>(start);
    const int opened = avformat_open_input(&format_, "", demuxer, nullptr);
    if (opened < 0) return fail(opened);  // format_ is freed and null
    // The library's choice among several audio streams; it passes over
    // those whose rate only the decoder will tell (MPEG audio, ADTS).
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (unsigned i = 0; stream_ < 0 && i < format_->nb_streams; ++i)
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            stream_ = static_cast<int>(i);
    if (stream_ < 0) return fail(stream_);
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

void DecodedSource::close_container() {
    avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    stream_ = -1;
}

// A container that states no length (MPEG audio without a Xing or VBRI
// header, ADTS, some Matroska files) still gives its packets, most often
// with their durations: adding them up reads the file once but decodes
// nothing, and puts the progress of the job on a true scale. Where packets
// come without a duration (ADTS), their count is what is left to go by.
bool DecodedSource::count_length(std::FILE* file, const char* demuxer, std::size_t start,
                                 double& seconds, std::uint64_t& packets) {
    if (!open_container(file, demuxer, start)) return false;
    const AVRational base = format_->streams[stream_]->time_base;
    std::int64_t ticks = 0;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return fail(AVERROR(ENOMEM));
    while (av_read_frame(format_, packet) >= 0) {
        if (packet->stream_index == stream_) {
            ++packets;
            if (packet->duration > 0) ticks += packet->duration;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (ticks > 0) seconds = static_cast<double>(ticks) * av_q2d(base);
    close_container();
    return true;
}

bool DecodedSource::open(std::FILE* file, Signature kind, std::size_t start,
                         std::optional<Decoder> decoder) {
    close();
    reason_.clear();
    if (kind == Signature::ogg && !ogg_ends_with_a_whole_page(file)) return fail(kEndsEarly);
    const Decoder chosen = decoder ? *decoder : decoder_called_for(file, kind, start);
    if (chosen == Decoder::libmpg123) return open_free_format_mpeg(file, start);
    const char* demuxer = demuxer_for(kind);
    if (!open_container(file, demuxer, start)) return false;

    AVStream* st = format_->streams[stream_];
    double seconds = -1;
    std::uint64_t packets = 0;
    // An Ogg file's stated length is its last link's: the links of a chained
    // file are counted instead.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && kind != Signature::ogg) {
        seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
        // Where the container's length is the stream's own count of samples,
        // a stream that stops short of it was cut or broken.
        switch (kind) {
            case Signature::flac:
            case Signature::wavpack:
            case Signature::ape:
                stated_seconds_ = seconds;
                stated_slack_ = 0;
                break;
            case Signature::mpeg:  // Xing or VBRI frames, before the encoder's delay and padding
            case Signature::mp4:   // before the codec's priming is taken off
                stated_seconds_ = seconds;
                stated_slack_ = 3 * 1152;
                break;
            default:  // the container's rounding (ASF, CAF)
                break;
        }
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0 &&
               kind != Signature::ogg) {
        seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
    } else {
        close_container();
        if (!count_length(file, demuxer, start, seconds, packets) ||
            !open_container(file, demuxer, start))
            return false;
        st = format_->streams[stream_];
    }
    // MP4 keeps the length of the last packet, which the AAC decoder pads to
    // a whole frame.
    trim_to_packets_ = kind == Signature::mp4;

    const AVCodecParameters* parameters = st->codecpar;
    if (!decoder_taken(parameters->codec_id))
        return fail(error_text(AVERROR_DECODER_NOT_FOUND) + " (" +
                    avcodec_get_name(parameters->codec_id) + ")");
    if (chosen == Decoder::libflac) {
        std::string reason;
        reference_ = open_libflac(file, kind == Signature::ogg, parameters->ch_layout, reason);
        if (!reference_) return fail(reason);
    } else if (!open_ffmpeg_decoder()) {
        return false;
    }
    if (!start_decoding(seconds, packets)) return false;
    if (reference_ && reference_->expected_samples() > 0)
        expected_samples_ = reference_->expected_samples();
    return true;
}

// Free-format frames are decoded by libmpg123, which also counts them; the
// container is opened only for its tags, where its demuxer reads the header
// (it does not take a free-format stream of less than 64 KiB).
bool DecodedSource::open_free_format_mpeg(std::FILE* file, std::size_t start) {
    if (!open_container(file, demuxer_for(Signature::mpeg), start)) {
        close_container();
        reason_.clear();
    }
    std::string reason;
    reference_ = open_libmpg123(file, start, reason);
    if (!reference_) return fail(reason);
    if (!start_decoding(-1, 0)) return false;
    expected_samples_ = reference_->expected_samples();
    stated_samples_ = reference_->stated_samples();
    stated_slack_ = 3 * 1152;  // the LAME tag's frames, before the encoder's delay and padding
    return true;
}

bool DecodedSource::open_ffmpeg_decoder() {
    const AVStream* st = format_->streams[stream_];
    const AVCodecParameters* parameters = st->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder) return fail(AVERROR_DECODER_NOT_FOUND);
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_) return fail(AVERROR(ENOMEM));
    int result = avcodec_parameters_to_context(codec_, parameters);
    if (result < 0) return fail(result);
    codec_->pkt_timebase = st->time_base;
    // Jobs run side by side already, one per core.
    codec_->thread_count = 1;
    result = avcodec_open2(codec_, decoder, nullptr);
    return result >= 0 || fail(result);
}

bool DecodedSource::start_decoding(double seconds, std::uint64_t packets) {
    if (!packet_) packet_ = av_packet_alloc();
    if (!frame_) frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return fail(AVERROR(ENOMEM));
    // The first samples fix the format of all.
    const int first = next_frame();
    if (first < 0) return false;
    if (first > 0) {
        out_rate_ = frame_->sample_rate;
        out_channels_ = frame_->ch_layout.nb_channels == 1 ? 1 : 2;
        first_frame_samples_ = static_cast<std::uint64_t>(frame_->nb_samples);
        if (!convert_frame()) return false;
    } else {
        const AVCodecParameters* parameters =
            format_ && stream_ >= 0 ? format_->streams[stream_]->codecpar : nullptr;
        out_rate_ = parameters ? parameters->sample_rate : 0;
        out_channels_ = parameters && parameters->ch_layout.nb_channels == 1 ? 1 : 2;
        ended_ = true;
    }
    if (out_rate_ <= 0) return fail(AVERROR_INVALIDDATA);
    if (seconds > 0)
        expected_samples_ = static_cast<std::uint64_t>(std::llround(seconds * out_rate_));
    else if (packets > 0)
        expected_samples_ = packets * first_frame_samples_;
    if (stated_seconds_ > 0)
        stated_samples_ = static_cast<std::uint64_t>(std::llround(stated_seconds_ * out_rate_));
    return true;
}

int DecodedSource::next_frame() {
    if (reference_) {
        const int next = reference_->next(frame_);
        if (next < 0) fail(reference_->reason());
        return next;
    }
    const auto failed = [this](int error) {
        fail(error);
        return -1;
    };
    for (;;) {
        int result = avcodec_receive_frame(codec_, frame_);
        if (result == 0) return 1;
        if (result == AVERROR_EOF) return 0;
        if (result != AVERROR(EAGAIN)) return failed(result);
        if (draining_) return 0;
        result = av_read_frame(format_, packet_);
        if (result == AVERROR_EOF) {
            draining_ = true;
            result = avcodec_send_packet(codec_, nullptr);
            if (result < 0 && result != AVERROR_EOF) return failed(result);
            continue;
        }
        if (result < 0) return failed(result);
        if (packet_->stream_index == stream_) result = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (result < 0) return failed(result);
    }
}

bool DecodedSource::set_up_converter() {
    swr_free(&converter_);
    AVChannelLayout in_layout = {};
    if (frame_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ||
        frame_->ch_layout.order == AV_CHANNEL_ORDER_AMBISONIC)
        av_channel_layout_copy(&in_layout, &frame_->ch_layout);
    else
        av_channel_layout_default(&in_layout, frame_->ch_layout.nb_channels);
    AVChannelLayout out_layout = {};
    av_channel_layout_default(&out_layout, out_channels_);
    int result = swr_alloc_set_opts2(&converter_, &out_layout, AV_SAMPLE_FMT_S16, out_rate_,
                                     &in_layout, static_cast<AVSampleFormat>(frame_->format),
                                     frame_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (result >= 0) result = swr_init(converter_);
    if (result < 0) return fail(result);
    in_rate_ = frame_->sample_rate;
    in_format_ = frame_->format;
    in_order_ = frame_->ch_layout.order;
    in_channels_ = frame_->ch_layout.nb_channels;
    in_mask_ = frame_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame_->ch_layout.u.mask : 0;
    return true;
}

bool DecodedSource::append_converted(const std::uint8_t* const* in, int in_samples) {
    const int room = swr_get_out_samples(converter_, in_samples);
    if (room < 0) return fail(room);
    // What was handed out goes, so the buffer stays one frame's size.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pending_at_));
    pending_at_ = 0;
    const std::size_t filled = pending_.size();
    pending_.resize(filled + static_cast<std::size_t>(room) * out_channels_);
    auto* out = reinterpret_cast<std::uint8_t*>(pending_.data() + filled);
    const int got =
        swr_convert(converter_, &out, room, const_cast<const std::uint8_t**>(in), in_samples);
    if (got < 0) return fail(got);
    pending_.resize(filled + static_cast<std::size_t>(got) * out_channels_);
    return true;
}

bool DecodedSource::convert_frame() {
    const AVChannelLayout& layout = frame_->ch_layout;
    const std::uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    const bool changed = !converter_ || frame_->sample_rate != in_rate_ ||
                         frame_->format != in_format_ || layout.order != in_order_ ||
                         layout.nb_channels != in_channels_ || mask != in_mask_;
    if (changed) {
        // The samples the old conversion still holds belong before the new.
        if (converter_ && !drain_converter()) return false;
        if (frame_->sample_rate <= 0 || layout.nb_channels <= 0) return fail(AVERROR_INVALIDDATA);
        if (!set_up_converter()) return false;
    }
    int samples = frame_->nb_samples;
    if (trim_to_packets_ && frame_->pkt_duration > 0) {
        const std::int64_t lasts = av_rescale_q(frame_->pkt_duration, codec_->pkt_timebase,
                                                AVRational{1, frame_->sample_rate});
        if (lasts < samples) samples = static_cast<int>(lasts);
    }
    decoded_samples_ += static_cast<std::uint64_t>(samples);
    const bool done = append_converted(frame_->extended_data, samples);
    av_frame_unref(frame_);
    return done;
}

bool DecodedSource::drain_converter() {
    return !converter_ || append_converted(nullptr, 0);
}

long DecodedSource::read(std::int16_t* out, std::size_t frames) {
    if (!reason_.empty()) return -1;
    const auto channels = static_cast<std::size_t>(out_channels_);
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t available = (pending_.size() - pending_at_) / channels;
        if (available > 0) {
            const std::size_t n = std::min(available, frames - done);
            std::copy_n(pending_.begin() + static_cast<long>(pending_at_), n * channels,
                        out + done * channels);
            pending_at_ += n * channels;
            done += n;
            continue;
        }
        if (ended_) break;
        const int next = next_frame();
        if (next < 0) return -1;
        if (next > 0) {
            if (!convert_frame()) return -1;
            continue;
        }
        if (!drain_converter()) return -1;
        ended_ = true;
        if (stated_samples_ > 0 && decoded_samples_ + stated_slack_ < stated_samples_) {
            fail(kEndsEarly);
            return -1;
        }
    }
    return static_cast<long>(done);
}

SourceTags DecodedSource::tags() const {
    return tags_of(format_, stream_);
}

void DecodedSource::close() {
    reference_.reset();
    swr_free(&converter_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    close_container();
    draining_ = false;
    ended_ = false;
    in_rate_ = 0;
    in_format_ = -1;
    in_order_ = -1;
    in_channels_ = 0;
    in_mask_ = 0;
    out_channels_ = 0;
    out_rate_ = 0;
    expected_samples_ = 0;
    stated_seconds_ = -1;
    stated_samples_ = 0;
    stated_slack_ = 0;
    decoded_samples_ = 0;
    first_frame_samples_ = 0;
    trim_to_packets_ = false;
    pending_.clear();
    pending_at_ = 0;
}

SourceTags read_container_tags(const std::string& path, bool aiff) {
    // Only a regular file: a pipe's bytes belong to the reader, and opening
    // one must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat info = {};
    std::FILE* file = nullptr;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return {};
    }
    SourceTags tags;
    {
        // The container's header holds the tags; no decoder is needed.
        DecodedSource source;
        source.open_container(file, aiff ? "aiff" : "wav");
        tags = source.tags();
    }
    std::fclose(file);
    return tags;
}

}  // namespace audio
