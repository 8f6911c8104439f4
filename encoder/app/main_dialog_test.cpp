/*
 * Checks the main window outside a run, driving real widgets with synthetic clicks, keys, drags
 * and menu events and then reading back the list rows, the labels and the job table. Sources
 * supplies files of known sizes, and a scripted prompter stands in for the file dialog and must be
 * given its answer before the click that asks. Modal boxes and menus block the code that opens
 * them, so the code that inspects and closes them is queued on a zero timer first and runs inside
 * their event loop.
 */
#include "encoder/app/main_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "encoder/app/about_dialog.h"
#include "encoder/app/picture_control.h"
#include "platform/dialogunits/dialog_units.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
using platform::DialogUnits;

namespace {

// One row as the user reads it, in column order. Comparing texts rather than job data checks the
// formatting of size and bit rate too.
struct Row {
    QString path, size, bit_rate;
    bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.path.toStdString() << " | " << r.size.toStdString() << " | "
              << r.bit_rate.toStdString() << "}";
}

// Takes a snapshot of the list from top to bottom, so one comparison covers the number of rows,
// their order and their texts.
std::vector<Row> rows(const MainDialog& dialog) {
    std::vector<Row> out;
    const QTreeWidget* list = dialog.job_list();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        out.push_back({item->text(0), item->text(1), item->text(2)});
    }
    return out;
}

// A home with a few source files of known sizes.
struct Sources {
    testsupport::TempHome home;
    // Creates a file of exactly this many bytes below music and returns its path. The content is
    // no sound, which does not matter here: adding a job needs the name and the size, and nothing
    // is encoded.
    QString file(const QString& name, qsizetype bytes) {
        const QString path = home.path("music/" + name);
        EXPECT_TRUE(testsupport::write_file(path, QByteArray(bytes, 'x')));
        return path;
    }
};

