// The MP3 module's entry point: the decoding of our own outputs, with
// libmpg123 alone, for the run that proves them.

#include <type_traits>

#include "encoder/audio/decoding_module.h"
#include "encoder/decoding/mp3_decoding.h"

namespace audio {

namespace {

class Module final : public Mp3Module {
  public:
    std::string decode(const std::string& path, Mp3Sink& sink) const override {
        return decode_mp3_file(path, sink);
    }
};

}  // namespace

}  // namespace audio

extern "C" __attribute__((visibility("default"))) const audio::Mp3Module* sornavi_mp3_module(
    int version) {
    static const audio::Module module;
    return version == audio::MP3_MODULE_VERSION ? &module : nullptr;
}
static_assert(std::is_same_v<decltype(&sornavi_mp3_module), audio::Mp3ModuleEntry>);
