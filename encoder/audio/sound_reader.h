#pragma once

// The sound-file reader: tells the source formats apart and reads any of them
// as frames of 16-bit left and right samples.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "encoder/audio/sample_frame.h"
#include "encoder/audio/source_signature.h"
#include "encoder/audio/source_tags.h"

namespace audio {

class CompressedSource;

// Recognised source formats: RIFF WAVE, IFF AIFF (both walked here), the
// sources that FFmpeg's libraries decode (FLAC, Ogg, MPEG audio, AAC, MP4,
// WavPack, Monkey's Audio, WMA, Matroska/WebM, AIFF-C, Wave64, CAF, Sun/NeXT
// AU; see source_signature.h for how they are told apart from raw samples)
// or, where FFmpeg 5.1 cannot, libFLAC and libmpg123 (32-bit FLAC,
// free-format MPEG audio), and anything else, which is read as raw 16-bit
// big-endian stereo PCM at 44100 Hz from its first byte.
enum class SoundFormat { wave, aiff, decoded, raw };

// sample_count when the source gives no length.
inline constexpr std::uint32_t NO_SAMPLE_COUNT = 0xFFFFFFFF;

// The reader's line for a source it could not read through ("Error reading
// input file"); the run gives it too for a source that changed while it was
// encoded.
inline constexpr char READ_ERROR_LINE[] = "Error reading input file\n";

// Sample rates the reader accepts, in Hz. Below the floor libmp3lame would
// have to resample up by more than it can (it corrupts memory past about 15
// times); the ceiling is what a 32-bit rate holds.
inline constexpr int MIN_SAMPLE_RATE = 1000;

// What a source may be: any file the system opens for reading (a pipe is read
// as raw PCM, its open waiting for a writer), or only a regular file.
enum class FileTypes { any, regular_only };
// The reason a source that must be a regular file is refused with.
inline constexpr char NOT_A_REGULAR_FILE[] = "not a regular file";

// Reads one source file as frames of 16-bit samples split into a left and a
// right array, the form libmp3lame takes.
//
// Every problem with the source is fatal (see fatal.h): open and read_frame
// return only on success. Only 16-bit sources with one or two channels and a
// sample rate from MIN_SAMPLE_RATE up to what 32 bits hold are accepted;
// decoded sources come as 16-bit samples whatever their own sample size
// (clipped), as mono or stereo whatever their channels (more are mixed down
// to stereo), and at their first sample rate throughout. A
// header that is merely not recognised is no error: the file is then read as
// raw PCM, after the line "Assuming raw pcm input file" on standard error. A
// source that says it is compressed or in another container but cannot be
// decoded is fatal ("Could not decode ..."), never read as raw noise.
//
// One reader belongs to one thread at a time; readers share nothing but the
// host byte order, which is determined once per process.
class SoundReader {
  public:
    SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;
    // Closes a file still open, without the fatal check of close().
    ~SoundReader();

    // Opens the file, reads its header and leaves it at the first sample.
    // named_kind, when given, is what the file's name says it holds (e.g. "a
    // FLAC file", for a file a folder walk took by its name): content that
    // is not recognised is then refused with it rather than read as raw PCM.
    // With FileTypes::regular_only anything but a regular file (a pipe, a
    // device, a folder) is refused at once, without waiting for a writer,
    // as "Could not find" with the reason NOT_A_REGULAR_FILE.
    void open(const std::string& path, std::string_view named_kind = {},
              FileTypes types = FileTypes::any);

    // Reads up to frame_size (at most MAX_FRAME_SAMPLES) samples per channel
    // and returns how many were read; 0 once the source is exhausted. The
    // first frame_size entries of both arrays are always written: entries past
    // the count are 0, and right is all 0 for a one-channel source. A source
    // with a length (WAV, AIFF) ends after exactly that many samples per
    // channel; raw input ends at the end of the file, a decoded source at the
    // end of its stream, whose length sample_count() only estimates. A decoded
    // source that turns out corrupt, or shorter than its container states,
    // is refused here ("Could not decode ...").
    int read_frame(int frame_size, std::span<std::int16_t> left, std::span<std::int16_t> right);

    void close();

    SoundFormat format() const { return format_; }
    int channels() const { return channels_; }
    int sample_rate() const { return sample_rate_; }
    // Samples per channel the source declares, or NO_SAMPLE_COUNT.
    std::uint32_t sample_count() const { return sample_count_; }
    int bits_per_sample() const { return bits_per_sample_; }
    // True when reading stops after sample_count samples per channel.
    bool count_exact() const { return count_exact_; }
    // Samples per channel handed out so far (counted only while sample_count
    // is not NO_SAMPLE_COUNT).
    std::uint32_t samples_read() const { return samples_read_; }
    // The path as lines that name the source quote it (shown_name).
    const std::string& shown_path() const { return path_; }

    // The tags and cover a decoded source's container holds; none for other
    // sources. Valid while the source is open.
    SourceTags decoded_tags() const;

  private:
    bool walk_wave();
    bool walk_aiff();
    void take_samples(std::uint32_t frames, std::uint32_t block);
    void take_samples_to_end(std::uint32_t block);
    void check_holds(std::uint64_t bytes);
    void open_decoded(Signature kind, std::size_t start);
    [[noreturn]] void refuse_decoding(const std::string& reason) const;

    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> file_buffer_;  // file_'s, as long as it is open
    // Open while a decoded source is; it reads file_.
    std::unique_ptr<CompressedSource> decoder_;
    // The path as the reader's lines quote it (shown_name).
    std::string path_;
    SoundFormat format_ = SoundFormat::raw;
    int channels_ = 2;
    int sample_rate_ = 44100;
    std::uint32_t sample_count_ = NO_SAMPLE_COUNT;
    int bits_per_sample_ = 16;
    bool count_exact_ = false;
    // A WAV of no stated length on a pipe: read to its end.
    bool to_end_ = false;
    // A WAV or AIFF the walk leaves to FFmpeg (not 16-bit PCM), and the
    // WAV's bits per sample.
    Signature hand_over_ = Signature::none;
    int wave_bits_ = 0;
    std::uint32_t samples_read_ = 0;
    // One frame of interleaved samples as they come from the file or the
    // decoder; kept here so that reading allocates nothing.
    std::array<std::int16_t, 2 * MAX_FRAME_SAMPLES> interleaved_{};
};

// The tags of an open source: a decoded source's from its container, a WAV's
// or AIFF's from its chunks; none for raw input. Never ends the process: a
// damaged tag only goes missing.
SourceTags source_tags_of(const SoundReader& reader, const std::string& path);

}  // namespace audio
