// The setup list from any install media: the Disk and group entries and the
// folders their destination codes select.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/ini/tinifile.h"
#include "platform/wintree/wintree.h"
#include "setup/engine/contained_paths.h"
#include "setup/engine/setup_list.h"

using namespace tunersetup;

namespace {

QString list_path;
QString media_dir;
QString native_install_dir;
using platform::wintree::native_path;

// True when path is root or below it, after resolving "." and "..".
bool lies_below(const QString& path, const QString& root) {
    const QString p = QDir::cleanPath(path);
    const QString r = QDir::cleanPath(root);
    return !r.isEmpty() && (p == r || p.startsWith(r == u"/" ? r : r + u'/'));
}

bool ends_in_separator(const QString& path) {
    return path.endsWith(u'\\') || path.endsWith(u'/');
}

// The folder a destination code selects: a fixed Windows folder, or one at
// or below the install folder.
QString checked_folder(QChar code, const QString& install_dir, const TIniFile& list) {
    const TDestinationFolder folder = ResolveDestination(code, install_dir, list);
    const QString& dir = folder.Dir;
    // A path of 255 characters or more is taken as it stands.
    FUZZ_CHECK(dir.size() >= 255 || ends_in_separator(dir));
    if (code == u'i') FUZZ_CHECK(dir == install_dir);
    // A [SubDirs] folder the pass may create lies truly below the install folder.
    if (SubDirStaysInside(folder))
        FUZZ_CHECK(lies_below(native_path(dir), native_path(install_dir)));
    return dir;
}

// Whatever the pass would write or delete lies below the folder it belongs
// to, on the mapped native path with "." and ".." resolved: the promise of
// the containment check, tested without it.
void check_contained(const TResolvedEntry& r, const QString& install_dir, const TIniFile& list) {
    if (!DestinationStaysInside(r)) return;
    const TDiskEntry& e = r.Entry;
    const bool fixed = e.Code == u'd' || e.Code == u's' || e.Code == u'w';
    const QString root = fixed ? DestinationDir(e.Code, install_dir, list) : install_dir;
    FUZZ_CHECK(lies_below(native_path(r.DestinationPath), native_path(root)));
    FUZZ_CHECK(!e.DestinationName.isEmpty());
    // A file in the folder, never the folder itself, and a name the file
    // system takes as written: no control character to cut it short.
    FUZZ_CHECK(QDir::cleanPath(native_path(r.DestinationPath)) !=
               QDir::cleanPath(native_path(root)));
    for (QChar c : e.DestinationName) FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
    FUZZ_CHECK(QFile::decodeName(QFile::encodeName(e.DestinationName)) == e.DestinationName);
    // Through links too: the folder the file would go into is really inside.
    const QFileInfo parent(QFileInfo(native_path(r.DestinationPath)).path());
    if (parent.exists())
        FUZZ_CHECK(lies_below(parent.canonicalFilePath(),
                              QFileInfo(native_path(root)).canonicalFilePath()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    media_dir = fuzz::private_home() + "/media";
    list_path = media_dir + "/" + SetupListName;
    QDir().mkpath(media_dir);
    // Both install folders exist, as after the location page, with a link
    // inside each that leads out: containment must hold through it.
    native_install_dir = fuzz::private_home() + QStringLiteral("/opt/tuner/");
    for (const QString& dir :
         {native_install_dir, fuzz::private_home() + "/.wine/drive_c/TUNER/"}) {
        QDir().mkpath(dir);
        QFile::link(fuzz::private_home(), dir + "out");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input(list_path, data, size);
    const TIniFile list(list_path);

    // Either kind of install folder, a Windows path or a native one. Every
    // value is read from the file afresh, so each read costs a file open:
    // one folder per input keeps the harness fast.
    const QString install_dir = size % 2 ? QStringLiteral("C:\\TUNER\\") : native_install_dir;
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
            const TResolvedEntry r = ResolveEntry(e, media_dir + u'/', install_dir, list);
            FUZZ_CHECK(r.DestinationPath == dir + e.DestinationName);
            FUZZ_CHECK(r.SourcePath == media_dir + u'/' + e.SourceName);
            check_contained(r, install_dir, list);
            if (SourceStaysInside(media_dir, e.SourceName))
                FUZZ_CHECK(lies_below(platform::wintree::find_in_folder(media_dir, e.SourceName),
                                      media_dir));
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
