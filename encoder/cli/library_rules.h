#pragma once

// The rules by which sornavi-batch leaves a source alone (its output exists,
// is up to date, ...) and shares a library between machines (--shard), and
// the summary that counts them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sornavi {

enum class SkipReason { exists, up_to_date, mp3_left_out, another_name, not_a_file };
inline constexpr std::size_t kSkipReasons = 5;

// "output exists", "up to date", "MP3 left out", "another name of a file
// encoded", "not a regular file".
const char* skip_reason_text(SkipReason reason);

// Whether path holds a finished output: a regular file under that very name.
// A dangling link, a link to anything, a folder or a device is none (the run
// would replace or refuse it).
bool finished_output(const std::string& path);

// make's rule: the output is a finished one and no older than its source
// (modification times to the nanosecond). An output carries the time of the
// source it was made from (output_time_for), so this compares the source
// with the file that was read. A source that cannot be looked at is never
// up to date (its job reports why).
bool up_to_date(const std::string& source, const std::string& output);

// The share (1..count) a source belongs to, from its key alone: the same on
// every machine, whatever its byte order. The key is the source's path below
// the folder given for it (a file given by itself: its name), or the folder
// part of that when the folder's files must stay together (an album).
std::uint32_t shard_of(std::string_view key, std::uint32_t count);
std::string shard_key(std::string_view relative, bool whole_folders);

// What a run did with every name it was given or found.
struct RunCounts {
    std::size_t encoded = 0;
    // The encoded outputs that were decoded and held to their sources
    // (--verify); shown only then.
    std::optional<std::size_t> verified;
    std::array<std::size_t, kSkipReasons> skipped{};
    std::size_t failed = 0;

    std::size_t skipped_total() const;
    // "N encoded, M skipped, K failed", the skipped ones followed by their
    // reasons: "3 encoded, 2 skipped (output exists: 1, up to date: 1), 0 failed";
    // with verified: "3 encoded, 3 verified, 2 skipped ...".
    std::string line() const;
};

}  // namespace sornavi
