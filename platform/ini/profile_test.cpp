#include "platform/ini/profile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <random>

#include "platform/ini/tinifile.h"
#include "testsupport/temp_env.h"

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace platform::ini;

namespace {

using testsupport::fixture;

QByteArray crlf(QByteArray lf) {
    return lf.replace("\n", "\r\n");
}

// Every read case runs on the fixture as stored (LF) and with CRLF breaks.
class AwkwardFile : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        bytes_ = fixture("awkward.ini");
        if (GetParam()) bytes_ = crlf(bytes_);
        path_ = home_.path("awkward.ini");
        ASSERT_TRUE(testsupport::write_file(path_, bytes_));
    }
    testsupport::TempHome home_;
    QByteArray bytes_;
    QString path_;
};

INSTANTIATE_TEST_SUITE_P(LineBreaks, AwkwardFile, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CRLF" : "LF"; });

TEST_P(AwkwardFile, ReadString) {
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"General", "Program", "FM Tuner"},
        {"GENERAL", "program", "FM Tuner"},       // names ignore case
        {"General", "Company", "Halvoric Ltd"},   // blanks around name and value
        {"General", "Quoted", "  spaced out  "},  // quotes kept what they enclose
        {"General", "Single", "x"},
        {"General", "Mismatched", "\"abc'"},  // no matching pair: kept
        {"General", "OneQuote", "\""},
        {"General", "Empty", ""},  // present but empty: not the default
        {"General", "EmptyQuotes", ""},
        {"General", "Commented", "<default>"},
        {"General", "Indented", "<default>"},
        {"General", "NoEquals", "<default>"},
        {"General", "Dup", "first"},  // first of two
        {"General", "Eq", "a=b"},
        {"General", "Spaces Inside", "a b"},
        {"General", " Program ", "FM Tuner"},
        {"General", "Late", "<default>"},  // only in a second [general]
        {"Spaced Section", "key", "v"},
        {"Unclosed", "K", "v2"},
        {"", "orphan", "<default>"},
        {"Missing", "Program", "<default>"},
        {"General", "", "<default>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(read_string(path_, c.section, c.key, "<default>"), c.expected);
        EXPECT_EQ(ProfileDocument(bytes_).read_string(c.section, c.key, "<default>"), c.expected);
    }
    EXPECT_EQ(read_string(path_, "Missing", "x", "def \t "),
              "def");  // default loses trailing blanks
    EXPECT_EQ(read_string(home_.path("absent.ini"), "General", "Program", "d"), "d");
}

