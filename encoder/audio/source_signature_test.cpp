/*
 * Builds small synthetic sources in memory and checks what detect_signature, decoder_for and the
 * frame and tag length functions make of them. The helpers turn literals, headers and zero padding
 * into byte vectors, which the tests join with operator+ and repeat, so no audio file is read.
 * frame() sizes its output with mpeg_frame_length, which the first test pins to fixed numbers; if
 * that test fails, failures in the chain tests may only follow from it. The larger tests run over
 * tables of named cases, where heads that just miss a format stand beside heads that match.
 */
#include "encoder/audio/source_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace audio {
namespace {

using Bytes = std::vector<unsigned char>;

// The length comes from the string, so a literal with NUL bytes inside has to arrive as a
// std::string built with an explicit count; a bare literal would end at its first NUL.
Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The left side is taken by value, so the append works on a copy and shared constants such as
// kMpeg1Layer3 stay as they are.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeat(const Bytes& piece, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out = out + piece;
    return out;
}

// One MPEG audio frame: the header, then zeros up to the length the header
// itself gives.
Bytes frame(Bytes header) {
    // A refused header has length 0; the floor of 4 used below keeps its bytes instead of cutting
    // them away. For kMpeg1Layer3 the result is 417 bytes, the header and 413 zeros.
    const std::size_t length = mpeg_frame_length(header.data());
    header.resize(std::max<std::size_t>(length, 4), 0);
    return header;
}

// These differ in the third byte: the high nibble is the bit rate index (9 for 128 kbit/s, 0 for
// free), the next two bits the sample rate index, and the bit worth 2 is the padding.
const Bytes kMpeg1Layer3 = {0xFF, 0xFB, 0x90, 0x44};          // 128 kbit/s, 44100 Hz
const Bytes kMpeg1Layer3Padded = {0xFF, 0xFB, 0x92, 0x44};    // the same, one byte longer
const Bytes kMpeg1Layer3At48k = {0xFF, 0xFB, 0x94, 0x44};     // 128 kbit/s, 48000 Hz
const Bytes kMpeg1Layer3FreeRate = {0xFF, 0xFB, 0x00, 0x44};  // free bit rate

// An ADTS frame of AAC-LC at 44100 Hz, stereo, 32 bytes long, and the same
// with another profile.
Bytes adts(unsigned char profile_and_rate) {
    // The frame length is a 13-bit field: the low two bits of byte 3, all of byte 4 and the top
    // three bits of byte 5. Here that is 0x04 << 3 = 32.
    Bytes frame = {0xFF, 0xF1, profile_and_rate, 0x80, 0x04, 0x1F, 0xFC};
    // This size has to equal the length field above, or the next frame in a repeated chain would
    // not lie where the header points.
    frame.resize(32, 0);
    return frame;
}
const Bytes kAdts = adts(0x50);
const Bytes kAdtsOtherProfile = adts(0x90);

// Passes the head as the whole file, so a chain that ends with the bytes also ends with the file.
// Cases where the file goes on call detect_signature themselves.
Signature detect(const Bytes& head) {
    return detect_signature(head, head.size());
}

TEST(MpegFrameLength, FollowsTheLayerVersionBitRateAndSampleRate) {
    struct Case {
        const char* name;
        Bytes header;
        std::size_t length;
    };
    const Case cases[] = {
        {"MPEG-1 layer III 128 kbit/s 44100 Hz", kMpeg1Layer3, 417},
        {"the same with the padding bit", kMpeg1Layer3Padded, 418},
        {"MPEG-1 layer III 320 kbit/s 48000 Hz", {0xFF, 0xFB, 0xE4, 0x00}, 960},
        {"MPEG-2 layer III 64 kbit/s 22050 Hz", {0xFF, 0xF3, 0x80, 0x00}, 208},
        {"MPEG-2.5 layer III 8 kbit/s 8000 Hz", {0xFF, 0xE3, 0x18, 0x00}, 72},
        {"MPEG-1 layer I 32 kbit/s 44100 Hz", {0xFF, 0xFF, 0x10, 0x00}, 32},
        {"MPEG-1 layer II 384 kbit/s 48000 Hz", {0xFF, 0xFD, 0xE4, 0x00}, 1152},
        {"no sync", {0xFF, 0x7B, 0x90, 0x44}, 0},
        {"reserved version", {0xFF, 0xEB, 0x90, 0x44}, 0},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x44}, 0},
        {"free bit rate", kMpeg1Layer3FreeRate, 0},
        {"bad bit rate", {0xFF, 0xFB, 0xF0, 0x44}, 0},
        {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x44}, 0},
        {"reserved emphasis", {0xFF, 0xFB, 0x90, 0x46}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(mpeg_frame_length(c.header.data()), c.length) << c.name;
}

