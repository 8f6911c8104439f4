#pragma once

// The profile component (TProfile): one entry of a profile file such as
// radio.ini.

#include <QObject>
#include <QString>

namespace tunersetup {

// The wizard's profile file, in the Windows directory (a bare name).
inline const QString RadioIniFileName = QStringLiteral("radio.ini");

// One entry of a profile file, read and written through the profile
// functions as text, as a number or as a Boolean. Setting DefaultText,
// Entry, FileName or Section never touches the file; reading Text, Value or
// State reads it, writing them writes it. Names and written text are cut to
// 255 characters, as they were copied into 256-character buffers.
class TProfile : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString DefaultText READ DefaultText WRITE SetDefaultText)
    Q_PROPERTY(QString Entry READ Entry WRITE SetEntry)
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(QString Section READ Section WRITE SetSection)
    Q_PROPERTY(bool State READ State WRITE SetState STORED false)
    Q_PROPERTY(QString Text READ Text WRITE SetText STORED false)
    Q_PROPERTY(int Value READ Value WRITE SetValue STORED false)

  public:
    explicit TProfile(QObject* AOwner = nullptr);

    const QString& DefaultText() const { return FDefaultText; }
    void SetDefaultText(const QString& Value);
    const QString& Entry() const { return FEntry; }
    void SetEntry(const QString& Value);
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& Value);
    const QString& Section() const { return FSection; }
    void SetSection(const QString& Value);

    // The entry from the file (DefaultText when missing); the empty text,
    // reading nothing, while Section, Entry or FileName is empty.
    QString Text();
    // Writes the entry; failures are not reported, and only a successful
    // write is remembered.
    void SetText(const QString& Value);
    // SetText, answering whether the entry was written (false too while a
    // name is empty).
    bool WriteText(const QString& Value);
    // Text as a number (decimal, or hexadecimal after "$"); otherwise 1 when
    // TextToBool of it, else 0.
    int Value();
    void SetValue(int Value);
    bool State();
    void SetState(bool Value);

    // The last text read or written successfully.
    const QString& RememberedText() const { return FText; }

    // "TRUE" or "YES" in any case, or exactly "1".
    static bool TextToBool(const QString& Text);
    static QString BoolToText(bool Value);

  private:
    bool HasNames() const;

    QString FDefaultText;
    QString FEntry;
    QString FFileName;
    QString FSection;
    QString FText;
};

}  // namespace tunersetup
