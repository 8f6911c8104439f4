/*
 * Checks the settings dialog both on its own and as the main window opens it. Tests that build
 * SettingsDialog directly examine its layout and its validation; the others go through
 * with_settings_dialog(), which lets a callback act on the modal dialog and returns once it has
 * closed. The values under test travel from BatchSettings into the fields, through the validation
 * behind ACCEPT, and back into the main window's settings; a cancel or a refusal must leave those
 * settings alone. change_everything() supplies one known set of edits, while shown() compares
 * displayed texts and same() compares stored values.
 */
#include "encoder/app/settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "encoder/app/main_dialog.h"
#include "platform/dialogunits/dialog_units.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
using platform::DialogUnits;

namespace {

// Runs act on the settings dialog that open_settings() opens; a dialog that
// act leaves open is cancelled. Returns whether a settings dialog opened.
bool with_settings_dialog(MainDialog& main, std::function<void(SettingsDialog&)> act) {
    bool opened = false;
    // Queued before open_settings() because that call returns only after the dialog has closed.
    // The zero-delay timer fires inside the dialog's own event loop, while the locals captured by
    // reference are still alive.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        // With no modal settings dialog up, act is skipped and opened stays false, so the caller's
        // ASSERT_TRUE reports it.
        if (!dialog) return;
        opened = true;
        act(*dialog);
        // act may already have accepted or cancelled the dialog. One that is still open has to be
        // ended here, or its event loop would keep open_settings() from returning.
        if (dialog->isVisible()) dialog->reject();
    });
    main.open_settings();
    return opened;
}

// Replaces the text by key events rather than setText(), so limits on keyboard input apply; the
// ".mpeg" check depends on that. del() removes what selectAll() marked.
void set_text(QLineEdit* field, const QString& text) {
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
}

// Holds the displayed texts, not the stored values: a combo contributes its current text, so a
// wrong index shows up as a wrong word.
struct Shown {
    QString bit_rate, extension, level, mode, priority;
    bool operator==(const Shown&) const = default;
};
// Lets GoogleTest print both sides readably when an EXPECT_EQ on Shown fails.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << s.bit_rate.toStdString() << " | " << s.extension.toStdString() << " | "
              << s.level.toStdString() << " | " << s.mode.toStdString() << " | "
              << s.priority.toStdString();
}
Shown shown(const SettingsDialog& d) {
    // The order must follow the member declarations in Shown. All five are QString, so a swapped
    // pair would still compile.
    return {d.bit_rate_field()->text(), d.extension_field()->text(),
            d.compression_level_field()->text(), d.mode_combo()->currentText(),
            d.priority_combo()->currentText()};
}

bool same(const BatchSettings& a, const BatchSettings& b) {
    // Compares just the five settings the dialog edits. A difference in another member, such as
    // vbr_quality, goes unnoticed here; the test for settings the dialog does not show uses the
    // full operator== instead.
    return a.default_bit_rate == b.default_bit_rate && a.compression_level == b.compression_level &&
           a.mode_index == b.mode_index && a.priority_index == b.priority_index &&
           a.output_extension == b.output_extension;
}

// Changes every field and both combos away from the defaults.
void change_everything(SettingsDialog& d) {
    // Each value passes validation: 192 lies within 64 to 256 and ".abc" has exactly the 4
    // characters allowed. Index 3 is MONO and index 5 is HIGHEST, the last entries of their lists.
    // Tests that accept after this call repeat these numbers in their expectations, so change them
    // together.
    set_text(d.bit_rate_field(), "192");
    set_text(d.extension_field(), ".abc");
    set_text(d.compression_level_field(), "5");
    d.mode_combo()->setCurrentIndex(3);
    d.priority_combo()->setCurrentIndex(5);
}

}  // namespace

