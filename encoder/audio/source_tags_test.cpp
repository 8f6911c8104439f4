#include "encoder/audio/source_tags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "encoder/audio/testing/test_fixtures.h"

namespace audio {
namespace {

using namespace fixtures;

Bytes info_list(std::initializer_list<std::pair<const char*, Bytes>> fields) {
    Bytes body = "INFO";
    for (const auto& [id, text] : fields) body += riff_chunk(id, text);
    return riff_chunk("LIST", body);
}

const Bytes kFmt = riff_chunk("fmt ", fmt_body(1, 2, 44100, 16));
const Bytes kData = riff_chunk("data", pcm_le(interleaved(64)));

TEST(SourceTags, WaveInfoListBeforeOrAfterTheData) {
    const Bytes list = info_list({{"INAM", Bytes("Title\0", 6)},
                                  {"IART", "Artist"},
                                  {"IPRD", "Album "},
                                  {"ICRD", "2004"},
                                  {"ICMT", "odd"},  // odd length: a pad byte follows
                                  {"IGNR", "Rock"},
                                  {"ITRK", "7"}});
    TempDir dir;
    for (const Bytes& file :
         {riff("WAVE", kFmt + list + kData), riff("WAVE", kFmt + kData + list)}) {
        const SourceTags tags = read_source_tags(dir.write("a.wav", file));
        EXPECT_EQ(tags.title, "Title");
        EXPECT_EQ(tags.artist, "Artist");
        EXPECT_EQ(tags.album, "Album");
        EXPECT_EQ(tags.date, "2004");
        EXPECT_EQ(tags.comment, "odd");
        EXPECT_EQ(tags.genre, "Rock");
        EXPECT_EQ(tags.track, "7");
    }
}

TEST(SourceTags, WaveTrackFromIprtWhenThereIsNoItrk) {
    TempDir dir;
    EXPECT_EQ(read_source_tags(
                  dir.write("a.wav", riff("WAVE", kFmt + kData + info_list({{"IPRT", "3/12"}}))))
                  .track,
              "3/12");
    EXPECT_EQ(read_source_tags(
                  dir.write("b.wav",
                            riff("WAVE", kFmt + info_list({{"IPRT", "3"}, {"ITRK", "4"}}) + kData)))
                  .track,
              "4");
}

TEST(SourceTags, AiffNameAuthorAndFirstAnnotation) {
    const Bytes chunks = iff_chunk("COMM", comm_body(2, 16, 16, extended(44100))) +
                         iff_chunk("NAME", "Song") + iff_chunk("AUTH", "Someone") +
                         iff_chunk("ANNO", "first") + iff_chunk("ANNO", "second") +
                         iff_chunk("SSND", ssnd_body(0, 0, pcm_be(interleaved(64))));
    TempDir dir;
    for (const char* type : {"AIFF", "AIFC"}) {
        const SourceTags tags = read_source_tags(dir.write("a.aif", form(type, chunks)));
        EXPECT_EQ(tags.title, "Song");
        EXPECT_EQ(tags.artist, "Someone");
        EXPECT_EQ(tags.comment, "first");
        EXPECT_TRUE(tags.album.empty());
    }
}

TEST(SourceTags, TextsBecomeUtf8) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    for (const Case& c : {
             Case{"Caf\xe9", "Café"},              // Latin-1
             Case{"Café", "Café"},                 // already UTF-8
             Case{"\xc3", "Ã"},                    // a lone lead byte is Latin-1 too
             Case{Bytes("a\0b", 3), "a"},          // ends at the NUL
             Case{"trailing \t\r\n", "trailing"},  // blanks go
             Case{"", ""},
         })
        EXPECT_EQ(tag_text(c.bytes), c.text);
    // Cut to the limit, never inside a character.
    EXPECT_EQ(tag_text("ééé", 5), "éé");
    EXPECT_EQ(tag_text(Bytes(2000, 'x')).size(), kMaxTagBytes);
}

TEST(SourceTags, NoneFromOtherFilesOrDamagedChunks) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes huge_list = Bytes("LIST", 4);
    put_le32(huge_list, 0xFFFFFFF0u);  // claims far more than there is
    huge_list += "INFO";
    Bytes bad_field = "INFO";
    bad_field += "INAM";
    put_le32(bad_field, 1000);  // beyond its list
    bad_field += "x";
    for (const Case& c : {
             Case{"raw.pcm", Bytes(100, '\x11')},
             Case{"short.wav", "RIFF"},
             Case{"plain.wav", riff("WAVE", kFmt + kData)},
             Case{"huge.wav", riff("WAVE", kFmt + huge_list)},
             Case{"bad.wav", riff("WAVE", kFmt + riff_chunk("LIST", bad_field) + kData)},
             Case{"empty.aif", form("AIFF", iff_chunk("NAME", ""))},
         }) {
        EXPECT_TRUE(read_source_tags(dir.write(c.name, c.bytes)).empty()) << c.name;
    }
    EXPECT_TRUE(read_source_tags(dir.path("missing.wav")).empty());
    // A pipe is never opened for its tags: its bytes are the reader's.
    ASSERT_EQ(::mkfifo(dir.path("pipe.wav").c_str(), 0600), 0);
    EXPECT_TRUE(read_source_tags(dir.path("pipe.wav")).empty());
}

}  // namespace
}  // namespace audio
