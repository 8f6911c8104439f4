// radio.ini written while another writer has it: held open for writing,
// locked, or written at the same time. After our write the file is whole,
// with our entry and every other one; what becomes of the other writer's
// data is stated case by case.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <thread>
#include <vector>

#include "platform/ini/profile.h"
#include "testsupport/temp_env.h"

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace platform::ini;

namespace {

const QByteArray kBefore = "[Basic]\r\nTitle=FM Tuner\r\nVersion=1.0\r\n[Install]\r\nSuccess=3\r\n";
const QByteArray kOurs = "[Basic]\r\nTitle=FM Tuner\r\nVersion=1.0\r\n[Install]\r\nSuccess=0\r\n";

struct RadioIni {
    testsupport::TempHome home;
    QString path = profile_path("radio.ini");
    QByteArray native = QFile::encodeName(path);

    RadioIni() {
        QDir().mkpath(QFileInfo(path).absolutePath());
        testsupport::write_file(path, kBefore);
        ::chmod(native.constData(), 0644);
    }
    QByteArray bytes() const { return testsupport::read_file(path); }
    mode_t mode() const {
        struct stat st = {};
        ::stat(native.constData(), &st);
        return st.st_mode & 07777;
    }
};

// True while someone else holds an exclusive lock on the file.
bool locked_by_another(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return busy;
}

}  // namespace

TEST(RadioIniUnderAnotherWriter, HeldOpenForWriting) {
    RadioIni ini;
    // The other writer has the file open and writes only after us.
    const int other = ::open(ini.native.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);

    ASSERT_TRUE(write_string("radio.ini", "Install", "Success", "0"));
    EXPECT_EQ(ini.bytes(), kOurs);
    EXPECT_EQ(ini.mode(), 0644u);

    // What it writes now goes into the file it opened, which is no longer
    // radio.ini: ours stays whole, and the other writer's late bytes are
    // not in it.
    ASSERT_EQ(::pwrite(other, "[Late]\r\n", 8, 0), 8);
    struct stat theirs = {};
    ASSERT_EQ(::fstat(other, &theirs), 0);
    EXPECT_EQ(theirs.st_nlink, 0u);
    EXPECT_EQ(ini.bytes(), kOurs);
    ::close(other);
}

// Another program holds an exclusive lock (flock) on radio.ini while it
// rewrites the file in place. We wait for our turn, so its new contents and
// our entry both stay; a lock that is not given back within a second fails
// our write and leaves its contents alone.
TEST(RadioIniUnderAnotherWriter, HoldingALock) {
    if (QStandardPaths::findExecutable("flock").isEmpty()) GTEST_SKIP() << "no flock(1)";
    struct Case {
        const char* name;
        const char* hold;  // seconds the other program keeps the lock
        bool written;
    };
    const QByteArray theirs =
        "[Basic]\r\nTitle=FM Tuner\r\nVersion=2.0\r\n[Install]\r\nSuccess=3\r\n";
    for (const Case& c : {Case{"given back", "0.3", true}, Case{"kept", "3", false}}) {
        SCOPED_TRACE(c.name);
        RadioIni ini;
        QProcess other;
        // flock FILE sh -c ...: the lock is on the file itself; the program
        // rewrites it in place (truncate, then write) while it holds it.
        other.start("flock",
                    {"-x", ini.path, "sh", "-c", "sleep \"$1\"; printf '%s' \"$2\" > \"$3\"", "sh",
                     c.hold, QString::fromUtf8(theirs), ini.path});
        ASSERT_TRUE(other.waitForStarted(5000));
        for (int i = 0; i < 500 && !locked_by_another(ini.native); ++i) QThread::msleep(2);
        ASSERT_TRUE(locked_by_another(ini.native));

        EXPECT_EQ(write_string("radio.ini", "Install", "Success", "0"), c.written);
        if (c.written) {
            // Written after the other program's rewrite: we waited for it.
            EXPECT_EQ(ini.bytes(), QByteArray(theirs).replace("Success=3", "Success=0"));
        } else {
            EXPECT_EQ(ini.bytes(), kBefore);  // untouched while it still holds it
        }
        ASSERT_TRUE(other.waitForFinished(10000));
        EXPECT_EQ(other.exitCode(), 0);
        if (!c.written) {
            EXPECT_EQ(ini.bytes(), theirs);
        }
        EXPECT_EQ(ini.mode(), 0644u);
    }
}

// Two writers at once, each adding its own entries: every entry of both is
// there at the end, and the entries that were there before stay.
TEST(RadioIniUnderAnotherWriter, WritingAtTheSameTime) {
    RadioIni ini;
    constexpr int kWriters = 3, kEntries = 40;
    std::vector<std::thread> writers;
    std::vector<int> failed(kWriters, 0);
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEntries; ++i)
                if (!write_string("radio.ini", QString("Writer%1").arg(w),
                                  QString("Entry%1").arg(i), QString::number(i)))
                    ++failed[w];
        });
    for (std::thread& t : writers) t.join();

    const std::optional<ProfileDocument> doc = read_document("radio.ini");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->bytes().startsWith(kBefore));
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(failed[w], 0);
        const QString section = QString("Writer%1").arg(w);
        EXPECT_EQ(doc->read_section(section).size(), kEntries) << w;
        for (int i = 0; i < kEntries; ++i)
            EXPECT_EQ(doc->read_string(section, QString("Entry%1").arg(i), ""), QString::number(i));
    }
    EXPECT_EQ(ini.mode(), 0644u);
    // Nothing of the writers' temporary files is left beside it.
    EXPECT_EQ(QDir(QFileInfo(ini.path).absolutePath()).entryList(QDir::Files),
              QStringList{"radio.ini"});
}
