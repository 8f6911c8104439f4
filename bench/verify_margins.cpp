// How far the decoded MP3s of sources stray from their sources' loudness
// profiles, block by block: the measurements behind --verify's tolerance.
//
//   verify_margins FILE...
//
// Encodes each FILE with every setting below through EncoderStream (as
// sornavi-batch does, with the info tag where it writes one) into a
// temporary file, verifies it, and prints the largest deviation of a block
// compared (silent source blocks aside) and the verification's verdict.

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/audio/encoder_stream.h"
#include "encoder/audio/fatal.h"
#include "encoder/audio/output_verifier.h"

namespace {

// A setting the encoder refuses for a source (a bit rate not legal at its
// rate) is left out.

struct Setting {
    const char* name;
    audio::EncodeSettings encode;
};

audio::EncodeSettings cbr(std::uint32_t kbps, std::uint32_t level, std::uint32_t mode,
                          bool info = false) {
    audio::EncodeSettings s;
    s.bitrate_kbps = kbps;
    s.compression_level = level;
    s.channel_mode = mode;
    s.info_tag = info;
    s.verify = true;
    return s;
}

audio::EncodeSettings vbr(int quality, std::uint32_t mode) {
    audio::EncodeSettings s = cbr(128, 1, mode);
    s.vbr_quality = quality;
    return s;
}

audio::EncodeSettings abr(std::uint32_t kbps, std::uint32_t mode) {
    audio::EncodeSettings s = cbr(128, 1, mode);
    s.abr_kbps = kbps;
    return s;
}

const std::vector<Setting>& settings() {
    static const std::vector<Setting> all = {
        {"-b 64 -m mono", cbr(64, 1, 3)},
        {"-b 64 -m joint", cbr(64, 1, 1)},
        {"-b 64 -m stereo", cbr(64, 1, 0)},
        {"-b 96 -m joint -q 9", cbr(96, 9, 1)},
        {"-b 128 -q 1", cbr(128, 1, 0)},
        {"-b 128 -m joint --info-tag", cbr(128, 1, 1, true)},
        {"-b 128 -m dual", cbr(128, 1, 2)},
        {"-b 192 -m joint", cbr(192, 1, 1)},
        {"-b 256", cbr(256, 1, 0)},
        {"-V 0", vbr(0, 1)},
        {"-V 2", vbr(2, 1)},
        {"-V 6 -m mono", vbr(6, 3)},
        {"-V 9", vbr(9, 1)},
        {"--abr 64 -m mono", abr(64, 3)},
        {"--abr 320", abr(320, 1)},
        // Below what the tolerance was chosen for.
        {"--abr 48 (below range)", abr(48, 1)},
        {"--abr 32 (below range)", abr(32, 1)},
        {"--abr 8 (below range)", abr(8, 3)},
    };
    return all;
}

// One encoding as the run writes it; false when a write failed.
bool encode(const std::string& source, const audio::EncodeSettings& settings,
            const std::string& output, audio::EncoderStream& stream) {
    std::FILE* file = std::fopen(output.c_str(), "w+b");
    if (!file) return false;
    std::array<std::int16_t, audio::MAX_FRAME_SAMPLES> left{}, right{};
    std::vector<unsigned char> mp3(audio::MP3_BUFFER_BYTES);
    stream.start(settings);
    stream.open_source(source);
    stream.prepare();
    bool ok = std::fwrite(stream.leading_tag().data(), 1, stream.leading_tag().size(), file) ==
              stream.leading_tag().size();
    for (;;) {
        const int n = stream.read_frame(left, right);
        const int bytes = stream.encode(left, right, n, mp3);
        ok = ok && bytes >= 0 &&
             std::fwrite(mp3.data(), 1, std::size_t(bytes), file) == std::size_t(bytes);
        if (n == 0) break;
    }
    const int bytes = stream.finish(mp3);
    ok = ok && bytes >= 0 &&
         std::fwrite(mp3.data(), 1, std::size_t(bytes), file) == std::size_t(bytes);
    const std::vector<unsigned char>& info = stream.info_frame();
    if (!info.empty()) {
        ok = ok &&
             std::fseek(file, static_cast<long>(stream.leading_tag().size()), SEEK_SET) == 0 &&
             std::fwrite(info.data(), 1, info.size(), file) == info.size();
    }
    stream.close_source();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/verify_margins.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string output = std::string(folder) + "/out.mp3";
    // A source the reader refuses is left out of the table.
    const audio::FatalHold hold;
    double overall = 0;
    int failures = 0;
    std::printf("%-28s %-28s %10s  %s\n", "source", "setting", "worst dB", "verdict");
    for (int i = 1; i < argc; ++i) {
        const std::string source = argv[i];
        double worst_of_source = 0;
        for (const Setting& setting : settings()) {
            audio::EncoderStream stream;
            try {
                if (!encode(source, setting.encode, output, stream)) {
                    std::printf("%s: %s: could not write\n", source.c_str(), setting.name);
                    return 1;
                }
            } catch (const audio::Failure&) {
                continue;
            }
            double worst = 0;
            const std::string verdict = audio::verify_mp3(output, stream.expectation(), &worst);
            if (!verdict.empty()) ++failures;
            if (std::abs(worst) > std::abs(worst_of_source)) worst_of_source = worst;
            const std::string shown = source.substr(source.find_last_of('/') + 1);
            std::printf("%-28s %-28s %+10.2f  %s\n", shown.c_str(), setting.name, worst,
                        verdict.empty() ? "holds" : verdict.c_str());
        }
        if (std::abs(worst_of_source) > std::abs(overall)) overall = worst_of_source;
    }
    std::printf("largest deviation %+.2f dB, tolerance %.1f dB, %d failed\n", overall,
                audio::PROFILE_TOLERANCE_DB, failures);
    ::unlink(output.c_str());
    ::rmdir(folder);
    return failures ? 1 : 0;
}
