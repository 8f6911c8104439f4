/*
 * Locks the prefix folder itself with flock, so no lock file is left behind. The open descriptor
 * is the lock: FHandle is set only once flock has succeeded, and closing it lets go.
 */
#include "setup/engine/setup_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "platform/environment/base_dirs.h"
#include "setup/engine/install_log.h"

namespace tunersetup {

TSetupLock::~TSetupLock() {
    if (FHandle >= 0) ::close(FHandle);
}

TSetupLock::TResult TSetupLock::Acquire(bool Create) {
    if (FHandle >= 0) return TResult::Held;
    FPrefix = platform::environment::wine_prefix();
    const QByteArray path = QFile::encodeName(FPrefix);
    if (!QFileInfo(FPrefix).isDir()) {
        if (!Create) return TResult::NoPrefix;
        if (!QDir().mkpath(FPrefix)) {
            FError = QStringLiteral("cannot make the folder %1").arg(FPrefix);
            return TResult::Failed;
        }
        // Stays set even if the lock then fails, since the folder has been made.
        FMadePrefix = true;
    }
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and holding the
    // lock on.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        FError = SystemReason(errno);
        return TResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, as close may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return TResult::Busy;
        FError = SystemReason(error);
        return TResult::Failed;
    }
    FHandle = fd;
    return TResult::Held;
}

TSetupLock& SetupLock() {
    static TSetupLock lock;
    return lock;
}

}  // namespace tunersetup
