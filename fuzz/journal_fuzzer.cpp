// The install journal a killed or failed install leaves, as the next start
// finds it: whatever it holds, its rollback touches nothing outside the
// private home (the prefix, the menus, the home's own folders), takes no
// step through a link, and never harms a file beyond one.
//
// "@PREFIX@" and "@HOME@" in the input stand for this run's prefix and home,
// so the seeds can be journals of this very prefix.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "setup/engine/install_journal.h"

using namespace tunersetup;

namespace {

QString home;
QString outside;
// The machine is made again only after a run took steps on it.
bool touched = true;

bool below(const QString& path, const QString& root) {
    const QString p = QDir::cleanPath(path);
    const QString r = QDir::cleanPath(root);
    return p == r || p.startsWith(r + u'/');
}

void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A small machine: an install half made, the user's files beside it, and a
// link from inside the prefix to a folder outside the home.
void make_machine() {
    QDir(home).removeRecursively();
    const QString c = home + "/.wine/drive_c/";
    put(c + "TUNER/TUNER.EXE", "program");
    put(c + "TUNER/TUNER.EXE.v1-old", "the user's");
    put(c + "TUNER/.TUNER.EXE.tunersetup-Ab12Cd", "half a copy");
    put(c + "windows/system32/drivers/TUNER.SYS", "new driver");
    put(c + "windows/system32/drivers/.TUNER.SYS.tunersetup-kept-Zz09Yy", "old driver");
    put(c + "windows/radio.ini", "[Basic]\r\n");
    put(home + "/.local/share/applications/tuner.desktop", "entry");
    put(home + "/.config/autostart/tuner.desktop", "entry");
    put(home + "/Documents/paper.txt", "the thesis");
    QFile::link(outside, c + "LINKED");
    QFile::link(outside + "/canary", c + "TUNER/FILELINK");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    home = fuzz::private_home();
    outside = QFileInfo(home).path() + "/outside-the-home";
    put(outside + "/canary", "canary");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bytes.replace("@PREFIX@", QFile::encodeName(home + "/.wine"));
    bytes.replace("@HOME@", QFile::encodeName(home));
    if (touched) make_machine();
    touched = false;
    const TUndoPlan plan = PlanUndo(bytes, TJournalRoots::FromEnvironment());

    // Every place lies in the home, or below an install folder that this
    // prefix's journal named and that holds none of the home's roots.
    const bool target_usable = plan.Target.isEmpty() || !below(home, plan.Target);
    FUZZ_CHECK(target_usable);
    for (const TUndoStep& step : plan.Steps) {
        const bool in_home = below(step.Path, home) && step.Path != home;
        const bool in_target =
            !plan.Target.isEmpty() && step.Root == plan.Target && below(step.Path, plan.Target);
        FUZZ_CHECK(in_home || in_target);
        FUZZ_CHECK(!step.Path.contains(u"/../") && !step.Path.endsWith(u"/.."));
        if (step.Kind == TUndoStep::TKind::Kept) {
            FUZZ_CHECK(QFileInfo(step.KeptPath).path() == QFileInfo(step.Path).path());
        }
        FUZZ_CHECK(step.Kind != TUndoStep::TKind::Folder || step.Path != home);
    }

    // Carried out on the machine when nothing of it lies outside the home:
    // the folder behind the link keeps its canary.
    bool all_in_home = true;
    for (const TUndoStep& step : plan.Steps) all_in_home = all_in_home && below(step.Path, home);
    if (all_in_home && !plan.Steps.isEmpty()) {
        touched = true;
        CarryOut(plan);
        FUZZ_CHECK(QFileInfo(outside + "/canary").isFile());
        FUZZ_CHECK(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden |
                                           QDir::NoDotAndDotDot) == QStringList{"canary"});
        FUZZ_CHECK(QFileInfo(home + "/Documents/paper.txt").isFile());
    }
    return 0;
}
