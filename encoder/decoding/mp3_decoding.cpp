/*
 * Decodes one MP3 from a path and pushes it into a sink, block by block. The handle is first
 * limited to float output and given stdio callbacks, and only then is the file opened and handed
 * over, as the library must not start reading under other settings. A loop then passes on each
 * format and the samples that follow it, until the stream ends, the sink declines or the library
 * reports an error.
 */
#include "encoder/decoding/mp3_decoding.h"

#include <mpg123.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace audio {

namespace {

// The handle goes before the file it reads. The buffer, being a member, is freed only after the
// destructor's body has closed the file that uses it.
struct Mpg123Handle {
    mpg123_handle* handle = nullptr;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;  // file's
    ~Mpg123Handle() {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
        if (file) std::fclose(file);
    }
};

// libmpg123 reads a frame's header and body at a time; through a buffered
// file the system is asked for 64 KB at once instead.
constexpr std::size_t kReadBuffer = 64 * 1024;

// Zero means the end of the file to the library, so a failed read that brought nothing must give
// -1 instead.
ssize_t read_file(void* file, void* into, std::size_t bytes) {
    const std::size_t got = std::fread(into, 1, bytes, static_cast<std::FILE*>(file));
    return got == 0 && std::ferror(static_cast<std::FILE*>(file)) ? -1 : static_cast<ssize_t>(got);
}

off_t seek_file(void* file, off_t offset, int whence) {
    if (fseeko(static_cast<std::FILE*>(file), offset, whence) != 0) return -1;
    return ftello(static_cast<std::FILE*>(file));
}

}  // namespace

std::string decode_mp3_file(const std::string& path, Mp3Sink& sink) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    Mpg123Handle mh;
    int error = MPG123_OK;
    mh.handle = mpg123_new(nullptr, &error);
    if (!mh.handle) return std::string("the decoder cannot start: ") + mpg123_plain_strerror(error);
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    // All default output formats are cleared and only float is allowed again, at each rate; the
    // size calculation in the loop relies on it.
    bool set =
        mpg123_param(mh.handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0) == MPG123_OK &&
        mpg123_format_none(mh.handle) == MPG123_OK;
    for (std::size_t i = 0; set && i < rate_count; ++i)
        set = mpg123_format(mh.handle, rates[i], MPG123_MONO | MPG123_STEREO,
                            MPG123_ENC_FLOAT_32) == MPG123_OK;
    if (set)
        set = mpg123_replace_reader_handle(mh.handle, read_file, seek_file, nullptr) == MPG123_OK;
    if (!set) return std::string("the MP3 cannot be opened: ") + mpg123_strerror(mh.handle);
    mh.file = std::fopen(path.c_str(), "rb");
    if (!mh.file) return std::string("the MP3 cannot be opened: ") + std::strerror(errno);
    mh.buffer = std::make_unique<char[]>(kReadBuffer);
    // Must come before the first read on the file.
    std::setvbuf(mh.file, mh.buffer.get(), _IOFBF, kReadBuffer);
    if (mpg123_open_handle(mh.handle, mh.file) != MPG123_OK)
        return std::string("the MP3 cannot be opened: ") + mpg123_strerror(mh.handle);

    int channels = 0;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        const int result = mpg123_decode_frame(mh.handle, &number, &audio, &bytes);
        if (result == MPG123_DONE) return {};
        // Brings no samples itself; channels is kept for the blocks that follow.
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int encoding = 0;
            mpg123_getformat(mh.handle, &rate, &channels, &encoding);
            if (!sink.format(rate, channels)) return {};
            continue;
        }
        if (result != MPG123_OK)
            return std::string("the MP3 cannot be decoded: ") + mpg123_strerror(mh.handle);
        if (channels <= 0) return "the MP3 states no format";
        // A stereo block of 9216 bytes holds 9216 / (4 * 2) = 1152 samples per channel.
        const std::size_t count = bytes / (sizeof(float) * static_cast<std::size_t>(channels));
        // The gapless trim can make count smaller than the full frame length passed beside it.
        if (!sink.samples(reinterpret_cast<const float*>(audio), count, mpg123_spf(mh.handle)))
            return {};
    }
}

}  // namespace audio
