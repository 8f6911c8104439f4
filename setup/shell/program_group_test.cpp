/*
 * Checks, character by character, the commands that SendProgramGroup and TProgMan hand to a DDE
 * service, and their order. The fixture registers a PROGMAN service whose conversations write to
 * one shared Recording. A test fills the general and sections maps and calls run, or drives
 * TProgMan directly, then compares what was recorded. Failures are staged through the Recording's
 * refuse function. Tests that loop over cases clear the log between them, because the Recording
 * lives as long as the fixture.
 */
#include "setup/shell/program_group.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "platform/dde/dde.h"
#include "setup/shell/progman_client.h"

using namespace tunersetup::shell;

namespace {

// Listens as Program Manager: writes down every command and when the link
// opens and closes, and refuses the commands a test names.
struct Recording {
    // Accepted commands and the "open" and "close" marks share one list, so a test can also check
    // where the link opens and closes relative to the commands.
    QStringList log;
    std::function<bool(const QString&)> refuse = [](const QString&) { return false; };
    // Works on a copy without the link marks, so that indexes and sizes count commands alone: an
    // install with one item logs six entries but gives four commands.
    QStringList commands() const {
        QStringList c = log;
        c.removeAll("open");
        c.removeAll("close");
        return c;
    }
};

// One object stands for one link: its constructor logs "open" and its destructor "close", so the
// log shows when the TProgMan's conversation is really released.
class RecordingConversation : public platform::DdeConversation {
  public:
    explicit RecordingConversation(std::shared_ptr<Recording> r) : r_(std::move(r)) {
        r_->log << "open";
    }
    ~RecordingConversation() override { r_->log << "close"; }
    bool execute(const QString& command) override {
        // Refusal is decided before logging, so after a failure the number of commands equals the
        // number accepted before the refused one.
        if (r_->refuse(command)) return false;
        r_->log << command;
        return true;
    }

  private:
    // Shared ownership, because the destructor still writes to the log and must find the Recording
    // alive.
    std::shared_ptr<Recording> r_;
};

class ProgramGroup : public testing::Test {
  protected:
    // Must stay declared before service: members are initialised in declaration order, and the
    // service's factory copies this pointer.
    std::shared_ptr<Recording> progman = std::make_shared<Recording>();
    platform::ScopedDdeService service{
        "PROGMAN", "PROGMAN", [r = progman] { return std::make_unique<RecordingConversation>(r); }};

    // A setup list in memory: [General] names, one section of
    // "program=caption" lines per key, and destination folders by the
    // caption's first character.
    std::map<QString, QString> general;
    std::map<QString, QStringList> sections;
    // The "i" entry must stay, since items() falls back to it for a code that has no folder of its
    // own.
    std::map<QChar, QString> destinations = {{u'i', "C:\\RADIO\\"}, {u'w', "C:\\WINDOWS\\"}};
    bool uninstall = false;

    // Turns "program=caption" lines into items. The destination code stays part of the caption:
    // "notepad.exe=wNotes" becomes C:\WINDOWS\notepad.exe with the caption "wNotes".
    QList<TProgramGroupItem> items(const QString& key) {
        QList<TProgramGroupItem> out;
        for (const QString& line : sections[key]) {
            // The first equals sign splits the line, so a caption may contain further ones.
            const qsizetype eq = line.indexOf(u'=');
            const QString caption = line.mid(eq + 1);
            // An empty caption has no first character to read; the null QChar is not in the map
            // and leads to the "i" folder.
            const QChar code = caption.isEmpty() ? QChar() : caption[0];
            const QString dir = destinations.count(code) ? destinations[code] : destinations[u'i'];
            out.append({dir + line.left(eq), caption});
        }
        return out;
    }

    // A key missing from general gives the same empty group name as a key set to "", and looking
    // it up with count adds no entry.
    void run(const QString& key) {
        SendProgramGroup(general.count(key) ? general[key] : QString(), items(key), uninstall);
    }
};

}  // namespace

// The second ShowGroup is not a slip: CreateGroup sends one itself, and SendProgramGroup then
// calls ShowGroup as well.
TEST_F(ProgramGroup, InstallSendsCreateShowTwiceAndOneAddItemPerLine) {
    general["PMGroup"] = "Radio";
    sections["PMGroup"] = {"radio.exe=iFM Tuner"};
    run("PMGroup");
    EXPECT_EQ(progman->log,
              (QStringList{
                  "open",
                  "[CreateGroup(Radio)]",
                  "[ShowGroup(Radio, 1)]",
                  "[ShowGroup(Radio, 1)]",
                  "[AddItem(C:\\RADIO\\radio.exe, \"iFM Tuner\", C:\\RADIO\\radio.exe)]",
                  "close",
              }));
}

