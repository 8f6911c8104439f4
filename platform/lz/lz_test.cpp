#include "platform/lz/lz.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <random>

#include "testsupport/temp_env.h"

using namespace platform::lz;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// The real compression tool's SZDD file of `bytes` (it writes name + "_").
QByteArray mscompress(const QString& path, const QByteArray& bytes) {
    EXPECT_TRUE(write_file(path, bytes));
    QProcess p;
    p.start("mscompress", {path});
    EXPECT_TRUE(p.waitForFinished()) << "mscompress (package mscompress) must be installed";
    EXPECT_EQ(p.exitCode(), 0);
    return read_file(path + "_");
}

QByteArray msexpand(const QString& compressed) {
    QProcess p;
    p.setStandardInputFile(compressed);
    p.start("msexpand", QStringList{});
    EXPECT_TRUE(p.waitForFinished());
    return p.readAllStandardOutput();
}

QByteArray random_bytes(int size, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b) c = char(gen());
    return b;
}

// Text with long repeats, so the expansion copies from its window a lot.
QByteArray repetitive(int size) {
    QByteArray b;
    for (int i = 0; b.size() < size; ++i)
        b += "Halvoric FM tuner line " + QByteArray::number(i % 37) + "\r\n";
    b.truncate(size);
    return b;
}

class LzFiles : public testing::Test {
  protected:
    QString path(const QString& name) const { return home_.path(name); }
    // Everything in the temporary folder apart from the home tree.
    QStringList entries(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }
    testsupport::TempHome home_;
};

// An SZDD file of literals only, built by hand: the tool garbles files of
// fewer than 16 bytes.
QByteArray literal_szdd(const QByteArray& bytes) {
    QByteArray szdd = QByteArray(kSzddMagic.data(), kSzddMagic.size()) + "A_";
    for (int shift = 0; shift < 32; shift += 8) szdd += char(bytes.size() >> shift);
    for (qsizetype i = 0; i < bytes.size(); i += 8) {
        const QByteArray run = bytes.mid(i, 8);
        szdd += char((1 << run.size()) - 1) + run;  // a set flag bit: one literal byte
    }
    return szdd;
}

TEST_F(LzFiles, CompressedFilesArriveExpanded) {
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"sixteen.bin", "0123456789abcdef"},  // the least the tool compresses right
        {"text.txt", repetitive(20000)},
        {"window.bin", repetitive(4096)},  // the size of the expansion window
        {"window1.bin", repetitive(4097)},
        {"random.bin", random_bytes(70000, 1)},
        {"mixed.bin", random_bytes(3000, 2) + repetitive(9000) + random_bytes(5, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = path(QString("in/") + c.name);
        const QByteArray compressed = mscompress(source, c.bytes);
        ASSERT_TRUE(is_szdd(compressed));
        const QString destination = path(QString("out/") + c.name);
        QDir().mkpath(path("out"));

        ASSERT_EQ(expand_copy_file(source + "_", destination), CopyResult::Ok);
        EXPECT_EQ(read_file(destination), c.bytes);
        EXPECT_EQ(read_file(destination), msexpand(source + "_"));
        EXPECT_EQ(expand(compressed), c.bytes);
    }
}

TEST_F(LzFiles, SmallCompressedFilesArriveExpanded) {
    for (const QByteArray& bytes :
         {QByteArray("x"), QByteArray("SZDD"), QByteArray("0123456789")}) {
        SCOPED_TRACE(bytes.toStdString());
        ASSERT_TRUE(write_file(path("small_"), literal_szdd(bytes)));
        ASSERT_EQ(expand_copy_file(path("small_"), path("small")), CopyResult::Ok);
        EXPECT_EQ(read_file(path("small")), bytes);
        EXPECT_EQ(read_file(path("small")), msexpand(path("small_")));
    }
}

TEST_F(LzFiles, OtherFilesArriveUnchanged) {
    const QByteArray cases[] = {
        QByteArray(),                                     // empty
        "plain text\r\n",                                 //
        QByteArray("SZDD\x88\xF0\x27", 7),                // shorter than the magic
        QByteArray("SZDD\x88\xF0\x27\x34 not ours", 17),  // last magic byte differs
        QByteArray("KWAJ\x88\xF0\x27\xD1", 8),            // another compressed format
        random_bytes(200000, 4),                          // more than one copy buffer
    };
    int n = 0;
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(n);
        const QString source = path(QString("plain%1").arg(n));
        const QString destination = path(QString("copy%1").arg(n++));
        ASSERT_TRUE(write_file(source, bytes));
        ASSERT_EQ(expand_copy_file(source, destination), CopyResult::Ok);
        EXPECT_TRUE(QFileInfo(destination).isFile());
        EXPECT_EQ(read_file(destination), bytes);
        EXPECT_EQ(expand(bytes), bytes);
    }
}

