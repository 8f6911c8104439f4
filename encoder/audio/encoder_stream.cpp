/*
 * Carries one job from a source file to MP3 bytes by driving a libmp3lame handle through a fixed
 * order of calls. start creates and configures the handle, open_source gives it the input format,
 * and prepare fixes the parameters, the leading tag and the frame estimate. The caller then
 * alternates read_frame and encode until a read gives 0, and finish flushes and gives up the
 * handle. Problems leave through fatal_exit, except a result of -1, which goes back to the caller.
 * The setup mutex and the test seam are shared by the whole process; all else belongs to one
 * stream.
 */
#include "encoder/audio/encoder_stream.h"

#include <lame/lame.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/audio/fatal.h"
#include "encoder/audio/id3v2_tag.h"
#include "encoder/audio/lame_setup.h"

namespace audio {

// The local static is constructed once even if several threads arrive together. id3v2_tag locks
// this same non-recursive mutex, so it must not be held when that is called.
std::mutex& lame_setup_mutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

constexpr char kBitrateNotLegal[] = "Bitrate %dkbs not legal for %iHz output sampling.\n";
constexpr char kCouldNotCreateEncoder[] = "Could not create the MP3 encoder\n";
constexpr char kParametersRefused[] = "The MP3 encoder refused the parameters\n";
constexpr char kTagsTooLarge[] = "The tags of \"%s\" do not fit an ID3v2 tag.\n";
constexpr char kEncoderFailed[] = "The MP3 encoder failed with error %d\n";

// libmp3lame's own numbering of its rate tables.
constexpr int kLameMpeg2 = 0;
constexpr int kLameMpeg1 = 1;
constexpr int kLameMpeg25 = 2;

// The library's MPEG version whose sample rates include rate, or -1.
int lame_version_for(int rate) {
    // Each sample rate belongs to one MPEG version: 44100 gives kLameMpeg1, 22050 gives
    // kLameMpeg2. Not found has to be -1, because 0 is itself a version.
    for (int version : {kLameMpeg1, kLameMpeg2, kLameMpeg25}) {
        for (int index = 0; index < 3; ++index) {
            if (lame_get_samplerate(version, index) == rate) return version;
        }
    }
    return -1;
}

// libmp3lame 3.100 does not refuse an illegal bit rate: it silently encodes
// at the nearest legal one. So the library's own tables decide here (its
// MPEG-2.5 table ends at 64 kbit/s, and so do its encodings at those rates).
bool bitrate_legal(std::uint32_t kbps, int output_rate) {
    if (kbps == 0) return true;
    const int version = lame_version_for(output_rate);
    if (version < 0) return false;
    // 320 passes at 44100 Hz but not at 22050 Hz, where the table ends at 160. Testing legal > 0
    // first skips entries that name no rate, before the cast could turn a negative one into a huge
    // number.
    for (int index = 1; index < 16; ++index) {
        const int legal = lame_get_bitrate(version, index);
        if (legal > 0 && static_cast<std::uint32_t>(legal) == kbps) return true;
    }
    return false;
}

std::string legal_rates_listing() {
    struct Row {
        const char* name;
        int version;
    };
    std::string text;
    // Large enough for a space, the longest int with its sign, and the closing NUL.
    char piece[32];
    for (const Row& row :
         {Row{"MPEG-1  ", kLameMpeg1}, Row{"MPEG-2  ", kLameMpeg2}, Row{"MPEG-2.5", kLameMpeg25}}) {
        text += row.name;
        text += " sample rates (Hz):  ";
        for (int index = 0; index < 3; ++index) {
            const int rate = lame_get_samplerate(row.version, index);
            if (rate <= 0) continue;
            std::snprintf(piece, sizeof piece, " %d", rate);
            text += piece;
        }
        text += "\n         bit rates (kbit/s):";
        for (int index = 1; index < 16; ++index) {
            const int kbps = lame_get_bitrate(row.version, index);
            if (kbps <= 0) continue;
            std::snprintf(piece, sizeof piece, " %d", kbps);
            text += piece;
        }
        text += "\n";
    }
    return text;
}

[[noreturn]] void refuse_bitrate(std::uint32_t kbps, int output_rate) {
    char line[128];
    std::snprintf(line, sizeof line, kBitrateNotLegal, static_cast<int>(kbps), output_rate);
    fatal_exit(1, std::string(line) + legal_rates_listing());
}

// -1 (the buffer is too small) is the caller's to report; other negative
// results mean the library itself failed (out of memory) and the job's output
// can no longer be trusted.
int checked(int result) {
    if (result < -1) fatal_exitf(2, kEncoderFailed, result);
    return result;
}

// One seam for every stream in the process; atomic because encode may read it on several threads.
std::atomic<EncoderInputSeam> input_seam{nullptr};

int capacity_of(std::span<unsigned char> buffer) {
    return static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
}

MPEG_mode lame_mode(std::uint32_t channel_mode) {
    switch (channel_mode) {
        case 0:
            return STEREO;
        case 1:
            return JOINT_STEREO;
        case 2:
            return DUAL_CHANNEL;
        case 3:
            return MONO;
        default:
            return NOT_SET;
    }
}

}  // namespace

