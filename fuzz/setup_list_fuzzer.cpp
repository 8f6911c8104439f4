// The setup list from any install media: the Disk and group entries and the
// folders their destination codes select.
#include <QDir>
#include <QString>
#include <algorithm>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/ini/tinifile.h"
#include "setup/wizard/setup_list.h"

using namespace tunersetup;

namespace {

QString list_path;

bool ends_in_separator(const QString& path) {
    return path.endsWith(u'\\') || path.endsWith(u'/');
}

// The folder a destination code selects: a fixed Windows folder, or one at
// or below the install folder.
QString checked_folder(QChar code, const QString& install_dir, const TIniFile& list) {
    const QString dir = DestinationDir(code, install_dir, list);
    // A path of 255 characters or more is taken as it stands.
    FUZZ_CHECK(dir.size() >= 255 || ends_in_separator(dir));
    if (code != u'd' && code != u's' && code != u'w') FUZZ_CHECK(dir.startsWith(install_dir));
    if (code == u'i') FUZZ_CHECK(dir == install_dir);
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    list_path = fuzz::private_home() + "/media/" + SetupListName;
    QDir().mkpath(fuzz::private_home() + "/media");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input(list_path, data, size);
    const TIniFile list(list_path);

    // Either kind of install folder, a Windows path or a native one. Every
    // value is read from the file afresh, so each read costs a file open:
    // one folder per input keeps the harness fast.
    const QString install_dir = size % 2 ? QStringLiteral("C:\\TUNER\\")
                                         : fuzz::private_home() + QStringLiteral("/opt/tuner/");
    const int disks = ReadNumDisks(list);
    // The pass counts disks in the low 16 bits; a few are plenty here.
    const int last = std::min<int>(quint16(disks), 3);
    for (int disk = 1; disk <= last; ++disk) {
        const QList<TDiskEntry> entries = ReadDiskEntries(list, disk);
        for (const TDiskEntry& e : entries) {
            FUZZ_CHECK(!e.SourceName.isEmpty());
            FUZZ_CHECK(e.SourceName.size() <= MaxFileNameLength);
            FUZZ_CHECK(e.DestinationName.size() <= MaxFileNameLength);
            const QString dir = checked_folder(e.Code, install_dir, list);
            FUZZ_CHECK(DestinationPath(e, install_dir, list) == dir + e.DestinationName);
        }
        const std::optional<QString> marker = DiskMarker(entries);
        FUZZ_CHECK(marker.has_value() == !entries.isEmpty());
    }
    for (const QString& key : {SetupListKeys::PMGroup, SetupListKeys::Startup}) {
        for (const TGroupItem& item : ReadGroupItems(list, key)) {
            FUZZ_CHECK(!item.ProgramFile.isEmpty());
            FUZZ_CHECK(!item.Caption.isEmpty());
            const QString path = GroupItemPath(item, install_dir, list);
            FUZZ_CHECK(path.endsWith(item.ProgramFile));
        }
    }
    // Every code the first bytes name, fixed ones and [SubDirs] keys alike.
    for (std::size_t i = 0; i < size && i < 2; ++i)
        checked_folder(QChar(char16_t(data[i])), install_dir, list);
    return 0;
}
