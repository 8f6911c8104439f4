#include "encoder/audio/sound_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/audio/byte_io.h"
#include "encoder/audio/decoding_module.h"
#include "encoder/audio/fatal.h"
#include "encoder/audio/source_signature.h"
#include "platform/linetext/shown_name.h"

namespace audio {

namespace {

// What a source is read in at a time.
constexpr std::size_t kReadBuffer = 64 * 1024;

constexpr char kCouldNotFind[] = "Could not find \"%s\".\n";
constexpr char kSampleSizeNotSupported[] = "%d-bit sample-size is not supported!\n";
constexpr char kNotBits[] = "Sound data is not %d bits in \"%s\".\n";
constexpr char kCoverLeftOut[] = "The cover of \"%s\" is left out: it is larger than %llu MB.\n";
constexpr char kNotMonoOrStereo[] = "Sound data is not mono or stereo in \"%s\".\n";
constexpr char kBlockSize[] = "Block size is not %d bytes in \"%s\".\n";
constexpr char kBlockOffset[] = "Block offset is not %d bytes in \"%s\".\n";
constexpr char kSampleRateNotSupported[] = "Sample rate is not supported in \"%s\".\n";
constexpr char kCouldNotClose[] = "Could not close audio input file\n";
constexpr char kAssumingRaw[] = "Assuming raw pcm input file\n";
constexpr char kCouldNotDecode[] = "Could not decode \"%s\": %s\n";

// More chunks than this before "data" and the file is not taken for a WAV.
constexpr int kMaxWaveChunks = 20;

bool usable_channels(int channels) {
    return channels == 1 || channels == 2;
}

bool usable_rate(std::int64_t rate) {
    return rate >= MIN_SAMPLE_RATE && rate <= INT32_MAX;
}

// The rate narrowed to single precision and truncated toward zero, or 0 when
// that is not a usable rate (infinite, too large for 32 bits, below the floor).
int narrow_aiff_rate(double rate) {
    if (!std::isfinite(rate) || rate < MIN_SAMPLE_RATE || rate >= 2147483648.0) return 0;
    const float narrowed = static_cast<float>(rate);
    if (narrowed >= 2147483648.0f) return 0;
    const int truncated = static_cast<int>(narrowed);
    return usable_rate(truncated) ? truncated : 0;
}

// Adds the pad byte that follows every odd-sized chunk body.
std::int64_t with_pad(std::int64_t count, std::int32_t size) {
    return count + (size & 1);
}

// path opened for reading if it is a regular file. Opened without waiting, so
// that a pipe without a writer is refused at once, not waited on.
std::FILE* open_regular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        fatal_exit({1, formatted(kCouldNotFind, platform::linetext::shown_name(path).c_str()), path,
                    NOT_A_REGULAR_FILE});
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

}  // namespace

SoundReader::SoundReader() = default;

SoundReader::~SoundReader() {
    decoder_.reset();
    if (file_) std::fclose(file_);
}

void SoundReader::open(const std::string& path, std::string_view named_kind, FileTypes types) {
    decoder_.reset();
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    path_ = platform::linetext::shown_name(path);
    format_ = SoundFormat::raw;
    sample_count_ = NO_SAMPLE_COUNT;
    channels_ = 2;
    sample_rate_ = 44100;
    bits_per_sample_ = 16;
    count_exact_ = false;
    to_end_ = false;
    hand_over_ = Signature::none;
    wave_bits_ = 0;
    samples_read_ = 0;

    file_ = types == FileTypes::regular_only ? open_regular(path) : std::fopen(path.c_str(), "rb");
    // Why it could not be opened, where that says more than "Could not find".
    const std::string reason = file_ || errno == ENOENT ? std::string() : std::strerror(errno);
    // Read in pieces of 64 KB, not of a frame or a page: a run of a long
    // source otherwise asks the system for every 4 KB.
    if (file_) {
        if (!file_buffer_) file_buffer_ = std::make_unique<char[]>(kReadBuffer);
        std::setvbuf(file_, file_buffer_.get(), _IOFBF, kReadBuffer);
    }
    // A folder opens here as it would not on a system whose files and folders
    // are apart; every read of it would fail only after the job's output had
    // been made. It is no source to be found.
    struct stat opened;
    if (file_ && fstat(fileno(file_), &opened) == 0 && S_ISDIR(opened.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!file_) fatal_exit({1, formatted(kCouldNotFind, path_.c_str()), path, reason});

    const std::int32_t magic = read_be32(file_);
    bool recognised = false;
    if (magic == chunk_id("RIFF")) {
        recognised = walk_wave();
        if (recognised) format_ = SoundFormat::wave;
    } else if (magic == chunk_id("FORM")) {
        recognised = walk_aiff();
        if (recognised) format_ = SoundFormat::aiff;
    }
    if (hand_over_ != Signature::none) {
        struct stat handed;
        // A pipe is never decoded: it keeps the walk's refusal.
        if (fstat(fileno(file_), &handed) != 0 || !S_ISREG(handed.st_mode)) {
            if (hand_over_ == Signature::wave) fatal_exitf(1, kSampleSizeNotSupported, wave_bits_);
            fatal_exitf(1, kNotBits, 16, path_.c_str());
        }
        open_decoded(hand_over_, 0);
        format_ = SoundFormat::decoded;
        return;
    }
    // Only a file is decoded: a pipe would lose to the look at its head what
    // it cannot give again, and its content could not be told by it anyway.
    struct stat opened_file;
    if (!recognised && fstat(fileno(file_), &opened_file) == 0 && S_ISREG(opened_file.st_mode)) {
        std::vector<unsigned char> head(SIGNATURE_BYTES);
        std::fseek(file_, 0, SEEK_SET);
        head.resize(std::fread(head.data(), 1, head.size(), file_));
        std::size_t start = 0;
        const Signature kind =
            detect_signature(head, static_cast<std::uint64_t>(opened_file.st_size), &start);
        if (kind != Signature::none) {
            open_decoded(kind, start);
            format_ = SoundFormat::decoded;
            return;
        }
    }
    if (recognised) {
        count_exact_ = !to_end_;
    } else if (!named_kind.empty()) {
        refuse_decoding("it is not " + std::string(named_kind) + ".");
    } else {
        format_ = SoundFormat::raw;
        std::fseek(file_, 0, SEEK_SET);
        std::fputs(kAssumingRaw, stderr);
    }

    struct stat info;
    if (sample_count_ == NO_SAMPLE_COUNT && fstat(fileno(file_), &info) == 0 &&
        S_ISREG(info.st_mode)) {
        // The size is taken as a signed 32-bit number, as the sample-data
        // lengths of the headers are.
        const auto size = static_cast<std::int32_t>(static_cast<std::uint32_t>(info.st_size));
        sample_count_ = static_cast<std::uint32_t>(size / (2 * channels_));
    }
}

bool SoundReader::walk_wave() {
    read_le32(file_);  // RIFF size
    if (read_be32(file_) != chunk_id("WAVE")) return false;

    int fmt_channels = 0;
    std::int32_t fmt_rate = 0;
    int fmt_bits = 0;
    for (int chunk = 0; chunk < kMaxWaveChunks; ++chunk) {
        const std::int32_t id = read_be32(file_);
        if (id == chunk_id("fmt ")) {
            const std::int32_t size = read_le32(file_);
            if (size < 16) return false;
            read_le16(file_);  // format tag: the bits per sample decide
            fmt_channels = read_le16(file_) & 0xFFFF;
            fmt_rate = read_le32(file_);
            read_le32(file_);  // average bytes per second
            read_le16(file_);  // block alignment
            fmt_bits = read_le16(file_) & 0xFFFF;
            if (size > 16 && !skip_bytes(file_, with_pad(std::int64_t{size} - 16, size)))
                return false;
        } else if (id == chunk_id("data")) {
            const auto length = static_cast<std::uint32_t>(read_le32(file_));
            // Other depths and codings are FFmpeg's to decode; what it
            // cannot is refused with our own text.
            if (fmt_bits != 16) {
                if (length != 0 && length != 0xFFFFFFFF) check_holds(length);
                hand_over_ = Signature::wave;
                wave_bits_ = fmt_bits;
                return false;
            }
            // Checked here, before the division below and before any sample
            // is read: no channels would divide by zero, more than two would
            // not fit a frame.
            if (!usable_channels(fmt_channels)) fatal_exitf(1, kNotMonoOrStereo, path_.c_str());
            if (!usable_rate(fmt_rate)) fatal_exitf(1, kSampleRateNotSupported, path_.c_str());
            channels_ = fmt_channels;
            sample_rate_ = fmt_rate;
            bits_per_sample_ = fmt_bits;
            const auto block = static_cast<std::uint32_t>(fmt_bits * fmt_channels / 8);
            // A recorder or a stream that never came back to fill the length
            // in leaves 0 or all ones: the samples run to the end of the file.
            if (length == 0 || length == 0xFFFFFFFF)
                take_samples_to_end(block);
            else
                take_samples(length / block, block);
            return true;
        } else {
            const std::int32_t size = read_le32(file_);
            if (size < 0) return false;
            if (!skip_bytes(file_, with_pad(size, size))) return false;
        }
    }
    return false;
}

bool SoundReader::walk_aiff() {
    // Wider than the 32-bit sizes it is charged with, so no chunk size can
    // make it wrap.
    std::int64_t budget = read_be32(file_);
    if (read_be32(file_) != chunk_id("AIFF")) return false;

    int comm_channels = 0;
    std::uint32_t comm_frames = 0;
    int comm_bits = 0;
    double comm_rate = 0.0;
    while (budget > 0) {
        budget -= 4;
        const std::int32_t id = read_be32(file_);
        if (id == chunk_id("COMM")) {
            const std::int32_t size = read_be32(file_);
            budget -= size;
            comm_channels = read_be16(file_);
            comm_frames = static_cast<std::uint32_t>(read_be32(file_));
            comm_bits = read_be16(file_);
            comm_rate = read_be_extended(file_);
            const std::int64_t rest = std::int64_t{size} - 18;
            if (rest < 0 || !skip_bytes(file_, with_pad(rest, size))) return false;
        } else if (id == chunk_id("SSND")) {
            const auto size = static_cast<std::uint32_t>(read_be32(file_));
            const std::int32_t offset = read_be32(file_);
            const std::int32_t block_size = read_be32(file_);
            if (!skip_bytes(file_, offset)) return false;
            if (comm_bits != 16) {
                if (size != 0xFFFFFFFF && size >= 8 + std::uint64_t(offset))
                    check_holds(std::uint64_t{size} - 8 - offset);
                hand_over_ = Signature::aifc;
                return false;
            }
            if (!usable_channels(comm_channels)) fatal_exitf(1, kNotMonoOrStereo, path_.c_str());
            if (block_size != 0) fatal_exitf(1, kBlockSize, 0, path_.c_str());
            if (offset != 0) fatal_exitf(1, kBlockOffset, 0, path_.c_str());
            const int rate = narrow_aiff_rate(comm_rate);
            if (rate == 0) fatal_exitf(1, kSampleRateNotSupported, path_.c_str());
            channels_ = comm_channels;
            bits_per_sample_ = 16;
            sample_rate_ = rate;
            const auto block = static_cast<std::uint32_t>(2 * comm_channels);
            // COMM's count, but never a byte outside the sound chunk: the
            // chunk after it is no sound. A size that cannot be the chunk's
            // (none, or all ones) leaves the count to COMM alone.
            std::uint32_t frames = comm_frames;
            if (size >= 8 && size != 0xFFFFFFFF) frames = std::min(frames, (size - 8) / block);
            take_samples(frames, block);
            return true;
        } else {
            const std::int32_t size = read_be32(file_);
            budget -= size;
            if (size < 0) return false;
            if (!skip_bytes(file_, with_pad(size, size))) return false;
        }
    }
    return false;
}

// The walk's count of samples, which the file must hold from here on: a
// file cut in copying is refused, not encoded short.
void SoundReader::take_samples(std::uint32_t frames, std::uint32_t block) {
    sample_count_ = frames;
    check_holds(std::uint64_t{frames} * block);
}

void SoundReader::check_holds(std::uint64_t bytes) {
    struct stat info;
    const off_t here = ftello(file_);
    if (here >= 0 && fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(std::max<off_t>(info.st_size - here, 0)) < bytes)
        refuse_decoding(ENDS_BEFORE_LAST_SAMPLE);
}

// Samples without a stated length: all the file holds from here on, or for
// a pipe, all it gives.
void SoundReader::take_samples_to_end(std::uint32_t block) {
    struct stat info;
    const off_t here = ftello(file_);
    if (here >= 0 && fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode)) {
        const auto bytes = static_cast<std::uint64_t>(std::max<off_t>(info.st_size - here, 0));
        sample_count_ =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / block, NO_SAMPLE_COUNT - 1));
    } else {
        sample_count_ = NO_SAMPLE_COUNT;
        to_end_ = true;
    }
}

