#pragma once

// What a successful install made, kept beside the journal so that later runs
// can tell what belongs to it: the install folder; each file written, with
// its size, its SHA-256 and whether it replaced a file that was there; the
// folders made; the radio.ini keys written; the program groups with the
// items they were made with. An install over an earlier one brings the
// record up to date.
//
// The record is text (drive_c/windows/tunersetup.record), written under
// another name, flushed and renamed into place. Its fields are
// percent-encoded, its places named as the journal names them (relative to
// a root, see install_journal.h):
//
//   tunersetup record 2
//   prefix PATH                    the prefix that wrote it
//   target PATH                    the install folder, when outside the prefix
//   install DIR                    the install folder as it was chosen
//   file ROOT REL SIZE SHA256 new|replaced
//   folder ROOT REL
//   ini SECTION KEY
//   group NAME
//   item CAPTION                   an item of the group line above
//
// Records of version 1 are read as well; they named the group again on each
// item line ("item NAME CAPTION"). Nothing is written that would be larger
// than MaxRecordBytes.
//
// It is read back defensively: a record that is not whole, names a place
// outside its roots or through a link, or is larger than MaxRecordBytes is
// refused as a whole, with the reason.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/ini/tinifile.h"
#include "setup/engine/install_journal.h"

namespace tunersetup {

constexpr qint64 MaxRecordBytes = 16 * 1024 * 1024;

struct TRecordedFile {
    QString Path;  // native
    qint64 Size = 0;
    QByteArray Sha256;  // hex, lower case
    bool Replaced = false;
};

struct TRecordedGroup {
    QString Name;
    QStringList Items;
};

struct TInstallRecord {
    QString InstallDir;
    QList<TRecordedFile> Files;
    QStringList Folders;  // native
    QList<QPair<QString, QString>> IniKeys;
    QList<TRecordedGroup> Groups;

    // Takes in a newer install's record: its files, folders, keys and groups
    // added or brought up to date; a file an earlier install made stays one
    // it made.
    void Merge(const TInstallRecord& Newer);
};

// "missing" or "changed" for a recorded file that is not there as recorded
// (its size or SHA-256 differ, or it is no plain file any more); empty when
// it is.
QString RecordedFileState(const TRecordedFile& File);
// How a recorded place is named to the user: a Windows path on drive C:, the
// native path elsewhere.
QString RecordedName(const QString& Native);

// Where the record lies (native path).
QString InstallRecordPath();

// The record as text; the install folder outside the prefix is named in a
// target line. False (with Error) when a path lies outside every root.
bool FormatRecord(const TInstallRecord& Record, const TJournalRoots& Roots, QByteArray* Bytes,
                  QString* Error);
// The record of Bytes, or nothing with the reason in Error.
std::optional<TInstallRecord> ParseRecord(const QByteArray& Bytes, const TJournalRoots& Roots,
                                          QString* Error);

// Writes the record in place, whole (another name, flushed, renamed).
bool WriteInstallRecord(const TInstallRecord& Record, QString* Error);
// The record on disk: nothing and an empty Error when there is none; nothing
// and the reason when it is refused.
std::optional<TInstallRecord> ReadInstallRecord(QString* Error);

// The file at Native as a record keeps it, its size and SHA-256 as it is
// now; nothing when it cannot be read whole.
std::optional<TRecordedFile> RecordedFileOf(const QString& Native);

// What an install tells the record as it goes, in either face: the folders
// it makes, the files it is about to write (whether each replaces one), and
// each file once it is in place, whole, with what was written. Only those
// are recorded: a file whose copy failed is none of the install's, even when
// an older one of that name is there.
class TInstallRecorder {
  public:
    void WillMakeFolders(const QString& Dir);
    void WillWriteFile(const QString& Path);
    void WroteFile(const QString& Path, qint64 Size, const QByteArray& Sha256);
    void WroteIniKey(const QString& Section, const QString& Key);
    void MadeGroup(const QString& Name, const QStringList& Items);
    // The groups of the list an install makes (the Startup group only with
    // StartupFlag), by the names and captions they are made with.
    void MadeGroups(const platform::TIniFile& SetupList, bool StartupFlag);
    // The record of this install over the earlier one (when there is one
    // that can be read), with the files as they were written; then written.
    // False (with Error) when it cannot be written.
    bool Write(const QString& InstallDir, QString* Error);
    // Before the files are copied: false (with Error) when the record of
    // installing the list into InstallDir, over the earlier one, could grow
    // larger than MaxRecordBytes (taking every listed file at the largest
    // size), so the install would end with a record no run reads back.
    bool WillFit(const platform::TIniFile& SetupList, const QString& InstallDir, bool StartupFlag,
                 QString* Error) const;

  private:
    QStringList FFolders;
    QList<QPair<QString, bool>> FFiles;  // native path, replaced
    QList<TRecordedFile> FWritten;
    QList<QPair<QString, QString>> FIniKeys;
    QList<TRecordedGroup> FGroups;
};

}  // namespace tunersetup
