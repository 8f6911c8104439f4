/*
 * Checks number parsing, the load and save passes of a dialog, and the edit-time limits on a
 * field. The dialog tests show a small three-field dialog, which loads its values, then change the
 * fields and accept or reject it. A scripted prompter collects the refusal boxes, so their text
 * and number can be compared. The limit tests work on a bare line edit and send it key presses,
 * because the rules under test act on typing.
 */
#include "platform/ddx/data_exchange.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <optional>

#include "platform/ddx/exchange_dialog.h"
#include "platform/prompter/testing/scripted_prompter.h"

using platform::DataExchange;
using platform::parse_unsigned;

namespace {

// Spaces and tabs around the digits and a single plus are accepted, while a newline or any minus
// is refused, even in " -0". The overflow rows matter because 4294967360 is 2^32 + 64: wrapped to
// 32 bits it would become 64 and pass a 64..256 range check.
TEST(ParseUnsigned, ReadsWhatTheFrameworkRead) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"0", 0u},
        {"64", 64u},
        {"0064", 64u},
        {" 64", 64u},
        {"64  ", 64u},
        {"\t 256 \t", 256u},
        {"+5", 5u},
        {" +0", 0u},
        {"4294967295", 4294967295u},
        // Refused: nothing to read, signs, stray characters.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"a12", std::nullopt},
        {"1 2", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"+-1", std::nullopt},
        {"-1", std::nullopt},
        {" -0", std::nullopt},
        {"- 1", std::nullopt},
        {"\n5", std::nullopt},
        {"\xef\xbc\x91\xef\xbc\x92", std::nullopt},  // full-width digits
        // Past 32 bits: refused, never wrapped round into a small value.
        {"4294967296", std::nullopt},
        {"4294967360", std::nullopt},            // wraps to 64
        {"18446744073709551680", std::nullopt},  // wraps to 64 in 64 bits
        {"99999999999999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_unsigned(QString::fromUtf8(c.text)), c.value);
    }
}

// A dialog with the three kinds of field, in this validation order:
// a number in 64..256, a text of at most 4 characters, any number.
class ThreeFields : public platform::ExchangeDialog {
  public:
    // The second member, the box's text, stays empty because each refusal fills in its own.
    ThreeFields()
        : ExchangeDialog({QStringLiteral("Program"), QString(), platform::MessageIcon::Exclamation,
                          platform::MessageButtons::Ok}) {
        // The loop runs over the addresses of the pointers, so it sets the members themselves; the
        // dialog is the parent and frees the fields.
        for (auto* f : {&rate_field, &text_field, &level_field}) *f = new QLineEdit(this);
    }

    QLineEdit* rate_field;
    QLineEdit* text_field;
    QLineEdit* level_field;
    // The starting values pass every check (128 is in range, ".mp3" has exactly 4 characters), so
    // a refusal in a test comes from what the test typed in.
    std::uint32_t rate = 128;
    QString text = QStringLiteral(".mp3");
    std::uint32_t level = 1;

  protected:
    // min_max takes rate by value, yet it gets the number just read, because since C++17 the call
    // to its left is evaluated before its arguments. If text() refuses, the checks and fields
    // after it do nothing.
    void do_data_exchange(DataExchange& dx) override {
        dx.text(rate_field, rate).min_max(rate, 64, 256);
        dx.text(text_field, text).max_chars(text, 4);
        dx.text(level_field, level);
    }
};

TEST(DataExchange, LoadsValuesAndLimitsWhenShown) {
    ThreeFields dialog;
    EXPECT_EQ(dialog.rate_field->text(), "");
    dialog.show();
    EXPECT_EQ(dialog.rate_field->text(), "128");
    EXPECT_EQ(dialog.text_field->text(), ".mp3");
    EXPECT_EQ(dialog.level_field->text(), "1");

    // The limit stops typing at 4 characters.
    dialog.text_field->clear();
    // At "abcd" the proposed "abcde" has 5 characters, over the limit and no shorter than before,
    // so the last key is refused.
    QTest::keyClicks(dialog.text_field, "abcde");
    EXPECT_EQ(dialog.text_field->text(), "abcd");
}

