#pragma once

#include <QString>
#include <exception>
#include <functional>

#include "platform/prompter/prompter.h"

class QWidget;

// The parts of the toolkit's application object that the setup program uses:
// its title, the processing of pending messages, the main form, and the
// default display of an exception that no handler caught.
namespace tunersetup {

// A failure that carries a message for the user.
class Exception : public std::exception {
  public:
    explicit Exception(QString Message) : FMessage(std::move(Message)), FWhat(FMessage.toUtf8()) {}
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FWhat.constData(); }

  private:
    QString FMessage;
    QByteArray FWhat;
};

// A file that cannot be opened for reading.
class EFOpenError : public Exception {
  public:
    using Exception::Exception;
};

// A file that opens but holds no picture that can be read.
class EInvalidGraphic : public Exception {
  public:
    using Exception::Exception;
};

class TApplication {
  public:
    // The program's name for the user: the caption of every message box. It
    // is not handed to Qt's application display name, which Qt would append
    // to every window title.
    const QString& Title() const { return FTitle; }
    void SetTitle(const QString& Value) { FTitle = Value; }

    // The form that parents the program's other windows (the backdrop).
    QWidget* MainForm() const { return FMainForm; }
    void SetMainForm(QWidget* Value) { FMainForm = Value; }

    // Handles every pending event once, then returns.
    void ProcessMessages();

    // The default display of an uncaught failure: an error box with OK and the
    // failure's message.
    void ShowException(const std::exception& E);
    // Shows the exception being handled (call inside a catch block).
    void HandleException();

  private:
    QString FTitle;
    QWidget* FMainForm = nullptr;
};

TApplication& Application();

// Runs an event handler the way the toolkit's message loop does: a failure
// that escapes it is shown by the default display and goes no further.
void Guarded(const std::function<void()>& Handler);

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum class TMsgDlgButtons { mbOK, mbYesNo, mbOKCancel };

// A typed message box, captioned with the application's title, through the
// program's prompter.
platform::MessageResult MessageDlg(QWidget* Parent, const QString& Msg, TMsgDlgType DlgType,
                                   TMsgDlgButtons Buttons);

}  // namespace tunersetup

namespace tunersetup {

// Waits at least Milliseconds while pending events are handled.
void Delay(int Milliseconds);

}  // namespace tunersetup
