#include "encoder/audio/loudness.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace audio {

namespace {

// The K-weighting filter's two stages as analog prototypes, from which each
// sample rate's coefficients follow by the bilinear transform; the figures
// give BS.1770's own coefficients at 48 kHz.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandExponent = 0.4996667741545416;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

// Loudness of a mean square (the sum over channels), and the gates.
double loudness_of_energy(double energy) {
    return -0.691 + 10.0 * std::log10(energy);
}
const double kAbsoluteGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
constexpr double kRelativeGate = 0.1;  // 10 LU below the mean

// Both channels in one register where the machine has one for two doubles
// (SSE2, NEON): the filter then costs little more than for one channel.
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

// Runs count samples through both biquads and returns the sum of the
// squared outputs (per lane). Lane is double for one channel, Pair for two.
template <typename Lane, typename Load>
Lane filtered_squares(const auto& shelf, const auto& high_pass, Lane (&state)[6], std::size_t count,
                      Load load) {
    Lane x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3], z1 = state[4], z2 = state[5];
    Lane squares{};
    for (std::size_t i = 0; i < count; ++i) {
        const Lane x = load(i);
        // The feedback of the previous output last, so that each sample waits
        // for one multiplication and one subtraction, not for the whole sum.
        const Lane y =
            (shelf.b0 * x + shelf.b1 * x1 + shelf.b2 * x2 - shelf.a2 * y2) - shelf.a1 * y1;
        const Lane z = (y - 2.0 * y1 + y2 - high_pass.a2 * z2) - high_pass.a1 * z1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
        squares += z * z;
    }
    state[0] = x1;
    state[1] = x2;
    state[2] = y1;
    state[3] = y2;
    state[4] = z1;
    state[5] = z2;
    return squares;
}

// A state value that decayed below the normal range is zero: the
// arithmetic of subnormal numbers is many times slower, and after a
// silence the filter would keep producing them.
void flush_subnormal(double& value) {
    if (std::fabs(value) < DBL_MIN) value = 0;
}

double gated_loudness(const std::vector<const std::vector<double>*>& lists) {
    double sum = 0;
    std::size_t count = 0;
    for (const std::vector<double>* blocks : lists)
        for (const double energy : *blocks) {
            sum += energy;
            ++count;
        }
    if (count == 0) return -HUGE_VAL;
    const double relative = sum / static_cast<double>(count) * kRelativeGate;
    sum = 0;
    count = 0;
    for (const std::vector<double>* blocks : lists)
        for (const double energy : *blocks)
            if (energy >= relative) {
                sum += energy;
                ++count;
            }
    if (count == 0) return -HUGE_VAL;
    return loudness_of_energy(sum / static_cast<double>(count));
}

}  // namespace

std::unique_ptr<LoudnessMeter> LoudnessMeter::create(int channels, int sample_rate) {
    // At or below twice the shelf's frequency the transform has no stable
    // filter to give.
    if (channels < 1 || channels > 2 || sample_rate <= 2 * kShelfHz) return nullptr;
    std::unique_ptr<LoudnessMeter> meter(new LoudnessMeter);
    const double rate = sample_rate;

    double k = std::tan(M_PI * kShelfHz / rate);
    const double high = std::pow(10.0, kShelfGainDb / 20.0);
    const double band = std::pow(high, kShelfBandExponent);
    double a0 = 1.0 + k / kShelfQ + k * k;
    meter->shelf_ = {(high + band * k / kShelfQ + k * k) / a0, 2.0 * (k * k - high) / a0,
                     (high - band * k / kShelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                     (1.0 - k / kShelfQ + k * k) / a0};

    k = std::tan(M_PI * kHighPassHz / rate);
    a0 = 1.0 + k / kHighPassQ + k * k;
    meter->high_pass_ = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0,
                         (1.0 - k / kHighPassQ + k * k) / a0};

    meter->channels_ = channels;
    meter->sub_block_length_ = (sample_rate + 5) / 10;
    return meter;
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(std::span<const std::int16_t, MAX_FRAME_SAMPLES> left,
                        std::span<const std::int16_t, MAX_FRAME_SAMPLES> right, int samples) {
    samples = std::clamp(samples, 0, MAX_FRAME_SAMPLES);
    const auto count = static_cast<std::size_t>(samples);
    int highest = peak_;
    for (std::size_t i = 0; i < count; ++i) highest = std::max(highest, std::abs(int{left[i]}));
    if (channels_ == 2)
        for (std::size_t i = 0; i < count; ++i)
            highest = std::max(highest, std::abs(int{right[i]}));
    peak_ = highest;

    History& l = history_[0];
    History& r = history_[1];
    std::size_t done = 0;
    while (done < count) {
        const std::size_t part =
            std::min(count - done, static_cast<std::size_t>(sub_block_length_ - sub_block_filled_));
        const std::int16_t* in_left = left.data() + done;
        const std::int16_t* in_right = right.data() + done;
        if (channels_ == 2) {
            Pair state[6] = {{l.x1, r.x1}, {l.x2, r.x2}, {l.y1, r.y1},
                             {l.y2, r.y2}, {l.z1, r.z1}, {l.z2, r.z2}};
            const Pair squares =
                filtered_squares(shelf_, high_pass_, state, part, [&](std::size_t i) {
                    return Pair{static_cast<double>(in_left[i]), static_cast<double>(in_right[i])};
                });
            sub_block_sum_ += squares[0] + squares[1];
            l = {state[0][0], state[1][0], state[2][0], state[3][0], state[4][0], state[5][0]};
            r = {state[0][1], state[1][1], state[2][1], state[3][1], state[4][1], state[5][1]};
        } else {
            double state[6] = {l.x1, l.x2, l.y1, l.y2, l.z1, l.z2};
            sub_block_sum_ += filtered_squares(shelf_, high_pass_, state, part, [&](std::size_t i) {
                return static_cast<double>(in_left[i]);
            });
            l = {state[0], state[1], state[2], state[3], state[4], state[5]};
        }
        done += part;
        sub_block_filled_ += static_cast<long>(part);
        if (sub_block_filled_ == sub_block_length_) end_sub_block();
    }
    for (History& h : history_)
        for (double* value : {&h.y1, &h.y2, &h.z1, &h.z2}) flush_subnormal(*value);
}

void LoudnessMeter::end_sub_block() {
    sub_blocks_[sub_blocks_seen_ % 4] = sub_block_sum_ / (32768.0 * 32768.0);
    ++sub_blocks_seen_;
    sub_block_sum_ = 0;
    sub_block_filled_ = 0;
    if (sub_blocks_seen_ < 4) return;
    const double energy = (sub_blocks_[0] + sub_blocks_[1] + sub_blocks_[2] + sub_blocks_[3]) /
                          (4.0 * static_cast<double>(sub_block_length_));
    if (energy >= kAbsoluteGate) blocks_.push_back(energy);
}

double LoudnessMeter::loudness() const {
    return gated_loudness({&blocks_});
}

double LoudnessMeter::peak() const {
    return peak_ / 32768.0;
}

double LoudnessMeter::loudness_of(const std::vector<const LoudnessMeter*>& meters) {
    std::vector<const std::vector<double>*> lists;
    for (const LoudnessMeter* meter : meters)
        if (meter) lists.push_back(&meter->blocks_);
    return gated_loudness(lists);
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
