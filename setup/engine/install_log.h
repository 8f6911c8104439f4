#pragma once

// The run's log (/log=FILE): one line per step, each with the local time to
// the millisecond. Every step of the run writes to the one log of the
// process; without a file nothing is written. A silent run also shows its
// messages (what a window would have shown in a box) on standard error.

#include <QFile>
#include <QString>

namespace tunersetup {

class TInstallLog {
  public:
    // Starts a new log in the file, replacing an old one; false when the file
    // cannot be written.
    bool Open(const QString& FileName);
    void Close();
    bool IsOpen() const { return FFile.isOpen(); }

    // Messages also go to standard error (a silent run).
    void SetEchoMessages(bool Echo) { FEchoMessages = Echo; }

    // One step.
    void Write(const QString& Line);
    // A message for the user: logged, and on standard error when echoing.
    void Message(const QString& Text);

  private:
    QFile FFile;
    bool FEchoMessages = false;
};

TInstallLog& InstallLog();

}  // namespace tunersetup