// The tool writes one stray literal after the end of an empty file (its own
// expander hands that byte back); the header's length of 0 is what counts.
TEST_F(LzFiles, CompressedEmptyFileArrivesEmpty) {
    const QByteArray compressed = mscompress(path("empty"), QByteArray());
    ASSERT_TRUE(is_szdd(compressed));
    ASSERT_EQ(expand_copy_file(path("empty_"), path("out")), CopyResult::Ok);
    EXPECT_TRUE(QFileInfo(path("out")).isFile());
    EXPECT_EQ(read_file(path("out")), QByteArray());
}

// A cut or damaged SZDD file fails to copy and leaves no destination behind,
// nor any temporary file; an older destination stays as it was.
TEST_F(LzFiles, BrokenCompressedFilesFailToCopy) {
    const QByteArray original = repetitive(30000);
    const QByteArray good = mscompress(path("src/good"), original);
    ASSERT_GT(good.size(), 100);
    QByteArray longer = good;
    longer[10] = char(uchar(longer[10]) + 1);  // the header promises one byte more
    const struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"magic only", good.left(8)},
        {"cut header", good.left(12)},
        {"header only", good.left(14)},
        {"cut in the middle", good.left(good.size() / 2)},
        {"last byte missing", good.left(good.size() - 1)},
        {"length too large", longer},
    };
    QDir().mkpath(path("dst"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(path("src/broken"), c.bytes));
        EXPECT_EQ(expand_copy_file(path("src/broken"), path("dst/new")), CopyResult::CopyFailed);
        EXPECT_FALSE(QFileInfo::exists(path("dst/new")));

        ASSERT_TRUE(write_file(path("dst/old"), "older contents"));
        EXPECT_EQ(expand_copy_file(path("src/broken"), path("dst/old")), CopyResult::CopyFailed);
        EXPECT_EQ(read_file(path("dst/old")), "older contents");
        EXPECT_EQ(entries(path("dst")), QStringList{"old"});

        EXPECT_EQ(expand(c.bytes), std::nullopt);
    }
}

// The header's length is the file's: a header that promises fewer bytes than
// the data holds gives that many.
TEST_F(LzFiles, HeaderLengthLimitsTheExpansion) {
    const QByteArray original = repetitive(5000);
    QByteArray compressed = mscompress(path("f"), original);
    compressed[10] = char(uchar(compressed[10]) - 7);
    EXPECT_EQ(expand(compressed), original.left(original.size() - 7));
}

TEST_F(LzFiles, OpenFailuresComeInOrder) {
    ASSERT_TRUE(write_file(path("src"), "contents"));
    QDir().mkpath(path("folder"));
    const QString missing_folder = path("nowhere/dst");
    const struct Case {
        const char* name;
        QString source, destination;
        CopyResult expected;
    } cases[] = {
        {"missing source", path("missing"), path("dst"), CopyResult::SourceOpenFailed},
        {"source is a folder", path("folder"), path("dst"), CopyResult::SourceOpenFailed},
        {"empty source", QString(), path("dst"), CopyResult::SourceOpenFailed},
        // The source is opened first, so its failure wins.
        {"both fail", path("missing"), missing_folder, CopyResult::SourceOpenFailed},
        {"destination folder missing", path("src"), missing_folder,
         CopyResult::DestinationOpenFailed},
        {"destination is a folder", path("src"), path("folder"), CopyResult::DestinationOpenFailed},
        {"empty destination", path("src"), QString(), CopyResult::DestinationOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expand_copy_file(c.source, c.destination), c.expected);
        EXPECT_FALSE(QFileInfo::exists(path("dst")));
        EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
        EXPECT_TRUE(entries(path("folder")).isEmpty());
    }
}

TEST_F(LzFiles, ExistingDestinationIsReplaced) {
    const QByteArray original = repetitive(12345);
    mscompress(path("media/TUNER.EX"), original);
    ASSERT_TRUE(write_file(path("dst/TUNER.EXE"), random_bytes(50000, 5)));
    QFile::setPermissions(path("dst/TUNER.EXE"), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ReadOther);

    ASSERT_EQ(expand_copy_file(path("media/TUNER.EX_"), path("dst/TUNER.EXE")), CopyResult::Ok);
    EXPECT_EQ(read_file(path("dst/TUNER.EXE")), original);
    // The replacement keeps what the old file allowed.
    EXPECT_TRUE(QFileInfo(path("dst/TUNER.EXE")).isExecutable());
    EXPECT_EQ(entries(path("dst")), QStringList{"TUNER.EXE"});
}

// Destinations like C:\WINDOWS\SYSTEM\X.DRV land in the Windows file tree, in
// the folders that exist there whatever their case.
TEST_F(LzFiles, WindowsPathsMapOntoTheWindowsTree) {
    const QString system = home_.wine_prefix() + "/drive_c/windows/system32";
    QDir().mkpath(system);
    ASSERT_TRUE(write_file(path("RADIO.DRV"), "driver"));
    ASSERT_EQ(expand_copy_file(path("RADIO.DRV"), "C:\\WINDOWS\\SYSTEM32\\RADIO.DRV"),
              CopyResult::Ok);
    EXPECT_EQ(read_file(system + "/RADIO.DRV"), "driver");
}

}  // namespace
