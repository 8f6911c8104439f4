#pragma once

// Desktop entries (.desktop and .directory files) written so that no value can
// add a key or change a command, and read back for checks. The writer follows
// the Desktop Entry Specification: string values are escaped (\s \n \t \r \\),
// Exec is built from an argument vector with its own quoting and %% for a
// literal percent sign.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace platform::desktopentry {

enum class EntryType { Application, Link, Directory };

struct DesktopEntry {
    EntryType type = EntryType::Application;
    QString name;     // required
    QString comment;  // optional
    QString icon;     // an icon name or an absolute file path; optional
    // Application: the program and its arguments (the program first).
    QStringList exec;
    // Application: the working folder; optional.
    QString path;
    // Link: the address.
    QString url;
    QStringList categories;
    bool no_display = false;
};

// Escapes a value of type string or localestring. Leading and trailing blanks
// become \s so that no reader trims them away.
QString escape_value(const QString& value);
// The inverse of escape_value. An unknown escape is kept as it stands.
QString unescape_value(const QString& value);

// One Exec argument, quoted when it holds a reserved character; a percent sign
// is doubled. This is the text before string escaping.
QString quote_exec_argument(const QString& argument);
// The Exec value (before string escaping) for an argument vector, or nothing
// when the vector is empty or an argument holds a character that no Exec value
// can carry (a control character other than tab, newline and carriage return).
std::optional<QString> exec_line(const QStringList& argv);
// Splits an Exec value (after string unescaping) back into its argument vector.
// Nothing when the quoting is broken or a field code other than %% is used.
std::optional<QStringList> split_exec_line(const QString& exec);

// The file's text, or nothing when the entry cannot be written validly (no
// name, no program, no address, or a control character in a path or command).
std::optional<QByteArray> entry_text(const DesktopEntry& entry);

// Writes bytes to a path through a temporary file in the same folder and a
// rename, creating missing parent folders, so a reader never sees half a file.
bool write_file_atomically(const QString& path, const QByteArray& bytes);
// entry_text then write_file_atomically.
bool write_entry(const QString& path, const DesktopEntry& entry);

// A parsed key file: groups in file order, each with its keys in file order and
// the values as they stand in the file (still escaped).
struct KeyFileGroup {
    QString name;
    std::vector<std::pair<QString, QString>> entries;
    const QString* raw_value(const QString& key) const;
};
struct KeyFile {
    std::vector<KeyFileGroup> groups;
    const KeyFileGroup* group(const QString& name) const;
};

// Strict reader: invalid UTF-8, a line that is no comment, group or entry, a
// key outside a group, a duplicate group or key all fail with a reason.
std::optional<KeyFile> parse_key_file(const QByteArray& bytes, QString* error = nullptr);
// Reads the [Desktop Entry] group (the first group) into an entry.
std::optional<DesktopEntry> parse_entry(const QByteArray& bytes, QString* error = nullptr);

}  // namespace platform::desktopentry
