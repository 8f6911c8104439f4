#pragma once

// Every kind of source Sornavi takes, one row each: the signature its first
// bytes give, the names a folder walk takes it by, what a walked file of that
// name is said to be when its content is no such thing, the demuxer the
// decoding opens it with, and its name in the window's file dialog. The
// folder walk, the window's filter, sornavi-batch --help and the decoding's
// demuxer choice are all made from this table; the manual page and
// docs/sources.md are held to it by a test.

#include <initializer_list>
#include <span>
#include <string_view>

#include "encoder/audio/source_signature.h"

namespace audio {

struct SourceFormat {
    Signature signature;
    // The names' endings a folder walk takes (any case), in the order they
    // are listed; none for a kind known by its content alone.
    std::initializer_list<std::string_view> extensions;
    // "a FLAC file": the refusal of a walked file whose content is no such thing.
    std::string_view kind;
    // The demuxer the decoding opens the kind with; null for none.
    const char* demuxer;
    // Its name in the window's "Other Sound Files" filter; empty when the
    // dialog does not name it.
    std::string_view dialog_label;
    // Uncompressed samples (WAV, AIFF and their kin): listed first by the
    // help text, last by the window's filter.
    bool uncompressed;
};

// The rows, the uncompressed before the compressed; WAV first.
std::span<const SourceFormat> source_formats();

// The row of a file name by its extension (any case, and more than the
// extension alone); null for a name no row takes.
const SourceFormat* source_format_named(std::string_view name);

// What a file's name says it holds, for the reader's refusal of a walked file
// whose content is no such thing: "a FLAC file", "an AIFF file", ...; empty
// for a name no row takes.
std::string_view source_kind_named(std::string_view name);

// The demuxer a source of the kind is opened with; null for Signature::none.
const char* demuxer_for(Signature kind);

}  // namespace audio
