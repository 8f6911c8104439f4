#pragma once

// The decoding of compressed sources (FFmpeg's libraries, libFLAC,
// libmpg123) lives in a module of its own, encoder/decoding, which the
// reader loads the first time a source needs it: a WAV, AIFF or raw run, a
// refused command line and the window's start then load none of those
// libraries. The decoding of our own MP3 outputs, to prove them, is a second
// and much smaller module (libmpg123 alone), so that proving the MP3 of a
// WAV does not load FFmpeg's libraries either. This is the one interface
// between the program and the two; each module is found beside the running
// program (its file in the executable's own folder, in the build tree and
// installed alike).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "encoder/audio/source_signature.h"
#include "encoder/audio/source_tags.h"

namespace audio {

// One source decoded by the module (see encoder/decoding/decoded_source.h).
class CompressedSource {
  public:
    virtual ~CompressedSource() = default;

    // Opens the source in file (never closed here) as the kind given, its
    // stream beginning start bytes into the file. Returns false when it
    // cannot, with reason() saying why.
    virtual bool open(std::FILE* file, Signature kind, std::size_t start) = 0;
    // The format every sample comes out in (1 or 2 channels).
    virtual int channels() const = 0;
    virtual int sample_rate() const = 0;
    // Samples per channel the source will give; 0 when unknown.
    virtual std::uint64_t expected_samples() const = 0;
    // Up to frames samples per channel, interleaved, into out; 0 at the end,
    // -1 when decoding fails, with reason() saying why.
    virtual long read(std::int16_t* out, std::size_t frames) = 0;
    virtual const std::string& reason() const = 0;
    // The source's metadata and front cover, from its container.
    virtual SourceTags tags() const = 0;
};

// What a decoding of an MP3 (Mp3Module::decode) is told: its format when it is
// first known and whenever it changes, then its samples frame by frame
// (interleaved, full scale 1.0; count per channel; frame_samples the length
// of the stream's frames). Either returns false to end the decoding there.
class Mp3Sink {
  public:
    virtual bool format(long rate, int channels) = 0;
    virtual bool samples(const float* interleaved, std::size_t count, int frame_samples) = 0;

  protected:
    ~Mp3Sink() = default;
};

// What the module offers: its single entry point returns one of these,
// which lives as long as the process.
class DecodingModule {
  public:
    virtual std::unique_ptr<CompressedSource> new_source() const = 0;
    // The tags of a WAV or AIFF file, which the reader walks itself, through
    // the container library; none when it cannot read them.
    virtual SourceTags container_tags(const std::string& path, bool aiff) const = 0;

  protected:
    ~DecodingModule() = default;
};

// What the MP3 module offers, as DecodingModule.
class Mp3Module {
  public:
    // Decodes the MP3 at path with libmpg123, gaplessly, into sink. Empty
    // when it was decoded to its end or the sink ended it; else why not.
    virtual std::string decode(const std::string& path, Mp3Sink& sink) const = 0;

  protected:
    ~Mp3Module() = default;
};

// Each module's file, and its entry point: an extern "C" function that takes
// the version of its interface the program was built with and returns the
// module, or null when it was built with another.
inline constexpr char DECODING_MODULE_FILE[] = "sornavi-decoding.so";
inline constexpr char DECODING_MODULE_ENTRY[] = "sornavi_decoding_module";
inline constexpr int DECODING_MODULE_VERSION = 3;
using DecodingModuleEntry = const DecodingModule* (*)(int version);

inline constexpr char MP3_MODULE_FILE[] = "sornavi-mp3.so";
inline constexpr char MP3_MODULE_ENTRY[] = "sornavi_mp3_module";
inline constexpr int MP3_MODULE_VERSION = 1;
using Mp3ModuleEntry = const Mp3Module* (*)(int version);

// Load a module the first time it is asked for (safe from any thread) and
// keep it loaded. Null when it cannot be loaded, with reason saying why.
const DecodingModule* decoding_module(std::string& reason);
const Mp3Module* mp3_module(std::string& reason);

// The folder the modules are looked for in: the running program's, with its
// trailing slash, from the kernel's link to it (exe_link), or where no /proc
// is mounted from the file the kernel was asked to run, or else from the
// file our own code was mapped from. Empty when none of them is an absolute
// path to a file that is there: a module is then not loaded, never looked
// for by its bare name (which dlopen would seek in LD_LIBRARY_PATH, whose
// empty entries mean the current folder).
std::string program_folder(const char* exe_link = "/proc/self/exe");
// The folder of file, its links resolved, with its trailing slash; empty
// unless file is an absolute path to something that is there.
std::string folder_of_program_file(const char* file);

}  // namespace audio
