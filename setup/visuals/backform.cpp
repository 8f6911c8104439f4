#include "setup/visuals/backform.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QThread>

namespace tunersetup::visuals {

namespace {
const char* const kBackFormCaption = "  ";
}

TBackForm::TBackForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      BackDrop1(new TBackDrop(this)),
      Timer1(new QTimer(this)) {
    setWindowTitle(QString::fromLatin1(kBackFormCaption));
    setWindowState(Qt::WindowMaximized);
    BackDrop1->setObjectName("BackDrop1");
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TBackForm::Timer1Timer);
}

void TBackForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TBackForm::FormShow() {
    // Without a window manager nobody acts on the maximised state, so the form
    // first covers the screen's work area itself (setting the geometry ends a
    // maximised state, hence this order).
    if (QScreen* s = screen()) setGeometry(s->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
    if (FFirstShow) {
        FFirstShow = false;
        Timer1->start();
    }
}

void TBackForm::Timer1Timer() {
    Timer1->stop();
    if (FOnRunSetup) FOnRunSetup();
    close();
}

// Closing the main form ends the program, even if some other window is open.
void TBackForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted() && QThread::currentThread()->loopLevel() > 0) QCoreApplication::quit();
}

}  // namespace tunersetup::visuals