// Runs check on the next modal widget that opens, then closes it.
void on_next_modal(std::function<void(QWidget*)> check) {
    // Has to be called before the action that opens the box, because that action does not return
    // until the box is closed. The timer fires in the box's own event loop. check is captured by
    // value, since this function has returned by then.
    QTimer::singleShot(0, [check] {
        QWidget* modal = QApplication::activeModalWidget();
        check(modal);
        // Ends the box's event loop. Without it the test would wait for a user.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
}

// Drags the URLs onto the dialog and drops them, as a file manager does.
void drop_urls(MainDialog& dialog, const QList<QUrl>& urls) {
    // The events keep a pointer to this object, so it has to outlive both of them.
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = dialog.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers at once, so the jobs of the drop are in the list when this function
    // returns.
    QApplication::sendEvent(&dialog, &drop);
    EXPECT_TRUE(drop.isAccepted());
}

}  // namespace

// Pins the state of a new window: titles, default settings, list columns, and the kind, place and
// text of each control.
TEST(MainDialog, FreshWindowShowsTheTemplate) {
    MainDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Sornavi BETA (Build: 0154)");
    EXPECT_EQ(dialog.title(), dialog.windowTitle());
    EXPECT_EQ(dialog.status_line()->text(), "waiting...");
    EXPECT_EQ(dialog.count_line()->text(), "No Jobs");
    EXPECT_EQ(dialog.job_count(), 0u);
    EXPECT_EQ(dialog.current_job(), 0u);
    EXPECT_EQ(dialog.progress_bar()->value(), 0);
    EXPECT_FALSE(dialog.windowIcon().isNull());

    // The defaults a new job and a run start from. Other tests rely on 128, which appears as "128
    // kbps" in their rows.
    const BatchSettings& s = dialog.settings();
    EXPECT_EQ(s.default_bit_rate, 128u);
    EXPECT_EQ(s.compression_level, 1u);
    EXPECT_EQ(s.mode_index, 0);
    EXPECT_EQ(s.priority_index, 2);
    EXPECT_EQ(s.output_extension, ".mp3");

    const QTreeWidget* list = dialog.job_list();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    ASSERT_EQ(list->columnCount(), 3);
    const char* headers[] = {"Source File", "Source Size", "BitRate"};
    const int widths[] = {250, 100, 100};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(list->headerItem()->text(c), headers[c]);
        EXPECT_EQ(list->columnWidth(c), widths[c]);
        EXPECT_TRUE(list->header()->defaultAlignment() & Qt::AlignLeft);
    }

    // Positions and sizes are given in dialog units and converted to pixels here by the same
    // DialogUnits class, so the numbers do not depend on the pixel size of a unit.
    const auto& du = DialogUnits::standard();
    EXPECT_EQ(dialog.size(), du.to_px(320, 170));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);

    // One line per control of the template: identifier, class, text, rectangle in dialog units as
    // x, y, width and height, and whether it is enabled.
    struct Control {
        int id;
        const char* kind;
        QString text;
        platform::DuRect rect;
        bool enabled;
    } controls[] = {
        {1, "QPushButton", "QUIT", {245, 7, 68, 14}, true},
        {57670, "QPushButton", "&Help", {201, 7, 41, 14}, false},
        {1000, "QTreeWidget", "", {7, 27, 306, 72}, true},
        {1001, "QPushButton", "Add Task/File >>", {7, 7, 190, 15}, true},
        {1002, "QProgressBar", "", {7, 127, 306, 14}, true},
        {1003, "QLabel", "waiting...", {7, 143, 280, 10}, true},
        {1004, "QLabel", "No Jobs", {13, 154, 271, 9}, true},
        {1005, "QPushButton", "<< START WORKING >>", {7, 103, 190, 15}, true},
        {1006, "QPushButton", "Settings >>", {204, 102, 109, 15}, true},
        {1009, "sornavi::PictureControl", "", {290, 142, 23, 21}, true},
    };
    // Fetches each control by its identifier and tests it through its base class, so a new control
    // needs just a new line in the table.
    for (const auto& c : controls) {
        SCOPED_TRACE(c.id);
        QWidget* w = dialog.control(c.id);
        ASSERT_NE(w, nullptr);
        // inherits() compares class names from Qt's meta-object data, which is why the name of the
        // picture's class carries its namespace.
        EXPECT_TRUE(w->inherits(c.kind));
        EXPECT_EQ(w->objectName(), QString::number(c.id));
        EXPECT_EQ(w->geometry(), du.to_px(c.rect));
        EXPECT_EQ(w->isEnabled(), c.enabled);
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), c.text);
        }
        if (auto* l = qobject_cast<QLabel*>(w); l && !c.text.isEmpty()) {
            EXPECT_EQ(l->text(), c.text);
        }
    }
    EXPECT_TRUE(dialog.quit_button()->isDefault());
    EXPECT_TRUE(dialog.status_line()->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(dialog.count_line()->alignment() & Qt::AlignRight);
    EXPECT_FALSE(dialog.picture()->pixmap().isNull());
    EXPECT_EQ(dialog.picture()->pixmap().size(), QSize(32, 32));
}

