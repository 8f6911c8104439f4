#include "encoder/audio/source_tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace audio {

namespace {

// A chunk longer than this holds no tag we take; it is skipped unread.
constexpr std::uint32_t kMaxTagChunk = 64 * 1024;

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80                 ? 1
                             : c >= 0xC2 && c <= 0xDF ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        const auto second = static_cast<unsigned char>(length > 1 ? text[i + 1] : 0);
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
            (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
            return false;  // overlong, a surrogate, beyond U+10FFFF
        i += length;
    }
    return true;
}

std::uint32_t le32(const unsigned char* b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
std::uint32_t be32(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool read_exactly(std::FILE* f, void* buffer, std::size_t size) {
    return std::fread(buffer, 1, size, f) == size;
}

// The body of a chunk of `size` bytes at the file's position, if it is
// small enough to be a tag.
bool read_body(std::FILE* f, std::uint32_t size, std::string& body) {
    if (size > kMaxTagChunk) return false;
    body.resize(size);
    return read_exactly(f, body.data(), size);
}

// Skips a chunk body and its pad byte.
bool skip(std::FILE* f, std::uint32_t size) {
    return std::fseek(f, static_cast<long>(size) + (size & 1), SEEK_CUR) == 0;
}

void set_once(std::string& field, std::string_view bytes) {
    if (field.empty()) field = tag_text(bytes);
}

// The sub-chunks of a LIST/INFO body.
void read_info(std::string_view body, SourceTags& tags) {
    std::string track_from_part;
    while (body.size() >= 8) {
        const std::string_view id = body.substr(0, 4);
        const std::uint32_t size = le32(reinterpret_cast<const unsigned char*>(body.data() + 4));
        body.remove_prefix(8);
        if (size > body.size()) break;
        const std::string_view text = body.substr(0, size);
        if (id == "INAM")
            set_once(tags.title, text);
        else if (id == "IART")
            set_once(tags.artist, text);
        else if (id == "IPRD")
            set_once(tags.album, text);
        else if (id == "ICRD")
            set_once(tags.date, text);
        else if (id == "ICMT")
            set_once(tags.comment, text);
        else if (id == "IGNR")
            set_once(tags.genre, text);
        else if (id == "ITRK")
            set_once(tags.track, text);
        else if (id == "IPRT")
            set_once(track_from_part, text);
        body.remove_prefix(std::min<std::size_t>(body.size(), size + (size & 1)));
    }
    if (tags.track.empty()) tags.track = track_from_part;
}

SourceTags read_wave(std::FILE* f) {
    SourceTags tags;
    unsigned char header[8];
    while (read_exactly(f, header, 8)) {
        const std::uint32_t size = le32(header + 4);
        if (std::string_view(reinterpret_cast<char*>(header), 4) == "LIST" && size >= 4) {
            std::string body;
            if (!read_body(f, size, body)) {
                if (!skip(f, size)) break;
                continue;
            }
            if (body.compare(0, 4, "INFO") == 0) read_info(std::string_view(body).substr(4), tags);
            if ((size & 1) && std::fgetc(f) == EOF) break;
        } else if (!skip(f, size)) {
            break;
        }
    }
    return tags;
}

SourceTags read_aiff(std::FILE* f) {
    SourceTags tags;
    unsigned char header[8];
    while (read_exactly(f, header, 8)) {
        const std::string_view id(reinterpret_cast<char*>(header), 4);
        const std::uint32_t size = be32(header + 4);
        std::string* field = id == "NAME"   ? &tags.title
                             : id == "AUTH" ? &tags.artist
                             : id == "ANNO" ? &tags.comment
                                            : nullptr;
        std::string body;
        if (field && read_body(f, size, body)) {
            set_once(*field, body);
            if ((size & 1) && std::fgetc(f) == EOF) break;
        } else if (!skip(f, size)) {
            break;
        }
    }
    return tags;
}

}  // namespace

bool SourceTags::empty() const {
    return title.empty() && artist.empty() && album.empty() && album_artist.empty() &&
           date.empty() && genre.empty() && composer.empty() && comment.empty() && track.empty() &&
           disc.empty() && cover.empty();
}

std::string tag_text(std::string_view bytes, std::size_t max_bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string text;
    if (valid_utf8(bytes)) {
        text = std::string(bytes);
    } else {
        for (char c : bytes) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x80) {
                text += c;
            } else {
                text += static_cast<char>(0xC0 | u >> 6);
                text += static_cast<char>(0x80 | (u & 0x3F));
            }
        }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.pop_back();
    if (text.size() > max_bytes) {
        std::size_t cut = max_bytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

SourceTags source_tags_of(const SoundReader& reader, const std::string& path) {
    if (reader.format() != SoundFormat::decoded) return read_source_tags(path);
    using Text = SoundReader::Text;
    SourceTags tags;
    tags.title = tag_text(reader.decoded_text(Text::title));
    tags.artist = tag_text(reader.decoded_text(Text::artist));
    tags.album = tag_text(reader.decoded_text(Text::album));
    tags.date = tag_text(reader.decoded_text(Text::date));
    tags.comment = tag_text(reader.decoded_text(Text::comment));
    tags.genre = tag_text(reader.decoded_text(Text::genre));
    tags.track = tag_text(reader.decoded_text(Text::track));
    return tags;
}

SourceTags read_source_tags(const std::string& path) {
    // Only a regular file: a pipe's bytes belong to the reader, and opening
    // one must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    const File f(::fdopen(fd, "rb"));
    if (!f) {
        ::close(fd);
        return {};
    }
    unsigned char header[12];
    if (!read_exactly(f.get(), header, 12)) return {};
    const std::string_view form(reinterpret_cast<char*>(header), 4);
    const std::string_view type(reinterpret_cast<char*>(header + 8), 4);
    if (form == "RIFF" && type == "WAVE") return read_wave(f.get());
    if (form == "FORM" && (type == "AIFF" || type == "AIFC")) return read_aiff(f.get());
    return {};
}

}  // namespace audio
