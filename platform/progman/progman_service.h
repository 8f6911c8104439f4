#pragma once

// The PROGMAN service: Program Manager's group commands carried out on the
// user's XDG menus. A group is a submenu under Applications: a menu file in
// $XDG_CONFIG_HOME/menus/applications-merged, a directory entry in
// $XDG_DATA_HOME/desktop-directories that titles it, and one desktop entry per
// item in $XDG_DATA_HOME/applications. The menu includes the entries by a
// category of the group's own, so it is written once, when the group is
// made, whatever number of items follow. The group named Startup (any case, as
// Program Manager's names go) is the autostart folder $XDG_CONFIG_HOME/autostart.
//
// As with Program Manager, item commands act on the current group, the one
// last created or shown, and a command that has nothing to act on (no current
// group, an item that is not there) is dropped without a word. A file that
// cannot be written or removed is another matter: the request is refused, so
// the caller learns that its group or item was not made (or not removed).

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/dde/dde.h"
#include "platform/progman/progman_commands.h"

namespace platform::progman {

// The folders the service writes to, taken from the environment (HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME, WINEPREFIX) when the service starts a
// conversation.
struct Roots {
    QString config_home;
    QString data_home;
    QString wine_prefix;
    bool wine_prefix_from_environment = false;
    static Roots from_environment();
};

// Where one group lives on disk. Names are compared without regard to case.
// The files of a group are named for the group and the wine prefix, so that
// the same group made from two prefixes of one user are two groups.
class GroupFiles {
  public:
    GroupFiles(const Roots& roots, const QString& group);

    // The same group under the names its files had before they were told
    // apart by prefix (the group's name alone), which an uninstall still
    // removes when they start programs of this prefix.
    GroupFiles shared_names() const;

    bool is_startup() const { return startup_; }
    // The submenu's name and the prefix of its files.
    QString id() const { return id_; }
    // The category the group's item entries carry, by which its menu
    // includes them.
    QString category() const;
    QString menu_path() const;       // empty for the Startup group
    QString directory_path() const;  // empty for the Startup group
    // The folder of the group's item entries.
    QString items_folder() const;
    QString item_path(const QString& caption) const;
    // The item entries present on disk, sorted by file name.
    QStringList item_files() const;

    // Whether the desktop entry at path starts a program of this group's
    // prefix (or names the prefix for wine).
    bool starts_in_prefix(const QString& path) const;

  private:
    Roots roots_;
    bool startup_;
    QString id_;
    QString group_;
};

// How an item's command line becomes a command: a Windows program (.exe, .com,
// .bat, or any path written X:\...) starts through wine, with the wine prefix
// named when it came from the environment; a Windows path maps onto the
// Windows file tree (platform/wintree). A command line that begins with a
// quote holds the program in quotes and arguments after it; otherwise the
// whole line is the program, because install paths often hold blanks.
struct ItemCommand {
    QStringList exec;  // empty when there is no program
    QString program;   // the program's path on this system
};
ItemCommand item_command(const Roots& roots, const QString& command_line);

// One conversation's worth of the service.
class ProgManConversation : public DdeConversation {
  public:
    explicit ProgManConversation(Roots roots);
    // False when a file of a command could not be written or removed.
    bool execute(const QString& command) override;
    // Carries out one command; false when it could not (for whatever
    // reason, the ones execute passes over included).
    bool run(const Command& command);
    std::optional<QString> current_group() const { return current_; }

  private:
    bool create_group(const QStringList& args);
    bool show_group(const QStringList& args);
    bool delete_group(const QStringList& args);
    bool add_item(const QStringList& args);
    bool delete_item(const QStringList& args);
    bool group_exists(const GroupFiles& group) const;
    // A menu under the shared names lists its entries by file name.
    bool rewrite_menu(const GroupFiles& group);
    // Removes what is left of the group under its shared names and belongs
    // to this prefix; the item of caption alone when one is given.
    bool remove_shared(const GroupFiles& group, const std::optional<QString>& caption);

    // Notes a file that could not be written or removed; returns Done.
    bool written(bool done);

    Roots roots_;
    std::optional<QString> current_;
    bool write_failed_ = false;
};

// Registers the service as "PROGMAN" / "PROGMAN" in this process.
void register_progman_service();

}  // namespace platform::progman
