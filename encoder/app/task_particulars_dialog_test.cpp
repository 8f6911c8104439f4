/*
 * Drives the dialog that edits one job's bit rate, either built directly over a Job or opened from
 * the main window's job list. A test of the second kind first arms a callback that plays the user,
 * then triggers the dialog. The callback types and presses buttons while the dialog is up and
 * stores what it sees in the test's locals. Once the dialog has closed, the test checks those
 * locals against the job data and the text of the list's rows.
 */
#include "encoder/app/task_particulars_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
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

// Arms act for the task particulars dialog that the next step opens; a
// dialog that act leaves open is cancelled. *opened tells whether one did.
void on_task_dialog(bool* opened, std::function<void(TaskParticularsDialog&)> act) {
    *opened = false;
    // A zero timer fires on the next pass of an event loop. When a dialog opens, that is the modal
    // loop, so act runs while the opening call is still waiting. What opened points to, and
    // whatever act captured by reference, must live until then.
    QTimer::singleShot(0, [opened, act] {
        auto* dialog = qobject_cast<TaskParticularsDialog*>(QApplication::activeModalWidget());
        // Without a modal dialog the cast gives null, so act is not called and *opened stays
        // false.
        if (!dialog) return;
        *opened = true;
        act(*dialog);
        // A dialog left open would keep the opening call from returning and hang the test.
        if (dialog->isVisible()) dialog->reject();
    });
}

// Types the text as key events, because setText() would bypass the field's validation. An empty
// text leaves the field empty, since the old content is deleted first.
void set_text(QLineEdit* field, const QString& text) {
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
}

// A shown main window with three jobs.
struct ThreeJobs {
    // Members are built in order of declaration, so the temporary home is in place before the
    // window and outlives it.
    testsupport::TempHome home;
    MainDialog main;
    QString paths[3];
    ThreeJobs() {
        for (int i = 0; i < 3; ++i) {
            paths[i] = home.path(QStringLiteral("music/job%1.wav").arg(i));
            EXPECT_TRUE(testsupport::write_file(paths[i], "x"));
            main.add_job(paths[i]);
        }
        main.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&main));
    }
    QTreeWidget* list() { return main.job_list(); }
    // The row must exist: topLevelItem() gives null outside the list, and the result is used
    // unchecked.
    QString bit_rate_column(int row) { return list()->topLevelItem(row)->text(2); }
    void double_click_row(int row) {
        double_click(list()->visualItemRect(list()->topLevelItem(row)).center());
    }
    // As a mouse does it: a click, then the second press that the system
    // reports as a double click.
    void double_click(QPoint at) {
        // visualItemRect() gives viewport coordinates, so the events go to the viewport and not to
        // the list itself.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
    }
};

}  // namespace

TEST(TaskParticularsDialog, TemplateControls) {
    Job job{"/music/a&b <i>x</i>.wav", 4096, 160};
    TaskParticularsDialog dialog(job);
    const auto& du = DialogUnits::standard();
    // The label holds a placeholder until initialise() puts the job's path there.
    EXPECT_EQ(dialog.source_file_label()->text(), "?");
    dialog.initialise();
    EXPECT_EQ(dialog.windowTitle(), "Task Particulars...");
    EXPECT_EQ(dialog.size(), du.to_px(234, 92));

    // Expected state by control id, with positions in dialog units that du.to_px() converts before
    // the comparison.
    struct Control {
        int id;
        const char* kind;
        const char* text;
        platform::DuRect rect;
        bool enabled;
    } controls[] = {
        {1, "QPushButton", "OK", {64, 71, 163, 14}, true},
        {2, "QPushButton", "Cancel", {7, 71, 50, 14}, true},
        {1010, "QLabel", "/music/a&b <i>x</i>.wav", {59, 7, 168, 9}, true},
        {1005, "QLineEdit", "160", {55, 17, 40, 12}, true},
        {1012, "QLineEdit", "", {152, 17, 75, 12}, false},
        {1013, "QLineEdit", "", {152, 31, 75, 12}, false},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.id);
        QWidget* w = dialog.control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.kind));
        EXPECT_EQ(w->geometry(), du.to_px(c.rect));
        EXPECT_EQ(w->isEnabled(), c.enabled);
        QString text;
        // At most one of the three casts succeeds, since none of these classes derives from
        // another.
        if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        EXPECT_EQ(text, c.text);
    }
    // The path is shown as it is, never as markup.
    EXPECT_EQ(dialog.source_file_label()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.ok_button()->isDefault());

    struct Label {
        const char* text;
        platform::DuRect rect;
        bool enabled;
    } labels[] = {
        {"Source File:", {7, 7, 41, 9}, true},
        {"Target Bitrate:", {7, 19, 46, 9}, true},
        {"ID3 Name:", {104, 19, 46, 9}, false},
        {"ID3 Author:", {104, 33, 46, 9}, false},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.text);
        QLabel* found = nullptr;
        // These labels are looked up by their text instead of an id. Searching direct children
        // only keeps out labels nested inside other widgets.
        for (QLabel* c : dialog.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (c->text() == l.text) found = c;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->geometry(), du.to_px(l.rect));
        EXPECT_EQ(found->isEnabled(), l.enabled);
    }
}

