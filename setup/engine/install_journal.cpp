/*
 * Records what an install is about to change on disk, so that the changes can be undone after a
 * failure or a kill, or made final. Begin opens the journal, the Will... methods append a line
 * before the matching change, and Commit or RollBack ends it; RecoverPending deals with a journal
 * left by an earlier run. The undo works from the file: ReadJournal fetches its bytes, PlanUndo
 * checks the lines and turns them into steps, and CarryOut follows them. Steps name a root and a
 * place below it, and FSeen keeps a folder or file from being recorded twice.
 */
#include "setup/engine/install_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/environment/base_dirs.h"
#include "platform/wintree/containment.h"
#include "platform/wintree/listing_cache.h"
#include "platform/wintree/wintree.h"
#include "setup/engine/contained_paths.h"
#include "setup/engine/install_log.h"

namespace tunersetup {

namespace {

const char* const kJournalFolder = "tunersetup.journal";
const char* const kJournalFile = "journal";
// Begin writes this line as three separate fields and PlanUndo compares it whole, so a change here
// needs the same change there.
const QByteArray kHeader = "tunersetup journal 2";
const QString kTemporaryInfix = QStringLiteral(".tunersetup-");
const QString kKeptInfix = QStringLiteral(".tunersetup-kept-");
// How many refused lines a recovery names one by one.
const int kRefusedNamed = 10;

// These names stand in the journal in place of the folders themselves; PlaceOf writes them and
// PlanUndo and FollowPlace turn them back into folders.
const QString kPrefixRoot = QStringLiteral("prefix");
const QString kTargetRoot = QStringLiteral("target");
const QString kDataRoot = QStringLiteral("data");
const QString kConfigRoot = QStringLiteral("config");
// Folders only: the home's folders made on the way to the others.
const QString kHomeRoot = QStringLiteral("home");

QString JournalPath() {
    return TInstallJournal::Folder() + u'/' + QString::fromLatin1(kJournalFile);
}

// Paths go into the journal percent-encoded, so no name can break a line.
QByteArray Encode(const QString& Field) {
    // A space parts the fields and a line end parts the lines, so neither may appear raw:
    // "TUNER/My File" becomes "TUNER%2FMy%20File".
    return QUrl::toPercentEncoding(Field);
}

QString Decode(const QByteArray& Field) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(Field));
}

bool IsBelow(const QString& Path, const QString& Root) {
    // The added "/" keeps "/a/bc" from counting as below "/a/b". The root itself is not below
    // itself, which the size test settles when Path ends in "/".
    const QString root = Root.endsWith(u'/') ? Root : Root + u'/';
    return Path.startsWith(root) && Path.size() > root.size();
}

// True when Folder is Path or holds it.
bool Holds(const QString& Folder, const QString& Path) {
    return Path == Folder || IsBelow(Path, Folder);
}

QString Canonical(const QString& Path) {
    // canonicalFilePath is empty for a path that does not exist, so such a path is only tidied and
    // its links stay unresolved.
    const QString real = QFileInfo(Path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(Path) : real;
}

// Six letters or digits, as the temporary and kept names end in.
QString RandomTail() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString tail;
    // The table holds 26 + 26 + 10 = 62 characters, so bounded(62) gives an index from 0 to 61 and
    // never reaches the closing zero.
    for (int i = 0; i < 6; ++i)
        tail += QChar::fromLatin1(kChars[QRandomGenerator::global()->bounded(62)]);
    return tail;
}

// lstat looks at the name itself, so a link whose target is gone still counts as taken.
bool Lexists(const QString& Path) {
    struct stat st;
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0;
}

