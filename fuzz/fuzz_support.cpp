/*
 * Sets up a throwaway home through environment variables and writes inputs with plain system
 * calls; both end in the same abort when the system refuses.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

QString private_home() {
    // Being static, the folder lasts until normal exit, when its destructor removes it; an abort
    // skips that.
    static QTemporaryDir dir(QDir::tempPath() + "/fuzz-home-XXXXXX");
    // Runs on the first call only, and after dir, which it uses.
    static const bool ready = [] {
        if (!dir.isValid()) fail("no temporary folder", __FILE__, __LINE__);
        const QString home = dir.path() + "/home";
        QDir().mkpath(home + "/.wine/drive_c");
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home + "/.local/share").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home + "/.cache").toLocal8Bit());
        qputenv("WINEPREFIX", (home + "/.wine").toLocal8Bit());
        return true;
    }();
    (void)ready;
    return dir.path() + "/home";
}

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what);
    std::abort();
}

void write_input(const QString& path, const std::uint8_t* data, std::size_t size) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot write the input file", __FILE__, __LINE__);
    std::size_t done = 0;
    // A write may be short: if 4 of 10 bytes go out, the next asks for 6 from data + 4. Size 0
    // leaves an empty file.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        // Zero counts as failure too, or the loop might never end.
        if (n <= 0) fail("cannot write the input file", __FILE__, __LINE__);
        done += std::size_t(n);
    }
    ::close(fd);
}

}  // namespace fuzz
