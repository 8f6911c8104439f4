// Outputs appear whole or not at all.
#include "encoder/core/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <memory>

#include "encoder/core/testing/run_test_support.h"
#include "testsupport/temp_env.h"

using namespace sornavi;
using runtest::temporary_outputs;

namespace {

// The string is handed to the shared base as it stands, so the tests here differ in nothing but
// the files they make under root.
struct Folder : runtest::SharedFolder {
    Folder() : SharedFolder("OUTPUT_FILE_TEST_FOLDER") {}
};

}  // namespace

TEST(OutputFileTest, WrittenUnderATemporaryNameAndRenamedOnCommit) {
    Folder f;
    // OutputFile takes a path in the file system's own bytes, so the Qt string goes through
    // encodeName first; the checks go on using the Qt path.
    const std::string final_path = QFile::encodeName(f.root + "/out.mp3").toStdString();
    testsupport::write_file(f.root + "/out.mp3", "old");
    OutputFile out;
    out.create(final_path, -1);
    ASSERT_TRUE(out.is_open()) << out.failure_text();
    const unsigned char bytes[] = {1, 2, 3};
    ASSERT_TRUE(out.write(bytes, sizeof bytes));
    // Until the commit the final name holds what it held before.
    EXPECT_EQ(testsupport::read_file(f.root + "/out.mp3"), "old");
    ASSERT_EQ(temporary_outputs(f.root).size(), 1);
    EXPECT_TRUE(out.temporary_path().ends_with(".part"));
    EXPECT_TRUE(out.commit());
    // The octal escapes are the three bytes written above, so this also shows that nothing of the
    // longer-lived "old" is mixed in.
    EXPECT_EQ(testsupport::read_file(f.root + "/out.mp3"), QByteArray("\1\2\3"));
    EXPECT_EQ(temporary_outputs(f.root), QStringList());
    EXPECT_EQ(out.failure_text(), "");
}

// Each block ends an output in a different way. The folder is checked once after them, when the
// destructors have run too, so a leftover from any block fails the test.
TEST(OutputFileTest, DiscardedOrDestroyedUnfinishedLeavesNothing) {
    Folder f;
    ASSERT_TRUE(QDir().mkpath(f.root));
    const std::string final_path = QFile::encodeName(f.root + "/out.mp3").toStdString();
    const unsigned char bytes[] = {1, 2, 3};
    {
        OutputFile out;
        out.create(final_path, -1);
        ASSERT_TRUE(out.write(bytes, sizeof bytes));
        out.discard();
        EXPECT_FALSE(out.commit());
    }
    {
        OutputFile out;
        out.create(final_path, -1);
        ASSERT_TRUE(out.write(bytes, sizeof bytes));
        // A flush leaves the file under its temporary name, and nothing here commits or discards
        // it: removing it is left to the destructor at the closing brace.
        ASSERT_TRUE(out.flush());
    }
    {
        OutputFile out;
        out.create(final_path, -1);
        ASSERT_TRUE(out.write(bytes, sizeof bytes));
        // This unlinks the temporary file but leaves the output's descriptor open, so the object
        // itself still looks usable until the commit needs the name.
        OutputFile::discard_unfinished();
        EXPECT_FALSE(out.commit());  // its file is gone: the rename fails
    }
    EXPECT_FALSE(QFileInfo::exists(f.root + "/out.mp3"));
    EXPECT_EQ(temporary_outputs(f.root), QStringList());
}

TEST(OutputFileTest, RefusalsSayWhy) {
    Folder f;
    // This file serves twice: as the source every case is guarded against, and as a plain file
    // standing where "x.wav/a.mp3" needs a folder.
    f.wav("x.wav");
    QDir(f.root).mkpath("folder.mp3");
    QDir(f.root).mkpath("locked");
    // The file has to go in before the folder loses its write permission. As it exists, the
    // refusal expected for it comes from the folder, not from a missing name.
    testsupport::write_file(f.root + "/locked/a.mp3", "");
    ::chmod(QFile::encodeName(f.root + "/locked").constData(), 0555);
    // The folder around this file stays writable, so a rename over it would succeed; the refusal
    // has to come from the check of the existing file itself.
    testsupport::write_file(f.root + "/read-only.mp3", "old");
    ::chmod(QFile::encodeName(f.root + "/read-only.mp3").constData(), 0444);
    const bool root_user = ::geteuid() == 0;  // root may write anywhere
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {
             Case{"folder.mp3", "Is a directory"},
             Case{"missing/a.mp3", "No such file or directory"},
             Case{"x.wav/a.mp3", "Not a directory"},
             Case{"locked/a.mp3", root_user ? nullptr : "Permission denied"},
             Case{"read-only.mp3", root_user ? nullptr : "Permission denied"},
             Case{"x.wav", "the output would replace its source"},
         }) {
        // A null reason marks a case that permissions can't refuse because the test runs as root.
        if (!c.reason) continue;
        const std::string path = QFile::encodeName(f.root + "/" + c.name).toStdString();
        const int guard = ::open(QFile::encodeName(f.root + "/x.wav").constData(), O_RDONLY);
        OutputFile out;
        out.create(path, guard);
        // One byte is the least that shows a refusal, since a write of zero bytes succeeds even
        // without a file.
        const unsigned char byte = 0;
        EXPECT_FALSE(out.write(&byte, 1)) << c.name;
        EXPECT_EQ(out.failure_text(), path + ": " + c.reason);
        EXPECT_FALSE(out.commit()) << c.name;
        ::close(guard);
    }
    ::chmod(QFile::encodeName(f.root + "/locked").constData(), 0755);
    EXPECT_EQ(testsupport::read_file(f.root + "/read-only.mp3"), "old");
    EXPECT_EQ(temporary_outputs(f.root), QStringList());
}