// QUIT is the default button: Enter ends the window even when the list has
// the focus; Escape and Close end it too.
TEST(MainDialog, EnterEscapeAndCloseEndTheWindow) {
    // One way to end the window and the dialog result it must give: Accepted through QUIT, the
    // default button, and Rejected through Escape or Close.
    struct Case {
        const char* name;
        std::function<void(MainDialog&)> act;
        int result;
    } cases[] = {
        {"Enter", [](MainDialog& d) { QTest::keyClick(d.focusWidget(), Qt::Key_Return); },
         QDialog::Accepted},
        {"keypad Enter", [](MainDialog& d) { QTest::keyClick(d.focusWidget(), Qt::Key_Enter); },
         QDialog::Accepted},
        {"Enter in the list",
         [](MainDialog& d) {
             // With the focus moved to the list, the key has to pass through it and reach the
             // dialog's default button.
             d.job_list()->setFocus();
             QTest::keyClick(d.job_list(), Qt::Key_Return);
         },
         QDialog::Accepted},
        {"QUIT clicked", [](MainDialog& d) { QTest::mouseClick(d.quit_button(), Qt::LeftButton); },
         QDialog::Accepted},
        {"Escape", [](MainDialog& d) { QTest::keyClick(d.focusWidget(), Qt::Key_Escape); },
         QDialog::Rejected},
        {"Close", [](MainDialog& d) { d.close(); }, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainDialog dialog;
        // exec() blocks, so the action is queued beforehand and runs once the window is shown and
        // has its focus. A failed ASSERT leaves just this lambda; the window then stays open until
        // the five-second timer ends it.
        QTimer::singleShot(0, &dialog, [&] {
            ASSERT_EQ(dialog.focusWidget(), dialog.quit_button());
            c.act(dialog);
        });
        // The result -1 matches no case, so a window that did not close fails the check below. The
        // dialog is the timer's context, so the timer cannot fire after the dialog is destroyed.
        QTimer::singleShot(5000, &dialog, [&] { dialog.done(-1); });  // never hang
        EXPECT_EQ(dialog.exec(), c.result);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(MainDialog, AddsWaveFilesFromTheFileDialogInItsOrder) {
    Sources src;
    // Sizes chosen for the size column: 2048 and 4096 bytes are 2 and 4 kb, and 10 bytes are less
    // than one and show as 0 kb.
    const QString a = src.file("a.wav", 2048), b = src.file("b.wav", 4096),
                  c = src.file("c.wav", 10);
    platform::ScriptedPrompter prompter;
    MainDialog dialog;
    dialog.add_job(a);  // added at the default of the moment
    // Changes the default after the first job. That job must keep its 128 while those added later
    // get 192.
    dialog.settings().default_bit_rate = 192;

    // The count line must already show each job when the next row arrives.
    QStringList count_before_row;
    // The slot runs in the middle of the insertion, so it records the count line as it stands when
    // a row arrives. It is connected after the first job, hence three entries for the three files
    // chosen.
    QObject::connect(dialog.job_list()->model(), &QAbstractItemModel::rowsInserted,
                     [&] { count_before_row << dialog.count_line()->text(); });
    // The answer is neither sorted nor free of repeats: a is already in the list and must become a
    // second job, and c stays first.
    prompter.answer_files(QStringList{c, a, b});
    QTest::mouseClick(dialog.add_files_button(), Qt::LeftButton);

    ASSERT_EQ(prompter.file_requests().size(), 1u);
    const auto& request = prompter.file_requests()[0];
    EXPECT_EQ(request.filter,
              "WAVE File (*.wav);;Other Sound Files (FLAC, Ogg, Opus, MP3, M4A, AAC, WavPack, "
              "Monkey's Audio, WMA, Matroska, WebM, AIFF, AIFF-C) (*.flac *.ogg *.oga *.opus *.mp3 "
              "*.m4a *.mp4 *.aac *.wv *.ape *.wma *.mka *.webm *.aif *.aiff *.aifc)");
    EXPECT_EQ(request.default_suffix, "wav");
    EXPECT_TRUE(request.multiple);

    EXPECT_EQ(rows(dialog), (std::vector<Row>{{a, "2 kb", "128 kbps"},
                                              {c, "0 kb", "192 kbps"},
                                              {a, "2 kb", "192 kbps"},
                                              {b, "4 kb", "192 kbps"}}));
    // The second row arrives under "Total Jobs: 1", the third under 2 and the fourth under 3: each
    // job's count is written before the next row is inserted.
    EXPECT_EQ(count_before_row, (QStringList{"Total Jobs: 1", "Total Jobs: 2", "Total Jobs: 3"}));
    EXPECT_EQ(dialog.count_line()->text(), "Total Jobs: 4");
    ASSERT_EQ(dialog.job_count(), 4u);
    EXPECT_EQ(dialog.jobs()[0].bit_rate, 128u);
    // The table keeps the path in its native form and the size in full bytes, while the row shows
    // the QString and whole kilobytes.
    EXPECT_EQ(dialog.jobs()[3].source_path, native_path(b));
    EXPECT_EQ(dialog.jobs()[3].source_size, 4096u);
    EXPECT_EQ(dialog.jobs()[3].bit_rate, 192u);

    // Cancelled: nothing changes.
    prompter.answer_files(std::nullopt);
    QTest::mouseClick(dialog.add_files_button(), Qt::LeftButton);
    EXPECT_EQ(dialog.job_count(), 4u);
    EXPECT_EQ(dialog.job_list()->topLevelItemCount(), 4);
    EXPECT_EQ(dialog.count_line()->text(), "Total Jobs: 4");
}

TEST(MainDialog, EachJobCountsWithTheNewTotal) {
    Sources src;
    const QString f = src.file("one.wav", 1);
    MainDialog dialog;
    // Checks the count line after each job, not just at the end, so a late update would show up.
    for (int n = 1; n <= 3; ++n) {
        dialog.add_job(f);
        EXPECT_EQ(dialog.count_line()->text(), QString("Total Jobs: %1").arg(n));
    }
    // The same file again and again: a job and a row each time.
    EXPECT_EQ(dialog.job_count(), 3u);
    EXPECT_EQ(rows(dialog), std::vector<Row>(3, Row{f, "0 kb", "128 kbps"}));
}

TEST(MainDialog, SizeColumnShowsWholeKilobytes) {
    Sources src;
    const QString fifo = src.home.path("music/pipe.wav");
    QDir().mkpath(src.home.path("music"));
    // Nobody writes to this pipe. Opening it for reading in the usual way would block forever, so
    // the test would hang if adding a job did that.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(src.home.path("music/folder.wav"));
    // Pairs the exact size that the job keeps with the text of the column. Kilobytes are cut, not
    // rounded: 1048575 / 1024 = 1023.999 shows as 1023 kb.
    struct Case {
        QString path;
        std::uint64_t bytes;
        const char* shown;
    } cases[] = {
        {src.file("empty.wav", 0), 0, "0 kb"},
        {src.file("1023.wav", 1023), 1023, "0 kb"},
        {src.file("1024.wav", 1024), 1024, "1 kb"},
        {src.file("1048575.wav", 1048575), 1048575, "1023 kb"},
        {src.file("1048576.wav", 1048576), 1048576, "1024 kb"},
        // Nothing that can be read as a file: the job is added with size 0.
        {src.home.path("music/missing.wav"), 0, "0 kb"},
        {src.home.path("music/folder.wav"), 0, "0 kb"},
        {fifo, 0, "0 kb"},  // and adding it does not wait for a writer
    };
    MainDialog dialog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        dialog.add_job(c.path);
        // A new job goes to the end of the table, and outside a run its index is also its row in
        // the list.
        const std::uint32_t i = dialog.job_count() - 1;
        EXPECT_EQ(dialog.jobs()[i].source_size, c.bytes);
        EXPECT_EQ(dialog.job_list()->topLevelItem(int(i))->text(1), c.shown);
    }
}

TEST(MainDialog, DroppedFilesBecomeJobsWhateverTheirKind) {
    Sources src;
    const QString text = src.file("notes.txt", 3000);
    const QString wave = src.file("song.wav", 5000);
    const QString odd = src.file("no extension", 1);
    MainDialog dialog;

    // Four URLs give three jobs: the web address names no local file and is passed over, without
    // spoiling the drop for the others.
    drop_urls(dialog, {QUrl::fromLocalFile(text), QUrl("https://example.org/x.wav"),
                       QUrl::fromLocalFile(wave), QUrl::fromLocalFile(odd)});

    // 3000 bytes are 2.9 kb and show as 2, 5000 are 4.9 and show as 4, and a single byte shows as
    // 0.
    EXPECT_EQ(rows(dialog), (std::vector<Row>{{text, "2 kb", "128 kbps"},
                                              {wave, "4 kb", "128 kbps"},
                                              {odd, "0 kb", "128 kbps"}}));
    EXPECT_EQ(dialog.count_line()->text(), "Total Jobs: 3");

    // A drag of plain text carries no file and is refused.
    QMimeData words;
    words.setText("just words");
    QDragEnterEvent refused(dialog.rect().center(), Qt::CopyAction, &words, Qt::LeftButton,
                            Qt::NoModifier);
    // Starts from a refused event, so the check below would notice if the window accepted it.
    refused.setAccepted(false);
    QApplication::sendEvent(&dialog, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// A dropped folder adds the sound files below it, as the folder walk finds
// them (sorted, hidden entries and our outputs left out), each as if dropped
// by itself; a dropped file is still taken whatever its name.
TEST(MainDialog, DroppedFoldersAddTheirSoundFiles) {
    Sources src;
    const QString b = src.file("album/b.wav", 3000);
    // The capitals in the extension test that the walk recognises sound files whatever the case of
    // their names.
    const QString c = src.file("album/a/c.FLAC", 2048);
    // Three entries the walk must leave out: a file that is no sound, the output that belongs to
    // b.wav, and a sound file inside a hidden folder.
    src.file("album/notes.txt", 10);
    src.file("album/b.wav.mp3", 10);
    src.file("album/.hidden/x.wav", 10);
    const QString text = src.file("notes.txt", 1024);
    const QString album = QFileInfo(b).absolutePath();
    MainDialog dialog;

    drop_urls(dialog, {QUrl::fromLocalFile(album), QUrl::fromLocalFile(text)});

    // In sorted order the folder a comes before b.wav, so c.FLAC is first. The text file follows
    // because its URL came second in the drop; named directly, it is taken although the walk
    // skipped a file of the same name.
    EXPECT_EQ(rows(dialog),
              (std::vector<Row>{
                  {c, "2 kb", "128 kbps"}, {b, "2 kb", "128 kbps"}, {text, "1 kb", "128 kbps"}}));
    EXPECT_EQ(dialog.count_line()->text(), "Total Jobs: 3");
}

// No fixed limits on this system: more than 256 jobs and paths longer than 255
// characters are kept whole.
TEST(MainDialog, TakesAnyNumberOfJobsAndFullLengthPaths) {
    Sources src;
    QString deep = "music";
    while (deep.size() < 400) deep += "/a_rather_long_folder_name_to_make_the_path_long";
    // file() puts "music/" in front itself, so mid(6) removes those six characters. The length
    // comes from many nested folders of 47 characters each, since Linux file systems commonly
    // limit a single name to 255 bytes.
    const QString long_path = src.file(deep.mid(6) + "/take.wav", 2048);
    ASSERT_GT(long_path.size(), 400);

    MainDialog dialog;
    const QString f = src.file("x.wav", 1);
    // One file is enough, because the same path may be added again and again. The long path then
    // becomes job 300, counting from 0.
    for (int i = 0; i < 300; ++i) dialog.add_job(f);
    dialog.add_job(long_path);
    EXPECT_EQ(dialog.job_count(), 301u);
    EXPECT_EQ(dialog.job_list()->topLevelItemCount(), 301);
    EXPECT_EQ(dialog.count_line()->text(), "Total Jobs: 301");
    EXPECT_EQ(dialog.jobs()[300].source_path, native_path(long_path));
    EXPECT_EQ(dialog.jobs()[300].source_size, 2048u);
    EXPECT_EQ(dialog.job_list()->topLevelItem(300)->text(0), long_path);
}

TEST(MainDialog, PictureAndContextMenuOpenTheAboutBox) {
    const auto& du = DialogUnits::standard();
    // Returns nothing, as ASSERT_NE requires of the function that uses it. A wrong or missing box
    // ends the checks here instead of dereferencing null.
    auto expect_about = [&](QWidget* modal) {
        auto* about = qobject_cast<AboutDialog*>(modal);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->windowTitle(), "About Sornavi");
        EXPECT_EQ(about->size(), du.to_px(235, 98));
    };
    MainDialog dialog;
    dialog.show();

    int opened = 0;
    // Queued before the click: mouseClick() does not return until the about box has been closed by
    // on_next_modal().
    on_next_modal([&](QWidget* modal) {
        expect_about(modal);
        ++opened;
    });
    QTest::mouseClick(dialog.picture(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);

    QStringList menu_items;
    // Runs while the context menu is open. It reads the entries, queues the check of the about box
    // and only then picks the command, since the box blocks as soon as it opens.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) menu_items << a->text();
        on_next_modal([&](QWidget* modal) {
            expect_about(modal);
            ++opened;
        });
        // value(0) gives null for an empty menu instead of failing, so a menu without entries is
        // reported by the comparison of menu_items below.
        menu->setActiveAction(menu->actions().value(0));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent right_click(QContextMenuEvent::Mouse, QPoint(5, 5),
                                  dialog.mapToGlobal(QPoint(5, 5)));
    // Returns after the menu and the about box it leads to have both closed, so menu_items and
    // opened are final here.
    QApplication::sendEvent(&dialog, &right_click);
    EXPECT_EQ(menu_items, QStringList{"&About Sornavi..."});
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(dialog.isVisible());  // the about box leaves the window open
}
