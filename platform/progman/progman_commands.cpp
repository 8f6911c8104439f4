/*
 * Parses an execute string with a single forward cursor, pos_, over a view of the text. The loop
 * in commands() has command_at() read one bracketed command, which hands its parenthesised list to
 * arguments(). Where a quote or parenthesis could be either text or a delimiter, lookahead helpers
 * decide from what follows, without moving the cursor. A failure at any depth is passed up as
 * false and ends the whole parse.
 */
#include "platform/progman/progman_commands.h"

namespace platform::progman {

namespace {

bool is_blank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool is_name_char(QChar c, bool first) {
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    return first ? letter : letter || (c >= u'0' && c <= u'9');
}

class Parser {
  public:
    explicit Parser(QStringView text) : text_(text) {}

    std::optional<std::vector<Command>> commands() {
        std::vector<Command> result;
        skip_blanks();
        while (pos_ < text_.size()) {
            Command command;
            // One bad command also discards those already parsed, so callers never see a partial
            // list.
            if (!command_at(command)) return std::nullopt;
            result.push_back(std::move(command));
            skip_blanks();
        }
        return result;
    }

  private:
    void skip_blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }

    qsizetype after_blanks(qsizetype at) const {
        while (at < text_.size() && is_blank(text_[at])) ++at;
        return at;
    }

    bool at(qsizetype i, QChar c) const { return i < text_.size() && text_[i] == c; }

    // A ")" at i that closes the argument list: blanks, then "]".
    bool closes_command(qsizetype i) const { return at(i, u')') && at(after_blanks(i + 1), u']'); }

    // True when the argument ending just before i is followed by its
    // separator: blanks, then "," or the closing parenthesis.
    bool ends_argument(qsizetype i) const {
        const qsizetype next = after_blanks(i);
        return at(next, u',') || closes_command(next);
    }

    bool command_at(Command& command) {
        if (!at(pos_, u'[')) return false;
        ++pos_;
        skip_blanks();
        const qsizetype name_start = pos_;
        while (pos_ < text_.size() && is_name_char(text_[pos_], pos_ == name_start)) ++pos_;
        // Covers both "[]" and a name that starts with a digit, as in "[1A()]".
        if (pos_ == name_start) return false;
        command.name = text_.sliced(name_start, pos_ - name_start).toString();
        skip_blanks();
        if (at(pos_, u'(')) {
            ++pos_;
            if (!arguments(command.args)) return false;
            skip_blanks();
        }
        if (!at(pos_, u']')) return false;
        ++pos_;
        return true;
    }

    // From just after "(" to just after ")".
    bool arguments(QStringList& args) {
        skip_blanks();
        // "()" gives no arguments at all, whereas "(,)" goes through the loop twice and gives two
        // empty ones.
        if (closes_command(pos_)) {
            ++pos_;
            return true;
        }
        while (true) {
            skip_blanks();
            if (at(pos_, u'"')) {
                const qsizetype start = pos_ + 1;
                qsizetype close = start;
                while (true) {
                    while (close < text_.size() && text_[close] != u'"') ++close;
                    if (close == text_.size()) return false;
                    // In "a") b", the quote after a is followed by ")" and then b, not "]", so it
                    // stays in the argument and the search moves on to the quote after b.
                    if (ends_argument(close + 1)) break;
                    ++close;
                }
                args << text_.sliced(start, close - start).toString();
                pos_ = after_blanks(close + 1);
            } else {
                // In "Radio (FM))]" the first ")" is followed by another ")", so it is text; the
                // second is followed by "]" and ends the scan.
                const qsizetype start = pos_;
                while (pos_ < text_.size() && text_[pos_] != u',' && !closes_command(pos_)) ++pos_;
                if (pos_ == text_.size()) return false;
                qsizetype end = pos_;
                while (end > start && is_blank(text_[end - 1])) --end;
                args << text_.sliced(start, end - start).toString();
            }
            if (at(pos_, u',')) {
                ++pos_;
                continue;
            }
            // ends_argument and the scan above leave only the closing ")".
            ++pos_;
            return true;
        }
    }

    // Only a view: the caller's text must outlive the parser. Names and arguments are copied out
    // with toString().
    QStringView text_;
    qsizetype pos_ = 0;
};

}  // namespace

std::optional<std::vector<Command>> parse_commands(QStringView text) {
    return Parser(text).commands();
}

}  // namespace platform::progman
