#include "encoder/audio/id3v2_tag.h"

#include <lame/lame.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "encoder/audio/lame_setup.h"

namespace audio {

namespace {

struct LameCloser {
    void operator()(lame_global_struct* lame) const { lame_close(lame); }
};
using Lame = std::unique_ptr<lame_global_struct, LameCloser>;

bool ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTF-8 as the library's UTF-16 texts: a byte order mark first, a 0 last.
// The texts were made valid UTF-8 when they were read.
std::vector<unsigned short> utf16(const std::string& text) {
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

// A text frame: Latin-1 where the text is ASCII (the smallest frame every
// reader takes), UTF-16 for anything else so no character is lost.
void text_frame(lame_global_struct* lame, const char* id, const std::string& text) {
    if (text.empty()) return;
    if (ascii(text))
        id3tag_set_textinfo_latin1(lame, id, text.c_str());
    else
        id3tag_set_textinfo_utf16(lame, id, utf16(text).data());
}

bool digits(const std::string& text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The library writes ID3v2.3, whose date is a year (TYER) and a day and
// month (TDAT, "DDMM"); a date that is not "YYYY..." goes into TYER whole.
void date_frames(lame_global_struct* lame, const std::string& date) {
    if (date.empty()) return;
    if (!digits(date, 0, 4)) return text_frame(lame, "TYER", date);
    text_frame(lame, "TYER", date.substr(0, 4));
    if (date.size() >= 10 && date[4] == '-' && date[7] == '-' && digits(date, 5, 2) &&
        digits(date, 8, 2))
        text_frame(lame, "TDAT", date.substr(8, 2) + date.substr(5, 2));
}

// The library maps a genre onto ID3v1's list on its way in ("17" and "rock"
// become "Rock", "2000" is left out). So the genre goes in under an id of its
// own, which the library writes as any text frame, and the frame is named
// TCON once the tag is rendered: the genre stands as the source has it.
constexpr char kGenreStandIn[] = "TXGN";

void fill(lame_global_struct* lame, const SourceTags& tags, const std::vector<UserText>& user) {
    id3tag_init(lame);
    id3tag_v2_only(lame);
    text_frame(lame, "TIT2", tags.title);
    text_frame(lame, "TPE1", tags.artist);
    text_frame(lame, "TALB", tags.album);
    text_frame(lame, "TPE2", tags.album_artist);
    date_frames(lame, tags.date);
    text_frame(lame, kGenreStandIn, tags.genre);
    text_frame(lame, "TCOM", tags.composer);
    text_frame(lame, "TRCK", tags.track);
    text_frame(lame, "TPOS", tags.disc);
    if (!tags.comment.empty()) {
        if (ascii(tags.comment)) {
            id3tag_set_comment_latin1(lame, "XXX", "", tags.comment.c_str());
        } else {
            const std::vector<unsigned short> no_description = {0xFEFF, 0};
            id3tag_set_comment_utf16(lame, "XXX", no_description.data(),
                                     utf16(tags.comment).data());
        }
    }
    for (const UserText& entry : user)
        id3tag_set_textinfo_latin1(lame, "TXXX", (entry.description + "=" + entry.text).c_str());
    // The library recognises JPEG and PNG by their first bytes; anything
    // else it refuses.
    if (!tags.cover.empty()) id3tag_set_albumart(lame, tags.cover.data(), tags.cover.size());
}

// Calls visit(frame, body, size) for each frame of a rendered ID3v2.3 tag
// (header: id, 32-bit size, two flag bytes), with the offsets of the frame
// and of its body; stops at the padding or when visit returns false.
template <typename Visit>
void each_frame(std::vector<unsigned char>& tag, Visit visit) {
    constexpr std::size_t kHeader = 10;
    std::size_t at = kHeader;
    while (at + kHeader <= tag.size() && tag[at] != 0) {
        const std::size_t size = static_cast<std::size_t>(tag[at + 4]) << 24 |
                                 static_cast<std::size_t>(tag[at + 5]) << 16 |
                                 static_cast<std::size_t>(tag[at + 6]) << 8 | tag[at + 7];
        const std::size_t body = at + kHeader;
        if (size > tag.size() - body || !visit(at, body, size)) return;
        at = body + size;
    }
}

bool frame_is(const std::vector<unsigned char>& tag, std::size_t frame, const char* id) {
    return std::equal(tag.begin() + static_cast<std::ptrdiff_t>(frame),
                      tag.begin() + static_cast<std::ptrdiff_t>(frame + 4), id);
}

// The library files its picture under type 0 ("Other"); players that pick
// the front cover look for type 3. Its body: text encoding, MIME type and
// its NUL, then the picture type.
void mark_front_cover(std::vector<unsigned char>& tag) {
    constexpr unsigned char kFrontCover = 3;
    each_frame(tag, [&](std::size_t frame, std::size_t body, std::size_t size) {
        if (!frame_is(tag, frame, "APIC")) return true;
        const auto end = tag.begin() + static_cast<std::ptrdiff_t>(body + size);
        const auto mime_end =
            std::find(tag.begin() + static_cast<std::ptrdiff_t>(body + 1), end, 0);
        if (mime_end != end && mime_end + 1 != end) *(mime_end + 1) = kFrontCover;
        return false;
    });
}

void name_genre(std::vector<unsigned char>& tag) {
    each_frame(tag, [&](std::size_t frame, std::size_t, std::size_t) {
        if (!frame_is(tag, frame, kGenreStandIn)) return true;
        std::copy_n("TCON", 4, tag.begin() + static_cast<std::ptrdiff_t>(frame));
        return false;
    });
}

std::vector<unsigned char> rendered(lame_global_struct* lame) {
    const std::size_t size = lame_get_id3v2_tag(lame, nullptr, 0);
    std::vector<unsigned char> tag(size);
    if (size == 0 || lame_get_id3v2_tag(lame, tag.data(), size) != size) return {};
    mark_front_cover(tag);
    name_genre(tag);
    return tag;
}

}  // namespace

std::vector<unsigned char> id3v2_tag(const SourceTags& tags, const std::vector<UserText>& user,
                                     std::size_t padded_size) {
    // A tag whose room is kept is written even with nothing in it: a track
    // without ReplayGain values (silent, too short to measure) fills the
    // room it kept like any other.
    if (tags.empty() && user.empty() && padded_size == 0) return {};
    // Past the 28-bit size the header would say the tag ends inside it (and
    // the library keeps a cover's size in 32 bits): no decoder would find a
    // frame after it.
    constexpr std::size_t kMaxTag = 10 + ID3V2_MAX_BODY;
    if (padded_size > kMaxTag || tags.cover.size() > kMaxTag) return {};
    Lame lame;
    {
        std::lock_guard lock(lame_setup_mutex());
        lame.reset(lame_init());
    }
    if (!lame) return {};
    fill(lame.get(), tags, user);
    std::vector<unsigned char> tag = rendered(lame.get());
    if (tag.size() > kMaxTag) return {};
    if (tag.empty() || tag.size() >= padded_size) return tag;
    id3tag_set_pad(lame.get(), padded_size - tag.size());
    return rendered(lame.get());
}

}  // namespace audio
