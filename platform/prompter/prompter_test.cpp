/*
 * Checks the scripted prompter's queue, its fallback answers and its installation for as long as
 * it lives, then runs real Qt message boxes and dismisses them from a timer.
 */
#include "platform/prompter/prompter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "platform/prompter/testing/scripted_prompter.h"

using namespace platform;

TEST(ScriptedPrompter, RecordsAndAnswersInOrderThenFallsBackToFirstButton) {
    ScriptedPrompter p;
    // Only one answer is queued. The first message takes it, the second falls back to Ok, and the
    // Yes/No one falls back to Yes.
    p.answer(MessageResult::Cancel);
    EXPECT_EQ(&prompter(), &p);
    EXPECT_EQ(prompter().message(
                  nullptr, {"Sornavi", "one", MessageIcon::Exclamation, MessageButtons::OkCancel}),
              MessageResult::Cancel);
    EXPECT_EQ(prompter().message(
                  nullptr, {"Sornavi", "two", MessageIcon::Exclamation, MessageButtons::OkCancel}),
              MessageResult::Ok);
    EXPECT_EQ(
        prompter().message(nullptr, {"x", "three", MessageIcon::Error, MessageButtons::YesNo}),
        MessageResult::Yes);
    EXPECT_EQ(p.texts(), (QStringList{"one", "two", "three"}));
    EXPECT_FALSE(prompter().open_files(nullptr, {}).has_value());
}

TEST(ScriptedPrompter, UninstallsItself) {
    // Addresses are compared, so the very same object must be back in use afterwards.
    Prompter* before = &prompter();
    { ScriptedPrompter p; }
    EXPECT_EQ(&prompter(), before);
}

// The real boxes: Escape must never count as OK.
TEST(QtPrompter, EscapeAnswersCancelOrNo) {
    QtPrompter qt;
    struct Case {
        MessageButtons buttons;
        MessageResult expected;
    } cases[] = {{MessageButtons::OkCancel, MessageResult::Cancel},
                 {MessageButtons::YesNo, MessageResult::No}};
    for (const auto& c : cases) {
        // message() blocks in exec(), so the dismissal must be scheduled beforehand; it then runs
        // inside the box's own event loop.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->reject();
        });
        EXPECT_EQ(qt.message(nullptr, {"Sornavi", "q", MessageIcon::Exclamation, c.buttons}),
                  c.expected);
    }
}
