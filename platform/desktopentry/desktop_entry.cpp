/*
 * Turns a DesktopEntry into the text of a key file and reads such text back. On the way out,
 * entry_text adds one key=value line at a time; Exec passes through two layers, the quoting of
 * exec_line and then escape_value. On the way in, parse_key_file keeps the values as written and
 * parse_entry undoes those layers in the reverse order. The two halves mirror each other, so a
 * change to an escape or quoting rule has to be made in both.
 */
#include "platform/desktopentry/desktop_entry.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace platform::desktopentry {

namespace {

bool is_blank(QChar c) {
    return c == u' ' || c == u'\t';
}

// Control characters that no escape sequence covers. A string value must not
// carry them; in a display text they are dropped, since they show as nothing.
bool is_bare_control(QChar c) {
    // Tab, newline and carriage return are let through because escape_value has an escape for each
    // of them.
    const char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7f;
}

bool has_bare_control(const QString& s) {
    for (QChar c : s)
        if (is_bare_control(c)) return true;
    return false;
}

QString without_bare_controls(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (!is_bare_control(c)) out += c;
    return out;
}

// Characters that make an Exec argument need quotes.
bool is_exec_reserved(QChar c) {
    // The percent sign is not in this list: it is doubled whether or not the argument is quoted,
    // so 50% becomes 50%% without quotes.
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

const char* type_name(EntryType type) {
    switch (type) {
        case EntryType::Application:
            return "Application";
        case EntryType::Link:
            return "Link";
        case EntryType::Directory:
            return "Directory";
    }
    return "Application";
}

// The value must already be escaped: a raw newline in it would end the line, and the rest would be
// read as a further key or group.
void add_line(QString& text, const char* key, const QString& escaped_value) {
    text += QLatin1String(key);
    text += u'=';
    text += escaped_value;
    text += u'\n';
}

bool is_key_char(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'-';
}

bool is_locale_char(QChar c) {
    return is_key_char(c) || c == u'_' || c == u'@' || c == u'.';
}

// Accepts a plain key or one with a locale suffix. For "Name[de]" the first loop stops at i = 4
// and 8 - 4 leaves room for brackets with content; "Name[]" leaves only 2 and is refused.
bool valid_key(const QString& key) {
    qsizetype i = 0;
    while (i < key.size() && is_key_char(key[i])) ++i;
    if (i == 0) return false;
    if (i == key.size()) return true;
    if (key[i] != u'[' || !key.endsWith(u']') || key.size() - i < 3) return false;
    for (qsizetype j = i + 1; j < key.size() - 1; ++j)
        if (!is_locale_char(key[j])) return false;
    return true;
}

// Returns nullopt_t, which converts to an empty optional of whatever type the calling reader
// returns. The caller may pass no error string.
std::nullopt_t fail(QString* error, const QString& reason) {
    if (error) *error = reason;
    return std::nullopt;
}

}  // namespace

QString escape_value(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    // Only the outermost blank at each end needs \s: in "  a" the first becomes \s and the second
    // stands behind it, out of reach of a reader that trims. A text of one space is both first and
    // last and becomes a single \s.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u' ' && (i == 0 || i == value.size() - 1))
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

QString unescape_value(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has no partner and is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Taking both characters of the pair at once keeps an escaped backslash from starting
        // another escape: \\n yields a backslash and the letter n, not a newline.
        const QChar next = value[++i];
        if (next == u's')
            out += u' ';
        else if (next == u'n')
            out += u'\n';
        else if (next == u't')
            out += u'\t';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'\\')
            out += u'\\';
        else {
            out += c;
            out += next;
        }
    }
    return out;
}

QString quote_exec_argument(const QString& argument) {
    // An empty argument has to be written as "", or it would vanish between the blanks of the
    // joined line.
    bool needs_quotes = argument.isEmpty();
    for (QChar c : argument)
        if (is_exec_reserved(c)) needs_quotes = true;
    QString out;
    out.reserve(argument.size() + 4);
    if (needs_quotes) out += u'"';
    for (QChar c : argument) {
        if (c == u'%') {
            out += QLatin1String("%%");
            continue;
        }
        // Inside quotes these four characters still need a backslash. The argument 5% $x comes out
        // as "5%% \$x".
        if (needs_quotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) out += u'\\';
        out += c;
    }
    if (needs_quotes) out += u'"';
    return out;
}

std::optional<QString> exec_line(const QStringList& argv) {
    // An empty first argument is refused as well, since it names no program; later arguments may
    // be empty.
    if (argv.isEmpty() || argv.first().isEmpty()) return std::nullopt;
    QStringList quoted;
    for (const QString& arg : argv) {
        if (has_bare_control(arg)) return std::nullopt;
        quoted << quote_exec_argument(arg);
    }
    return quoted.join(u' ');
}

