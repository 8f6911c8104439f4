#include "encoder/audio/decoding_module.h"

#include <dlfcn.h>
#include <sys/auxv.h>

#include <climits>
#include <cstdlib>

namespace audio {

std::string folder_of_program_file(const char* file) {
    if (!file || file[0] != '/') return {};
    char resolved[PATH_MAX];
    if (!::realpath(file, resolved) || resolved[0] != '/') return {};
    const std::string program(resolved);
    return program.substr(0, program.rfind('/') + 1);
}

std::string program_folder(const char* exe_link) {
    if (std::string folder = folder_of_program_file(exe_link); !folder.empty()) return folder;
    // Without /proc: the file the kernel was asked to run (absolute when a
    // shell found the program on PATH), then the file our own code was
    // mapped from (the program's argv[0] when this code is linked into it).
    const auto exec_file = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (std::string folder = folder_of_program_file(exec_file); !folder.empty()) return folder;
    Dl_info own = {};
    if (::dladdr(reinterpret_cast<const void*>(&program_folder), &own) != 0)
        return folder_of_program_file(own.dli_fname);
    return {};
}

namespace {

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
    const std::string folder = program_folder();
    if (folder.empty()) {
        result.reason = std::string("the ") + what + " " + file +
                        " cannot be loaded: the program's own folder is not known";
        return result;
    }
    // Absolute, so dlopen never looks it up in LD_LIBRARY_PATH.
    const std::string path = folder + file;
    // RTLD_LOCAL: the libraries it brings are its own, not the program's.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        result.reason = std::string("the ") + what +
                        " cannot be loaded: " + std::string(error ? error : path.c_str());
        return result;
    }
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, entry_name));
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
    static const Loaded<DecodingModule> once = load<DecodingModule>(
        DECODING_MODULE_FILE, DECODING_MODULE_ENTRY, DECODING_MODULE_VERSION, "decoding module");
    if (!once.module) reason = once.reason;
    return once.module;
}

const Mp3Module* mp3_module(std::string& reason) {
    static const Loaded<Mp3Module> once =
        load<Mp3Module>(MP3_MODULE_FILE, MP3_MODULE_ENTRY, MP3_MODULE_VERSION, "MP3 module");
    if (!once.module) reason = once.reason;
    return once.module;
}

}  // namespace audio
