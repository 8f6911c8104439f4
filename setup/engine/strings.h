#pragma once

// The setup program's numbered string table. Controls with a Tag of 1000 or
// more take their text from the string of that number (LoadCaptions).

#include <QString>
#include <QStringList>

namespace tunersetup {

namespace Str {
constexpr int CannotOpen = 1;
constexpr int ConfirmExit = 2;
constexpr int CannotCreateTarget = 4;
constexpr int ContinueQuestion = 5;
constexpr int SetupTitle = 1000;
constexpr int Next = 1501;
constexpr int Install = 1503;
constexpr int Finish = 1504;
}  // namespace Str

// The string of that number; empty when the table lacks it.
QString LoadStr(int Ident);

// Fills each "%s" of Format with the next argument, in order; "%%" is one
// "%". Arguments are inserted as they are, never scanned themselves.
QString FormatStr(const QString& Format, const QStringList& Args);

}  // namespace tunersetup
