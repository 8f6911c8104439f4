/*
 * Holds the one application object and turns failures that escape an event handler into an error
 * box. Guarded catches them, HandleException rethrows to reach the exception, and ShowException
 * passes its text to the prompter.
 */
#include "setup/forms/application.h"

#include <QApplication>

#include "platform/prompter/prompter.h"

namespace tunersetup {

TApplication& Application() {
    static TApplication instance;
    return instance;
}

void TApplication::ShowException(const std::exception& E) {
    // The program's own failures carry their message as UTF-8.
    const QString text = QString::fromUtf8(E.what());
    platform::prompter().message(
        QApplication::activeWindow(),
        {FTitle, text, platform::MessageIcon::Error, platform::MessageButtons::Ok});
}

void TApplication::HandleException() {
    try {
        // Needs an exception in flight: a bare throw without one ends the program through
        // std::terminate. Types not derived from std::exception pass on to the caller.
        throw;
    } catch (const std::exception& E) {
        ShowException(E);
    }
}

void Guarded(const std::function<void()>& Handler) {
    try {
        Handler();
    } catch (const std::exception&) {
        Application().HandleException();
    }
}

}  // namespace tunersetup
