/*
 * Answers from file status whether an output is finished or current, maps a path key to a share
 * number, and words the totals of a run. Nothing is cached, so an answer holds only for the moment
 * of the call. shard_key prepares the text that shard_of hashes, and RunCounts::line takes its
 * reasons from skip_reason_text in the order of the enum.
 */
#include "encoder/cli/library_rules.h"

#include <sys/stat.h>

#include <numeric>

namespace sornavi {

const char* skip_reason_text(SkipReason reason) {
    switch (reason) {
        case SkipReason::exists:
            return "output exists";
        case SkipReason::up_to_date:
            return "up to date";
        case SkipReason::mp3_left_out:
            return "MP3 left out";
        case SkipReason::another_name:
            return "another name of a file encoded";
        case SkipReason::not_a_file:
            return "not a regular file";
    }
    return "";
}

bool finished_output(const std::string& path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool up_to_date(const std::string& source, const std::string& output) {
    struct stat out = {}, in = {};
    if (::lstat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
    // Unlike the output, the source is followed through links, so the time compared is that of the
    // file linked to.
    if (::stat(source.c_str(), &in) != 0) return false;
    if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
    return out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec;
}

std::uint32_t shard_of(std::string_view key, std::uint32_t count) {
    if (count <= 1) return 1;
    // 64-bit FNV-1a over the bytes: simple, stable, and spreads paths that
    // differ in one character.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : key) {
        // Without the cast, bytes above 127 would be sign-extended where char is signed, and
        // machines would disagree on the share.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    // The remainder runs from 0 to count - 1; adding 1 makes shares start at 1.
    return static_cast<std::uint32_t>(hash % count) + 1;
}

std::string shard_key(std::string_view relative, bool whole_folders) {
    if (!whole_folders) return std::string(relative);
    const std::size_t slash = relative.rfind('/');
    // A file directly in the given folder has no slash, so all such files get the same empty key
    // and stay together.
    return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

std::size_t RunCounts::skipped_total() const {
    return std::accumulate(skipped.begin(), skipped.end(), std::size_t{0});
}

std::string RunCounts::line() const {
    std::string text = std::to_string(encoded) + " encoded, " +
                       (verified ? std::to_string(*verified) + " verified, " : std::string()) +
                       std::to_string(skipped_total()) + " skipped";
    std::string reasons;
    for (std::size_t r = 0; r < kSkipReasons; ++r) {
        if (skipped[r] == 0) continue;
        if (!reasons.empty()) reasons += ", ";
        reasons += skip_reason_text(static_cast<SkipReason>(r));
        reasons += ": " + std::to_string(skipped[r]);
    }
    if (!reasons.empty()) text += " (" + reasons + ")";
    return text + ", " + std::to_string(failed) + " failed";
}

}  // namespace sornavi
