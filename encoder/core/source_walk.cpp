/*
 * Lists the sound files below a folder, keeping the folders still to read on a stack instead of
 * recursing. An entry is first looked at without following links, then judged by its type and its
 * name, and it lands in one of the result's lists, goes on the stack or is passed over. A folder
 * that cannot be read is noted in the result and the walk goes on with the rest.
 */
#include "encoder/core/source_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "encoder/audio/source_formats.h"

namespace sornavi {

namespace {

// MP3 files, which a walk leaves out unless told to take them.
bool is_mp3_name(std::string_view name) {
    const audio::SourceFormat* format = audio::source_format_named(name);
    return format && format->signature == audio::Signature::mpeg;
}

bool has_source_extension(std::string_view name, bool include_mp3) {
    return audio::source_format_named(name) && (include_mp3 || !is_mp3_name(name));
}

}  // namespace

std::string join_path(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

bool is_source_name(std::string_view name, std::string_view output_extension, bool include_mp3) {
    if (!has_source_extension(name, include_mp3)) return false;
    // With ".mp3", "a.mp3.mp3" leaves "a.mp3", a source name once MP3 counts, so it is an output
    // whatever include_mp3 says. An empty extension must skip this test: every name ends in it, so
    // every source would be rejected.
    if (!output_extension.empty() && name.ends_with(output_extension) &&
        has_source_extension(name.substr(0, name.size() - output_extension.size()), true))
        return false;  // "x.wav" + ".wav": an output of ours
    return true;
}

WalkResult walk_sources(const std::string& folder, std::string_view output_extension,
                        bool include_mp3) {
    WalkResult result;
    // Folders still to read, each with its path below the walked folder.
    std::vector<std::pair<std::string, std::string>> pending = {{folder, ""}};
    while (!pending.empty()) {
        auto [path, relative] = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(path.c_str());
        if (!dir) {
            result.unreadable.push_back(path + ": " + std::strerror(errno));
            continue;
        }
        const int dir_fd = ::dirfd(dir);
        for (;;) {
            // readdir returns null both at the end and on an error; only errno, cleared
            // beforehand, tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) result.unreadable.push_back(path + ": " + std::strerror(errno));
                break;
            }
            const std::string_view name = entry->d_name;
            if (name.empty() || name[0] == '.') continue;  // hidden, ".", ".."
            struct stat st = {};
            // Not following links here keeps linked folders off the stack; a link to a parent
            // folder would otherwise send the walk round in circles.
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const std::string entry_relative =
                relative.empty() ? std::string(name) : relative + "/" + std::string(name);
            if (S_ISDIR(st.st_mode)) {
                pending.emplace_back(join_path(path, name), entry_relative);
                continue;
            }
            // For a link this second look replaces st with the target's, so the type tests below
            // judge what the link leads to.
            const bool dangling =
                S_ISLNK(st.st_mode) && ::fstatat(dir_fd, entry->d_name, &st, 0) != 0;
            if (dangling || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
                // A pipe, a device, a socket, or a link to one or to nothing.
                if (is_source_name(name, output_extension, include_mp3))
                    result.not_files.push_back({join_path(path, name), entry_relative});
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;  // a folder behind a link
            if (!is_source_name(name, output_extension, include_mp3)) {
                // Only names that include_mp3 would have let in count as skipped: "a.mp3" does,
                // the output "a.wav.mp3" does not.
                if (is_mp3_name(name) && is_source_name(name, output_extension, true))
                    result.skipped_mp3.push_back({join_path(path, name), entry_relative});
                continue;
            }
            result.files.push_back({join_path(path, name), entry_relative});
        }
        ::closedir(dir);
    }
    // The stack and readdir promise no order, so the lists are sorted at the end; skipped_mp3 and
    // unreadable keep the order of the walk.
    const auto by_path = [](const FoundSource& a, const FoundSource& b) { return a.path < b.path; };
    std::sort(result.files.begin(), result.files.end(), by_path);
    std::sort(result.not_files.begin(), result.not_files.end(), by_path);
    return result;
}

}  // namespace sornavi
