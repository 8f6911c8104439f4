#pragma once

// Menu files in the XDG menu format, of the one shape a program adds to the
// user's menu: a file in applications-merged that puts a submenu under the
// Applications menu, titled by a directory entry and listing desktop entries
// by file name.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform::desktopentry {

struct SubmenuFile {
    QString name;            // the submenu's identity; menus of one name merge
    QString directory_file;  // e.g. "vendor-group.directory"; the submenu's title
    QStringList filenames;   // desktop file ids, e.g. "vendor-group-item.desktop"
};

QByteArray submenu_text(const SubmenuFile& menu);
bool write_submenu(const QString& path, const SubmenuFile& menu);
// Reads a file of that shape back; nothing for any other shape or broken XML.
std::optional<SubmenuFile> parse_submenu(const QByteArray& bytes);

}  // namespace platform::desktopentry
