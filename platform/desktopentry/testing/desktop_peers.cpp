/*
 * Runs the external desktop-file-validate and gio tools as child processes and turns the outcome
 * into values a test can compare. The launch check takes two steps that meet in the file system:
 * write_recording_program leaves a shell script, and launch_and_record later waits for the .args
 * file that script leaves beside itself.
 */
#include "platform/desktopentry/testing/desktop_peers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

namespace platform::desktopentry {

bool have_desktop_file_validate() {
    return !QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty();
}

QString validate_desktop_file(const QString& path) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("desktop-file-validate"), {path});
    // This wait also fails when the program could not be started, so a missing tool and a timeout
    // give the same text.
    if (!process.waitForFinished(30000)) return QStringLiteral("desktop-file-validate did not run");
    QString complaints;
    const QStringList lines = QString::fromUtf8(process.readAll()).split(u'\n');
    for (const QString& line : lines)
        if (!line.isEmpty() && !line.contains(QLatin1String(": hint: ")))
            complaints += line + u'\n';
    // An empty result means a pass, so a failing exit with no output beyond hints needs a text of
    // its own.
    if (process.exitCode() != 0 && complaints.isEmpty())
        complaints = QStringLiteral("exit code %1").arg(process.exitCode());
    return complaints;
}

bool have_gio() {
    return !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty();
}

// The script fills "$0.part" and renames it last, so whoever sees the .args file sees the complete
// list.
bool write_recording_program(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // NUL-separated, so arguments holding newlines come back whole.
    file.write(
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.part\"\n"
        "mv \"$0.part\" \"$0.args\"\n");
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::optional<QStringList> launch_and_record(const QString& desktop_file, const QString& bin_dir,
                                             const QString& recorder) {
    const QString record = recorder + QStringLiteral(".args");
    // A record left by an earlier run would end the wait below at once with old arguments.
    QFile::remove(record);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin_dir + u':' + env.value(QStringLiteral("PATH")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("gio"), {QStringLiteral("launch"), desktop_file});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return std::nullopt;
    // gio can exit before the program it launched has finished, so its record is polled for
    // separately.
    QDeadlineTimer deadline(10000);
    while (!QFile::exists(record)) {
        if (deadline.hasExpired()) return std::nullopt;
        QThread::msleep(20);
    }
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QStringList args;
    const QList<QByteArray> parts = file.readAll().split('\0');
    // Each argument ends in NUL, so "a\0b\0" splits into "a", "b" and an empty piece, which the
    // bound skips. An empty record gives an empty list, not nullopt.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) args << QString::fromUtf8(parts[i]);
    return args;
}

}  // namespace platform::desktopentry
