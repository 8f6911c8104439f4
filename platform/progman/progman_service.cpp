/*
 * Turns Program Manager command strings into menu files, directory files and desktop entries on
 * disk. execute parses a whole string, run picks a handler by the lower-cased command name, and
 * the handler builds a GroupFiles that derives the paths from the group name and the wine prefix.
 * No list of groups or items is held in memory: what exists is read from disk. Two members carry
 * state between calls: current_, which creating or showing a group must set before item commands
 * can act, and write_failed_, which execute clears and written sets. Both delete commands also
 * look for files under the shared names through remove_shared.
 */
#include "platform/progman/progman_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/desktopentry/desktop_entry.h"
#include "platform/desktopentry/xdg_menu.h"
#include "platform/environment/base_dirs.h"
#include "platform/wintree/wintree.h"

namespace platform::progman {

namespace de = platform::desktopentry;

namespace {

// Compared in the GroupFiles constructor without regard to case; later code asks is_startup
// instead of looking at the name again.
const QString startup_group = QStringLiteral("Startup");

// A readable part for file names: letters and digits only, so no name can
// reach outside its folder or collide with the separators below.
QString slug(const QString& name, const char* fallback) {
    QString out;
    for (QChar c : name) {
        // The cut at 24 characters keeps file names short. Names that agree up to there are still
        // told apart by the hash their callers append.
        if (out.size() == 24) break;
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            out += c;
    }
    // A name without any ASCII letter or digit, such as "***", would leave the readable part
    // empty, so the fallback stands in.
    return out.isEmpty() ? QLatin1String(fallback) : out;
}

// The identity of a name: Program Manager's names ignore case.
QString name_hash(const QString& name) {
    const QByteArray digest =
        QCryptographicHash::hash(name.toCaseFolded().toUtf8(), QCryptographicHash::Sha256);
    // 16 hex digits are the first 8 bytes of the digest.
    return QString::fromLatin1(digest.toHex().left(16));
}

// "iFM Tuner" becomes "ifmtuner-" and 16 hex digits. The slug alone would give "A B" and "AB" the
// same file; the hash is taken from the full name and separates them.
QString name_id(const QString& name, const char* fallback) {
    return slug(name.toCaseFolded(), fallback) + u'-' + name_hash(name);
}

// A group's identity in one prefix: its name ignores case, the prefix's
// path does not.
QString group_id(const QString& name, const Roots& roots) {
    // The zero byte marks where the name ends, so that "ab" with "c" and "a" with "bc" do not hash
    // alike. cleanPath makes a prefix written with a trailing slash the same prefix as one
    // without.
    const QByteArray digest = QCryptographicHash::hash(
        name.toCaseFolded().toUtf8() + '\0' + QDir::cleanPath(roots.wine_prefix).toUtf8(),
        QCryptographicHash::Sha256);
    return slug(name.toCaseFolded(), "group") + u'-' + QString::fromLatin1(digest.toHex().left(16));
}

// A Windows path names a file of the Windows file tree; anything else (a
// native path, a bare name left to PATH) stands as written.
QString native_path(const QString& path) {
    return wintree::has_drive_letter(path) ? wintree::native_path(path) : path;
}

// A program named by a Windows path belongs to the Windows tree whatever its
// name ends in.
bool runs_under_wine(const QString& program) {
    // Either test is enough: D:\SETUP\readme.txt goes to wine for its drive letter,
    // /opt/radio/radio.bat for its ending.
    return wintree::is_windows_program(program) || wintree::has_drive_letter(program);
}

// Judges by the ending alone, without opening the file. An icon path that names an .exe fails
// here, and add_item then falls back to a generic icon.
bool is_image(const QString& path) {
    for (const char* suffix : {".png", ".svg", ".svgz", ".xpm"})
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
    return false;
}

// A missing trailing argument reads as an empty string, so the handlers treat "left out" and "left
// empty" alike.
QString arg(const QStringList& args, qsizetype index) {
    return index < args.size() ? args[index] : QString();
}

}  // namespace

Roots Roots::from_environment() {
    Roots roots;
    roots.config_home = environment::config_home();
    roots.data_home = environment::data_home();
    roots.wine_prefix = environment::wine_prefix();
    // Kept apart from the path itself because item_command names the prefix in an entry only when
    // the variable supplied it.
    roots.wine_prefix_from_environment = environment::absolute_folder("WINEPREFIX").has_value();
    return roots;
}

// Only computes names; nothing on disk is read or made. The id is fixed here, and the file paths
// below follow from it.
GroupFiles::GroupFiles(const Roots& roots, const QString& group)
    : roots_(roots),
      startup_(group.compare(startup_group, Qt::CaseInsensitive) == 0),
      id_(QStringLiteral("progman-") + group_id(group, roots)),
      group_(group) {}

// The menu specification reserves the "X-" start for categories outside its registered list.
QString GroupFiles::category() const {
    return QStringLiteral("X-") + id_;
}

// Replacing the id in a copy is enough to make each path method, item_files included, answer with
// the older names.
GroupFiles GroupFiles::shared_names() const {
    GroupFiles shared = *this;
    shared.id_ = QStringLiteral("progman-") + name_id(group_, "group");
    return shared;
}

bool GroupFiles::starts_in_prefix(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // At most 1 MiB is read. A file that cannot be opened or parsed counts as not of this prefix,
    // so remove_shared leaves it in place.
    const auto entry = de::parse_entry(file.read(1024 * 1024));
    if (!entry) return false;
    const QString prefix = QDir::cleanPath(roots_.wine_prefix);
    // The slash after the prefix matters: without it /home/u/.wine would also claim programs under
    // /home/u/.wine2.
    for (const QString& arg : entry->exec)
        if (arg == QStringLiteral("WINEPREFIX=") + prefix || arg.startsWith(prefix + u'/'))
            return true;
    return false;
}

QString GroupFiles::menu_path() const {
    if (startup_) return {};
    return roots_.config_home + "/menus/applications-merged/" + id_ + ".menu";
}

QString GroupFiles::directory_path() const {
    if (startup_) return {};
    return roots_.data_home + "/desktop-directories/" + id_ + ".directory";
}

QString GroupFiles::items_folder() const {
    return startup_ ? roots_.config_home + "/autostart" : roots_.data_home + "/applications";
}

// The path follows from group and caption alone, so "IFM TUNER" and "iFM Tuner" name one file, and
// delete_item can find an entry without searching for its caption.
QString GroupFiles::item_path(const QString& caption) const {
    return items_folder() + u'/' + id_ + u'-' + name_id(caption, "item") + ".desktop";
}

// In the autostart folder the id is also what separates this service's entries from those of other
// programs.
QStringList GroupFiles::item_files() const {
    // Letters and digits only in the id: no other group's files share this prefix.
    return QDir(items_folder())
        .entryList({id_ + "-*.desktop"}, QDir::Files | QDir::Hidden | QDir::CaseSensitive,
                   QDir::Name);
}

ItemCommand item_command(const Roots& roots, const QString& command_line) {
    const QString line = command_line.trimmed();
    QString program = line;
    QStringList args;
    if (line.startsWith(u'"')) {
        // Without a closing quote indexOf gives -1 and the whole line, quote included, stays the
        // program. With one, "C:\a b\x.com" /min  /q yields the program C:\a b\x.com and the
        // arguments /min and /q; the doubled blank adds no empty argument.
        const qsizetype close = line.indexOf(u'"', 1);
        if (close > 0) {
            program = line.mid(1, close - 1);
            args = line.mid(close + 1).split(u' ', Qt::SkipEmptyParts);
        }
    }
    // The empty exec is what tells add_item that there is nothing to start, as for a blank line or
    // an empty pair of quotes.
    if (program.isEmpty()) return {};
    ItemCommand command;
    command.program = native_path(program);
    // Asks about the program as it was written: command.program has already been mapped, and its
    // drive letter is gone.
    if (runs_under_wine(program)) {
        if (roots.wine_prefix_from_environment)
            command.exec << QStringLiteral("env")
                         << QStringLiteral("WINEPREFIX=") + roots.wine_prefix;
        command.exec << QStringLiteral("wine");
    }
    command.exec << command.program << args;
    return command;
}

ProgManConversation::ProgManConversation(Roots roots) : roots_(std::move(roots)) {}

bool ProgManConversation::execute(const QString& command) {
    // Program Manager takes every request and carries out what it can; a
    // file it could not write is what its caller must hear of.
    write_failed_ = false;
    // A string that does not parse runs nothing and still returns true. The result of run is
    // ignored, so the commands after a failed one are carried out too.
    if (const auto commands = parse_commands(command))
        for (const Command& c : *commands) run(c);
    return !write_failed_;
}

// Only ever sets the flag, so a later success within the same string cannot hide an earlier
// failure. Passing the result through lets callers wrap a write in a condition.
bool ProgManConversation::written(bool done) {
    if (!done) write_failed_ = true;
    return done;
}

bool ProgManConversation::run(const Command& command) {
    const QString name = command.name.toLower();
    if (name == QLatin1String("creategroup")) return create_group(command.args);
    if (name == QLatin1String("showgroup")) return show_group(command.args);
    if (name == QLatin1String("deletegroup")) return delete_group(command.args);
    if (name == QLatin1String("additem")) return add_item(command.args);
    if (name == QLatin1String("deleteitem")) return delete_item(command.args);
    return false;
}

// The menu file is the evidence that a group exists, under its own or its shared name, so groups
// made in earlier conversations can be shown.
bool ProgManConversation::group_exists(const GroupFiles& group) const {
    return group.is_startup() || QFileInfo::exists(group.menu_path()) ||
           QFileInfo::exists(group.shared_names().menu_path());
}

bool ProgManConversation::remove_shared(const GroupFiles& group,
                                        const std::optional<QString>& caption) {
    const GroupFiles shared = group.shared_names();
    const QStringList files = caption
                                  ? QStringList{QFileInfo(shared.item_path(*caption)).fileName()}
                                  : shared.item_files();
    bool removed = false, ok = true;
    for (const QString& file : files) {
        const QString path = shared.items_folder() + u'/' + file;
        // Another prefix's install took these names over: its entries stay.
        if (!QFileInfo(path).isFile() || !shared.starts_in_prefix(path)) continue;
        removed = true;
        // The removal stands before "&& ok" so that one failure does not keep the remaining files
        // from being tried.
        ok = QFile::remove(path) && ok;
    }
    if (!shared.is_startup() && QFileInfo::exists(shared.menu_path())) {
        // The menu goes once no entry of any prefix is left, even if this call removed none. While
        // entries remain it must be rewritten after a removal, because it lists them by file name.
        if (shared.item_files().isEmpty()) {
            ok = QFile::remove(shared.menu_path()) && ok;
            if (QFileInfo::exists(shared.directory_path()))
                ok = QFile::remove(shared.directory_path()) && ok;
        } else if (removed) {
            ok = rewrite_menu(shared) && ok;
        }
    }
    return written(ok) && removed;
}

bool ProgManConversation::rewrite_menu(const GroupFiles& group) {
    if (group.is_startup()) return true;
    de::SubmenuFile menu;
    menu.name = group.id();
    menu.directory_file = group.id() + ".directory";
    // Taken from the folder as it is now, so a removal has to come before this call.
    menu.filenames = group.item_files();
    return written(de::write_submenu(group.menu_path(), menu));
}

bool ProgManConversation::create_group(const QStringList& args) {
    const QString name = arg(args, 0);
    if (name.isEmpty()) return false;
    const GroupFiles group(roots_, name);
    if (group.is_startup()) {
        if (!written(QDir().mkpath(group.items_folder()))) return false;
    } else {
        de::Submenu menu;
        menu.menu_path = group.menu_path();
        menu.directory_path = group.directory_path();
        menu.name = group.id();
        menu.title = name;
        menu.icon = QStringLiteral("folder");
        menu.category = group.category();
        // On failure the function leaves before current_ is set: the group that was current stays
        // so, and the new one does not take its place.
        if (!written(de::write_submenu(menu))) return false;
    }
    current_ = name;
    return true;
}

bool ProgManConversation::show_group(const QStringList& args) {
    const QString name = arg(args, 0);
    // Showing a group that is not there leaves no group current, so that item
    // commands after it cannot land in a group that was not named.
    if (name.isEmpty() || !group_exists(GroupFiles(roots_, name))) {
        current_.reset();
        return false;
    }
    current_ = name;
    return true;
}

bool ProgManConversation::delete_group(const QStringList& args) {
    const QString name = arg(args, 0);
    if (name.isEmpty()) return false;
    const GroupFiles group(roots_, name);
    // Compares ids, not names, so deleting "radio" also clears a current group stored as "Radio".
    if (current_ && GroupFiles(roots_, *current_).id() == group.id()) current_.reset();
    // The autostart folder is shared with every other program: deleting the
    // Startup group removes only the items this service put there.
    bool ok = true;
    for (const QString& file : group.item_files())
        ok = QFile::remove(group.items_folder() + u'/' + file) && ok;
    if (!group.is_startup()) {
        // A menu or directory file that is already gone is no failure; only a removal that was
        // tried and refused is.
        if (QFileInfo::exists(group.menu_path())) ok = QFile::remove(group.menu_path()) && ok;
        if (QFileInfo::exists(group.directory_path()))
            ok = QFile::remove(group.directory_path()) && ok;
    }
    // The result is dropped because false may just mean that nothing was found. A removal that
    // fails in there has already been noted through written.
    remove_shared(group, std::nullopt);
    return written(ok);
}

bool ProgManConversation::add_item(const QStringList& args) {
    // AddItem(CmdLine[, Name[, IconPath[, IconIndex[, xPos, yPos[, DefDir ...]]]]])
    if (!current_) return false;
    const GroupFiles group(roots_, *current_);
    // Checked again because the menu file may have been deleted since the group became current.
    if (!group_exists(group)) return false;
    const ItemCommand command = item_command(roots_, arg(args, 0));
    if (command.exec.isEmpty()) return false;
    const QString& program = command.program;
    de::DesktopEntry entry;
    entry.exec = command.exec;
    QString caption = arg(args, 1);
    // The mapped path is used because QFileInfo splits at slashes: C:\TUNER\radio.exe gives the
    // caption "radio".
    if (caption.isEmpty()) caption = QFileInfo(program).completeBaseName();
    entry.name = caption;
    const QString icon = native_path(arg(args, 2));
    entry.icon = QDir::isAbsolutePath(icon) && is_image(icon)
                     ? icon
                     : QStringLiteral("application-x-executable");
    // Counting from 0, DefDir is argument 6, after the icon index and the two positions. Without
    // it the program's own folder is used, and a bare name left to PATH gets no folder at all.
    const QString folder = native_path(arg(args, 6));
    if (!folder.isEmpty())
        entry.path = folder;
    else if (QDir::isAbsolutePath(program))
        entry.path = QFileInfo(program).absolutePath();
    // Its category puts it in the group's menu.
    if (!group.is_startup()) entry.categories = {group.category()};
    return written(de::write_entry(group.item_path(caption), entry));
}

bool ProgManConversation::delete_item(const QStringList& args) {
    if (!current_) return false;
    const GroupFiles group(roots_, *current_);
    const QString path = group.item_path(arg(args, 0));
    // exists follows links and is false for a dangling one, so isSymLink keeps such an entry
    // removable. The shared names are tried only when the group's own file is absent.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return remove_shared(group, arg(args, 0));
    return written(QFile::remove(path));
}

void register_progman_service() {
    // The factory reads the environment at each call and gives each conversation a current group
    // of its own.
    register_dde_service(QStringLiteral("PROGMAN"), QStringLiteral("PROGMAN"), [] {
        return std::make_unique<ProgManConversation>(Roots::from_environment());
    });
}

}  // namespace platform::progman
