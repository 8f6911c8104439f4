#pragma once

// Program Manager's command language: one or more [Command(arg, ...)] in one
// string. Arguments are separated by commas, may be double-quoted, and blanks
// around them do not count.
//
// The language has no escape character, so a closing quote is recognised by
// what follows it: blanks, then a comma, or a closing parenthesis that ends
// the command (blanks, then "]"). A quote anywhere else belongs to the
// argument, which lets a caption such as Say "Hi" through unchanged. An
// unquoted argument likewise runs to a comma or to the parenthesis that ends
// the command, so a name like "Radio (FM)" needs no quotes.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <vector>

namespace platform::progman {

struct Command {
    QString name;  // as written; callers compare it without regard to case
    QStringList args;
    bool operator==(const Command&) const = default;
};

// The commands of one execute string, or nothing when any part of it is not
// well-formed (then none of it is carried out).
std::optional<std::vector<Command>> parse_commands(QStringView text);

}  // namespace platform::progman