TEST(SettingsDialog, TemplateControlsAndChoiceLists) {
    SettingsDialog dialog{BatchSettings{}};
    // The dialog is not shown in this test, so it is initialised by hand before its controls are
    // looked up.
    dialog.initialise();
    const auto& du = DialogUnits::standard();
    EXPECT_EQ(dialog.windowTitle(), "sorNavi's Settings");
    EXPECT_EQ(dialog.size(), du.to_px(121, 140));
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());

    // Rectangles are in dialog units, as x, y, width, height, and are converted with to_px()
    // before comparing. The text column counts for the buttons only; fields and combos leave it
    // empty and it is not checked for them.
    struct Control {
        int id;
        const char* kind;
        const char* text;
        platform::DuRect rect;
    } controls[] = {
        {1, "QPushButton", "ACCEPT", {7, 102, 105, 14}},
        {2, "QPushButton", "Cancel", {64, 119, 50, 14}},
        {1005, "QLineEdit", "", {83, 7, 31, 12}},
        {1006, "QLineEdit", "", {83, 20, 31, 12}},
        {1007, "QLineEdit", "", {83, 33, 31, 12}},
        {1013, "QComboBox", "", {55, 48, 59, 51}},
        {1015, "QComboBox", "", {7, 74, 107, 59}},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.id);
        QWidget* w = dialog.control(c.id);
        // Has to be an ASSERT, since the lines after it dereference w.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.kind));
        const QRect px = du.to_px(c.rect);
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // The template height is the dropped list's; the closed combo keeps its own.
            EXPECT_EQ(w->geometry().topLeft(), px.topLeft());
            EXPECT_EQ(w->width(), px.width());
            EXPECT_LE(w->height(), px.height());
            EXPECT_TRUE(combo->isEditable());
            EXPECT_EQ(combo->insertPolicy(), QComboBox::NoInsert);
        } else {
            EXPECT_EQ(w->geometry(), px);
        }
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), c.text);
        }
    }
    EXPECT_TRUE(dialog.accept_button()->isDefault());
    EXPECT_FALSE(dialog.cancel_button()->isDefault());

    struct Label {
        const char* text;
        platform::DuRect rect;
    } labels[] = {
        {"Default BitRate:", {7, 8, 52, 9}},    {"Default Extension:", {7, 22, 60, 9}},
        {"Compression Level:", {7, 35, 68, 9}}, {"LAME MODE:", {7, 49, 47, 9}},
        {"THREAD PRIORITY:", {7, 63, 83, 9}},
    };
    // Direct children come back in the order they were added to the dialog, so the rows of labels
    // must keep that order too.
    const auto found = dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    // Stops the test on a different count, because the loop uses the same index for both lists.
    ASSERT_EQ(found.size(), qsizetype(std::size(labels)));
    for (qsizetype i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i]->text(), labels[i].text);
        EXPECT_EQ(found[i]->geometry(), du.to_px(labels[i].rect));
    }

    // The order of the entries matters as much as their texts, because the settings store an
    // index: mode_index 3 means MONO only while MONO stays fourth.
    auto items = [](const QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    };
    EXPECT_EQ(items(dialog.mode_combo()),
              QStringList({"STEREO", "JOINT STEREO", "DUAL CHANNEL", "MONO"}));
    EXPECT_EQ(items(dialog.priority_combo()),
              QStringList({"IDLE", "LOWEST", "BELOW NORMAL", "NORMAL", "ABOVE NORMAL", "HIGHEST"}));

    // A fifth character cannot be typed into the extension field.
    set_text(dialog.extension_field(), ".mpeg");
    EXPECT_EQ(dialog.extension_field()->text(), ".mpe");
}

TEST(SettingsDialog, FreshStartShowsTheDefaults) {
    MainDialog main;
    Shown seen;
    ASSERT_TRUE(with_settings_dialog(main, [&](SettingsDialog& d) { seen = shown(d); }));
    // The extra parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    EXPECT_EQ(seen, (Shown{"128", ".mp3", "1", "STEREO", "BELOW NORMAL"}));
}