TEST_F(ProgramGroup, ItemsFollowTheirCaptionsDestinationCodeInFileOrder) {
    general["PMGroup"] = "Radio";
    sections["PMGroup"] = {"radio.exe=iFM Tuner", "notepad.exe=wNotes", "help.hlp=FM Help"};
    run("PMGroup");
    // Skips CreateGroup and the two ShowGroup commands. "FM Help" starts with "F", which is no
    // known code, so it lands in C:\RADIO\.
    EXPECT_EQ(progman->commands().mid(3),
              (QStringList{
                  "[AddItem(C:\\RADIO\\radio.exe, \"iFM Tuner\", C:\\RADIO\\radio.exe)]",
                  "[AddItem(C:\\WINDOWS\\notepad.exe, \"wNotes\", C:\\WINDOWS\\notepad.exe)]",
                  "[AddItem(C:\\RADIO\\help.hlp, \"FM Help\", C:\\RADIO\\help.hlp)]",
              }));
}

TEST_F(ProgramGroup, EmptyGroupNameOpensNoConversation) {
    general["PMGroup"] = "";
    sections["PMGroup"] = {"radio.exe=iFM Tuner"};
    run("PMGroup");
    run("Startup");  // missing altogether
    // Not even "open" is logged, since the empty name returns before a TProgMan is made.
    EXPECT_TRUE(progman->log.isEmpty());
}

TEST_F(ProgramGroup, ItemsWithoutACaptionAreNotSent) {
    // Installing and uninstalling test the caption in separate loops, so both are run.
    for (const bool remove : {false, true}) {
        progman->log.clear();
        SendProgramGroup("Radio", {{"C:\\RADIO\\a.exe", ""}, {"C:\\RADIO\\b.exe", "iB"}}, remove);
        const QStringList expected =
            remove
                ? QStringList{"[ShowGroup(Radio, 1)]", "[DeleteItem(iB)]", "[DeleteGroup(Radio)]"}
                : QStringList{"[CreateGroup(Radio)]", "[ShowGroup(Radio, 1)]",
                              "[ShowGroup(Radio, 1)]",
                              "[AddItem(C:\\RADIO\\b.exe, \"iB\", C:\\RADIO\\b.exe)]"};
        EXPECT_EQ(progman->commands(), expected);
    }
}

