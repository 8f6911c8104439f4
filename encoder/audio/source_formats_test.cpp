/*
 * Checks the table that source_formats() returns against the lookups by name and by signature, and
 * against the documents. Most tests loop over the table itself, so a new row is checked as soon as
 * it is there; a few literal names pin the exact wording and the refusals. The last test reads its
 * documents below the folder named by SOURCE_DIR and fails when that is unset.
 */
#include "encoder/audio/source_formats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace audio {
namespace {

// Changes ASCII letters only, whatever the locale: ".m4a" becomes ".M4A", dot and digit kept.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

TEST(SourceFormats, EveryExtensionNamesItsOwnRowInAnyCase) {
    for (const SourceFormat& format : source_formats())
        for (std::string_view extension : format.extensions) {
            SCOPED_TRACE(std::string(extension));
            // Addresses are compared, so the lookup must return the table's own row, not a copy.
            EXPECT_EQ(source_format_named("x" + std::string(extension)), &format);
            EXPECT_EQ(source_format_named("x" + upper(extension)), &format);
            EXPECT_EQ(source_kind_named("album/x" + std::string(extension)), format.kind);
            EXPECT_FALSE(format.kind.empty());
            EXPECT_EQ(source_format_named(extension), nullptr) << "the extension alone";
        }
    // "x.wav.txt" shows that only the end of a name counts, "wav" that the dot is needed.
    for (const char* name : {"x.txt", "x.w64", "x.caf", "x.au", "x.wav.txt", "wav", ""}) {
        EXPECT_EQ(source_format_named(name), nullptr) << name;
        EXPECT_EQ(source_kind_named(name), "") << name;
    }
}

// Moved here from source_walk_test.cpp with source_kind_named.
TEST(SourceWalk, WhatANameSaysItHolds) {
    struct Case {
        const char* name;
        const char* kind;
    };
    for (const Case& c :
         {Case{"x.flac", "a FLAC file"}, Case{"X.AIFF", "an AIFF file"},
          Case{"x.wav", "a WAV file"}, Case{"x.m4a", "an MP4 file"}, Case{"x.mp3", "an MP3 file"},
          Case{"x.wv", "a WavPack file"}, Case{"x.txt", ""}, Case{".flac", ""}})
        EXPECT_EQ(source_kind_named(c.name), c.kind) << c.name;
}

// No extension ends another, so the rows' order never decides a name.
TEST(SourceFormats, NoExtensionEndsAnother) {
    for (const SourceFormat& a : source_formats())
        for (std::string_view x : a.extensions)
            for (const SourceFormat& b : source_formats())
                for (std::string_view y : b.extensions)
                    if (x != y) {
                        // Equal texts never get here, so an extension listed in two rows passes;
                        // the first test catches it, as a name finds only one row.
                        EXPECT_FALSE(x.ends_with(y)) << x << " ends with " << y;
                    }
}

TEST(SourceFormats, EachSignatureHasOneDemuxer) {
    for (const SourceFormat& format : source_formats()) {
        // Without this, a null demuxer would pass below if demuxer_for also gave null, since two
        // null strings compare equal.
        ASSERT_NE(format.demuxer, nullptr);
        EXPECT_STREQ(demuxer_for(format.signature), format.demuxer);
    }
    // Relies on none and matroska being the first and last enumerators; a kind added after
    // matroska needs a new bound.
    for (int kind = int(Signature::none) + 1; kind <= int(Signature::matroska); ++kind)
        EXPECT_NE(demuxer_for(Signature(kind)), nullptr) << kind;
    EXPECT_EQ(demuxer_for(Signature::none), nullptr);
}

// The manual page and the documents list every extension a folder walk takes.
TEST(SourceFormats, DocumentsListEveryWalkedExtension) {
    const char* root = std::getenv("SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    for (const char* document :
         {"encoder/cli/sornavi-batch.1", "docs/sources.md", "docs/sornavi-batch.md"}) {
        std::ifstream in(std::string(root) + "/" + document);
        ASSERT_TRUE(in) << document;
        std::stringstream text;
        text << in.rdbuf();
        for (const SourceFormat& format : source_formats())
            for (std::string_view extension : format.extensions) {
                // The backslash escapes the extension's leading dot. The delimiters keep ".aiff"
                // from counting as ".aif".
                const std::regex listed("(^|[\\s`])\\" + std::string(extension) + "([\\s`,]|$)");
                EXPECT_TRUE(std::regex_search(text.str(), listed))
                    << document << " does not list " << extension;
            }
    }
}

}  // namespace
}  // namespace audio
