/*
 * Runs the containment checks over tables that pair an input with the expected answer. The first
 * test looks at the text of a name alone; the other two build a folder tree with symbolic links in
 * a temporary directory, because their answers depend on what is on disk. Each loop prints the
 * input of a failing row and goes on to the next.
 */
#include "platform/wintree/containment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using platform::wintree::is_relative_name;
using platform::wintree::stays_inside;

TEST(Containment, OnlyNamesBelowTheirFolderAreRelative) {
    // The rule is about components, not about where the name ends up: "a/../b" would land inside
    // its folder and is still refused, while "a..b" and "..a" pass because no whole component is
    // "..".
    const struct {
        const char* name;
        bool relative;
    } cases[] = {
        {"TUNER.EXE", true},
        {"HELP\\TUNER.HLP", true},
        {"help/tuner.hlp", true},
        {"a..b", true},
        {"..a", true},
        {".\\X", true},
        {"", false},
        {"..", false},
        {"../../x", false},
        {"..\\C.TXT", false},
        {"a\\..\\..\\x", false},
        {"a/../b", false},
        {"sub\\..", false},
        {"/etc/passwd", false},
        {"\\WINDOWS\\X", false},
        {"C:\\X", false},
        {"c:x", false},
        {"../../../../tmp/escaped", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_relative_name(c.name), c.relative) << c.name;
}

TEST(Containment, RealPathsOfTheDeepestExistingFolderMustStayInside) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString base = tmp.path();
    const QString root = base + "/root";
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    ASSERT_TRUE(QDir().mkpath(base + "/outside"));
    ASSERT_TRUE(QFile::link(base + "/outside", root + "/away"));
    ASSERT_TRUE(QFile::link(root + "/sub", root + "/near"));
    // The target is not created, so this link exists but leads nowhere.
    ASSERT_TRUE(QFile::link(base + "/outside/file", root + "/dangling"));
    ASSERT_TRUE(QFile::link(root, base + "/root-link"));

    // A path need not exist: "/root/sub/missing/deeper/x" is judged by root/sub, its deepest
    // existing folder, which is inside, and "/rootother/x" by the temporary directory itself,
    // which is not.
    const struct {
        const char* root;
        const char* path;
        bool inside;
    } cases[] = {
        {"/root", "/root/new.txt", true},
        {"/root", "/root/sub/missing/deeper/x", true},
        {"/root", "/root/near/x", true},  // a link that stays inside
        {"/root", "/root", true},
        {"/root", "/root/away/x", false},  // a link that leads out
        {"/root", "/root/away", false},
        {"/root", "/root/dangling", false},
        {"/root", "/root/../outside/x", false},
        {"/root", "/outside/x", false},
        {"/root", "/rootother/x", false},
        {"/root-link", "/root-link/sub/x", true},  // the chosen folder may itself be a link
        {"/missing", "/missing/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stays_inside(base + c.root, base + c.path), c.inside) << c.root << " " << c.path;
    }
    EXPECT_FALSE(stays_inside(QString(), root + "/x"));
    EXPECT_FALSE(stays_inside(root, QString()));
}

}  // namespace

namespace {

TEST(Containment, ARecordedPathIsFollowedOnlyBelowItsRootAndThroughNoLink) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + "/prefix";
    const QString outside = dir.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(root + "/drive_c/TUNER"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, root + "/drive_c/LINKED"));
    // The target does not exist; the path is refused for being a link, wherever that leads.
    ASSERT_TRUE(QFile::link(outside + "/x", root + "/drive_c/TUNER/FILELINK"));
    // The root itself may be a link.
    ASSERT_TRUE(QFile::link(root, dir.path() + "/alias"));
    // The root must match up to a component boundary: root + "x/y" is ".../prefixx/y", which
    // begins with the same text but lies beside the root. The root itself is refused with or
    // without a trailing slash, and so is a relative path, even below a relative root.
    const struct {
        QString root, path;
        bool followed;
    } cases[] = {
        {root, root + "/drive_c/TUNER/TUNER.EXE", true},
        {root, root + "/drive_c/MISSING/deeper/x", true},
        {root, root + "//drive_c/./TUNER", true},
        {dir.path() + "/alias", dir.path() + "/alias/drive_c/TUNER", true},
        {root, root, false},
        {root, root + "/", false},
        {root, root + "/drive_c/../../Documents/x", false},
        {root, root + "/drive_c/TUNER/..", false},
        {root, root + "/drive_c/LINKED/x", false},
        {root, root + "/drive_c/LINKED", false},
        {root, root + "/drive_c/TUNER/FILELINK", false},
        {root, outside + "/x", false},
        {root, root + "x/y", false},
        {root, "drive_c/TUNER", false},
        {"relative", "relative/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::wintree::is_link_free_below(c.root, c.path), c.followed)
            << c.path.toStdString();
}

}  // namespace