TEST(DetectSignature, RecognisesHeadersAndLeavesAnythingElseRaw) {
    // The literal is split after \x20 because a hex escape takes in every hex digit that follows,
    // and the A of AIFC is one.
    const Bytes aifc =
        bytes(std::string("FORM\0\0\0\x20"
                          "AIFCFVER",
                          16));
    // Wave64 marks its chunks with 16-byte GUIDs: the riff one, an 8-byte size, then the wave one,
    // 40 bytes together. The lookalike in the table has the same length but zeros in place of the
    // GUID bytes.
    const Bytes wave64 =
        bytes(std::string("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16)) + Bytes(8, 0) +
        bytes(std::string("wave\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16));
    // ID3v2 sizes hold seven bits per byte, so 0x01 0x7F is 1 * 128 + 127 = 255. The tag ends
    // inside the zeros with no stream behind it, and the tag header alone has to make it MPEG.
    const Bytes id3 = bytes(std::string("ID3\x04\x00\x00\x00\x00\x01\x7F", 10)) + Bytes(300, 0);
    // A tag whose size (300) says where what follows it begins.
    const Bytes id3_300 = bytes(std::string("ID3\x04\x00\x00\x00\x00\x02\x2C", 10)) + Bytes(300, 0);
    // The padded frame makes the distances uneven (417, 417, 418, 417), so a search that reused
    // the first distance would lose the chain. The bytes behind keep it from ending at the end of
    // the file, which leaves the count of four frames to decide.
    const Bytes chain = repeat(frame(kMpeg1Layer3), 2) + frame(kMpeg1Layer3Padded) +
                        frame(kMpeg1Layer3) + Bytes(1000, 0x55);
    struct Case {
        const char* name;
        Bytes head;
        Signature expected;
    };
    // The MPEG near misses fail for different reasons. Three frames end at byte 1251 with zeros
    // behind, neither four frames nor the end of the file. The header repeated every four bytes
    // points 417 bytes on, where 417 % 4 = 1 lands on 0xFB instead of a sync. In the 0xFF 0xFB
    // pairs the third byte, 0xFF, gives the invalid bit rate index 15.
    const Case cases[] = {
        {"FLAC", bytes("fLaC") + Bytes(40, 0), Signature::flac},
        {"Ogg", bytes("OggS") + Bytes(40, 0), Signature::ogg},
        {"AIFF-C", aifc, Signature::aifc},
        {"plain AIFF is the walk's, not the decoder's",
         bytes(std::string("FORM\0\0\0\x20"
                           "AIFFCOMM",
                           16)),
         Signature::none},
        {"Wave64", wave64, Signature::wave64},
        {"Wave64 lookalike without its GUID", bytes("riff") + Bytes(36, 0), Signature::none},
        {"CAF", bytes(std::string("caff\0\x01\0\0", 8)), Signature::caf},
        {"Sun AU", bytes(".snd") + Bytes(20, 0), Signature::au},
        {"NeXT AU, little-endian", bytes("dns.") + Bytes(20, 0), Signature::au},
        {"ID3v2 tag", id3, Signature::mpeg},
        {"ID3 with an unknown major version", bytes(std::string("ID3\x05\0\0\0\0\0\0", 10)),
         Signature::none},
        {"ID3 with a size byte of eight bits", bytes(std::string("ID3\x03\0\0\0\0\x80\0", 10)),
         Signature::none},
        {"four chained frames, padded or not", chain, Signature::mpeg},
        {"two frames filling a short file", repeat(frame(kMpeg1Layer3), 2), Signature::mpeg},
        {"one frame filling a file", frame(kMpeg1Layer3), Signature::none},
        {"three frames, then no header", repeat(frame(kMpeg1Layer3), 3) + Bytes(1000, 0),
         Signature::none},
        {"a frame header, then zeros", kMpeg1Layer3 + Bytes(5000, 0), Signature::none},
        {"a frame header repeated as samples", repeat(kMpeg1Layer3, 2000), Signature::none},
        {"sync-like samples", repeat({0xFF, 0xFB}, 4000), Signature::none},
        {"the sample rate changes in the chain",
         repeat(frame(kMpeg1Layer3), 2) + frame(kMpeg1Layer3At48k) + frame(kMpeg1Layer3),
         Signature::none},
        // Free format: the frames repeat at one distance that no header states.
        {"free bit rate", repeat(kMpeg1Layer3FreeRate + Bytes(413, 0), 5), Signature::mpeg},
        {"free bit rate, one frame only", kMpeg1Layer3FreeRate + Bytes(2000, 0), Signature::none},
        {"MP4", Bytes{0, 0, 0, 0x20} + bytes("ftypM4A ") + Bytes(20, 0), Signature::mp4},
        {"WavPack", bytes("wvpk") + Bytes(28, 0), Signature::wavpack},
        {"Monkey's Audio", bytes("MAC ") + Bytes(28, 0), Signature::ape},
        {"ASF",
         Bytes{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62,
               0xCE, 0x6C} +
             Bytes(20, 0),
         Signature::asf},
        {"Matroska or WebM", Bytes{0x1A, 0x45, 0xDF, 0xA3} + Bytes(20, 0), Signature::matroska},
        {"ADTS frames", repeat(kAdts, 4), Signature::aac},
        {"ADTS frames whose profile changes", repeat(kAdts, 2) + kAdtsOtherProfile + kAdts,
         Signature::none},
        {"an ID3v2 tag, then FLAC", id3_300 + bytes("fLaC") + Bytes(40, 0), Signature::flac},
        {"an ID3v2 tag, then ADTS frames", id3_300 + repeat(kAdts, 4), Signature::aac},
        {"an ID3v2 tag, then MPEG frames", id3_300 + chain, Signature::mpeg},
        // Behind an ID3v2 tag every kind is looked for, as players look.
        {"an ID3v2 tag, then Monkey's Audio", id3_300 + bytes("MAC ") + Bytes(28, 0),
         Signature::ape},
        {"an ID3v2 tag, then WavPack", id3_300 + bytes("wvpk") + Bytes(28, 0), Signature::wavpack},
        {"an ID3v2 tag, then Ogg", id3_300 + bytes("OggS") + Bytes(40, 0), Signature::ogg},
        {"an ID3v2 tag, then Matroska", id3_300 + Bytes{0x1A, 0x45, 0xDF, 0xA3} + Bytes(20, 0),
         Signature::matroska},
        {"two ID3v2 tags, then FLAC", id3_300 + id3_300 + bytes("fLaC") + Bytes(40, 0),
         Signature::flac},
        {"an ID3v2 tag, junk, then ADTS frames",
         id3_300 + repeat(bytes("junk"), 10) + repeat(kAdts, 4), Signature::aac},
        {"an ID3v2 tag, junk, then MPEG frames", id3_300 + repeat(bytes("junk"), 10) + chain,
         Signature::mpeg},
        {"RF64", bytes("RF64") + Bytes(4, 0xFF) + bytes("WAVEds64") + Bytes(28, 0),
         Signature::wave},
        {"BW64", bytes("BW64") + Bytes(4, 0xFF) + bytes("WAVEds64") + Bytes(28, 0),
         Signature::wave},
        {"RF64 that is no WAVE", bytes("RF64") + Bytes(4, 0xFF) + bytes("AVI ") + Bytes(28, 0),
         Signature::none},
        {"frames after zero bytes", Bytes(3000, 0) + chain, Signature::mpeg},
        {"frames after junk", repeat(bytes("junk"), 100) + chain, Signature::mpeg},
        {"empty", {}, Signature::none},
        {"shorter than a magic", bytes("fLa"), Signature::none},
    };
    for (const Case& c : cases) EXPECT_EQ(detect(c.head), c.expected) << c.name;
}

TEST(DetectSignature, TellsWhereAStreamAfterJunkBegins) {
    const Bytes chain = repeat(frame(kMpeg1Layer3), 4);
    struct Case {
        Bytes head;
        std::size_t start;
    };
    // In the last case the header read at byte 0 is FF FB FF FB, whose bit rate index is invalid,
    // so the search has to move on to the real frame at byte 2.
    for (const Case& c :
         {Case{chain, 0}, Case{Bytes(3000, 0) + chain, 3000}, Case{Bytes{0xFF, 0xFB} + chain, 2}}) {
        // The value 99 is no expected result, so a start of 0 shows that the function wrote it.
        std::size_t start = 99;
        EXPECT_EQ(detect_signature(c.head, c.head.size(), &start), Signature::mpeg);
        EXPECT_EQ(start, c.start);
    }
    std::size_t start = 99;
    EXPECT_EQ(detect_signature(bytes("fLaC") + Bytes(40, 0), 44, &start), Signature::flac);
    EXPECT_EQ(start, 0u);
}

TEST(AdtsFrameLength, FromItsHeader) {
    EXPECT_EQ(adts_frame_length(kAdts.data()), 32u);
    // The layer bits are 01 here, where ADTS requires 00. This is what keeps MPEG audio headers,
    // which share the sync bits, from passing as AAC.
    const Bytes layer_set = {0xFF, 0xF3, 0x50, 0x80, 0x04, 0x1F, 0xFC};  // an MPEG audio layer
    EXPECT_EQ(adts_frame_length(layer_set.data()), 0u);
    // 0x7C holds sample rate index 15, which names no rate for ADTS.
    const Bytes reserved_rate = {0xFF, 0xF1, 0x7C, 0x80, 0x04, 0x1F, 0xFC};
    EXPECT_EQ(adts_frame_length(reserved_rate.data()), 0u);
    // The length field reads 0xDF >> 5 = 6, less than the seven bytes of the header itself.
    // Accepting such lengths would let a chain step into the header it came from.
    const Bytes shorter_than_header = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xDF, 0xFC};
    EXPECT_EQ(adts_frame_length(shorter_than_header.data()), 0u);
}

TEST(DetectSignature, AChainRunningPastTheHeadIsNotTakenForFrames) {
    // The head holds two whole frames of a file that goes on: the chain that
    // would decide is not there to see.
    const Bytes head = repeat(frame(kMpeg1Layer3), 2);
    // The same 834 bytes count as MPEG in the table above, where they are the whole file. Here
    // file_size says that more follows, so two frames are too few.
    EXPECT_EQ(detect_signature(head, head.size() + 5000), Signature::none);
}

// A native FLAC stream's start: "fLaC" and a STREAMINFO block of 44100 Hz,
// stereo, of the bits per sample given.
Bytes flac_start(int bits) {
    // The block header has type 0 (STREAMINFO) and length 0x22 = 34, so the block's body starts at
    // offset 8.
    Bytes info = bytes("fLaC") + Bytes{0x00, 0x00, 0x00, 0x22} + Bytes(34, 0);
    const unsigned code = static_cast<unsigned>(bits - 1);
    // The first ten bytes of the body are the block and frame size limits, left at zero. The
    // sample rate then takes 20 bits and spills into the high nibble of the third byte.
    info[8 + 10] = 0x0A;  // 44100 in 20 bits: 0x0AC44
    info[8 + 11] = 0xC4;
    // This byte packs the last four bits of the rate, the channel count less one in three bits,
    // and the top bit of the depth less one. For 32 bits the code is 31, giving 0x43 and then
    // 0xF0; for 16 bits it is 15, giving 0x42 and 0xF0, so this one bit tells the two apart.
    info[8 + 12] = static_cast<unsigned char>(0x40 | 1 << 1 | code >> 4);
    info[8 + 13] = static_cast<unsigned char>((code & 0x0F) << 4);
    return info;
}

// The first page of an Ogg stream whose one packet is the given one.
Bytes ogg_page(const Bytes& packet) {
    // The fixed part of a page header is 26 bytes. The checksum among them stays zero, so these
    // cases hold only while decoder_for does not verify it.
    Bytes page = bytes("OggS") + Bytes(22, 0);
    page[5] = 2;  // beginning of the stream
    page.push_back(1);
    // One segment carries the whole packet, so the packet has to be shorter than 255 bytes; a
    // value of 255 would mean that it continues.
    page.push_back(static_cast<unsigned char>(packet.size()));
    return page + packet;
}

TEST(DecoderFor, TakesTheReferenceLibraryOnlyWhereFfmpegCannotDecode) {
    // The Ogg mapping puts nine bytes before the native start: 0x7F, FLAC, a two-byte version and
    // a two-byte count of header packets. STREAMINFO is therefore found behind them and the page
    // header.
    const Bytes ogg_flac_mapping = Bytes{0x7F} + bytes("FLAC") + Bytes{1, 0, 0, 1};
    const Bytes cbr_chain = repeat(frame(kMpeg1Layer3), 4) + Bytes(500, 0);
    // Each frame is 4 + 413 = 417 bytes, a distance that can be learned only from where the next
    // matching header lies.
    const Bytes free_chain = repeat(kMpeg1Layer3FreeRate + Bytes(413, 0), 5);
    struct Case {
        const char* name;
        Signature kind;
        Bytes stream;
        Decoder expected;
    };
    const Case cases[] = {
        {"16-bit FLAC", Signature::flac, flac_start(16), Decoder::ffmpeg},
        {"24-bit FLAC", Signature::flac, flac_start(24), Decoder::ffmpeg},
        {"31-bit FLAC", Signature::flac, flac_start(31), Decoder::ffmpeg},
        {"32-bit FLAC", Signature::flac, flac_start(32), Decoder::libflac},
        {"32-bit FLAC cut inside its STREAMINFO", Signature::flac,
         [] {
             // Twenty bytes end just before byte 20, which holds the top bit of the depth. The
             // depth is then unknown, and the choice falls back to FFmpeg.
             Bytes b = flac_start(32);
             b.resize(20);
             return b;
         }(),
         Decoder::ffmpeg},
        {"a block before STREAMINFO", Signature::flac,
         [] {
             // The bytes that would say 32 bits are still in place, but block type 4 is a Vorbis
             // comment, so they must not be read as a depth.
             Bytes b = flac_start(32);
             b[4] = 4;
             return b;
         }(),
         Decoder::ffmpeg},
        {"16-bit FLAC in Ogg", Signature::ogg, ogg_page(ogg_flac_mapping + flac_start(16)),
         Decoder::ffmpeg},
        {"32-bit FLAC in Ogg", Signature::ogg, ogg_page(ogg_flac_mapping + flac_start(32)),
         Decoder::libflac},
        {"Vorbis in Ogg", Signature::ogg, ogg_page(Bytes{1} + bytes("vorbis") + Bytes(23, 0)),
         Decoder::ffmpeg},
        {"MPEG frames of a bit rate", Signature::mpeg, cbr_chain, Decoder::ffmpeg},
        {"free-format MPEG frames", Signature::mpeg, free_chain, Decoder::libmpg123},
        {"free-format frames after junk", Signature::mpeg, repeat(bytes("junk"), 50) + free_chain,
         Decoder::libmpg123},
        {"frames of a bit rate after a free-format lookalike", Signature::mpeg,
         kMpeg1Layer3FreeRate + Bytes(10, 0) + cbr_chain, Decoder::ffmpeg},
        {"no frames at all", Signature::mpeg, Bytes(5000, 0), Decoder::ffmpeg},
        // Only STREAMINFO tells: a 32-bit stream in another container is
        // not looked for.
        {"32-bit FLAC bytes named Matroska", Signature::matroska, flac_start(32), Decoder::ffmpeg},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoder_for(c.kind, c.stream, c.stream.size()), c.expected) << c.name;
}

// The size bytes 0x02 0x2C give 2 * 128 + 44 = 300, plus ten for the header; flag 0x10 announces a
// footer of ten more. The function gets the ten header bytes alone here and still answers 310, so
// its result can lie past the end of head.
TEST(Id3v2TagLength, CountsHeaderBodyAndFooter) {
    EXPECT_EQ(id3v2_tag_length(bytes(std::string("ID3\x04\x00\x00\x00\x00\x02\x2C", 10))), 310u);
    EXPECT_EQ(id3v2_tag_length(bytes(std::string("ID3\x04\x00\x10\x00\x00\x02\x2C", 10))), 320u);
    EXPECT_EQ(id3v2_tag_length(bytes("fLaC") + Bytes(40, 0)), 0u);
}

}  // namespace
}  // namespace audio