EncoderStream::~EncoderStream() {
    release_encoder();
}

// Clearing the pointer makes a second call harmless, as when the destructor runs after finish, and
// switches frames_encoded to its saved count.
void EncoderStream::release_encoder() {
    if (lame_) {
        lame_close(lame_);
        lame_ = nullptr;
    }
}

void EncoderStream::start(const EncodeSettings& settings) {
    release_encoder();
    settings_ = settings;
    frames_at_finish_ = 0;
    {
        std::lock_guard lock(lame_setup_mutex());
        lame_ = lame_init();
    }
    if (!lame_) fatal_exit(1, kCouldNotCreateEncoder);
    // Skipped for VBR and ABR, which set their own target below.
    if (settings.constant_bitrate()) lame_set_brate(lame_, static_cast<int>(settings.bitrate_kbps));
    if (!settings.library_quality)
        lame_set_quality(lame_,
                         static_cast<int>(std::min<std::uint32_t>(settings.compression_level, 9)));
    const MPEG_mode mode = lame_mode(settings.channel_mode);
    if (mode != NOT_SET) lame_set_mode(lame_, mode);
    // VBR wins if an average bit rate is set too. Only the upper end needs limiting here, as
    // negative values never enter this branch.
    if (settings.vbr_quality >= 0) {
        lame_set_VBR(lame_, vbr_default);
        lame_set_VBR_quality(lame_, static_cast<float>(std::min(settings.vbr_quality, 9)));
    } else if (settings.abr_kbps > 0) {
        lame_set_VBR(lame_, vbr_abr);
        lame_set_VBR_mean_bitrate_kbps(lame_, static_cast<int>(settings.abr_kbps));
    } else {
        lame_set_VBR(lame_, vbr_off);
    }
    // Set either way, because the library writes this tag by default and a bare stream must not
    // begin with one.
    lame_set_bWriteVbrTag(lame_, settings.writes_info_tag() ? 1 : 0);
    // The tag is built apart and written by the caller: inside the first
    // encode call's output a large cover would not fit the mp3 buffer.
    lame_set_write_id3tag_automatic(lame_, 0);
}

void EncoderStream::open_source(const std::string& path, std::string_view named_kind,
                                FileTypes types) {
    // The reader must be open before it can tell channels, rate and length, and the encoder needs
    // them before prepare settles its parameters.
    reader_.open(path, named_kind, types);
    lame_set_num_channels(lame_, reader_.channels());
    lame_set_in_samplerate(lame_, reader_.sample_rate());
    lame_set_num_samples(lame_, reader_.sample_count());
}

// Only stored here; prepare renders the tag, so later changes do not reach leading_tag.
void EncoderStream::set_tags(const SourceTags& tags) {
    tags_ = tags;
}

void EncoderStream::prepare() {
    int result;
    {
        std::lock_guard lock(lame_setup_mutex());
        result = lame_init_params(lame_);
    }
    if (result < 0) fatal_exit(1, kParametersRefused);
    // The output rate may differ from the source's and is known only after lame_init_params, so
    // the bit rate cannot be checked earlier.
    output_rate_ = lame_get_out_samplerate(lame_);
    if (settings_.constant_bitrate() && !bitrate_legal(settings_.bitrate_kbps, output_rate_))
        refuse_bitrate(settings_.bitrate_kbps, output_rate_);
    frame_size_ = lame_get_framesize(lame_);
    // Reserving the widest values lets the measured ones be written later without moving the audio
    // behind the tag.
    const std::vector<UserText> room =
        settings_.replaygain ? widest_replay_gain_texts() : std::vector<UserText>{};
    leading_tag_ = id3v2_tag(tags_, room);
    // id3v2_tag returns an empty result both for nothing to write and for failure; having had tags
    // or room to write tells the two apart.
    if (leading_tag_.empty() && !(tags_.empty() && room.empty()))
        fatal_exitf(1, kTagsTooLarge, reader_.shown_path().c_str());
    // Meter and profile work at the source's rate, since encode feeds them samples before the
    // library resamples.
    if (settings_.replaygain)
        meter_ = LoudnessMeter::create(reader_.channels(), reader_.sample_rate());
    if (settings_.verify)
        profile_ = std::make_unique<SoundProfile>(reader_.channels(), reader_.sample_rate());

    // A float ratio, so equal rates give exactly 1 and a source without a
    // length gets a huge estimate rather than a wrong small one.
    const float ratio =
        reader_.sample_rate() == output_rate_
            ? 1.0f
            : static_cast<float>(reader_.sample_rate()) / static_cast<float>(output_rate_);
    // For 441000 samples at an equal rate and 1152 per frame this is 382.8, so 384 frames are
    // expected.
    const float frames =
        static_cast<float>(reader_.sample_count()) / (static_cast<float>(frame_size_) * ratio);
    // Compared as float before the cast, since converting an out-of-range float to an integer is
    // undefined. The largest float that passes is 2147483520, so adding 2 cannot overflow.
    expected_ = frames < static_cast<float>(INT32_MAX - 2) ? 2 + static_cast<std::int32_t>(frames)
                                                           : INT32_MAX;
}

