/*
 * Checks TProfile against files on disk, comparing the bytes or entries that reads and writes
 * leave there. The fixture gives each test its own temporary home and a TProfile already set to
 * [Basic] Startup; the file does not exist until a test stores or writes it. The tests outside the
 * fixture cover the defaults, the Boolean table and the bare name radio.ini, which resolves into
 * the Windows directory of the Wine prefix. The last one runs WriteFinishEntries over two setup
 * lists and reads the result back.
 */
#include "setup/engine/tprofile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "platform/ini/tinifile.h"
#include "setup/engine/radio_ini.h"
#include "testsupport/temp_env.h"

// Stands in the global namespace, where QString is declared, so that GoogleTest finds it by
// argument-dependent lookup and shows the text itself when a comparison fails.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using tunersetup::TProfile;

namespace {

class Profile : public testing::Test {
  protected:
    void SetUp() override {
        path_ = home_.path("radio.ini");
        profile_.SetFileName(path_);
        profile_.SetSection("Basic");
        profile_.SetEntry("Startup");
    }
    // ASSERT_TRUE returns from this helper only: after a failed write the failure is recorded, but
    // the calling test goes on.
    void store(const QByteArray& bytes) { ASSERT_TRUE(testsupport::write_file(path_, bytes)); }
    QByteArray stored() const { return testsupport::read_file(path_); }

