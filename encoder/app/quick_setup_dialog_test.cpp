/*
 * Drives the quick setup dialog with simulated keys and clicks, and checks its layout, the folder
 * it returns and the message boxes it raises. Tests that need a result go through run_with, which
 * acts from inside the dialog's own modal loop. A ScriptedPrompter created beforehand collects the
 * messages, so a refusal can be examined without a real box.
 */
#include "encoder/app/quick_setup_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/dialogunits/dialog_units.h"
#include "platform/prompter/testing/scripted_prompter.h"

using namespace sornavi;

namespace {
const QString kPreset = "/home/someone/.local/opt/Sornavi";

// Runs the dialog modally, does `act` once it is up, and returns its result.
int run_with(QuickSetupDialog& dialog, std::function<void()> act) {
    // exec blocks until the dialog ends, so the action is queued first and runs once exec's event
    // loop starts. An action that leaves the dialog open would make the test hang.
    QTimer::singleShot(0, &dialog, std::move(act));
    return dialog.exec();
}
}  // namespace

TEST(QuickSetupDialog, IsBuiltFromItsTemplate) {
    QuickSetupDialog dialog(kPreset);
    // No modal loop runs here, so the field gets its preset text through this call; the
    // constructor leaves it empty.
    dialog.initialise();
    const auto& du = platform::DialogUnits::standard();
    EXPECT_EQ(dialog.windowTitle(), "Sornavi Quik Setup");
    EXPECT_EQ(dialog.size(), du.to_px(186, 95));
    EXPECT_EQ(dialog.next_button()->text(), "NEXT >");
    EXPECT_TRUE(dialog.next_button()->isDefault());
    EXPECT_EQ(dialog.next_button()->geometry(), du.to_px({129, 74, 50, 14}));
    EXPECT_EQ(dialog.cancel_button()->text(), "Cancel");
    EXPECT_EQ(dialog.cancel_button()->geometry(), du.to_px({7, 74, 50, 14}));
    EXPECT_EQ(dialog.folder_field()->geometry(), du.to_px({7, 48, 172, 11}));
    EXPECT_EQ(dialog.folder_field()->text(), kPreset);
    QStringList labels;
    // The labels carry no object name, so they are recognised by their text.
    for (auto* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Install to path:"));
    EXPECT_TRUE(labels.contains("Choose a directory for the Sornavi Installation..."));
}

TEST(QuickSetupDialog, NextTakesTheFolderOfUpTo128Characters) {
    // One slash plus 127 letters makes exactly 128 characters, the longest folder accepted. In the
    // last case 130 characters are typed and the final two are dropped by the field, so no message
    // appears.
    const QString longest = "/" + QString(127, 'a');
    struct Case {
        QString typed;
        QString folder;
    } cases[] = {
        {"", ""},
        {"/opt/my apps/Sornavi", "/opt/my apps/Sornavi"},
        {longest, longest},
        // Typing stops at the limit.
        {longest + "bc", longest},
    };
    for (const auto& c : cases) {
        // A new prompter and dialog for each case keep messages and folder text from carrying
        // over.
        platform::ScriptedPrompter prompter;
        QuickSetupDialog dialog(kPreset);
        const int result = run_with(dialog, [&] {
            dialog.folder_field()->clear();
            QTest::keyClicks(dialog.folder_field(), c.typed);
            QTest::keyClick(dialog.folder_field(), Qt::Key_Return);  // the default button
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(dialog.folder(), c.folder);
        EXPECT_TRUE(prompter.messages().empty());
    }
}

TEST(QuickSetupDialog, RefusesALongerFolderAndStaysOpen) {
    platform::ScriptedPrompter prompter;
    QuickSetupDialog dialog(kPreset);
    // One slash plus 128 letters makes 129 characters, one over the limit.
    const QString too_long = "/" + QString(128, 'x');
    const int result = run_with(dialog, [&] {
        // The program may put any text there; only the user's typing is limited.
        dialog.folder_field()->setText(too_long);
        QTest::mouseClick(dialog.next_button(), Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), dialog.folder_field());
        // With the cursor at the end, Backspace removes the last letter and leaves 128 characters,
        // so the second click on the next button is accepted.
        dialog.folder_field()->end(false);
        QTest::keyClick(dialog.folder_field(), Qt::Key_Backspace);
        QTest::mouseClick(dialog.next_button(), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialog.folder(), too_long.left(128));
    // Two clicks but one message: the first was refused, the second passed.
    ASSERT_EQ(prompter.messages().size(), 1u);
    const auto& box = prompter.messages()[0];
    EXPECT_EQ(box.caption, "Sornavi");
    EXPECT_EQ(box.text, "Please enter no more than 128 characters.");
    EXPECT_EQ(box.icon, platform::MessageIcon::Exclamation);
    EXPECT_EQ(box.buttons, platform::MessageButtons::Ok);
}

TEST(QuickSetupDialog, CancelEscapeAndCloseTakeNothing) {
    const std::function<void(QuickSetupDialog&)> ways[] = {
        [](QuickSetupDialog& d) { QTest::mouseClick(d.cancel_button(), Qt::LeftButton); },
        [](QuickSetupDialog& d) { QTest::keyClick(d.folder_field(), Qt::Key_Escape); },
        [](QuickSetupDialog& d) { d.close(); },
    };
    for (const auto& way : ways) {
        platform::ScriptedPrompter prompter;
        QuickSetupDialog dialog(kPreset);
        const int result = run_with(dialog, [&] {
            // The field is changed before leaving, so finding the preset in folder() shows that
            // the new text was not taken.
            dialog.folder_field()->setText("/somewhere/else");
            way(dialog);
        });
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(dialog.folder(), kPreset);
        EXPECT_TRUE(prompter.messages().empty());
    }
}
