#include "encoder/audio/decoding_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>

namespace audio {

namespace {

std::atomic<bool> loaded{false};

// The folder of the running program, with its trailing slash.
std::string program_folder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/') + 1);
}

struct Loaded {
    const DecodingModule* module = nullptr;
    std::string reason;
};

Loaded load() {
    Loaded result;
    const std::string path = program_folder() + DECODING_MODULE_FILE;
    // RTLD_LOCAL: the libraries it brings are its own, not the program's.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        result.reason =
            "the decoding module cannot be loaded: " + std::string(error ? error : path.c_str());
        return result;
    }
    const auto entry =
        reinterpret_cast<DecodingModuleEntry>(::dlsym(handle, DECODING_MODULE_ENTRY));
    if (entry) result.module = entry(DECODING_MODULE_VERSION);
    if (!result.module) {
        result.reason = "the decoding module " + path + " is not of this program's version";
        ::dlclose(handle);
        return result;
    }
    loaded = true;
    return result;
}

}  // namespace

const DecodingModule* decoding_module(std::string& reason) {
    static const Loaded once = load();
    if (!once.module) reason = once.reason;
    return once.module;
}

bool decoding_module_loaded() {
    return loaded;
}

}  // namespace audio