TEST_P(AwkwardFile, ReadInteger) {
    struct Case {
        const char* key;
        int expected;
    } cases[] = {
        {"Hex", 31},  {"Hex2", 2}, {"Bare0x", -5},  {"Dollar", 31}, {"Neg", -12}, {"Plus", 7},
        {"Junk", -5}, {"Big", -5}, {"Program", -5}, {"Empty", -5},  {"None", -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(read_integer(path_, "General", c.key, -5), c.expected);
    }
}

TEST_P(AwkwardFile, ReadSectionAndValues) {
    const QStringList names{"Program",  "Company", "Quoted",      "Single",       "Mismatched",
                            "OneQuote", "Empty",   "EmptyQuotes", "Dup",          "Eq",
                            "Hex",      "Hex2",    "Bare0x",      "Dollar",       "Neg",
                            "Plus",     "Junk",    "Big",         "Spaces Inside"};
    EXPECT_EQ(read_section(path_, "general"), names);
    const QStringList values{"Program=FM Tuner",
                             "Company=Halvoric Ltd",
                             "Quoted=  spaced out  ",
                             "Single=x",
                             "Mismatched=\"abc'",
                             "OneQuote=\"",
                             "Dup=first",
                             "Eq=a=b",
                             "Hex=0x1F",
                             "Hex2=0X2",
                             "Bare0x=0x",
                             "Dollar=$1f",
                             "Neg=-12",
                             "Plus=+7",
                             "Junk=12abc",
                             "Big=2147483648",
                             "Spaces Inside=a b"};
    EXPECT_EQ(read_section_values(path_, "General"), values);
    EXPECT_EQ(read_section_values(path_, "Empty"), QStringList());
    EXPECT_EQ(read_section_values(path_, "Missing"), QStringList());
}

TEST(Profile, LongValuesAreCutToTheBuffer) {
    const QString long_value(2000, u'v');
    const ProfileDocument doc(("[S]\nK=" + long_value + "\n").toUtf8());
    EXPECT_EQ(doc.read_string("S", "K", ""), QString(1023, u'v'));
    EXPECT_EQ(doc.read_string("S", "K", "", 256), QString(255, u'v'));
    EXPECT_EQ(doc.read_string("S", "Missing", long_value), QString(1023, u'v'));
    EXPECT_EQ(doc.read_section_values("S"), QStringList{"K=" + QString(1023, u'v')});
    // A character outside the basic plane is not split in two.
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    const ProfileDocument wide(("[S]\nK=" + QString(1022, u'a') + clef + "\n").toUtf8());
    EXPECT_EQ(wide.read_string("S", "K", ""), QString(1022, u'a'));
}

TEST(Profile, SectionNamesAreReadWholeHoweverLongTheSection) {
    // 10,000 names of ten bytes: far beyond what an 8 KB names buffer held.
    const int count = 10000;
    QByteArray text = "[S]\n";
    for (int i = 0; i < count; ++i) text += QByteArray::number(1000000000 + i) + "=x\n";
    text += "[T]\nA=1\n";
    const ProfileDocument doc(text);
    const QStringList names = doc.read_section("S");
    ASSERT_EQ(names.size(), count);
    EXPECT_EQ(names.front(), "1000000000");
    EXPECT_EQ(names.back(), QString::number(1000000000 + count - 1));
    const QStringList lines = doc.read_section_values("S");
    ASSERT_EQ(lines.size(), count);
    EXPECT_EQ(lines.back(), QString::number(1000000000 + count - 1) + "=x");
    EXPECT_EQ(doc.read_section("T"), QStringList{"A"});
}

TEST(Profile, ByteOrderMarkAndLatin1Files) {
    EXPECT_EQ(ProfileDocument("\xEF\xBB\xBF[General]\r\nA=1\r\n").read_string("General", "A", ""),
              "1");
    ProfileDocument latin1("[Basic]\nCompany=Soci\xE9t\xE9\n");
    EXPECT_EQ(latin1.read_string("Basic", "Company", ""), QString::fromUtf8("Société"));
    ASSERT_TRUE(latin1.write_string("Basic", "Title", QString::fromUtf8("Über")));
    EXPECT_EQ(latin1.bytes(),
              "[Basic]\nCompany=Soci\xE9t\xE9\nTitle=\xDC"
              "ber\n");
    // A file that ends inside a UTF-8 sequence is no UTF-8 either.
    ProfileDocument cut_short("[Basic]\nA=\xE5");
    ASSERT_TRUE(cut_short.write_string("Basic", "B", QString::fromUtf8("é")));
    EXPECT_EQ(cut_short.bytes(), "[Basic]\nA=\xE5\nB=\xE9\n");
}

// Lists saved by Windows editors: UTF-16 with a byte order mark in either
// byte order, and line ends of CR alone; each reads like the plain file and
// a write keeps the file's encoding and line ends.
TEST(Profile, Utf16AndCrOnlyFiles) {
    const QString text = QString::fromUtf8("[General]\r\nProgram=FM Tüner\r\n[Disk1]\r\nA=i,A\r\n");
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    for (QChar c : text) {
        le += char(c.unicode() & 0xFF), le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8), be += char(c.unicode() & 0xFF);
    }
    QByteArray cr = text.toUtf8();
    cr.replace("\r\n", "\r");
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"UTF-16LE", le}, {"UTF-16BE", be}, {"CR", cr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileDocument doc(c.bytes);
        EXPECT_EQ(doc.read_string("General", "Program", ""), QString::fromUtf8("FM Tüner"));
        EXPECT_EQ(doc.read_section_values("Disk1"), QStringList{"A=i,A"});
        ASSERT_TRUE(doc.write_string("Disk1", "B", "i,B"));
        const ProfileDocument again(doc.file_bytes());
        EXPECT_EQ(again.read_section_values("Disk1"), (QStringList{"A=i,A", "B=i,B"}));
        EXPECT_EQ(doc.file_bytes().left(2), c.bytes.left(2));
    }
    ProfileDocument crDoc(cr);
    ASSERT_TRUE(crDoc.write_string("Disk1", "B", "i,B"));
    EXPECT_FALSE(crDoc.file_bytes().contains('\n'));
}

