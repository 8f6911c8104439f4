#pragma once

// Sornavi's message boxes and the frame all its dialogs share.

#include <QString>

#include "platform/prompter/prompter.h"

class QDialog;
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

// The frame every dialog of Sornavi's has: its caption, a title bar with the
// system menu and close button only, and a fixed client size in dialog units.
void frame_dialog(QDialog* dialog, const char* caption, int width_du, int height_du);

}  // namespace sornavi