// Works on one argument at a time in two stages: the quotes and backslashes are undone into raw,
// then the percent signs are undone into arg. Arguments are separated by spaces only; an unquoted
// tab is a reserved character and fails.
std::optional<QStringList> split_exec_line(const QString& exec) {
    QStringList argv;
    qsizetype i = 0;
    const qsizetype n = exec.size();
    while (true) {
        while (i < n && exec[i] == u' ') ++i;
        if (i == n) break;
        QString raw;
        if (exec[i] == u'"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = exec[i++];
                if (c == u'"') {
                    closed = true;
                    break;
                }
                if (c == u'\\') {
                    if (i == n) return std::nullopt;
                    const QChar next = exec[i++];
                    // Only the characters that quote_exec_argument puts a backslash before may
                    // follow one here.
                    if (next != u'"' && next != u'`' && next != u'$' && next != u'\\')
                        return std::nullopt;
                    raw += next;
                } else {
                    raw += c;
                }
            }
            if (!closed) return std::nullopt;
            // A closing quote must end the argument, so "a"b is refused instead of being joined to
            // ab.
            if (i < n && exec[i] != u' ') return std::nullopt;
        } else {
            while (i < n && exec[i] != u' ') {
                // This also catches a quote in the middle of a bare word, as in a"b".
                if (is_exec_reserved(exec[i])) return std::nullopt;
                raw += exec[i++];
            }
        }
        QString arg;
        for (qsizetype j = 0; j < raw.size(); ++j) {
            // Percent signs count the same inside and outside quotes. In %%f the pair gives one
            // percent sign and is skipped whole, leaving the text %f; a single %f or a percent
            // sign at the end fails.
            if (raw[j] != u'%') {
                arg += raw[j];
            } else if (j + 1 < raw.size() && raw[j + 1] == u'%') {
                arg += u'%';
                ++j;
            } else {
                return std::nullopt;
            }
        }
        argv << arg;
    }
    // An empty or blank value holds no program.
    if (argv.isEmpty()) return std::nullopt;
    return argv;
}

std::optional<QByteArray> entry_text(const DesktopEntry& entry) {
    const QString name = without_bare_controls(entry.name);
    if (name.isEmpty()) return std::nullopt;
    // Unlike the name and comment, these are refused and not cleaned: dropping a character would
    // make them point to a different file or address.
    if (has_bare_control(entry.icon) || has_bare_control(entry.path) || has_bare_control(entry.url))
        return std::nullopt;

    QString text = QStringLiteral("[Desktop Entry]\n");
    add_line(text, "Type", QLatin1String(type_name(entry.type)));
    add_line(text, "Version", QStringLiteral("1.0"));
    add_line(text, "Name", escape_value(name));
    const QString comment = without_bare_controls(entry.comment);
    // A comment equal to the name says nothing, and validators warn about it.
    if (!comment.isEmpty() && comment != name) add_line(text, "Comment", escape_value(comment));
    if (!entry.icon.isEmpty()) add_line(text, "Icon", escape_value(entry.icon));
    switch (entry.type) {
        case EntryType::Application: {
            const auto exec = exec_line(entry.exec);
            if (!exec) return std::nullopt;
            // The quoting comes first and the string escaping last. An argument of one backslash
            // becomes "\\" when quoted and "\\\\" in the file; parse_entry relies on this order.
            add_line(text, "Exec", escape_value(*exec));
            if (!entry.path.isEmpty()) add_line(text, "Path", escape_value(entry.path));
            break;
        }
        case EntryType::Link:
            if (entry.url.isEmpty()) return std::nullopt;
            add_line(text, "URL", escape_value(entry.url));
            break;
        case EntryType::Directory:
            break;
    }
    // Categories set on a Directory entry are left out without an error.
    if (!entry.categories.isEmpty() && entry.type != EntryType::Directory) {
        QString list;
        for (const QString& category : entry.categories) {
            if (category.isEmpty() || has_bare_control(category)) return std::nullopt;
            // The backslashes have to be doubled before the semicolons get theirs. The other way
            // round, a;b would end up as a\\;b, which reads as an escaped backslash followed by a
            // separator.
            list += escape_value(category).replace(u';', QLatin1String("\\;"));
            // Each item is closed by a semicolon, the last one too.
            list += u';';
        }
        add_line(text, "Categories", list);
    }
    if (entry.no_display) add_line(text, "NoDisplay", QStringLiteral("true"));
    return text.toUtf8();
}

bool write_file_atomically(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A short write must not reach commit, which would put the truncated text in place of the old
    // file.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // The target is replaced only here; when an earlier step fails, an existing file keeps its
    // content.
    return file.commit();
}

// The text is complete before the path is touched, so an invalid entry neither creates folders nor
// changes an existing file.
bool write_entry(const QString& path, const DesktopEntry& entry) {
    const auto text = entry_text(entry);
    return text && write_file_atomically(path, *text);
}