// A file read many times is parsed once while it stays the same, and again
// as soon as it is replaced or rewritten in place, however quickly.
TEST(Profile, ParsedOnceWhileTheFileStaysTheSame) {
    testsupport::TempHome home;
    const QString path = home.path("SETUP.LST");
    ASSERT_TRUE(testsupport::write_file(path, "[General]\nNumDisks=2\n"));
    EXPECT_EQ(read_integer(path, "General", "NumDisks", 1), 2);
    // Same size, rewritten within the same tick of the file clock.
    ASSERT_TRUE(testsupport::write_file(path, "[General]\nNumDisks=3\n"));
    EXPECT_EQ(read_integer(path, "General", "NumDisks", 1), 3);
    ASSERT_TRUE(write_string(path, "General", "NumDisks", "4"));
    EXPECT_EQ(read_integer(path, "General", "NumDisks", 1), 4);
}

// Ten thousand sections are found by name, not by a walk through them all.
TEST(Profile, ManySectionsAreFoundDirectly) {
    QByteArray bytes;
    for (int i = 1; i <= 10000; ++i) bytes += "[Disk" + QByteArray::number(i) + "]\nA=i,A\n";
    const ProfileDocument doc(bytes);
    for (int i = 1; i <= 10000; ++i)
        ASSERT_EQ(doc.read_section_values("disk" + QString::number(i)), QStringList{"A=i,A"});
    EXPECT_EQ(doc.read_section_values("Disk10001"), QStringList());
}

TEST(Profile, StrToInt) {
    struct Case {
        const char* text;
        std::optional<int> expected;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"+42", 42},
        {"$1F", 31},
        {"$1f", 31},
        {"$FFFFFFFF", -1},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT_MIN},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {"$123456789", std::nullopt},
        {"$", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1.5", std::nullopt},
        {" 1", std::nullopt},
        {"0x1F", std::nullopt},
        {"$G", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // Arabic-Indic 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(str_to_int(QString::fromUtf8(c.text)), c.expected);
    }
}

// Writes: the one line changes or is added, every other byte stays.
class ProfileWrite : public testing::TestWithParam<bool> {
  protected:
    QByteArray br() const { return GetParam() ? "\r\n" : "\n"; }
    QByteArray text(QByteArray lf) const { return GetParam() ? crlf(lf) : lf; }
    testsupport::TempHome home_;
};

INSTANTIATE_TEST_SUITE_P(LineBreaks, ProfileWrite, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CRLF" : "LF"; });

TEST_P(ProfileWrite, KeepsTheRestOfTheFileByteForByte) {
    const QByteArray original = text(fixture("awkward.ini"));
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        QByteArray from;  // the LF text that changes...
        QByteArray to;    // ...and what it becomes
    } cases[] = {
        // In place, in the first of two equal names and the first of two sections.
        {"general", "COMPANY", "Tessivane", "  Company  =  Halvoric Ltd  \n",
         "  Company  =Tessivane\n"},
        {"General", "dup", "third", "Dup=first\n", "Dup=third\n"},
        {"General", "Program", "", "Program=FM Tuner\n", "Program=\n"},
        // A new key follows the section's last entry, before its trailing comment.
        {"General", "New", "1", "Spaces Inside = a b \n", "Spaces Inside = a b \nNew=1\n"},
        {"Empty", "K", "v", "[Empty]\n", "[Empty]\nK=v\n"},
        // A new section goes at the end, after a blank line.
        {"Install", "Success", "0", "K=v2\n", "K=v2\n\n[Install]\nSuccess=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        const QString path = home_.path("w.ini");
        ASSERT_TRUE(testsupport::write_file(path, original));
        ASSERT_TRUE(write_string(path, c.section, c.key, c.value));
        QByteArray expected = original;
        const QByteArray from = text(c.from), to = text(c.to);
        ASSERT_EQ(expected.count(from), 1);
        expected.replace(from, to);
        EXPECT_EQ(testsupport::read_file(path), expected);
        EXPECT_EQ(read_string(path, c.section, c.key, "<default>"), c.value);
    }
}

TEST_P(ProfileWrite, FileWithoutFinalLineBreak) {
    const QString path = home_.path("w.ini");
    ASSERT_TRUE(testsupport::write_file(path, text("[A]\nx=1\n[B]\ny=2")));
    ASSERT_TRUE(write_string(path, "B", "z", "3"));
    EXPECT_EQ(testsupport::read_file(path), text("[A]\nx=1\n[B]\ny=2\nz=3\n"));
    ASSERT_TRUE(testsupport::write_file(path, text("[A]\nx=1")));
    ASSERT_TRUE(write_string(path, "A", "x", "9"));
    EXPECT_EQ(testsupport::read_file(path), text("[A]\nx=9"));
    ASSERT_TRUE(write_string(path, "C", "k", "v"));
    EXPECT_EQ(testsupport::read_file(path), text("[A]\nx=9\n\n[C]\nk=v\n"));
}

TEST(ProfileWrite, NewFileUsesCrlf) {
    testsupport::TempHome home;
    const QString path = home.path("new.ini");
    ASSERT_TRUE(write_string(path, "Install", "Success", "0"));
    ASSERT_TRUE(write_string(path, "Install", "Directory", "C:\\TUNER\\"));
    EXPECT_EQ(testsupport::read_file(path), "[Install]\r\nSuccess=0\r\nDirectory=C:\\TUNER\\\r\n");
}

TEST(ProfileWrite, RefusesWhatWouldChangeTheFileStructure) {
    testsupport::TempHome home;
    const QString path = home.path("w.ini");
    const QByteArray original = "[S]\nk=v\n";
    ASSERT_TRUE(testsupport::write_file(path, original));
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"", "k", "v"},       {" ", "k", "v"},    {"S", "", "v"},    {"S", "k", "a\nb"},
        {"S", "k", "a\r[X]"}, {"S\nX", "k", "v"}, {"S]x", "k", "v"}, {"S", "k\nx", "v"},
        {"S", "a=b", "v"},    {"S", "[X]", "v"},  {"S", ";c", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
        EXPECT_FALSE(write_string(path, c.section, c.key, c.value));
        EXPECT_EQ(testsupport::read_file(path), original);
    }
    // Nothing is created where the folder is missing or the name is a folder.
    EXPECT_FALSE(write_string(home.path("missing/w.ini"), "S", "k", "v"));
    EXPECT_FALSE(QFileInfo::exists(home.path("missing")));
    EXPECT_FALSE(write_string(home.root(), "S", "k", "v"));
}

