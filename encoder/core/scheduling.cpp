/*
 * Turns paths into strings that can be compared, so that jobs touching the same file can be told
 * apart from independent ones, and counts the usable cores. A path is made absolute and lexically
 * normal first, then resolved through the links that exist. JobFileKeys does this once, when
 * built, and compares only strings afterwards.
 */
#include "encoder/core/scheduling.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/process/cpus.h"

namespace sornavi {

namespace {

namespace fs = std::filesystem;

// Absolute first: of a relative path whose file does not exist yet (an
// output) nothing would be resolved, and "a.wav.mp3" would not match
// "$PWD/a.wav.mp3".
fs::path absolute_path(const std::string& path) {
    std::error_code error;
    return fs::absolute(fs::path(path), error).lexically_normal();
}

fs::path resolved(const fs::path& absolute) {
    std::error_code error;
    fs::path key = fs::weakly_canonical(absolute, error);
    // If resolving fails, the unresolved absolute path still serves as the key.
    return error ? absolute : key;
}

}  // namespace

std::string file_place(const std::string& path) {
    const fs::path absolute = absolute_path(path);
    // "/" or "music/" has no last name to set aside, so the whole path is resolved.
    if (!absolute.has_filename() || absolute == absolute.root_path())
        return resolved(absolute).string();
    return (resolved(absolute.parent_path()) / absolute.filename()).string();
}

std::string file_key(const std::string& path) {
    return resolved(absolute_path(path)).string();
}

JobFileKeys::JobFileKeys(const std::string& source_file, const std::string& output_file)
    : source(file_key(source_file)),
      source_place(file_place(source_file)),
      output(file_place(output_file)) {}

bool JobFileKeys::shares_a_file_with(const JobFileKeys& other) const {
    return output == other.output || output == other.source || output == other.source_place ||
           source == other.output || source_place == other.output;
}

unsigned usable_cores() {
    if (const unsigned allowed = platform::process::allowed_cpu_count()) return allowed;
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace sornavi
