#include "setup/engine/install_log.h"

#include <QDateTime>
#include <cstdio>

namespace tunersetup {

bool TInstallLog::Open(const QString& FileName) {
    Close();
    FFile.setFileName(FileName);
    return FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
}

void TInstallLog::Close() {
    if (FFile.isOpen()) FFile.close();
}

void TInstallLog::Write(const QString& Line) {
    if (!FFile.isOpen()) return;
    // Lines never break: a path or message with a line break in it stays on
    // its step's line.
    QString text = Line;
    text.replace(u'\n', u' ').replace(u'\r', u' ');
    FFile.write(
        (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + text + u'\n').toUtf8());
    // A script may read the log while the run goes on, or after it was killed.
    FFile.flush();
}

void TInstallLog::Message(const QString& Text) {
    Write(QStringLiteral("message: ") + Text);
    if (FEchoMessages) std::fprintf(stderr, "tunersetup: %s\n", Text.toLocal8Bit().constData());
}

TInstallLog& InstallLog() {
    static TInstallLog log;
    return log;
}

}  // namespace tunersetup
