// Program Manager's command language on any text: the parser never crashes
// or hangs, and the commands the setup program sends come back exactly, for
// any group name, program path and caption its quoting can carry.
#include <QRegularExpression>
#include <QString>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/progman/progman_commands.h"

using platform::progman::Command;
using platform::progman::parse_commands;

namespace {

bool is_blank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// An unquoted argument runs to a comma or to a ")" that ends the command, and
// loses the blanks around it; nor may it look like a quoted one. An empty one
// alone in its parentheses is no argument at all.
bool carried_unquoted(const QString& text) {
    if (text.isEmpty()) return false;
    static const QRegularExpression ends(QStringLiteral("\\)[ \\t\\r\\n]*\\]"));
    if (text.contains(u',') || text.contains(ends)) return false;
    if (!text.isEmpty() && (is_blank(text.front()) || is_blank(text.back()))) return false;
    return !text.startsWith(u'"');
}

// A quoted argument ends at the first quote followed by blanks and a comma,
// or by the ")" and "]" that end the command.
bool carried_quoted(const QString& text) {
    static const QRegularExpression ends(QStringLiteral("\"[ \\t\\r\\n]*(,|\\)[ \\t\\r\\n]*\\])"));
    return !text.contains(ends);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(input);
    if (const auto commands = parse_commands(text)) {
        for (const Command& c : *commands) FUZZ_CHECK(!c.name.isEmpty());
        // Parsing is a function of the text alone.
        FUZZ_CHECK(parse_commands(text) == commands);
    }
    // The input as the group name or program path (up to the first NUL) and
    // the caption (after it), in the commands the setup program builds.
    const qsizetype nul = text.indexOf(QChar(0));
    const QString path = nul < 0 ? text : text.left(nul);
    const QString caption = nul < 0 ? QString() : text.mid(nul + 1);
    if (!carried_unquoted(path) || !carried_quoted(caption)) return 0;
    const QString sent =
        QStringLiteral("[CreateGroup(%1)][ShowGroup(%1, 1)][AddItem(%1, \"%2\", %1)]")
            .arg(path, caption);
    const auto commands = parse_commands(sent);
    FUZZ_CHECK(commands.has_value());
    const std::vector<Command> expected = {
        {QStringLiteral("CreateGroup"), {path}},
        {QStringLiteral("ShowGroup"), {path, QStringLiteral("1")}},
        {QStringLiteral("AddItem"), {path, caption, path}},
    };
    FUZZ_CHECK(*commands == expected);
    return 0;
}
