/*
 * Opens sound sources with SoundReader and compares everything it hands out with samples known in
 * advance or made by another decoder. The sources are byte strings built here, files that sox,
 * ffmpeg and other command-line tools make from a tone, and damaged or shortened copies of both. A
 * source that must be accepted goes through open() and then read_all(), which reads until the
 * reader returns 0. A source that must be refused is opened in a death test, because a fatal
 * problem ends the process, and the exit code and the text on standard error are the result. The
 * tool-made tests share kDecodedKinds and skip themselves when a tool is missing.
 */
#include "encoder/audio/sound_reader.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/audio/byte_io.h"
#include "encoder/audio/fatal.h"
#include "encoder/audio/testing/test_fixtures.h"

namespace audio {
namespace {

using namespace fixtures;
using testing::Eq;
using testing::ExitedWithCode;

// Standard error is compared whole, so the line break is part of what is expected. The read error
// test also uses this line as the first half of its expected text.
constexpr char kRawLine[] = "Assuming raw pcm input file\n";

// Everything a reader hands out until it returns 0, split into channels.
struct Delivered {
    // Both channels end up equally long, since the same count is appended to each. For a mono
    // source the right one is therefore zeros, not empty.
    Samples left, right;
    // The final 0 that ends the reading is recorded too, so a source of 1000 samples read 576 at a
    // time gives 576, 424, 0.
    std::vector<int> counts;  // per read
};

// Collects the counted samples of each read until the reader reports the end, and checks on every
// read that the entries past the count were cleared. The reader must already be open, and
// frame_size may not exceed MAX_FRAME_SAMPLES, the size of the arrays here.
Delivered read_all(SoundReader& reader, int frame_size = MAX_FRAME_SAMPLES) {
    Delivered d;
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left, right;
    // The bound only keeps a reader that never returns 0 from hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
        // Both arrays get a non-zero pattern before each read. An entry the reader failed to write
        // then shows up as 0x5555 instead of passing for a cleared one left over from an earlier
        // read.
        left.fill(0x5555);
        right.fill(0x5555);
        const int n = reader.read_frame(frame_size, left, right);
        d.counts.push_back(n);
        // Past the count, entries are always zero (a lone left sample at the
        // end of a stereo file may stay in entry n: it is not counted).
        for (int j = n; j < frame_size; ++j) {
            // A raw file of 6 bytes shows the exception: it holds three samples, of which one full
            // pair is counted, so n is 1 and left[1] may keep the third sample. right[1] must be 0
            // all the same, and so must left[2] and everything after it.
            if (reader.channels() == 1 || j > n) {
                EXPECT_EQ(left[j], 0) << "entry " << j;
            }
            EXPECT_EQ(right[j], 0) << "entry " << j;
        }
        // The check comes after the loop above so that the last, empty read is also tested for
        // cleared arrays.
        if (n == 0) break;
        d.left.insert(d.left.end(), left.begin(), left.begin() + n);
        d.right.insert(d.right.end(), right.begin(), right.begin() + n);
    }
    return d;
}

// Picks every channels-th sample starting at which, and drops a frame that is not complete. With
// three samples and two channels, the left side takes index 0 but not 2, because 2 + 1 is not
// below 3, and the right side takes index 1. Both sides so have one sample, which matches what the
// reader counts.
Samples channel(const Samples& interleaved_samples, int channels, int which) {
    Samples out;
    for (std::size_t i = which; i + (channels - 1 - which) < interleaved_samples.size();
         i += channels)
        out.push_back(interleaved_samples[i]);
    return out;
}

// ---- header variants -------------------------------------------------------

struct OpenCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores, as GoogleTest demands. The same holds for the other case tables.
    const char* name;
    Bytes bytes;
    SoundFormat format;
    int channels;
    int rate;
    // Samples per channel that sample_count() must report, not the number of entries in expected:
    // a stereo case with 700 here has 1400 expected samples.
    std::uint32_t count;
    // The interleaved samples the reader must deliver, in order.
    Samples expected;
};

// Raw input: the whole file, big-endian stereo.
OpenCase raw_case(const char* name, const Bytes& bytes) {
    return {name,
            bytes,
            SoundFormat::raw,
            2,
            44100,
            static_cast<std::uint32_t>(bytes.size() / 4),
            samples_be(bytes)};
}

