/*
 * Replaces the dialogs in tests: each call first records its request, then takes the oldest queued
 * answer or a fixed fallback.
 */
#include "platform/prompter/testing/scripted_prompter.h"

namespace platform {

ScriptedPrompter::ScriptedPrompter() {
    set_prompter(this);
}

ScriptedPrompter::~ScriptedPrompter() {
    // This returns to the Qt prompter, not to one installed earlier, so lifetimes should not
    // overlap.
    set_prompter(nullptr);
}

QStringList ScriptedPrompter::texts() const {
    QStringList out;
    for (const auto& m : messages_) out << m.text;
    return out;
}

MessageResult ScriptedPrompter::message(QWidget*, const MessageRequest& request) {
    messages_.push_back(request);
    // The message is already recorded and the queue not yet read, so the hook may still queue the
    // answer to this very message.
    if (hook_) hook_(request);
    if (message_answers_.empty())
        return request.buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
    const MessageResult r = message_answers_.front();
    message_answers_.pop_front();
    return r;
}

std::optional<QStringList> ScriptedPrompter::open_files(QWidget*, const OpenFilesRequest& request) {
    file_requests_.push_back(request);
    if (file_answers_.empty()) return std::nullopt;
    FileAnswer r = std::move(file_answers_.front());
    file_answers_.pop_front();
    if (!r.chosen) return std::nullopt;
    return std::optional<QStringList>(std::move(r.files));
}

}  // namespace platform