// Null means the key is absent, while a key with nothing after "=" gives a pointer to an empty
// string. The pointer leads into entries and is good only until that vector changes.
const QString* KeyFileGroup::raw_value(const QString& key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

const KeyFileGroup* KeyFile::group(const QString& name) const {
    for (const KeyFileGroup& g : groups)
        if (g.name == name) return &g;
    return nullptr;
}

std::optional<KeyFile> parse_key_file(const QByteArray& bytes, QString* error) {
    // A NUL byte is valid UTF-8, so the decoder would not report it.
    if (bytes.contains('\0')) return fail(error, QStringLiteral("NUL byte"));
    // Stateless makes a sequence cut off at the end of the input an error; otherwise the decoder
    // would hold it back and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError()) return fail(error, QStringLiteral("invalid UTF-8"));

    KeyFile file;
    // A final newline yields one more empty line, which is skipped like other empty lines.
    // Carriage returns are not stripped, so a header that ends in one counts as broken.
    const QStringList lines = text.split(u'\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        const QString& line = lines[number];
        const QString where = QStringLiteral("line %1: ").arg(number + 1);
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']') || line.size() < 3)
                return fail(error, where + QStringLiteral("broken group header"));
            const QString name = line.mid(1, line.size() - 2);
            for (QChar c : name)
                if (c == u'[' || c == u']' || c.unicode() < 0x20 || c.unicode() == 0x7f)
                    return fail(error, where + QStringLiteral("bad group name"));
            if (file.group(name)) return fail(error, where + QStringLiteral("duplicate group"));
            file.groups.push_back({name, {}});
            continue;
        }
        // The first "=" divides the line; later ones belong to the value, as in Exec=prog a=b.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) return fail(error, where + QStringLiteral("neither comment, group nor entry"));
        // Guards groups.back() below, which needs at least one group.
        if (file.groups.empty())
            return fail(error, where + QStringLiteral("entry before the first group"));
        QString key = line.left(eq);
        while (!key.isEmpty() && is_blank(key.back())) key.chop(1);
        if (!valid_key(key)) return fail(error, where + QStringLiteral("bad key"));
        // Blanks after "=" are lost here, which is why escape_value writes a leading space as \s.
        // Trailing blanks are kept.
        qsizetype start = eq + 1;
        while (start < line.size() && is_blank(line[start])) ++start;
        // The reference holds only for this line: the next group header may move the vector's
        // elements.
        KeyFileGroup& group = file.groups.back();
        if (group.raw_value(key))
            return fail(error, where + QStringLiteral("duplicate key ") + key);
        group.entries.emplace_back(key, line.mid(start));
    }
    return file;
}

std::optional<DesktopEntry> parse_entry(const QByteArray& bytes, QString* error) {
    const auto file = parse_key_file(bytes, error);
    if (!file) return std::nullopt;
    if (file->groups.empty() || file->groups.front().name != QLatin1String("Desktop Entry"))
        return fail(error, QStringLiteral("first group is not [Desktop Entry]"));
    const KeyFileGroup& group = file->groups.front();
    // A missing key and an empty value both give an empty string. Of the keys read this way only
    // Type is required; the others may be absent.
    auto value = [&](const char* key) {
        const QString* raw = group.raw_value(QLatin1String(key));
        return raw ? unescape_value(*raw) : QString();
    };

    DesktopEntry entry;
    const QString type = value("Type");
    if (type == QLatin1String("Application"))
        entry.type = EntryType::Application;
    else if (type == QLatin1String("Link"))
        entry.type = EntryType::Link;
    else if (type == QLatin1String("Directory"))
        entry.type = EntryType::Directory;
    else
        return fail(error, QStringLiteral("unknown Type"));
    entry.name = value("Name");
    entry.comment = value("Comment");
    entry.icon = value("Icon");
    entry.path = value("Path");
    entry.url = value("URL");
    entry.no_display = value("NoDisplay") == QLatin1String("true");
    // Exec may be missing, as it is for links and directories, but when present it has to split
    // cleanly. The string escapes go first, because the quoting was applied beneath them.
    if (const QString* raw = group.raw_value(QStringLiteral("Exec"))) {
        const auto argv = split_exec_line(unescape_value(*raw));
        if (!argv) return fail(error, QStringLiteral("broken Exec"));
        entry.exec = *argv;
    }
    // The list is split while still escaped, since after unescaping a semicolon inside an item
    // would look like a separator.
    if (const QString* raw = group.raw_value(QStringLiteral("Categories"))) {
        QString item;
        for (qsizetype i = 0; i < raw->size(); ++i) {
            if ((*raw)[i] == u'\\' && i + 1 < raw->size()) {
                // \; is a semicolon inside an item; any other escape is left
                // for the string unescaping below.
                if ((*raw)[i + 1] == u';') {
                    item += u';';
                } else {
                    // Both characters are copied and passed over together. In X-c\\; the second
                    // backslash therefore cannot claim the semicolon, which ends the item.
                    item += (*raw)[i];
                    item += (*raw)[i + 1];
                }
                ++i;
            } else if ((*raw)[i] == u';') {
                entry.categories << unescape_value(item);
                item.clear();
            } else {
                item += (*raw)[i];
            }
        }
        // Accepts a list whose last item has no closing semicolon; with one, item is empty here
        // and no blank category is added.
        if (!item.isEmpty()) entry.categories << unescape_value(item);
    }
    return entry;
}

}  // namespace platform::desktopentry
