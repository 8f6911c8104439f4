/*
 * Turns a submenu description into a small XDG menu document and reads that same shape back.
 * Writing a whole submenu goes in two steps: a directory entry that holds the title and icon, then
 * the menu file that refers to it by file name. The writer and the strict reader share one element
 * layout, so an element added to one must be added to the other or the reader refuses the result.
 */
#include "platform/desktopentry/xdg_menu.h"

#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "platform/desktopentry/desktop_entry.h"

namespace platform::desktopentry {

QByteArray submenu_text(const SubmenuFile& menu) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(
        QStringLiteral("<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">"));
    xml.writeStartElement(QStringLiteral("Menu"));
    xml.writeTextElement(QStringLiteral("Name"), QStringLiteral("Applications"));
    xml.writeStartElement(QStringLiteral("Menu"));
    xml.writeTextElement(QStringLiteral("Name"), menu.name);
    xml.writeTextElement(QStringLiteral("Directory"), menu.directory_file);
    // An empty Include is left out. With both kinds present, an entry is taken in when it matches
    // either a file name or the category.
    if (!menu.filenames.isEmpty() || !menu.category.isEmpty()) {
        xml.writeStartElement(QStringLiteral("Include"));
        for (const QString& file : menu.filenames)
            xml.writeTextElement(QStringLiteral("Filename"), file);
        if (!menu.category.isEmpty())
            xml.writeTextElement(QStringLiteral("Category"), menu.category);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

bool write_submenu(const QString& path, const SubmenuFile& menu) {
    return write_file_atomically(path, submenu_text(menu));
}

bool write_submenu(const Submenu& submenu) {
    DesktopEntry title;
    title.type = EntryType::Directory;
    title.name = submenu.title;
    title.icon = submenu.icon;
    if (!write_entry(submenu.directory_path, title)) return false;
    SubmenuFile menu;
    menu.name = submenu.name;
    // The menu format looks directory entries up by name in the desktop-directories folders, so
    // ".../vendor-group.directory" is stored as "vendor-group.directory".
    menu.directory_file = QFileInfo(submenu.directory_path).fileName();
    menu.filenames = submenu.filenames;
    menu.category = submenu.category;
    return write_submenu(submenu.menu_path, menu);
}

std::optional<SubmenuFile> parse_submenu(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    SubmenuFile menu;
    // Element path from the root: Menu / Menu / (Name | Directory | Include / Filename).
    QStringList path;
    bool saw_outer_name = false;
    bool saw_submenu = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            path << xml.name().toString();
            const QString where = path.join(u'/');
            if (where == QLatin1String("Menu/Name")) {
                // readElementText also consumes the end tag, so the EndElement branch never sees
                // it; each branch that reads text has to drop its own name from the path.
                if (xml.readElementText() != QLatin1String("Applications")) return std::nullopt;
                saw_outer_name = true;
                path.removeLast();
            } else if (where == QLatin1String("Menu/Menu")) {
                // The result holds one submenu, so a second sibling is refused rather than mixed
                // into the first.
                if (saw_submenu) return std::nullopt;
                saw_submenu = true;
            } else if (where == QLatin1String("Menu/Menu/Name")) {
                menu.name = xml.readElementText();
                path.removeLast();
            } else if (where == QLatin1String("Menu/Menu/Directory")) {
                menu.directory_file = xml.readElementText();
                path.removeLast();
            } else if (where == QLatin1String("Menu/Menu/Include/Filename")) {
                menu.filenames << xml.readElementText();
                path.removeLast();
            } else if (where == QLatin1String("Menu/Menu/Include/Category")) {
                if (!menu.category.isEmpty()) return std::nullopt;
                menu.category = xml.readElementText();
                path.removeLast();
            } else if (where != QLatin1String("Menu") &&
                       where != QLatin1String("Menu/Menu/Include")) {
                return std::nullopt;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Reached by the containers only: after Include closes, Menu/Menu/Include becomes
            // Menu/Menu again.
            if (!path.isEmpty()) path.removeLast();
        }
    }
    // The loop also ends on malformed or truncated XML, so reaching its end proves nothing by
    // itself. A missing Directory or Include is accepted and leaves those fields empty.
    if (xml.hasError() || !saw_outer_name || !saw_submenu || menu.name.isEmpty())
        return std::nullopt;
    return menu;
}

}  // namespace platform::desktopentry
