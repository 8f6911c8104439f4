#include "encoder/app/message_box.h"

#include "encoder/core/texts.h"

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

}  // namespace sornavi
