#include "platform/wintree/listing_cache.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace platform::wintree {

namespace {

// Per folder: folded name -> the entry that lookups find for it.
using Listing = QHash<QString, QString>;

struct Cache {
    QHash<QString, Listing> folders;
};

Cache* active = nullptr;

QString key_of(const QString& dir) {
    return QDir::cleanPath(dir);
}

Listing list_folder(const QString& dir) {
    Listing listing;
    const QStringList entries = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Sorted, so the first of several spellings is the one kept.
    for (const QString& entry : entries) {
        const QString key = entry.toCaseFolded();
        if (!listing.contains(key)) listing.insert(key, entry);
    }
    return listing;
}

}  // namespace

ListingCache::ListingCache() {
    active = new Cache;
}

ListingCache::~ListingCache() {
    delete active;
    active = nullptr;
}

void ListingCache::note_added(const QString& native_path) {
    if (!active) return;
    const QFileInfo info(native_path);
    const auto folder = active->folders.find(key_of(info.path()));
    if (folder == active->folders.end()) return;
    const QString name = info.fileName();
    const auto known = folder->find(name.toCaseFolded());
    // The lookup finds the first spelling in sorted order.
    if (known == folder->end() || name < *known) folder->insert(name.toCaseFolded(), name);
}

void ListingCache::note_removed(const QString& native_path) {
    if (!active) return;
    const QFileInfo info(native_path);
    const auto folder = active->folders.find(key_of(info.path()));
    if (folder == active->folders.end()) return;
    const auto known = folder->find(info.fileName().toCaseFolded());
    // Another spelling of the name may still be there: list the folder again.
    if (known != folder->end()) active->folders.erase(folder);
}

void ListingCache::forget() {
    if (active) active->folders.clear();
}

namespace detail {

std::optional<QString> cached_case_match(const QString& dir, const QString& name) {
    if (!active) return std::nullopt;
    const QString key = key_of(dir);
    auto folder = active->folders.find(key);
    if (folder == active->folders.end()) folder = active->folders.insert(key, list_folder(dir));
    return folder->value(name.toCaseFolded(), name);
}

}  // namespace detail

}  // namespace platform::wintree
