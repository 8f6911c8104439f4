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
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "encoder/audio/source_formats.h"
#include "encoder/decoding/reference_decoders.h"

namespace audio {

// What a demuxer's reads see of a file.
struct VisibleFile {
    std::FILE* file = nullptr;
    std::int64_t end = -1;  // -1: the file's own end
};

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr const char* kEndsEarly = ENDS_BEFORE_LAST_SAMPLE;
constexpr char kTablesTooLarge[] = "Its sample table counts more packets than the file can hold.";

// The library's log would reach standard error unasked (libmpg123-style
// "Xing stream size off" lines and the like); every failure we report comes
// with its own reason instead.
void quiet_library() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// No single allocation of the libraries may be larger: a damaged or hostile
// file's tables (a sample table's count, a cover's length) would otherwise
// have them ask for gigabytes before the file is found wrong. ID3v2's
// largest tag, far above any honest table of hours of audio.
constexpr std::size_t kLibraryAllocationLimit = 256 * 1024 * 1024;

void limit_library_allocations() {
    static std::once_flag once;
    std::call_once(once, [] { av_max_alloc(kLibraryAllocationLimit); });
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
// else: every other file or URL a demuxer asks for is refused. A demuxer
// sees the file up to its end, or up to where tags after the sound begin,
// when it would take those for a broken stream.
int read_file(void* opaque, std::uint8_t* buffer, int size) {
    const auto* visible = static_cast<const VisibleFile*>(opaque);
    std::FILE* file = visible->file;
    if (visible->end >= 0) {
        const std::int64_t at = ftello(file);
        if (at >= visible->end) return AVERROR_EOF;
        if (at >= 0) size = static_cast<int>(std::min<std::int64_t>(size, visible->end - at));
    }
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
    if (got > 0) return static_cast<int>(got);
    return std::ferror(file) ? AVERROR(EIO) : AVERROR_EOF;
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
    const auto* visible = static_cast<const VisibleFile*>(opaque);
    std::FILE* file = visible->file;
    if (whence & AVSEEK_SIZE) {
        if (visible->end >= 0) return visible->end;
        struct stat info;
        return fstat(fileno(file), &info) == 0 ? info.st_size : AVERROR(EIO);
    }
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_END && visible->end >= 0) {
        offset += visible->end;
        whence = SEEK_SET;
    }
    if (fseeko(file, offset, whence) != 0) return AVERROR(EIO);
    return ftello(file);
}

int refuse_other_files(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// ---- where a container says its sound ends -------------------------------

// The file's size now; 0 when it cannot be told.
std::uint64_t file_size_of(std::FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Reads up to count bytes at offset of the file's descriptor, leaving the
// stream's position alone.
std::vector<unsigned char> bytes_at(std::FILE* file, std::uint64_t at, std::size_t count) {
    std::vector<unsigned char> bytes(count);
    const ssize_t got = ::pread(fileno(file), bytes.data(), count, static_cast<off_t>(at));
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

std::uint64_t le(const unsigned char* b, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
}
std::uint64_t be(const unsigned char* b, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[i];
    return v;
}

// What a container's header says about the extent of its sound.
struct StatedEnd {
    std::uint64_t end = 0;  // the byte the sound reaches; 0: not stated
    bool damaged = false;   // a check the container keeps failed
};

// The chunks of a RIFF, RF64 or BW64 WAVE, or of an IFF AIFF or AIFF-C: the
// end of the data or SSND chunk its size states. Sizes of 0 or all ones
// were never filled in.
StatedEnd chunked_end(std::FILE* file, std::uint64_t base, std::uint64_t size, bool iff) {
    const std::vector<unsigned char> head = bytes_at(file, base, 12);
    if (head.size() < 12) return {};
    const bool rf64 = !iff && std::memcmp(head.data(), "RIFF", 4) != 0;
    const char* data_id = iff ? "SSND" : "data";
    std::uint64_t ds64_data = 0;
    std::uint64_t at = base + 12;
    for (int chunk = 0; chunk < 64 && at + 8 <= size; ++chunk) {
        const std::vector<unsigned char> h = bytes_at(file, at, 16);
        if (h.size() < 8) return {};
        const std::uint64_t length = iff ? be(h.data() + 4, 4) : le(h.data() + 4, 4);
        if (rf64 && std::memcmp(h.data(), "ds64", 4) == 0 && h.size() >= 16) {
            const std::vector<unsigned char> ds = bytes_at(file, at + 8, 16);
            if (ds.size() == 16) ds64_data = le(ds.data() + 8, 8);
        }
        if (std::memcmp(h.data(), data_id, 4) == 0) {
            const std::uint64_t body =
                rf64 && length == 0xFFFFFFFF ? ds64_data : (length == 0xFFFFFFFF ? 0 : length);
            return {body > 0 ? at + 8 + body : 0};
        }
        at += 8 + length + (length & 1);
    }
    return {};
}

// Sony Wave64: GUID-named chunks with 64-bit sizes that count their own
// 24-byte header, each on an eight-byte boundary.
StatedEnd wave64_end(std::FILE* file, std::uint64_t base, std::uint64_t size) {
    static constexpr unsigned char kData[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                                0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    std::uint64_t at = base + 40;
    for (int chunk = 0; chunk < 64 && at + 24 <= size; ++chunk) {
        const std::vector<unsigned char> h = bytes_at(file, at, 24);
        if (h.size() < 24) return {};
        const std::uint64_t length = le(h.data() + 16, 8);
        if (length < 24) return {};
        if (std::memcmp(h.data(), kData, 16) == 0) return {at + length};
        at += (length + 7) & ~std::uint64_t{7};
    }
    return {};
}

// CAF: chunks of a four-byte type and a 64-bit size; the data chunk's size
// is -1 when it runs to the end of the file.
StatedEnd caf_end(std::FILE* file, std::uint64_t base, std::uint64_t size) {
    std::uint64_t at = base + 8;
    for (int chunk = 0; chunk < 64 && at + 12 <= size; ++chunk) {
        const std::vector<unsigned char> h = bytes_at(file, at, 12);
        if (h.size() < 12) return {};
        const std::uint64_t length = be(h.data() + 4, 8);
        if (std::memcmp(h.data(), "data", 4) == 0)
            return {length == ~std::uint64_t{0} ? 0 : at + 12 + length};
        if (length > size) return {};
        at += 12 + length;
    }
    return {};
}

// Sun/NeXT AU: the data's offset and size in the header, the size all ones
// when unknown.
StatedEnd au_end(std::FILE* file, std::uint64_t base) {
    const std::vector<unsigned char> h = bytes_at(file, base, 12);
    if (h.size() < 12) return {};
    const bool little = h[0] == 'd';
    const std::uint64_t offset = little ? le(h.data() + 4, 4) : be(h.data() + 4, 4);
    const std::uint64_t length = little ? le(h.data() + 8, 4) : be(h.data() + 8, 4);
    return {length == 0xFFFFFFFF ? 0 : base + offset + length};
}

// An EBML variable-length number at b (an element's size): its value and
// length, or a length of 0 when it is none; all ones in the value means
// unknown (returned as ~0).
std::uint64_t ebml_number(const unsigned char* b, std::size_t room, std::size_t& length) {
    length = 0;
    if (room == 0 || b[0] == 0) return 0;
    int n = 1;
    while (!(b[0] & (0x80 >> (n - 1)))) ++n;
    if (static_cast<std::size_t>(n) > room) return 0;
    std::uint64_t value = b[0] & (0xFF >> n);
    bool all_ones = value == (0xFFu >> n);
    for (int i = 1; i < n; ++i) {
        value = value << 8 | b[i];
        all_ones = all_ones && b[i] == 0xFF;
    }
    length = static_cast<std::size_t>(n);
    return all_ones ? ~std::uint64_t{0} : value;
}

// Matroska: the Segment after the EBML header states its size, unless it
// was written as a live stream.
StatedEnd matroska_end(std::FILE* file, std::uint64_t base) {
    const std::vector<unsigned char> h = bytes_at(file, base, 64);
    std::size_t n = 0;
    if (h.size() < 5) return {};
    const std::uint64_t header = ebml_number(h.data() + 4, h.size() - 4, n);
    if (n == 0 || header == ~std::uint64_t{0}) return {};
    const std::uint64_t segment = base + 4 + n + header;
    const std::vector<unsigned char> s = bytes_at(file, segment, 12);
    if (s.size() < 5 || be(s.data(), 4) != 0x18538067) return {};
    const std::uint64_t length = ebml_number(s.data() + 4, s.size() - 4, n);
    if (n == 0 || length == ~std::uint64_t{0}) return {};
    return {segment + 4 + n + length};
}

// ASF: the header object's size, then the data object's, which counts its
// packets.
StatedEnd asf_end(std::FILE* file, std::uint64_t base) {
    const std::vector<unsigned char> h = bytes_at(file, base + 16, 8);
    if (h.size() < 8) return {};
    const std::uint64_t header = base + le(h.data(), 8);
    static constexpr unsigned char kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const std::vector<unsigned char> d = bytes_at(file, header, 24);
    if (d.size() < 24 || std::memcmp(d.data(), kData, 16) != 0) return {};
    const std::uint64_t length = le(d.data() + 16, 8);
    std::uint64_t end = length >= 50 ? header + length : 0;
    // The file properties object counts the packets, all of one size but in
    // a broadcast, which counts none.
    static constexpr unsigned char kProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9,
                                                      0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                                                      0x0C, 0x20, 0x53, 0x65};
    const std::vector<unsigned char> h2 = bytes_at(
        file, base, static_cast<std::size_t>(std::min<std::uint64_t>(header - base, 1 << 20)));
    for (std::size_t at = 30; at + 100 <= h2.size(); ++at) {
        if (std::memcmp(h2.data() + at, kProperties, 16) != 0) continue;
        const std::uint64_t packets = le(h2.data() + at + 56, 8);
        const bool broadcast = h2[at + 88] & 1;
        const std::uint64_t smallest = le(h2.data() + at + 92, 4);
        const std::uint64_t largest = le(h2.data() + at + 96, 4);
        if (!broadcast && packets > 0 && smallest == largest && smallest > 0 &&
            packets < (std::uint64_t{1} << 40) / smallest)
            end = std::max(end, header + 50 + packets * smallest);
        break;
    }
    return {end};
}

// The CRC of Ogg pages: polynomial 0x04C11DB7, not reflected, from 0.
std::uint32_t ogg_crc(const unsigned char* bytes, std::size_t count, std::uint32_t crc) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    for (std::size_t i = 0; i < count; ++i) crc = crc << 8 ^ table[(crc >> 24 ^ bytes[i]) & 0xFF];
    return crc;
}

// Ogg: every page whole and with its checksum, and every logical stream that
// began ending with its last page; the sound ends where the last stream
// does. Bytes after that are no sound (a tag, junk), and no sign of a cut.
StatedEnd ogg_end(std::FILE* file, std::uint64_t base, std::uint64_t size) {
    std::set<std::uint32_t> open_streams;
    bool any = false;
    std::uint64_t at = base;
    std::vector<unsigned char> page;
    while (at + 27 <= size) {
        std::vector<unsigned char> h = bytes_at(file, at, 27 + 255);
        if (h.size() < 27 || std::memcmp(h.data(), "OggS", 4) != 0) break;
        const std::size_t segments = h[26];
        if (h.size() < 27 + segments) break;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) body += h[27 + i];
        const std::size_t length = 27 + segments + body;
        if (at + length > size) break;
        page = bytes_at(file, at, length);
        if (page.size() < length) break;
        const std::uint32_t stated = static_cast<std::uint32_t>(le(page.data() + 22, 4));
        std::fill(page.begin() + 22, page.begin() + 26, 0);
        if (ogg_crc(page.data(), page.size(), 0) != stated) return {0, true};
        const auto serial = static_cast<std::uint32_t>(le(page.data() + 14, 4));
        if (page[5] & 0x02) open_streams.insert(serial);
        if (page[5] & 0x04) open_streams.erase(serial);
        any = true;
        at += length;
        // A chained file's next link begins after its last stream ended.
        if (open_streams.empty()) {
            const std::vector<unsigned char> next = bytes_at(file, at, 4);
            if (next.size() < 4 || std::memcmp(next.data(), "OggS", 4) != 0) return {at};
        }
    }
    if (!any) return {0, true};
    // The pages stop before every stream ended: the file was cut (its end
    // stated to lie past it), unless pages go on after bytes that are none.
    if (at + 27 <= size) {
        const std::vector<unsigned char> rest = bytes_at(file, at, 64 * 1024);
        for (std::size_t i = 1; i + 4 <= rest.size(); ++i)
            if (std::memcmp(rest.data() + i, "OggS", 4) == 0) return {0, true};
    }
    return {size + 1};
}

StatedEnd stated_end(std::FILE* file, Signature kind, std::uint64_t base) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    switch (kind) {
        case Signature::wave:
            return chunked_end(file, base, size, false);
        case Signature::aifc:
            return chunked_end(file, base, size, true);
        case Signature::wave64:
            return wave64_end(file, base, size);
        case Signature::caf:
            return caf_end(file, base, size);
        case Signature::au:
            return au_end(file, base);
        case Signature::matroska:
            return matroska_end(file, base);
        case Signature::asf:
            return asf_end(file, base);
        case Signature::ogg:
            return ogg_end(file, base, size);
        default:
            return {};
    }
}

// Where the tags that follow a stream's sound begin (the file's size when
// none do): an ID3v1 tag, a Lyrics3 block before it, and, unless the
// demuxer reads it itself, an APEv2 tag. None of them is sound.
std::uint64_t trailing_tags_start(std::FILE* file, bool keep_ape) {
    std::uint64_t end = file_size_of(file);
    for (int round = 0; round < 4; ++round) {
        const std::uint64_t before = end;
        if (end >= 128 && bytes_at(file, end - 128, 3) == std::vector<unsigned char>{'T', 'A', 'G'})
            end -= 128;
        if (end >= 15) {
            const std::vector<unsigned char> b = bytes_at(file, end - 15, 15);
            if (b.size() == 15 && std::memcmp(b.data() + 6, "LYRICS200", 9) == 0 &&
                std::all_of(b.begin(), b.begin() + 6,
                            [](unsigned char c) { return c >= '0' && c <= '9'; })) {
                const std::uint64_t length = std::stoull(std::string(b.begin(), b.begin() + 6));
                if (length + 15 <= end) end -= length + 15;
            }
        }
        if (!keep_ape && end >= 32) {
            const std::vector<unsigned char> f = bytes_at(file, end - 32, 32);
            if (f.size() == 32 && std::memcmp(f.data(), "APETAGEX", 8) == 0) {
                const std::uint64_t length = le(f.data() + 12, 4);
                const bool header = f[23] & 0x80;
                const std::uint64_t whole = length + (header ? 32 : 0);
                if (length >= 32 && whole <= end) end -= whole;
            }
        }
        if (end == before) break;
    }
    return end;
}

// The front cover of an APEv2 tag at the end of the file (before an ID3v1
// tag), for the demuxers that do not read one (MPEG audio's): its "Cover Art
// (Front)" item, a file name and the picture's bytes.
void ape_front_cover(std::FILE* file, SourceTags& tags) {
    std::uint64_t end = file_size_of(file);
    if (end >= 128 && bytes_at(file, end - 128, 3) == std::vector<unsigned char>{'T', 'A', 'G'})
        end -= 128;
    if (end < 32) return;
    const std::vector<unsigned char> footer = bytes_at(file, end - 32, 32);
    if (footer.size() < 32 || std::memcmp(footer.data(), "APETAGEX", 8) != 0) return;
    const std::uint64_t length = le(footer.data() + 12, 4);
    const std::uint64_t items = le(footer.data() + 16, 4);
    if (length < 32 || length > end || length > (64u << 20)) return;
    const std::vector<unsigned char> body = bytes_at(file, end - length, length - 32);
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < items && at + 8 < body.size(); ++i) {
        const std::uint64_t size = le(body.data() + at, 4);
        const auto key_end = std::find(body.begin() + static_cast<long>(at) + 8, body.end(), '\0');
        if (key_end == body.end()) return;
        const std::string key(body.begin() + static_cast<long>(at) + 8, key_end);
        const std::size_t value = static_cast<std::size_t>(key_end - body.begin()) + 1;
        if (size > body.size() - value) return;
        if (key == "Cover Art (Front)") {
            const auto name_end = std::find(body.begin() + static_cast<long>(value),
                                            body.begin() + static_cast<long>(value + size), '\0');
            const std::size_t picture = static_cast<std::size_t>(name_end - body.begin()) + 1;
            if (picture >= value + size) return;
            const std::string bytes(body.begin() + static_cast<long>(picture),
                                    body.begin() + static_cast<long>(value + size));
            if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0)
                tags.cover_mime = "image/jpeg";
            else if (bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0)
                tags.cover_mime = "image/png";
            else
                return;
            if (bytes.size() > MAX_COVER_BYTES)
                tags.cover_left_out = bytes.size();
            else
                tags.cover = bytes;
            return;
        }
        at = value + size;
    }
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
std::string numbered(std::string number, std::string total) {
    // A Vorbis comment given several times comes as its values joined by
    // ";": a number is its first.
    number = number.substr(0, number.find(';'));
    total = total.substr(0, total.find(';'));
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
    // WMA keeps its year as WM/Year, which libavformat does not call a date.
    tags.date = first_of(format, stream, {"date", "year", "WM/Year"});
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
        // An APEv2 picture's type is its item's name.
        const bool ape_front = av_dict_get(st->metadata, "Cover Art (Front)", nullptr, 0);
        const bool ape_other =
            !ape_front && av_dict_get(st->metadata, "Cover Art (", nullptr, AV_DICT_IGNORE_SUFFIX);
        if ((type && std::strcmp(type->value, "Cover (front)") == 0) || ape_front) {
            front = st;
            break;
        }
        if (!type && !ape_other && !untyped) untyped = st;
    }
    const AVStream* cover = front ? front : untyped;
    if (cover && static_cast<std::size_t>(cover->attached_pic.size) > MAX_COVER_BYTES) {
        tags.cover_left_out = static_cast<std::size_t>(cover->attached_pic.size);
        cover = nullptr;
    }
    if (cover) {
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
    limit_library_allocations();
    const AVInputFormat* demuxer = name ? av_find_input_format(name) : nullptr;
    if (!demuxer) return fail(AVERROR_DEMUXER_NOT_FOUND);

    std::rewind(file);
    if (!visible_) visible_ = std::make_unique<VisibleFile>();
    visible_->file = file;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer)
        io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, visible_.get(), read_file, nullptr,
                                 seek_file);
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
    // What the container says of its extent holds at opening, and again at
    // the end of decoding (a file may be cut while it is read).
    // The stream itself begins past an ID3v2 tag, which libavformat skips
    // for every demuxer.
    const std::vector<unsigned char> first = bytes_at(file, start, SIGNATURE_BYTES);
    const std::uint64_t base = start + id3v2_tag_length(first);
    const StatedEnd stated = stated_end(file, kind, base);
    if (stated.damaged) return fail(AVERROR_INVALIDDATA);
    if (stated.end > file_size_of(file)) return fail(kEndsEarly);
    file_ = file;
    sound_end_ = stated.end;
    // Tags after the sound are hidden from demuxers that would take them
    // for a broken last packet; MPEG audio's reads them itself, WavPack's
    // and Monkey's Audio's an APEv2 tag.
    visible_ = std::make_unique<VisibleFile>();
    if (kind != Signature::mpeg) {
        const std::uint64_t sound =
            trailing_tags_start(file, kind == Signature::wavpack || kind == Signature::ape);
        if (sound < file_size_of(file)) visible_->end = static_cast<std::int64_t>(sound);
    }
    const Decoder chosen = decoder ? *decoder : decoder_called_for(file, kind, start);
    if (chosen == Decoder::libmpg123) return open_free_format_mpeg(file, start);
    const char* demuxer = demuxer_for(kind);
    if (!open_container(file, demuxer, start)) return false;

    AVStream* st = format_->streams[stream_];
    // Every packet takes a byte of the file at least: a table that counts
    // more is no table of this file (and what it asked for was refused).
    struct stat info;
    if (st->nb_frames > 0 && fstat(fileno(file), &info) == 0 &&
        static_cast<std::uint64_t>(st->nb_frames) > static_cast<std::uint64_t>(info.st_size))
        return fail(kTablesTooLarge);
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
                stated_seconds_ = seconds;
                stated_slack_ = 3 * 1152;
                break;
            case Signature::mp4: {
                // The tables' length after the edit list's priming, which the
                // decoder skips too, and with the last packet's own length;
                // without an edit list FFmpeg's AAC decoder withholds its
                // first frame. A whole packet missing is never explained.
                const int frame = st->codecpar->frame_size > 0
                                      ? st->codecpar->frame_size
                                      : (st->codecpar->codec_id == AV_CODEC_ID_AAC ? 1024 : 1);
                stated_seconds_ = seconds;
                stated_slack_ = static_cast<std::uint64_t>(frame - 1);
                break;
            }
            default:  // the container's rounding (ASF, CAF)
                break;
        }
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0 &&
               kind != Signature::ogg) {
        seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
        // Matroska's Duration: the end of its last block, which may count a
        // codec's delay (Opus) or fall short of its last frame's padding.
        if (kind == Signature::matroska) {
            stated_seconds_ = seconds;
            stated_slack_ = 4096;
        }
    } else {
        close_container();
        if (!count_length(file, demuxer, start, seconds, packets) ||
            !open_container(file, demuxer, start))
            return false;
        st = format_->streams[stream_];
    }
    // MP4's sample tables say where every packet lies: one past the end of
    // the file is a file cut short. They also keep the length of the last
    // packet, which the AAC decoder pads to a whole frame; the other packets'
    // stated lengths say nothing of their frames (a table of 512 per packet
    // under frames of 1024 is no reason to halve every frame).
    if (kind == Signature::mp4) {
        const int entries = avformat_index_get_entries_count(st);
        std::uint64_t tables_end = 0;
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(st, i);
            if (entry && entry->pos >= 0)
                tables_end = std::max(tables_end, static_cast<std::uint64_t>(entry->pos) +
                                                      static_cast<std::uint64_t>(entry->size));
        }
        if (tables_end > file_size_of(file)) return fail(kEndsEarly);
        if (entries > 0) last_packet_pts_ = avformat_index_get_entry(st, entries - 1)->timestamp;
    }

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
    // Where a codec keeps a check (FLAC's frame CRCs, say), FFmpeg looks at
    // it only when asked, and a failed one must refuse a lossless stream
    // rather than be heard as a click. Lossy decoders stay lenient: an MP3
    // decoder meets a tag's bytes among its frames, or a frame whose CRC
    // fails, and goes on as every player does.
    codec_->err_recognition = AV_EF_CRCCHECK;
    switch (parameters->codec_id) {
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_WAVPACK:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_APE:
        case AV_CODEC_ID_WMALOSSLESS:
            codec_->err_recognition |= AV_EF_EXPLODE;
            break;
        default:
            break;
    }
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
        // Not ended yet: the first read meets the end again and holds what
        // was decoded (nothing) against what the container states.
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
    if (last_packet_pts_ != AV_NOPTS_VALUE && frame_->pts != AV_NOPTS_VALUE &&
        frame_->pts >= last_packet_pts_ && frame_->pkt_duration > 0) {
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
        // A stream that gave no samples where its container promised some
        // is no success either.
        if ((stated_samples_ > 0 && decoded_samples_ + stated_slack_ < stated_samples_) ||
            (decoded_samples_ == 0 && (expected_samples_ > 0 || stated_samples_ > 0)) ||
            (sound_end_ > 0 && sound_end_ > file_size_of(file_))) {
            fail(kEndsEarly);
            return -1;
        }
    }
    return static_cast<long>(done);
}

SourceTags DecodedSource::tags() const {
    SourceTags tags = tags_of(format_, stream_);
    if (tags.cover.empty() && file_) ape_front_cover(file_, tags);
    return tags;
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
    sound_end_ = 0;
    file_ = nullptr;
    decoded_samples_ = 0;
    first_frame_samples_ = 0;
    last_packet_pts_ = AV_NOPTS_VALUE;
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
