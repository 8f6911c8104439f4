#pragma once

// The run's log (/log=FILE): one line per step, each with the local time to
// the millisecond. Every step of the run writes to the one log of the
// process; without a file nothing is written. A silent run also shows its
// messages (what a window would have shown in a box) on standard error.

#include <QFile>
#include <QString>

namespace tunersetup {

// The system's words for an error number, as the log and the messages give
// them.
QString SystemReason(int Error);

class TInstallLog {
  public:
    // Starts a new log in the file, replacing an old one, with its first
    // line; false when the file cannot be written (a missing folder, a full
    // disk, /dev/full), with the system's reason in Error.
    bool Open(const QString& FileName);
    void Close();
    bool IsOpen() const { return FFile.isOpen(); }

    // True once a line could not be written after the log was opened; the
    // first such failure says so on standard error.
    bool Failed() const { return FFailed; }
    const QString& Error() const { return FError; }

    // Messages also go to standard error (a silent run).
    void SetEchoMessages(bool Echo) { FEchoMessages = Echo; }

    // One step.
    void Write(const QString& Line);
    // A message for the user: logged, and on standard error when echoing.
    void Message(const QString& Text);

  private:
    bool WriteLine(const QString& Line);

    QFile FFile;
    bool FEchoMessages = false;
    bool FFailed = false;
    QString FError;
};

TInstallLog& InstallLog();

}  // namespace tunersetup
