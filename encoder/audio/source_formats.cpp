/*
 * Maps file names and content signatures to the kinds of audio source, through one constant table
 * that the lookups scan from the top. A name leads to a row by its extension, and from there to
 * the wording for that kind; a signature leads to a demuxer without the name being consulted. The
 * two routes are independent, so rows with no extensions can be reached by signature but not by
 * name. The views and pointers handed out refer to the table or its string literals, so callers
 * free nothing.
 */
#include "encoder/audio/source_formats.h"

#include <algorithm>

namespace audio {

namespace {

// The first row, WAV, is the window's filter's own first entry and its
// default; the others it names follow in this order, the compressed before
// the uncompressed. MP3 sits among them for the filter; a folder walk leaves
// it out unless told to take it (encoder/core/source_walk.h). Not constexpr:
// GCC cannot hold an initializer_list member in a constant.
const SourceFormat kSourceFormats[] = {
    {.signature = Signature::wave,
     .extensions = {".wav"},
     .kind = "a WAV file",
     .demuxer = "wav",
     .dialog_label = "",
     .uncompressed = true},
    {.signature = Signature::aifc,
     .extensions = {".aif", ".aiff"},
     .kind = "an AIFF file",
     .demuxer = "aiff",
     .dialog_label = "AIFF",
     .uncompressed = true},
    {.signature = Signature::aifc,
     .extensions = {".aifc"},
     .kind = "an AIFF-C file",
     .demuxer = "aiff",
     .dialog_label = "AIFF-C",
     .uncompressed = true},
    {.signature = Signature::flac,
     .extensions = {".flac"},
     .kind = "a FLAC file",
     .demuxer = "flac",
     .dialog_label = "FLAC",
     .uncompressed = false},
    {.signature = Signature::ogg,
     .extensions = {".ogg", ".oga"},
     .kind = "an Ogg file",
     .demuxer = "ogg",
     .dialog_label = "Ogg",
     .uncompressed = false},
    {.signature = Signature::ogg,
     .extensions = {".opus"},
     .kind = "an Ogg file",
     .demuxer = "ogg",
     .dialog_label = "Opus",
     .uncompressed = false},
    {.signature = Signature::mpeg,
     .extensions = {".mp3"},
     .kind = "an MP3 file",
     .demuxer = "mp3",
     .dialog_label = "MP3",
     .uncompressed = false},
    {.signature = Signature::mp4,
     .extensions = {".m4a", ".mp4"},
     .kind = "an MP4 file",
     .demuxer = "mov",
     .dialog_label = "M4A",
     .uncompressed = false},
    {.signature = Signature::aac,
     .extensions = {".aac"},
     .kind = "an AAC file",
     .demuxer = "aac",
     .dialog_label = "AAC",
     .uncompressed = false},
    {.signature = Signature::wavpack,
     .extensions = {".wv"},
     .kind = "a WavPack file",
     .demuxer = "wv",
     .dialog_label = "WavPack",
     .uncompressed = false},
    {.signature = Signature::ape,
     .extensions = {".ape"},
     .kind = "a Monkey's Audio file",
     .demuxer = "ape",
     .dialog_label = "Monkey's Audio",
     .uncompressed = false},
    {.signature = Signature::asf,
     .extensions = {".wma"},
     .kind = "a WMA file",
     .demuxer = "asf",
     .dialog_label = "WMA",
     .uncompressed = false},
    {.signature = Signature::matroska,
     .extensions = {".mka"},
     .kind = "a Matroska file",
     .demuxer = "matroska",
     .dialog_label = "Matroska",
     .uncompressed = false},
    {.signature = Signature::matroska,
     .extensions = {".webm"},
     .kind = "a WebM file",
     .demuxer = "matroska",
     .dialog_label = "WebM",
     .uncompressed = false},
    {.signature = Signature::wave64,
     .extensions = {},
     .kind = "",
     .demuxer = "w64",
     .dialog_label = "",
     .uncompressed = true},
    {.signature = Signature::caf,
     .extensions = {},
     .kind = "",
     .demuxer = "caf",
     .dialog_label = "",
     .uncompressed = true},
    {.signature = Signature::au,
     .extensions = {},
     .kind = "",
     .demuxer = "au",
     .dialog_label = "",
     .uncompressed = true},
};

// Compares only the last tail.size() characters, folding ASCII letters alone; an empty tail
// matches any text.
bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
    // Must come first: the subtraction below is unsigned and would wrap for a shorter text, and
    // remove_prefix may not go past the end.
    if (text.size() < tail.size()) return false;
    // "Song.WAV" with ".wav" drops 8 - 4 = 4 characters and leaves ".WAV". The lengths are now
    // equal, which std::equal needs, as it is given no end for tail.
    text.remove_prefix(text.size() - tail.size());
    return std::equal(text.begin(), text.end(), tail.begin(), [](char a, char b) {
        // Folded by hand so that the locale has no say and bytes outside A to Z, such as those of
        // UTF-8 letters, compare unchanged.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

}  // namespace

// The span takes its length from the array, so a new row reaches callers with no count to update.
std::span<const SourceFormat> source_formats() {
    return kSourceFormats;
}

// The size test is strict: ".wav" alone is 4 characters against 4 and is refused, while "a.wav"
// passes. No listed extension is the ending of another ("x.aiff" does not end in ".aif"), so row
// order does not affect the result.
const SourceFormat* source_format_named(std::string_view name) {
    // Bound by reference because the address is returned; a copy would be gone by then.
    for (const SourceFormat& format : kSourceFormats)
        for (std::string_view extension : format.extensions)
            if (name.size() > extension.size() && ends_with_ignoring_case(name, extension))
                return &format;
    return nullptr;
}

std::string_view source_kind_named(std::string_view name) {
    const SourceFormat* format = source_format_named(name);
    // The null check covers names no row takes. Rows with an empty kind have no extensions, so
    // they never arrive here.
    return format ? format->kind : std::string_view();
}

const char* demuxer_for(Signature kind) {
    // The first matching row decides. AIFF, Ogg and Matroska signatures each have two rows, which
    // must keep the same demuxer, or the later one's would be ignored.
    for (const SourceFormat& format : kSourceFormats)
        if (format.signature == kind) return format.demuxer;
    return nullptr;
}

}  // namespace audio
