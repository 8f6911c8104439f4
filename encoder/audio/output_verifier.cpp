#include "encoder/audio/output_verifier.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "encoder/audio/decoding_module.h"

namespace audio {

namespace {

// The level of silence itself: no block is quieter than this.
constexpr double kFloorDb = -120.0;
// A last block shorter than this part of a full one is too short to compare.
constexpr double kShortestLastBlock = 0.25;

double level_db(double mean_square) {
    return mean_square > 0 ? std::max(kFloorDb, 10.0 * std::log10(mean_square)) : kFloorDb;
}

}  // namespace

// --- SoundProfile ---------------------------------------------------------

SoundProfile::SoundProfile(int channels, int sample_rate)
    : channels_(channels == 2 ? 2 : 1),
      rate_(sample_rate),
      block_length_(std::max(1L, std::lround(sample_rate * PROFILE_BLOCK_SECONDS))) {}

void SoundProfile::end_block(long length) {
    const double scale = 1.0 / (32768.0 * 32768.0 * static_cast<double>(length));
    levels_.push_back(static_cast<float>(level_db(sums_[0] * scale)));
    levels_.push_back(static_cast<float>(level_db(sums_[1] * scale)));
    // The mid's sum holds (L + R)^2.
    levels_.push_back(static_cast<float>(level_db(sums_[2] * scale * 0.25)));
    sums_[0] = sums_[1] = sums_[2] = 0;
    last_length_ = length;
    filled_ = 0;
}

namespace {

// Sums of squares of the left, right and mid (L + R) samples of a run,
// kept in lanes the compiler can hold in one vector register each: this
// runs on every sample of every job. A float lane adds at most a block's
// samples / kLanes squares, far within its precision for a level in dB.
constexpr int kLanes = 8;
struct LaneSums {
    float l2[kLanes] = {}, r2[kLanes] = {}, m2[kLanes] = {};
    void add(int lane, float l, float r) {
        const float m = l + r;
        l2[lane] += l * l;
        r2[lane] += r * r;
        m2[lane] += m * m;
    }
    void add_to(double sums[3]) const {
        for (int j = 0; j < kLanes; ++j) {
            sums[0] += l2[j];
            sums[1] += r2[j];
            sums[2] += m2[j];
        }
    }
};

// left(k) and right(k): the samples at k, scaled to 16-bit full scale.
template <class Left, class Right>
void sum_run(std::size_t from, std::size_t to, Left left, Right right, double sums[3]) {
    LaneSums lanes;
    std::size_t k = from;
    for (; k + kLanes <= to; k += kLanes)
        for (int j = 0; j < kLanes; ++j) lanes.add(j, left(k + j), right(k + j));
    for (; k < to; ++k) lanes.add(0, left(k), right(k));
    lanes.add_to(sums);
}

}  // namespace

void SoundProfile::add(const std::int16_t* left, const std::int16_t* right, int samples) {
    if (finished_ || samples <= 0) return;
    samples_ += static_cast<std::uint64_t>(samples);
    // A single channel is its own right and (L + R) / 2.
    if (channels_ == 1) right = left;
    int i = 0;
    while (i < samples) {
        const int run = static_cast<int>(std::min<long>(samples - i, block_length_ - filled_));
        sum_run(
            static_cast<std::size_t>(i), static_cast<std::size_t>(i + run),
            [left](std::size_t k) { return static_cast<float>(left[k]); },
            [right](std::size_t k) { return static_cast<float>(right[k]); }, sums_);
        filled_ += run;
        i += run;
        if (filled_ == block_length_) end_block(block_length_);
    }
}

void SoundProfile::add_interleaved(const float* samples, std::size_t count) {
    if (finished_) return;
    samples_ += count;
    constexpr float kFull = 32768.0f;
    std::size_t i = 0;
    while (i < count) {
        const std::size_t run =
            std::min<std::size_t>(count - i, static_cast<std::size_t>(block_length_ - filled_));
        // The channel count fixed at compile time, so the loads vectorize.
        if (channels_ == 2) {
            sum_run(
                i, i + run, [=](std::size_t k) { return samples[2 * k] * kFull; },
                [=](std::size_t k) { return samples[2 * k + 1] * kFull; }, sums_);
        } else {
            const auto one = [=](std::size_t k) { return samples[k] * kFull; };
            sum_run(i, i + run, one, one, sums_);
        }
        filled_ += static_cast<long>(run);
        i += run;
        if (filled_ == block_length_) end_block(block_length_);
    }
}

void SoundProfile::finish() {
    if (finished_) return;
    if (filled_ > 0) end_block(filled_);
    finished_ = true;
}

// --- Lengths ----------------------------------------------------------------

long lame_padding(std::uint64_t samples_out, int frame_size) {
    const long in_last = static_cast<long>((LAME_ENCODER_DELAY + samples_out) %
                                           static_cast<std::uint64_t>(frame_size));
    long padding = frame_size - in_last;
    if (padding < 576) padding += frame_size;
    return padding;
}

std::string grouped_number(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// --- Decoding and comparing --------------------------------------------------

namespace {

std::string failure(const std::string& what) {
    return "verification: " + what;
}

// The pairs of levels compared, source's and output's, for their channels.
struct LevelPair {
    int source, output;
};
std::vector<LevelPair> compared_levels(int source_channels, int output_channels) {
    if (output_channels == 1) return {{source_channels == 2 ? 2 : 0, 0}};
    if (source_channels == 1) return {{0, 0}, {0, 1}};
    return {{0, 0}, {1, 1}};
}

std::string compare_profiles(const SoundProfile& source, const SoundProfile& output,
                             double* worst_db) {
    const std::size_t blocks = std::min(source.blocks(), output.blocks());
    const std::vector<LevelPair> pairs = compared_levels(source.channels(), output.channels());
    const auto short_last = [](const SoundProfile& profile) {
        return profile.last_block_length() < kShortestLastBlock * profile.block_length();
    };
    std::size_t first_bad = blocks, last_bad = blocks;
    double worst = 0;
    bool stretch_ended = false;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (b + 1 == blocks && (short_last(source) || short_last(output))) break;
        double deviation = 0;
        for (const LevelPair& pair : pairs) {
            const double wanted = source.level(b, pair.source);
            if (wanted < PROFILE_SILENCE_DB) continue;
            const double d = output.level(b, pair.output) - wanted;
            if (std::abs(d) > std::abs(deviation)) deviation = d;
        }
        if (worst_db && std::abs(deviation) > std::abs(*worst_db)) *worst_db = deviation;
        const bool bad = std::abs(deviation) > PROFILE_TOLERANCE_DB;
        if (bad && !stretch_ended) {
            // The first stretch that differs is the one reported.
            if (first_bad == blocks) first_bad = b;
            last_bad = b;
            if (std::abs(deviation) > std::abs(worst)) worst = deviation;
        } else if (!bad && first_bad != blocks) {
            stretch_ended = true;
            if (!worst_db) break;
        }
    }
    if (first_bad == blocks) return {};
    const auto from = static_cast<long>(std::floor(first_bad * PROFILE_BLOCK_SECONDS));
    const auto to = static_cast<long>(std::ceil((last_bad + 1) * PROFILE_BLOCK_SECONDS));
    return failure("seconds " + std::to_string(from) + " to " + std::to_string(to) + " are " +
                   std::to_string(std::lround(std::abs(worst))) + " dB " +
                   (worst < 0 ? "quieter" : "louder") + " than the source");
}

}  // namespace

std::string verify_mp3(const std::string& path, const OutputExpectation& expected,
                       double* worst_db) {
    if (worst_db) *worst_db = 0;
    const SoundProfile& source = *expected.source;
    std::string unavailable;
    const Mp3Module* module = mp3_module(unavailable);
    if (!module) return failure("the MP3 cannot be decoded: " + unavailable);

    // The output's samples of the source, into its profile, as the decoding
    // hands them over. The output's format is known with its first frame (a
    // stream of one frame states it only then).
    struct Profiler final : Mp3Sink {
        const SoundProfile& source;
        std::uint64_t skip = 0;
        long rate = 0;
        int channels = 0;
        std::optional<SoundProfile> output;
        // What the source's samples become at the output's rate.
        std::uint64_t n_out = 0;
        std::uint64_t decoded = 0;
        int frame_size = 0;
        std::string problem;

        explicit Profiler(const SoundProfile& s) : source(s), n_out(s.samples()) {}
        bool format(long now_rate, int now_channels) override {
            if (output && (now_rate != rate || now_channels != channels)) {
                problem = "the MP3 changes from " + std::to_string(rate) + " Hz to " +
                          std::to_string(now_rate) + " Hz or its channels midway";
                return false;
            }
            rate = now_rate;
            channels = now_channels;
            if (channels != 1 && channels != 2) {
                problem = "the MP3 has " + std::to_string(channels) + " channels";
                return false;
            }
            if (rate != source.sample_rate())
                n_out = static_cast<std::uint64_t>(
                    std::llround(static_cast<double>(source.samples()) * static_cast<double>(rate) /
                                 source.sample_rate()));
            output.emplace(channels, static_cast<int>(rate));
            return true;
        }
        bool samples(const float* interleaved, std::size_t count, int frame_samples) override {
            if (frame_size == 0) frame_size = frame_samples;
            // The part of these samples within [skip, skip + n_out).
            const std::uint64_t begin = std::max(decoded, skip);
            const std::uint64_t end = std::min(decoded + count, skip + n_out);
            if (end > begin)
                output->add_interleaved(
                    interleaved + (begin - decoded) * static_cast<std::size_t>(channels),
                    end - begin);
            decoded += count;
            return true;
        }
    } sink(source);
    // The output's own samples of the source start after the delays a
    // decoding without an info tag keeps.
    const long delay = expected.encoder_delay >= 0 ? expected.encoder_delay : LAME_ENCODER_DELAY;
    sink.skip = expected.gapless ? 0 : static_cast<std::uint64_t>(delay) + MPG123_DECODER_DELAY;
    if (const std::string error = module->decode(path, sink); !error.empty()) return failure(error);
    if (!sink.problem.empty()) return failure(sink.problem);
    std::optional<SoundProfile>& output = sink.output;
    const long rate = sink.rate;
    const std::uint64_t n = source.samples();
    const std::uint64_t n_out = sink.n_out;
    const std::uint64_t decoded = sink.decoded;
    const int frame_size = sink.frame_size;
    if (!output) output.emplace(source.channels(), source.sample_rate());
    output->finish();
    const bool resampled = rate != 0 && rate != source.sample_rate();

    // An empty source gives a single frame at MPEG-1 rates, which libmpg123
    // does not decode (it waits for a second frame header): nothing either way.
    if (n == 0 && decoded == 0) return {};
    std::uint64_t wanted = n_out;
    if (!expected.gapless) {
        const long padding = expected.encoder_padding >= 0
                                 ? expected.encoder_padding
                                 : lame_padding(n_out, frame_size > 0 ? frame_size : 1152);
        wanted = n_out + static_cast<std::uint64_t>(delay + padding);
    }
    // The resampler's count is known to a sample or two.
    const std::uint64_t slack = resampled ? 2 : 0;
    const std::uint64_t off = decoded > wanted ? decoded - wanted : wanted - decoded;
    if (off > slack)
        return failure(grouped_number(decoded) + " samples decoded, " + grouped_number(wanted) +
                       " expected");
    return compare_profiles(source, *output, worst_db);
}

}  // namespace audio
