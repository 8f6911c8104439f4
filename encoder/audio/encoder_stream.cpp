#include "encoder/audio/encoder_stream.h"

#include <lame/lame.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/audio/fatal.h"

namespace audio {

namespace {

constexpr char kBitrateNotLegal[] = "Bitrate %dkbs not legal for %iHz output sampling.\n";
constexpr char kCouldNotCreateEncoder[] = "Could not create the MP3 encoder\n";
constexpr char kParametersRefused[] = "The MP3 encoder refused the parameters\n";
constexpr char kEncoderFailed[] = "The MP3 encoder failed with error %d\n";

// libmp3lame's own numbering of its rate tables.
constexpr int kLameMpeg2 = 0;
constexpr int kLameMpeg1 = 1;
constexpr int kLameMpeg25 = 2;

// libmp3lame fills tables shared by all its encoders while it creates and
// initialises one; jobs running in parallel take turns there.
std::mutex& lame_setup_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The library's MPEG version whose sample rates include rate, or -1.
int lame_version_for(int rate) {
    for (int version : {kLameMpeg1, kLameMpeg2, kLameMpeg25}) {
        for (int index = 0; index < 3; ++index) {
            if (lame_get_samplerate(version, index) == rate) return version;
        }
    }
    return -1;
}

// libmp3lame 3.100 does not refuse an illegal bit rate: it silently encodes
// at the nearest legal one. So the library's own tables decide here (its
// MPEG-2.5 table ends at 64 kbit/s, and so do its encodings at those rates).
bool bitrate_legal(std::uint32_t kbps, int output_rate) {
    if (kbps == 0) return true;
    const int version = lame_version_for(output_rate);
    if (version < 0) return false;
    for (int index = 1; index < 16; ++index) {
        const int legal = lame_get_bitrate(version, index);
        if (legal > 0 && static_cast<std::uint32_t>(legal) == kbps) return true;
    }
    return false;
}

std::string legal_rates_listing() {
    struct Row {
        const char* name;
        int version;
    };
    std::string text;
    char piece[32];
    for (const Row& row :
         {Row{"MPEG-1  ", kLameMpeg1}, Row{"MPEG-2  ", kLameMpeg2}, Row{"MPEG-2.5", kLameMpeg25}}) {
        text += row.name;
        text += " sample rates (Hz):  ";
        for (int index = 0; index < 3; ++index) {
            const int rate = lame_get_samplerate(row.version, index);
            if (rate <= 0) continue;
            std::snprintf(piece, sizeof piece, " %d", rate);
            text += piece;
        }
        text += "\n         bit rates (kbit/s):";
        for (int index = 1; index < 16; ++index) {
            const int kbps = lame_get_bitrate(row.version, index);
            if (kbps <= 0) continue;
            std::snprintf(piece, sizeof piece, " %d", kbps);
            text += piece;
        }
        text += "\n";
    }
    return text;
}

[[noreturn]] void refuse_bitrate(std::uint32_t kbps, int output_rate) {
    char line[128];
    std::snprintf(line, sizeof line, kBitrateNotLegal, static_cast<int>(kbps), output_rate);
    fatal_exit(1, std::string(line) + legal_rates_listing());
}

// -1 (the buffer is too small) is the caller's to report; other negative
// results mean the library itself failed (out of memory) and the job's output
// can no longer be trusted.
int checked(int result) {
    if (result < -1) fatal_exitf(2, kEncoderFailed, result);
    return result;
}

int capacity_of(std::span<unsigned char> buffer) {
    return static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
}

MPEG_mode lame_mode(std::uint32_t channel_mode) {
    switch (channel_mode) {
        case 0:
            return STEREO;
        case 1:
            return JOINT_STEREO;
        case 2:
            return DUAL_CHANNEL;
        case 3:
            return MONO;
        default:
            return NOT_SET;
    }
}

}  // namespace

EncoderStream::~EncoderStream() {
    release_encoder();
}

void EncoderStream::release_encoder() {
    if (lame_) {
        lame_close(lame_);
        lame_ = nullptr;
    }
}

void EncoderStream::start(const EncodeSettings& settings) {
    release_encoder();
    settings_ = settings;
    frames_at_finish_ = 0;
    {
        std::lock_guard lock(lame_setup_mutex());
        lame_ = lame_init();
    }
    if (!lame_) fatal_exit(1, kCouldNotCreateEncoder);
    lame_set_brate(lame_, static_cast<int>(settings.bitrate_kbps));
    lame_set_quality(lame_,
                     static_cast<int>(std::min<std::uint32_t>(settings.compression_level, 9)));
    const MPEG_mode mode = lame_mode(settings.channel_mode);
    if (mode != NOT_SET) lame_set_mode(lame_, mode);
    lame_set_VBR(lame_, vbr_off);
    lame_set_bWriteVbrTag(lame_, 0);
}

void EncoderStream::open_source(const std::string& path, std::string_view named_kind) {
    reader_.open(path, named_kind);
    lame_set_num_channels(lame_, reader_.channels());
    lame_set_in_samplerate(lame_, reader_.sample_rate());
    lame_set_num_samples(lame_, reader_.sample_count());
}

namespace {

// UTF-8 as the library's UTF-16 texts: a byte order mark first, a 0 last.
std::vector<unsigned short> utf16_for_tag(const std::string& text) {
    std::vector<unsigned short> out = {0xFEFF};
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t code = c;
        std::size_t length = 1;
        if (c >= 0xF0) {
            code = c & 0x07;
            length = 4;
        } else if (c >= 0xE0) {
            code = c & 0x0F;
            length = 3;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 + (code >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<unsigned short>(code));
        }
    }
    out.push_back(0);
    return out;
}

bool ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void EncoderStream::set_tags(const SourceTags& tags) {
    if (tags.empty()) return;
    id3tag_init(lame_);
    id3tag_v2_only(lame_);
    // The library puts the whole tag into the first output, which must fit
    // the caller's mp3 buffer: each text gets a share of it.
    constexpr std::size_t kTextBytes = 500;
    const auto text_frame = [&](const char* id, const std::string& text) {
        if (!text.empty())
            id3tag_set_textinfo_utf16(lame_, id, utf16_for_tag(tag_text(text, kTextBytes)).data());
    };
    text_frame("TIT2", tags.title);
    text_frame("TPE1", tags.artist);
    text_frame("TALB", tags.album);
    text_frame("TCON", tags.genre);
    // The year and the track number are numbers to the library.
    if (!tags.date.empty() && ascii(tags.date)) id3tag_set_year(lame_, tags.date.c_str());
    if (!tags.track.empty() && ascii(tags.track)) id3tag_set_track(lame_, tags.track.c_str());
    if (!tags.comment.empty()) {
        const std::vector<unsigned short> no_description = {0xFEFF, 0};
        id3tag_set_comment_utf16(lame_, "XXX", no_description.data(),
                                 utf16_for_tag(tag_text(tags.comment, kTextBytes)).data());
    }
}

void EncoderStream::prepare() {
    int result;
    {
        std::lock_guard lock(lame_setup_mutex());
        result = lame_init_params(lame_);
    }
    if (result < 0) fatal_exit(1, kParametersRefused);
    output_rate_ = lame_get_out_samplerate(lame_);
    if (!bitrate_legal(settings_.bitrate_kbps, output_rate_))
        refuse_bitrate(settings_.bitrate_kbps, output_rate_);
    frame_size_ = lame_get_framesize(lame_);

    // A float ratio, so equal rates give exactly 1 and a source without a
    // length gets a huge estimate rather than a wrong small one.
    const float ratio =
        reader_.sample_rate() == output_rate_
            ? 1.0f
            : static_cast<float>(reader_.sample_rate()) / static_cast<float>(output_rate_);
    const float frames =
        static_cast<float>(reader_.sample_count()) / (static_cast<float>(frame_size_) * ratio);
    expected_ = frames < static_cast<float>(INT32_MAX - 2) ? 2 + static_cast<std::int32_t>(frames)
                                                           : INT32_MAX;
}

int EncoderStream::read_frame(std::span<std::int16_t, MAX_FRAME_SAMPLES> left,
                              std::span<std::int16_t, MAX_FRAME_SAMPLES> right) {
    const int n = reader_.read_frame(frame_size_, left, right);
    const std::int32_t encoded = frames_encoded();
    if (n == 0) expected_ = std::min(expected_, encoded + 2);
    if (encoded > expected_ - 1) expected_ = encoded;
    return n;
}

int EncoderStream::encode(std::span<const std::int16_t, MAX_FRAME_SAMPLES> left,
                          std::span<const std::int16_t, MAX_FRAME_SAMPLES> right, int samples,
                          std::span<unsigned char> mp3) {
    samples = std::clamp(samples, 0, MAX_FRAME_SAMPLES);
    return checked(lame_encode_buffer(lame_, left.data(), right.data(), samples, mp3.data(),
                                      capacity_of(mp3)));
}

int EncoderStream::finish(std::span<unsigned char> mp3) {
    const int result = lame_encode_flush(lame_, mp3.data(), capacity_of(mp3));
    frames_at_finish_ = lame_get_frameNum(lame_);
    release_encoder();
    return checked(result);
}

void EncoderStream::close_source() {
    reader_.close();
}

int EncoderStream::frames_encoded() const {
    return lame_ ? lame_get_frameNum(lame_) : frames_at_finish_;
}

}  // namespace audio
