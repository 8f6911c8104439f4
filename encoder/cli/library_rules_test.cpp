/*
 * Exercises the skip rules on real files in a temporary folder, then the sharding and the summary
 * line as pure computations. The file cases share one source with a fixed modification time, and
 * touch() sets the other times relative to it, so no test waits for a clock. The sharding test
 * combines a spread over generated paths with fixed hash values.
 */
#include "encoder/cli/library_rules.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sornavi {
namespace {

// Appending creates a missing file without emptying an existing one. The times are set last, since
// the write could change them, and on the name itself rather than on a link's target.
void touch(const std::string& path, long seconds, long nanoseconds = 0) {
    std::ofstream(path, std::ios::app).flush();
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Only a regular file under the very name counts as an output, for
// --skip-existing and --update alike; --update also wants it no older.
TEST(LibraryRules, WhatCountsAsAFinishedAndAnUpToDateOutput) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/";
    touch(root + "source.wav", 1000, 500);
    touch(root + "target.mp3", 2000);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool finished;
        bool current;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, false, false},
        {"newer", [](const std::string& p) { touch(p, 1001); }, true, true},
        {"same time", [](const std::string& p) { touch(p, 1000, 500); }, true, true},
        {"a nanosecond older", [](const std::string& p) { touch(p, 1000, 499); }, true, false},
        {"a second older", [](const std::string& p) { touch(p, 999, 900); }, true, false},
        {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, false, false},
        {"dangling link",
         [&](const std::string& p) {
             ASSERT_EQ(::symlink((root + "nowhere").c_str(), p.c_str()), 0);
         },
         false, false},
        {"link to a newer file",
         [&](const std::string& p) {
             // The target is newer than the source (2000 against 1000), so only looking at the
             // link itself gives the expected false.
             ASSERT_EQ(::symlink((root + "target.mp3").c_str(), p.c_str()), 0);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file name, so nothing made by one case is left in the way of the
        // next.
        const std::string output = root + c.name + ".mp3";
        c.make(output);
        EXPECT_EQ(finished_output(output), c.finished);
        EXPECT_EQ(up_to_date(root + "source.wav", output), c.current);
    }
    // The output is finished and newer than every other file here, so the false below can only
    // come from the missing source.
    touch(root + "gone.mp3", 3000);
    EXPECT_FALSE(up_to_date(root + "no-such-source.wav", root + "gone.mp3"));
}

// The share depends on the key alone, covers every share, and splits a
// library roughly evenly; whole folders keep an album's files together.
TEST(LibraryRules, SharesDependOnThePathBelowTheFolderAlone) {
    EXPECT_EQ(shard_of("anything", 1), 1u);
    const std::uint32_t n = 4;
    std::map<std::uint32_t, int> sizes;
    for (int artist = 0; artist < 50; ++artist)
        for (int track = 0; track < 20; ++track) {
            const std::string relative =
                "Artist " + std::to_string(artist) + "/Album/" + std::to_string(track) + ".flac";
            // The full path is the key here, so the tracks of one album may land in different
            // shares; 50 artists with 20 tracks give 1000 keys.
            const std::uint32_t share = shard_of(relative, n);
            ASSERT_GE(share, 1u);
            ASSERT_LE(share, n);
            ++sizes[share];
            const std::string key = shard_key(relative, true);
            EXPECT_EQ(key, "Artist " + std::to_string(artist) + "/Album");
            EXPECT_EQ(
                shard_of(key, n),
                shard_of(shard_key("Artist " + std::to_string(artist) + "/Album/x.wav", true), n));
        }
    // The map holds only shares that were hit, so a size of n means that none stayed empty.
    ASSERT_EQ(sizes.size(), n);
    for (const auto& [share, size] : sizes) {
        // An even share is 250; in whole-number arithmetic the bounds are 187 and 312, both
        // excluded.
        EXPECT_GT(size, 1000 / n * 3 / 4) << share;
        EXPECT_LT(size, 1000 / n * 5 / 4) << share;
    }
    // Fixed values: another machine (any byte order, any build) must agree.
    EXPECT_EQ(shard_of("", 7), 0xcbf29ce484222325ull % 7 + 1);
    EXPECT_EQ(shard_of("a", 1000), 0xaf63dc4c8601ec8cull % 1000 + 1);
    EXPECT_EQ(shard_key("top.wav", true), "");
    EXPECT_EQ(shard_key("top.wav", false), "top.wav");
}

TEST(LibraryRules, TheSummaryAddsUpWithItsReasons) {
    RunCounts counts;
    EXPECT_EQ(counts.line(), "0 encoded, 0 skipped, 0 failed");
    counts.encoded = 3;
    counts.failed = 1;
    counts.skipped[static_cast<std::size_t>(SkipReason::up_to_date)] = 2;
    counts.skipped[static_cast<std::size_t>(SkipReason::another_name)] = 1;
    EXPECT_EQ(counts.skipped_total(), 3u);
    // The reasons follow the enum, whatever order the counters were set in, and verified is unset,
    // so it is not mentioned.
    EXPECT_EQ(counts.line(),
              "3 encoded, 3 skipped (up to date: 2, another name of a file encoded: 1), 1 failed");
    counts.skipped[static_cast<std::size_t>(SkipReason::exists)] = 4;
    counts.skipped[static_cast<std::size_t>(SkipReason::mp3_left_out)] = 5;
    EXPECT_EQ(counts.line(),
              "3 encoded, 12 skipped (output exists: 4, up to date: 2, MP3 left out: 5, another "
              "name of a file encoded: 1), 1 failed");
}

}  // namespace
}  // namespace sornavi
