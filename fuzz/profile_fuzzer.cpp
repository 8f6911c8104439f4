// The profile engine on any bytes: every read keeps its promises, and a write
// reads back as written while every other entry keeps its value.
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "platform/ini/profile.h"

using platform::ini::kValueBufferSize;
using platform::ini::ProfileDocument;

namespace {

// Section names as a reader of the file would see them, so the reads below
// hit real sections. A rough scan is enough: a name it gets wrong only misses.
QStringList section_names(QByteArrayView bytes) {
    const bool utf8 = bytes.isValidUtf8();
    QStringList names;
    for (QByteArrayView line : QByteArray::fromRawData(bytes.data(), bytes.size()).split('\n')) {
        line = line.trimmed();
        if (!line.startsWith('[')) continue;
        qsizetype close = line.indexOf(']');
        if (close < 0) close = line.size();
        line = line.sliced(1, close - 1);
        names << (utf8 ? QString::fromUtf8(line) : QString::fromLatin1(line)).trimmed();
        if (names.size() == 8) break;
    }
    return names;
}

std::uint32_t mix(QByteArrayView bytes) {
    std::uint32_t h = 2166136261u;
    for (char c : bytes) h = (h ^ std::uint8_t(c)) * 16777619u;
    return h;
}

bool is_blank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

// A value that the file gives back exactly as written: reads drop blanks
// around a value and one pair of enclosing quotes, and a Latin-1 file holds
// only Latin-1 characters.
bool reads_back_as_written(const QString& value, bool latin1) {
    if (value.size() >= kValueBufferSize) return false;
    if (!value.isEmpty() && (is_blank(value.front()) || is_blank(value.back()))) return false;
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == u'"' || value.front() == u'\''))
        return false;
    if (latin1)
        for (QChar c : value)
            if (c.unicode() > 0xFF) return false;
    return true;
}

void check_section(const ProfileDocument& doc, const QString& section) {
    const QStringList keys = doc.read_section(section);
    const QStringList lines = doc.read_section_values(section);
    FUZZ_CHECK(lines.size() <= keys.size());
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        FUZZ_CHECK(eq > 0);
        const QString key = line.left(eq);
        FUZZ_CHECK(keys.contains(key));
        // The listing and a look-up by name agree.
        FUZZ_CHECK(doc.read_string(section, key, QStringLiteral("-")) == line.mid(eq + 1));
    }
    for (qsizetype i = 0; i < keys.size() && i < 16; ++i) {
        const QString value = doc.read_string(section, keys[i], QString());
        FUZZ_CHECK(value.size() < kValueBufferSize);
        FUZZ_CHECK(doc.read_string(section, keys[i], QString(), 8).size() <= 7);
        (void)doc.read_integer(section, keys[i], -1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView raw(reinterpret_cast<const char*>(data), qsizetype(size));
    ProfileDocument doc{raw.toByteArray()};
    // A file is held as its own bytes, except one that begins with a UTF-16
    // byte order mark, which is held as its text in UTF-8. The checks below
    // work on what the document holds.
    const bool utf16 = raw.startsWith("\xFF\xFE") || raw.startsWith("\xFE\xFF");
    if (!utf16) FUZZ_CHECK(doc.bytes() == raw);
    const QByteArray text = doc.bytes();
    const QByteArrayView input(text);

    const QStringList sections = section_names(input);
    for (const QString& section : sections) check_section(doc, section);

    // One write, its names and value taken from the input itself.
    const std::uint32_t h = mix(input);
    QString section = QStringLiteral("Fuzz");
    if (!sections.isEmpty() && (h & 1)) section = sections[(h >> 1) % sections.size()];
    const QStringList keys = doc.read_section(section);
    QString key = QStringLiteral("Key");
    if (!keys.isEmpty() && (h & 2)) key = keys[(h >> 4) % keys.size()];
    const qsizetype from = size ? qsizetype((h >> 8) % size) : 0;
    const QString value = QString::fromUtf8(
        input.sliced(from, std::min<qsizetype>((h >> 20) % 48, input.size() - from)));
    // Another entry, whose value the write must leave alone.
    QString other_section = section, other_key = key;
    if (!sections.isEmpty()) other_section = sections[(h >> 12) % sections.size()];
    const QStringList other_keys = doc.read_section(other_section);
    if (!other_keys.isEmpty()) other_key = other_keys[(h >> 16) % other_keys.size()];
    const QString other_before = doc.read_string(other_section, other_key, QStringLiteral("-"));
    const bool latin1 = !input.isValidUtf8();

    ProfileDocument written = doc;
    if (!written.write_string(section, key, value)) return 0;
    // A change of the file's encoding changes how every value reads.
    const bool same_encoding = QByteArrayView(written.bytes()).isValidUtf8() != latin1;
    const ProfileDocument reread{written.bytes()};
    for (const ProfileDocument* d : {&std::as_const(written), &reread}) {
        if (reads_back_as_written(value, latin1) && same_encoding)
            FUZZ_CHECK(d->read_string(section, key, QStringLiteral("-")) == value);
        const bool same_entry =
            other_section.trimmed().compare(section.trimmed(), Qt::CaseInsensitive) == 0 &&
            other_key.trimmed().compare(key.trimmed(), Qt::CaseInsensitive) == 0;
        if (!same_entry && same_encoding)
            FUZZ_CHECK(d->read_string(other_section, other_key, QStringLiteral("-")) ==
                       other_before);
        check_section(*d, section);
    }
    return 0;
}
