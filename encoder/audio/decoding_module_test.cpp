// Where the decoding modules are looked for: beside the running program, by
// a path from the root, whether /proc is there or not; never by a bare name.
#include "encoder/audio/decoding_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "encoder/audio/testing/test_fixtures.h"
#include "testsupport/run_bytes.h"

namespace fs = std::filesystem;
using audio::fixtures::TempDir;

namespace {

// This test program's folder, as the kernel's link to it says.
std::string own_folder() {
    return fs::canonical("/proc/self/exe").parent_path().string() + "/";
}

// A path ctest hands the test in its environment.
std::string from_ctest(const char* name) {
    const char* value = std::getenv(name);
    EXPECT_TRUE(value) << name << " is set by ctest";
    return value ? value : "";
}

}  // namespace

TEST(ProgramFolder, IsFoundWithAndWithoutTheKernelsLinkToTheProgram) {
    ASSERT_TRUE(fs::exists("/proc/self/exe"));
    EXPECT_EQ(audio::program_folder(), own_folder());
    // No /proc: the file the program was started from (ctest starts it by
    // its full path) or our own code's file.
    EXPECT_EQ(audio::program_folder("/no/proc/self/exe"), own_folder());
}

TEST(ProgramFolder, OnlyAnAbsolutePathToAFileThatIsThereGivesAFolder) {
    TempDir dir;
    const std::string link = dir.path("link-to-the-program");
    fs::create_symlink(fs::canonical("/proc/self/exe"), link);
    const std::string relative = fs::relative(fs::canonical("/proc/self/exe")).string();
    struct Case {
        const char* name;
        const char* file;
        std::string folder;
    } cases[] = {
        {"the program", "/proc/self/exe", own_folder()},
        {"a link to it: the folder it points into", link.c_str(), own_folder()},
        {"a bare name", audio::DECODING_MODULE_FILE, ""},
        {"a name from the current folder", "./sornavi-batch", ""},
        {"a relative path to the program", relative.c_str(), ""},
        {"nothing there", "/no/such/folder/program", ""},
        {"empty", "", ""},
        {"none", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(audio::folder_of_program_file(c.file), c.folder);
    }
}

// sornavi-batch run where no /proc is mounted (a tmpfs over it, in a mount
// namespace of its own), from the music folder, which holds a stranger's
// sornavi-decoding.so, with the current folder in LD_LIBRARY_PATH (an empty
// entry): that module is never loaded. Started by its full path the program
// finds its own module and decodes the FLAC; started by a relative path it
// knows no folder of its own, and the FLAC fails with that reason while the
// WAV beside it is encoded.
TEST(ProgramFolder, WithoutProcAModuleInTheCurrentFolderIsNeverLoaded) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' run time cannot end a program without /proc";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc takes a mount namespace, which needs root";
    if (testsupport::run_bytes("/", "/usr/bin/unshare", {"-m", "true"}).exit_code != 0)
        GTEST_SKIP() << "unshare -m is refused here";
    const std::string program = from_ctest("TEST_BINARY_DIR") + "/encoder/cli/sornavi-batch";
    ASSERT_TRUE(fs::exists(program)) << program;
    struct Case {
        const char* name;
        bool relative;
        int exit_code;
        std::string err;  // a part of standard error
        bool flac_encoded;
    } cases[] = {
        {"started by its full path", false, 0, "", true},
        {"started by a relative path", true, 1,
         "Could not decode \"x.flac\": the decoding module sornavi-decoding.so cannot be "
         "loaded: the program's own folder is not known\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir music;
        fs::copy_file(from_ctest("PLANTED_MODULE"), music.path(audio::DECODING_MODULE_FILE));
        fs::copy_file(from_ctest("TESTDATA_SOURCE_DIR") + "/testdata/flac-mono.flac",
                      music.path("x.flac"));
        music.write("y.wav", audio::fixtures::wav(2, 44100, audio::fixtures::interleaved(8820)));
        const std::string started =
            c.relative ? fs::relative(program, music.path("")).string() : program;
        const testsupport::BytesRun run = testsupport::run_bytes(
            music.path(""), "/usr/bin/unshare",
            {"-m", "sh", "-c", "mount -t tmpfs none /proc && LD_LIBRARY_PATH=: exec \"$0\" \"$@\"",
             started, "-k", "-j", "1", "x.flac", "y.wav"});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(run.err.find("planted module ran"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(fs::exists(music.path("x.flac.mp3")), c.flac_encoded);
        EXPECT_TRUE(fs::exists(music.path("y.wav.mp3")));
    }
}
