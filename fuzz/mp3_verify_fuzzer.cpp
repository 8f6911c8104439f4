// The verification of an output (output_verifier.h) on any file in the
// output's place: libmpg123 decodes it and the verifier holds it to a
// source's profile. It holds or gives one reason starting "verification: ";
// never a crash, a read past a buffer or an endless loop. The input's last
// byte chooses the source: its length, channels, rate, whether the output
// claims an info tag.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/audio/output_verifier.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string input_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    input_path = (fuzz::private_home() + "/input.mp3").toStdString();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input(QString::fromStdString(input_path), data, size);
    const std::uint8_t choice = size ? data[size - 1] : 0;
    const int channels = choice & 1 ? 2 : 1;
    const int rate = std::array{44100, 22050, 8000, 48000}[(choice >> 1) % 4];
    const int samples = std::array{0, 1, 1152, 30000}[(choice >> 3) % 4];
    audio::SoundProfile source(channels, rate);
    std::vector<std::int16_t> left(static_cast<std::size_t>(samples)),
        right(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        left[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
        right[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((i * 53) % 16000 - 8000);
    }
    source.add(left.data(), right.data(), samples);
    source.finish();
    audio::OutputExpectation expected;
    expected.source = &source;
    expected.gapless = choice & 0x20;
    if (choice & 0x40) {
        expected.encoder_delay = audio::LAME_ENCODER_DELAY;
        expected.encoder_padding = audio::lame_padding(static_cast<std::uint64_t>(samples), 1152);
    }
    const std::string verdict = audio::verify_mp3(input_path, expected);
    FUZZ_CHECK(verdict.empty() || verdict.rfind("verification: ", 0) == 0);
    FUZZ_CHECK(verdict.find('\n') == std::string::npos);
    return 0;
}