TEST(TaskParticularsDialog, BitRateTakesDigitsOnlyAndId3FieldsCannotBeReached) {
    TaskParticularsDialog dialog(Job{"/music/a.wav", 0, 128});
    dialog.show();
    // Focus needs an active window; without one QApplication::focusWidget() could be null in the
    // Tab loop.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Of the seven keys only 1, 9 and 2 get through; the letters, the space and the minus sign are
    // dropped one by one, which leaves "192".
    set_text(dialog.bit_rate_field(), "1a9 -b2");
    EXPECT_EQ(dialog.bit_rate_field()->text(), "192");

    // Tab goes round every control that takes the focus; the ID3 fields are not among them.
    dialog.bit_rate_field()->setFocus();
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), dialog.id3_name_field());
        EXPECT_NE(QApplication::focusWidget(), dialog.id3_author_field());
    }
    // Events sent straight to the field do not depend on the Tab order, so here its disabled state
    // has to keep the text out.
    QTest::mouseClick(dialog.id3_name_field(), Qt::LeftButton);
    QTest::keyClicks(dialog.id3_name_field(), "12");
    EXPECT_EQ(dialog.id3_name_field()->text(), "");
}

TEST(TaskParticularsDialog, OkWithANewBitRateChangesTheJobAndItsRow) {
    ThreeJobs jobs;
    bool opened = false;
    QString path_shown, bit_rate_shown;
    on_task_dialog(&opened, [&](TaskParticularsDialog& d) {
        path_shown = d.source_file_label()->text();
        bit_rate_shown = d.bit_rate_field()->text();
        set_text(d.bit_rate_field(), "192");
        QTest::mouseClick(d.ok_button(), Qt::LeftButton);
    });
    jobs.double_click_row(1);
    ASSERT_TRUE(opened);
    EXPECT_EQ(path_shown, jobs.paths[1]);
    EXPECT_EQ(bit_rate_shown, "128");
    EXPECT_EQ(jobs.main.jobs()[1].bit_rate, 192u);
    EXPECT_EQ(jobs.bit_rate_column(1), "192 kbps");
    // Only that job.
    EXPECT_EQ(jobs.main.jobs()[0].bit_rate, 128u);
    EXPECT_EQ(jobs.main.jobs()[2].bit_rate, 128u);
    EXPECT_EQ(jobs.bit_rate_column(0), "128 kbps");
    EXPECT_EQ(jobs.bit_rate_column(2), "128 kbps");
    // The edit belongs to the job alone and must not become the default in the settings.
    EXPECT_EQ(jobs.main.settings().default_bit_rate, 128u);
}