// An output set aside (an album's track waiting for its values) holds no
// descriptor, is taken back by its temporary name for the next write, and
// never writes or removes another file that took that name meanwhile.
TEST(OutputFileTest, SetAsideHoldsNoDescriptorAndIsTakenBackByName) {
    Folder f;
    ASSERT_TRUE(QDir().mkpath(f.root));
    // Each entry in this Linux folder stands for an open descriptor. System adds those that lead
    // to pipes, sockets or devices, which Files alone leaves out. The tests compare counts with
    // each other and don't rely on the total.
    const auto open_descriptors = [] {
        return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size();
    };
    const unsigned char bytes[] = {1, 2, 3};
    // Written at offset 0 over 1, 2, 3, this byte gives 9, 2, 3, which is the "\t\2\3" expected
    // after the commit.
    const unsigned char tag[] = {9};
    enum class Meanwhile { nothing, removed, replaced, discarded };
    struct Case {
        const char* what;
        Meanwhile meanwhile;
        bool committed;
        QByteArray left;  // in the folder's own temporary, if any
    };
    for (const Case& c : {
             Case{"taken back, written, committed", Meanwhile::nothing, true, {}},
             Case{"its temporary removed meanwhile", Meanwhile::removed, false, {}},
             Case{"another file under its name meanwhile", Meanwhile::replaced, false, "theirs"},
             Case{"discarded while set aside", Meanwhile::discarded, false, {}},
         }) {
        SCOPED_TRACE(c.what);
        const std::string final_path = QFile::encodeName(f.root + "/out.mp3").toStdString();
        // An earlier row may have committed this file. Left there, it would make the existence
        // check below meaningless, and its lock would be a second descriptor for set_aside to
        // close, so the count would drop by two.
        QFile::remove(f.root + "/out.mp3");
        OutputFile out;
        out.create(final_path, -1);
        ASSERT_TRUE(out.write(bytes, sizeof bytes));
        const qsizetype before = open_descriptors();
        out.set_aside();
        EXPECT_EQ(open_descriptors(), before - 1);
        // The name is copied now, while the output is set aside, because the checks after the
        // commit or discard still need it.
        const QString temporary = QFile::decodeName(out.temporary_path().c_str());
        if (c.meanwhile == Meanwhile::removed || c.meanwhile == Meanwhile::replaced) {
            // Removing the file before writing "theirs" makes the newcomer a different file under
            // the same name, not the old one with new contents.
            ASSERT_TRUE(QFile::remove(temporary));
        }
        if (c.meanwhile == Meanwhile::replaced) {
            ASSERT_TRUE(testsupport::write_file(temporary, "theirs"));
        }
        if (c.meanwhile == Meanwhile::discarded) out.discard();
        // write_at is what has to open the file again; when that fails, the commit is not tried.
        const bool committed = out.write_at(0, tag, sizeof tag) && out.commit();
        EXPECT_EQ(committed, c.committed);
        EXPECT_EQ(QFileInfo::exists(f.root + "/out.mp3"), c.committed);
        if (c.committed) {
            EXPECT_EQ(testsupport::read_file(f.root + "/out.mp3"), QByteArray("\t\2\3"));
        } else if (c.meanwhile != Meanwhile::discarded) {
            // A discard is the caller's own wish rather than a failure, so that row is left out of
            // this check.
            EXPECT_NE(out.failure_text(), "");
        }
        EXPECT_EQ(testsupport::read_file(temporary), c.left);
        // The count before included the open output, so one less means that neither a commit nor a
        // failed reopening left a descriptor behind.
        EXPECT_EQ(open_descriptors(), before - 1);
        QFile::remove(temporary);
    }
}

