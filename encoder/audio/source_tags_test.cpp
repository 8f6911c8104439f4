/*
 * Checks the tags and front cover that come out of whole source files, and the text cleaning of
 * tag_text. Small WAV and AIFF files are put together from chunk helpers, while compressed
 * containers are made in a temporary folder by command-line tools, and those tests are skipped
 * where a tool is missing. Most files go through read_source_tags, which opens a SoundReader and
 * takes the tags before closing it. The cover is compared byte for byte with the picture file that
 * went in, so the commands have to copy pictures without encoding them again.
 */
#include "encoder/audio/source_tags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "encoder/audio/sound_reader.h"
#include "encoder/audio/testing/test_fixtures.h"
#include "encoder/decoding/decoded_source.h"

namespace audio {
namespace {

using namespace fixtures;

// The tags of a file as an encoding job finds them: through the open reader.
SourceTags read_source_tags(const std::string& path) {
    // What open() writes to stderr is captured and dropped. googletest allows one stderr capture
    // at a time, so it has to end before the next file is read.
    SoundReader reader;
    testing::internal::CaptureStderr();
    reader.open(path);
    testing::internal::GetCapturedStderr();
    // The tags are taken while the reader is still open; close() has to come after this.
    SourceTags tags = source_tags_of(reader, path);
    reader.close();
    return tags;
}

// Builds a LIST chunk whose body starts with the type INFO, followed by one small chunk for each
// field, in the order given.
Bytes info_list(std::initializer_list<std::pair<const char*, Bytes>> fields) {
    Bytes body = "INFO";
    for (const auto& [id, text] : fields) body += riff_chunk(id, text);
    return riff_chunk("LIST", body);
}

const Bytes kFmt = riff_chunk("fmt ", fmt_body(1, 2, 44100, 16));
const Bytes kData = riff_chunk("data", pcm_le(interleaved(64)));

TEST(SourceTags, WaveInfoListBeforeOrAfterTheData) {
    // The explicit count of 6 keeps the NUL in the title's bytes. It and the blank after Album
    // have to be gone from the tags.
    const Bytes list = info_list({{"INAM", Bytes("Title\0", 6)},
                                  {"IART", "Artist"},
                                  {"IPRD", "Album "},
                                  {"ICRD", "2004"},
                                  {"ICMT", "odd"},  // odd length: a pad byte follows
                                  {"IGNR", "Rock"},
                                  {"ITRK", "7"}});
    TempDir dir;
    // The second file has its list behind the samples, so reading must not stop at the data chunk.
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

// In b.wav IPRT comes first and still loses to ITRK, so the choice goes by the field's name and
// not by its place.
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

// Of several annotations libavformat keeps the last.
TEST(SourceTags, AiffNameAuthorAndAnnotation) {
    const Bytes chunks = iff_chunk("COMM", comm_body(2, 16, 16, extended(44100))) +
                         iff_chunk("NAME", "Song") + iff_chunk("AUTH", "Someone") +
                         iff_chunk("ANNO", "first") + iff_chunk("ANNO", "second") +
                         iff_chunk("SSND", ssnd_body(0, 0, pcm_be(interleaved(64))));
    TempDir dir;
    // The two form types may take different ways: detect_signature reports AIFC as a kind for the
    // decoder but leaves plain 16-bit AIFF to the reader's walk. The tags have to agree.
    for (const char* type : {"AIFF", "AIFC"}) {
        const SourceTags tags = read_source_tags(dir.write("a.aif", form(type, chunks)));
        EXPECT_EQ(tags.title, "Song");
        EXPECT_EQ(tags.artist, "Someone");
        EXPECT_EQ(tags.comment, "second");
        EXPECT_TRUE(tags.album.empty());
    }
}

TEST(SourceTags, TextsBecomeUtf8) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    // In the first case 0xE9 announces a three-byte character with nothing behind it, so the whole
    // text is read as Latin-1. The lone 0xC3 fails in the same way and becomes the two bytes 0xC3
    // 0x83.
    for (const Case& c : {
             Case{"Caf\xe9", "Café"},              // Latin-1
             Case{"Café", "Café"},                 // already UTF-8
             Case{"\xc3", "Ã"},                    // a lone lead byte is Latin-1 too
             Case{Bytes("a\0b", 3), "a"},          // ends at the NUL
             Case{"trailing \t\r\n", "trailing"},  // blanks go
             Case{"", ""},
         })
        EXPECT_EQ(tag_text(c.bytes), c.text);
    // Cut where asked, never inside a character; else whole.
    EXPECT_EQ(tag_text("ééé", 5), "éé");
    EXPECT_EQ(tag_text(Bytes(2000, 'x')).size(), 2000u);
}

TEST(SourceTags, NoneFromOtherFilesOrDamagedChunks) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The chunk header is written by hand because riff_chunk would state the true size.
    Bytes huge_list = Bytes("LIST", 4);
    put_le32(huge_list, 0xFFFFFFF0u);  // claims far more than there is
    huge_list += "INFO";
    // Here the outer LIST is sound and only the field inside it claims 1000 bytes where one
    // follows.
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
    EXPECT_TRUE(read_container_tags(dir.path("missing.wav"), false).empty());
    // A pipe is never opened for its tags: its bytes are the reader's.
    ASSERT_EQ(::mkfifo(dir.path("pipe.wav").c_str(), 0600), 0);
    // Nothing writes to this pipe, so a plain open for reading would block and the test would hang
    // instead of failing.
    EXPECT_TRUE(read_container_tags(dir.path("pipe.wav"), false).empty());
}

// ---- decoded sources: their containers' tags and front cover ---------------

bool have_tools() {
    // The commands are joined with &&, so one missing tool makes the whole check false and the
    // callers skip.
    return std::system(
               "command -v ffmpeg >/dev/null && command -v metaflac >/dev/null && "
               "command -v sox >/dev/null && command -v convert >/dev/null && "
               "command -v flac >/dev/null && command -v lame >/dev/null") == 0;
}

// Not ASCII, not in the Basic Multilingual Plane either.
constexpr char kTitle[] = "Ünïcödé ✓ 𝄞";

// The name becomes part of a googletest name, so it has to be unique and made of letters, digits
// and underscores. make is a bare pointer, so the string behind it has to outlive the case.
struct ContainerCase {
    const char* name;
    // Run in a folder with a.wav, cover.png, cover.jpg and a 2000-byte
    // comment in $LONG; makes source.
    const char* make;
    SourceTags expected;  // the cover's bytes: "cover.png" or "cover.jpg", read from the folder
};

std::vector<ContainerCase> container_cases() {
    // Has to match the LONG variable that the test exports, 2000 times the letter c.
    const std::string long_comment(2000, 'c');
    SourceTags full;
    full.title = kTitle;
    full.artist = "Art";
    full.album = "Alb";
    full.album_artist = "AA";
    full.date = "2001-05-03";
    full.genre = "Jazz";
    full.composer = "Comp";
    full.comment = long_comment;
    full.track = "3/12";
    full.disc = "1/2";
    SourceTags flac = full;
    flac.cover_mime = "image/png";
    flac.cover = "cover.png";
    SourceTags mp3 = full;
    mp3.cover_mime = "image/jpeg";
    mp3.cover = "cover.jpg";
    SourceTags m4a = full;
    m4a.date = "2001";  // MP4 keeps a year
    m4a.cover_mime = "image/png";
    m4a.cover = "cover.png";
    SourceTags vorbis = full;
    // TITLE and LONG are expanded by the shell inside double quotes. Date, track and disc are not
    // in this shared part because the containers are given them in different forms.
    const std::string tags =
        "-metadata title=\"$TITLE\" -metadata artist=Art -metadata album=Alb -metadata "
        "album_artist=AA "
        "-metadata genre=Jazz -metadata composer=Comp -metadata comment=\"$LONG\" ";
    // Static, because the cases returned below keep c_str() pointers that are used long after this
    // function has ended. Picture type 4 is a back cover and type 3 the front; the back is
    // imported first, so taking the first picture would give the wrong one. Track number and total
    // are separate comments that have to come out joined as 3/12.
    static const std::string flac_make =
        "ffmpeg -v error -i a.wav -c:a flac " + tags +
        "-metadata date=2001-05-03 -metadata TRACKNUMBER=3 -metadata TRACKTOTAL=12 "
        "-metadata DISCNUMBER=1 -metadata DISCTOTAL=2 -f flac source && "
        "metaflac --import-picture-from='4||||cover.jpg' --import-picture-from='3||||cover.png' "
        "source";
    // The PNG is marked as the back cover and the JPEG, mapped after it, as the front, so
    // cover.jpg is expected. Copying the video streams keeps the picture bytes equal to the files.
    static const std::string mp3_make =
        "ffmpeg -v error -i a.wav -i cover.png -i cover.jpg -map 0 -map 1 -map 2 -c:a libmp3lame "
        "-c:v copy -disposition:v attached_pic -metadata:s:v:0 comment='Cover (back)' "
        "-metadata:s:v:1 comment='Cover (front)' " +
        tags + "-metadata date=2001-05-03 -metadata track=3/12 -metadata disc=1/2 -f mp3 source";
    static const std::string m4a_make =
        "ffmpeg -v error -i a.wav -i cover.png -map 0 -map 1 -c:a aac -c:v copy "
        "-disposition:v attached_pic " +
        tags + "-metadata date=2001 -metadata track=3/12 -metadata disc=1/2 -f ipod source";
    // The disc is given here as 1/2 in one comment, while the track has its number and total
    // apart; both forms have to give N/M. No picture is added, so this case also expects an empty
    // cover.
    static const std::string vorbis_make =
        "ffmpeg -v error -i a.wav -c:a libvorbis " + tags +
        "-metadata date=2001-05-03 -metadata TRACKNUMBER=3 -metadata TRACKTOTAL=12 "
        "-metadata DISCNUMBER=1/2 -f ogg source";
    // What libFLAC and libmpg123 decode keeps the tags FFmpeg's demuxers
    // read: FLAC's comments and pictures moved to a 32-bit stream, and the
    // ID3v2 tag of an MP3 in front of a free-format one (of more than the
    // 64 KiB the demuxer looks through for a frame it knows).
    static const std::string flac_32_bit_make =
        flac_make +
        " && mv source tagged.flac && ffmpeg -v error -i a.wav -c:a pcm_s32le -fflags +bitexact "
        "w32.wav && flac -s -o source w32.wav && metaflac --export-tags-to=- tagged.flac | "
        "metaflac --import-tags-from=- source && "
        "metaflac --import-picture-from='4||||cover.jpg' --import-picture-from='3||||cover.png' "
        "source";
    // The awk sum works out the length of the ID3v2 tag from its four size bytes of seven bits
    // each, plus ten for the header: bytes 0 0 2 44 would give 310. head then copies just the tag.
    // Three seconds at 320 kbit/s are about 120000 bytes, well over the 64 KiB needed.
    static const std::string free_format_mp3_make =
        mp3_make +
        " && mv source tagged.mp3 && "
        "n=$(od -An -tu1 -j6 -N4 tagged.mp3 | awk '{print 10+$1*2097152+$2*16384+$3*128+$4}') && "
        "head -c $n tagged.mp3 > source && sox -n -r 44100 -c 2 -b 16 long.wav synth 3 sine 440 && "
        "lame --quiet --freeformat -b 320 long.wav - >> source";
    return {
        {"flac_32_bit", flac_32_bit_make.c_str(), flac},
        {"free_format_mp3_after_an_id3v2_tag", free_format_mp3_make.c_str(), mp3},
        {"flac_vorbis_comments_and_front_cover_among_pictures", flac_make.c_str(), flac},
        {"mp3_id3v2_and_apic_marked_front", mp3_make.c_str(), mp3},
        {"m4a_atoms_and_covr", m4a_make.c_str(), m4a},
        {"ogg_vorbis_comments", vorbis_make.c_str(), vorbis},
    };
}

// Carries nothing but the parameter; each test makes its own folder and files.
class ContainerTags : public testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTags, ComeThroughWholeWithTheFrontCover) {
    if (!have_tools()) GTEST_SKIP() << "ffmpeg, metaflac, sox, convert, flac or lame is missing";
    const ContainerCase& c = GetParam();
    TempDir dir;
    // One shell line joined with &&, so the first failing step fails the assertion below, which
    // prints the line. The folder and title stand in single quotes and so must not contain one.
    const std::string make = "cd '" + dir.path("") + "' && export TITLE='" + kTitle +
                             "' LONG=" + std::string(2000, 'c') +
                             " && sox -n -r 44100 -c 2 -b 16 a.wav synth 0.5 sine 440 && "
                             "convert -size 8x8 xc:red cover.png && "
                             "convert -size 8x8 xc:blue cover.jpg && " +
                             c.make;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const SourceTags tags = read_source_tags(dir.path("source"));
    EXPECT_EQ(tags.title, c.expected.title);
    EXPECT_EQ(tags.artist, c.expected.artist);
    EXPECT_EQ(tags.album, c.expected.album);
    EXPECT_EQ(tags.album_artist, c.expected.album_artist);
    EXPECT_EQ(tags.date, c.expected.date);
    EXPECT_EQ(tags.genre, c.expected.genre);
    EXPECT_EQ(tags.composer, c.expected.composer);
    EXPECT_EQ(tags.comment, c.expected.comment);
    EXPECT_EQ(tags.track, c.expected.track);
    EXPECT_EQ(tags.disc, c.expected.disc);
    EXPECT_EQ(tags.cover_mime, c.expected.cover_mime);
    // The expected cover is a file name until here, since the picture exists only after the
    // commands have run. An empty name stands for no cover.
    const Bytes cover = c.expected.cover.empty() ? Bytes() : read_bytes(dir.path(c.expected.cover));
    // Comparing inside EXPECT_TRUE keeps the picture's bytes out of a failure message.
    EXPECT_TRUE(tags.cover == cover) << "the cover is not " << c.expected.cover;
    EXPECT_FALSE(tags.empty());
}

