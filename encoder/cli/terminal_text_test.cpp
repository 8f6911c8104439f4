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
             Case{"tab\there", "tab?here"},
         }) {
        EXPECT_EQ(printable_name(c.name), c.shown) << c.name;
    }
    // A line for standard error keeps its line breaks.
    EXPECT_EQ(printable_text("Could not find \"caf\xe9\".\n"), "Could not find \"caf\\xE9\".\n");
}

}  // namespace
}  // namespace sornavi
