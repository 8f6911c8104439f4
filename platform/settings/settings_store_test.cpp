/*
 * Runs SettingsStore against real .conf files in temporary homes and compares the paths and values
 * that come back. Each test makes its TempHome before the stores, because a store takes its folder
 * from the environment when constructed and keeps it. Several stores on one file show that values
 * travel through the file, not through shared objects.
 */
#include "platform/settings/settings_store.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "testsupport/temp_env.h"

using platform::SettingsStore;

TEST(SettingsStore, LivesInTheUsersConfigFolderOfTheMoment) {
    testsupport::TempHome first;
    SettingsStore a("Tessivane", "Sornavi");
    EXPECT_EQ(a.file_path(), first.config_home() + "/Tessivane/Sornavi.conf");
    ASSERT_TRUE(a.write_string("VERSION", "BETA"));
    EXPECT_TRUE(QFileInfo::exists(first.config_home() + "/Tessivane/Sornavi.conf"));

    testsupport::TempHome second;  // a new home later in the same process
    // The names are the same but the folder is new, so the BETA written through a is not found
    // here.
    SettingsStore b("Tessivane", "Sornavi");
    EXPECT_EQ(b.file_path(), second.config_home() + "/Tessivane/Sornavi.conf");
    EXPECT_EQ(b.read_string("VERSION"), "");
}

TEST(SettingsStore, FallsBackToDotConfigInHome) {
    testsupport::TempHome home;
    testsupport::ScopedEnv env;
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsStore("Tessivane", "Sornavi").file_path(),
              home.home() + "/.config/Tessivane/Sornavi.conf");
    env.set("XDG_CONFIG_HOME", "relative/path");  // not absolute: ignored, as XDG says
    EXPECT_EQ(SettingsStore("Tessivane", "Sornavi").file_path(),
              home.home() + "/.config/Tessivane/Sornavi.conf");
}

TEST(SettingsStore, MissingReadsEmptyAndWrittenValuesPersist) {
    testsupport::TempHome home;
    {
        // The inner scope destroys the writing store, so the reader below has to get the values
        // from the file.
        SettingsStore store("Tessivane", "Sornavi");
        EXPECT_EQ(store.read_string("INSTALLPATH"), "");
        // Values that INI files would otherwise mangle survive unchanged.
        EXPECT_TRUE(store.write_string("INSTALLPATH", "C:\\Program Files\\Sornavi; x=1"));
        // A stored empty value reads just like a name never written, so callers cannot tell the
        // two apart.
        EXPECT_TRUE(store.write_string("VERSION", ""));
        EXPECT_TRUE(store.write_string("BUILD", "0154"));
    }
    SettingsStore reader("Tessivane", "Sornavi");
    EXPECT_EQ(reader.read_string("INSTALLPATH"), "C:\\Program Files\\Sornavi; x=1");
    EXPECT_EQ(reader.read_string("VERSION"), "");
    EXPECT_EQ(reader.read_string("BUILD"), "0154");  // a leading zero is text, not a number

    // A second store sees what another one wrote after it was made.
    SettingsStore writer("Tessivane", "Sornavi");
    // The reader already saw an empty VERSION; it finds BETA because read_string syncs before each
    // lookup.
    writer.write_string("VERSION", "BETA");
    EXPECT_EQ(reader.read_string("VERSION"), "BETA");
}

TEST(SettingsStore, KeepsProgramsAndSubKeysApart) {
    testsupport::TempHome home;
    SettingsStore sornavi("Tessivane", "Sornavi");
    SettingsStore other("Tessivane", "Other");
    // The sub-key becomes the group Recent/Files inside Sornavi.conf. Its VERSION is stored as
    // Recent/Files/VERSION, which is why the file is shared but the values are not.
    SettingsStore sub("Tessivane", "Sornavi", "Recent\\Files");
    sornavi.write_string("VERSION", "BETA");
    sub.write_string("VERSION", "sub");
    EXPECT_EQ(other.read_string("VERSION"), "");
    EXPECT_EQ(sornavi.read_string("VERSION"), "BETA");
    EXPECT_EQ(sub.read_string("VERSION"), "sub");
    EXPECT_EQ(sub.file_path(), sornavi.file_path());
}
