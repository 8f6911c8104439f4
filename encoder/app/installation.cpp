/*
 * Works out where a per-user install puts its files, writes and removes its menu entries, copies
 * the program in and builds the command that deletes the installation folder. The menu functions
 * take their paths from an InstallLayout, so creating and removing agree as long as both layouts
 * were made under the same environment. On the way out removal_refusal comes first: neither
 * removal_command nor exec_removal_command calls it, so the caller has to. removal_command then
 * looks at the disk to choose between the whole folder and single files, and both choices rest on
 * the list in installed_file_names.
 */
#include "encoder/app/installation.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>
#include <vector>

#include "encoder/audio/decoding_module.h"
#include "encoder/core/texts.h"
#include "platform/desktopentry/desktop_entry.h"
#include "platform/desktopentry/xdg_menu.h"
#include "platform/environment/base_dirs.h"
#include "platform/process/exec.h"

namespace sornavi {

namespace de = platform::desktopentry;

namespace {
constexpr char kMenuName[] = "Sornavi";
// Used for the folder below applications/ and for the first part of the file ids in
// create_menu_folder; the menu file finds the entries only while the two agree.
constexpr char kMenuFolderName[] = "Sornavi";
// Vendor-prefixed, as the menu specification asks of files in shared folders.
constexpr char kMenuFileId[] = "tessivane-sornavi";
constexpr char kProgramFileName[] = "Sornavi";
constexpr char kIconFileName[] = "Sornavi.png";
constexpr char kEntrySuffix[] = ".desktop";
// The names the menu file lists. remove_menu_entries deletes its entries one by one, so a name
// added here needs a line there too, or its file keeps the menu folder alive.
constexpr const char* kEntryNames[] = {kProgramShortcutName, kUninstallShortcutName,
                                       kWebPageShortcutName};

QString entry_file(const char* name) {
    return QLatin1String(name) + QLatin1String(kEntrySuffix);
}

// Undoes entry_file: "/m/Uninstall.desktop" gives "Uninstall". A name without the suffix comes
// back unchanged.
QString entry_name(const QString& link_path) {
    QString name = QFileInfo(link_path).fileName();
    if (name.endsWith(QLatin1String(kEntrySuffix))) name.chop(int(qstrlen(kEntrySuffix)));
    return name;
}

// A path and the same path with every symbolic link resolved (when it exists).
QStringList path_forms(const QString& path) {
    // cleanPath works on the text alone, while the canonical path asks the disk and is empty for a
    // missing path. A missing folder therefore has one form, a folder reached through a link two.
    QStringList forms{QDir::cleanPath(path)};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && canonical != forms.first()) forms << canonical;
    return forms;
}

// Expects cleaned paths. The slash ends the prefix at a whole name, so "/home/u" does not count as
// holding "/home/ux"; the root already ends in one, and a second would match nothing.
bool is_same_or_ancestor(const QString& folder, const QString& path) {
    if (folder == path) return true;
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix);
}
}  // namespace

RecordState record_state(const QString& version, const QString& build) {
    // An empty version decides alone, whatever the build says. The build counts only once the
    // version word matches.
    if (version.isEmpty()) return RecordState::NotRecorded;
    if (version != QLatin1String(kVersionWord)) return RecordState::OtherVersion;
    return build == QLatin1String(kBuildNumber) ? RecordState::ThisBuild : RecordState::OtherBuild;
}

// The environment is read here once; a later change to it does not reach a layout already made.
InstallLayout InstallLayout::from_environment() {
    InstallLayout layout;
    layout.home_ = QDir::cleanPath(QDir::homePath());
    layout.config_home_ = platform::environment::config_home();
    layout.data_home_ = platform::environment::data_home();
    return layout;
}

QString InstallLayout::program_folder() const {
    return home_ + QStringLiteral("/.local/opt");
}

QString InstallLayout::preset_install_path() const {
    return program_folder() + u'/' + QLatin1String(kAppName);
}

QString InstallLayout::menu_folder() const {
    return data_home_ + QStringLiteral("/applications/") + QLatin1String(kMenuFolderName);
}

QString InstallLayout::menu_file() const {
    return config_home_ + QStringLiteral("/menus/applications-merged/") +
           QLatin1String(kMenuFileId) + QStringLiteral(".menu");
}

QString InstallLayout::directory_entry() const {
    return data_home_ + QStringLiteral("/desktop-directories/") + QLatin1String(kMenuFileId) +
           QStringLiteral(".directory");
}

QString InstallLayout::program_entry() const {
    return menu_folder() + u'/' + entry_file(kProgramShortcutName);
}

QString InstallLayout::uninstall_entry() const {
    return menu_folder() + u'/' + entry_file(kUninstallShortcutName);
}

QString InstallLayout::web_page_entry() const {
    return menu_folder() + u'/' + entry_file(kWebPageShortcutName);
}

QString InstallLayout::program_file(const QString& install_path) {
    return install_path + u'/' + QLatin1String(kProgramFileName);
}

QString InstallLayout::decoding_module_file(const QString& install_path) {
    return install_path + u'/' + QLatin1String(audio::DECODING_MODULE_FILE);
}

QString InstallLayout::icon_file(const QString& install_path) {
    return install_path + u'/' + QLatin1String(kIconFileName);
}

