#pragma once

#include <QString>
#include <QStringList>

#include "platform/ini/profile.h"

namespace platform {

// The toolkit's INI file reader of the setup program: names a file and reads
// it afresh at every call (a disk may have been changed in between), through
// the profile engine. Values are read into 1024-character buffers.
class TIniFile {
  public:
    explicit TIniFile(const QString& FileName) : FFileName(FileName) {}

    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const {
        return ini::read_string(FFileName, Section, Ident, Default);
    }
    int ReadInteger(const QString& Section, const QString& Ident, int Default) const {
        return ini::read_integer(FFileName, Section, Ident, Default);
    }
    // Key names of the section, in file order.
    QStringList ReadSection(const QString& Section) const {
        return ini::read_section(FFileName, Section);
    }
    // "key=value" lines of the section, in file order; empty values give none.
    QStringList ReadSectionValues(const QString& Section) const {
        return ini::read_section_values(FFileName, Section);
    }
    bool WriteString(const QString& Section, const QString& Ident, const QString& Value) const {
        return ini::write_string(FFileName, Section, Ident, Value);
    }

  private:
    QString FFileName;
};

}  // namespace platform
