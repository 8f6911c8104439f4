/*
 * Builds and recognises the hidden names of unfinished outputs and deletes the ones that nobody
 * holds locked. A folder's entries are parsed back to output names and kept in one process-wide
 * map behind a mutex. A cleanup takes its output's entry out of that map, then tests each file's
 * lock with the mutex released. A writer has to lock its new file first and call still_linked
 * after that, since a cleanup can unlink it in between.
 */
#include "encoder/core/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace sornavi {

namespace {

constexpr char kSuffix[] = ".part";
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
constexpr std::size_t kRandomLength = 6;

// The temporaries found in each folder, by the output name they stand for;
// filled when a folder is first asked about.
struct Listings {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> folders;
};

// Never destroyed, so calls made while the process exits still find it.
Listings& listings() {
    static Listings* all = new Listings;
    return *all;
}

// A folder that cannot be opened gives an empty map, which the caller stores like any other, so it
// is not tried again.
std::map<std::string, std::vector<std::string>> list_folder(const std::string& folder) {
    std::map<std::string, std::vector<std::string>> found;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string output = temporary_output_name(name);
        if (!output.empty()) found[output].push_back(name);
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::string temporary_name_for(const std::string& path, unsigned attempt) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // With the name cut to 200 bytes, the result is at most 1 + 200 + 12 = 213 bytes.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // NAME_MAX 255 less ".", "." + suffix
    if (name.size() > kTemporaryNameRoom) name.resize(kTemporaryNameRoom);
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const unsigned value =
        random() ^ (static_cast<unsigned>(::getpid()) << 8) ^ counter++ ^ attempt;
    char suffix[32];
    // The mask leaves 24 bits, so zero padding gives exactly six digits: 0x1A2B becomes
    // ".001a2b.part", the shape temporary_output_name checks for.
    std::snprintf(suffix, sizeof suffix, ".%0*x%s", int(kRandomLength), value & 0xFFFFFFu, kSuffix);
    return folder + "." + name + suffix;
}

// Measures from the end, so dots inside the output's name do no harm: ".a.b.00ff12.part" has 16
// bytes, dot is 4, and the result is "a.b".
std::string temporary_output_name(const std::string& entry) {
    const std::size_t tail = 1 + kRandomLength + kSuffixLength;  // ".XXXXXX.part"
    if (entry.size() < 1 + 1 + tail || entry[0] != '.') return {};
    if (entry.compare(entry.size() - kSuffixLength, kSuffixLength, kSuffix) != 0) return {};
    const std::size_t dot = entry.size() - tail;
    if (entry[dot] != '.') return {};
    for (std::size_t i = dot + 1; i < dot + 1 + kRandomLength; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return {};
    return entry.substr(1, dot - 1);
}

void remove_stale_temporaries(const std::string& folder, const std::string& name) {
    // Must be cut as temporary_name_for cuts it, or long names would never match.
    const std::string key = name.substr(0, kTemporaryNameRoom);
    std::vector<std::string> candidates;
    {
        Listings& all = listings();
        std::lock_guard lock(all.mutex);
        auto where = all.folders.find(folder);
        if (where == all.folders.end())
            where = all.folders.emplace(folder, list_folder(folder)).first;
        auto found = where->second.find(key);
        if (found == where->second.end()) return;
        // Taken under the lock, so no two threads get the same list.
        candidates = std::move(found->second);
        where->second.erase(found);
    }
    for (const std::string& entry : candidates) {
        const std::string path = folder + entry;
        // O_NONBLOCK keeps a FIFO from stalling the open, and O_NOFOLLOW makes a symbolic link
        // fail and be skipped.
        const int fd =
            ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st = {};
        // Only a regular file nobody holds: a run still writing it keeps
        // it locked.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

// An unlinked file stays open with a link count of 0; a failed fstat also counts as gone.
bool still_linked(int fd) {
    struct stat st = {};
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace sornavi