// The target goes in as one element, so blanks in its path do not split it; only the arguments are
// split. Target "/opt/S/Sornavi" with arguments a "b c" d gives four elements, the third being "b
// c". A field whose flag is missing is ignored even when it is filled.
bool create_shell_shortcut(const QString& link_path, const ShortcutSpec& spec) {
    de::DesktopEntry entry;
    entry.type = de::EntryType::Application;
    entry.name = entry_name(link_path);
    entry.exec << spec.target;
    if (spec.flags & ShortcutSpec::kArguments) entry.exec << QProcess::splitCommand(spec.arguments);
    if (spec.flags & ShortcutSpec::kDescription) entry.comment = spec.description;
    if (spec.flags & ShortcutSpec::kIcon) entry.icon = spec.icon_path;
    if (spec.flags & ShortcutSpec::kWorkingDirectory) entry.path = spec.working_directory;
    return de::write_entry(link_path, entry);
}

bool create_web_shortcut(const QString& link_path, const QString& address) {
    de::DesktopEntry entry;
    entry.type = de::EntryType::Link;
    entry.name = entry_name(link_path);
    entry.url = address;
    return de::write_entry(link_path, entry);
}

// An existing folder is no failure to mkpath, so installing again passes this step. The id listed
// for the uninstall entry is "Sornavi-Uninstall.desktop".
bool create_menu_folder(const InstallLayout& layout) {
    if (!QDir().mkpath(layout.menu_folder())) return false;
    de::Submenu menu;
    menu.menu_path = layout.menu_file();
    menu.directory_path = layout.directory_entry();
    menu.name = QLatin1String(kMenuName);
    menu.title = QLatin1String(kMenuName);
    // Desktop file ids: the path below applications/ with '/' turned into '-'.
    for (const char* name : kEntryNames)
        menu.filenames << QLatin1String(kMenuFolderName) + u'-' + entry_file(name);
    return de::write_submenu(menu);
}

void remove_menu_entries(const InstallLayout& layout) {
    QFile::remove(layout.program_entry());
    QFile::remove(layout.uninstall_entry());
    QFile::remove(layout.web_page_entry());
    // rmdir removes only an empty folder; what the user put there stays, and
    // so does the submenu that shows it.
    QDir().rmdir(layout.menu_folder());
    // Asks whether the folder is there, not whether rmdir succeeded: a folder that was already
    // gone makes rmdir fail, yet the two submenu files still have to go.
    if (QFileInfo::exists(layout.menu_folder())) return;
    QFile::remove(layout.menu_file());
    QFile::remove(layout.directory_entry());
}

bool copy_program(const QString& source, const QString& target) {
    // Beside the target, because rename() cannot move a file to another file system.
    const QString part = target + QStringLiteral(".part");
    // QFile::copy does not overwrite, so a copy left by an interrupted run would make the next one
    // fail.
    QFile::remove(part);
    if (!QFile::copy(source, part)) return false;
    // rename() replaces the name atomically; writing into the file of a
    // running program would fail (or change what it runs).
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) !=
        0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

std::optional<QString> removal_refusal(const QString& folder, const QString& home) {
    if (folder.isEmpty()) return QStringLiteral("no installation folder is recorded");
    if (!QDir::isAbsolutePath(folder))
        return QStringLiteral("the installation folder is not an absolute path");
    // Each form of the folder is held against each form of the home, so a link to the home is
    // caught as well as a home that is itself a link. With home "/home/u", "/home" is refused and
    // "/home/ux" is not.
    for (const QString& form : path_forms(folder)) {
        if (form == QLatin1String("/")) return QStringLiteral("it is the root folder");
        for (const QString& home_form : path_forms(home))
            if (is_same_or_ancestor(form, home_form))
                return QStringLiteral("it is the home folder or holds it");
    }
    return std::nullopt;
}

QStringList removal_command(const QString& folder) {
    // A folder that holds anything of the user's keeps it: only ours go.
    if (!holds_only_installed_files(folder)) return installed_files_removal_command(folder);
    // After "--" a folder whose name starts with a dash is still taken as a path.
    return {QStringLiteral("rm"), QStringLiteral("-r"), QStringLiteral("-f"), QStringLiteral("--"),
            folder};
}

void exec_removal_command(const QString& folder) {
    platform::process::replace_process(removal_command(folder));
}

// A new installed file has to be named here. Otherwise holds_only_installed_files takes it for the
// user's, and both the file and the folder stay behind.
QStringList installed_file_names() {
    return {QLatin1String(kProgramFileName), QLatin1String(kIconFileName),
            QLatin1String(kProgramFileName) + QStringLiteral(".part"),
            QLatin1String(audio::DECODING_MODULE_FILE),
            QLatin1String(audio::DECODING_MODULE_FILE) + QStringLiteral(".part")};
}

bool holds_only_installed_files(const QString& folder) {
    const QStringList ours = installed_file_names();
    const QFileInfo where(folder);
    // A link is removed, not followed, by the whole-folder command; what it
    // leads to is not ours to judge, so only our files go from it.
    if (where.isSymLink()) return false;
    // exists() follows links, so a dangling link would pass for a missing folder if the link test
    // did not come first.
    if (!where.exists()) return true;
    if (!where.isDir()) return false;
    // Hidden brings in dot files, System dangling links and special files. An entry missed here
    // would be deleted with the folder.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // Only plain files of our names; a folder or a link of that name is not what we wrote.
        if (!ours.contains(entry.fileName()) || entry.isSymLink() || !entry.isFile()) return false;
    }
    return true;
}

// The folder itself stays, even when this empties it.
QStringList installed_files_removal_command(const QString& folder) {
    // No -r: rm removes each name itself (a link, not what it leads to) and
    // leaves a folder of that name alone.
    QStringList command{QStringLiteral("rm"), QStringLiteral("-f"), QStringLiteral("--")};
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    for (const QString& name : installed_file_names()) command << base + name;
    return command;
}

}  // namespace sornavi
