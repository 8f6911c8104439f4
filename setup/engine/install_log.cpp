#include "setup/engine/install_log.h"

#include <QDateTime>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linetext/shown_name.h"

namespace tunersetup {

bool TInstallLog::Open(const QString& FileName) {
    Close();
    FFailed = false;
    FError.clear();
    FFile.setFileName(FileName);
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        FError = FFile.errorString();
        return false;
    }
    // A file that opens may still take nothing (a full disk): the first line
    // tells.
    if (!WriteLine(QStringLiteral("log started"))) {
        FFile.close();
        return false;
    }
    return true;
}

void TInstallLog::Close() {
    if (FFile.isOpen()) FFile.close();
}

namespace {

// Lines never break, are never cut and never turn around: a line break, a
// NUL, another control character or a bidirectional override in a path or
// message shows as "?" on its step's line.
QString Printable(const QString& Text) {
    return QString::fromStdString(platform::linetext::shown_name(Text.toStdString()));
}

}  // namespace

QString SystemReason(int Error) {
    return QString::fromLocal8Bit(std::strerror(Error));
}

bool TInstallLog::WriteLine(const QString& Line) {
    const QByteArray bytes =
        (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + Printable(Line) + u'\n')
            .toUtf8();
    // A script may read the log while the run goes on, or after it was killed.
    errno = 0;
    if (FFile.write(bytes) == bytes.size() && FFile.flush()) return true;
    // The system's words (a full disk), where the file's own say only
    // "Unknown error".
    const int error = errno;
    FError = error != 0 ? SystemReason(error) : FFile.errorString();
    return false;
}

void TInstallLog::Write(const QString& Line) {
    if (!FFile.isOpen() || FFailed) return;
    if (WriteLine(Line)) return;
    FFailed = true;
    std::fprintf(stderr, "tunersetup: cannot write the log file %s: %s\n",
                 FFile.fileName().toLocal8Bit().constData(), FError.toLocal8Bit().constData());
}

void TInstallLog::Message(const QString& Text) {
    Write(QStringLiteral("message: ") + Text);
    if (FEchoMessages)
        std::fprintf(stderr, "tunersetup: %s\n", Printable(Text).toLocal8Bit().constData());
}

TInstallLog& InstallLog() {
    static TInstallLog log;
    return log;
}

}  // namespace tunersetup
