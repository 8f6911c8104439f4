#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "platform/prompter/prompter.h"

namespace platform {

// A prompter for tests: records every request and answers from queues.
// An unanswered message gets the first button's answer (Ok or Yes), an
// unanswered file dialog is cancelled. Installs itself while it lives.
class ScriptedPrompter : public Prompter {
  public:
    ScriptedPrompter();
    ~ScriptedPrompter() override;

    void answer(MessageResult result) { message_answers_.push_back(result); }
    void answer_files(std::optional<QStringList> files) {
        file_answers_.push_back({files.has_value(), files.value_or(QStringList{})});
    }
    // Called with each message as it is asked, before it is answered (e.g. to
    // look at the window's state while a box is open).
    void on_message(std::function<void(const MessageRequest&)> hook) { hook_ = std::move(hook); }

    const std::vector<MessageRequest>& messages() const { return messages_; }
    const std::vector<OpenFilesRequest>& file_requests() const { return file_requests_; }
    QStringList texts() const;

    MessageResult message(QWidget* parent, const MessageRequest& request) override;
    std::optional<QStringList> open_files(QWidget* parent,
                                          const OpenFilesRequest& request) override;

  private:
    std::deque<MessageResult> message_answers_;
    // Kept apart from std::optional: GCC 12 warns falsely on optional<QList> copies.
    struct FileAnswer {
        bool chosen;
        QStringList files;
    };
    std::deque<FileAnswer> file_answers_;
    std::vector<MessageRequest> messages_;
    std::vector<OpenFilesRequest> file_requests_;
    std::function<void(const MessageRequest&)> hook_;
};

}  // namespace platform
