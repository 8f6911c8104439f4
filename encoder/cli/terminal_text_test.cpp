#include "encoder/cli/terminal_text.h"

#include <gtest/gtest.h>

namespace sornavi {
namespace {

TEST(TerminalText, NamesThatAreNotUtf8AreShownAsTheirBytes) {
    struct Case {
        const char* name;
        const char* shown;
    };
    for (const Case& c : {
             Case{"caf\xe9.wav", "caf\\xE9.wav"},                   // Latin-1
             Case{"café.wav", "café.wav"},                          // UTF-8 stays
             Case{"a\xc3", "a\\xC3"},                               // a sequence cut short
             Case{"\xc0\xaf", "\\xC0\\xAF"},                        // an overlong '/'
             Case{"\xed\xa0\x80", "\\xED\\xA0\\x80"},               // a surrogate
             Case{"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // beyond U+10FFFF
             Case{"\xf0\x9f\x8e\xb5.wav", "\xf0\x9f\x8e\xb5.wav"},  // U+1F3B5
             Case{"x\xc2\x9b"
                  "2Jy",
                  "x?2Jy"},  // U+009B, a terminal's CSI
             Case{"tab\there", "tab?here"}, Case{"new\nline", "new?line"},
             Case{"a\xe2\x80\xae"
                  "cba",
                  "a?cba"},                             // U+202E, right-to-left override
             Case{"\xe2\x81\xa6x\xe2\x81\xa9", "?x?"},  // U+2066, U+2069: isolates
             Case{"\xe2\x80\x8fy\xd8\x9c", "?y?"},      // U+200F, U+061C: marks
             Case{"p\xe2\x80\xa9q", "p?q"},             // U+2029, a paragraph's end
             Case{"\xe2\x80\x94", "\xe2\x80\x94"},      // U+2014, a dash, stays
         }) {
        EXPECT_EQ(printable_name(c.name), c.shown) << c.name;
    }
    // A line for standard error keeps its line breaks.
    EXPECT_EQ(printable_text("Could not find \"caf\xe9\".\n"), "Could not find \"caf\\xE9\".\n");
    // The reader's lines quote names raw: ESC, BEL and C1 controls in them
    // reach no terminal.
    EXPECT_EQ(printable_text("Could not find \"a\x1b]0;x\a\xc2\x9b"
                             "2J\tb\".\n"),
              "Could not find \"a?]0;x??2J?b\".\n");
}

}  // namespace
}  // namespace sornavi
