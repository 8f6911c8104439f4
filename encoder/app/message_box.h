#pragma once

#include <QString>

#include "platform/prompter/prompter.h"

class QWidget;

namespace sornavi {

// The look of Sornavi's message boxes, for anything that shows them itself
// (the dialogs' refusals): caption "Sornavi" and the exclamation icon.
platform::MessageRequest message_look(
    platform::MessageButtons buttons = platform::MessageButtons::Ok);

// Sornavi's message box: caption "Sornavi", the exclamation icon, OK or OK and
// Cancel. True when answered with OK; Cancel, Escape and closing count as not OK.
bool message_box(QWidget* parent, const QString& text,
                 platform::MessageButtons buttons = platform::MessageButtons::Ok);

}  // namespace sornavi
