#pragma once

// The file pass's test fixture, shared by the engine's tests and the
// wizard's: a two-disk set in a temporary media folder, compressed by the
// real mscompress, installed into a temporary Windows tree with the real
// PROGMAN service.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <map>
#include <optional>
#include <ostream>

#include "platform/dde/dde.h"
#include "platform/ini/tinifile.h"
#include "platform/progman/progman_service.h"
#include "platform/prompter/testing/scripted_prompter.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_env.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tunersetup::file_pass_testing {

using platform::progman::GroupFiles;
using platform::progman::Roots;

// The two-disk set of the product; %LOGO% is the logo's full path (the list
// names the logo relative to the current folder).
inline const char* const kList =
    "[General]\n"
    "Program=FM Tuner\n"
    "Version=1.0\n"
    "PMGroup=FM Tuner\n"
    "Startup=Startup\n"
    "DefaultDir=C:\\TUNER\\\n"
    "NumDisks=2\n"
    "\n"
    "[Bitmap]\n"
    "Logo=%LOGO%\n"
    "\n"
    "[SubDirs]\n"
    "h=HELP\n"
    "\n"
    "[Disk1]\n"
    "TUNER.EX_=i,TUNER.EXE\n"
    "LOGO.BMP=i,LOGO.BMP\n"
    "TUNER.SY_=d,TUNER.SYS\n"
    "\n"
    "[Disk2]\n"
    "TUNER.HL_=h,TUNER.HLP\n"
    "README.TXT=i,README.TXT\n"
    "\n"
    "[PMGroup]\n"
    "TUNER.EXE=FM Tuner\n"
    "\n"
    "[Startup]\n"
    "TUNER.EXE=FM Tuner\n";

inline QByteArray Pattern(const char* Seed, int Size) {
    QByteArray out;
    while (out.size() < Size) out += QByteArray(Seed) + QByteArray::number(out.size()) + '\n';
    return out.left(Size);
}

// What mscompress makes of Bytes, renamed as the Windows tool names it.
inline QByteArray Compressed(const QString& Folder, const QByteArray& Bytes) {
    const QString plain = Folder + "/plain.bin";
    if (!testsupport::write_file(plain, Bytes)) return {};
    QProcess p;
    p.start(QStandardPaths::findExecutable("mscompress"), {plain});
    p.waitForFinished(10000);
    const QByteArray out = testsupport::read_file(plain + "_");
    QFile::remove(plain);
    QFile::remove(plain + "_");
    return out;
}

// What msexpand makes of a compressed file.
inline QByteArray MsExpand(const QByteArray& Compressed) {
    QProcess p;
    p.start(QStandardPaths::findExecutable("msexpand"), {});
    p.waitForStarted(5000);
    p.write(Compressed);
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

class FilePassFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("mscompress").isEmpty() ||
            QStandardPaths::findExecutable("msexpand").isEmpty())
            GTEST_FAIL() << "needs mscompress and msexpand (tools/deps.sh installs them)";
        platform::progman::register_progman_service();
        Fresh();

        program_ = Pattern("program ", 20000);
        driver_ = Pattern("driver ", 3000);
        help_ = Pattern("help ", 5000);
        readme_ = "FM Tuner\r\nRead me first.\r\n";
        logo_ = testsupport::read_file(media_ + "LOGO.BMP");
        const QString work = home_->path("work");
        ASSERT_TRUE(QDir().mkpath(work));
        disk1_ = {{"TUNER.EX_", Compressed(work, program_)},
                  {"LOGO.BMP", logo_},
                  {"TUNER.SY_", Compressed(work, driver_)}};
        // Names on the media come in any case.
        disk2_ = {{"tuner.hl_", Compressed(work, help_)}, {"ReadMe.txt", readme_}};
        for (const auto& [name, bytes] : disk1_)
            ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
        for (const auto& [name, bytes] : disk2_)
            ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
    }
    void TearDown() override {
        platform::unregister_dde_service("PROGMAN", "PROGMAN");
        prompter_.reset();
    }

    // A new temporary home and Windows tree, a media folder with the list and
    // the logo, and a prompter that has asked nothing yet.
    void Fresh() {
        prompter_.reset();
        prompter_.emplace();
        home_.reset();
        home_.emplace();
        media_ = home_->path("media/");
        ASSERT_TRUE(QDir().mkpath(media_));
        WriteList(kList);
        QImage logo(40, 20, QImage::Format_RGB32);
        logo.fill(qRgb(0, 0, 128));
        ASSERT_TRUE(logo.save(media_ + "LOGO.BMP", "BMP"));
    }

    // The set's media in another folder (a disk of its own): the list and the
    // logo are moved there.
    void MoveMedia(const QString& Folder) {
        media_ = Folder + "/";
        WriteList(kList);
        ASSERT_TRUE(testsupport::write_file(media_ + "LOGO.BMP", logo_));
    }

    void WriteList(QString Text) {
        Text.replace("%LOGO%", media_ + "LOGO.BMP");
        ASSERT_TRUE(testsupport::write_file(media_ + "SETUP.LST", Text.toUtf8()));
    }
    void Insert(const std::map<QString, QByteArray>& Disk) {
        for (const auto& [name, bytes] : Disk)
            ASSERT_TRUE(testsupport::write_file(media_ + name, bytes));
    }
    void Remove(const std::map<QString, QByteArray>& Disk) {
        for (const auto& [name, bytes] : Disk) QFile::remove(media_ + name);
    }

    platform::ScriptedPrompter& Prompter() { return *prompter_; }
    QString Drive() const { return home_->wine_prefix() + "/drive_c/"; }
    QString Target(const QString& Name) const { return Drive() + "TUNER/" + Name; }
    QString Driver() const { return Drive() + "windows/system32/drivers/TUNER.SYS"; }
    QString Help() const { return Target("HELP/TUNER.HLP"); }
    QStringList Installed() const {
        QStringList present;
        for (const QString& f :
             {Target("TUNER.EXE"), Target("LOGO.BMP"), Driver(), Help(), Target("README.TXT")})
            if (QFileInfo(f).isFile()) present << QFileInfo(f).fileName();
        return present;
    }
    GroupFiles Program() const { return GroupFiles(Roots::from_environment(), "FM Tuner"); }
    GroupFiles Startup() const { return GroupFiles(Roots::from_environment(), "Startup"); }
    bool GroupsMade() const {
        return QFile::exists(Program().menu_path()) &&
               QFile::exists(Program().item_path("FM Tuner")) &&
               QFile::exists(Startup().item_path("FM Tuner"));
    }

    std::optional<testsupport::TempHome> home_;
    std::optional<platform::ScriptedPrompter> prompter_;
    QString media_;
    QByteArray program_, driver_, help_, readme_, logo_;
    std::map<QString, QByteArray> disk1_, disk2_;
};

}  // namespace tunersetup::file_pass_testing