// Builds each source from small chunks that are correct by themselves and varies one thing at a
// time, so a failing case points at one rule of the header walk. Cases built with raw_case are
// those where the walk must give up without an error. The ones marked decoded have a valid
// container that the walk leaves to FFmpeg.
std::vector<OpenCase> open_cases() {
    const Samples s = interleaved(2 * 700);    // 700 stereo samples
    const Samples m = interleaved(900, 5000);  // 900 mono samples
    const Bytes data = riff_chunk("data", pcm_le(s));
    const Bytes fmt16 = riff_chunk("fmt ", fmt_body(1, 2, 44100, 16));
    // Seven bytes of body make the chunk odd-sized, so a pad byte has to be skipped after it. A
    // reader that forgets the pad looks for the next chunk one byte too early and misses the data.
    const Bytes list_odd = riff_chunk("LIST", Bytes("INFOabc", 7));

    // These two runs pin the number of chunks the walk looks at. The format chunk, 18 lists and
    // the data make the data the 20th chunk, which is still found. With 19 lists it is the 21st,
    // and the file is read as raw samples.
    Bytes nineteen_lists;
    for (int i = 0; i < 19; ++i) nineteen_lists += list_odd;
    Bytes eighteen_lists;
    for (int i = 0; i < 18; ++i) eighteen_lists += list_odd;

    // Fourteen bytes leave out the last two of the basic format body, the bits per sample, so the
    // format is incomplete and the file must not be taken for a WAV.
    Bytes fmt14 = fmt_body(1, 2, 44100, 16).substr(0, 14);

    // This chunk and the next are put together by hand, because their stated lengths must disagree
    // with the samples that follow. The lengths 0xFFFFFFFF and 0 both stand for a length that is
    // not known, and the count of 700 has to come from the size of the file.
    Bytes endless_data("data", 4);
    put_le32(endless_data, 0xFFFFFFFF);
    endless_data += pcm_le(s);

    Bytes zero_data("data", 4);
    put_le32(zero_data, 0);
    zero_data += pcm_le(s);

    // Claims 100000 bytes of body but has only four, and nothing follows it in the file. Skipping
    // it runs past the end, so the walk never reaches a data chunk.
    Bytes list_past_end("LIST", 4);
    put_le32(list_past_end, 100000);
    list_past_end += "INFO";

    // Read as a signed 32-bit number, this length is -16. The walk must not step backwards on it,
    // which could send it over the same bytes again and again. The good chunks that follow it in
    // the file are not looked at.
    Bytes negative_list("LIST", 4);
    put_le32(negative_list, 0xFFFFFFF0);

    const Bytes comm = iff_chunk("COMM", comm_body(2, 700, 16, extended(44100)));
    const Bytes ssnd = iff_chunk("SSND", ssnd_body(0, 0, pcm_be(s)));
    // The rate is written out as bytes here instead of being made by extended(), so at least one
    // AIFF case does not depend on the fixture's own encoder. The exponent field 0x400E less the
    // bias 0x3FFF is 15, and 0xAC44 is 44100 once shifted by it.
    Bytes aiff_44100_bytes = form(
        "AIFF",
        iff_chunk("COMM", comm_body(2, 700, 16, Bytes("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10))) + ssnd);
    // The usual 18 bytes of body are followed by two more, which the walk has to skip to find the
    // next chunk in its place.
    const Bytes comm_tail = iff_chunk("COMM", comm_body(2, 700, 16, extended(44100)) + "xy");

    // Claims 100000 bytes and holds four. It stands between the COMM and SSND chunks, so a walk
    // that ignored the failed skip would go on to find perfectly good sound.
    Bytes aiff_skip_past_end("NAME", 4);
    put_be32(aiff_skip_past_end, 100000);
    aiff_skip_past_end += "abcd";

    // The sound chunk is 8 bytes long, just its offset and block size fields, and the offset of 4
    // points past the end of the file. The skip fails before the offset itself can be complained
    // about, so this is a raw file and not one of the fatal offset cases.
    const Bytes aiff_ssnd_offset_past_end =
        form("AIFF", comm + Bytes("SSND\0\0\0\x08\0\0\0\x04\0\0\0\0", 16));

    Bytes raw1000 = pcm_be(interleaved(500));

    // AIFF-C with a 16-bit stereo 44100 Hz COMM of 700 frames and the
    // compression type given.
    auto aifc = [&](const char* compression, const Bytes& samples) {
        Bytes version;
        put_be32(version, 0xA2805140);  // the AIFF-C version 1 timestamp
        return form("AIFC", iff_chunk("FVER", version) +
                                iff_chunk("COMM", comm_body(2, 700, 16, extended(44100)) +
                                                      Bytes(compression, 4) + Bytes(2, '\0')) +
                                iff_chunk("SSND", ssnd_body(0, 0, samples)));
    };
    // Each of these headers looks valid by itself, but the next one comes after four bytes, not
    // after a whole frame. Recognising MPEG audio by the mere look of a header would turn such raw
    // samples into a compressed source.
    Bytes repeated_frame_header;
    for (int i = 0; i < 1000; ++i) repeated_frame_header += Bytes("\xFF\xFB\x90\x44", 4);

    // The rate Mac sound hardware ran at: 22254.545454... Hz.
    const double mac_rate = 22254.545454545454;

    return {
        {"wav_fmt_16", wav(2, 44100, s), SoundFormat::wave, 2, 44100, 700, s},
        {"wav_fmt_18_skips_two_bytes",
         riff("WAVE", riff_chunk("fmt ", fmt_body(1, 2, 48000, 16, Bytes("\x7F\x7F", 2))) + data),
         SoundFormat::wave, 2, 48000, 700, s},
        {"wav_fmt_17_skips_one_byte_and_pad",
         riff("WAVE", riff_chunk("fmt ", fmt_body(1, 2, 32000, 16, "z")) + data), SoundFormat::wave,
         2, 32000, 700, s},
        raw_case("wav_fmt_14_is_raw", riff("WAVE", riff_chunk("fmt ", fmt14) + data)),
        {"wav_odd_list_before_data", riff("WAVE", fmt16 + list_odd + data), SoundFormat::wave, 2,
         44100, 700, s},
        {"wav_data_as_20th_chunk", riff("WAVE", fmt16 + eighteen_lists + data), SoundFormat::wave,
         2, 44100, 700, s},
        raw_case("wav_data_as_21st_chunk_is_raw", riff("WAVE", fmt16 + nineteen_lists + data)),
        // A length never filled in: the samples run to the end of the file.
        {"wav_data_length_all_ones_reads_to_the_end", riff("WAVE", fmt16 + endless_data),
         SoundFormat::wave, 2, 44100, 700, s},
        {"wav_data_length_zero_reads_to_the_end", riff("WAVE", fmt16 + zero_data),
         SoundFormat::wave, 2, 44100, 700, s},
        {"wav_trailing_chunks_never_read",
         riff("WAVE", fmt16 + data + riff_chunk("LIST", Bytes(64, '\x7E'))), SoundFormat::wave, 2,
         44100, 700, s},
        // Odd-sized sample data whose pad byte the file lacks is whole.
        {"wav_odd_data_without_its_pad_byte",
         riff("WAVE", fmt16 + riff_chunk("data", pcm_le(s) + "x").substr(0, 8 + 4 * 700 + 1)),
         SoundFormat::wave, 2, 44100, 700, s},
        {"wav_mono", wav(1, 22050, m), SoundFormat::wave, 1, 22050, 900, m},
        {"wav_format_tag_ignored",
         riff("WAVE", riff_chunk("fmt ", fmt_body(3, 2, 44100, 16)) + data), SoundFormat::wave, 2,
         44100, 700, s},
        {"wav_lowest_rate", wav(1, 1000, m), SoundFormat::wave, 1, 1000, 900, m},
        raw_case("riff_avi_is_raw", riff("AVI ", fmt16 + data)),
        raw_case("wav_chunk_past_end_is_raw", riff("WAVE", fmt16 + list_past_end)),
        raw_case("wav_negative_chunk_size_is_raw", riff("WAVE", negative_list + fmt16 + data)),
        raw_case("wav_without_data_is_raw", riff("WAVE", fmt16)),
        {"aiff_44100", aiff_44100_bytes, SoundFormat::aiff, 2, 44100, 700, s},
        {"aiff_mac_rate_truncated", aiff(1, mac_rate, m), SoundFormat::aiff, 1, 22254, 900, m},
        {"aiff_odd_chunk_and_long_comm", form("AIFF", iff_chunk("NAME", "odd") + comm_tail + ssnd),
         SoundFormat::aiff, 2, 44100, 700, s},
        // COMM counts more frames than SSND holds: the chunk after it is no
        // sound.
        {"aiff_comm_counting_past_its_sound_chunk",
         form("AIFF", iff_chunk("COMM", comm_body(2, 710, 16, extended(44100))) + ssnd +
                          iff_chunk("ANNO", Bytes(400, '\x7E'))),
         SoundFormat::aiff, 2, 44100, 700, s},
        {"aiff_trailing_chunk_never_read",
         form("AIFF", comm + ssnd + iff_chunk("ANNO", Bytes(40, '\x11'))), SoundFormat::aiff, 2,
         44100, 700, s},
        // Out of the order the walk reads: FFmpeg's demuxers look on.
        {"wav_data_before_fmt_is_decoded",
         riff("WAVE",
              riff_chunk("data", pcm_le(s)) + riff_chunk("fmt ", fmt_body(1, 2, 44100, 16))),
         SoundFormat::decoded, 2, 44100, 700, s},
        {"aiff_ssnd_before_comm_is_decoded",
         form("AIFF", ssnd + iff_chunk("COMM", comm_body(2, 700, 16, extended(44100)))),
         SoundFormat::decoded, 2, 44100, 700, s},
        {"aiff_c_uncompressed_is_decoded", aifc("NONE", pcm_be(s)), SoundFormat::decoded, 2, 44100,
         700, s},
        {"aiff_c_little_endian_is_decoded", aifc("sowt", pcm_le(s)), SoundFormat::decoded, 2, 44100,
         700, s},
        // Raw samples that begin like an MPEG audio frame, or like many.
        raw_case("raw_beginning_with_a_frame_sync", Bytes("\xFF\xFB\x90\x44", 4) + pcm_be(s)),
        raw_case("raw_of_frame_syncs", Bytes(4000, '\xFF')),
        raw_case("raw_of_one_frame_header_over_and_over", repeated_frame_header),
        // The walk charges a chunk its identifier and its body.
        raw_case("aiff_budget_ends_before_ssnd", form("AIFF", comm + ssnd, 4 + 18)),
        {"aiff_budget_reaches_ssnd", form("AIFF", comm + ssnd, 4 + 18 + 1), SoundFormat::aiff, 2,
         44100, 700, s},
        raw_case("aiff_chunk_past_end_is_raw", form("AIFF", comm + aiff_skip_past_end + ssnd)),
        raw_case("aiff_ssnd_offset_past_end_is_raw", aiff_ssnd_offset_past_end),
        // Playlists and scripts that would have a prober's demuxer open other
        // files are only bytes to the reader.
        raw_case("hls_playlist_is_raw",
                 "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:///etc/passwd\n"
                 "#EXT-X-ENDLIST\n"),
        raw_case("concat_script_is_raw", "ffconcat version 1.0\nfile '/etc/passwd'\n"),
        raw_case("empty_file", Bytes()),
        raw_case("three_bytes", Bytes("RIF", 3)),
        raw_case("raw_1000_bytes", raw1000),
    };
}

class SoundReaderOpen : public testing::TestWithParam<OpenCase> {};

// Checks what open() learned from the header before any sample is read, then reads the source to
// its end. The samples are compared whole, so bytes taken from a neighbouring chunk, or samples
// lost at the start or end, fail just as a wrong format does.
TEST_P(SoundReaderOpen, RecognisesHeaderAndDeliversExactlyTheSamples) {
    const OpenCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("source", c.bytes);

    SoundReader reader;
    // Only open() is captured, since that is where the line about raw input is printed. For every
    // other format standard error must stay empty.
    testing::internal::CaptureStderr();
    reader.open(path);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(reader.format(), c.format);
    EXPECT_EQ(err, c.format == SoundFormat::raw ? kRawLine : "");
    EXPECT_EQ(reader.channels(), c.channels);
    EXPECT_EQ(reader.sample_rate(), c.rate);
    EXPECT_EQ(reader.sample_count(), c.count);
    EXPECT_EQ(reader.bits_per_sample(), 16);
    // A decoded source is read to the end of its stream, as raw input to the
    // end of the file.
    EXPECT_EQ(reader.count_exact(), c.format == SoundFormat::wave || c.format == SoundFormat::aiff);

    const Delivered d = read_all(reader);
    EXPECT_EQ(d.left, channel(c.expected, c.channels, 0));
    if (c.channels == 2) {
        EXPECT_EQ(d.right, channel(c.expected, 2, 1));
    } else {
        // The right channel of a mono source has to be zeros, not a copy of the left.
        EXPECT_EQ(d.right, Samples(d.left.size(), 0));
    }
    // Exhausted stays exhausted.
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left, right;
    // read_all() has already received one 0. A second call must give 0 again, with no error and no
    // repeat of earlier samples.
    EXPECT_EQ(reader.read_frame(MAX_FRAME_SAMPLES, left, right), 0);
    reader.close();
}

INSTANTIATE_TEST_SUITE_P(Headers, SoundReaderOpen, testing::ValuesIn(open_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows one long WAV read by read. Its 441000 samples per channel are 382 full frames of 1152,
// which make 440064, and a last one of 936. Each sample is compared with its place in the pattern,
// so a frame delivered twice or left out is noticed at once.
TEST(SoundReader, TenSecondsOfCdStereoComeIn383Reads) {
    const Samples s = interleaved(2 * 441000);
    TempDir dir;
    const std::string path = dir.write("cd.wav", wav(2, 44100, s));
    // A 44-byte header and 441000 pairs of 4 bytes. If the fixture wrote anything else, the read
    // counts below would mean nothing.
    ASSERT_EQ(read_bytes(path).size(), 44u + 1764000u);

    SoundReader reader;
    reader.open(path);
    EXPECT_EQ(reader.channels(), 2);
    EXPECT_EQ(reader.sample_rate(), 44100);
    EXPECT_EQ(reader.sample_count(), 441000u);

    std::array<std::int16_t, MAX_FRAME_SAMPLES> left, right;
    for (int read = 1; read <= 383; ++read) {
        const int n = reader.read_frame(MAX_FRAME_SAMPLES, left, right);
        const int want = read < 383 ? 1152 : 936;
        ASSERT_EQ(n, want) << "read " << read;
        // The position in the whole source of this read's first sample. The pattern runs over the
        // interleaved samples, so the left sample at position p is number 2p and the right one is
        // 2p + 1.
        const std::size_t base = static_cast<std::size_t>(read - 1) * 1152;
        for (int j = 0; j < n; ++j) {
            ASSERT_EQ(left[j], pattern(2 * (base + j))) << "read " << read << " entry " << j;
            ASSERT_EQ(right[j], pattern(2 * (base + j) + 1)) << "read " << read << " entry " << j;
        }
        for (int j = n; j < MAX_FRAME_SAMPLES; ++j) {
            ASSERT_EQ(left[j], 0);
            ASSERT_EQ(right[j], 0);
        }
        // The running total includes the read just made: 1152 after the first and 441000 after the
        // last. The empty read that follows must leave it as it is.
        EXPECT_EQ(reader.samples_read(), base + n);
    }
    EXPECT_EQ(reader.read_frame(MAX_FRAME_SAMPLES, left, right), 0);
    EXPECT_EQ(reader.samples_read(), 441000u);
    reader.close();
}

// A caller may ask for fewer samples than MAX_FRAME_SAMPLES. The 1000 samples come as 576 and 424,
// so the rest of the source has to continue exactly where the smaller frame stopped.
TEST(SoundReader, HalfFramesForLowerSampleRates) {
    const Samples m = interleaved(1000);
    TempDir dir;
    SoundReader reader;
    reader.open(dir.write("m.wav", wav(1, 16000, m)));
    const Delivered d = read_all(reader, 576);
    EXPECT_EQ(d.counts, (std::vector<int>{576, 424, 0}));
    EXPECT_EQ(d.left, m);
}

// A raw file is read to its end whatever its count says, while a WAV stops at
// its declared count even if the file grows.
TEST(SoundReader, RawReadsToTheEndOfFileWhileWavStopsAtItsCount) {
    TempDir dir;
    const std::string raw_path = dir.write("raw", pcm_be(interleaved(400)));
    const std::string wav_path = dir.write("w.wav", wav(2, 44100, interleaved(400)));
    SoundReader raw, wave;
    testing::internal::CaptureStderr();
    raw.open(raw_path);
    testing::internal::GetCapturedStderr();
    wave.open(wav_path);
    {
        // The inner block closes both streams at its end. Without that, the added samples could
        // still sit in the streams' buffers while the readers run.
        std::ofstream grow_raw(raw_path, std::ios::binary | std::ios::app);
        grow_raw << pcm_be(interleaved(400, 400));
        std::ofstream grow_wav(wav_path, std::ios::binary | std::ios::app);
        grow_wav << pcm_le(interleaved(400, 400));
    }
    EXPECT_EQ(raw.sample_count(), 200u);
    EXPECT_EQ(read_all(raw).left.size(), 400u);
    EXPECT_EQ(read_all(wave).left.size(), 200u);
}

// ---- files made by a real tool ---------------------------------------------

bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct SoxCase {
    // Used as the file's ending, from which sox works out which format to write.
    const char* extension;
    SoundFormat format;
    int channels;
    int rate;
};

class SoxFiles : public testing::TestWithParam<SoxCase> {};

// Has sox write a file and then decode that same file, so the reference comes from a second reader
// of the very bytes under test. Whatever sox did to the tone on writing is in both and cannot
// cause a difference.
TEST_P(SoxFiles, OpenWithTheirFormatAndDeliverWhatSoxDecodes) {
    if (!have_tool("sox")) GTEST_SKIP() << "sox is not installed";
    const SoxCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.path(std::string("tone.") + c.extension);
    const std::string reference = dir.path("tone.raw");
    // Half a second, a different tone on each channel.
    const std::string make = "sox -n -r " + std::to_string(c.rate) + " -c " +
                             std::to_string(c.channels) + " -b 16 -e signed '" + source +
                             "' synth 0.5 sine 440 sine 1000 vol 0.8";
    // The reference has no header and its byte order is forced to little-endian with -L. The loop
    // that puts the samples together below depends on that.
    const std::string decode = "sox '" + source + "' -t raw -e signed -b 16 -L '" + reference + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;

    SoundReader reader;
    testing::internal::CaptureStderr();
    reader.open(source);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(reader.format(), c.format);
    EXPECT_EQ(reader.channels(), c.channels);
    EXPECT_EQ(reader.sample_rate(), c.rate);
    // Half a second of sound: 22050 samples per channel at 44100 Hz and 11025 at 22050 Hz.
    EXPECT_EQ(reader.sample_count(), static_cast<std::uint32_t>(c.rate / 2));

    Samples expected;
    const Bytes raw = read_bytes(reference);
    // Each byte goes through unsigned char first. A plain char may be signed, and a low byte of
    // 0x80 or more would then be sign-extended and overwrite the high byte.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
        expected.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(raw[i]) |
                                                     static_cast<unsigned char>(raw[i + 1]) << 8));
    // Low rates are read in half frames, so both frame sizes are tried against sox's samples.
    const Delivered d = read_all(reader, c.rate > 24000 ? 1152 : 576);
    EXPECT_EQ(d.left, channel(expected, c.channels, 0));
    if (c.channels == 2) {
        EXPECT_EQ(d.right, channel(expected, 2, 1));
    }
    reader.close();
}

INSTANTIATE_TEST_SUITE_P(Sox, SoxFiles,
                         testing::Values(SoxCase{"wav", SoundFormat::wave, 2, 44100},
                                         SoxCase{"wav", SoundFormat::wave, 1, 44100},
                                         SoxCase{"wav", SoundFormat::wave, 2, 22050},
                                         SoxCase{"wav", SoundFormat::wave, 1, 22050},
                                         SoxCase{"aiff", SoundFormat::aiff, 2, 44100},
                                         SoxCase{"aiff", SoundFormat::aiff, 1, 44100},
                                         SoxCase{"aiff", SoundFormat::aiff, 2, 22050},
                                         SoxCase{"aiff", SoundFormat::aiff, 1, 22050}),
                         [](const auto& info) {
                             return std::string(info.param.extension) + "_" +
                                    std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(info.param.rate);
                         });

// ---- compressed and other headed sources, decoded -------------------------

// How one kind of source is made from a 16-bit WAV.
struct DecodedKind {
    // Names the file made and the test case. The test that cuts files while they are read also
    // finds its kinds by this name, so renaming one means changing its list too.
    const char* name;
    // The command, with {in} and {out} for the WAV and the file made.
    const char* command;
    // Decides how strictly the result is compared: a lossless kind must give back the WAV sample
    // for sample, while a lossy one is held only to its length and loudness.
    bool lossless;
    // Decoded at Opus's own rate, 48000 Hz, whatever rate it was made from.
    bool opus = false;
};

// Order matters here, because refused_cases() picks entries by index. A new kind placed before the
// end shifts the ones behind it. A static_assert there checks the names of two entries, but the
// others would move without notice, so add new kinds at the end.
constexpr DecodedKind kDecodedKinds[] = {
    {"flac", "ffmpeg -loglevel error -i {in} -c:a flac {out}", true},
    {"aifc", "sox {in} -t aifc {out}", true},
    {"w64", "sox {in} -t w64 {out}", true},
    {"caf", "ffmpeg -loglevel error -i {in} -c:a pcm_s16le -f caf {out}", true},
    {"au", "sox {in} -t au {out}", true},
    {"vorbis", "ffmpeg -loglevel error -i {in} -c:a libvorbis -f ogg {out}", false},
    {"opus", "ffmpeg -loglevel error -i {in} -c:a libopus -f ogg {out}", false, true},
    {"mp3", "ffmpeg -loglevel error -i {in} -c:a libmp3lame -b:a 128k -f mp3 {out}", false},
    // Neither ID3 tag nor Xing frame: known by its chain of frame headers.
    {"bare_mp3",
     "ffmpeg -loglevel error -i {in} -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 "
     "-f mp3 {out}",
     false},
    {"flac_in_ogg", "ffmpeg -loglevel error -i {in} -c:a flac -f ogg {out}", true},
    {"m4a_aac", "ffmpeg -loglevel error -i {in} -c:a aac -f ipod {out}", false},
    {"m4a_alac", "ffmpeg -loglevel error -i {in} -c:a alac -f ipod {out}", true},
    {"adts_aac", "ffmpeg -loglevel error -i {in} -c:a aac -f adts {out}", false},
    {"wavpack", "wavpack -q -y {in} -o {out}.wv && mv {out}.wv {out}", true},
    {"wma", "ffmpeg -loglevel error -i {in} -c:a wmav2 -f asf {out}", false},
    {"mka_flac", "ffmpeg -loglevel error -i {in} -c:a flac -f matroska {out}", true},
    {"webm_opus", "ffmpeg -loglevel error -i {in} -c:a libopus -f webm {out}", false, true},
    {"mp3_after_zero_bytes",
     "head -c 5000 /dev/zero > {out} && ffmpeg -loglevel error -i {in} -c:a libmp3lame -f mp3 - "
     ">> {out}",
     false},
    // FFmpeg 5.1 decodes none of these three: the formats' reference
    // libraries do.
    {"flac_32_bit",
     "ffmpeg -loglevel error -i {in} -c:a pcm_s32le -fflags +bitexact {out}.wav && flac -s -o "
     "{out} {out}.wav",
     true},
    {"ogg_flac_32_bit",
     "ffmpeg -loglevel error -i {in} -c:a pcm_s32le -fflags +bitexact {out}.wav && flac -s --ogg "
     "-o {out} {out}.wav",
     true},
    {"free_format_mp3", "lame --quiet --freeformat -b 320 {in} {out}", false},
};

std::string command_for(const char* pattern, const std::string& in, const std::string& out) {
    std::string command = pattern;
    command.replace(command.find("{in}"), 4, "'" + in + "'");
    // The search starts again from the beginning after each replacement. It ends because the path
    // put in does not itself contain the placeholder.
    for (std::size_t at; (at = command.find("{out}")) != std::string::npos;)
        command.replace(at, 5, "'" + out + "'");
    return command;
}

// A one-second WAV made by sox: a tone on each channel, or a square wave
// near full scale, which lossy codecs decode overshooting it.
std::string make_wav(const TempDir& dir, int channels, int rate, bool square = false) {
    const std::string path = dir.path("source.wav");
    const std::string command =
        "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
        " -b 16 -e signed '" + path +
        (square ? "' synth 1 square 440 vol 0.99" : "' synth 1 sine 440 sine 1000 vol 0.8");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

// The kind's name is part of the file name, so several kinds can be made side by side in one
// folder. As in make_wav(), a failing tool marks the test as failed but still returns the path.
std::string make_kind(const TempDir& dir, const DecodedKind& kind, const std::string& wav) {
    const std::string path = dir.path(std::string("made.") + kind.name);
    const std::string command = command_for(kind.command, wav, path);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

// Measures loudness as the root of the mean square, for signals that cannot be compared sample by
// sample. The squares are summed as double because they soon outgrow an integer: one full-scale
// sample alone adds about a thousand million. An empty signal gives 0 instead of dividing by zero.
double rms(const Samples& s) {
    double sum = 0;
    for (std::int16_t v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / s.size());
}

struct DecodedCase {
    DecodedKind kind;
    int channels;
    int rate;
};

class DecodedFiles : public testing::TestWithParam<DecodedCase> {};

// The WAV, read by the reader itself, serves as the reference. That path is checked against sox's
// output in SoxFiles, so a difference here points at the decoding.
TEST_P(DecodedFiles, OpenWithTheirLayoutAndDeliverTheWavsSound) {
    if (!have_tool("sox") || !have_tool("ffmpeg") || !have_tool("flac") || !have_tool("lame"))
        GTEST_SKIP() << "sox, ffmpeg, flac or lame is missing";
    const DecodedCase& c = GetParam();
    TempDir dir;
    const std::string wav_path = make_wav(dir, c.channels, c.rate);
    const std::string path = make_kind(dir, c.kind, wav_path);

    SoundReader wav_reader;
    wav_reader.open(wav_path);
    const Delivered from_wav = read_all(wav_reader);

    SoundReader reader;
    testing::internal::CaptureStderr();
    reader.open(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(reader.format(), SoundFormat::decoded);
    EXPECT_EQ(reader.channels(), c.channels);
    // Opus sources are expected at 48000 Hz even when made from a 22050 Hz WAV. The other kinds
    // keep the rate of the WAV.
    const int rate = c.kind.opus ? 48000 : c.rate;
    EXPECT_EQ(reader.sample_rate(), rate);
    EXPECT_EQ(reader.bits_per_sample(), 16);
    EXPECT_FALSE(reader.count_exact());
    const Delivered d = read_all(reader, c.rate > 24000 ? 1152 : 576);
    // The count the container states or its packets add up to: exact for
    // lossless sources, else within the codec's delay and padding.
    if (c.kind.lossless) {
        EXPECT_EQ(reader.sample_count(), d.left.size());
    } else {
        EXPECT_NEAR(double(reader.sample_count()), double(d.left.size()), 2 * 1152);
    }
    if (c.channels == 1) {
        EXPECT_EQ(d.right, Samples(d.left.size(), 0));
    }

    if (c.kind.lossless) {
        EXPECT_EQ(d.left, from_wav.left);
        EXPECT_EQ(d.right, from_wav.right);
    } else {
        // The codec's delay and padding, at most, and the same loudness: no
        // noise, no silence.
        const double expected = double(from_wav.left.size()) * rate / c.rate;
        // Allows 3409 samples either way, less than a tenth of a second at 48000 Hz. A source cut
        // short or padded by more than that still fails.
        EXPECT_NEAR(double(d.left.size()), expected, 2 * 1152 + 1105);
        EXPECT_NEAR(rms(d.left), rms(from_wav.left), 0.1 * rms(from_wav.left));
        if (c.channels == 2) {
            EXPECT_NEAR(rms(d.right), rms(from_wav.right), 0.1 * rms(from_wav.right));
        }
    }
    reader.close();
}

// Crosses every kind with mono and stereo and with one low and one high rate: 21 kinds make 84
// cases. The two rates also select the two frame sizes the test reads with.
std::vector<DecodedCase> decoded_cases() {
    std::vector<DecodedCase> cases;
    for (const DecodedKind& kind : kDecodedKinds)
        for (int channels : {1, 2})
            for (int rate : {22050, 48000}) cases.push_back({kind, channels, rate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Tools, DecodedFiles, testing::ValuesIn(decoded_cases()),
                         [](const auto& info) {
                             return std::string(info.param.kind.name) + "_" +
                                    std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(info.param.rate);
                         });

// Lossy decoders overshoot full scale; such samples must clip, not wrap
// around to the other sign (a click at every overshoot).
TEST(DecodedFiles, OvershootingSamplesClipInsteadOfWrapping) {
    if (!have_tool("sox") || !have_tool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg is missing";
    TempDir dir;
    const std::string wav_path = make_wav(dir, 1, 44100, true);
    for (const DecodedKind& kind : kDecodedKinds) {
        if (kind.lossless) continue;
        SoundReader reader;
        reader.open(make_kind(dir, kind, wav_path));
        const Samples s = read_all(reader).left;
        reader.close();
        // A loud square wave changes sign twice a cycle; a wrapped sample
        // jumps from one extreme to the other and straight back.
        int spikes = 0;
        // Looks for two jumps of more than 40000 in a row. A true edge of the square wave is a
        // single jump of about 65000, and with 440 Hz at 44100 Hz the next one comes some 50
        // samples later, so it is not counted. A wrapped sample jumps away and back at once. The
        // loop bounds leave out both ends, which lack a neighbour.
        for (std::size_t i = 1; i + 1 < s.size(); ++i)
            if (std::abs(s[i] - s[i - 1]) > 40000 && std::abs(s[i + 1] - s[i]) > 40000) ++spikes;
        EXPECT_EQ(spikes, 0) << kind.name;
    }
}

// Declared ahead because it is defined further down, next to the WAV and AIFF tests that also use
// it.
void read_one_frame_then_cut_to(const std::string& path, std::size_t size);

// A decoded source cut while it is being read (a copy still under way) is
// refused where it ends, wherever its container states its extent: the
// check at opening is made again at the end.
TEST(DecodedFilesRefused, WhenCutWhileTheyAreRead) {
    if (!have_tool("sox") || !have_tool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg is missing";
    TempDir dir;
    const std::string wav_path = dir.path("long.wav");
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav_path +
                           "' synth 10 sine 440 sine 1000 vol 0.8")
                              .c_str()),
              0);
    for (const char* name : {"aifc", "w64", "caf", "au", "vorbis", "opus", "flac_in_ogg", "wma",
                             "mka_flac", "webm_opus"}) {
        const DecodedKind* kind = nullptr;
        for (const DecodedKind& k : kDecodedKinds)
            if (std::string_view(k.name) == name) kind = &k;
        // Stops here if the name is no longer in kDecodedKinds, since the next line follows the
        // pointer.
        ASSERT_TRUE(kind) << name;
        const std::string path = make_kind(dir, *kind, wav_path);
        const std::size_t size = read_bytes(path).size();
        EXPECT_EXIT(read_one_frame_then_cut_to(path, size * 3 / 10), ExitedWithCode(1),
                    testing::MatchesRegex("^Could not decode \"[^\"]*\": [^\n]+\n"))
            << name;
    }
}

// WAV and AIFF that are not 16-bit PCM, and WAV with 64-bit sizes, are
// decoded by FFmpeg: sample for sample what ffmpeg itself makes of them as
// 16-bit stereo.
TEST(DecodedFiles, WavAndAiffOfEveryDepthComeAsFfmpegDecodesThem) {
    if (!have_tool("sox") || !have_tool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg is missing";
    struct Variant {
        const char* name;
        const char* command;
    };
    const Variant variants[] = {
        {"wav_u8", "ffmpeg -loglevel error -i {in} -c:a pcm_u8 -f wav {out}"},
        {"wav_s24", "ffmpeg -loglevel error -i {in} -c:a pcm_s24le -f wav {out}"},
        {"wav_s32", "ffmpeg -loglevel error -i {in} -c:a pcm_s32le -f wav {out}"},
        {"wav_f32", "ffmpeg -loglevel error -i {in} -c:a pcm_f32le -f wav {out}"},
        {"wav_f64", "ffmpeg -loglevel error -i {in} -c:a pcm_f64le -f wav {out}"},
        {"wav_alaw", "ffmpeg -loglevel error -i {in} -c:a pcm_alaw -f wav {out}"},
        {"wav_mulaw", "ffmpeg -loglevel error -i {in} -c:a pcm_mulaw -f wav {out}"},
        {"wav_ms_adpcm", "ffmpeg -loglevel error -i {in} -c:a adpcm_ms -f wav {out}"},
        {"wav_ima_adpcm", "ffmpeg -loglevel error -i {in} -c:a adpcm_ima_wav -f wav {out}"},
        // sox writes WAVE_FORMAT_EXTENSIBLE for more than 16 bits.
        {"wav_extensible_24", "sox {in} -b 24 -e signed -t wav {out}"},
        {"wav_six_channels_24",
         "ffmpeg -loglevel error -i {in} -filter_complex '[0:a]pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|"
         "c4=c0|c5=c1' -c:a pcm_s24le -f wav {out}"},
        {"rf64", "ffmpeg -loglevel error -i {in} -c:a pcm_s24le -rf64 always -f wav {out}"},
        {"rf64_16_bit", "ffmpeg -loglevel error -i {in} -c:a pcm_s16le -rf64 always -f wav {out}"},
        {"bw64",
         "ffmpeg -loglevel error -i {in} -c:a pcm_s16le -rf64 always -f wav {out}.rf && "
         "(printf BW64; tail -c +5 {out}.rf) > {out}"},
        {"aiff_8", "sox {in} -b 8 -t aiff {out}"},
        {"aiff_24", "sox {in} -b 24 -t aiff {out}"},
        {"aiff_32", "sox {in} -b 32 -t aiff {out}"},
    };
    TempDir dir;
    const std::string wav_path = make_wav(dir, 2, 44100);
    for (const Variant& v : variants) {
        const std::string path = dir.path(std::string("made.") + v.name);
        const std::string make = command_for(v.command, wav_path, path);
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        // The reference is raw little-endian 16-bit stereo, so its samples alternate left and
        // right and each channel should get half of them.
        const std::string reference = path + ".s16";
        const std::string decode = "ffmpeg -loglevel error -i '" + path +
                                   "' -f s16le -ac 2 -c:a pcm_s16le '" + reference + "'";
        ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
        const Bytes raw = read_bytes(reference);
        Samples expected;
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            expected.push_back(static_cast<std::int16_t>(
                static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8));

        SoundReader reader;
        testing::internal::CaptureStderr();
        reader.open(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << v.name;
        EXPECT_EQ(reader.format(), SoundFormat::decoded) << v.name;
        EXPECT_EQ(reader.channels(), 2) << v.name;
        EXPECT_EQ(reader.sample_rate(), 44100) << v.name;
        const Delivered d = read_all(reader);
        EXPECT_EQ(d.left.size(), expected.size() / 2) << v.name;
        EXPECT_TRUE(d.left == channel(expected, 2, 0)) << v.name;
        EXPECT_TRUE(d.right == channel(expected, 2, 1)) << v.name;
        reader.close();
    }
}

// What the reader ends with for a source it must refuse: the whole of
// stderr matches.
struct RefusedCase {
    const char* name;
    // Makes the source from a stereo 44100 Hz WAV in the folder.
    std::function<std::string(const TempDir&, const std::string& wav)> make;
    // Has to match all of standard error, not just a part, so an extra line, such as the one about
    // raw input, fails the case.
    std::string text_regex;
};

// Reads the file into memory, lets the caller change the bytes and writes them under a new name,
// leaving the original as it was. The name must fit the pattern in refused_cases(), which accepts
// made. followed by small letters only.
std::string damaged(const TempDir& dir, const std::string& from, const std::string& name,
                    const std::function<void(Bytes&)>& damage) {
    Bytes bytes = read_bytes(from);
    damage(bytes);
    return dir.write(name, bytes);
}

// Makes the kind from the WAV and keeps the first numerator/denominator of
// its bytes.
std::function<std::string(const TempDir&, const std::string&)> cut_kind(const DecodedKind& kind,
                                                                        int numerator,
                                                                        int denominator) {
    // The function returned runs long after this call, and it keeps only a reference to the kind.
    // That holds because the kinds passed in are entries of kDecodedKinds, which lives as long as
    // the program; a local DecodedKind would be gone by then.
    return [&kind, numerator, denominator](const TempDir& dir, const std::string& wav) {
        const std::string whole = make_kind(dir, kind, wav);
        return damaged(dir, whole, "made.cut",
                       [&](Bytes& b) { b.resize(b.size() * numerator / denominator); });
    };
}

// Pairs each kind of damage with the reason it must be refused for. Where the exact reason depends
// on the place the cut happens to fall, the pattern accepts any single line; where only one reason
// is right, it is spelled out.
std::vector<RefusedCase> refused_cases() {
    // The folder is left open because its name differs from run to run, but the file name is not:
    // what the message quotes must be the damaged copy and not the intact source.
    const std::string could_not_decode = "^Could not decode \"[^\"]*/made\\.[a-z]*\": ";
    // References declared constexpr can be used inside the lambdas below without being captured,
    // which is why those lambdas have empty brackets.
    constexpr const DecodedKind& flac = kDecodedKinds[0];
    constexpr const DecodedKind& vorbis = kDecodedKinds[5];
    constexpr const DecodedKind& opus = kDecodedKinds[6];
    constexpr const DecodedKind& mp3 = kDecodedKinds[7];
    constexpr const DecodedKind& m4a = kDecodedKinds[10];
    constexpr const DecodedKind& wavpack = kDecodedKinds[13];
    constexpr const DecodedKind& flac_32_bit = kDecodedKinds[18];
    constexpr const DecodedKind& free_format_mp3 = kDecodedKinds[20];
    static_assert(std::string_view(flac_32_bit.name) == "flac_32_bit" &&
                  std::string_view(free_format_mp3.name) == "free_format_mp3");
    return {
        {"truncated_flac", cut_kind(flac, 1, 2), could_not_decode + "[^\n]+\n"},
        {"flac_ending_before_the_length_it_states",
         [](const TempDir& dir, const std::string& wav) {
             const std::string whole = make_kind(dir, flac, wav);
             // Byte 22 holds bits 24 to 31 of STREAMINFO's 36-bit sample count.
             return damaged(dir, whole, "made.long", [](Bytes& b) { b[22] = char(b[22] + 1); });
         },
         could_not_decode + "The file ends before its last sample\\.\n"},
        // FFmpeg checks a frame's CRC only when asked: asked, it refuses.
        {"flac_with_a_damaged_frame",
         [](const TempDir& dir, const std::string& wav) {
             const std::string whole = make_kind(dir, flac, wav);
             return damaged(dir, whole, "made.bad", [](Bytes& b) {
                 // Inverting the bytes guarantees that each of the eight really changes; a fixed
                 // value could happen to be there already. The middle of the file is well past the
                 // headers, so the file still opens as FLAC.
                 for (std::size_t i = b.size() / 2; i < b.size() / 2 + 8; ++i) b[i] = char(~b[i]);
             });
         },
         could_not_decode + "Invalid data found when processing input\n"},
        {"flac_cut_inside_its_header",
         [](const TempDir& dir, const std::string& wav) {
             const std::string whole = make_kind(dir, flac, wav);
             // The FLAC marker, the block header and STREAMINFO take 4 + 4 + 34 = 42 bytes, so 30
             // ends the file inside STREAMINFO.
             return damaged(dir, whole, "made.cut", [](Bytes& b) { b.resize(30); });
         },
         could_not_decode + "[^\n]+\n"},
        {"truncated_vorbis", cut_kind(vorbis, 1, 2), could_not_decode + "[^\n]+\n"},
        {"truncated_opus", cut_kind(opus, 1, 2), could_not_decode + "[^\n]+\n"},
        // Cut inside its last page: no page tells the stream's length.
        {"vorbis_without_its_last_ten_bytes",
         [](const TempDir& dir, const std::string& wav) {
             const std::string whole = make_kind(dir, vorbis, wav);
             return damaged(dir, whole, "made.cut", [](Bytes& b) { b.resize(b.size() - 10); });
         },
         could_not_decode + "The file ends before its last sample\\.\n"},
        {"corrupt_ogg",
         [](const TempDir& dir, const std::string& wav) {
             const std::string whole = make_kind(dir, vorbis, wav);
             // The codec's identification header, in the first page, zeroed.
             return damaged(dir, whole, "made.bad",
                            [](Bytes& b) { std::fill(b.begin() + 28, b.begin() + 58, '\0'); });
         },
         could_not_decode + "[^\n]+\n"},
        // Its Xing header counts the frames that are missing.
        {"truncated_mp3", cut_kind(mp3, 3, 4),
         could_not_decode + "The file ends before its last sample\\.\n"},
        {"truncated_m4a", cut_kind(m4a, 3, 4), could_not_decode + "[^\n]+\n"},
        {"truncated_wavpack", cut_kind(wavpack, 3, 4), could_not_decode + "[^\n]+\n"},
        // Cut inside a frame, libFLAC loses its sync; cut inside a frame's
        // header, the stream ends short of STREAMINFO's count.
        {"truncated_32_bit_flac", cut_kind(flac_32_bit, 1, 2),
         could_not_decode +
             "(FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC|The file ends before its last "
             "sample\\.)\n"},
        {"32_bit_flac_ending_before_the_length_it_states",
         [](const TempDir& dir, const std::string& wav) {
             const std::string whole = make_kind(dir, flac_32_bit, wav);
             // The same byte as in the 16-bit case, since both files begin with the same FLAC
             // layout, but here it is libFLAC's path that has to compare the counts.
             return damaged(dir, whole, "made.long", [](Bytes& b) { b[22] = char(b[22] + 1); });
         },
         could_not_decode + "The file ends before its last sample\\.\n"},
        // libFLAC's own reason.
        {"32_bit_flac_with_a_damaged_frame",
         [](const TempDir& dir, const std::string& wav) {
             const std::string whole = make_kind(dir, flac_32_bit, wav);
             return damaged(dir, whole, "made.bad", [](Bytes& b) {
                 for (std::size_t i = b.size() / 2; i < b.size() / 2 + 8; ++i) b[i] = char(~b[i]);
             });
         },
         could_not_decode + "FLAC__STREAM_DECODER_ERROR_STATUS_[A-Z_]+\n"},
        // Its LAME tag counts the frames that are missing.
        {"truncated_free_format_mp3", cut_kind(free_format_mp3, 3, 4),
         could_not_decode + "The file ends before its last sample\\.\n"},
        // A codec FFmpeg knows but we do not take.
        {"ac3_in_matroska",
         [](const TempDir& dir, const std::string& wav) {
             const std::string path = dir.path("made.mka");
             const std::string command = command_for(
                 "ffmpeg -loglevel error -i {in} -c:a ac3 -f matroska {out}", wav, path);
             EXPECT_EQ(std::system(command.c_str()), 0);
             return path;
         },
         could_not_decode + "Decoder not found \\(ac3\\)\n"},
    };
}

class DecodedFilesRefused : public testing::TestWithParam<RefusedCase> {};

// Refused when opened, or at the latest where the stream breaks off: a
// decoded source is read once, as it is encoded.
TEST_P(DecodedFilesRefused, WithOneLineAndCode1) {
    if (!have_tool("sox") || !have_tool("ffmpeg") || !have_tool("wavpack") || !have_tool("flac") ||
        !have_tool("lame"))
        GTEST_SKIP() << "sox, ffmpeg, wavpack, flac or lame is missing";
    const RefusedCase& c = GetParam();
    TempDir dir;
    const std::string path = c.make(dir, make_wav(dir, 2, 44100));
    const Bytes before = read_bytes(path);
    EXPECT_EXIT(
        {
            SoundReader reader;
            reader.open(path);
            read_all(reader);
        },
        ExitedWithCode(1), testing::MatchesRegex(c.text_regex));
    EXPECT_EQ(read_bytes(path), before) << "the source was changed";
}

INSTANTIATE_TEST_SUITE_P(Tools, DecodedFilesRefused, testing::ValuesIn(refused_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- number readers --------------------------------------------------------

TEST(ByteIo, ExtendedNumbers) {
    struct Case {
        Bytes bytes;
        double value;
    };
    const Case cases[] = {
        {Bytes("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10), 44100.0},
        {Bytes("\xC0\x0E\xAC\x44\0\0\0\0\0\0", 10), -44100.0},
        {Bytes("\x3F\xFF\x80\0\0\0\0\0\0\0", 10), 1.0},
        {Bytes(10, '\0'), 0.0},
        {Bytes("\x40\x0D\xAD\xDD\x17\x45\xD1\x74\x5D\x17", 10), 22254.545454545454},
        {Bytes("\x7F\xFF\0\0\0\0\0\0\0\0", 10), HUGE_VAL},
        {Bytes("\xFF\xFF\x80\0\0\0\0\0\0\0", 10), -HUGE_VAL},
    };
    for (const Case& c : cases) {
        const auto* b = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_DOUBLE_EQ(decode_be_extended(b), c.value);
    }
    // Follows the way an AIFF rate becomes a whole number: the fraction is dropped and not
    // rounded, so the rate with .545 after the point gives the 22254 that the AIFF case in
    // open_cases() expects.
    EXPECT_EQ(static_cast<int>(static_cast<float>(22254.545454545454)), 22254);
}

// The nine bytes are read front to back, so each line depends on the ones before it. The values
// are signed, which is why FE FF comes out as -2. Bytes missing at the end count as FF, so a
// number cut off there has no error return, and a caller cannot tell it from real data by the
// value alone.
TEST(ByteIo, NumbersAndSkipsAtTheEndOfTheFile) {
    TempDir dir;
    const std::string path = dir.write("n", Bytes("\xFE\xFF\x01\x80\x12\x34\x56\x78\x9A", 9));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    EXPECT_EQ(read_le16(f), -2);                                // FE FF
    EXPECT_EQ(read_be16(f), 0x0180);                            // 01 80
    EXPECT_EQ(read_le32(f), 0x78563412);                        // 12 34 56 78
    EXPECT_EQ(read_be32(f), static_cast<int32_t>(0x9AFFFFFF));  // 9A, then end of file
    EXPECT_EQ(read_be16(f), -1);
    // Skipping nothing succeeds even at the end of the file, while skipping a single byte there
    // fails.
    EXPECT_TRUE(skip_bytes(f, 0));
    EXPECT_FALSE(skip_bytes(f, 1));
    std::rewind(f);
    // The file is at its start again, so it is the negative count alone that is refused.
    EXPECT_FALSE(skip_bytes(f, -1));
    // Exactly the nine bytes there are can be skipped, and ten cannot. A chunk may so end together
    // with the file but not beyond it.
    EXPECT_TRUE(skip_bytes(f, 9));
    std::rewind(f);
    EXPECT_FALSE(skip_bytes(f, 10));
    std::fclose(f);

    const std::string big = dir.write("big", Bytes(5000, 'x'));
    f = std::fopen(big.c_str(), "rb");
    EXPECT_TRUE(skip_bytes(f, 4999));  // more than one piece
    // After 4999 of 5000 bytes one must be left. Reading it and then the end of the file shows
    // that the skip was neither too long nor too short.
    EXPECT_EQ(std::getc(f), 'x');
    EXPECT_EQ(std::getc(f), EOF);
    std::fclose(f);
}

// The probe is given the four letters as they lie in memory. Straight order means big-endian and
// reversed order little-endian. Anything else, such as swapped pairs, is undetermined, and the
// process then ends with code 1 instead of guessing.
TEST(ByteIo, ByteOrderProbe) {
    EXPECT_EQ(byte_order_from_probe(reinterpret_cast<const unsigned char*>("ABCD")),
              ByteOrder::big_endian);
    EXPECT_EQ(byte_order_from_probe(reinterpret_cast<const unsigned char*>("DCBA")),
              ByteOrder::little_endian);
    EXPECT_EQ(byte_order_from_probe(reinterpret_cast<const unsigned char*>("BADC")),
              ByteOrder::undetermined);
    const ByteOrder host = host_byte_order();
    // The compiler's own knowledge of the host serves as the check on what the probe finds at run
    // time.
    EXPECT_EQ(host, std::endian::native == std::endian::little ? ByteOrder::little_endian
                                                               : ByteOrder::big_endian);
    EXPECT_EXIT(known_byte_order_or_exit(ByteOrder::undetermined), ExitedWithCode(1),
                Eq("byte order not determined\n"));
}

// ---- refused sources -------------------------------------------------------

struct FatalCase {
    const char* name;
    Bytes bytes;
    // The text, with %s standing for the path.
    std::string text;
};

// The whole of stderr must be text, with %s standing for the source's path.
// A death test's child makes its own temporary folder, so the folder's name
// is left open.
testing::Matcher<const std::string&> is_text(const std::string& text) {
    std::string regex = "^";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "%s") == 0) {
            regex += "[^\"]*/source";
            // Steps over the s; the loop's own increment takes the percent sign.
            ++i;
        } else if (std::string_view("\\^$.|?*+()[]{}").find(text[i]) != std::string_view::npos) {
            regex += '\\';
            regex += text[i];
        } else {
            regex += text[i];
        }
    }
    return testing::ContainsRegex(regex + "$");
}

// Each source is recognised as a WAV or AIFF and then fails one check, so it must be refused and
// not read as raw samples. Where two or three things are wrong at once, the expected text fixes
// which check comes first: channels, then block size, then offset.
std::vector<FatalCase> fatal_cases() {
    const Samples s = interleaved(64);
    const Bytes pcm = pcm_be(s);
    const Bytes r44100 = extended(44100);
    auto aiff_with = [&](std::uint32_t channels, std::uint32_t bits, const Bytes& rate,
                         std::uint32_t offset, std::uint32_t block) {
        // The 64 samples are 32 stereo frames, the count given to COMM. The offset is matched by
        // as many zero bytes before the samples, so skipping it succeeds and the file gets as far
        // as the check being tested.
        return form("AIFF",
                    iff_chunk("COMM", comm_body(channels, 32, bits, rate)) +
                        iff_chunk("SSND", ssnd_body(offset, block, Bytes(offset, '\0') + pcm)));
    };
    Bytes infinite("\x7F\xFF", 2);
    infinite += Bytes(8, '\0');
    Bytes negative = r44100;
    // The topmost bit is the sign, so 44100 becomes -44100 with nothing else changed.
    negative[0] = static_cast<char>(negative[0] | 0x80);

    const std::string mono_or_stereo = "Sound data is not mono or stereo in \"%s\".\n";
    const std::string cut = "Could not decode \"%s\": The file ends before its last sample.\n";
    const Bytes whole_wav = wav(2, 44100, s);
    const Bytes whole_aiff = aiff(2, 44100, s);
    Bytes long_data("data", 4);
    put_le32(long_data, 4 * 5000);  // claims 5000 stereo samples, holds 32
    long_data += pcm_le(s);
    // Used at both ends of the range. An AIFF rate of 999.9 is under the floor of 1000. A rate of
    // 2147483600 fits an int, but as a float, whose values are 128 apart just below that size, it
    // rounds to 2147483648, one more than an int can hold.
    const std::string rate_text = "Sample rate is not supported in \"%s\".\n";
    return {
        // Other depths go to FFmpeg; what it does not decode keeps the text.
        {"wav_12_bit_of_a_coding_no_decoder_takes",
         riff("WAVE",
              riff_chunk("fmt ", fmt_body(0x1234, 2, 44100, 12)) + riff_chunk("data", pcm_le(s))),
         "12-bit sample-size is not supported!\n"},
        {"wav_no_channels", wav(0, 44100, s), mono_or_stereo},
        {"wav_three_channels", wav(3, 44100, s), mono_or_stereo},
        {"wav_rate_0", wav(2, 0, s), rate_text},
        {"wav_rate_999", wav(2, 999, s), rate_text},
        {"wav_rate_negative", wav(2, 0xFFFF5344, s), rate_text},
        // Cut in copying: the header counts more samples than the file holds.
        {"wav_cut_in_half", whole_wav.substr(0, whole_wav.size() / 2), cut},
        {"wav_one_byte_short", whole_wav.substr(0, whole_wav.size() - 1), cut},
        {"wav_data_past_the_end",
         riff("WAVE", riff_chunk("fmt ", fmt_body(1, 2, 44100, 16)) + long_data), cut},
        {"aiff_cut_in_half", whole_aiff.substr(0, whole_aiff.size() / 2), cut},
        {"aiff_one_byte_short", whole_aiff.substr(0, whole_aiff.size() - 1), cut},
        {"aiff_40_bit", aiff_with(2, 40, r44100, 0, 0), "Sound data is not 16 bits in \"%s\".\n"},
        {"aiff_six_channels", aiff_with(6, 16, r44100, 0, 0), mono_or_stereo},
        {"aiff_block_size_before_offset", aiff_with(2, 16, r44100, 4, 8),
         "Block size is not 0 bytes in \"%s\".\n"},
        {"aiff_offset_after_skipping_it", aiff_with(2, 16, r44100, 4, 0),
         "Block offset is not 0 bytes in \"%s\".\n"},
        {"aiff_checks_in_order", aiff_with(6, 16, r44100, 4, 8), mono_or_stereo},
        {"aiff_rate_infinite", aiff_with(2, 16, infinite, 0, 0), rate_text},
        {"aiff_rate_0", aiff_with(2, 16, Bytes(10, '\0'), 0, 0), rate_text},
        {"aiff_rate_negative", aiff_with(2, 16, negative, 0, 0), rate_text},
        {"aiff_rate_past_32_bits", aiff_with(2, 16, extended(4294967296.0 * 8), 0, 0), rate_text},
        {"aiff_rate_rounds_past_32_bits", aiff_with(2, 16, extended(2147483600.0), 0, 0),
         rate_text},
        {"aiff_rate_below_floor", aiff_with(2, 16, extended(999.9), 0, 0), rate_text},
    };
}

class SoundReaderRefuses : public testing::TestWithParam<FatalCase> {};

// Only open() is called, so each of these problems must be found in the header or from the size of
// the file, before a single sample is handed out.
TEST_P(SoundReaderRefuses, WithItsTextAndCode1) {
    const FatalCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("source", c.bytes);
    EXPECT_EXIT(
        {
            SoundReader reader;
            reader.open(path);
        },
        ExitedWithCode(1), is_text(c.text));
}

INSTANTIATE_TEST_SUITE_P(Headers, SoundReaderRefuses, testing::ValuesIn(fatal_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// path() only puts the name together, so no such file exists when the reader tries to open it.
TEST(SoundReaderFails, MissingSource) {
    TempDir dir;
    const std::string path = dir.path("source");
    EXPECT_EXIT(
        {
            SoundReader reader;
            reader.open(path);
        },
        ExitedWithCode(1), is_text("Could not find \"%s\".\n"));
}

// On Linux a folder can be opened for reading like a file and fails only at the first read. It
// must be refused before that, with the text for a missing source and not as a read error.
TEST(SoundReaderFails, AFolderIsNoSourceToBeFound) {
    TempDir dir;
    const std::string path = dir.path("source");
    std::filesystem::create_directory(path);
    EXPECT_EXIT(
        {
            SoundReader reader;
            reader.open(path);
        },
        ExitedWithCode(1), is_text("Could not find \"%s\".\n"));
}

// Asked for a regular file only, the reader refuses anything else at once,
// a pipe without a writer included, as a source it cannot find and with the
// reason; a regular file opens as ever.
TEST(SoundReaderFails, OnlyARegularFileWhenAskedAndAPipeIsNotWaitedOn) {
    TempDir dir;
    const std::string pipe = dir.path("pipe.wav"), folder = dir.path("folder.wav");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    const std::string file = dir.write("file.wav", wav(2, 44100, interleaved(8)));
    struct Case {
        const char* name;
        std::string path;
        bool refused;
    } cases[] = {
        {"a pipe", pipe, true},
        {"a device", "/dev/zero", true},
        {"a folder", folder, true},
        {"a regular file", file, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // While this object lives, a fatal problem arrives as a thrown Failure instead of ending
        // the process. That lets the cases run one after another in the same process and lets the
        // test look at the parts of the failure, which standard error alone would not show.
        const FatalHold hold;
        try {
            SoundReader reader;
            reader.open(c.path, {}, FileTypes::regular_only);
            // Reached only if open() returned, which is right for the regular file alone.
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(reader.channels(), 2);
        } catch (const Failure& failure) {
            EXPECT_TRUE(c.refused) << failure.text;
            EXPECT_EQ(failure.exit_code, 1);
            EXPECT_EQ(failure.text, "Could not find \"" + c.path + "\".\n");
            EXPECT_EQ(failure.file, c.path);
            // The reason is carried next to the text and is not part of it: the line shown still
            // says only that the source could not be found.
            EXPECT_EQ(failure.reason, NOT_A_REGULAR_FILE);
        }
    }
}

// A file cut while it is read (a copy still under way, a disk that filled)
// ends short of its header's count: refused where the samples stop.
void read_one_frame_then_cut_to(const std::string& path, std::size_t size) {
    SoundReader reader;
    reader.open(path);
    std::array<std::int16_t, MAX_FRAME_SAMPLES> left{}, right{};
    // One frame is read before the cut, so the reader has already accepted the file at its full
    // length. The size check at opening can no longer help, and the loss must be noticed while
    // reading.
    reader.read_frame(MAX_FRAME_SAMPLES, left, right);
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) std::exit(3);
    read_all(reader);
    std::exit(0);
}

TEST(SoundReaderFails, AWavOrAiffCutWhileItIsReadIsRefused) {
    // Long enough that its cut half lies beyond what the first read takes in.
    const Samples s = interleaved(2 * 100000);
    // The WAV is 400044 bytes long and is cut to 200022, while the first frame takes only 4608
    // bytes of samples.
    for (const Bytes& bytes : {wav(2, 44100, s), aiff(2, 44100, s)}) {
        TempDir dir;
        const std::string path = dir.write("source", bytes);
        EXPECT_EXIT(read_one_frame_then_cut_to(path, bytes.size() / 2), ExitedWithCode(1),
                    is_text("Could not decode \"%s\": The file ends before its last sample.\n"));
    }
}

TEST(SoundReaderFails, ReadErrorEndsWithCode2) {
    // The process's own memory opens like a file, but its first bytes are
    // never mapped: every read fails.
    const std::string path = "/proc/self/mem";
    // The header cannot be read either, so the source counts as unrecognised and the line about
    // raw input comes first. Code 2 sets a failing read apart from a source that is refused, which
    // ends with 1.
    EXPECT_EXIT(
        {
            SoundReader reader;
            reader.open(path);
            read_all(reader);
        },
        ExitedWithCode(2), Eq(std::string(kRawLine) + "Error reading input file\n"));
}

// The descriptor the reader holds for path, found the way a debugger would.
int descriptor_of(const std::string& path) {
    const auto wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, a link that cannot be read is passed over instead of ending the
        // search with an exception.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target == wanted) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// Closing the descriptor directly leaves the reader's stream with a number that is no longer
// valid, so closing the stream fails. The exit with 0 is reached only if close() ignored that, and
// would fail the test.
TEST(SoundReaderFails, CloseErrorEndsWithCode2) {
    TempDir dir;
    const std::string path = dir.write("s.wav", wav(2, 44100, interleaved(8)));
    EXPECT_EXIT(
        {
            SoundReader reader;
            reader.open(path);
            ::close(descriptor_of(path));  // pulled from under the reader
            reader.close();
            std::exit(0);
        },
        ExitedWithCode(2), Eq("Could not close audio input file\n"));
}

}  // namespace
}  // namespace audio
