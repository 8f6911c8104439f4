/*
 * Reads and writes radio.ini through a TProfile, which is used like a cursor: a section and an
 * entry are selected first, then the value is read or written at that spot. The selection lives in
 * the caller's TProfile and stays moved after a call, so each function here selects both anew.
 * Finish entries go through one helper that sorts each key into written or failed, and the outcome
 * is judged once, after the last write.
 */
#include "setup/engine/radio_ini.h"

#include <QFile>

#include "platform/ini/profile.h"
#include "platform/wintree/wintree.h"
#include "setup/engine/install_log.h"
#include "setup/engine/setup_list.h"

namespace tunersetup {

namespace {

const char* const kRadioLog = "c:\\radio.log";

bool WriteProfile(TProfile& RadioINI, const QString& Section, const QString& Entry,
                  const QString& Text) {
    RadioINI.SetSection(Section);
    RadioINI.SetEntry(Entry);
    return RadioINI.WriteText(Text);
}

}  // namespace

void DeleteRadioLog() {
    const QString log = platform::wintree::native_path(QString::fromLatin1(kRadioLog));
    // An empty path means the name has no place in the Windows tree, so there is nothing to
    // delete. The result of remove is dropped, which is what lets a missing file pass.
    if (!log.isEmpty()) QFile::remove(log);
}

bool ReadStartupFlag(TProfile& RadioINI) {
    RadioINI.SetSection(RadioIni::Basic);
    RadioINI.SetEntry(RadioIni::Startup);
    return RadioINI.Value() >= 1;
}

QString ReadInstalledDir(TProfile& RadioINI) {
    RadioINI.SetSection(RadioIni::Install);
    RadioINI.SetEntry(RadioIni::Directory);
    return RadioINI.Text();
}

bool RecordInstallStep(TProfile& RadioINI, int Step) {
    return WriteProfile(RadioINI, RadioIni::Install, RadioIni::Success, QString::number(Step));
}

TProductNames WriteFinishEntries(TProfile& RadioINI, const platform::TIniFile& SetupList,
                                 const TFinishChoices& Choices) {
    using namespace SetupListKeys;
    TProductNames names;
    QStringList failed;
    // Each write must report here: the caller takes KeysWritten into the install record, so a key
    // that failed must not appear in it.
    const auto Note = [&names, &failed](bool Written, const QString& Section, const QString& Key) {
        if (Written)
            names.KeysWritten << QPair<QString, QString>(Section, Key);
        else
            failed << QStringLiteral("[%1] %2").arg(Section, Key);
    };
    const auto Write = [&RadioINI, &Note](const QString& Section, const QString& Key,
                                          const QString& Value) {
        Note(WriteProfile(RadioINI, Section, Key, Value), Section, Key);
    };
    Note(RecordInstallStep(RadioINI, 0), RadioIni::Install, RadioIni::Success);
    if (!Choices.Uninstall) Write(RadioIni::Install, RadioIni::Directory, Choices.TargetDir);
    // Unqualified names from here on are the setup list's keys; the profile's need RadioIni::
    // because several, such as Logo and Version, exist in both.
    const QString logo = SetupList.ReadString(Bitmap, Logo, QString());
    // InstallDir must already end in a separator, as the two are simply joined: "C:\Radio\" and
    // "logo.bmp" give "C:\Radio\logo.bmp".
    if (!logo.isEmpty()) Write(RadioIni::Basic, RadioIni::Logo, Choices.InstallDir + logo);
    const QString splash = SetupList.ReadString(Bitmap, Splash, QString());
    if (!splash.isEmpty()) Write(RadioIni::Basic, RadioIni::Splash, Choices.InstallDir + splash);
    Write(RadioIni::Basic, RadioIni::VolumeIndicatorEnabled,
          Choices.VolumeIndicatorFlag ? QStringLiteral("1") : QStringLiteral("0"));
    names.ProgramName = SetupList.ReadString(General, Program, QString());
    names.VersionText = SetupList.ReadString(General, Version, QString());
    names.CompanyName = SetupList.ReadString(General, Company, QString());
    names.CopyrightText = SetupList.ReadString(General, CopyRight, QString());
    names.HttpAddress = SetupList.ReadString(General, Http, QString());
    // Unlike the logo and splash, these are written even when the list gives no value, so an empty
    // text replaces what an earlier setup left.
    Write(RadioIni::Basic, RadioIni::Title, names.ProgramName);
    Write(RadioIni::Basic, RadioIni::Version, names.VersionText);
    Write(RadioIni::Basic, RadioIni::Company, names.CompanyName);
    Write(RadioIni::Basic, RadioIni::Copyright, names.CopyrightText);
    Write(RadioIni::Basic, RadioIni::Http, names.HttpAddress);
    Write(RadioIni::Basic, RadioIni::StartUp,
          Choices.StartupFlag ? QStringLiteral("1") : QStringLiteral("0"));
    Write(RadioIni::Basic, RadioIni::RCA, QString::number(Choices.RcaInput));
    if (!failed.isEmpty()) {
        // Both texts go into one arg call, so a "%2" inside the path is not taken for a
        // placeholder. Two failures read "[Basic] Title, [Basic] RCA" after the path.
        names.Failure = QStringLiteral("cannot write %1: %2")
                            .arg(platform::ini::profile_path(RadioINI.FileName()),
                                 failed.join(QStringLiteral(", ")));
        InstallLog().Message(names.Failure);
        return names;
    }
    InstallLog().Write(QStringLiteral("radio.ini written: Directory=%1 StartUp=%2 RCA=%3")
                           .arg(Choices.TargetDir)
                           .arg(int(Choices.StartupFlag))
                           .arg(Choices.RcaInput));
    return names;
}

}  // namespace tunersetup
