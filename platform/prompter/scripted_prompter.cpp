#include "platform/prompter/scripted_prompter.h"

namespace platform {

ScriptedPrompter::ScriptedPrompter() { set_prompter(this); }

ScriptedPrompter::~ScriptedPrompter() { set_prompter(nullptr); }

QStringList ScriptedPrompter::texts() const {
    QStringList out;
    for (const auto& m : messages_) out << m.text;
    return out;
}

MessageResult ScriptedPrompter::message(QWidget*, const MessageRequest& request) {
    messages_.push_back(request);
    if (hook_) hook_(request);
    if (message_answers_.empty())
        return request.buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
    const MessageResult r = message_answers_.front();
    message_answers_.pop_front();
    return r;
}

std::optional<QStringList> ScriptedPrompter::open_files(QWidget*, const OpenFilesRequest& request) {
    file_requests_.push_back(request);
    std::optional<QStringList> r;
    if (file_answers_.empty()) return r;
    // swap, not a move-construction: GCC 12 at -O2 takes the latter for a
    // maybe-uninitialized read, which -Werror turns into a failed build.
    r.swap(file_answers_.front());
    file_answers_.pop_front();
    return r;
}

}  // namespace platform
