/*
 * Checks the choice of source names by a table, and the walk itself on real folder trees built in
 * temporary folders. The trees hold what the walk must tell apart: hidden entries, links, a pipe,
 * our own outputs, MP3 files and a closed folder. Expected lists are compared in order, so these
 * tests also fix how the result is sorted.
 */
#include "encoder/core/source_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace sornavi {
namespace {

using testing::ElementsAre;

TEST(SourceWalk, WhichNamesAreSources) {
    struct Case {
        const char* name;
        const char* extension;
        bool taken;
        // Rows that leave this out expect the name to be taken once MP3 files are asked for.
        bool taken_with_mp3 = true;
    };
    for (const Case& c : {
             Case{"a.wav", ".mp3", true},
             Case{"A.WAV", ".mp3", true},
             Case{"b.Aiff", ".mp3", true},
             Case{"c.aif", ".mp3", true},
             Case{"d.aifc", ".mp3", true},
             Case{"e.flac", ".mp3", true},
             Case{"f.ogg", ".mp3", true},
             Case{"g.oga", ".mp3", true},
             Case{"h.opus", ".mp3", true},
             Case{"i.m4a", ".mp3", true},
             Case{"j.MP4", ".mp3", true},
             Case{"k.aac", ".mp3", true},
             Case{"l.wv", ".mp3", true},
             Case{"m.ape", ".mp3", true},
             Case{"n.wma", ".mp3", true},
             Case{"o.mka", ".mp3", true},
             Case{"p.WebM", ".mp3", true},
             Case{".wav", ".mp3", false, false},  // no name before the extension
             Case{"a.wav.mp3", ".mp3", false, false},
             Case{"notes.txt", ".mp3", false, false},
             Case{"a.wave", ".mp3", false, false},
             // MP3 files only when asked for; never our own outputs.
             Case{"a.mp3", ".mp3", false},
             Case{"a.MP3", ".mp3", false},
             Case{"a.mp3.mp3", ".mp3", false, false},
             Case{"a.m4a.mp3", ".mp3", false, false},
             // An output extension that is itself a source's: the outputs end
             // in a source name followed by it, the sources do not.
             Case{"a.wav", ".wav", true},
             Case{"a.wav.wav", ".wav", false, false},
             Case{"a.flac.ogg", ".ogg", false, false},
             Case{"a.wav", "", true},
         }) {
        EXPECT_EQ(is_source_name(c.name, c.extension), c.taken) << c.name << " " << c.extension;
        EXPECT_EQ(is_source_name(c.name, c.extension, true), c.taken_with_mp3)
            << c.name << " " << c.extension << " with MP3 files";
    }
}

// The file is left empty, since the walk judges names and types and reads no contents. A failed
// ASSERT_TRUE ends only this helper, not the test that called it.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Of the nine files made first, five are listed: the others are hidden, lie in a hidden folder,
// are no sound file or are an output. The link to a file and the name with a Latin-1 byte make up
// the seven expected.
TEST(SourceWalk, SortedSourcesOfTheWholeTreeWithoutHiddenOrLinkedFolders) {
    QTemporaryDir dir;
    const QString root = dir.filePath("music");
    for (const char* name : {"b.wav", "a/z.flac", "a/b/deep.AIFF", "a b/x.ogg", "a/notes.txt",
                             "a/z.flac.mp3", ".hidden/h.wav", "a/.h.wav", "c.opus"})
        touch(root + "/" + name);
    QDir().mkpath(dir.filePath("elsewhere"));
    touch(dir.filePath("elsewhere/linked.wav"));
    // A link to a folder is not followed, a link to a file is taken.
    ASSERT_EQ(::symlink("../elsewhere", QFile::encodeName(root + "/linked").constData()), 0);
    // A relative target counts from the link's own folder, so this one leads out of music to its
    // sibling elsewhere.
    ASSERT_EQ(::symlink("../elsewhere/linked.wav", QFile::encodeName(root + "/l.wav").constData()),
              0);
    // This link and the pipe below both have a source's name, so only the type check can keep them
    // out of the files.
    ASSERT_EQ(::symlink("nowhere.wav", QFile::encodeName(root + "/dangling.wav").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe.wav").constData(), 0600), 0);
    // A name that is not UTF-8 comes through as the same bytes.
    const std::string latin1 = QFile::encodeName(root).toStdString() + "/caf\xe9.wav";
    {
        FILE* f = std::fopen(latin1.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }

    const std::string folder = QFile::encodeName(root).toStdString();
    // The folder is given with a slash at its end to show that join_path adds no second one; the
    // loop below compares the full paths.
    const WalkResult walk = walk_sources(folder + "/", ".mp3");
    std::vector<std::string> relative;
    for (const FoundSource& found : walk.files) {
        relative.push_back(found.relative);
        EXPECT_EQ(found.path, folder + "/" + found.relative);
    }
    // Bytes decide the order: a space (0x20) sorts before '/' (0x2f), so "a b/x.ogg" precedes
    // "a/b/deep.AIFF", and '.' (0x2e) before 'a' (0x61) puts "c.opus" ahead of the name starting
    // with "caf".
    EXPECT_THAT(relative, ElementsAre("a b/x.ogg", "a/b/deep.AIFF", "a/z.flac", "b.wav", "c.opus",
                                      "caf\xe9.wav", "l.wav"));
    EXPECT_TRUE(walk.unreadable.empty());
    EXPECT_EQ(walk.skipped_mp3.size(), 0u) << "our own output is no MP3 left out";
}

TEST(SourceWalk, Mp3FilesAreLeftOutAndCountedUnlessAskedFor) {
    QTemporaryDir dir;
    for (const char* name : {"a.mp3", "b/B.MP3", "c.wav", "c.wav.mp3", "d.m4a"})
        touch(dir.filePath(name));
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    const auto relative_of = [](const WalkResult& walk) {
        std::vector<std::string> relative;
        for (const FoundSource& found : walk.files) relative.push_back(found.relative);
        return relative;
    };
    // The two MP3 files left out are a.mp3 and b/B.MP3. c.wav.mp3 counts as the output of c.wav,
    // so it is neither listed nor counted, with or without include_mp3.
    const WalkResult without = walk_sources(folder, ".mp3");
    EXPECT_THAT(relative_of(without), ElementsAre("c.wav", "d.m4a"));
    EXPECT_EQ(without.skipped_mp3.size(), 2u);
    const WalkResult with = walk_sources(folder, ".mp3", true);
    EXPECT_THAT(relative_of(with), ElementsAre("a.mp3", "b/B.MP3", "c.wav", "d.m4a"));
    EXPECT_EQ(with.skipped_mp3.size(), 0u);
}

TEST(SourceWalk, UnreadableFoldersAreNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    QTemporaryDir dir;
    touch(dir.filePath("a.wav"));
    touch(dir.filePath("closed/b.wav"));
    ::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0);
    // The folder's mode is put back right after the walk and before the checks, because a failed
    // ASSERT_EQ returns at once and the temporary folder could then not be emptied.
    const WalkResult walk = walk_sources(QFile::encodeName(dir.path()).toStdString(), ".mp3");
    ::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0755);
    // a.wav is still found: a closed folder costs the walk its own files and no others.
    ASSERT_EQ(walk.files.size(), 1u);
    EXPECT_THAT(walk.unreadable,
                ElementsAre(QFile::encodeName(dir.filePath("closed")).toStdString() +
                            ": Permission denied"));
}

// The folder asked for goes through the same opendir as those below it, so a missing one gives an
// entry in unreadable, which tells it from a folder without sound files.
TEST(SourceWalk, AMissingFolderIsUnreadable) {
    const WalkResult walk = walk_sources("/nonexistent/folder", ".mp3");
    EXPECT_TRUE(walk.files.empty());
    EXPECT_THAT(walk.unreadable, ElementsAre("/nonexistent/folder: No such file or directory"));
}

}  // namespace
}  // namespace sornavi
