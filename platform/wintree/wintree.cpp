#include "platform/wintree/wintree.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "platform/environment/base_dirs.h"
#include "platform/wintree/listing_cache.h"

namespace platform::wintree {

namespace {

const QString kWindowsDirectory = QStringLiteral("C:\\windows");
const QString kSystemDirectory = QStringLiteral("C:\\windows\\system32");
const QString kDriversDirectory = QStringLiteral("C:\\windows\\system32\\drivers");

QStringList split_components(const QString& path) {
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
            if (i > start) parts << path.mid(start, i - start);
            start = i + 1;
        }
    }
    return parts;
}

// The spelling of `name` inside the existing folder `dir`: exact when that
// exists, else the first entry equal without regard to case, else as written.
QString match_component(const QString& dir, const QString& name) {
    if (QFileInfo::exists(dir + u'/' + name)) return name;
    if (const auto cached = detail::cached_case_match(dir, name)) return *cached;
    const QStringList entries = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return entry;
    }
    return name;
}

// Appends the components to `root`, matching each against what exists; ".."
// never climbs above `root` (as at a drive's root on Windows). `resolved` are
// components already below `root` that ".." may climb back over.
QString walk(const QString& root, QStringList resolved, const QStringList& components) {
    auto join = [&root](const QStringList& parts) {
        QString out = root;
        for (const QString& p : parts) out += u'/' + p;
        return out.isEmpty() ? QStringLiteral("/") : out;
    };
    QString here = join(resolved);
    bool exists = QFileInfo(here).isDir();
    for (const QString& c : components) {
        if (c == u".") continue;
        if (c == u"..") {
            if (!resolved.isEmpty()) resolved.removeLast();
            here = join(resolved);
            exists = QFileInfo(here).isDir();
            continue;
        }
        // Below a missing folder nothing can exist, so no listing is needed.
        resolved << (exists ? match_component(here, c) : c);
        here += u'/' + resolved.last();
        exists = exists && QFileInfo(here).isDir();
    }
    return QDir::cleanPath(here);
}

QString drive_root(QChar letter) {
    const QString prefix = platform::environment::wine_prefix();
    if (letter.toLower() == u'c') return prefix + QStringLiteral("/drive_c");
    const QString devices = prefix + QStringLiteral("/dosdevices");
    return devices + u'/' + match_component(devices, QString(letter.toLower()) + u':');
}

}  // namespace

QString windows_directory() {
    return kWindowsDirectory;
}

QString system_directory() {
    return kSystemDirectory;
}

QString drivers_directory() {
    return kDriversDirectory;
}

QString native_windows_directory() {
    return native_path(kWindowsDirectory);
}

bool is_native_absolute(const QString& path) {
    return path.startsWith(u'/');
}

bool has_drive_letter(const QString& path) {
    return path.size() >= 2 && path[1] == u':' && path[0].isLetter() && path[0].unicode() < 128;
}

bool is_windows_program(const QString& path) {
    for (const char* suffix : {".exe", ".com", ".bat"})
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
    return false;
}

QString native_path(const QString& path) {
    if (path.isEmpty()) return {};
    if (is_native_absolute(path)) return path;
    if (has_drive_letter(path)) {
        // "C:TUNER" (drive-relative) is taken as "C:\TUNER": the setup
        // program keeps no current directory per drive.
        return walk(drive_root(path[0]), {}, split_components(path.mid(2)));
    }
    if (path.startsWith(QStringLiteral("\\\\"))) return {};  // UNC: no network shares here
    if (path.startsWith(u'\\')) return walk(drive_root(u'c'), {}, split_components(path));
    return walk(QString(), split_components(QDir::currentPath()), split_components(path));
}

QString find_in_folder(const QString& folder, const QString& name) {
    const QString base = native_path(folder);
    if (base.isEmpty()) return {};
    return walk(base, {}, split_components(name));
}

bool directory_exists(const QString& path) {
    const QString native = native_path(path);
    return !native.isEmpty() && QFileInfo(native).isDir();
}

bool file_exists(const QString& path) {
    const QString native = native_path(path);
    return !native.isEmpty() && QFileInfo(native).isFile();
}

bool force_directories(const QString& path) {
    const QString native = native_path(path);
    if (native.isEmpty()) return false;
    QDir().mkpath(native);
    if (!QFileInfo(native).isDir()) return false;
    for (QString made = native; !made.isEmpty() && made != u"/"; made = QFileInfo(made).path())
        ListingCache::note_added(made);
    return true;
}

}  // namespace platform::wintree
