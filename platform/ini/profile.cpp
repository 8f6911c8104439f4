#include "platform/ini/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/wintree/wintree.h"

namespace platform::ini {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

void trim(const QByteArray& bytes, qsizetype& from, qsizetype& to) {
    while (from < to && is_blank(bytes[from])) ++from;
    while (to > from && is_blank(bytes[to - 1])) --to;
}

// At most `size - 1` characters, as a buffer of `size` with its terminator
// holds; a surrogate pair is never split.
QString cut(QString text, int size) {
    const qsizetype room = size > 0 ? size - 1 : 0;
    if (text.size() <= room) return text;
    qsizetype keep = room;
    if (keep > 0 && text[keep - 1].isHighSurrogate()) --keep;
    text.truncate(keep);
    return text;
}

// Searches [from, to) only: a search to the end of the file on every line
// would make long files slow to parse.
qsizetype find_in_line(const QByteArray& bytes, char c, qsizetype from, qsizetype to) {
    const qsizetype at = QByteArrayView(bytes.constData() + from, to - from).indexOf(c);
    return at < 0 ? -1 : from + at;
}

// Names given to the functions lose the same blanks the file's names lose,
// and no others: a name ending in a no-break space must find its own line.
QString trim_blanks(const QString& name) {
    qsizetype from = 0, to = name.size();
    auto blank = [&](qsizetype i) {
        return name[i].unicode() < 128 && is_blank(char(name[i].unicode()));
    };
    while (from < to && blank(from)) ++from;
    while (to > from && blank(to - 1)) --to;
    return name.mid(from, to - from);
}

QString key_of(const QString& name) {
    return trim_blanks(name).toCaseFolded();
}

}  // namespace

std::optional<int> str_to_int(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    if (i < text.size() && text[i] == u'$') {
        ++i;
        const QStringView digits = QStringView(text).mid(i);
        if (digits.isEmpty() || digits.size() > 8) return std::nullopt;
        quint32 value = 0;
        for (QChar c : digits) {
            const char16_t u = c.unicode();
            int d;
            if (u >= u'0' && u <= u'9')
                d = u - u'0';
            else if (u >= u'a' && u <= u'f')
                d = u - u'a' + 10;
            else if (u >= u'A' && u <= u'F')
                d = u - u'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + quint32(d);
        }
        // Eight hexadecimal digits fill all 32 bits: $FFFFFFFF is -1.
        const int as_int = int(value);
        return negative ? int(0u - quint32(as_int)) : as_int;
    }
    const QStringView digits = QStringView(text).mid(i);
    if (digits.isEmpty() || digits.size() > 10) return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return int(value);
}

ProfileDocument::ProfileDocument(QByteArray bytes) : bytes_(std::move(bytes)) {
    // UTF-16 files are parsed as UTF-8 and turned back when written.
    const bool le = bytes_.startsWith("\xFF\xFE");
    if (le || bytes_.startsWith("\xFE\xFF")) {
        utf16_ = le ? Utf16::LittleEndian : Utf16::BigEndian;
        QStringDecoder utf16(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                             QStringDecoder::Flag::Stateless);
        const QString text = utf16.decode(QByteArrayView(bytes_).sliced(2));
        bytes_ = text.toUtf8();
    }
    parse();
}

QByteArray ProfileDocument::file_bytes() const {
    if (utf16_ == Utf16::No) return bytes_;
    QStringEncoder utf16(
        utf16_ == Utf16::LittleEndian ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
        QStringEncoder::Flag::WriteBom);
    return utf16.encode(QString::fromUtf8(bytes_));
}

