#include "encoder/audio/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace audio {

struct LoudnessMeter::State {
    ebur128_state* meter = nullptr;
    ~State() {
        if (meter) ebur128_destroy(&meter);
    }
};

std::unique_ptr<LoudnessMeter> LoudnessMeter::create(int channels, int sample_rate) {
    if (channels < 1 || channels > 2 || sample_rate <= 0) return nullptr;
    std::unique_ptr<LoudnessMeter> meter(new LoudnessMeter);
    meter->state_ = std::make_unique<State>();
    meter->state_->meter = ebur128_init(static_cast<unsigned>(channels),
                                        static_cast<unsigned long>(sample_rate), EBUR128_MODE_I);
    if (!meter->state_->meter) return nullptr;
    meter->channels_ = channels;
    meter->interleaved_.resize(static_cast<std::size_t>(channels) * MAX_FRAME_SAMPLES);
    return meter;
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(std::span<const std::int16_t, MAX_FRAME_SAMPLES> left,
                        std::span<const std::int16_t, MAX_FRAME_SAMPLES> right, int samples) {
    samples = std::clamp(samples, 0, MAX_FRAME_SAMPLES);
    if (samples == 0) return;
    const auto count = static_cast<std::size_t>(samples);
    // The peak here, from the samples as they are (the library's own would
    // convert every sample once more).
    int highest = peak_;
    for (std::size_t i = 0; i < count; ++i) highest = std::max(highest, std::abs(int{left[i]}));
    if (channels_ == 1) {
        peak_ = highest;
        ebur128_add_frames_short(state_->meter, left.data(), count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        highest = std::max(highest, std::abs(int{right[i]}));
        interleaved_[2 * i] = left[i];
        interleaved_[2 * i + 1] = right[i];
    }
    peak_ = highest;
    ebur128_add_frames_short(state_->meter, interleaved_.data(), count);
}

double LoudnessMeter::loudness() const {
    double out = -HUGE_VAL;
    if (ebur128_loudness_global(state_->meter, &out) != EBUR128_SUCCESS) return -HUGE_VAL;
    return out;
}

double LoudnessMeter::peak() const {
    return peak_ / 32768.0;
}

double LoudnessMeter::loudness_of(const std::vector<const LoudnessMeter*>& meters) {
    std::vector<ebur128_state*> states;
    for (const LoudnessMeter* meter : meters)
        if (meter) states.push_back(meter->state_->meter);
    double out = -HUGE_VAL;
    if (states.empty() ||
        ebur128_loudness_global_multiple(states.data(), states.size(), &out) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    return out;
}

ReplayGain replay_gain(double loudness, double peak) {
    if (!std::isfinite(loudness)) return {};
    // Two decimals are all the texts hold; beyond +-99.99 dB no player goes.
    return {std::clamp(kReplayGainReferenceLufs - loudness, -99.99, 99.99),
            std::clamp(peak, 0.0, 9.999999), true};
}

namespace {

std::string gain_text(double gain_db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", gain_db);
    return text;
}

std::string peak_text(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

}  // namespace

std::vector<UserText> replay_gain_texts(const ReplayGain& track, const ReplayGain& album) {
    std::vector<UserText> texts;
    if (track.measured) {
        texts.push_back({"REPLAYGAIN_TRACK_GAIN", gain_text(track.gain_db)});
        texts.push_back({"REPLAYGAIN_TRACK_PEAK", peak_text(track.peak)});
    }
    if (album.measured) {
        texts.push_back({"REPLAYGAIN_ALBUM_GAIN", gain_text(album.gain_db)});
        texts.push_back({"REPLAYGAIN_ALBUM_PEAK", peak_text(album.peak)});
    }
    return texts;
}

std::vector<UserText> widest_replay_gain_texts() {
    const ReplayGain widest{-99.99, 9.999999, true};
    return replay_gain_texts(widest, widest);
}

}  // namespace audio