TEST(ProfilePath, BareNamesLieInTheWindowsDirectory) {
    testsupport::TempHome home;
    const QString windows = home.wine_prefix() + "/drive_c/windows";
    EXPECT_EQ(profile_path("radio.ini"), windows + "/radio.ini");
    ASSERT_TRUE(write_string("radio.ini", "Basic", "StartUp", "1"));
    EXPECT_EQ(testsupport::read_file(windows + "/radio.ini"), "[Basic]\r\nStartUp=1\r\n");
    EXPECT_EQ(read_integer("RADIO.INI", "basic", "Startup", 0), 1);
    EXPECT_EQ(profile_path("C:\\Tuner\\x.ini"), home.wine_prefix() + "/drive_c/Tuner/x.ini");
    EXPECT_EQ(profile_path(home.path("Setup.Lst")), home.path("Setup.Lst"));
    EXPECT_EQ(profile_path(""), "");
    EXPECT_EQ(read_string("", "S", "k", "d"), "d");
}

TEST(TIniFile, ReadsAfreshAtEveryCall) {
    testsupport::TempHome home;
    const QString path = home.path("SETUP.LST");
    const platform::TIniFile list(path);
    EXPECT_EQ(list.FileName(), path);
    EXPECT_EQ(list.ReadInteger("General", "NumDisks", 1), 1);
    ASSERT_TRUE(testsupport::write_file(path, "[General]\nNumDisks=2\n[Disk2]\nA=i,A\nB=\n"));
    EXPECT_EQ(list.ReadInteger("General", "NumDisks", 1), 2);
    EXPECT_EQ(list.ReadSection("Disk2"), (QStringList{"A", "B"}));
    EXPECT_EQ(list.ReadSectionValues("Disk2"), QStringList{"A=i,A"});
    ASSERT_TRUE(list.WriteString("General", "NumDisks", "3"));
    EXPECT_EQ(list.ReadString("General", "NumDisks", ""), "3");
}

TEST(TIniFile, KeepingTheLastSeenAnswersFromItWhileTheFileIsGone) {
    testsupport::TempHome home;
    const QString path = home.path("SETUP.LST");
    const platform::TIniFile list(path, true), plain(path);
    EXPECT_EQ(list.ReadInteger("General", "NumDisks", 1), 1);  // never seen: nothing
    ASSERT_TRUE(testsupport::write_file(path, "[General]\nNumDisks=2\n[Disk2]\nA=i,A\nB=\n"));
    EXPECT_EQ(list.ReadInteger("General", "NumDisks", 1), 2);
    // The disk taken out.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(plain.ReadInteger("General", "NumDisks", 1), 1);
    EXPECT_EQ(list.ReadInteger("General", "NumDisks", 1), 2);
    EXPECT_EQ(list.ReadString("General", "NumDisks", ""), "2");
    EXPECT_EQ(list.ReadSection("Disk2"), (QStringList{"A", "B"}));
    EXPECT_EQ(list.ReadSectionValues("Disk2"), QStringList{"A=i,A"});
    // Another disk with a list of its own is read afresh.
    ASSERT_TRUE(testsupport::write_file(path, "[General]\nNumDisks=3\n"));
    EXPECT_EQ(list.ReadInteger("General", "NumDisks", 1), 3);
    EXPECT_EQ(list.ReadSection("Disk2"), QStringList());
}

