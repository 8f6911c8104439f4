/*
 * Runs each of the three folder functions against the same six values of its variable, checking
 * absolute_folder and the function built on it side by side.
 */
#include "platform/environment/base_dirs.h"

#include <gtest/gtest.h>

#include <functional>

#include "testsupport/temp_env.h"

using namespace platform::environment;

TEST(BaseDirs, OnlyAnAbsoluteValueCountsAndTheDefaultIsBelowHome) {
    testsupport::TempHome home;
    struct Folder {
        const char* variable;
        std::function<QString()> read;
        QString fallback;
    };
    struct Value {
        std::optional<QString> set;  // nothing: unset
        // What absolute_folder should return; when it is nothing, the folder function should
        // return the fallback.
        std::optional<QString> named;
    };
    // The space in the name shows that a value is taken whole. With "//a/../" appended, it must
    // clean back to this same path.
    const QString elsewhere = home.path("else where");
    for (const Folder& f : {Folder{"XDG_CONFIG_HOME", config_home, home.home() + "/.config"},
                            Folder{"XDG_DATA_HOME", data_home, home.home() + "/.local/share"},
                            Folder{"WINEPREFIX", wine_prefix, home.home() + "/.wine"}}) {
        for (const Value& v :
             {Value{std::nullopt, std::nullopt}, Value{"", std::nullopt},
              Value{"relative/folder", std::nullopt}, Value{"./here", std::nullopt},
              Value{elsewhere, elsewhere}, Value{elsewhere + "//a/../", elsewhere}}) {
            testsupport::ScopedEnv env;
            if (v.set)
                env.set(f.variable, *v.set);
            else
                env.unset(f.variable);
            // Names the variable and value in a failure message, since all 18 combinations share
            // the two checks below.
            const std::string what =
                std::string(f.variable) + "=" + v.set.value_or("(unset)").toStdString();
            EXPECT_EQ(absolute_folder(f.variable), v.named) << what;
            EXPECT_EQ(f.read(), v.named.value_or(f.fallback)) << what;
        }
    }
}
