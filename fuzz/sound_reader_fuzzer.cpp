// The sound reader on any file: it opens and reads, or ends with one of its
// fatal texts and codes; never a crash, a read past a buffer or an endless
// loop. Decoded sources go through FFmpeg's libraries, whose tags and cover
// are read too, and made into the ID3v2 tag an output would carry. Each input
// is read under a FatalHold, so a fatal input ends only this input.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/audio/id3v2_tag.h"
#include "encoder/audio/loudness.h"
#include "encoder/audio/sound_reader.h"
#include "encoder/audio/source_signature.h"
#include "encoder/audio/source_tags.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string input_path;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The reader's own fatal texts: open and header problems end with 1, read
// and close failures with 2.
bool known_fatal(const audio::Failure& e) {
    if (e.text.empty() || e.text.back() != '\n') return false;
    if (e.exit_code == 2)
        return e.text == "Error reading input file\n" ||
               e.text == "Could not close audio input file\n";
    if (e.exit_code != 1) return false;
    for (std::string_view prefix :
         {"Sound data is not", "Block size is not 0 bytes in", "Block offset is not 0 bytes in",
          "Sample rate is not supported in", "Could not decode \""})
        if (starts_with(e.text, prefix)) return true;
    const std::size_t digits = e.text.find_first_not_of("0123456789");
    return digits > 0 && e.text.substr(digits) == "-bit sample-size is not supported!\n";
}

bool valid_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
           QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

bool all_equal(const std::int16_t* values, int count, std::int16_t value) {
    return std::all_of(values, values + count, [&](std::int16_t v) { return v == value; });
}

