#pragma once

// The sound files under a folder, for a folder given to sornavi-batch or
// dropped on the window. Names are bytes, as the system has them: nothing
// here goes through a QString, so no name is lost.

#include <string>
#include <string_view>
#include <vector>

namespace sornavi {

// One file the walk found.
struct FoundSource {
    std::string path;      // the folder as given, "/", then the relative path
    std::string relative;  // below the folder, '/'-separated
};

struct WalkResult {
    std::vector<FoundSource> files;  // sorted by path, byte by byte
    // MP3 files the walk left out: encoding them again would only make a
    // second-generation copy.
    std::vector<FoundSource> skipped_mp3;
    // Entries named as sound files that are no regular file: a pipe, a
    // device or a socket (or a link to one, /dev/zero say), a dangling link.
    // Reading one could wait for ever or never end; they are left out and
    // counted.
    std::vector<FoundSource> not_files;
    // Folders that could not be read, as "PATH: REASON": their files are
    // missing from the list.
    std::vector<std::string> unreadable;
};

// Whether a file name is a sound file the walk takes: it ends in an extension
// of audio::source_formats() other than .mp3, or with include_mp3 also .mp3
// (any case), and is not one of
// our own outputs: a name that is a sound file's name followed by
// output_extension.
bool is_source_name(std::string_view name, std::string_view output_extension,
                    bool include_mp3 = false);

// folder + "/" + name, with one slash between them (folder may end in one).
std::string join_path(const std::string& folder, std::string_view name);

// Walks folder recursively: hidden entries (names starting with '.') are
// skipped, symbolic links to folders are not followed (links to files are
// taken), only regular files are listed. MP3 files are left out and counted,
// unless include_mp3; so are entries with a sound file's name that are no
// regular file.
WalkResult walk_sources(const std::string& folder, std::string_view output_extension,
                        bool include_mp3 = false);

}  // namespace sornavi