// The comparison is case-sensitive, so "startup" is handled like an ordinary group. In the
// expected commands, ShowGroup with 2 is what HideGroup sends.
TEST_F(ProgramGroup, StartupGroupIsMinimisedNotDeletedOnlyWhenSpelledExactly) {
    struct Case {
        QString group;
        bool uninstall;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"Startup",
         false,
         {"[CreateGroup(Startup)]", "[ShowGroup(Startup, 1)]", "[ShowGroup(Startup, 1)]",
          "[AddItem(C:\\RADIO\\radio.exe, \"iFM Tuner\", C:\\RADIO\\radio.exe)]",
          "[ShowGroup(Startup, 2)]"}},
        {"startup",
         false,
         {"[CreateGroup(startup)]", "[ShowGroup(startup, 1)]", "[ShowGroup(startup, 1)]",
          "[AddItem(C:\\RADIO\\radio.exe, \"iFM Tuner\", C:\\RADIO\\radio.exe)]"}},
        {"Startup",
         true,
         {"[ShowGroup(Startup, 1)]", "[DeleteItem(iFM Tuner)]", "[ShowGroup(Startup, 2)]"}},
        {"startup",
         true,
         {"[ShowGroup(startup, 1)]", "[DeleteItem(iFM Tuner)]", "[DeleteGroup(startup)]"}},
        {"Radio",
         true,
         {"[ShowGroup(Radio, 1)]", "[DeleteItem(iFM Tuner)]", "[DeleteGroup(Radio)]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group.toStdString() + (c.uninstall ? " uninstall" : " install"));
        progman->log.clear();
        // "Startup" is just the key here; the group name stored under it decides whether the group
        // is hidden.
        general["Startup"] = c.group;
        sections["Startup"] = {"radio.exe=iFM Tuner"};
        uninstall = c.uninstall;
        run("Startup");
        EXPECT_EQ(progman->commands(), c.expected);
    }
}

TEST_F(ProgramGroup, CaptionsAndLongNamesGoIntoCommandsUnchanged) {
    // 180 characters, ending in a blank; the blank is why the name is expected in quotes below.
    const QString longName = QString("Radio ").repeated(30);
    general["PMGroup"] = longName;
    sections["PMGroup"] = {"radio.exe=iSay \"Hi\"", "x.exe=i100% $HOME;`x`\\"};
    run("PMGroup");
    const QStringList commands = progman->commands();
    // CreateGroup, two ShowGroups and two AddItems; stopping here on a mismatch keeps the indexes
    // below in range.
    ASSERT_EQ(commands.size(), 5);
    // Whole, in quotes that keep its trailing blank.
    EXPECT_EQ(commands[0], "[CreateGroup(\"" + longName + "\")]");
    // Inner quotes are neither doubled nor escaped, so the caption ends in two quotes: its own and
    // the command's.
    EXPECT_EQ(commands[3],
              "[AddItem(C:\\RADIO\\radio.exe, \"iSay \"Hi\"\", C:\\RADIO\\radio.exe)]");
    EXPECT_EQ(commands[4], "[AddItem(C:\\RADIO\\x.exe, \"i100% $HOME;`x`\\\", C:\\RADIO\\x.exe)]");
}

TEST_F(ProgramGroup, NoServiceRaisesAndSendsNothing) {
    // Registers the same service and topic with an empty factory, so that no conversation can be
    // opened while this object exists.
    platform::ScopedDdeService none("PROGMAN", "PROGMAN", {});
    general["PMGroup"] = "Radio";
    sections["PMGroup"] = {"radio.exe=iFM Tuner"};
    try {
        run("PMGroup");
        FAIL() << "no exception";
    } catch (const EProgManError& e) {
        EXPECT_EQ(e.Message(), QString("Failed to establish DDE Link"));
        EXPECT_STREQ(e.what(), "Failed to establish DDE Link");
    }
    EXPECT_TRUE(progman->log.isEmpty());
    // The constructor itself raises, so a TProgMan that exists has had its link.
    EXPECT_THROW(TProgMan pm, EProgManError);
}

// Each row's sent_before counts the commands accepted before the refused one. With three items,
// hiding "Startup" is refused after CreateGroup, two ShowGroups and three AddItems, hence 6.
// Refusing ShowGroup gives 1, because the first one comes from inside CreateGroup, yet the message
// is the one for showing.
TEST_F(ProgramGroup, RefusedCommandRaisesItsMessageAndStopsTheRest) {
    struct Case {
        bool uninstall;
        QString group;
        QString refused;  // the first command the service refuses
        QString message;
        int sent_before;
    };
    const std::vector<Case> cases = {
        {false, "Radio", "[CreateGroup(Radio)]", "Could not create group. Group name: Radio", 0},
        {false, "Radio", "[ShowGroup(Radio, 1)]", "Could not show group. Group name: Radio", 1},
        {false, "Radio", "[AddItem(C:\\RADIO\\b.exe, \"iB\", C:\\RADIO\\b.exe)]",
         "Could not add item. Item: iB", 4},
        {false, "Startup", "[ShowGroup(Startup, 2)]", "Could not hide group. Group name: Startup",
         6},
        {true, "Radio", "[DeleteItem(iA)]", "Could not delete item. Item name: iA", 1},
        {true, "Radio", "[DeleteGroup(Radio)]", "Could not delete group. Group name: Radio", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused.toStdString());
        progman->log.clear();
        // Matches the whole command text, so a row whose text differs from what is sent would
        // refuse nothing and end in "no exception".
        progman->refuse = [&](const QString& command) { return command == c.refused; };
        general["PMGroup"] = c.group;
        sections["PMGroup"] = {"a.exe=iA", "b.exe=iB", "c.exe=iC"};
        uninstall = c.uninstall;
        try {
            run("PMGroup");
            ADD_FAILURE() << "no exception";
        } catch (const EProgManError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(progman->commands().size(), c.sent_before);
        // The TProgMan was freed on the way out: its link is closed.
        EXPECT_EQ(progman->log.last(), QString("close"));
    }
}

TEST_F(ProgramGroup, NameThatWouldSplitTheCommandIsNotSent) {
    // Program Manager's language has no escape; these would end the command
    // early and smuggle in another one or another argument.
    general["PMGroup"] = "Radio";
    const std::vector<std::pair<QString, QString>> cases = {
        {"a.exe=ix\")][DeleteGroup(Other)][ShowGroup(\"y",
         "Could not add item. Item: ix\")][DeleteGroup(Other)][ShowGroup(\"y"},
        {"a.exe=ix\", evil", "Could not add item. Item: ix\", evil"},
    };
    for (const auto& [line, message] : cases) {
        progman->log.clear();
        sections["PMGroup"] = {line};
        try {
            run("PMGroup");
            ADD_FAILURE() << "no exception";
        } catch (const EProgManError& e) {
            EXPECT_EQ(e.Message(), message);
        }
        // CreateGroup and two ShowGroups. The service refuses nothing here, so an AddItem that
        // reached it would have been logged as a fourth command.
        EXPECT_EQ(progman->commands().size(), 3);
    }
    // Quoted, such a group name stays one argument of one command.
    progman->log.clear();
    general["PMGroup"] = "Radio)][DeleteGroup(Other";
    sections["PMGroup"] = {};
    run("PMGroup");
    EXPECT_EQ(progman->commands().front(), "[CreateGroup(\"Radio)][DeleteGroup(Other\")]");
}

// Commas, round or square brackets and a blank at either end call for quotes; a blank inside, as
// in "Radio Tuner", does not.
TEST_F(ProgramGroup, NamesThatWouldBeCutOrSplitAreQuotedOthersGoAsTheyAre) {
    const struct {
        const char* name;
        const char* written;
    } cases[] = {
        {"Radio", "Radio"},         {"Radio Tuner", "Radio Tuner"},
        {"Grp,One", "\"Grp,One\""}, {"Radio (FM)", "\"Radio (FM)\""},
        {"A)]B", "\"A)]B\""},       {"[x]", "\"[x]\""},
        {" Lead", "\" Lead\""},     {"Trail ", "\"Trail \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        progman->log.clear();
        TProgMan pm;
        pm.CreateGroup(c.name);
        pm.DeleteItem(c.name);
        // The caption is quoted whatever it holds, while the command line and icon path follow the
        // rule above: "Radio" gives AddItem(Radio, "Radio", Radio).
        pm.AddItem(c.name, c.name);
        const QString w = c.written;
        EXPECT_EQ(progman->commands(),
                  (QStringList{"[CreateGroup(" + w + ")]", "[ShowGroup(" + w + ", 1)]",
                               "[DeleteItem(" + w + ")]",
                               "[AddItem(" + w + ", \"" + c.name + "\", " + w + ")]"}));
    }
}

// Uses no fixture, because the check works on the names alone and needs no service.
TEST(CheckProgManNames, LineBreaksAndQuotesThatCannotBeCarriedAreRefusedWithTheGroupsMessage) {
    using Items = QList<std::pair<QString, QString>>;
    // An item's error names its caption even when the command line is at fault, as in the last
    // row, where the quote is in the path but the message says "iPlain".
    const struct {
        QString group;
        Items items;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"Grp,One", {{"C:\\T\\A.EXE", "iCap,One"}, {"C:\\T\\B.EXE", "i (x) "}}, nullptr},
        {"Two\nLines", {}, "Could not create group. Group name: Two\nLines"},
        {"Say \"Hi\"", {}, "Could not create group. Group name: Say \"Hi\""},
        {"Grp", {{"C:\\T\\A.EXE", "iCR\rhere"}}, "Could not add item. Item: iCR\rhere"},
        // A caption's quote is carried inside the add command's quotes...
        {"Grp", {{"C:\\T\\A.EXE", "iQ\"uote"}, {"C:\\T\\B.EXE", "iSay \"Hi\""}}, nullptr},
        {"Grp", {{"C:\\T\\A.EXE", "i\""}, {"C:\\T\\B.EXE", "i\"(x)\" "}}, nullptr},
        // ...unless a separator after it would end the caption there.
        {"Grp", {{"C:\\T\\A.EXE", "iA\", B"}}, "Could not add item. Item: iA\", B"},
        {"Grp", {{"C:\\T\\A.EXE", "iA\")]"}}, "Could not add item. Item: iA\")]"},
        {"Grp", {{"C:\\T\\\"A.EXE", "iPlain"}}, "Could not add item. Item: iPlain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group.toStdString());
        if (!c.message) {
            EXPECT_NO_THROW(CheckProgManNames(c.group, c.items));
            continue;
        }
        try {
            CheckProgManNames(c.group, c.items);
            ADD_FAILURE() << "accepted";
        } catch (const EProgManError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// CreateGroup accounts for two of the eight commands, and the text given to ExecuteCommand goes
// out as it is.
TEST_F(ProgramGroup, TProgManOperationsUseTheirTemplates) {
    TProgMan pm;
    pm.CreateGroup("G");
    pm.ShowGroup("G");
    pm.HideGroup("G");
    pm.DeleteItem("I");
    pm.AddItem("C", "I");
    pm.DeleteGroup("G");
    EXPECT_TRUE(pm.ExecuteCommand("[Reload()]"));
    EXPECT_EQ(progman->commands(),
              (QStringList{"[CreateGroup(G)]", "[ShowGroup(G, 1)]", "[ShowGroup(G, 1)]",
                           "[ShowGroup(G, 2)]", "[DeleteItem(I)]", "[AddItem(C, \"I\", C)]",
                           "[DeleteGroup(G)]", "[Reload()]"}));
}
