#pragma once

// Every message box and file dialog of a program, behind one interface that
// tests can answer.

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace platform {

enum class MessageIcon { None, Exclamation, Error, Information, Question, Warning };
enum class MessageButtons { Ok, OkCancel, YesNo };
// What the user answered. Escape or closing the box answers Cancel (or No for
// a Yes/No question).
enum class MessageResult { Ok, Cancel, Yes, No };

struct MessageRequest {
    QString caption;
    QString text;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

struct OpenFilesRequest {
    QString title;           // empty: the toolkit's default title
    QString filter;          // Qt filter syntax, e.g. "WAVE File (*.wav)"
    QString default_suffix;  // without the dot, e.g. "wav"
    bool multiple = false;
    QString directory;  // empty: the current directory
};

// One injectable face for all of a program's message boxes and file dialogs.
class Prompter {
  public:
    virtual ~Prompter() = default;
    virtual MessageResult message(QWidget* parent, const MessageRequest& request) = 0;
    // The chosen full paths in the dialog's order, or nothing when cancelled.
    virtual std::optional<QStringList> open_files(QWidget* parent,
                                                  const OpenFilesRequest& request) = 0;
};

// Installs a prompter (not owned); nullptr goes back to the Qt one. Defined
// in prompter_interface, so a library without widgets can answer questions.
void set_prompter(Prompter* p);
// The prompter installed, or nullptr (prompter_interface).
Prompter* installed_prompter();

// The prompter in use: the Qt one unless another was installed. Defined, with
// the Qt one, in prompter, which links the widgets.
Prompter& prompter();

// The real thing: QMessageBox and QFileDialog (prompter).
class QtPrompter : public Prompter {
  public:
    MessageResult message(QWidget* parent, const MessageRequest& request) override;
    std::optional<QStringList> open_files(QWidget* parent,
                                          const OpenFilesRequest& request) override;
};

}  // namespace platform
