/*
 * Loads the shared libraries that sit beside the executable and hands out the module object each
 * one's entry point returns. Each getter runs load once, through a function-local static, and
 * keeps the outcome, success or failure, for the rest of the process. A separate atomic flag
 * records the first module's success, so it can be asked about without causing a load.
 */
#include "encoder/audio/decoding_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace audio {

namespace {

std::atomic<bool> decoding_loaded{false};

// The folder of the running program, with its trailing slash.
std::string program_folder() {
    char path[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    const std::string program(path, static_cast<std::size_t>(length));
    // For "/opt/app/run" the last slash is at 8, so the first 9 characters, "/opt/app/", are kept.
    return program.substr(0, program.rfind('/') + 1);
}

template <typename Module>
struct Loaded {
    const Module* module = nullptr;
    std::string reason;
};

// The module in file beside the program, through its entry point.
template <typename Module>
Loaded<Module> load(const char* file, const char* entry_name, int version, const char* what) {
    using Entry = const Module* (*)(int);
    Loaded<Module> result;
    const std::string path = program_folder() + file;
    // RTLD_LOCAL: the libraries it brings are its own, not the program's.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        result.reason = std::string("the ") + what +
                        " cannot be loaded: " + std::string(error ? error : path.c_str());
        return result;
    }
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, entry_name));
    // A missing symbol and a refused version both leave module null and share the branch below. On
    // success the handle stays open, because the module's code lives in it.
    if (entry) result.module = entry(version);
    if (!result.module) {
        result.reason =
            std::string("the ") + what + " " + path + " is not of this program's version";
        ::dlclose(handle);
    }
    return result;
}

}  // namespace

const DecodingModule* decoding_module(std::string& reason) {
    static const Loaded<DecodingModule> once = [] {
        auto loaded = load<DecodingModule>(DECODING_MODULE_FILE, DECODING_MODULE_ENTRY,
                                           DECODING_MODULE_VERSION, "decoding module");
        if (loaded.module) decoding_loaded = true;
        return loaded;
    }();
    // A failed load is not tried again; every later caller gets the same stored reason.
    if (!once.module) reason = once.reason;
    return once.module;
}

const Mp3Module* mp3_module(std::string& reason) {
    static const Loaded<Mp3Module> once =
        load<Mp3Module>(MP3_MODULE_FILE, MP3_MODULE_ENTRY, MP3_MODULE_VERSION, "MP3 module");
    if (!once.module) reason = once.reason;
    return once.module;
}

bool decoding_module_loaded() {
    return decoding_loaded;
}

}  // namespace audio