bool IsRegularFile(const QString& Path) {
    struct stat st;
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when A and B are two names of one file (neither a link).
bool SameFile(const QString& A, const QString& B) {
    struct stat a, b;
    return ::lstat(QFile::encodeName(A).constData(), &a) == 0 &&
           ::lstat(QFile::encodeName(B).constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

QString FreshNameBeside(const QString& Path, const QString& Infix) {
    const QFileInfo info(Path);
    for (;;) {
        // For "/w/A.EXE" and the temporary infix this gives a name like
        // "/w/.A.EXE.tunersetup-Ab12Cd". It stays in the same folder, so a later rename does not
        // cross file systems. The name is free only at the moment of the test, so whoever makes
        // the file must still refuse to replace one.
        const QString name =
            info.path() + QStringLiteral("/.") + info.fileName() + Infix + RandomTail();
        if (!Lexists(name)) return name;
    }
}

// A relative place of a line: no "..", no control character, no empty or
// "." component; the root itself (an empty place) only for a folder.
bool IsPlace(const QString& Relative, bool MayBeRoot) {
    if (Relative.isEmpty()) return MayBeRoot;
    if (Relative.startsWith(u'/') || Relative.endsWith(u'/')) return false;
    if (!platform::wintree::is_plain_name(Relative)) return false;
    // Splitting finds what the tests above let through: "a//b" has an empty part, and "a/../b"
    // would climb out of its folder.
    for (const QString& part : Relative.split(u'/'))
        if (part.isEmpty() || part == u"." || part == u"..") return false;
    return true;
}

// The names this program gives its temporary and kept files.
bool IsTemporaryName(const QString& Path) {
    static const QRegularExpression kName(QStringLiteral("^\\..+\\.tunersetup-[A-Za-z0-9]{6}$"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QString name = QFileInfo(Path).fileName();
    return kName.match(name).hasMatch() && !name.contains(kKeptInfix);
}

bool IsKeptNameOf(const QString& Kept, const QString& Path) {
    const QFileInfo kept(Kept), path(Path);
    if (kept.path() != path.path()) return false;
    // For "/w/A.EXE" the kept name must be in "/w", begin with ".A.EXE.tunersetup-kept-" and end
    // in exactly six ASCII letters or digits. A journal line therefore cannot pair a file with an
    // unrelated one, which the undo would rename over it.
    const QString stem = u'.' + path.fileName() + kKeptInfix;
    const QString name = kept.fileName();
    if (!name.startsWith(stem) || name.size() != stem.size() + 6) return false;
    for (QChar c : QStringView(name).mid(stem.size()))
        if (!(c.isLetterOrNumber() && c.unicode() < 128)) return false;
    return true;
}

// The journal on disk, read with a bound: a regular file below the prefix
// through no link, at most MaxJournalBytes.
bool ReadJournal(QByteArray* Bytes, QString* Error) {
    const QString path = JournalPath();
    const QString prefix = platform::environment::wine_prefix();
    if (!platform::wintree::is_link_free_below(prefix, path) || !IsRegularFile(path)) {
        *Error =
            QStringLiteral("the install journal %1 is not a plain file below the prefix").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *Error = QStringLiteral("the install journal %1 cannot be read: %2")
                     .arg(path, file.errorString());
        return false;
    }
    if (file.size() > MaxJournalBytes) {
        *Error = QStringLiteral("the install journal %1 is larger than %2 bytes")
                     .arg(path)
                     .arg(MaxJournalBytes);
        return false;
    }
    *Bytes = file.read(MaxJournalBytes + 1);
    // The size was tested before reading; asking for one byte more than the limit also catches a
    // file that has grown since.
    if (Bytes->size() > MaxJournalBytes) {
        *Error = QStringLiteral("the install journal %1 is larger than %2 bytes")
                     .arg(path)
                     .arg(MaxJournalBytes);
        return false;
    }
    return true;
}

// Removes the journal and its folder; the system's reason when the journal
// stays.
QString RemoveJournal() {
    QString reason;
    const QByteArray path = QFile::encodeName(JournalPath());
    // A journal that is already gone counts as removed. The reason is taken at once, before the
    // rmdir below can change errno.
    if (::unlink(path.constData()) != 0 && errno != ENOENT) reason = SystemReason(errno);
    // This does nothing while the folder still holds something, such as a journal that could not
    // be removed.
    QDir().rmdir(TInstallJournal::Folder());
    return reason;
}

// Folders are removed only when empty; those holding the journal can go once
// it is gone.
void RemoveEmptyFolders(const TUndoPlan& Plan) {
    // Folders were recorded parents first, so going backward removes the inner ones first.
    // CarryOut has already tried them, but the journal was then still in its folder, which kept
    // that folder and its parents from going.
    for (qsizetype i = Plan.Steps.size() - 1; i >= 0; --i) {
        const TUndoStep& step = Plan.Steps[i];
        if (step.Kind != TUndoStep::TKind::Folder) continue;
        if (step.Path == step.Root || platform::wintree::is_link_free_below(step.Root, step.Path))
            QDir().rmdir(step.Path);
    }
}

void LogRefusals(const TUndoPlan& Plan) {
    if (!Plan.Error.isEmpty()) {
        InstallLog().Message(Plan.Error + QStringLiteral(": not followed"));
        return;
    }
    for (const QString& why : Plan.Refused)
        InstallLog().Write(QStringLiteral("journal line refused: %1").arg(why));
    // The total is logged only when lines were left unnamed: with 12 refusals ten are named and
    // this line gives 12, while with 10 it adds nothing.
    if (Plan.RefusedCount > Plan.Refused.size())
        InstallLog().Write(
            QStringLiteral("journal lines refused in all: %1").arg(Plan.RefusedCount));
}

}  // namespace

TJournalRoots TJournalRoots::FromEnvironment() {
    return {platform::environment::wine_prefix(), platform::environment::data_home(),
            platform::environment::config_home(), QDir::homePath()};
}

// Turns the journal's bytes into a list of steps without touching the journalled files. A wrong
// size or header sets Error and gives no steps; a single bad line is refused and the rest still
// count. Steps stay in the order they were written, which CarryOut relies on.
TUndoPlan PlanUndo(const QByteArray& Bytes, const TJournalRoots& Roots) {
    TUndoPlan plan;
    const auto refuse = [&plan](const QString& Why) {
        // Only the first ten reasons are kept, but each refusal is counted, so a damaged journal
        // cannot flood the log.
        if (plan.Refused.size() < kRefusedNamed) plan.Refused << Why;
        ++plan.RefusedCount;
    };
    if (Bytes.size() > MaxJournalBytes) {
        plan.Error =
            QStringLiteral("the install journal is larger than %1 bytes").arg(MaxJournalBytes);
        return plan;
    }
    QList<QByteArray> lines;
    qsizetype start = 0;
    // A line cut short by a power failure (no line end) is no step, so no
    // cut path is ever acted on.
    for (qsizetype nl = Bytes.indexOf('\n'); nl >= 0; nl = Bytes.indexOf('\n', start)) {
        lines << Bytes.mid(start, nl - start);
        start = nl + 1;
    }
    if (lines.size() < 2 || lines[0] != kHeader || !lines[1].startsWith("prefix ")) {
        plan.Error = QStringLiteral("the install journal is not one this program wrote");
        return plan;
    }
    // The roots outside the prefix are the prefix's that wrote the journal:
    // in a copy of that prefix they belong to the original.
    const QString written = Decode(lines[1].mid(7));
    const QString prefix = QDir::cleanPath(Roots.Prefix);
    // Begin writes the canonical path, so a prefix reached through a link matches by the second
    // comparison. In a copied prefix neither matches, and then only steps below the prefix itself
    // are accepted.
    const bool samePrefix =
        !prefix.isEmpty() && (written == prefix || written == Canonical(prefix));
    QString target;
    // An empty answer makes the caller refuse the line. The target is captured by reference and is
    // empty until a usable "target" line has been read, so steps below it are accepted only after
    // that line.
    const auto rootFolder = [&](const QString& Name) -> QString {
        if (Name == kPrefixRoot) return prefix;
        if (!samePrefix) return {};
        if (Name == kTargetRoot) return target;
        if (Name == kDataRoot) return QDir::cleanPath(Roots.DataHome);
        if (Name == kConfigRoot) return QDir::cleanPath(Roots.ConfigHome);
        if (Name == kHomeRoot) return QDir::cleanPath(Roots.Home);
        return {};
    };
    for (qsizetype i = 2; i < lines.size(); ++i) {
        QStringList fields;
        for (const QByteArray& field : lines[i].split(' ')) fields << Decode(field);
        const QString& kind = fields[0];
        // The refusal quotes the line as it stands in the file, still encoded and cut to 200
        // bytes, so an encoded line end in a name cannot split the log entry.
        const QString printable = QString::fromLatin1(lines[i].left(200)).replace(u'\0', u'?');
        if (kind == u"commit" && fields.size() == 1) {
            plan.Committed = true;
            continue;
        }
        if (kind == u"target" && fields.size() == 2) {
            const QString t = fields[1];
            const QString clean = QDir::cleanPath(t);
            // An install folder that holds a root of the journal, or is given
            // otherwise than as a clean absolute path, is no place to undo in.
            const bool usable = target.isEmpty() && samePrefix && t.startsWith(u'/') &&
                                clean == t && platform::wintree::is_plain_name(t) &&
                                !Holds(clean, prefix) &&
                                !Holds(clean, QDir::cleanPath(Roots.DataHome)) &&
                                !Holds(clean, QDir::cleanPath(Roots.ConfigHome));
            if (usable)
                target = plan.Target = clean;
            else
                refuse(QStringLiteral("%1 (not this prefix's install folder)").arg(printable));
            continue;
        }
        TUndoStep step;
        bool known = true;
        if (kind == u"folder" && fields.size() == 3)
            step.Kind = TUndoStep::TKind::Folder;
        else if (kind == u"new" && fields.size() == 3)
            step.Kind = TUndoStep::TKind::New;
        else if (kind == u"temp" && fields.size() == 3)
            step.Kind = TUndoStep::TKind::Temporary;
        else if (kind == u"kept" && fields.size() == 4)
            step.Kind = TUndoStep::TKind::Kept;
        else if (kind == u"not-made" && fields.size() == 3)
            known = true;
        else
            known = false;
        if (!known) {
            refuse(QStringLiteral("%1 (not a step)").arg(printable));
            continue;
        }
        const QString root = rootFolder(fields[1]);
        if (root.isEmpty()) {
            refuse(QStringLiteral("%1 (outside the places of this prefix)").arg(printable));
            continue;
        }
        const bool isFolder = kind == u"folder";
        // The home is a root only for folders made on the way to the other roots, so a line can
        // never name a file directly by it.
        if (fields[1] == kHomeRoot && !isFolder) {
            refuse(QStringLiteral("%1 (only folders below the home)").arg(printable));
            continue;
        }
        if (!IsPlace(fields[2], isFolder)) {
            refuse(QStringLiteral("%1 (not a place below its root)").arg(printable));
            continue;
        }
        // With root "/p" and place "drive_c/A.EXE" the path is "/p/drive_c/A.EXE"; an empty place,
        // allowed above only for a folder, means the root itself.
        const QString path = fields[2].isEmpty() ? root : root + u'/' + fields[2];
        if (kind == u"not-made") {
            // The temporary's name was taken by somebody else's file.
            for (qsizetype s = plan.Steps.size() - 1; s >= 0; --s)
                if (plan.Steps[s].Kind == TUndoStep::TKind::Temporary &&
                    plan.Steps[s].Path == path) {
                    plan.Steps.removeAt(s);
                    break;
                }
            continue;
        }
        if (fields[2].isEmpty() && fields[1] != kPrefixRoot && fields[1] != kTargetRoot) {
            refuse(QStringLiteral("%1 (a root made by somebody else)").arg(printable));
            continue;
        }
        if (step.Kind == TUndoStep::TKind::Temporary && !IsTemporaryName(path)) {
            refuse(QStringLiteral("%1 (not a temporary name of this program)").arg(printable));
            continue;
        }
        if (step.Kind == TUndoStep::TKind::Kept) {
            // The kept place is read against the same root as the file, and IsKeptNameOf then
            // requires it to be in the same folder.
            const QString kept = IsPlace(fields[3], false) ? root + u'/' + fields[3] : QString();
            if (kept.isEmpty() || !IsKeptNameOf(kept, path)) {
                refuse(QStringLiteral("%1 (not a kept name of this program)").arg(printable));
                continue;
            }
            step.KeptPath = kept;
        }
        step.Root = root;
        step.Path = path;
        plan.Steps << step;
    }
    return plan;
}

// Follows a plan and returns the number of steps followed in an undo, including those that found
// nothing to change; a committed plan gives 0. Links are checked here again, since the disk may
// have changed after the journal was written. An undo cut short can be run again: a file already
// removed or a kept name already renamed back is simply not found.
int CarryOut(const TUndoPlan& Plan) {
    using platform::wintree::is_link_free_below;
    int taken = 0;
    // After a commit the new files stay and only the kept old ones are deleted.
    if (Plan.Committed) {
        for (const TUndoStep& step : Plan.Steps)
            // A kept link (a repair replaced one) goes too: removing it
            // touches nothing it points at.
            if (step.Kind == TUndoStep::TKind::Kept && NoLinkOnTheWay(step.Root, step.KeptPath) &&
                (IsRegularFile(step.KeptPath) || QFileInfo(step.KeptPath).isSymLink()))
                QFile::remove(step.KeptPath);
        return 0;
    }
    // Backward, so files go before the folders that hold them, and a path's latest change is
    // undone first.
    for (qsizetype i = Plan.Steps.size() - 1; i >= 0; --i) {
        const TUndoStep& step = Plan.Steps[i];
        // A root does not lie below itself, so for a folder step on the root itself only that
        // folder is tested for being a link.
        const bool followed = step.Kind == TUndoStep::TKind::Folder && step.Path == step.Root
                                  ? !QFileInfo(step.Path).isSymLink()
                                  : is_link_free_below(step.Root, step.Path);
        if (!followed) {
            InstallLog().Write(
                QStringLiteral("journal step refused: %1 (a link on the way)").arg(step.Path));
            continue;
        }
        const QByteArray path = QFile::encodeName(step.Path);
        switch (step.Kind) {
            case TUndoStep::TKind::Folder:
                ::rmdir(path.constData());
                break;
            case TUndoStep::TKind::New:
            case TUndoStep::TKind::Temporary:
                // A link or folder that now stands at the name is left alone.
                if (IsRegularFile(step.Path)) ::unlink(path.constData());
                break;
            case TUndoStep::TKind::Kept:
                // No second name yet: the file was never replaced.
                if (is_link_free_below(step.Root, step.KeptPath) && IsRegularFile(step.KeptPath)) {
                    const QByteArray kept = QFile::encodeName(step.KeptPath);
                    // Both names still on the one file: it was not replaced
                    // either, and a rename from one name of a file to
                    // another does nothing, so the second name goes.
                    if (SameFile(step.KeptPath, step.Path))
                        ::unlink(kept.constData());
                    else
                        std::rename(kept.constData(), path.constData());
                }
                break;
        }
        ++taken;
    }
    return taken;
}

QString TemporaryNameFor(const QString& Path) {
    return FreshNameBeside(Path, kTemporaryInfix);
}

QString KeptNameFor(const QString& Path) {
    return FreshNameBeside(Path, kKeptInfix);
}

QString TInstallJournal::Folder() {
    return platform::wintree::native_path(platform::wintree::windows_directory()) + u'/' +
           QString::fromLatin1(kJournalFolder);
}

bool TInstallJournal::Pending() {
    // A link at the journal's path counts as pending too. ReadJournal then refuses to read it, and
    // RemoveJournal removes the link, not what it points at.
    return Lexists(JournalPath());
}

TRecovery TInstallJournal::RecoverPending() {
    TRecovery recovery;
    QByteArray bytes;
    QString error;
    TUndoPlan plan;
    // A journal that cannot be read or followed gives a plan without steps: the reason is logged,
    // nothing is undone, and the journal is still removed, so that it does not stay pending.
    if (ReadJournal(&bytes, &error))
        plan = PlanUndo(bytes, TJournalRoots::FromEnvironment());
    else
        plan.Error = error;
    LogRefusals(plan);
    // The journal must outlive the undo. A kill in between then leaves it in place, and the next
    // recovery can start over.
    recovery.Undone = CarryOut(plan);
    if (const QString reason = RemoveJournal(); !reason.isEmpty())
        recovery.Stuck = JournalPath() + QStringLiteral(": ") + reason;
    RemoveEmptyFolders(plan);
    platform::wintree::ListingCache::forget();
    return recovery;
}

// Starts the journal for one run and must succeed before the other methods can append. It writes
// the header, the prefix, the folders it had to make itself and, for an install folder outside the
// prefix, the target. On false, FError holds the reason.
bool TInstallJournal::Begin(const QString& TargetDir, bool MadePrefix) {
    FRoots = TJournalRoots::FromEnvironment();
    FTarget.clear();
    FSeen.clear();
    const QString prefix = QDir::cleanPath(FRoots.Prefix);
    const QString folder = Folder();
    if (!platform::wintree::is_link_free_below(prefix, folder)) {
        FError = QStringLiteral("the folder %1 lies beyond a link").arg(folder);
        return false;
    }
    // The folders the journal needs, recorded once it exists.
    QStringList missing;
    // Climbs from the journal's folder to the first one that exists, or to the prefix. Prepending
    // puts the outermost folder first, the order in which they are made and the reverse of the
    // undo's.
    for (QString f = QDir::cleanPath(folder); f != prefix && IsBelow(f, prefix) && !Lexists(f);
         f = QFileInfo(f).path())
        missing.prepend(f);
    if (!QDir().mkpath(folder)) {
        FError = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    FFile.setFileName(JournalPath());
    // Never over another run's journal.
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        FError = FFile.errorString();
        return false;
    }
    if (!Append({QStringLiteral("tunersetup"), QStringLiteral("journal"), QStringLiteral("2")}) ||
        !Append({QStringLiteral("prefix"), Canonical(prefix)}))
        return false;
    // An empty last field stands for the root itself. The line ends in a space, "folder prefix ",
    // which PlanUndo still splits into three fields.
    if (MadePrefix && !Append({QStringLiteral("folder"), kPrefixRoot, QString()})) return false;
    for (const QString& f : missing) {
        if (!Append({QStringLiteral("folder"), kPrefixRoot, f.mid(prefix.size() + 1)}))
            return false;
        FSeen << f;
    }
    if (!TargetDir.isEmpty()) {
        const QString native = QDir::cleanPath(platform::wintree::native_path(TargetDir));
        // An install folder inside the prefix needs no root of its own, since its files are
        // recorded below the prefix.
        if (!native.isEmpty() && !Holds(prefix, native) && native.startsWith(u'/')) {
            FTarget = native;
            if (!Append({QStringLiteral("target"), native})) return false;
        }
    }
    return true;
}

// Finds the root that Native lies below and its place there; false when there is none. Only a
// folder may be a root itself, and only the prefix or the install folder.
bool PlaceOf(const QString& Native, const TJournalRoots& Roots, const QString& Target, bool Folder,
             QString* Root, QString* Relative) {
    const QString clean = QDir::cleanPath(Native);
    // The prefix and the install folder may be made by the install itself.
    for (const QString& made : {kPrefixRoot, kTargetRoot}) {
        const QString folder = made == kPrefixRoot ? QDir::cleanPath(Roots.Prefix) : Target;
        if (Folder && !folder.isEmpty() && clean == folder) {
            *Root = made;
            Relative->clear();
            return true;
        }
    }
    const struct {
        const QString& name;
        QString folder;
    } roots[] = {
        {kPrefixRoot, QDir::cleanPath(Roots.Prefix)},
        {kTargetRoot, Target},
        {kDataRoot, QDir::cleanPath(Roots.DataHome)},
        {kConfigRoot, QDir::cleanPath(Roots.ConfigHome)},
        {kHomeRoot, Folder ? QDir::cleanPath(Roots.Home) : QString()},
    };
    // The first root that holds the path wins, so the order matters: the home comes last because
    // it often holds the others. A missing data folder "/home/u/.local/share" is not below itself,
    // so it is recorded as "home" with ".local/share".
    for (const auto& r : roots) {
        if (r.folder.isEmpty() || !IsBelow(clean, r.folder)) continue;
        const QString rel = clean.mid(r.folder.size() + (r.folder.endsWith(u'/') ? 0 : 1));
        // A bad place under the matching root ends the search; the path is not tried against the
        // later roots.
        if (!IsPlace(rel, false)) return false;
        *Root = r.name;
        *Relative = rel;
        return true;
    }
    return false;
}

// The reverse of PlaceOf: joins a root's folder and a place into a path, or gives an empty string
// when the root is unknown, has no absolute folder or may not hold the place. RootPath may be null
// and is set only on success.
QString FollowPlace(const QString& Root, const QString& Relative, const TJournalRoots& Roots,
                    const QString& Target, bool SamePrefix, bool Folder, QString* RootPath) {
    QString folder;
    if (Root == kPrefixRoot)
        folder = QDir::cleanPath(Roots.Prefix);
    else if (!SamePrefix)
        return {};
    else if (Root == kTargetRoot)
        folder = Target;
    else if (Root == kDataRoot)
        folder = QDir::cleanPath(Roots.DataHome);
    else if (Root == kConfigRoot)
        folder = QDir::cleanPath(Roots.ConfigHome);
    else if (Root == kHomeRoot && Folder)
        folder = QDir::cleanPath(Roots.Home);
    if (folder.isEmpty() || folder == u"." || !folder.startsWith(u'/')) return {};
    // Matches PlaceOf, which writes an empty place only for these two roots and only for a folder.
    const bool rootItself = Folder && (Root == kPrefixRoot || Root == kTargetRoot);
    if (!IsPlace(Relative, rootItself)) return {};
    if (RootPath) *RootPath = folder;
    return Relative.isEmpty() ? folder : folder + u'/' + Relative;
}

bool TInstallJournal::Place(const QString& Native, QString* Root, QString* Relative, bool Folder) {
    if (PlaceOf(Native, FRoots, FTarget, Folder, Root, Relative)) return true;
    FError = QStringLiteral("%1 lies outside the places an install may change").arg(Native);
    return false;
}

// Adds one line and returns true only once it has been synced to disk, so a caller must not take
// its step on false. FError then says why.
bool TInstallJournal::Append(const QStringList& Fields) {
    if (!FFile.isOpen()) {
        FError = QStringLiteral("the install journal is not open");
        return false;
    }
    QByteArray line;
    for (const QString& field : Fields) line += (line.isEmpty() ? "" : " ") + Encode(field);
    line += '\n';
    // Room is kept for the commit line, so the journal stays readable.
    if (FFile.size() + line.size() + 64 > MaxJournalBytes) {
        FError =
            QStringLiteral("the install journal would grow beyond %1 bytes").arg(MaxJournalBytes);
        return false;
    }
    // On the disk before the step it records is taken.
    if (FFile.write(line) != line.size() || !FFile.flush() || ::fdatasync(FFile.handle()) != 0) {
        // errno is saved first, because the calls that build the message may change it. A failure
        // that leaves it at zero falls back to Qt's own words.
        const int error = errno;
        FError = error != 0 ? SystemReason(error) : FFile.errorString();
        return false;
    }
    return true;
}

bool TInstallJournal::WillMakeFolders(const QString& Dir) {
    QString native = QDir::cleanPath(platform::wintree::native_path(Dir));
    if (native.isEmpty()) return true;
    QStringList missing;
    // Climbs to the nearest name that exists. For "/p/a/b" with only "/p" there, missing becomes
    // "/p/a", "/p/a/b", so parents are recorded before their children.
    while (!Lexists(native)) {
        missing.prepend(native);
        const QString parent = QFileInfo(native).path();
        if (parent == native) break;
        native = parent;
    }
    for (const QString& folder : missing) {
        if (FSeen.contains(folder)) continue;
        QString root, rel;
        // Folders above every root (a prefix's parents) are the system's.
        if (!Place(folder, &root, &rel, true)) {
            bool aboveRoot = false;
            // Place has failed, but a missing folder that is a root or holds one still has to be
            // made. It is left unrecorded, so an undo never removes it.
            for (const QString& r :
                 {FRoots.Prefix, FTarget, FRoots.DataHome, FRoots.ConfigHome, FRoots.Home})
                if (!r.isEmpty() && Holds(folder, QDir::cleanPath(r))) aboveRoot = true;
            if (aboveRoot) continue;
            return false;
        }
        if (!Append({QStringLiteral("folder"), root, rel})) return false;
        FSeen << folder;
    }
    return true;
}

// Must be called before the file is written. A file that is not there is recorded as "new", to be
// deleted by an undo; an existing one first gets a second name, from which an undo restores it.
bool TInstallJournal::WillWriteFile(const QString& Path) {
    const QString native = QDir::cleanPath(platform::wintree::native_path(Path));
    // Only the state before the run's first write matters. A second record would keep the run's
    // own output as if it were the old file.
    if (native.isEmpty() || FSeen.contains(native)) return true;
    const QFileInfo info(native);
    if (info.exists() && !info.isFile()) return true;  // the write itself will fail
    QString root, rel;
    if (!Place(native, &root, &rel)) return false;
    if (!info.exists()) {
        if (!Append({QStringLiteral("new"), root, rel})) return false;
        FSeen << native;
        return true;
    }
    const QString backup = KeptNameFor(native);
    // Swaps the file name at the end of the place: "TUNER/A.EXE" becomes
    // "TUNER/.A.EXE.tunersetup-kept-Ab12Cd".
    const QString keptRel =
        rel.left(rel.size() - info.fileName().size()) + QFileInfo(backup).fileName();
    // Recorded first: a kill before the second name exists leaves a step
    // that finds nothing to restore, never a second name nobody knows of.
    if (!Append({QStringLiteral("kept"), root, rel, keptRel})) return false;
    // After a successful link both names share one file, so the writer must rename a new file over
    // the destination. Writing into it in place would change the kept content as well.
    const QByteArray from = QFile::encodeName(native);
    const QByteArray to = QFile::encodeName(backup);
    // A second name costs no space; where the file system has none, a copy.
    // Neither replaces a file that took the name meanwhile.
    if (::link(from.constData(), to.constData()) != 0 &&
        (errno == EEXIST || !QFile::copy(native, backup))) {
        FError = QStringLiteral("cannot keep %1").arg(native);
        return false;
    }
    FSeen << native;
    return true;
}

bool TInstallJournal::WillMakeTemporary(const QString& Path) {
    QString root, rel;
    if (!Place(Path, &root, &rel)) return false;
    // Recorded apart from the destination, so an undo can delete a half-written copy that was
    // never renamed. After the rename the name is gone and the step finds nothing.
    return Append({QStringLiteral("temp"), root, rel});
}

bool TInstallJournal::TemporaryNotMade(const QString& Path) {
    QString root, rel;
    if (!Place(Path, &root, &rel)) return false;
    // Lines are only ever added, so the earlier "temp" line is cancelled by this one when PlanUndo
    // reads them both.
    return Append({QStringLiteral("not-made"), root, rel});
}

// Undoes this run from the journal on disk, as a recovery after a kill would, but with the roots
// Begin stored. Returns the number of steps followed.
int TInstallJournal::RollBack() {
    FFile.close();
    QByteArray bytes;
    QString error;
    TUndoPlan plan;
    if (ReadJournal(&bytes, &error))
        plan = PlanUndo(bytes, FRoots);
    else
        plan.Error = error;
    LogRefusals(plan);
    const int undone = CarryOut(plan);
    if (const QString reason = RemoveJournal(); !reason.isEmpty())
        InstallLog().Message(QStringLiteral("the install journal %1 cannot be removed: %2")
                                 .arg(JournalPath(), reason));
    // Comes after RemoveJournal, since the journal's folder and its parents are not empty before
    // that.
    RemoveEmptyFolders(plan);
    platform::wintree::ListingCache::forget();
    return undone;
}

bool TInstallJournal::Commit() {
    // This line is the turning point. A kill before it is on disk leads to a full undo at the next
    // recovery; after it, the recovery keeps the new files and only deletes the kept old ones.
    if (!Append({QStringLiteral("commit")})) return false;
    FFile.close();
    QByteArray bytes;
    QString error;
    if (ReadJournal(&bytes, &error)) CarryOut(PlanUndo(bytes, FRoots));
    // A false from here means only that the journal is still there. The commit line is already in
    // it, so following it later does not take the install back.
    if (const QString reason = RemoveJournal(); !reason.isEmpty()) {
        FError = QStringLiteral("the install journal %1 cannot be removed: %2")
                     .arg(JournalPath(), reason);
        return false;
    }
    return true;
}

}  // namespace tunersetup
