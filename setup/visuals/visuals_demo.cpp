// Shows the gradient backdrop as the setup program does and, in place of the
// wizard, a dialog with a bevelled logo that closes itself after a while.
//
// visuals_demo [--direction 0-7] [--color 0-6] [--seconds S]

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QTimer>
#include <cstdlib>

#include "setup/visuals/backform.h"
#include "setup/visuals/qelbmp.h"

using namespace tunersetup::visuals;

namespace {

int Argument(const QStringList& Args, const QString& Name, int Fallback) {
    const int at = Args.indexOf(Name);
    if (at < 0 || at + 1 >= Args.size()) return Fallback;
    bool ok = false;
    const int value = Args[at + 1].toInt(&ok);
    return ok ? value : Fallback;
}

// A logo on a magenta ground, the colour of its top-left pixel.
platform::raster::Bitmap Logo() {
    QImage image(120, 60, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 64, 160));
    painter.drawEllipse(QRect(4, 4, 52, 52));
    painter.setBrush(QColor(230, 160, 0));
    painter.drawRect(QRect(64, 12, 50, 36));
    return platform::raster::Bitmap::from_image(image);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int direction = std::clamp(Argument(args, "--direction", 0), 0, 7);
    const int color = std::clamp(Argument(args, "--color", int(TBackClrs::clBlue)), 0, 6);
    const int seconds = std::max(0, Argument(args, "--seconds", 3));

    TBackForm form;
    form.BackDrop1->SetDirection(TDirection(direction));
    form.BackDrop1->SetColor(TBackClrs(color));
    form.SetOnRunSetup([&form, seconds] {
        QDialog wizard(&form);
        wizard.resize(300, 160);
        auto* logo = new TQelBmp(&wizard);
        logo->move(20, 20);
        logo->SetBitMap(Logo());
        QTimer::singleShot(seconds * 1000, &wizard, &QDialog::accept);
        wizard.exec();
    });
    form.show();
    return app.exec();
}