int EncoderStream::read_frame(std::span<std::int16_t, MAX_FRAME_SAMPLES> left,
                              std::span<std::int16_t, MAX_FRAME_SAMPLES> right) {
    const int n = reader_.read_frame(frame_size_, left, right);
    const std::int32_t encoded = frames_encoded();
    // At the end of the source an estimate that was too high comes down: with 380 frames encoded,
    // 400 becomes 382. The next line raises one that was too low.
    if (n == 0) expected_ = std::min(expected_, encoded + 2);
    if (encoded > expected_ - 1) expected_ = encoded;
    return n;
}

int EncoderStream::encode(std::span<const std::int16_t, MAX_FRAME_SAMPLES> left,
                          std::span<const std::int16_t, MAX_FRAME_SAMPLES> right, int samples,
                          std::span<unsigned char> mp3) {
    // The arrays hold MAX_FRAME_SAMPLES entries, so a larger count would read past them.
    samples = std::clamp(samples, 0, MAX_FRAME_SAMPLES);
    // Meter and profile take the samples before the seam can alter them, so a test's change shows
    // up as a difference between profile and output. The seam writes through const_cast, so the
    // caller's arrays must really be writable when one is set.
    if (meter_) meter_->add(left, right, samples);
    if (profile_) profile_->add(left, right, samples);
    if (const EncoderInputSeam seam = input_seam.load(std::memory_order_relaxed)) {
        samples = seam(const_cast<std::int16_t*>(left.data()),
                       const_cast<std::int16_t*>(right.data()), samples);
    }
    return checked(lame_encode_buffer(lame_, left.data(), right.data(), samples, mp3.data(),
                                      capacity_of(mp3)));
}

// Everything wanted from the handle is read after the flush, when the counts are final, and before
// release_encoder. The result is checked last, so the handle is already released if a failure is
// raised.
int EncoderStream::finish(std::span<unsigned char> mp3) {
    const int result = lame_encode_flush(lame_, mp3.data(), capacity_of(mp3));
    frames_at_finish_ = lame_get_frameNum(lame_);
    encoder_delay_ = lame_get_encoder_delay(lame_);
    encoder_padding_ = lame_get_encoder_padding(lame_);
    if (profile_) profile_->finish();
    info_frame_.clear();
    if (result >= 0 && settings_.writes_info_tag()) {
        // The first call, without a buffer, only asks for the size; the second fills it. A
        // different size the second time leaves info_frame empty.
        info_frame_.resize(lame_get_lametag_frame(lame_, nullptr, 0));
        if (lame_get_lametag_frame(lame_, info_frame_.data(), info_frame_.size()) !=
            info_frame_.size())
            info_frame_.clear();
    }
    release_encoder();
    return checked(result);
}

void EncoderStream::close_source() {
    reader_.close();
}

// The profile pointer is borrowed and null without verify; it must not outlive the stream or a
// later prepare that replaces the profile. Delay and padding are meaningful only after finish.
OutputExpectation EncoderStream::expectation() const {
    OutputExpectation expectation;
    expectation.source = profile_.get();
    expectation.gapless = settings_.writes_info_tag();
    expectation.encoder_delay = encoder_delay_;
    expectation.encoder_padding = encoder_padding_;
    return expectation;
}

void set_encoder_input_seam(EncoderInputSeam seam) {
    input_seam.store(seam);
}

// finish drops the handle, so the count saved there keeps the answer steady afterwards; start
// resets it to 0.
int EncoderStream::frames_encoded() const {
    return lame_ ? lame_get_frameNum(lame_) : frames_at_finish_;
}

}  // namespace audio
