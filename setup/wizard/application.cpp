/*
 * Holds the one application object and runs work around it: it handles pending events, waits
 * without blocking them, and puts failures before the user. A failure leaving a handler run by
 * Guarded goes to HandleException, which rethrows it to regain its type. ShowException then picks
 * the text and hands it to the prompter with the title as caption.
 */
#include "setup/wizard/application.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "platform/prompter/prompter.h"
#include "setup/shell/progman_client.h"

namespace tunersetup {

TApplication& Application() {
    static TApplication instance;
    return instance;
}

void TApplication::ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const std::exception& E) {
    QString text = QString::fromUtf8(E.what());
    if (const auto* own = dynamic_cast<const Exception*>(&E))
        text = own->Message();
    else if (const auto* group = dynamic_cast<const EProgManError*>(&E))
        text = group->Message();
    platform::prompter().message(
        QApplication::activeWindow(),
        {FTitle, text, platform::MessageIcon::Error, platform::MessageButtons::Ok});
}

void TApplication::HandleException() {
    try {
        // A bare throw needs an exception in flight; outside a catch block it would end the
        // program through std::terminate.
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

void Delay(int Milliseconds) {
    QElapsedTimer ticks;
    ticks.start();
    // A local loop woken by a precise timer, so the wait neither spins nor
    // oversleeps while events keep being handled.
    while (ticks.elapsed() < Milliseconds) {
        QEventLoop loop;
        // The timer gets only the time that is left, and should the loop quit early, the outer
        // test starts another round.
        QTimer::singleShot(int(Milliseconds - ticks.elapsed()), Qt::PreciseTimer, &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

}  // namespace tunersetup
