/*
 * Gives message boxes and dialogs one shared look. message_look fills in caption, icon and
 * buttons, and message_box adds the text, asks the prompter and reduces the answer to a bool.
 * frame_dialog sets title, window flags and size.
 */
#include "encoder/app/message_box.h"

#include <QDialog>

#include "encoder/core/texts.h"
#include "platform/dialogunits/dialog_units.h"

namespace sornavi {

platform::MessageRequest message_look(platform::MessageButtons buttons) {
    platform::MessageRequest request;
    request.caption = QString::fromUtf8(kAppName);
    request.icon = platform::MessageIcon::Exclamation;
    request.buttons = buttons;
    return request;
}

bool message_box(QWidget* parent, const QString& text, platform::MessageButtons buttons) {
    platform::MessageRequest request = message_look(buttons);
    request.text = text;
    return platform::prompter().message(parent, request) == platform::MessageResult::Ok;
}

void frame_dialog(QDialog* dialog, const char* caption, int width_du, int height_du) {
    dialog->setWindowTitle(QString::fromUtf8(caption));
    // CustomizeWindowHint switches off Qt's default title bar hints, so just the ones listed here
    // appear.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    platform::DialogUnits::standard().size_dialog(dialog, width_du, height_du);
}

}  // namespace sornavi
