// The install record a later run reads back: whatever it holds, what it is
// taken to name lies in the private home (the prefix, the menus) or below an
// install folder that this prefix's record named and that holds none of
// them, is reached through no link, and is refused whole otherwise. A
// recorded file may itself be a link (the user put one in its place): it is
// a changed file then, and nothing is reached through it.
//
// "@PREFIX@" and "@HOME@" in the input stand for this run's prefix and home.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/wintree/wintree.h"
#include "setup/engine/install_record.h"

using namespace tunersetup;

namespace {

QString home;

bool below(const QString& path, const QString& root) {
    const QString p = QDir::cleanPath(path);
    const QString r = QDir::cleanPath(root);
    return p == r || p.startsWith(r + u'/');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    home = fuzz::private_home();
    // A link inside the prefix to a folder outside the home.
    const QString outside = QFileInfo(home).path() + "/outside-the-home";
    QDir().mkpath(outside);
    QDir().mkpath(home + "/.wine/drive_c/TUNER");
    QFile::link(outside, home + "/.wine/drive_c/LINKED");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bytes.replace("@PREFIX@", QFile::encodeName(home + "/.wine"));
    bytes.replace("@HOME@", QFile::encodeName(home));
    QString why;
    const std::optional<TInstallRecord> record =
        ParseRecord(bytes, TJournalRoots::FromEnvironment(), &why);
    if (!record) {
        FUZZ_CHECK(!why.isEmpty());
        return 0;
    }
    // The install folder, when outside the home, holds none of it.
    const QString target = QDir::cleanPath(platform::wintree::native_path(record->InstallDir));
    const bool target_outside = !target.isEmpty() && !below(target, home);
    if (target_outside) FUZZ_CHECK(!below(home, target));
    const QString linked = home + "/.wine/drive_c/LINKED";
    QStringList paths = record->Folders;
    for (const QString& folder : record->Folders) FUZZ_CHECK(!below(folder, linked));
    for (const TRecordedFile& file : record->Files) {
        paths << file.Path;
        FUZZ_CHECK(file.Size >= 0 && file.Sha256.size() == 64);
    }
    for (const QString& path : paths) {
        FUZZ_CHECK(!path.split(u'/').contains(u".."));
        FUZZ_CHECK(below(path, home) || (target_outside && below(path, target)));
        FUZZ_CHECK(!QDir::cleanPath(path).startsWith(linked + u'/'));
    }
    // What was taken in is written out and read back the same.
    QByteArray again;
    QString error;
    FUZZ_CHECK(FormatRecord(*record, TJournalRoots::FromEnvironment(), &again, &error));
    const std::optional<TInstallRecord> back =
        ParseRecord(again, TJournalRoots::FromEnvironment(), &error);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->Files.size() == record->Files.size());
    FUZZ_CHECK(back->Folders == record->Folders);
    return 0;
}