void ProfileDocument::parse() {
    lines_.clear();
    latin1_ = !QByteArrayView(bytes_).isValidUtf8();

    qsizetype pos = 0;
    if (bytes_.startsWith("\xEF\xBB\xBF")) pos = 3;  // a UTF-8 byte order mark
    bool break_seen = false;
    // The next LF and CR at or after pos, each searched again only once
    // passed, so a file without one of them is not searched to its end on
    // every line.
    qsizetype next_lf = -1, next_cr = -1;
    const auto next_of = [this](char c, qsizetype from) {
        const qsizetype at = bytes_.indexOf(c, from);
        return at < 0 ? bytes_.size() : at;
    };
    while (pos < bytes_.size()) {
        Line line;
        line.start = pos;
        if (next_lf < pos) next_lf = next_of('\n', pos);
        if (next_cr < pos) next_cr = next_of('\r', pos);
        // A line ends at LF, at CR LF, or at a CR alone.
        qsizetype nl = std::min(next_lf, next_cr);
        line.end = nl;
        if (nl < bytes_.size() && bytes_[nl] == '\r' && nl + 1 < bytes_.size() &&
            bytes_[nl + 1] == '\n')
            ++nl;
        line.next = nl < bytes_.size() ? nl + 1 : nl;
        if (!break_seen && line.end < bytes_.size()) {
            line_break_ = bytes_.mid(line.end, line.next - line.end);
            break_seen = true;
        }

        qsizetype from = line.start, to = line.end;
        trim(bytes_, from, to);
        if (from < to && bytes_[from] == '[') {
            qsizetype close = find_in_line(bytes_, ']', from + 1, to);
            if (close < 0) close = to;
            qsizetype a = from + 1, b = close;
            trim(bytes_, a, b);
            line.kind = Line::Section;
            line.name = decode(a, b);
        } else if (from < to && bytes_[from] != ';') {
            const qsizetype eq = find_in_line(bytes_, '=', from, to);
            if (eq >= 0) {
                qsizetype a = from, b = eq;
                trim(bytes_, a, b);
                if (a < b) {
                    line.kind = Line::Entry;
                    line.name = decode(a, b);
                    line.value = eq + 1;
                }
            }
        }
        lines_.append(line);
        pos = line.next;
    }
    sections_.clear();
    qsizetype end = lines_.size();
    for (qsizetype i = lines_.size() - 1; i >= 0; --i) {
        if (lines_[i].kind != Line::Section) continue;
        lines_[i].section_end = end;
        end = i;
        // Walking backwards, the first section of a name is seen last.
        sections_.insert(lines_[i].name.toCaseFolded(), i);
    }
}

// A piece of a line, decoded as it stands: QString::fromUtf8 would drop a byte
// order mark at the piece's start, and with it the name's match against the
// blanks trimmed around it.
QString ProfileDocument::decode(qsizetype from, qsizetype to) const {
    const QByteArrayView view(bytes_.constData() + from, to - from);
    if (latin1_) return QString::fromLatin1(view);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8.decode(view);
}

QByteArray ProfileDocument::encode(const QString& text) const {
    return latin1_ ? text.toLatin1() : text.toUtf8();
}

std::optional<std::pair<qsizetype, qsizetype>> ProfileDocument::find_section(
    const QString& name) const {
    const QString wanted = trim_blanks(name);
    if (wanted.isEmpty()) return std::nullopt;
    const auto at = sections_.constFind(wanted.toCaseFolded());
    if (at == sections_.cend()) return std::nullopt;
    return std::pair{*at + 1, lines_[*at].section_end};
}

