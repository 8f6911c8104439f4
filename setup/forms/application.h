#pragma once

// The parts of the toolkit's application object that the setup program uses:
// its title, the main form, and the default display of an exception that no
// handler caught.

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace tunersetup {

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

}  // namespace tunersetup