// Several rows are wrong in more than one field: "63", "abcde" and "x" are all bad, but only the
// range message for the first may appear.
TEST(DataExchange, RefusesTheFirstBadFieldInOrderAndKeepsTheValues) {
    struct Case {
        const char* rate;
        const char* text;
        const char* level;
        const char* message;  // nullptr: accepted
        // Accepted rows hold -1, which is not used as an index because the loop continues before
        // that point.
        int focused;          // 0 rate, 1 text, 2 level
    } cases[] = {
        {"64", ".abc", "0", nullptr, -1},
        {" 256 ", "", "12", nullptr, -1},
        {"63", "abcde", "x", "Please enter an integer between 64 and 256.", 0},
        {"257", ".mp3", "1", "Please enter an integer between 64 and 256.", 0},
        {"abc", "abcde", "x", "Please enter a positive integer.", 0},
        {"", ".mp3", "1", "Please enter a positive integer.", 0},
        {"4294967360", ".mp3", "1", "Please enter a positive integer.", 0},
        {"128", "abcde", "x", "Please enter no more than 4 characters.", 1},
        {"128", ".mp3", "-1", "Please enter a positive integer.", 2},
        {"128", ".mp3", "", "Please enter a positive integer.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + "|" + c.text + "|" + c.level);
        platform::ScriptedPrompter prompter;
        ThreeFields dialog;
        // Showing the dialog loads its values into the fields, so the case's texts have to be set
        // afterwards or they would be overwritten.
        dialog.show();
        QLineEdit* fields[] = {dialog.rate_field, dialog.text_field, dialog.level_field};
        dialog.rate_field->setText(QString::fromUtf8(c.rate));
        dialog.text_field->setText(QString::fromUtf8(c.text));  // the program may put more in
        dialog.level_field->setText(QString::fromUtf8(c.level));
        // Focus starts on the first field, so finding it on the second or third proves that the
        // refusal moved it.
        dialog.rate_field->setFocus();
        dialog.accept();

        if (!c.message) {
            EXPECT_TRUE(prompter.messages().empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.rate, parse_unsigned(QString::fromUtf8(c.rate)).value());
            EXPECT_EQ(dialog.text, c.text);
            EXPECT_EQ(dialog.level, parse_unsigned(QString::fromUtf8(c.level)).value());
            continue;
        }
        // An ASSERT, since the next line reads element 0 and needs it to exist.
        ASSERT_EQ(prompter.messages().size(), 1u);  // only the first refusal
        const auto& box = prompter.messages()[0];
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.caption, "Program");
        EXPECT_EQ(box.icon, platform::MessageIcon::Exclamation);
        EXPECT_EQ(box.buttons, platform::MessageButtons::Ok);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), fields[c.focused]);
        EXPECT_EQ(fields[c.focused]->selectedText(), fields[c.focused]->text());
        // Fields after the refused one were never read.
        if (c.focused < 2) {
            // Still the starting value. The refused field's own value is not compared here: text()
            // stores a string or a parsed number before max_chars or min_max checks it.
            EXPECT_EQ(dialog.level, 1u);
        }
        if (c.focused < 1) {
            EXPECT_EQ(dialog.text, ".mp3");
        }
    }
}

// All three new texts would pass validation, so the values stay as they were because of the reject
// and not because of a refusal.
TEST(DataExchange, RejectLeavesTheValues) {
    platform::ScriptedPrompter prompter;
    ThreeFields dialog;
    dialog.show();
    dialog.rate_field->setText("200");
    dialog.text_field->setText("x");
    dialog.level_field->setText("9");
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.rate, 128u);
    EXPECT_EQ(dialog.text, ".mp3");
    EXPECT_EQ(dialog.level, 1u);
    EXPECT_TRUE(prompter.messages().empty());
}

// A text longer than the limit that the program put into the field is shown
// whole (not cut into a different valid value) and is refused on OK; the user
// can shorten it but not lengthen it.
TEST(LimitText, KeepsALongerTextWholeAndLetsItOnlyShrink) {
    QLineEdit field;
    field.setText("/a/long/path");
    platform::limit_text(&field, 4);
    EXPECT_EQ(field.text(), "/a/long/path");
    field.setFocus();
    // Puts the cursor at the end with nothing selected, so the next key appends instead of
    // replacing text.
    field.end(false);
    // The text would grow from 12 to 13 characters, over the limit and not shorter, so the key is
    // refused.
    QTest::keyClick(&field, Qt::Key_X);
    EXPECT_EQ(field.text(), "/a/long/path");
    // Now 11 characters are proposed after 12: still over the limit of 4, but shorter, so the
    // filter lets it through.
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "/a/long/pat");
    // Once the text is back under the limit, the field behaves like any limited one and stops at 4
    // characters.
    field.clear();
    QTest::keyClicks(&field, "12345");
    EXPECT_EQ(field.text(), "1234");
}

TEST(DigitsOnly, TakesOnlyDigitsAndCombinesWithALimit) {
    QLineEdit field;
    platform::digits_only(&field);
    QTest::keyClicks(&field, "1a2 -3+");
    EXPECT_EQ(field.text(), "123");
    // The limit goes into the filter that digits_only already installed; a second validator would
    // replace the first and lose the digits rule. From "123" only the 4 still fits.
    platform::limit_text(&field, 4);
    QTest::keyClicks(&field, "456");
    EXPECT_EQ(field.text(), "1234");
    QTest::keyClicks(&field, "x");
    EXPECT_EQ(field.text(), "1234");
}

}  // namespace
