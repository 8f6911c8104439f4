// What sornavi-batch asks of the stream beyond the window's bare stream: VBR
// and ABR with the info tag (gapless length), the ID3v2 tag with every field
// and the cover, and the loudness behind ReplayGain, each read back by a
// real peer (mpg123, ffprobe, ffmpeg's ebur128 filter).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "encoder/audio/encoder_stream.h"
#include "encoder/audio/id3v2_tag.h"
#include "encoder/audio/loudness.h"
#include "encoder/audio/testing/test_fixtures.h"

namespace audio {
namespace {

using namespace fixtures;

// The shell looks the name up without running it, and the exit status gives the answer. The name
// goes in unquoted, so it has to be a plain word.
bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command; empty when it failed.
std::string output_of(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> chunk;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
        out.append(chunk.data(), n);
    // A failure drops what was already read, so callers get the whole output or an empty string.
    // For a pipeline the shell reports the last command: in gapless_samples that is wc, not
    // mpg123.
    if (::pclose(pipe) != 0) return {};
    return out;
}

// Music-like material whose loudness changes along the way: two tones and a
// slow swell, so gating and the channel sum matter.
Samples music(int channels, int rate, int samples_per_channel, double level) {
    // Gives interleaved samples for one or two channels. The level is the highest amplitude the
    // left tone can reach and has to stay within 32767; the loudest caller uses 30000.
    Samples s;
    for (int i = 0; i < samples_per_channel; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Runs from 0.35 to 1 and repeats every 3 seconds: 0.35 at t = 0, 1 at t = 1.5, 0.35 again
        // at t = 3. The right channel does not swell but holds 0.4 of the level, so the balance
        // shifts as well.
        const double swell = 0.35 + 0.65 * std::abs(std::sin(std::numbers::pi * t / 3));
        s.push_back(
            static_cast<std::int16_t>(level * swell * std::sin(2 * std::numbers::pi * 440 * t)));
        if (channels == 2)
            s.push_back(
                static_cast<std::int16_t>(level * 0.4 * std::sin(2 * std::numbers::pi * 1500 * t)));
    }
    return s;
}

struct Output {
    Bytes mp3;
    // Also the offset of the first MPEG frame, since the tag stands at the very start; 0 without a
    // tag.
    std::size_t tag_size = 0;
    std::size_t info_size = 0;
    std::unique_ptr<LoudnessMeter> loudness;
};

// Drives a stream as the batch run does, writing the tag first and the info
// tag frame over the first frame at the end.
Output encode(const std::string& source, const EncodeSettings& settings, const std::string& output,
              const SourceTags* tags = nullptr) {
    EncoderStream stream;
    stream.start(settings);
    stream.open_source(source);
    if (tags) stream.set_tags(*tags);
    stream.prepare();
    Output result;
    Bytes bytes(stream.leading_tag().begin(), stream.leading_tag().end());
    result.tag_size = bytes.size();
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left, right;
    std::array<unsigned char, MP3_BUFFER_BYTES> mp3;
    for (;;) {
        const int n = stream.read_frame(left, right);
        const int written = stream.encode(left, right, n, mp3);
        EXPECT_GE(written, 0);
        bytes.append(reinterpret_cast<const char*>(mp3.data()), static_cast<std::size_t>(written));
        if (n == 0) break;
    }
    const int flushed = stream.finish(mp3);
    bytes.append(reinterpret_cast<const char*>(mp3.data()), static_cast<std::size_t>(flushed));
    // Asked for after finish, when the last frames are out and the length and padding it has to
    // state are settled.
    const std::vector<unsigned char>& info = stream.info_frame();
    result.info_size = info.size();
    // The stream already has a frame of this size in first place, behind the tag. Writing over
    // exactly as many bytes keeps the later frames where they are; inserting would leave the
    // placeholder in as well.
    if (!info.empty()) bytes.replace(result.tag_size, info.size(), Bytes(info.begin(), info.end()));
    stream.close_source();
    result.loudness = stream.take_loudness();
    std::ofstream(output, std::ios::binary) << bytes;
    result.mp3 = bytes;
    return result;
}

// Samples per channel a gapless decoder (mpg123, which reads the info tag's
// delay and padding) gives for the file.
long gapless_samples(const std::string& mp3, int channels) {
    // A sample takes two bytes for each channel: 100003 stereo samples come as 400012 bytes, and
    // 400012 / 2 / 2 is 100003 again. The -1 for a failed pipeline matches no expected count.
    const std::string raw = output_of("mpg123 -q -e s16 -s '" + mp3 + "' 2>/dev/null | wc -c");
    if (raw.empty()) return -1;
    return std::stol(raw) / 2 / channels;
}

// ---- VBR, ABR and the info tag ------------------------------------------------

TEST(EncoderStreamInfoTag, GaplessDecoderGetsExactlyTheSourceSamples) {
    if (!have_tool("mpg123")) GTEST_SKIP() << "mpg123 is not installed";
    struct Case {
        const char* name;
        int channels;
        int rate;
        int samples;
        int vbr_quality;
        std::uint32_t abr_kbps;
        bool info_tag;
        bool exact;  // without the info tag the decoder keeps delay and padding
    };
    // None of the lengths fills a whole number of frames, so each row has padding to cut: 100003
    // samples are 86 frames of 1152 and 931 more. The last two rows differ in the info tag alone.
    const Case cases[] = {
        {"vbr2_stereo_44100", 2, 44100, 100'003, 2, 0, false, true},
        {"vbr0_stereo_48000", 2, 48000, 48'000, 0, 0, false, true},
        {"vbr5_mono_22050", 1, 22050, 33'333, 5, 0, false, true},
        {"abr128_stereo_44100", 2, 44100, 70'001, -1, 128, false, true},
        {"abr64_mono_22050", 1, 22050, 22'051, -1, 64, false, true},
        {"cbr_info_stereo_44100", 2, 44100, 50'000, -1, 0, true, true},
        {"cbr_bare_stereo_44100", 2, 44100, 50'000, -1, 0, false, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source =
            dir.write(std::string(c.name) + ".wav",
                      wav(c.channels, c.rate, music(c.channels, c.rate, c.samples, 9000)));
        EncodeSettings settings;
        settings.bitrate_kbps = c.rate > 24000 ? 128 : 64;
        settings.vbr_quality = c.vbr_quality;
        settings.abr_kbps = c.abr_kbps;
        settings.info_tag = c.info_tag;
        const std::string mp3 = dir.path(std::string(c.name) + ".mp3");
        const Output out = encode(source, settings, mp3);
        // The header sits in the side information's place of the first frame
        // (13 to 36 bytes in, by version and channels).
        const std::string header = c.vbr_quality >= 0 || c.abr_kbps ? "Xing" : "Info";
        // A missing header gives npos, far above 40, so one comparison covers both absence and a
        // wrong place. The limit counts from the start of the file, which works because no ID3v2
        // fields are set here.
        EXPECT_EQ(out.mp3.find(header) < 40, c.exact) << out.mp3.find(header);
        EXPECT_EQ(out.info_size > 0, c.exact);
        const long decoded = gapless_samples(mp3, c.channels);
        if (c.exact) {
            EXPECT_EQ(decoded, c.samples);
        } else {
            EXPECT_GT(decoded, c.samples) << "the encoder's delay and padding stay in";
        }
    }
}

// Lower numbers mean higher quality and larger files. At a constant bit rate, 144 with 44100 Hz
// ends the process in prepare, as BitrateRefused in encoder_stream_test.cpp checks; these runs
// have to get past it.
TEST(EncoderStreamInfoTag, VbrQualityOrdersTheSizesAndLeavesTheBitRateAlone) {
    TempDir dir;
    const std::string source = dir.write("s.wav", wav(2, 44100, music(2, 44100, 441'000, 12000)));
    std::map<int, std::size_t> sizes;
    for (int quality : {0, 4, 9}) {
        EncodeSettings settings;
        settings.vbr_quality = quality;
        settings.bitrate_kbps = 144;  // no MPEG-1 rate, but unused with VBR
        sizes[quality] = encode(source, settings, dir.path("q.mp3")).mp3.size();
    }
    EXPECT_GT(sizes[0], sizes[4]);
    EXPECT_GT(sizes[4], sizes[9]);
}

// ---- the tag ------------------------------------------------------------------

// A PNG of random pixels (which do not compress) of about bytes, as
// ImageMagick makes it.
Bytes png(const TempDir& dir, std::size_t bytes) {
    const std::string path = dir.path("cover.png");
    // At three bytes a pixel this lands just above the size asked for: 2000 / 3 is 666.7, its root
    // 25.8, cut to 25, plus 2 is 27, and 27 x 27 x 3 is 2187. Without the 2, 25 x 25 x 3 would
    // give 1875, too few for the caller's check.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(bytes) / 3)) + 2;
    const std::string make = "convert -size " + std::to_string(side) + "x" + std::to_string(side) +
                             " xc: +noise Random '" + path + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) return {};
    return read_bytes(path);
}

// Turns ffprobe's lines into a map. If ffprobe fails the map is empty, and the test's at() calls
// then throw, which gtest reports as a failure.
std::map<std::string, std::string> ffprobe_tags(const std::string& mp3) {
    const std::string out = output_of(
        "ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 '" + mp3 + "'");
    std::map<std::string, std::string> tags;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        const std::size_t eq = line.find('=');
        // rfind with position 0 tests the start of the line. The split is at the first equals
        // sign, so a value may hold more of them. In TAG:title=x the sign is at 9 and the name is
        // the 5 characters from 4 on.
        if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos)
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
        at = end + 1;
    }
    return tags;
}

TEST(EncoderStreamTags, EveryFieldAndTheCoverReadBackByFfprobe) {
    if (!have_tool("ffprobe") || !have_tool("convert"))
        GTEST_SKIP() << "ffprobe or convert missing";
    TempDir dir;
    const std::string source = dir.write("s.wav", wav(2, 44100, music(2, 44100, 44'100, 9000)));
    SourceTags tags;
    tags.title = "Ünïcödé — 曲名";
    tags.artist = "Artist";
    tags.album = "Albüm";
    tags.album_artist = "Various Artists";
    tags.date = "2019-07-04";
    tags.genre = "Ambient";
    tags.composer = "Komponist Ø";
    tags.comment = "made 😀 here";
    tags.track = "3/12";
    tags.disc = "1/2";
    struct Case {
        const char* name;
        std::size_t cover_bytes;
        EncodeSettings settings;
    };
    EncodeSettings vbr;
    vbr.vbr_quality = 2;
    // The covers put the tag's size in different ranges. It is stored seven bits to a byte, so
    // some thousand bytes need two of the four size bytes (up to 16383) and a million needs three
    // (up to 2097151).
    const Case cases[] = {{"cbr_small_cover", 2'000, {}}, {"vbr_large_cover", 1'000'000, vbr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tags.cover = png(dir, c.cover_bytes);
        ASSERT_GT(tags.cover.size(), c.cover_bytes);
        tags.cover_mime = "image/png";
        const std::string mp3 = dir.path(std::string(c.name) + ".mp3");
        const Output out = encode(source, c.settings, mp3, &tags);
        EXPECT_GT(out.tag_size, tags.cover.size());
        const std::map<std::string, std::string> read = ffprobe_tags(mp3);
        EXPECT_EQ(read.at("title"), tags.title);
        EXPECT_EQ(read.at("artist"), tags.artist);
        EXPECT_EQ(read.at("album"), tags.album);
        EXPECT_EQ(read.at("album_artist"), tags.album_artist);
        EXPECT_EQ(read.at("date"), tags.date);
        EXPECT_EQ(read.at("genre"), tags.genre);
        EXPECT_EQ(read.at("composer"), tags.composer);
        EXPECT_EQ(read.at("comment"), tags.comment);
        EXPECT_EQ(read.at("track"), tags.track);
        EXPECT_EQ(read.at("disc"), tags.disc);

        // The cover: one attached picture, the front cover, our bytes exactly.
        const std::string stream = output_of(
            "ffprobe -v error -show_entries stream=codec_name:stream_disposition=attached_pic:"
            "stream_tags=comment -of default=noprint_wrappers=1 '" +
            mp3 + "'");
        EXPECT_THAT(stream, testing::HasSubstr("codec_name=png"));
        EXPECT_THAT(stream, testing::HasSubstr("DISPOSITION:attached_pic=1"));
        EXPECT_THAT(stream, testing::HasSubstr("TAG:comment=Cover (front)"));
        const std::string picture = dir.path("picture.png");
        // Copying the stream keeps the picture's bytes as stored in the tag; a re-encoded PNG
        // could show the same pixels with other bytes and fail the comparison below.
        ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + mp3 + "' -map 0:v -c copy -f image2 '" +
                               picture + "'")
                                  .c_str()),
                  0);
        EXPECT_EQ(read_bytes(picture), tags.cover);
        if (c.settings.vbr_quality >= 0 && have_tool("mpg123")) {
            EXPECT_EQ(gapless_samples(mp3, 2), 44'100) << "the info tag sits after the ID3v2 tag";
        }
    }
}

// A tag with room for the widest gain texts can later be replaced by one with the measured values
// without moving the audio behind it, provided both have the same length.
TEST(EncoderStreamTags, TagIsPaddedToTheRoomKeptAndNoneWithoutContent) {
    SourceTags tags;
    tags.title = "x";
    const std::vector<unsigned char> widest = id3v2_tag(tags, widest_replay_gain_texts());
    const std::vector<UserText> measured =
        replay_gain_texts(replay_gain(-12.3, 0.5), replay_gain(-9.87, 0.75));
    const std::vector<unsigned char> tight = id3v2_tag(tags, measured);
    EXPECT_LT(tight.size(), widest.size());
    const std::vector<unsigned char> padded = id3v2_tag(tags, measured, widest.size());
    ASSERT_EQ(padded.size(), widest.size());
    // The same frames, then zeros: the header's size says the padded size.
    EXPECT_TRUE(std::equal(tight.begin() + 10, tight.end(), padded.begin() + 10));
    EXPECT_TRUE(std::all_of(padded.begin() + static_cast<long>(tight.size()), padded.end(),
                            [](unsigned char b) { return b == 0; }));
    // Seven bits to a byte, highest first, with the ten header bytes not counted. A tag of 4096
    // bytes states 4086, which is 31 x 128 + 118 and is stored as 0, 0, 31, 118.
    const std::size_t declared =
        static_cast<std::size_t>(padded[6]) << 21 | padded[7] << 14 | padded[8] << 7 | padded[9];
    EXPECT_EQ(declared + 10, padded.size());
    EXPECT_TRUE(id3v2_tag(SourceTags{}, {}).empty());
}

// The tag's size is a 28-bit number: the largest tag it can say is built,
// one byte more is refused (never written with a size that wrapped, which
// would end the tag inside its picture), and so is a room beyond it. An
// empty tag still fills the room kept for it.
TEST(EncoderStreamTags, ATagItsHeaderCannotSayIsRefused) {
    SourceTags tags;
    tags.title = "x";
    tags.cover_mime = "image/jpeg";
    tags.cover = "\xFF\xD8\xFF\xE0";
    // The whole tag but for the picture's own bytes: the header, the title and the fields of the
    // picture frame.
    const std::size_t frames = id3v2_tag(tags, {}).size() - tags.cover.size();
    for (const std::size_t over : {0, 1}) {
        SCOPED_TRACE(over);
        // Brings the tag to 10 + ID3V2_MAX_BODY + over bytes. The second pass makes the cover a
        // single byte longer.
        tags.cover.resize(10 + ID3V2_MAX_BODY - frames + over, '\0');
        const std::vector<unsigned char> tag = id3v2_tag(tags, {});
        if (over > 0) {
            EXPECT_TRUE(tag.empty());
            continue;
        }
        ASSERT_EQ(tag.size(), 10 + ID3V2_MAX_BODY);
        // The largest size the header can state: four times seven bits set, or 268435455.
        EXPECT_TRUE(std::equal(tag.begin() + 6, tag.begin() + 10,
                               std::array<unsigned char, 4>{0x7F, 0x7F, 0x7F, 0x7F}.begin()));
    }
    tags.cover.clear();
    tags.cover.shrink_to_fit();
    EXPECT_TRUE(id3v2_tag(tags, {}, 10 + ID3V2_MAX_BODY + 1).empty());
    const std::vector<unsigned char> room = id3v2_tag(SourceTags{}, {}, 4096);
    ASSERT_EQ(room.size(), 4096u);
    EXPECT_EQ(std::string(room.begin(), room.begin() + 3), "ID3");
}

// ---- loudness -------------------------------------------------------------------

// Integrated loudness as ffmpeg's ebur128 filter measures it.
double ffmpeg_loudness(const std::string& path) {
    // The filter reports on standard error, hence 2>&1. Its running lines carry an I: value too,
    // so grep first picks the summary's heading and the line after it, and sed keeps the number.
    // No match gives NAN, which the caller tests before comparing.
    const std::string out =
        output_of("ffmpeg -nostats -hide_banner -i '" + path +
                  "' -af ebur128 -f null - 2>&1 | grep -A1 'Integrated loudness' | "
                  "sed -n 's/.*I: *\\(-*[0-9.]*\\) LUFS.*/\\1/p'");
    return out.empty() ? NAN : std::stod(out);
}

TEST(EncoderStreamLoudness, MatchesFfmpegsEbur128WithinATenthOfADecibel) {
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char* name;
        int channels;
        int rate;
        double level;
    };
    const Case cases[] = {{"loud_stereo_44100", 2, 44100, 30000},
                          {"quiet_stereo_48000", 2, 48000, 900},
                          {"mono_22050", 1, 22050, 12000}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Samples samples = music(c.channels, c.rate, c.rate * 7, c.level);
        const std::string source =
            dir.write(std::string(c.name) + ".wav", wav(c.channels, c.rate, samples));
        EncodeSettings settings;
        settings.bitrate_kbps = c.rate > 24000 ? 128 : 64;
        settings.replaygain = true;
        const Output out = encode(source, settings, dir.path("o.mp3"));
        ASSERT_TRUE(out.loudness);
        const double expected = ffmpeg_loudness(source);
        ASSERT_FALSE(std::isnan(expected));
        EXPECT_NEAR(out.loudness->loudness(), expected, 0.1);
        const ReplayGain gain = replay_gain(out.loudness->loudness(), out.loudness->peak());
        // The gain brings the track to -18 LUFS: a loudness of -12.3 gives -5.7 dB.
        EXPECT_NEAR(gain.gain_db, -18 - expected, 0.1);
        // Largest magnitude over all channels. The 16-bit values are widened to int before abs, so
        // -32768 counts as 32768 without overflow and would give a peak of 1.
        const int highest =
            std::abs(*std::max_element(samples.begin(), samples.end(),
                                       [](auto a, auto b) { return std::abs(a) < std::abs(b); }));
        EXPECT_DOUBLE_EQ(gain.peak, highest / 32768.0);
        // The room in the tag was kept for the values.
        EXPECT_EQ(out.tag_size, id3v2_tag({}, widest_replay_gain_texts()).size());
    }
}

TEST(EncoderStreamLoudness, AlbumIsTheTracksTakenAsOneAndSilenceIsNotMeasured) {
    TempDir dir;
    const std::string loud =
        dir.write("loud.wav", wav(2, 44100, music(2, 44100, 44100 * 4, 20000)));
    const std::string quiet =
        dir.write("quiet.wav", wav(2, 44100, music(2, 44100, 44100 * 4, 2000)));
    const std::string both = dir.write("both.wav", [] {
        Samples s = music(2, 44100, 44100 * 4, 20000);
        const Samples q = music(2, 44100, 44100 * 4, 2000);
        s.insert(s.end(), q.begin(), q.end());
        return wav(2, 44100, s);
    }());
    EncodeSettings settings;
    settings.replaygain = true;
    const Output a = encode(loud, settings, dir.path("a.mp3"));
    const Output b = encode(quiet, settings, dir.path("b.mp3"));
    const Output joined = encode(both, settings, dir.path("c.mp3"));
    // The quiet track has a tenth of the amplitude and lies 20 dB lower. Joined, the mean falls
    // about 3 dB under the loud track and EBU R128's relative gate sits 10 below that, so the
    // quiet blocks drop out. The tolerance leaves room for blocks that span the seam, which exist
    // in the joined file alone.
    EXPECT_NEAR(LoudnessMeter::loudness_of({a.loudness.get(), b.loudness.get()}),
                joined.loudness->loudness(), 0.25)
        << "the blocks of both tracks gated as one, not the mean of two gains (about -18.5)";
    EXPECT_GT(a.loudness->loudness(), b.loudness->loudness() + 15);

    const std::string silence = dir.write("silence.wav", wav(2, 44100, Samples(2 * 44100, 0)));
    const Output none = encode(silence, settings, dir.path("d.mp3"));
    // Digital silence does not get over the absolute gate of -70 LUFS, so there is no loudness to
    // derive a gain from.
    const ReplayGain unmeasured = replay_gain(none.loudness->loudness(), none.loudness->peak());
    EXPECT_FALSE(unmeasured.measured);
    EXPECT_TRUE(replay_gain_texts(unmeasured, unmeasured).empty());
    const std::vector<UserText> texts =
        replay_gain_texts(replay_gain(-23.456, 0.5), replay_gain(-16, 1.0));
    // The track's values come first, then the album's. Gains are -18 minus the loudness, to two
    // decimals: -18 + 23.456 is 5.456 and is written as 5.46.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].description + "=" + texts[0].text, "REPLAYGAIN_TRACK_GAIN=5.46 dB");
    EXPECT_EQ(texts[1].description + "=" + texts[1].text, "REPLAYGAIN_TRACK_PEAK=0.500000");
    EXPECT_EQ(texts[2].description + "=" + texts[2].text, "REPLAYGAIN_ALBUM_GAIN=-2.00 dB");
    EXPECT_EQ(texts[3].description + "=" + texts[3].text, "REPLAYGAIN_ALBUM_PEAK=1.000000");
}

}  // namespace
}  // namespace audio