SourceTags SoundReader::decoded_tags() const {
    return decoder_ ? decoder_->tags() : SourceTags{};
}

SourceTags source_tags_of(const SoundReader& reader, const std::string& path) {
    std::string unavailable;
    SourceTags tags;
    switch (reader.format()) {
        case SoundFormat::decoded:
            tags = reader.decoded_tags();
            break;
        case SoundFormat::wave:
        case SoundFormat::aiff:
            // Without the module the tags only go missing, as damaged ones do.
            if (const DecodingModule* module = decoding_module(unavailable))
                tags = module->container_tags(path, reader.format() == SoundFormat::aiff);
            break;
        case SoundFormat::raw:
            break;
    }
    if (tags.cover_left_out > 0)
        std::fprintf(stderr, kCoverLeftOut, platform::linetext::shown_name(path).c_str(),
                     static_cast<unsigned long long>(MAX_COVER_BYTES >> 20));
    return tags;
}

void SoundReader::refuse_decoding(const std::string& reason) const {
    fatal_exitf(1, kCouldNotDecode, path_.c_str(), reason.c_str());
}

// The source is decoded as it is read, once: its output appears whole or not
// at all, so a stream found broken midway leaves nothing behind. Its length,
// for progress, is what the container states, or what its packets add up to
// where it states none.
void SoundReader::open_decoded(Signature kind, std::size_t start) {
    std::string unavailable;
    const DecodingModule* module = decoding_module(unavailable);
    if (!module) refuse_decoding(unavailable);
    decoder_ = module->new_source();
    if (!decoder_->open(file_, kind, start)) {
        if (std::ferror(file_)) fatal_exit(2, READ_ERROR_LINE);
        // A WAV or AIFF that no decoder here takes keeps the walk's text.
        if (hand_over_ == Signature::wave && decoder_->reason() != ENDS_BEFORE_LAST_SAMPLE)
            fatal_exitf(1, kSampleSizeNotSupported, wave_bits_);
        if (hand_over_ == Signature::aifc && decoder_->reason() != ENDS_BEFORE_LAST_SAMPLE)
            fatal_exitf(1, kNotBits, 16, path_.c_str());
        refuse_decoding(decoder_->reason());
    }
    channels_ = decoder_->channels();
    sample_rate_ = decoder_->sample_rate();
    if (!usable_rate(sample_rate_)) fatal_exitf(1, kSampleRateNotSupported, path_.c_str());
    const std::uint64_t expected = decoder_->expected_samples();
    if (expected > 0)
        sample_count_ =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(expected, NO_SAMPLE_COUNT - 1));
}

