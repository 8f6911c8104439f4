#include "setup/engine/install_journal.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>

#include "platform/wintree/listing_cache.h"
#include "platform/wintree/wintree.h"

namespace tunersetup {

namespace {

const char* const kJournalFolder = "tunersetup.journal";
const char* const kJournalFile = "journal";
const char* const kKeptSuffix = ".tunersetup-kept";

QString JournalPath() {
    return TInstallJournal::Folder() + u'/' + QString::fromLatin1(kJournalFile);
}

// Paths go into the journal percent-encoded, so no name can break a line.
QByteArray Encode(const QString& Field) {
    return QUrl::toPercentEncoding(Field);
}

QString Decode(const QByteArray& Field) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(Field));
}

// The steps on disk, oldest first; a line cut short by a power failure (no
// line end) is no step, so no cut path is ever acted on.
QList<QStringList> ReadSteps() {
    QList<QStringList> steps;
    QFile file(JournalPath());
    if (!file.open(QIODevice::ReadOnly)) return steps;
    const QByteArray bytes = file.readAll();
    qsizetype start = 0;
    for (qsizetype nl = bytes.indexOf('\n'); nl >= 0; nl = bytes.indexOf('\n', start)) {
        QStringList fields;
        for (const QByteArray& field : bytes.mid(start, nl - start).split(' '))
            fields << Decode(field);
        steps << fields;
        start = nl + 1;
    }
    return steps;
}

bool IsFile(const QString& Path) {
    const QFileInfo info(Path);
    return info.isFile() || info.isSymLink();
}

// What a copy killed half-way may leave beside its destination: the
// temporary file it was writing (the destination's name and six characters).
void RemoveHalfWritten(const QString& Path) {
    const QFileInfo info(Path);
    const QStringList leftovers =
        QDir(info.path())
            .entryList({info.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
    for (const QString& name : leftovers) QFile::remove(info.path() + u'/' + name);
}

int Undo(const QList<QStringList>& Steps) {
    int undone = 0;
    for (qsizetype i = Steps.size() - 1; i >= 0; --i) {
        const QStringList& step = Steps[i];
        if (step.size() == 2 && step[0] == u"folder") {
            QDir().rmdir(step[1]);
        } else if (step.size() == 2 && step[0] == u"new") {
            if (IsFile(step[1])) QFile::remove(step[1]);
            RemoveHalfWritten(step[1]);
        } else if (step.size() == 3 && step[0] == u"kept") {
            // No second name yet: the file was never replaced.
            if (IsFile(step[2])) {
                const QByteArray from = QFile::encodeName(step[2]);
                const QByteArray to = QFile::encodeName(step[1]);
                std::rename(from.constData(), to.constData());
            }
            RemoveHalfWritten(step[1]);
        } else {
            continue;
        }
        ++undone;
    }
    return undone;
}

void DropKept(const QList<QStringList>& Steps) {
    for (const QStringList& step : Steps)
        if (step.size() == 3 && step[0] == u"kept") QFile::remove(step[2]);
}

void RemoveJournal() {
    QFile::remove(JournalPath());
    QDir().rmdir(TInstallJournal::Folder());
}

bool Committed(const QList<QStringList>& Steps) {
    for (const QStringList& step : Steps)
        if (step.value(0) == u"commit") return true;
    return false;
}

}  // namespace

QString TInstallJournal::Folder() {
    return platform::wintree::native_path(platform::wintree::windows_directory()) + u'/' +
           QString::fromLatin1(kJournalFolder);
}

bool TInstallJournal::Pending() {
    return QFileInfo::exists(JournalPath());
}

int TInstallJournal::RecoverPending() {
    const QList<QStringList> steps = ReadSteps();
    int undone = 0;
    if (Committed(steps))
        DropKept(steps);
    else
        undone = Undo(steps);
    RemoveJournal();
    platform::wintree::ListingCache::forget();
    return undone;
}

bool TInstallJournal::Begin() {
    if (!QDir().mkpath(Folder())) {
        FError = QStringLiteral("cannot make the folder %1").arg(Folder());
        return false;
    }
    FFile.setFileName(JournalPath());
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FError = FFile.errorString();
        return false;
    }
    FSeen.clear();
    return true;
}

bool TInstallJournal::Append(const QStringList& Fields) {
    if (!FFile.isOpen()) {
        FError = QStringLiteral("the install journal is not open");
        return false;
    }
    QByteArray line;
    for (const QString& field : Fields) line += (line.isEmpty() ? "" : " ") + Encode(field);
    line += '\n';
    // On the disk before the step it records is taken.
    if (FFile.write(line) != line.size() || !FFile.flush() || ::fdatasync(FFile.handle()) != 0) {
        FError = FFile.errorString();
        return false;
    }
    return true;
}

bool TInstallJournal::WillMakeFolders(const QString& Dir) {
    QString native = QDir::cleanPath(platform::wintree::native_path(Dir));
    if (native.isEmpty()) return true;
    QStringList missing;
    while (!QFileInfo::exists(native)) {
        missing.prepend(native);
        const QString parent = QFileInfo(native).path();
        if (parent == native) break;
        native = parent;
    }
    for (const QString& folder : missing) {
        if (FSeen.contains(folder)) continue;
        if (!Append({QStringLiteral("folder"), folder})) return false;
        FSeen << folder;
    }
    return true;
}

bool TInstallJournal::WillWriteFile(const QString& Path) {
    const QString native = platform::wintree::native_path(Path);
    if (native.isEmpty() || FSeen.contains(native)) return true;
    const QFileInfo info(native);
    if (info.exists() && !info.isFile()) return true;  // the write itself will fail
    if (!info.exists()) {
        if (!Append({QStringLiteral("new"), native})) return false;
        FSeen << native;
        return true;
    }
    const QString backup =
        info.path() + QStringLiteral("/.") + info.fileName() + QString::fromLatin1(kKeptSuffix);
    // Recorded first: a kill before the second name exists leaves a step
    // that finds nothing to restore, never a second name nobody knows of.
    if (!Append({QStringLiteral("kept"), native, backup})) return false;
    QFile::remove(backup);
    const QByteArray from = QFile::encodeName(native);
    const QByteArray to = QFile::encodeName(backup);
    // A second name costs no space; where the file system has none, a copy.
    if (::link(from.constData(), to.constData()) != 0 && !QFile::copy(native, backup)) {
        FError = QStringLiteral("cannot keep %1").arg(native);
        return false;
    }
    FSeen << native;
    return true;
}

int TInstallJournal::RollBack() {
    FFile.close();
    const int undone = Undo(ReadSteps());
    RemoveJournal();
    platform::wintree::ListingCache::forget();
    return undone;
}

bool TInstallJournal::Commit() {
    if (!Append({QStringLiteral("commit")})) return false;
    FFile.close();
    DropKept(ReadSteps());
    RemoveJournal();
    return true;
}

}  // namespace tunersetup