// The parameters are built even where the tools are missing, so container_cases() must do no more
// than put strings together; the skip comes later, in the test body.
INSTANTIATE_TEST_SUITE_P(Tools, ContainerTags, testing::ValuesIn(container_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An APEv2 tag (footer and header) of binary picture items: the item's
// name, then a file name and the picture's bytes.
Bytes ape_pictures(std::initializer_list<std::pair<const char*, Bytes>> pictures) {
    Bytes items;
    for (const auto& [key, picture] : pictures) {
        // The stated size covers the file name, its NUL and the picture: for n picture bytes, 9 +
        // 1 + n.
        const Bytes value = Bytes("cover.jpg") + '\0' + picture;
        put_le32(items, static_cast<std::uint32_t>(value.size()));
        put_le32(items, 2);  // binary
        items += Bytes(key) + '\0' + value;
    }
    // Header and footer share one layout of 32 bytes: 8 for the mark, four numbers of 4 and 8
    // zeros. The size field counts the items and the footer but not the header, hence items.size()
    // + 32 in both.
    const auto part = [&](std::uint32_t flags) {
        Bytes b = "APETAGEX";
        put_le32(b, 2000);
        put_le32(b, static_cast<std::uint32_t>(items.size() + 32));
        put_le32(b, static_cast<std::uint32_t>(pictures.size()));
        put_le32(b, flags);
        return b + Bytes(8, '\0');
    };
    // The top bit says that the tag has a header, and 0x20000000 marks the part that is the header
    // itself.
    return part(0xA0000000) + items + part(0x80000000);
}

// Tags as taggers write them, beyond one value of each field in the
// container's own place.
TEST(SourceTags, AsPeopleWroteThem) {
    if (!have_tools() || std::system("command -v wavpack >/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg, flac, lame, convert or wavpack is missing";
    TempDir dir;
    const std::string make = "cd '" + dir.path("") +
                             "' && sox -n -r 44100 -c 2 -b 16 a.wav synth 0.5 sine 440 && "
                             "convert -size 8x8 xc:red front.jpg && "
                             "convert -size 8x8 xc:blue back.jpg && "
                             // A number given several times, as Vorbis comments may.
                             "flac -s -T TRACKNUMBER=1 -T TRACKNUMBER=2 -T TRACKNUMBER=3 "
                             "-T TRACKTOTAL=9 -T TRACKTOTAL=9 -T DISCNUMBER=2 -T DISCNUMBER=2 "
                             "-o many.flac a.wav && "
                             // A WMA's year in the one field WMA has for it.
                             "ffmpeg -v error -i a.wav -c:a wmav2 -metadata WM/Year=1999 "
                             "-f asf year.wma && "
                             "lame --quiet a.wav ape.mp3 && wavpack -q -y a.wav -o ape.wv";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const Bytes front = read_bytes(dir.path("front.jpg"));
    const Bytes back = read_bytes(dir.path("back.jpg"));
    // APEv2 covers: after an MP3, whose demuxer reads none, and after a
    // WavPack stream, the back cover before the front.
    dir.write("ape.mp3",
              read_bytes(dir.path("ape.mp3")) + ape_pictures({{"Cover Art (Front)", front}}));
    // The argument is read in full before write() is entered, so the file can be replaced under
    // its own name.
    dir.write("ape.wv",
              read_bytes(dir.path("ape.wv")) +
                  ape_pictures({{"Cover Art (Back)", back}, {"Cover Art (Front)", front}}));

    const SourceTags many = read_source_tags(dir.path("many.flac"));
    // Of the track numbers 1, 2 and 3 the first counts, and a total given twice is used once. The
    // disc has no total, so it stays a bare 2.
    EXPECT_EQ(many.track, "1/9");
    EXPECT_EQ(many.disc, "2");
    EXPECT_EQ(read_source_tags(dir.path("year.wma")).date, "1999");
    // One expectation serves both files: the MP3 has just the front cover, while the WavPack file
    // lists the back cover first, so the choice has to go by the item's name.
    for (const char* name : {"ape.mp3", "ape.wv"}) {
        const SourceTags tags = read_source_tags(dir.path(name));
        EXPECT_EQ(tags.cover_mime, "image/jpeg") << name;
        EXPECT_TRUE(tags.cover == front) << name << ": not the front cover";
    }
}

TEST(SourceTags, EmptyMeansNoTextAndNoCover) {
    SourceTags tags;
    EXPECT_TRUE(tags.empty());
    tags.cover = "x";
    EXPECT_FALSE(tags.empty());
    tags = {};
    // disc is the last text that empty() looks at, so this shows that its list is walked to the
    // end. The reset before it clears the cover, which would otherwise decide the answer.
    tags.disc = "1";
    EXPECT_FALSE(tags.empty());
}

}  // namespace
}  // namespace audio
