#pragma once

// The lock that lets one setup run at a time into a wine prefix, whichever
// mode it runs in.

#include <QString>

namespace tunersetup {

// One setup run per prefix at a time: a lock on the prefix folder, held for
// the whole run and dropped by the system when the process ends (so a killed
// run's journal is still recovered by the next).
class TSetupLock {
  public:
    enum class TResult { Held, Busy, NoPrefix, Failed };
    TSetupLock() = default;
    TSetupLock(const TSetupLock&) = delete;
    TSetupLock& operator=(const TSetupLock&) = delete;
    ~TSetupLock();

    // Takes the lock (again: Held at once). Without the prefix, NoPrefix,
    // unless Create, which makes it first. Busy while another run holds it.
    TResult Acquire(bool Create);
    bool Held() const { return FHandle >= 0; }
    bool MadePrefix() const { return FMadePrefix; }
    // The prefix (native path) and, after Failed, the reason.
    const QString& Prefix() const { return FPrefix; }
    const QString& Error() const { return FError; }

  private:
    int FHandle = -1;
    bool FMadePrefix = false;
    QString FPrefix;
    QString FError;
};

// The one lock of this process.
TSetupLock& SetupLock();

}  // namespace tunersetup
