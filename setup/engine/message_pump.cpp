#include "setup/engine/message_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace tunersetup {

void ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Delay(int Milliseconds) {
    QElapsedTimer ticks;
    ticks.start();
    // A local loop woken by a precise timer, so the wait neither spins nor
    // oversleeps while events keep being handled.
    while (ticks.elapsed() < Milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(int(Milliseconds - ticks.elapsed()), Qt::PreciseTimer, &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

}  // namespace tunersetup
