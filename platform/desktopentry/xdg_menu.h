#pragma once

// Menu files in the XDG menu format, of the one shape a program adds to the
// user's menu: a file in applications-merged that puts a submenu under the
// Applications menu, titled by a directory entry and including desktop
// entries by file name, or by a category of their own (so that entries come
// and go without the menu being written again).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform::desktopentry {

struct SubmenuFile {
    QString name;            // the submenu's identity; menus of one name merge
    QString directory_file;  // e.g. "vendor-group.directory"; the submenu's title
    QStringList filenames;   // desktop file ids, e.g. "vendor-group-item.desktop"
    QString category;        // optional: every entry of this category is included
};

QByteArray submenu_text(const SubmenuFile& menu);
bool write_submenu(const QString& path, const SubmenuFile& menu);
// Reads a file of that shape back; nothing for any other shape or broken XML.
std::optional<SubmenuFile> parse_submenu(const QByteArray& bytes);

// A whole submenu on disk: the directory entry that titles it and the menu
// file that puts it under Applications listing its entries (which the caller
// writes, each a desktop entry of its own).
struct Submenu {
    QString menu_path;       // .../menus/applications-merged/<id>.menu
    QString directory_path;  // .../desktop-directories/<id>.directory
    QString name;            // the submenu's identity
    QString title;           // the name shown for it
    QString icon;            // optional
    QStringList filenames;   // desktop file ids of its entries
    QString category;        // optional: the category its entries carry
};

// Writes the directory entry, then the menu file, so a menu never names a
// title that is not there. False on any failure.
bool write_submenu(const Submenu& submenu);

}  // namespace platform::desktopentry
