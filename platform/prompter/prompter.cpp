/*
 * Shows message boxes and file-open dialogs with Qt widgets, and picks which prompter a program
 * talks to. Callers go through prompter(), which prefers an installed prompter and otherwise hands
 * out one shared Qt instance. That instance keeps no state: each request builds a dialog on the
 * stack, blocks until the user answers, and translates Qt's result into the interface's own types.
 */
#include "platform/prompter/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace platform {

namespace {
QtPrompter& qt_prompter() {
    // Built on first use, so it is ready even for a call made during static initialisation.
    static QtPrompter instance;
    return instance;
}

QMessageBox::Icon to_qt(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Exclamation:
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

Prompter& prompter() {
    Prompter* installed = installed_prompter();
    // Looked up on every call, so a newly installed prompter takes effect at the next call, while
    // a reference kept from earlier still names the old one.
    return installed ? *installed : qt_prompter();
}

MessageResult QtPrompter::message(QWidget* parent, const MessageRequest& request) {
    QMessageBox box(to_qt(request.icon), request.caption, request.text, QMessageBox::NoButton,
                    parent);
    switch (request.buttons) {
        case MessageButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            // Escape or closing the box counts as pressing its one button, so such a box answers
            // Ok.
            box.setEscapeButton(QMessageBox::Ok);
            break;
        case MessageButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MessageButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            break;
    }
    // Runs a nested event loop, so other events of the program are still handled while the box is
    // open.
    const int answer = box.exec();
    switch (answer) {
        case QMessageBox::Ok:
            return request.buttons == MessageButtons::Ok ||
                           request.buttons == MessageButtons::OkCancel
                       ? MessageResult::Ok
                       : MessageResult::No;
        case QMessageBox::Yes:
            return MessageResult::Yes;
        case QMessageBox::No:
            return MessageResult::No;
        default:
            return request.buttons == MessageButtons::YesNo ? MessageResult::No
                                                            : MessageResult::Cancel;
    }
}

std::optional<QStringList> QtPrompter::open_files(QWidget* parent,
                                                  const OpenFilesRequest& request) {
    QFileDialog dialog(parent, request.title, request.directory, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!request.default_suffix.isEmpty()) dialog.setDefaultSuffix(request.default_suffix);
    // Cancelling gives nullopt rather than an empty list, so callers must test the optional before
    // reading paths.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selectedFiles();
}

}  // namespace platform
