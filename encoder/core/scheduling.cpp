#include "encoder/core/scheduling.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/process/cpus.h"

namespace sornavi {

std::string file_key(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Absolute first: of a relative path whose file does not exist yet (an
    // output) nothing would be resolved, and "a.wav.mp3" would not match
    // "$PWD/a.wav.mp3".
    const fs::path absolute = fs::absolute(fs::path(path), error).lexically_normal();
    fs::path key = fs::weakly_canonical(absolute, error);
    if (error) key = absolute;
    return key.string();
}

JobFileKeys::JobFileKeys(const std::string& source_file, const std::string& output_file)
    : source(file_key(source_file)), output(file_key(output_file)) {}

bool JobFileKeys::shares_a_file_with(const JobFileKeys& other) const {
    return output == other.output || output == other.source || source == other.output;
}

unsigned usable_cores() {
    if (const unsigned allowed = platform::process::allowed_cpu_count()) return allowed;
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace sornavi