// Any bytes parse, and a write always reads back, whatever surrounds it.
TEST(Profile, HostileBytes) {
    std::mt19937 random(8);
    static const char kAlphabet[] = "[]=;\"' \t\r\n\0\xff\xc3SskK";
    const QByteArray alphabet(kAlphabet, sizeof kAlphabet - 1);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes;
        const int length = int(random() % 64);
        for (int i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
        ProfileDocument doc(bytes);
        for (const char* section : {"S", "s", "", "]", "\xff"}) {
            (void)doc.read_string(section, "k", "d");
            (void)doc.read_integer(section, "K", 0);
            (void)doc.read_section(section);
            (void)doc.read_section_values(section);
        }
        SCOPED_TRACE(bytes.toHex().toStdString());
        ASSERT_TRUE(doc.write_string("S", "k", "value"));
        EXPECT_EQ(doc.read_string("S", "k", "d"), "value");
        EXPECT_EQ(ProfileDocument(doc.bytes()).read_string("s", "K", "d"), "value");
    }
}

// Only blanks and tabs surround a name: a name that ends in another kind of
// space (a no-break space, Latin-1 or UTF-8) is listed and found as it stands.
TEST(Profile, NamesEndingInOtherSpacesAreFound) {
    const QByteArray files[] = {"[S\xa0]\nk\xa0=v\nk=w\n", "[S\xc2\xa0]\nk\xc2\xa0=v\nk=w\n"};
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        ProfileDocument doc(bytes);
        const QString section = QStringLiteral("S\u00a0"), key = QStringLiteral("k\u00a0");
        EXPECT_EQ(doc.read_section(section), (QStringList{key, "k"}));
        EXPECT_EQ(doc.read_section_values(section), (QStringList{key + "=v", "k=w"}));
        EXPECT_EQ(doc.read_string(section, key, "d"), "v");
        EXPECT_EQ(doc.read_string(section, "k", "d"), "w");
        EXPECT_EQ(doc.read_string("S", "k", "d"), "d");
        ASSERT_TRUE(doc.write_string(section, key, "x"));
        EXPECT_EQ(doc.read_string(section, key, "d"), "x");
        EXPECT_EQ(doc.read_string(section, "k", "d"), "w");
    }
}

// A byte order mark counts only at the very start of the file. Elsewhere (two
// files joined into one) it is part of the line, and a name that starts with
// it, blanks after it included, is listed and found as it stands; so is a
// value that starts with it.
TEST(Profile, ByteOrderMarkInsideTheFileStaysInItsLine) {
    ProfileDocument doc("[S]\nA=1\n\xEF\xBB\xBF  ; K=v\nB=\xEF\xBB\xBFw\n");
    const QString key = QStringLiteral("\uFEFF  ; K");
    EXPECT_EQ(doc.read_section("S"), (QStringList{"A", key, "B"}));
    EXPECT_EQ(doc.read_section_values("S"),
              (QStringList{"A=1", key + "=v", QStringLiteral("B=\uFEFFw")}));
    EXPECT_EQ(doc.read_string("S", key, "d"), "v");
    EXPECT_EQ(doc.read_string("S", "; K", "d"), "d");
    EXPECT_EQ(doc.read_string("S", "B", "d"), QStringLiteral("\uFEFFw"));
    ASSERT_TRUE(doc.write_string("S", key, "x"));
    EXPECT_EQ(doc.bytes(), "[S]\nA=1\n\xEF\xBB\xBF  ; K=x\nB=\xEF\xBB\xBFw\n");
}

// Lines without "=" or "]" must not make parsing quadratic: 200000 of them
// parse at once rather than in minutes.
TEST(Profile, ManyLinesParseInLinearTime) {
    QByteArray bytes = "[S]\n";
    for (int i = 0; i < 200000; ++i) bytes += "[no close and no equals sign on this line\n";
    bytes += "[S2]\nk=v\n";
    EXPECT_EQ(ProfileDocument(bytes).read_string("S2", "k", ""), "v");
}

}  // namespace
