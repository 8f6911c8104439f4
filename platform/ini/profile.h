#pragma once

// Our own profile (INI) engine, standing in for the private profile functions
// the setup program was written against. What it follows:
//  - section and key names are compared without regard to case, blanks
//    around names and values are dropped, a value in a matching pair of
//    single or double quotes is read without them, lines starting with ";"
//    are comments, lines before the first section belong to none;
//  - a name that occurs twice counts once, with its first value; a section
//    that occurs twice is read and written in its first place only;
//  - values are read into a buffer of `size` characters, so at most size - 1
//    come back;
//  - a write changes or adds one line and keeps every other byte, including
//    the file's line endings (CRLF for a new file); the file is replaced
//    atomically.
// Text is UTF-8; a file that is not valid UTF-8 is read and written as
// Latin-1, so old files with accented characters neither break nor change. A
// file that starts with a UTF-16 byte order mark (either byte order) is read
// as UTF-16 and written back so. A line ends at LF, CR LF or a CR alone.
//
// A file is parsed once for as long as it stays the same file with the same
// size and modification time: reading a long list entry by entry costs one
// parse, not one per read.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform::ini {

// The read buffer of the setup program's profile reads (1023 characters).
inline constexpr int kValueBufferSize = 1024;

// Integer text in the manner of the original run time's StrToInt: optional
// sign, then decimal digits or "$" and up to eight hexadecimal digits.
// Nothing when the text is no number or does not fit 32 bits.
std::optional<int> str_to_int(const QString& text);

// The profile text of one file, parsed. Never fails to read: any bytes parse.
class ProfileDocument {
  public:
    ProfileDocument() = default;
    explicit ProfileDocument(QByteArray bytes);

    // The text as UTF-8 (or Latin-1), whatever the file's encoding.
    const QByteArray& bytes() const { return bytes_; }
    // The bytes a file holding this document holds: UTF-16 again for a file
    // that was UTF-16.
    QByteArray file_bytes() const;

    // The key's value; `fallback` (trailing blanks dropped) when the section
    // or the key is missing. At most size - 1 characters.
    QString read_string(const QString& section, const QString& key, const QString& fallback,
                        int size = kValueBufferSize) const;
    // "0x"/"0X" followed by at least one character is hexadecimal, else as
    // str_to_int; `fallback` when missing or no number.
    int read_integer(const QString& section, const QString& key, int fallback) const;
    // Key names in file order, each once, as first written; all of them,
    // however long the section (a cut list would install part of a disk).
    QStringList read_section(const QString& section) const;
    // "key=value" for every listed key whose value is not empty.
    QStringList read_section_values(const QString& section) const;

    // Sets the value, adding the key and section when missing. Refuses
    // (false) names and values that would change the file's structure: an
    // empty section or key, a line break anywhere, "]" in a section name,
    // "=" in a key, a key starting with "[" or ";".
    bool write_string(const QString& section, const QString& key, const QString& value);

  private:
    struct Line {
        enum Kind { Other, Section, Entry };
        Kind kind = Other;
        qsizetype start = 0;        // first byte of the line
        qsizetype end = 0;          // end of its content (before the line break)
        qsizetype next = 0;         // first byte after the line break
        qsizetype value = 0;        // entries: first byte after "="
        QString name;               // section or key name, blanks dropped
        qsizetype section_end = 0;  // sections: index of the next section's line
    };
    void parse();
    QString decode(qsizetype from, qsizetype to) const;
    QByteArray encode(const QString& text) const;
    // Index range of the lines of the first section of that name, header
    // excluded; nothing when there is no such section.
    std::optional<std::pair<qsizetype, qsizetype>> find_section(const QString& name) const;
    const Line* find_entry(const QString& section, const QString& key) const;
    QString value_of(const Line& line) const;
    template <typename Visit>
    void for_each_listed(const QString& section, Visit visit) const;

    QByteArray bytes_;
    QList<Line> lines_;
    // Folded name of each section to the index of its first header line.
    QHash<QString, qsizetype> sections_;
    bool latin1_ = false;
    enum class Utf16 { No, LittleEndian, BigEndian } utf16_ = Utf16::No;
    QByteArray line_break_ = "\r\n";
};

// The file functions take a profile file name as the original ones did: a
// name without a full path lies in the Windows directory, a Windows path maps
// onto the Windows file tree, a native absolute path is used as it stands.
QString profile_path(const QString& file);

// The file as it is now; nothing when it is missing or cannot be read.
std::optional<ProfileDocument> read_document(const QString& file);

QString read_string(const QString& file, const QString& section, const QString& key,
                    const QString& fallback, int size = kValueBufferSize);
int read_integer(const QString& file, const QString& section, const QString& key, int fallback);
QStringList read_section(const QString& file, const QString& section);
QStringList read_section_values(const QString& file, const QString& section);
// Creates the file when missing (not its folder). False when the file cannot
// be read or written, or the names and value are refused.
bool write_string(const QString& file, const QString& section, const QString& key,
                  const QString& value);

}  // namespace platform::ini
