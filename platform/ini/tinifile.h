#pragma once

// The toolkit's INI file reader (TIniFile) over the profile engine.

#include <QString>
#include <QStringList>

#include "platform/ini/profile.h"

namespace platform {

// The toolkit's INI file reader of the setup program: names a file and reads
// it afresh at every call (a disk may have been changed in between), through
// the profile engine. Values are read into 1024-character buffers.
//
// KeepLastSeen: a file that must outlive the disk it came on. While the file
// is missing (the disk taken out, or a further disk without a copy of its
// own in the drive), reads answer from the last contents seen rather than
// from nothing; a file that is there is still read afresh.
class TIniFile {
  public:
    explicit TIniFile(const QString& FileName, bool KeepLastSeen = false)
        : FFileName(FileName), FKeepLastSeen(KeepLastSeen) {}

    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const {
        if (FKeepLastSeen) return Document().read_string(Section, Ident, Default);
        return ini::read_string(FFileName, Section, Ident, Default);
    }
    int ReadInteger(const QString& Section, const QString& Ident, int Default) const {
        if (FKeepLastSeen) return Document().read_integer(Section, Ident, Default);
        return ini::read_integer(FFileName, Section, Ident, Default);
    }
    // Key names of the section, in file order.
    QStringList ReadSection(const QString& Section) const {
        if (FKeepLastSeen) return Document().read_section(Section);
        return ini::read_section(FFileName, Section);
    }
    // "key=value" lines of the section, in file order; empty values give none.
    QStringList ReadSectionValues(const QString& Section) const {
        if (FKeepLastSeen) return Document().read_section_values(Section);
        return ini::read_section_values(FFileName, Section);
    }
    bool WriteString(const QString& Section, const QString& Ident, const QString& Value) const {
        return ini::write_string(FFileName, Section, Ident, Value);
    }

  private:
    const ini::ProfileDocument& Document() const {
        if (auto Now = ini::read_document(FFileName)) FLastSeen = std::move(*Now);
        return FLastSeen;
    }

    QString FFileName;
    bool FKeepLastSeen = false;
    mutable ini::ProfileDocument FLastSeen;
};

}  // namespace platform