const ProfileDocument::Line* ProfileDocument::find_entry(const QString& section,
                                                         const QString& key) const {
    const QString wanted = trim_blanks(key);
    if (wanted.isEmpty()) return nullptr;
    const auto range = find_section(section);
    if (!range) return nullptr;
    for (qsizetype i = range->first; i < range->second; ++i) {
        const Line& line = lines_[i];
        if (line.kind == Line::Entry && line.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return &line;
    }
    return nullptr;
}

QString ProfileDocument::value_of(const Line& line) const {
    qsizetype from = line.value, to = line.end;
    trim(bytes_, from, to);
    if (to - from >= 2 && bytes_[from] == bytes_[to - 1] &&
        (bytes_[from] == '"' || bytes_[from] == '\'')) {
        ++from;
        --to;
    }
    return decode(from, to);
}

QString ProfileDocument::read_string(const QString& section, const QString& key,
                                     const QString& fallback, int size) const {
    if (const Line* line = find_entry(section, key)) return cut(value_of(*line), size);
    QString text = fallback;
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t')) text.chop(1);
    return cut(text, size);
}

int ProfileDocument::read_integer(const QString& section, const QString& key, int fallback) const {
    QString text = read_string(section, key, QString());
    if (text.size() > 2 && (text.startsWith(u"0x") || text.startsWith(u"0X")))
        text = u'$' + text.mid(2);
    return str_to_int(text).value_or(fallback);
}

// The names are listed first and each value is then looked up by its name,
// which finds the first entry of that name: so one pass that keeps the first
// entry of every name gives the same lines.
template <typename Visit>
void ProfileDocument::for_each_listed(const QString& section, Visit visit) const {
    const auto range = find_section(section);
    if (!range) return;
    QSet<QString> seen;
    for (qsizetype i = range->first; i < range->second; ++i) {
        const Line& line = lines_[i];
        if (line.kind != Line::Entry) continue;
        const QString folded = key_of(line.name);
        if (seen.contains(folded)) continue;
        seen.insert(folded);
        visit(line);
    }
}

QStringList ProfileDocument::read_section(const QString& section) const {
    QStringList names;
    for_each_listed(section, [&](const Line& line) { names << line.name; });
    return names;
}

QStringList ProfileDocument::read_section_values(const QString& section) const {
    QStringList lines;
    for_each_listed(section, [&](const Line& line) {
        const QString value = cut(value_of(line), kValueBufferSize);
        if (!value.isEmpty()) lines << line.name + u'=' + value;
    });
    return lines;
}

bool ProfileDocument::write_string(const QString& section, const QString& key,
                                   const QString& value) {
    const QString s = trim_blanks(section);
    const QString k = trim_blanks(key);
    auto has_break = [](const QString& t) { return t.contains(u'\n') || t.contains(u'\r'); };
    if (s.isEmpty() || k.isEmpty() || has_break(s) || has_break(k) || has_break(value) ||
        s.contains(u']') || k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';'))
        return false;

    if (const Line* line = find_entry(s, k)) {
        bytes_.replace(line->value, line->end - line->value, encode(value));
        parse();
        return true;
    }

    const QByteArray entry = encode(k) + '=' + encode(value) + line_break_;
    if (const auto range = find_section(s)) {
        // After the section's last entry, so comments and blank lines that
        // lead into the next section stay with it.
        qsizetype after = range->first - 1;
        for (qsizetype i = range->first; i < range->second; ++i)
            if (lines_[i].kind == Line::Entry) after = i;
        const Line& line = lines_[after];
        QByteArray insert = entry;
        if (line.next == line.end) insert.prepend(line_break_);  // last line had no break
        bytes_.insert(line.next, insert);
        parse();
        return true;
    }

    QByteArray tail;
    if (!lines_.isEmpty()) {
        const Line& last = lines_.back();
        if (last.next == last.end) tail += line_break_;
        qsizetype from = last.start, to = last.end;
        trim(bytes_, from, to);
        if (from < to) tail += line_break_;  // a blank line before the new section
    }
    tail += '[' + encode(s) + ']' + line_break_ + entry;
    bytes_ += tail;
    parse();
    return true;
}

QString profile_path(const QString& file) {
    if (file.isEmpty()) return {};
    if (wintree::is_native_absolute(file)) return file;
    const bool windows_absolute = wintree::has_drive_letter(file) || file.startsWith(u'\\');
    if (windows_absolute) return wintree::native_path(file);
    return wintree::native_path(wintree::windows_directory() + u'\\' + file);
}