TEST(TaskParticularsDialog, RefusalsKeepItOpenAndCancelChangesNothing) {
    // 63 and 257 lie just outside the accepted range. Empty text and 99999999999, which is too
    // large for 32 bits, get the other message. 200 is valid, so it shows that cancelling discards
    // even an acceptable value.
    struct Case {
        const char* typed;
        const char* message;  // nullptr: no refusal before the cancel
    } cases[] = {
        {"63", "Please enter an integer between 64 and 256."},
        {"257", "Please enter an integer between 64 and 256."},
        {"", "Please enter a positive integer."},
        {"99999999999", "Please enter a positive integer."},
        {"200", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ThreeJobs jobs;
        // A new prompter for each case, so that the list of messages holds this case's refusal
        // alone.
        platform::ScriptedPrompter prompter;
        bool opened = false, stayed_open = false, focused = false;
        on_task_dialog(&opened, [&](TaskParticularsDialog& d) {
            set_text(d.bit_rate_field(), c.typed);
            // Focus leaves the field first; otherwise the later check could not show that the
            // refusal brought it back.
            d.ok_button()->setFocus();
            if (c.message) {
                QTest::mouseClick(d.ok_button(), Qt::LeftButton);
                // Both flags have to be read here, before Escape closes the dialog.
                stayed_open = d.isVisible();
                focused = d.focusWidget() == d.bit_rate_field();
            }
            QTest::keyClick(d.bit_rate_field(), Qt::Key_Escape);
        });
        jobs.double_click_row(0);
        ASSERT_TRUE(opened);
        if (c.message) {
            EXPECT_EQ(prompter.texts(), QStringList{c.message});
            EXPECT_EQ(prompter.messages()[0].caption, "Sornavi");
            EXPECT_TRUE(stayed_open);
            EXPECT_TRUE(focused);
        } else {
            EXPECT_TRUE(prompter.messages().empty());
        }
        EXPECT_EQ(jobs.main.jobs()[0].bit_rate, 128u);
        EXPECT_EQ(jobs.bit_rate_column(0), "128 kbps");
    }
}

TEST(TaskParticularsDialog, NoDialogWithoutAJobUnderTheClick) {
    ThreeJobs jobs;
    bool opened = true;
    const QRect last = jobs.list()->visualItemRect(jobs.list()->topLevelItem(2));
    // The click aims 10 pixels below the last row and must still land inside the viewport, or it
    // would not test the empty area.
    ASSERT_LT(last.bottom() + 10, jobs.list()->viewport()->height());
    on_task_dialog(&opened, [](TaskParticularsDialog&) {});
    jobs.double_click({last.center().x(), last.bottom() + 10});
    // No dialog runs an event loop here, so the wait lets the timer fire. Without it opened would
    // be false whatever happened, and the callback would still be pending for the next step.
    QTest::qWait(20);
    EXPECT_FALSE(opened);

    // Three jobs make rows 0 to 2 valid; -1 and 3 are the nearest values outside.
    for (int row : {-1, 3, 1000}) {
        on_task_dialog(&opened, [](TaskParticularsDialog&) {});
        jobs.main.open_task_particulars(row);
        QTest::qWait(20);
        EXPECT_FALSE(opened) << row;
    }
}

// During a run the rows of finished jobs are gone from the top of the list,
// so the row hit is a later job's.
TEST(TaskParticularsDialog, RowsAfterFinishedJobsMapToTheirJobs) {
    ThreeJobs jobs;
    // takeTopLevelItem() hands over ownership of the item, hence the delete. Only the row goes:
    // jobs() keeps all three entries, so with two rows left, row r stands for job r + 1.
    delete jobs.list()->takeTopLevelItem(0);  // the first job has been encoded
    bool opened = false;
    QString path_shown;
    on_task_dialog(&opened, [&](TaskParticularsDialog& d) {
        path_shown = d.source_file_label()->text();
        set_text(d.bit_rate_field(), "192");
        // Return in the field presses the default button, OK, so this also covers accepting by
        // keyboard.
        QTest::keyClick(d.bit_rate_field(), Qt::Key_Return);
    });
    jobs.double_click_row(0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(path_shown, jobs.paths[1]);
    EXPECT_EQ(jobs.main.jobs()[0].bit_rate, 128u);
    EXPECT_EQ(jobs.main.jobs()[1].bit_rate, 192u);
    EXPECT_EQ(jobs.main.jobs()[2].bit_rate, 128u);
    // Job 1 is now shown in row 0, so the new rate appears there while jobs()[0] keeps 128.
    EXPECT_EQ(jobs.bit_rate_column(0), "192 kbps");
    EXPECT_EQ(jobs.bit_rate_column(1), "128 kbps");

    // The last row is the last job; nothing lies below it.
    on_task_dialog(&opened,
                   [&](TaskParticularsDialog& d) { path_shown = d.source_file_label()->text(); });
    // The callback only reads the path and leaves the dialog open, so on_task_dialog() cancels it.
    jobs.double_click_row(1);
    EXPECT_TRUE(opened);
    EXPECT_EQ(path_shown, jobs.paths[2]);
    on_task_dialog(&opened, [](TaskParticularsDialog&) {});
    // Row 2 was valid before the removal; now it would map to job 3, which does not exist.
    jobs.main.open_task_particulars(2);
    QTest::qWait(20);
    EXPECT_FALSE(opened);
}
