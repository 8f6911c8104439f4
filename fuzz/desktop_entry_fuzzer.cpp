// Desktop entries with any caption, comment, icon, folder, address and
// command: the written file is one [Desktop Entry] group that reads back as
// the entry that was written, or the entry is refused as a whole.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/desktopentry/desktop_entry.h"

namespace de = platform::desktopentry;

namespace {

// Tab, newline and carriage return do not count, as the key file format has escapes for them. DEL
// (0x7f) does count.
bool is_bare_control(QChar c) {
    const char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7f;
}

bool has_bare_control(const QString& s) {
    return std::any_of(s.begin(), s.end(), is_bare_control);
}

QString without_bare_controls(QString s) {
    s.removeIf(is_bare_control);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no type byte to read, and the field length below would be -1.
    if (size == 0) return 0;
    // The first byte picks the type; the rest are fields split at NUL bytes:
    // name, comment, icon, folder, address, then the command's arguments.
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1).split('\0');
    // A field the input does not reach is an empty string. Malformed UTF-8 becomes replacement
    // characters, so every later comparison works on decoded text.
    auto field = [&](qsizetype i) {
        return i < fields.size() ? QString::fromUtf8(fields[i]) : QString();
    };
    de::DesktopEntry entry;
    entry.type = de::EntryType(data[0] % 3);
    entry.name = field(0);
    entry.comment = field(1);
    entry.icon = field(2);
    entry.path = field(3);
    entry.url = field(4);
    // At most four arguments, fields 5 to 8. With five fields or fewer the command stays empty.
    for (qsizetype i = 5; i < fields.size() && i < 9; ++i) entry.exec << field(i);

    // Escaping has to round-trip on the raw values, even those with controls that the whole entry
    // would drop or refuse.
    for (const QString& value : {entry.name, entry.comment, entry.icon})
        FUZZ_CHECK(de::unescape_value(de::escape_value(value)) == value);
    const std::optional<QString> exec = de::exec_line(entry.exec);
    if (exec) FUZZ_CHECK(de::split_exec_line(*exec) == entry.exec);

    const std::optional<QByteArray> text = de::entry_text(entry);
    // Controls are dropped from the name and comment but refuse the entry in the icon, folder or
    // address, whatever its type. A name of just 0x01 becomes empty, so that entry is refused too.
    const QString name = without_bare_controls(entry.name);
    const bool writable = !name.isEmpty() && !has_bare_control(entry.icon) &&
                          !has_bare_control(entry.path) && !has_bare_control(entry.url) &&
                          (entry.type != de::EntryType::Application || exec.has_value()) &&
                          (entry.type != de::EntryType::Link || !entry.url.isEmpty());
    // Checked both ways: refusing a writable entry fails just as writing an unwritable one does.
    FUZZ_CHECK(text.has_value() == writable);
    if (!text) return 0;

    const std::optional<de::KeyFile> file = de::parse_key_file(*text);
    FUZZ_CHECK(file.has_value());
    // A newline followed by "[X]" in a value would start a second group if it were written
    // unescaped.
    FUZZ_CHECK(file->groups.size() == 1);
    const std::optional<de::DesktopEntry> back = de::parse_entry(*text);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->type == entry.type);
    FUZZ_CHECK(back->name == name);
    const QString comment = without_bare_controls(entry.comment);
    // A comment equal to the name reads back empty, compared after stripping: name "Radio" plus
    // 0x01 and comment "Radio" match.
    FUZZ_CHECK(back->comment == (comment == name ? QString() : comment));
    FUZZ_CHECK(back->icon == entry.icon);
    const bool application = entry.type == de::EntryType::Application;
    const bool link = entry.type == de::EntryType::Link;
    // The command and folder survive only for an application and the address only for a link; for
    // other types they are expected empty.
    FUZZ_CHECK(back->exec == (application ? entry.exec : QStringList()));
    FUZZ_CHECK(back->path == (application ? entry.path : QString()));
    FUZZ_CHECK(back->url == (link ? entry.url : QString()));
    FUZZ_CHECK(back->categories.isEmpty());
    FUZZ_CHECK(!back->no_display);
    return 0;
}
