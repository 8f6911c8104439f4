/*
 * Runs the install journal against real files in a temporary home and checks what is left on disk.
 * The first test walks one small install through the order the journal needs, each step announced
 * before the change it covers, then ends it by rollback, by abandoning the journal and recovering,
 * or by commit. A snapshot of the whole home taken before the journal begins is the measure for
 * both undo endings. The second test writes a journal by hand, its last line lacking a newline,
 * and lets recovery read it.
 */
#include "setup/engine/install_journal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QSaveFile>
#include <QUrl>
#include <map>
#include <optional>

#include "platform/dde/dde.h"
#include "platform/ini/tinifile.h"
#include "platform/progman/progman_service.h"
#include "setup/engine/file_pass.h"
#include "setup/engine/setup_list.h"
#include "testsupport/temp_env.h"

using namespace tunersetup;

namespace {

// Every folder (with a trailing "/") and file below the root, with its bytes.
std::map<QString, QByteArray> Tree(const QString& Root) {
    std::map<QString, QByteArray> tree;
    // Hidden entries are asked for because temporary and kept files have names that start with a
    // dot; without the flag a leftover would go unseen.
    QDirIterator it(Root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(Root.size());
        if (it.fileInfo().isDir())
            tree[rel + u'/'] = QByteArray();
        else
            tree[rel] = testsupport::read_file(path);
    }
    return tree;
}

bool Replace(const QString& Path, const QByteArray& Bytes) {
    // QSaveFile writes a temporary and renames it over Path at commit, so the old bytes live on
    // under the journal's second name. Writing in place would change those kept bytes too.
    QSaveFile f(Path);
    return f.open(QIODevice::WriteOnly) && f.write(Bytes) == Bytes.size() && f.commit();
}

const char* const kList =
    "[General]\nProgram=FM Tuner\nPMGroup=FM Tuner\nStartup=Startup\n"
    "[PMGroup]\nTUNER.EXE=FM Tuner\n[Startup]\nTUNER.EXE=FM Tuner\n";

// The trace in the test prints these as numbers: 0 is RolledBack, 1 KilledThenRecovered, 2
// Committed.
enum class Ending { RolledBack, KilledThenRecovered, Committed };

// An install's changes of every kind under a journal: a folder chain made, a
// new file, a driver replaced twice (the first bytes are what come back),
// both program groups; then the install ends one of three ways.
TEST(InstallJournal, PutsTheMachineBackOrLetsTheInstallStand) {
    for (Ending ending : {Ending::RolledBack, Ending::KilledThenRecovered, Ending::Committed}) {
        SCOPED_TRACE(int(ending));
        testsupport::TempHome home;
        platform::progman::register_progman_service();
        const QString drivers = home.wine_prefix() + "/drive_c/windows/system32/drivers/";
        ASSERT_TRUE(QDir().mkpath(drivers));
        ASSERT_TRUE(testsupport::write_file(drivers + "TUNER.SYS", "the old driver"));
        const QString list = home.path("media/SETUP.LST");
        ASSERT_TRUE(testsupport::write_file(list, kList));
        // The install folder's parent was there; the folder is the install's.
        ASSERT_TRUE(QDir().mkpath(home.path("opt")));
        // Taken before Begin, so the snapshot holds the old driver and the empty opt folder but
        // nothing of the journal.
        const auto before = Tree(home.root());

        // Held in an optional so that one ending can destroy the journal without committing it or
        // rolling it back.
        std::optional<TInstallJournal> journal(std::in_place);
        ASSERT_TRUE(journal->Begin(home.path("opt/tuner"))) << journal->Error().toStdString();
        EXPECT_TRUE(TInstallJournal::Pending());
        // Both opt/tuner and HELP below it are missing here, so one call has two folders to
        // record.
        const QString target = home.path("opt/tuner/HELP");
        ASSERT_TRUE(journal->WillMakeFolders(target));
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(journal->WillWriteFile(target + "/TUNER.HLP"));
        ASSERT_TRUE(Replace(target + "/TUNER.HLP", "help"));
        for (const char* bytes : {"the new driver", "the newer driver"}) {
            // The journal is given the Windows spelling while Replace uses the native path; both
            // must lead to the same file. On the second pass the path is already recorded, so "the
            // old driver" stays the kept content, not "the new driver".
            ASSERT_TRUE(journal->WillWriteFile("C:\\windows\\System32\\Drivers\\TUNER.SYS"));
            ASSERT_TRUE(Replace(drivers + "TUNER.SYS", bytes));
        }
        const platform::TIniFile setupList(list);
        for (const QString& key : {SetupListKeys::Startup, SetupListKeys::PMGroup}) {
            // The files a group update will touch are asked for and recorded first, since
            // UpdateProgramGroup itself is not handed the journal.
            for (const QString& file : ProgramGroupFiles(setupList, key)) {
                ASSERT_TRUE(journal->WillMakeFolders(QFileInfo(file).path()));
                ASSERT_TRUE(journal->WillWriteFile(file));
            }
            UpdateProgramGroup(setupList, home.path("opt/tuner/"), false, key);
        }
        // Makes sure the autostart entry was really written; otherwise the later comparison could
        // pass with nothing to undo there.
        ASSERT_FALSE(QDir(home.config_home() + "/autostart").isEmpty());

        switch (ending) {
            case Ending::RolledBack:
                EXPECT_GT(journal->RollBack(), 0);
                break;
            case Ending::KilledThenRecovered:
                journal.reset();  // the process is gone, its journal stays
                ASSERT_TRUE(TInstallJournal::Pending());
                EXPECT_GT(TInstallJournal::RecoverPending().Undone, 0);
                break;
            case Ending::Committed:
                ASSERT_TRUE(journal->Commit()) << journal->Error().toStdString();
                break;
        }
        EXPECT_FALSE(TInstallJournal::Pending());
        const auto after = Tree(home.root());
        if (ending == Ending::Committed) {
            EXPECT_EQ(testsupport::read_file(drivers + "TUNER.SYS"), "the newer driver");
            EXPECT_EQ(testsupport::read_file(target + "/TUNER.HLP"), "help");
            // Nothing of the journal is left: no kept driver, no journal folder.
            for (const auto& [name, bytes] : after)
                EXPECT_FALSE(name.contains("tunersetup")) << name.toStdString();
        } else {
            // Compares names and bytes alike, so a leftover empty folder fails as surely as a
            // changed file.
            EXPECT_EQ(after, before);
        }
        platform::unregister_dde_service("PROGMAN", "PROGMAN");
    }
}

// A line cut short by a power failure is no step: its path is never acted on.
TEST(InstallJournal, ACutLastLineIsNoStep) {
    testsupport::TempHome home;
    const QString keep = home.wine_prefix() + "/drive_c/keep.txt";
    ASSERT_TRUE(testsupport::write_file(keep, "the user's"));
    ASSERT_TRUE(QDir().mkpath(TInstallJournal::Folder()));
    const QByteArray prefix = QUrl::toPercentEncoding(home.wine_prefix());
    ASSERT_TRUE(testsupport::write_file(
        TInstallJournal::Folder() + "/journal",
        "tunersetup journal 2\nprefix " + prefix +
            "\nnew prefix drive_c/keep.txt.txt\nnew prefix drive_c/keep.txt"));
    // Only the complete line counts, even though its file was never made; a result of 2 would mean
    // the cut line was followed.
    EXPECT_EQ(TInstallJournal::RecoverPending().Undone, 1);
    EXPECT_EQ(testsupport::read_file(keep), "the user's");
    EXPECT_FALSE(QDir(TInstallJournal::Folder()).exists());
}

}  // namespace