std::uint32_t be32(const std::vector<unsigned char>& bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// A tag as a reader meets it: its header's size is its size, its frames lie
// end to end within it (ids of capitals and digits), and it holds exactly
// one TCON frame with the genre, as read, where there is one.
void check_tag(const std::vector<unsigned char>& tag, const audio::SourceTags& tags) {
    if (tag.empty()) return;
    FUZZ_CHECK(audio::id3v2_tag_length(tag) == tag.size());
    FUZZ_CHECK(tag.size() <= 10 + audio::ID3V2_MAX_BODY);
    int genres = 0;
    std::size_t at = 10;
    while (at + 10 <= tag.size() && tag[at] != 0) {
        for (std::size_t i = at; i < at + 4; ++i)
            FUZZ_CHECK((tag[i] >= 'A' && tag[i] <= 'Z') || (tag[i] >= '0' && tag[i] <= '9'));
        const std::size_t body = be32(tag, at + 4);
        FUZZ_CHECK(body <= tag.size() - at - 10);
        if (std::memcmp(tag.data() + at, "TCON", 4) == 0) {
            ++genres;
            FUZZ_CHECK(body >= 1);
            const char* text = reinterpret_cast<const char*>(tag.data() + at + 11);
            const std::size_t bytes = body - 1;
            QString genre;
            if (tag[at + 10] == 0) {
                genre = QString::fromLatin1(text, static_cast<qsizetype>(bytes));
            } else {
                FUZZ_CHECK(tag[at + 10] == 1 && bytes % 2 == 0 && bytes >= 2);
                FUZZ_CHECK(tag[at + 11] == 0xFF && tag[at + 12] == 0xFE);
                std::u16string units;
                for (std::size_t i = 2; i + 1 < bytes; i += 2)
                    units += char16_t(tag[at + 11 + i] | tag[at + 12 + i] << 8);
                genre = QString::fromStdU16String(units);
            }
            FUZZ_CHECK(genre.toStdString() == tags.genre);
        }
        at += 10 + body;
    }
    for (std::size_t i = at; i < tag.size(); ++i) FUZZ_CHECK(tag[i] == 0);
    FUZZ_CHECK(genres == (tags.genre.empty() ? 0 : 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    input_path = (fuzz::private_home() + "/input.snd").toStdString();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input(QString::fromStdString(input_path), data, size);
    // Frame sizes from the input's last byte: whole frames, odd ones, and 0.
    const int frame_size = size ? std::array{1152, 576, 1, 0, 1000, 384}[data[size - 1] % 6] : 1152;
    constexpr std::int16_t kUnwritten = 0x5A5A;
    const audio::FatalHold hold;
    try {
        audio::SoundReader reader;
        reader.open(input_path);
        FUZZ_CHECK(reader.channels() == 1 || reader.channels() == 2);
        FUZZ_CHECK(reader.sample_rate() >= audio::MIN_SAMPLE_RATE);
        FUZZ_CHECK(reader.bits_per_sample() == 16);

        const audio::SourceTags tags = audio::source_tags_of(reader, input_path);
        for (const std::string* text :
             {&tags.title, &tags.artist, &tags.album, &tags.album_artist, &tags.date, &tags.genre,
              &tags.composer, &tags.comment, &tags.track, &tags.disc}) {
            FUZZ_CHECK(valid_utf8(*text));
            FUZZ_CHECK(text->find('\0') == std::string::npos);
        }
        FUZZ_CHECK(tags.cover.empty() == tags.cover_mime.empty());
        // A cover over the limit is left out, never copied.
        FUZZ_CHECK(tags.cover.size() <= audio::MAX_COVER_BYTES);
        FUZZ_CHECK(tags.cover_left_out == 0 || tags.cover_left_out > audio::MAX_COVER_BYTES);
        // What an output's ID3v2 tag makes of them (our UTF-16 conversion and
        // libmp3lame's id3tag functions): one whole tag, with the genre as it
        // was read, whenever there is something to write.
        const std::vector<unsigned char> tag = audio::id3v2_tag(tags, {});
        check_tag(tag, tags);
        FUZZ_CHECK(tag.empty() == tags.empty());
        // The room an output keeps for its ReplayGain values holds any of
        // them, none included, to the byte.
        const std::vector<unsigned char> room =
            audio::id3v2_tag(tags, audio::widest_replay_gain_texts());
        check_tag(room, tags);
        const double loudness = size ? -70.0 + data[0] % 80 : -23.0;
        for (const std::vector<audio::UserText>& values :
             {audio::replay_gain_texts(audio::replay_gain(loudness, 1.5), audio::ReplayGain{}),
              audio::replay_gain_texts(audio::replay_gain(loudness, 0.25),
                                       audio::replay_gain(-loudness, 9.0)),
              std::vector<audio::UserText>{}}) {
            const std::vector<unsigned char> filled = audio::id3v2_tag(tags, values, room.size());
            FUZZ_CHECK(filled.size() == room.size());
            check_tag(filled, tags);
        }

        std::array<std::int16_t, audio::MAX_FRAME_SAMPLES> left, right;
        std::uint64_t samples = 0;
        // Decoded sources may hold far more samples than bytes; reading them
        // all, one sample a read, would only spend the time limit.
        const bool decoded = reader.format() == audio::SoundFormat::decoded;
        if (decoded) FUZZ_CHECK(!reader.count_exact());
        for (std::size_t frames = 0; !decoded || frames < 4096; ++frames) {
            // Every frame of a file read as it is, but the last, takes at
            // least two bytes.
            if (!decoded) FUZZ_CHECK(frames <= size / 2 + 1);
            // Marks on the entries the frame may write and a few beyond it.
            const std::size_t marked = std::min(left.size(), std::size_t(frame_size) + 8);
            std::fill_n(left.begin(), marked, kUnwritten);
            std::fill_n(right.begin(), marked, kUnwritten);
            const int n = reader.read_frame(frame_size, left, right);
            FUZZ_CHECK(n >= 0 && n <= frame_size);
            // Past the count only zeros, but for the left half of a last
            // stereo sample pair that the file cut short.
            const int left_zeros_from = n + (reader.channels() == 2 && n < frame_size ? 1 : 0);
            FUZZ_CHECK(all_equal(left.data() + left_zeros_from, frame_size - left_zeros_from, 0));
            const int right_zeros_from = reader.channels() == 1 ? 0 : n;
            FUZZ_CHECK(
                all_equal(right.data() + right_zeros_from, frame_size - right_zeros_from, 0));
            FUZZ_CHECK(all_equal(left.data() + frame_size, int(marked) - frame_size, kUnwritten));
            FUZZ_CHECK(all_equal(right.data() + frame_size, int(marked) - frame_size, kUnwritten));
            if (n == 0) break;
            samples += std::uint64_t(n);
            if (!decoded) FUZZ_CHECK(samples * std::uint64_t(reader.channels()) * 2 <= size);
            if (reader.count_exact()) FUZZ_CHECK(samples <= reader.sample_count());
        }
        // An exhausted source stays exhausted.
        if (!decoded || samples == reader.sample_count())
            FUZZ_CHECK(reader.read_frame(frame_size, left, right) == 0);
        reader.close();
    } catch (const audio::Failure& e) {
        FUZZ_CHECK(known_fatal(e));
    }
    return 0;
}
