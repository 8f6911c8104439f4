#pragma once

// The real tunersetup against the example disk set, for the silent run's
// tests and the wizard's comparison with it: the set's disks copied below a
// temporary home, the program run there with no display, and what a run left
// in the home read back to compare.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <map>
#include <string>

#include "testsupport/small_disk.h"
#include "testsupport/temp_env.h"

namespace tunersetup::silent_testing {

struct Result {
    int code = -1;
    QString err;
    QString out;
};

// Copies the example set's disks (the program with them) below the home.
inline void CopyDisks(const testsupport::TempHome& Home, const QStringList& Disks) {
    const QString from = qEnvironmentVariable("EXAMPLE_DISKS");
    for (const QString& disk : Disks) {
        const QString to = Home.path("set/" + disk);
        ASSERT_TRUE(QDir().mkpath(to));
        for (const QString& f : QDir(from + "/" + disk).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::copy(from + "/" + disk + "/" + f, to + "/" + f)) << f.toStdString();
            QFile::setPermissions(
                to + "/" + f, QFile::permissions(from + "/" + disk + "/" + f) | QFile::WriteOwner);
        }
    }
}

// Runs the copy of tunersetup on disk 1 with no display at all, from a folder
// that has nothing to do with the media.
inline Result RunSilent(const testsupport::TempHome& Home, const QStringList& Args,
                        const QString& Path = QString(), const QString& Prefix = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
    if (!Path.isEmpty()) env.insert("PATH", Path + ":" + env.value("PATH"));
    if (!Prefix.isEmpty()) env.insert("WINEPREFIX", Prefix);
    const QString elsewhere = Home.path("elsewhere");
    QDir().mkpath(elsewhere);
    QDir().mkpath(Home.path("logs"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(elsewhere);
    p.start(Home.path("set/disk1/tunersetup"), Args);
    Result r;
    if (!p.waitForFinished(60000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return r;
}

// A menu entry's name holds its group's identity in its prefix, which
// differs between two temporary homes; made neutral like the home itself.
inline QString NeutralGroupIds(QString Text) {
    static const QRegularExpression kGroupId("(progman-[A-Za-z0-9]+)-[0-9a-f]{16}(?![0-9a-f])");
    return Text.replace(kGroupId, "\\1-<group>");
}

// Everything the run left below the temporary folder, but the media, the
// logs and the folder the runs start in: each folder (with a trailing "/"),
// each link with its target, each file with its contents, the temporary
// folder's own path in them made neutral.
inline std::map<QString, QByteArray> Snapshot(const testsupport::TempHome& Home) {
    std::map<QString, QByteArray> entries;
    const QString root = Home.root();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = NeutralGroupIds(path.mid(root.size() + 1));
        if (rel == "set" || rel == "logs" || rel == "elsewhere" || rel.startsWith("set/") ||
            rel.startsWith("logs/") || rel.startsWith("elsewhere/"))
            continue;
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            entries[rel] = "link to " + info.symLinkTarget().replace(root, "<home>").toUtf8();
        else if (info.isDir())
            entries[rel + "/"] = "folder";
        else
            entries[rel] = testsupport::read_file(path)
                               .replace(root.toUtf8(), "<home>")
                               .replace(QUrl::toPercentEncoding(root), "<home>");
    }
    return entries;
}

// The bytes as two runs in different homes can share them: the checksums an
// install record keeps of the menu entries (which name the home) left out.
inline std::string Comparable(const QByteArray& Bytes) {
    static const QRegularExpression kSha256("\\b[0-9a-f]{64}\\b");
    return NeutralGroupIds(QString::fromUtf8(Bytes).replace(kSha256, "<sha256>")).toStdString();
}

inline QStringList Names(const std::map<QString, QByteArray>& Files) {
    QStringList names;
    for (const auto& [name, bytes] : Files) names << name;
    return names;
}

inline QString ReadLog(const QString& Path) {
    return QString::fromUtf8(testsupport::read_file(Path));
}

inline const char* const kInstalled[] = {
    ".wine/drive_c/TUNER/TUNER.EXE", ".wine/drive_c/TUNER/LOGO.BMP",
    ".wine/drive_c/windows/system32/drivers/TUNER.SYS", ".wine/drive_c/TUNER/HELP/TUNER.HLP",
    ".wine/drive_c/TUNER/README.TXT"};

// Each test needs the example set with its copies of the program.
class SilentSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(qEnvironmentVariable("EXAMPLE_DISKS") + "/disk1/tunersetup"));
    }
};

}  // namespace tunersetup::silent_testing