// Each row: what is typed into the three fields, and either the message of
// the first refused field and that field, or the values taken.
TEST(SettingsDialog, ValidatesBitRateExtensionAndLevelInThatOrder) {
    constexpr char kPositive[] = "Please enter a positive integer.";
    constexpr char kRange[] = "Please enter an integer between 64 and 256.";
    constexpr char kTooLong[] = "Please enter no more than 4 characters.";
    // The rows sit on both sides of each limit: 64 and 256 pass, 63 and 257 get the range message.
    // A bit rate of 0 is a readable number and so gets the range message, while -1 gets the one
    // about a positive integer. The level has no such range: 0 and 4294967295, the largest 32-bit
    // value, pass, and 4294967296 is refused.
    struct Case {
        const char* bit_rate;
        const char* extension;
        const char* level;
        const char* message;  // nullptr: accepted
        int field;            // the refused field, or nothing
        // Refused rows leave these at 0; they are compared only when message is null.
        std::uint32_t bit_rate_taken = 0, level_taken = 0;
    } cases[] = {
        {"64", ".mp3", "1", nullptr, 0, 64, 1},
        {"256", ".mp3", "1", nullptr, 0, 256, 1},
        {"  192\t", ".mp3", " 3 ", nullptr, 0, 192, 3},
        {"+96", ".mp3", "1", nullptr, 0, 96, 1},
        {"128", "", "0", nullptr, 0, 128, 0},
        {"128", "mp3", "12", nullptr, 0, 128, 12},
        {"128", ".mp3", "4294967295", nullptr, 0, 128, 4294967295u},
        {"63", ".mp3", "1", kRange, 1005},
        {"257", ".mp3", "1", kRange, 1005},
        {"0", ".mp3", "1", kRange, 1005},
        {"abc", ".mp3", "1", kPositive, 1005},
        {"12a", ".mp3", "1", kPositive, 1005},
        {"", ".mp3", "1", kPositive, 1005},
        {"   ", ".mp3", "1", kPositive, 1005},
        {"-1", ".mp3", "1", kPositive, 1005},
        {"1 28", ".mp3", "1", kPositive, 1005},
        {"4294967360", ".mp3", "1", kPositive, 1005},  // 64 if wrapped round
        {"99999999999999999999", ".mp3", "1", kPositive, 1005},
        {"128", ".mpeg3", "1", kTooLong, 1006},
        {"128", ".mp3", "-1", kPositive, 1007},
        {"128", ".mp3", "x", kPositive, 1007},
        {"128", ".mp3", "", kPositive, 1007},
        {"128", ".mp3", "4294967296", kPositive, 1007},
        // Only the first refusal is shown.
        {"abc", ".mpeg3", "x", kPositive, 1005},
        {"100", ".mpeg3", "x", kTooLong, 1006},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bit_rate) + " | " + c.extension + " | " + c.level);
        // A new prompter for each row starts with an empty record, so the count of one below
        // belongs to this row alone.
        platform::ScriptedPrompter prompter;
        SettingsDialog dialog{BatchSettings{}};
        // show() returns at once, unlike a modal run, so the test can drive the dialog directly
        // without the timer that with_settings_dialog() needs.
        dialog.show();
        dialog.bit_rate_field()->setText(c.bit_rate);
        // The field takes no more than 4 characters from the keyboard, so the
        // longer text comes from the program.
        dialog.extension_field()->setText(c.extension);
        dialog.compression_level_field()->setText(c.level);
        // Moves the focus off the fields first. Otherwise the bit rate field might already hold
        // it, and the focus check at the end would prove nothing.
        dialog.cancel_button()->setFocus();
        QTest::mouseClick(dialog.accept_button(), Qt::LeftButton);

        if (!c.message) {
            EXPECT_TRUE(prompter.messages().empty()) << prompter.texts().join('/').toStdString();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.values().default_bit_rate, c.bit_rate_taken);
            // The extension is taken exactly as entered: the empty text and "mp3" without a dot
            // are both accepted and kept.
            EXPECT_EQ(dialog.values().output_extension, c.extension);
            EXPECT_EQ(dialog.values().compression_level, c.level_taken);
            continue;
        }
        // Exactly one message shows that validation stopped at the first refusal; the ASSERT also
        // guards the index on the next line.
        ASSERT_EQ(prompter.messages().size(), 1u);
        const auto& box = prompter.messages()[0];
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.caption, "Sornavi");
        EXPECT_EQ(box.icon, platform::MessageIcon::Exclamation);
        EXPECT_EQ(box.buttons, platform::MessageButtons::Ok);
        EXPECT_TRUE(dialog.isVisible());
        // QWidget::focusWidget() gives the focus child within this dialog, so the check does not
        // depend on the window being the active one.
        EXPECT_EQ(dialog.focusWidget(), dialog.control(c.field));
    }
}

