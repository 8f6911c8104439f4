/*
 * Reads and writes one profile entry through the platform's ini functions. Value and State are
 * built on Text(), and their setters pass through SetText() to WriteText(), so the check for empty
 * names and the cutting of long text sit in those two methods. FText is only a record of the last
 * result: each read asks the ini functions again.
 */
#include "setup/engine/tprofile.h"

#include "platform/ini/profile.h"

namespace tunersetup {

namespace {

constexpr int BufferSize = 256;
const QString TrueText = QStringLiteral("True");
const QString FalseText = QStringLiteral("False");

// Leaves one place for the closing null: 300 characters come out as the first 255.
QString Limited(const QString& Text) {
    return Text.left(BufferSize - 1);
}

// Upper case of the ASCII letters only, as the run time's UpperCase did: no
// other letter may turn into one of TRUE or YES.
QString AsciiUpper(QString Text) {
    for (QChar& c : Text)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
    return Text;
}

}  // namespace

TProfile::TProfile(QObject* AOwner) : QObject(AOwner), FFileName(QStringLiteral("WIN.INI")) {}

void TProfile::SetDefaultText(const QString& Value) {
    if (FDefaultText != Value) FDefaultText = Value;
}

void TProfile::SetEntry(const QString& Value) {
    if (FEntry != Value) FEntry = Value;
}

void TProfile::SetFileName(const QString& Value) {
    if (FFileName != Value) FFileName = Value;
}

void TProfile::SetSection(const QString& Value) {
    if (FSection != Value) FSection = Value;
}

bool TProfile::HasNames() const {
    return !FSection.isEmpty() && !FEntry.isEmpty() && !FFileName.isEmpty();
}

QString TProfile::Text() {
    if (!HasNames()) {
        // RememberedText() becomes empty too, instead of keeping text read under earlier names.
        FText.clear();
        return FText;
    }
    FText = platform::ini::read_string(Limited(FFileName), Limited(FSection), Limited(FEntry),
                                       FDefaultText, BufferSize);
    return FText;
}

void TProfile::SetText(const QString& Value) {
    WriteText(Value);
}

bool TProfile::WriteText(const QString& Value) {
    if (!HasNames()) return false;
    const QString text = Limited(Value);
    if (!platform::ini::write_string(Limited(FFileName), Limited(FSection), Limited(FEntry), text))
        return false;
    // Remembers the cut text, as handed to the file; after a failed write FText keeps its earlier
    // content.
    FText = text;
    return true;
}

int TProfile::Value() {
    const QString text = Text();
    // A number wins over the Boolean words: "5" gives 5 here, though State() reads it as false.
    if (const auto number = platform::ini::str_to_int(text)) return *number;
    return TextToBool(text) ? 1 : 0;
}

void TProfile::SetValue(int Value) {
    SetText(QString::number(Value));
}

bool TProfile::State() {
    return TextToBool(Text());
}

void TProfile::SetState(bool Value) {
    SetText(BoolToText(Value));
}

bool TProfile::TextToBool(const QString& Text) {
    const QString upper = AsciiUpper(Text);
    return upper == u"TRUE" || upper == u"YES" || Text == u"1";
}

QString TProfile::BoolToText(bool Value) {
    return Value ? TrueText : FalseText;
}

}  // namespace tunersetup