int SoundReader::read_frame(int frame_size, std::span<std::int16_t> left,
                            std::span<std::int16_t> right) {
    // A frame never holds more than the arrays or the interleaving buffer.
    const auto capacity = static_cast<int>(
        std::min({left.size(), right.size(), static_cast<std::size_t>(MAX_FRAME_SAMPLES)}));
    frame_size = std::clamp(frame_size, 0, capacity);

    std::uint32_t to_read = static_cast<std::uint32_t>(frame_size);
    if (count_exact_) {
        const std::uint32_t remaining = sample_count_ - std::min(sample_count_, samples_read_);
        to_read = std::min(to_read, remaining);
    }

    std::size_t got = 0;
    if (decoder_) {
        const long frames = decoder_->read(interleaved_.data(), to_read);
        if (std::ferror(file_)) fatal_exit(2, READ_ERROR_LINE);
        if (frames < 0) refuse_decoding(decoder_->reason());
        got = static_cast<std::size_t>(frames) * channels_;
    } else if (file_) {
        const std::size_t wanted = static_cast<std::size_t>(channels_) * to_read;
        got = std::fread(interleaved_.data(), sizeof(std::int16_t), wanted, file_);
        if (std::ferror(file_)) fatal_exit(2, READ_ERROR_LINE);
        // The header's count is what the file holds: one that ends before
        // it was cut (or is being cut while it is read).
        if (count_exact_ && got < wanted) refuse_decoding(ENDS_BEFORE_LAST_SAMPLE);
    }

    const ByteOrder file_order =
        format_ == SoundFormat::wave ? ByteOrder::little_endian : ByteOrder::big_endian;
    // Decoded samples come in the host's order already.
    if (!decoder_ && host_byte_order() != file_order) {
        for (std::size_t i = 0; i < got; ++i) {
            const auto v = static_cast<std::uint16_t>(interleaved_[i]);
            interleaved_[i] =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(v << 8 | v >> 8));
        }
    }

    const std::size_t used = static_cast<std::size_t>(channels_) * frame_size;
    if (got < used) std::fill(interleaved_.begin() + got, interleaved_.begin() + used, 0);

    const int n = static_cast<int>(got) / channels_;
    if (channels_ == 2) {
        for (int j = 0; j < frame_size; ++j) {
            left[j] = interleaved_[2 * j];
            right[j] = interleaved_[2 * j + 1];
        }
    } else {
        std::copy_n(interleaved_.begin(), frame_size, left.begin());
        std::fill_n(right.begin(), frame_size, 0);
    }

    if (sample_count_ != NO_SAMPLE_COUNT) samples_read_ += static_cast<std::uint32_t>(n);
    return n;
}

void SoundReader::close() {
    decoder_.reset();
    if (!file_) return;
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) fatal_exit(2, kCouldNotClose);
}

}  // namespace audio
