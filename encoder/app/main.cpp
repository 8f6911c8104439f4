#include <QApplication>

#include "encoder/app/encoder_app.h"
#include "encoder/core/texts.h"

int main(int argc, char** argv) {
    // Taken before Qt removes the options it knows, so the command line is
    // the one the program was started with.
    const QString command_line = sornavi::EncoderApp::command_line_from(argc, argv);
    QApplication qt(argc, argv);
    QApplication::setOrganizationName(QString::fromUtf8(sornavi::kOrganisation));
    QApplication::setApplicationName(QString::fromUtf8(sornavi::kAppName));
    sornavi::EncoderApp app(command_line);
    return app.run();
}