namespace {

// The parsed files, each with what identifies its contents: a file replaced
// (every write here renames a new one into place) or changed in place gets a
// new identity and is parsed again.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

struct ParsedFile {
    FileIdentity identity;
    ProfileDocument document;
};

// File times tick in steps of milliseconds: two writes within one step can
// leave the same size and times. A parse is only reused when the file had
// not changed for a second when it was read, so any later change shows in
// its times (the way version control tells a racy file).
bool settled(const FileIdentity& identity) {
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 age_ms = (qint64(now.tv_sec) - identity.changed.tv_sec) * 1000 +
                          (qint64(now.tv_nsec) - identity.changed.tv_nsec) / 1000000;
    return age_ms > 1000;
}

QMutex parsed_lock;
QHash<QString, ParsedFile>& parsed_files() {
    static QHash<QString, ParsedFile> files;
    return files;
}

std::optional<FileIdentity> identity_of(int fd) {
    struct stat st = {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The document of the file; an empty one when it does not exist. Nothing
// when it exists but cannot be read, so a write never replaces a file it
// could not see.
std::optional<ProfileDocument> load(const QString& file) {
    const QString path = profile_path(file);
    if (path.isEmpty()) return std::nullopt;
    QFile f(path);
    if (!f.exists()) return ProfileDocument();
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<FileIdentity> identity = identity_of(f.handle());
    if (identity) {
        const QMutexLocker locker(&parsed_lock);
        const auto at = parsed_files().constFind(path);
        if (at != parsed_files().cend() && at->identity == *identity) return at->document;
    }
    ProfileDocument document(f.readAll());
    if (identity && f.error() == QFileDevice::NoError && settled(*identity)) {
        const QMutexLocker locker(&parsed_lock);
        // A handful of files is all a run reads; the bound only keeps a
        // long-lived process from growing.
        if (parsed_files().size() >= 32) parsed_files().clear();
        parsed_files().insert(path, {*identity, document});
    }
    return document;
}

}  // namespace

std::optional<ProfileDocument> read_document(const QString& file) {
    const QString path = profile_path(file);
    if (path.isEmpty() || !QFileInfo(path).isFile()) return std::nullopt;
    return load(file);
}

QString read_string(const QString& file, const QString& section, const QString& key,
                    const QString& fallback, int size) {
    return load(file).value_or(ProfileDocument()).read_string(section, key, fallback, size);
}

int read_integer(const QString& file, const QString& section, const QString& key, int fallback) {
    return load(file).value_or(ProfileDocument()).read_integer(section, key, fallback);
}

QStringList read_section(const QString& file, const QString& section) {
    return load(file).value_or(ProfileDocument()).read_section(section);
}

QStringList read_section_values(const QString& file, const QString& section) {
    return load(file).value_or(ProfileDocument()).read_section_values(section);
}

namespace {

// Writers of one profile file take turns: each holds an exclusive lock on
// the file from before it reads until its replacement is in place, or two
// writers at once would each write back what they read and one entry would
// be lost. The lock is on the file the name stands for when it is taken; a
// writer that locked a file replaced meanwhile locks the new one. A lock held
// by another program for longer than a second fails the write, as a file
// shared for no writing did.
class WriteTurn {
  public:
    explicit WriteTurn(const QString& path) {
        const QByteArray native = QFile::encodeName(path);
        QDeadlineTimer deadline(1000);
        for (;;) {
            // Created here when missing, as the write would create it.
            fd_ = ::open(native.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd_ < 0) return;
            while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
                    release();
                    return;
                }
                QThread::msleep(2);
            }
            struct stat held = {}, named = {};
            if (::fstat(fd_, &held) == 0 && ::stat(native.constData(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return;
            release();
        }
    }
    ~WriteTurn() { release(); }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

    bool held() const { return fd_ >= 0; }

  private:
    void release() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
        fd_ = -1;
    }
    int fd_ = -1;
};

}  // namespace

bool write_string(const QString& file, const QString& section, const QString& key,
                  const QString& value) {
    // Refused names and values never create the file.
    if (!ProfileDocument().write_string(section, key, value)) return false;
    const QString path = profile_path(file);
    if (path.isEmpty() || QFileInfo(path).isDir()) return false;
    // A file of the Windows directory: the directory is made by the first
    // write into it, never by reading.
    const bool in_windows_directory = !wintree::is_native_absolute(file) &&
                                      !wintree::has_drive_letter(file) && !file.startsWith(u'\\');
    if (in_windows_directory) wintree::force_directories(wintree::windows_directory());
    const WriteTurn turn(path);
    if (!turn.held()) return false;
    std::optional<ProfileDocument> doc = load(file);
    if (!doc || !doc->write_string(section, key, value)) return false;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = doc->file_bytes();
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

}  // namespace platform::ini
