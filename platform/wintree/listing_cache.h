#pragma once

// A cache of folder listings for the Windows tree's case-insensitive lookup.

#include <QString>
#include <optional>

namespace platform::wintree {

// The case-insensitive lookup lists a folder whenever a name is not there as
// written; a pass that adds thousands of files to one folder would list it
// once per file. While a ListingCache lives, each folder is listed once and
// the lookup answers from memory. The cache is kept true for what this
// program adds and removes through note_added and note_removed (the copy and
// force_directories call them); forget() drops every listing, for when
// something else may have changed the folders (a disk changed in the drive).
// One at a time, on one thread.
class ListingCache {
  public:
    ListingCache();
    ~ListingCache();
    ListingCache(const ListingCache&) = delete;
    ListingCache& operator=(const ListingCache&) = delete;

    // Native paths; nothing happens while no cache lives.
    static void note_added(const QString& native_path);
    static void note_removed(const QString& native_path);
    static void forget();
};

namespace detail {
// The entry of the native folder `dir` equal to `name` without regard to
// case, the first in sorted order, or `name` when there is none; nothing when
// no cache lives (the caller lists the folder itself).
std::optional<QString> cached_case_match(const QString& dir, const QString& name);
}  // namespace detail

}  // namespace platform::wintree
