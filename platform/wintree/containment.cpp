/*
 * Decides whether a name or path stays within a folder, from its text and then from the disk. The
 * name checks look at text only, and is_file_name builds on the other two. stays_inside and
 * is_link_free_below clean their paths, compare them through is_below, and then follow the folders
 * on disk to look for links.
 */
#include "platform/wintree/containment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace platform::wintree {

namespace {

bool is_below(const QString& path, const QString& root) {
    if (path == root) return true;
    // The added separator keeps siblings out: /a/bc does not start with /a/b/. The root "/"
    // already ends in one.
    return path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

}  // namespace

bool is_relative_name(const QString& name) {
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\')) return false;
    if (name.size() >= 2 && name[1] == u':') return false;
    qsizetype start = 0;
    // Runs one step past the end so that the last part is checked too, as in "a\..". Only whole
    // parts count, so "a..b" passes.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == u'/' || name[i] == u'\\') {
            if (QStringView(name).mid(start, i - start) == u"..") return false;
            start = i + 1;
        }
    }
    return true;
}

bool is_plain_name(const QString& name) {
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    // A name the file system encoding cannot carry comes back changed and is refused.
    return QFile::decodeName(QFile::encodeName(name)) == name;
}

bool is_file_name(const QString& name) {
    if (!is_relative_name(name) || !is_plain_name(name)) return false;
    // Without a separator both searches give -1, and the whole name is the last part.
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QStringView last = QStringView(name).mid(cut + 1);
    return !last.isEmpty() && last != u".";
}

bool stays_inside(const QString& root, const QString& path) {
    if (root.isEmpty() || path.isEmpty()) return false;
    const QString real_root = QFileInfo(root).canonicalFilePath();
    if (real_root.isEmpty()) return false;
    const QString clean = QDir::cleanPath(path);
    // Lexically first: what does not exist yet is created as written.
    if (!is_below(clean, QDir::cleanPath(root)) && !is_below(clean, real_root)) return false;
    // Climbs to the nearest existing ancestor and resolves that: for /r/a/new with only /r/a
    // present, the real location of /r/a decides.
    QString here = clean;
    for (;;) {
        const QFileInfo info(here);
        // exists() follows links and is false for a dangling one. isSymLink() catches it, and its
        // empty canonical path then gives false.
        if (info.exists() || info.isSymLink()) {
            const QString real = info.canonicalFilePath();
            return !real.isEmpty() && is_below(real, real_root);
        }
        const QString parent = QFileInfo(here).path();
        if (parent == here) return false;
        here = parent;
    }
}

bool is_link_free_below(const QString& root, const QString& path) {
    if (!root.startsWith(u'/') || !path.startsWith(u'/')) return false;
    // Must precede cleanPath, which would fold /r/link/../x into /r/x and hide the link.
    for (const QString& part : path.split(u'/'))
        if (part == u"..") return false;
    const QString clean_root = QDir::cleanPath(root);
    const QString clean = QDir::cleanPath(path);
    if (clean == clean_root || !is_below(clean, clean_root)) return false;
    const QStringList below =
        clean.mid(clean_root.size() + (clean_root.endsWith(u'/') ? 0 : 1)).split(u'/');
    QString here = clean_root;
    for (const QString& part : below) {
        here += (here.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
        const QFileInfo info(here);
        if (info.isSymLink()) return false;
        if (!info.exists()) return true;  // nothing below a missing folder is a link
    }
    return true;
}

}  // namespace platform::wintree
