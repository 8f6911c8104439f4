#pragma once

// Sornavi's installation without any window: the record in the per-user
// settings, where the files of an install go on this system, the menu entries
// and the command that removes the installation folder.
//
// The Start Menu folder of the Windows build is an XDG applications submenu here:
//   $XDG_DATA_HOME/applications/Sornavi/          the menu folder, one entry per shortcut
//   $XDG_DATA_HOME/desktop-directories/tessivane-sornavi.directory   its title
//   $XDG_CONFIG_HOME/menus/applications-merged/tessivane-sornavi.menu
//                                                 puts it under Applications
// XDG_DATA_HOME defaults to ~/.local/share, XDG_CONFIG_HOME to ~/.config.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace sornavi {

// The record's value names.
inline constexpr char kRecordVersion[] = "VERSION";
inline constexpr char kRecordBuild[] = "BUILD";
inline constexpr char kRecordInstallPath[] = "INSTALLPATH";

// The base names of the three menu entries; the program entry's name is also
// its description.
inline constexpr char kProgramShortcutName[] = "Sornavi BETA";
inline constexpr char kUninstallShortcutName[] = "Uninstall";
inline constexpr char kWebPageShortcutName[] = "Sornavi Web Page";

// The program's web page, the target of the web page entry.
inline constexpr char kWebPageAddress[] = "https://www.tessivane.example/sornavi/";

// What a start finds recorded, compared exactly and case-sensitively with this
// program's version word and build number.
enum class RecordState {
    NotRecorded,   // VERSION missing or empty
    ThisBuild,     // this version word and this build
    OtherBuild,    // this version word, another build
    OtherVersion,  // any other version word ("beta" included)
};
RecordState record_state(const QString& version, const QString& build);

// Where an install puts its files, from the environment when it is made.
class InstallLayout {
  public:
    static InstallLayout from_environment();

    QString home() const { return home_; }
    // The per-user program folder (~/.local/opt) and the preset installation folder in it.
    QString program_folder() const;
    QString preset_install_path() const;

    // The menu folder that holds the three entries, and the two files that
    // make it a submenu.
    QString menu_folder() const;
    QString menu_file() const;
    QString directory_entry() const;
    QString program_entry() const;    // "Sornavi BETA.desktop"
    QString uninstall_entry() const;  // "Uninstall.desktop"
    QString web_page_entry() const;   // "Sornavi Web Page.desktop"

    // The installed program and its icon in an installation folder.
    static QString program_file(const QString& install_path);
    static QString icon_file(const QString& install_path);
    // The decoding module, which goes where the program goes (see
    // encoder/audio/decoding_module.h).
    static QString decoding_module_file(const QString& install_path);

  private:
    QString home_;
    QString config_home_;
    QString data_home_;
};

// The shortcut record of a Windows shell link; fields apply by flags.
struct ShortcutSpec {
    enum Flags : std::uint32_t {
        kDescription = 1,
        kArguments = 2,
        kIcon = 4,
        kWorkingDirectory = 8,
        kHotKey = 16,
        kShowCommand = 32,
    };
    QString target;
    std::uint32_t flags = 0;
    QString description;
    QString arguments;  // a command line: blanks separate, double quotes group
    QString icon_path;
    std::int32_t icon_index = 0;
    QString working_directory;
    std::int32_t show_command = 0;
    std::uint16_t hot_key = 0;
};

// A desktop entry of type Application at link_path (a .desktop file), named
// after the file. Description becomes Comment, the icon path Icon, the working
// directory Path; a desktop entry has no place for an icon index, a show
// command or a hot key. False when the entry could not be written.
bool create_shell_shortcut(const QString& link_path, const ShortcutSpec& spec);
// A desktop entry of type Link at link_path. False when it could not be written.
bool create_web_shortcut(const QString& link_path, const QString& address);

// Creates the menu folder and the directory entry and menu file that show it
// as the submenu "Sornavi" listing the three entries. False on any failure.
bool create_menu_folder(const InstallLayout& layout);
// Deletes the three entries, then the menu folder when nothing else is left in
// it, and with the folder the files that made it a submenu. Failures are ignored.
void remove_menu_entries(const InstallLayout& layout);

// Copies the file at source to target through a temporary file in the target's
// folder and a rename, so a running copy of the target is replaced, never
// overwritten in place. Keeps the source's permissions.
bool copy_program(const QString& source, const QString& target);

// Why folder must not be handed to the removal command, or nothing when it
// may. Refused: an empty or relative path, the root, the home folder and any
// folder that holds it (also when reached through symbolic links).
std::optional<QString> removal_refusal(const QString& folder, const QString& home);
// The removal command's argument vector: rm -r -f -- <folder> when the folder
// holds nothing but what an install writes (or does not exist); otherwise the
// command that removes only those files (installed_files_removal_command), so
// the user's own files in a folder they chose survive the uninstall.
QStringList removal_command(const QString& folder);
// Replaces this process with the removal command (no shell). Returns
// only when the command could not be started.
void exec_removal_command(const QString& folder);

// The names an install writes into its folder: the program, its icon, the
// decoding module and the temporary copies of the program and the module.
QStringList installed_file_names();
// True when folder holds nothing but plain files of those names (or does not
// exist); false for a symbolic link to a folder, or a folder holding anything
// else, links of our names included.
bool holds_only_installed_files(const QString& folder);
// rm -f -- <folder>/<name> for each of those names.
QStringList installed_files_removal_command(const QString& folder);

}  // namespace sornavi
