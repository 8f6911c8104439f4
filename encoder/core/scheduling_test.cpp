#include "encoder/core/scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/cpu_affinity.h"

namespace sornavi {
namespace {

// An output that does not exist yet, named relatively or absolutely, is one
// file (a run once let two such jobs overlap and lose the output).
TEST(FileKey, NamesTheFileNotTheText) {
    const std::string here = std::filesystem::current_path().string();
    for (const std::string& same :
         {std::string("./not-there.mp3"), std::string("sub/../not-there.mp3"),
          std::string(".//not-there.mp3"), here + "/not-there.mp3", here + "/./x/../not-there.mp3"})
        EXPECT_EQ(file_key(same), file_key("not-there.mp3")) << same;
    EXPECT_EQ(file_key("not-there.mp3"), here + "/not-there.mp3");
    EXPECT_NE(file_key("other.mp3"), file_key("not-there.mp3"));
}

// A link named as a source is the file it leads to; a link in an output's
// place is that place, which the output replaces: planning and scheduling
// both see it so. A linked folder is the folder it names, for both.
TEST(FileKey, ALinkIsTheFileItNamesButAnOutputReplacesIt) {
    namespace fs = std::filesystem;
    // Of this process alone: the same test may run in other builds at once.
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("file_key_link-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "folder");
    EXPECT_EQ(file_key((dir / "folder/a.wav.mp3").string()),
              file_key((dir / "real/a.wav.mp3").string()));
    { std::ofstream(dir / "target.mp3") << "x"; }
    fs::create_symlink(dir / "target.mp3", dir / "real/link.mp3");
    const std::string link = (dir / "folder/link.mp3").string();
    EXPECT_EQ(file_place(link), (dir / "real/link.mp3").string()) << "the folder resolved";
    EXPECT_EQ(file_key(link), (dir / "target.mp3").string()) << "the link followed";
    EXPECT_EQ(file_place((dir / "folder/./x.mp3").string()), (dir / "real/x.mp3").string());

    struct Case {
        const char* what;
        JobFileKeys earlier, later;
        bool shared;
    };
    const std::string target = (dir / "target.mp3").string();
    const Case cases[] = {
        {"writes over the link, another writes its target",
         {"a.wav", link},
         {"b.wav", target},
         false},
        {"writes over the link, another reads the link", {"a.wav", link}, {link, "c.mp3"}, true},
        {"writes the target, another reads through the link",
         {"a.wav", target},
         {link, "c.mp3"},
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.later.shares_a_file_with(c.earlier), c.shared) << c.what;
        EXPECT_EQ(c.earlier.shares_a_file_with(c.later), c.shared) << c.what << ", the other way";
    }
    fs::remove_all(dir);
}

TEST(JobFileKeys, WhichJobsShareAFile) {
    struct Case {
        const char* what;
        JobFileKeys earlier, later;
        bool shared;
    };
    const std::string here = std::filesystem::current_path().string();
    const Case cases[] = {
        {"independent", {"a.wav", "a.wav.mp3"}, {"b.wav", "b.wav.mp3"}, false},
        {"one source read twice, two outputs", {"a.wav", "a.wav.mp3"}, {"a.wav", "a.wav.x"}, false},
        {"the same output", {"a.wav", "a.wav.mp3"}, {"./a.wav", here + "/a.wav.mp3"}, true},
        {"reads the earlier output", {"a.wav", "a.wav.mp3"}, {here + "/a.wav.mp3", "c.mp3"}, true},
        {"writes the earlier source", {"a.wav", "a.wav.mp3"}, {"e.wav", here + "/a.wav"}, true},
        {"reads and writes its own file", {"c.wav", "c.wav.mp3"}, {"c.wav.mp3", "c.wav.mp3"}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.later.shares_a_file_with(c.earlier), c.shared) << c.what;
        EXPECT_EQ(c.earlier.shares_a_file_with(c.later), c.shared)
            << c.what << ", asked the other way";
    }
}

// Under `taskset -c 0` a run keeps to one core, whatever the machine has.
TEST(UsableCores, FollowTheAffinityMask) {
    cpu_set_t mask;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&mask)));
    EXPECT_EQ(testsupport::on_cpus(1, [] { return usable_cores(); }), 1u);
}

}  // namespace
}  // namespace sornavi