TEST(SettingsDialog, CancelEscapeAndCloseChangeNothing) {
    struct Way {
        const char* name;
        std::function<void(SettingsDialog&)> cancel;
    } ways[] = {
        {"Cancel button",
         [](SettingsDialog& d) { QTest::mouseClick(d.cancel_button(), Qt::LeftButton); }},
        {"Escape", [](SettingsDialog& d) { QTest::keyClick(d.bit_rate_field(), Qt::Key_Escape); }},
        {"Close", [](SettingsDialog& d) { d.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        platform::ScriptedPrompter prompter;
        MainDialog main;
        // A copy, not a reference: settings() refers to the window's live values, which would
        // compare equal to themselves whatever happened.
        const BatchSettings before = main.settings();
        // Starts as true so that the check fails unless the callback gets past the cancel. It must
        // be read inside the callback, because the helper afterwards rejects any dialog still
        // open.
        bool was_open = true;
        ASSERT_TRUE(with_settings_dialog(main, [&](SettingsDialog& d) {
            change_everything(d);
            way.cancel(d);
            was_open = d.isVisible();
        }));
        EXPECT_FALSE(was_open);
        EXPECT_TRUE(same(main.settings(), before));
        EXPECT_TRUE(prompter.messages().empty());
    }
}

TEST(SettingsDialog, RefusedAcceptTakesNothingOver) {
    platform::ScriptedPrompter prompter;
    MainDialog main;
    const BatchSettings before = main.settings();
    ASSERT_TRUE(with_settings_dialog(main, [&](SettingsDialog& d) {
        change_everything(d);
        // The level is checked last, so the valid 192 and ".abc" have already passed when -1 is
        // refused. The comparison below therefore catches values taken over one by one before the
        // whole input is accepted.
        set_text(d.compression_level_field(), "-1");
        QTest::mouseClick(d.accept_button(), Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(same(main.settings(), before));
        d.reject();
    }));
    EXPECT_EQ(prompter.texts(), QStringList{"Please enter a positive integer."});
    EXPECT_TRUE(same(main.settings(), before));
}

TEST(SettingsDialog, AcceptTakesEverythingOverAndShowsItNextTime) {
    testsupport::TempHome home;
    const QString before_path = home.path("before.wav");
    const QString after_path = home.path("after.wav");
    ASSERT_TRUE(testsupport::write_file(before_path, "x"));
    ASSERT_TRUE(testsupport::write_file(after_path, "x"));

    MainDialog main;
    // Added before the dialog opens, so this job gets the initial default of 128.
    main.add_job(before_path);
    ASSERT_TRUE(with_settings_dialog(main, [&](SettingsDialog& d) {
        change_everything(d);
        // These two replace the 5 and ".abc" from change_everything() with values that could tempt
        // the code into correcting them.
        set_text(d.compression_level_field(), "0");
        set_text(d.extension_field(), "mp3");
        // Enter in a field is the default button, ACCEPT.
        QTest::keyClick(d.bit_rate_field(), Qt::Key_Return);
    }));
    const BatchSettings& s = main.settings();
    EXPECT_EQ(s.default_bit_rate, 192u);
    EXPECT_EQ(s.output_extension, "mp3");  // no dot is added
    EXPECT_EQ(s.compression_level, 0u);    // the run hands 0 over as 1, not the dialog
    EXPECT_EQ(s.mode_index, 3);
    EXPECT_EQ(s.priority_index, 5);

    // The new default applies to jobs added from now on only.
    main.add_job(after_path);
    // The list's column is checked as well as the job, so a displayed rate that drifts from the
    // stored one is noticed.
    EXPECT_EQ(main.jobs()[0].bit_rate, 128u);
    EXPECT_EQ(main.jobs()[1].bit_rate, 192u);
    EXPECT_EQ(main.job_list()->topLevelItem(0)->text(2), "128 kbps");
    EXPECT_EQ(main.job_list()->topLevelItem(1)->text(2), "192 kbps");

    Shown seen;
    // Opening the dialog a second time shows that it is filled from the accepted settings, with
    // indices 3 and 5 appearing as MONO and HIGHEST.
    ASSERT_TRUE(with_settings_dialog(main, [&](SettingsDialog& d) { seen = shown(d); }));
    EXPECT_EQ(seen, (Shown{"192", "mp3", "0", "MONO", "HIGHEST"}));
}

// ACCEPT takes over what the dialog shows and leaves every other setting of
// the window as it was.
TEST(SettingsDialog, AcceptKeepsTheSettingsTheDialogDoesNotShow) {
    MainDialog main;
    // A reference, so the assignments below change the window's own settings before the dialog
    // opens.
    BatchSettings& s = main.settings();
    s.vbr_quality = 3;
    s.abr_kbps = 160;
    s.info_tag = s.replaygain = s.copy_tags = s.library_quality = s.verify = true;
    // Copied after the hidden settings are set, then given the five values change_everything()
    // enters. The full comparison thus covers edited and untouched members together.
    BatchSettings expected = s;
    expected.default_bit_rate = 192;
    expected.output_extension = ".abc";
    expected.compression_level = 5;
    expected.mode_index = 3;
    expected.priority_index = 5;
    ASSERT_TRUE(with_settings_dialog(main, [&](SettingsDialog& d) {
        change_everything(d);
        QTest::mouseClick(d.accept_button(), Qt::LeftButton);
    }));
    EXPECT_EQ(main.settings(), expected);
    // Shows that the equality above is not merely two sets of defaults matching.
    EXPECT_NE(main.settings(), BatchSettings{});
}

// Whatever is typed into a combo's edit part is never read; a combo left
// without one of its entries keeps the index it had.
TEST(SettingsDialog, TypedComboTextKeepsThePreviousIndex) {
    MainDialog main;
    // A fresh window has STEREO and BELOW NORMAL, indices 0 and 2. Starting from 1 and 4 tells
    // keeping the previous index apart from falling back to the default.
    main.settings().mode_index = 1;
    main.settings().priority_index = 4;
    int mode_selection = 0, priority_selection = 0;
    ASSERT_TRUE(with_settings_dialog(main, [&](SettingsDialog& d) {
        d.mode_combo()->lineEdit()->selectAll();
        QTest::keyClicks(d.mode_combo()->lineEdit(), "QUADRO");
        d.priority_combo()->setEditText("NORMAL");  // an entry's text, but not selected
        // Read before the click, while the dialog is still open. -1 stands for no entry selected,
        // even though "NORMAL" matches an entry's text.
        mode_selection = SettingsDialog::selected_index(d.mode_combo());
        priority_selection = SettingsDialog::selected_index(d.priority_combo());
        QTest::mouseClick(d.accept_button(), Qt::LeftButton);
    }));
    EXPECT_EQ(mode_selection, -1);
    EXPECT_EQ(priority_selection, -1);
    EXPECT_EQ(main.settings().mode_index, 1);
    EXPECT_EQ(main.settings().priority_index, 4);

    // A choice from the list is taken.
    ASSERT_TRUE(with_settings_dialog(main, [&](SettingsDialog& d) {
        d.mode_combo()->setCurrentIndex(2);
        // Index 0 is a real choice, IDLE, and must not be mistaken for the missing selection that
        // -1 marks.
        d.priority_combo()->setCurrentIndex(0);
        QTest::mouseClick(d.accept_button(), Qt::LeftButton);
    }));
    EXPECT_EQ(main.settings().mode_index, 2);
    EXPECT_EQ(main.settings().priority_index, 0);
}