    // Declared first, so it is built before the members that use its path and destroyed after
    // them.
    testsupport::TempHome home_;
    QString path_;
    TProfile profile_;
};

TEST(TProfileDefaults, AfterConstruction) {
    QObject form;
    // The form owns the profile through QObject parenthood and deletes it, so the test does not.
    auto* profile = new TProfile(&form);
    EXPECT_EQ(profile->parent(), &form);
    EXPECT_EQ(profile->FileName(), "WIN.INI");
    // Reads through the meta-object, which checks the Q_PROPERTY declaration as well as the
    // getter.
    EXPECT_EQ(profile->property("FileName").toString(), "WIN.INI");
    EXPECT_EQ(profile->DefaultText(), "");
    EXPECT_EQ(profile->Section(), "");
    EXPECT_EQ(profile->Entry(), "");
    EXPECT_EQ(profile->RememberedText(), "");
}

TEST_F(Profile, ReadsAsNumberAndBoolean) {
    // State and startup_flag part ways for numbers other than 0 and 1: "2" is no true text, yet
    // its Value is 1 or more. "$1F" is 1 * 16 + 15 = 31. The long s in "yeſ" has S as its Unicode
    // capital, so the case fails if upper-casing ever goes beyond ASCII. "StartUp= Yes " shows
    // that the entry name matches in any case and that blanks around the value are dropped before
    // TextToBool sees it.
    struct Case {
        const char* line;  // the [Basic] line
        int value;
        bool state;
        bool startup_flag;  // the wizard's test: Value is 1 or more
    } cases[] = {
        {"Startup=yes", 1, true, true},   {"Startup=TRUE", 1, true, true},
        {"Startup=2", 2, false, true},    {"Startup=1", 1, true, true},
        {"Startup=True", 1, true, true},  {"Startup=0", 0, false, false},
        {"Startup=no", 0, false, false},  {"Startup=abc", 0, false, false},
        {"Startup=on", 0, false, false},  {"Startup=$1F", 31, false, true},
        {"Startup=-3", -3, false, false}, {"Startup=yeſ", 0, false, false},
        {"StartUp= Yes ", 1, true, true}, {"Other=1", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        store(QByteArray("[Basic]\r\n") + c.line + "\r\n");
        EXPECT_EQ(profile_.Value(), c.value);
        EXPECT_EQ(profile_.State(), c.state);
        EXPECT_EQ(profile_.Value() >= 1, c.startup_flag);
    }
}

TEST_F(Profile, MissingFileEntryReadsDefaultText) {
    EXPECT_EQ(profile_.Text(), "");
    EXPECT_EQ(profile_.Value(), 0);
    EXPECT_FALSE(profile_.State());
    // The default takes the same path as text from the file: "7" is converted to a number and
    // becomes the remembered text, and reading still creates no file.
    profile_.SetDefaultText("7");
    EXPECT_EQ(profile_.Value(), 7);
    EXPECT_EQ(profile_.RememberedText(), "7");
    EXPECT_FALSE(QFileInfo::exists(path_));
}

TEST_F(Profile, WritesTextNumbersAndBooleans) {
    // There is no file yet, so this first write has to create both the file and its section.
    profile_.SetState(true);
    EXPECT_EQ(stored(), "[Basic]\r\nStartup=True\r\n");
    EXPECT_EQ(profile_.RememberedText(), "True");
    EXPECT_TRUE(profile_.State());
    profile_.SetState(false);
    EXPECT_EQ(stored(), "[Basic]\r\nStartup=False\r\n");
    profile_.SetValue(-12);
    EXPECT_EQ(stored(), "[Basic]\r\nStartup=-12\r\n");
    EXPECT_EQ(profile_.Value(), -12);
    // Goes through the property's WRITE accessor; the backslashes, the last one included, must
    // come back unchanged.
    profile_.setProperty("Text", "C:\\TUNER\\");
    EXPECT_EQ(profile_.Text(), "C:\\TUNER\\");
}

TEST_F(Profile, EmptyNamesReadNothingAndWriteNothing) {
    // The section with the empty name is a trap: if an empty Section were looked up instead of
    // refused, the read would give "2".
    store("[Basic]\r\nStartup=1\r\n[]\r\nStartup=2\r\n");
    EXPECT_EQ(profile_.Text(), "1");
    struct Case {
        const char* section;
        const char* entry;
        const char* file;
    } cases[] = {{"", "Startup", "x"}, {"Basic", "", "x"}, {"Basic", "Startup", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.entry + "/" + c.file);
        TProfile p;
        // "x" just stands for the real path and "" for no name, so each case leaves exactly one of
        // the three names empty.
        p.SetFileName(*c.file ? path_ : QString());
        p.SetSection(c.section);
        p.SetEntry(c.entry);
        EXPECT_EQ(p.Text(), "");
        p.SetState(true);
        p.SetValue(5);
        // Compares the whole file after both writes, so a stray entry in any section would show.
        EXPECT_EQ(stored(), "[Basic]\r\nStartup=1\r\n[]\r\nStartup=2\r\n");
    }
    // Reading with an empty section also forgets the remembered text.
    EXPECT_EQ(profile_.RememberedText(), "1");
    profile_.SetSection("");
    EXPECT_EQ(profile_.Text(), "");
    EXPECT_EQ(profile_.RememberedText(), "");
}

TEST_F(Profile, FailedWriteKeepsFileAndRememberedText) {
    profile_.SetText("first");
    ASSERT_EQ(profile_.RememberedText(), "first");
    // The folder "missing" does not exist, so the write fails; it must not create the folder
    // either.
    profile_.SetFileName(home_.path("missing/radio.ini"));
    profile_.SetText("second");
    EXPECT_EQ(profile_.RememberedText(), "first");
    EXPECT_FALSE(QFileInfo::exists(home_.path("missing")));
}

TEST_F(Profile, NamesAndTextAreCutTo255) {
    const QString long_section(300, u's'), long_text(300, u't');
    profile_.SetSection(long_section);
    profile_.SetText(long_text);
    EXPECT_EQ(stored(), "[" + QString(255, u's').toUtf8() +
                            "]\r\nStartup=" + QString(255, u't').toUtf8() + "\r\n");
    EXPECT_EQ(profile_.RememberedText(), QString(255, u't'));
    EXPECT_EQ(profile_.Section(), long_section);  // the property keeps what was set
    // Here the cut happens on reading, through the buffer size passed to read_string: 400
    // characters in the file come back as 255.
    store("[Basic]\r\nStartup=" + QByteArray(400, 'v') + "\r\n");
    profile_.SetSection("Basic");
    EXPECT_EQ(profile_.Text(), QString(255, u'v'));
}

TEST(RadioIni, LiesInTheWindowsDirectory) {
    testsupport::TempHome home;
    TProfile radio;
    radio.SetFileName(tunersetup::RadioIniFileName);
    radio.SetSection("Install");
    radio.SetEntry("Success");
    radio.SetValue(0);
    const QString windows = home.wine_prefix() + "/drive_c/windows";
    EXPECT_EQ(testsupport::read_file(windows + "/radio.ini"), "[Install]\r\nSuccess=0\r\n");

    // An existing tree and file in upper case are used as they are.
    testsupport::TempHome other;
    // The same TProfile now reaches the second home, because the bare name is resolved at each
    // call and not when it is set.
    ASSERT_TRUE(testsupport::write_file(other.wine_prefix() + "/drive_c/WINDOWS/RADIO.INI",
                                        "[BASIC]\nSTARTUP=yes\n"));
    radio.SetSection("Basic");
    radio.SetEntry("StartUp");
    EXPECT_EQ(radio.Value(), 1);
    radio.SetValue(0);
    // Only the value changes: the upper-case names and the bare line feeds stay, and no second
    // StartUp entry is added.
    EXPECT_EQ(testsupport::read_file(other.wine_prefix() + "/drive_c/WINDOWS/RADIO.INI"),
              "[BASIC]\nSTARTUP=0\n");
}

TEST(TextToBool, Table) {
    // The match is on the whole text with no trimming, so "01", " 1" and "truee" are false.
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {{"TRUE", true}, {"true", true},   {"tRuE", true}, {"YES", true},
                 {"yes", true},  {"1", true},      {"01", false},  {" 1", false},
                 {"on", false},  {"False", false}, {"", false},    {"truee", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TProfile::TextToBool(QString::fromUtf8(c.text)), c.expected);
    }
    EXPECT_EQ(TProfile::BoolToText(true), "True");
    EXPECT_EQ(TProfile::BoolToText(false), "False");
}

}  // namespace

// radio.ini's finish entries, written with no form: from the setup list and
// the run's choices.
TEST(RadioIniFinish, WritesTheChoicesAndTheListsNamesAndReturnsTheNames) {
    testsupport::TempHome home;
    const QString list_path = home.path("media/SETUP.LST");
    struct Case {
        QByteArray list;
        tunersetup::TFinishChoices choices;
        QStringList expected;  // Section/Entry=Value in radio.ini, in this order
    };
    // The last three choices take opposite values in the two cases, so an entry written with a
    // fixed value would fail one of them.
    const std::vector<Case> cases = {
        {"[General]\nProgram=FM Tuner\nVersion=1.0\nCompany=Halvoric\nCopyRight=(c)\n"
         "Http=http://x\n[Bitmap]\nLogo=LOGO.BMP\nSplash=SPLASH.BMP\n",
         {"C:\\TUNER", "C:\\TUNER\\", false, true, 1},
         {"Install/Success=0", "Install/Directory=C:\\TUNER", "Basic/Logo=C:\\TUNER\\LOGO.BMP",
          "Basic/Splash=C:\\TUNER\\SPLASH.BMP", "Basic/VolumeIndicatorEnabled=0",
          "Basic/Title=FM Tuner", "Basic/Version=1.0", "Basic/Company=Halvoric",
          "Basic/Copyright=(c)", "Basic/Http=http://x", "Basic/StartUp=1", "Basic/RCA=1"}},
        // No pictures named: no Logo or Splash entry; names the list lacks are
        // written empty.
        {"[General]\nProgram=FM\n",
         {"D:\\R", "D:\\R\\", true, false, 0},
         {"Install/Success=0", "Install/Directory=D:\\R", "Basic/Logo=(none)",
          "Basic/Splash=(none)", "Basic/VolumeIndicatorEnabled=1", "Basic/Title=FM",
          "Basic/Version=", "Basic/Http=", "Basic/StartUp=0", "Basic/RCA=0"}},
    };
    for (const Case& c : cases) {
        // Without this, Logo and Splash from the first case would still be there when the second
        // expects them to be absent.
        QFile::remove(home.wine_prefix() + "/drive_c/windows/radio.ini");
        ASSERT_TRUE(testsupport::write_file(list_path, c.list));
        const platform::TIniFile list(list_path);
        TProfile radio;
        radio.SetFileName(tunersetup::RadioIniFileName);
        const tunersetup::TProductNames names =
            tunersetup::WriteFinishEntries(radio, list, c.choices);
        EXPECT_EQ(names.ProgramName, list.ReadString("General", "Program", ""));
        EXPECT_EQ(names.HttpAddress, list.ReadString("General", "Http", ""));
        const platform::TIniFile written(home.wine_prefix() + "/drive_c/windows/radio.ini");
        for (const QString& e : c.expected) {
            const QString section = e.section('/', 0, 0);
            const QString entry = e.section('/', 1).section('=', 0, 0);
            const QString value = e.section('=', 1);
            // The default "(none)" tells an absent entry from one written empty: "Basic/Version="
            // must be there with no text.
            EXPECT_EQ(written.ReadString(section, entry, "(none)"), value) << e.toStdString();
        }
    }
}