// An output carries its source's time rounded up to 10 ms, which exFAT
// keeps as every finer file system does; the time survives a later write at
// an offset and the rename.
TEST(OutputFileTest, CarriesTheTimeItIsGivenRoundedUpTo10Ms) {
    struct Case {
        timespec source;
        timespec output;
    };
    // A time already on a 10 ms step stays, and one nanosecond more goes up a whole step: 10000001
    // becomes 20000000. The last row carries into the seconds, 1001.999999999 becoming 1002.0.
    for (const Case& c :
         {Case{{1000, 0}, {1000, 0}}, Case{{1000, 1}, {1000, 10000000}},
          Case{{1001, 10000000}, {1001, 10000000}}, Case{{1001, 10000001}, {1001, 20000000}},
          Case{{1001, 999999999}, {1002, 0}}}) {
        SCOPED_TRACE(std::to_string(c.source.tv_sec) + "." + std::to_string(c.source.tv_nsec));
        const timespec time = output_time_for(c.source);
        EXPECT_EQ(time.tv_sec, c.output.tv_sec);
        EXPECT_EQ(time.tv_nsec, c.output.tv_nsec);
    }

    Folder f;
    ASSERT_TRUE(QDir().mkpath(f.root));
    const std::string final_path = QFile::encodeName(f.root + "/stamped.mp3").toStdString();
    OutputFile out;
    out.create(final_path, -1);
    ASSERT_TRUE(out.is_open()) << out.failure_text();
    // 30000000 ns is a whole number of 10 ms steps, so the exact comparison at the end holds on
    // file systems that keep such steps.
    out.set_modified_time({2001, 30000000});
    const unsigned char bytes[] = {1, 2, 3};
    ASSERT_TRUE(out.write(bytes, sizeof bytes));
    ASSERT_TRUE(out.flush());
    // This write moves the modification time after the first flush has set it, and makes another
    // flush due, so the commit has to set the time again.
    ASSERT_TRUE(out.write_at(0, bytes, 1));
    ASSERT_TRUE(out.commit());
    struct stat st = {};
    ASSERT_EQ(::stat(final_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 2001);
    EXPECT_EQ(st.st_mtim.tv_nsec, 30000000);
}

// Where the file system takes two names for one file ("Song.mp3" and
// "song.mp3" on FAT; here a hard link, which names the same file as well),
// an output is never renamed over one the same run has made: the second
// fails and the first stays whole. An output of no run, or of another run,
// replaces the file under its name as an old output.
TEST(OutputFileTest, ARenameNeverReplacesAnOutputOfTheSameRun) {
    Folder f;
    ASSERT_TRUE(QDir().mkpath(f.root));
    const std::string song = QFile::encodeName(f.root + "/Song.mp3").toStdString();
    const std::string other_name = QFile::encodeName(f.root + "/song.mp3").toStdString();
    const auto run = std::make_shared<RunOutputs>();
    const auto write = [](OutputFile& out, const std::string& path,
                          std::shared_ptr<RunOutputs> of_run, const char* text) {
        // The run has to be given before the commit, which is where the output is compared with
        // the run's earlier ones.
        out.create(path, -1);
        out.keep_apart_from(std::move(of_run));
        return out.write(reinterpret_cast<const unsigned char*>(text), std::strlen(text)) &&
               out.commit();
    };
    OutputFile first;
    ASSERT_TRUE(write(first, song, run, "first"));
    // The link can be made only after the first commit, when the final name exists. From here both
    // names lead to one device and inode, the pair by which a run knows its outputs.
    ASSERT_EQ(::link(song.c_str(), other_name.c_str()), 0);

    OutputFile second;
    EXPECT_FALSE(write(second, other_name, run, "second"));
    EXPECT_EQ(second.failure_reason(),
              "another output of this run has its name on this file system");
    EXPECT_EQ(testsupport::read_file(f.root + "/Song.mp3"), "first");
    EXPECT_EQ(temporary_outputs(f.root), QStringList());

    // The first round has no run and replaces the link made above; the second has a fresh run,
    // which knows nothing of the file the first round left, and replaces that.
    for (const std::shared_ptr<RunOutputs>& of_run :
         {std::shared_ptr<RunOutputs>(), std::make_shared<RunOutputs>()}) {
        OutputFile later;
        EXPECT_TRUE(write(later, other_name, of_run, "later")) << later.failure_text();
        EXPECT_EQ(testsupport::read_file(f.root + "/song.mp3"), "later");
    }
}
