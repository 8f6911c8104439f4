// The decoding module's entry point: what the reader's DecodingModule
// interface asks of it, answered by DecodedSource.

#include <type_traits>

#include "encoder/audio/decoding_module.h"
#include "encoder/decoding/decoded_source.h"

namespace audio {

namespace {

// Forwards to the DecodedSource it holds; open names no decoder, so the stream's first bytes
// decide which one is used.
class ModuleSource final : public CompressedSource {
  public:
    bool open(std::FILE* file, Signature kind, std::size_t start) override {
        return source_.open(file, kind, start);
    }
    int channels() const override { return source_.channels(); }
    int sample_rate() const override { return source_.sample_rate(); }
    std::uint64_t expected_samples() const override { return source_.expected_samples(); }
    long read(std::int16_t* out, std::size_t frames) override { return source_.read(out, frames); }
    const std::string& reason() const override { return source_.reason(); }
    SourceTags tags() const override { return source_.tags(); }

  private:
    DecodedSource source_;
};

class Module final : public DecodingModule {
  public:
    // The caller owns the new source, and each stream has its own decoding state.
    std::unique_ptr<CompressedSource> new_source() const override {
        return std::make_unique<ModuleSource>();
    }
    SourceTags container_tags(const std::string& path, bool aiff) const override {
        return read_container_tags(path, aiff);
    }
};

}  // namespace

}  // namespace audio

// C linkage and default visibility keep the plain symbol name findable when the library is loaded
// at run time.
extern "C" __attribute__((visibility("default"))) const audio::DecodingModule*
sornavi_decoding_module(int version) {
    // Built on the first call and shared by later ones; callers must not delete it.
    static const audio::Module module;
    // A caller built for another interface version gets null, not an object whose virtual table it
    // would misread.
    return version == audio::DECODING_MODULE_VERSION ? &module : nullptr;
}
static_assert(std::is_same_v<decltype(&sornavi_decoding_module), audio::DecodingModuleEntry>);
