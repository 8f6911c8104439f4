// sornavi-batch with a fault put between the samples' loudness profile and
// the encoder, for the tests that show --verify catching it. Never
// installed. SORNAVI_TEST_SEAM chooses the fault:
//   drop     the encoder is given 100 samples fewer at its 50th call
//   silence  the encoder is given silence from second 1 to second 2 (at 44100 Hz)
// Meant for one file at a time (-j 1): the count of calls is the process's.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/audio/encoder_stream.h"
#include "encoder/cli/batch_command.h"

namespace {

std::atomic<long> calls{0};
std::atomic<long> samples_seen{0};

int drop_samples(std::int16_t*, std::int16_t*, int samples) {
    return ++calls == 50 && samples > 100 ? samples - 100 : samples;
}

int silence_second(std::int16_t* left, std::int16_t* right, int samples) {
    const long first = samples_seen.fetch_add(samples);
    for (int i = 0; i < samples; ++i) {
        if (first + i >= 44100 && first + i < 88200) left[i] = right[i] = 0;
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    const char* seam = std::getenv("SORNAVI_TEST_SEAM");
    if (seam && std::strcmp(seam, "drop") == 0) audio::set_encoder_input_seam(drop_samples);
    if (seam && std::strcmp(seam, "silence") == 0) audio::set_encoder_input_seam(silence_second);
    return sornavi::batch_main(argc, argv);
}
