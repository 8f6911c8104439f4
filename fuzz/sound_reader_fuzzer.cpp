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
        // What an output's ID3v2 tag makes of them (our UTF-16 conversion and
        // libmp3lame's id3tag functions): one whole tag, or none.
        const std::vector<unsigned char> tag = audio::id3v2_tag(tags, {});
        FUZZ_CHECK(tag.empty() || audio::id3v2_tag_length(tag) == tag.size());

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
