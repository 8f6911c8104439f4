/*
 * Exercises parse_commands from three sides: a table of strings with their exact expected
 * commands, a table of strings that must be refused as a whole, and a stress test with very long
 * and random input. The first two pin down what the grammar means, while the third checks running
 * time and that odd input neither crashes the parser nor yields a nameless command.
 */
#include "platform/progman/progman_commands.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRandomGenerator>

using platform::progman::Command;
using platform::progman::parse_commands;

TEST(ProgManCommands, ParsesTheLanguage) {
    struct Case {
        QString text;
        std::vector<Command> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"[CreateGroup(Radio)]", {{"CreateGroup", {"Radio"}}}},
        {"[ShowGroup(Radio, 1)]", {{"ShowGroup", {"Radio", "1"}}}},
        {" [CreateGroup( Radio )]\r\n [ ShowGroup ( Radio ,1 ) ] ",
         {{"CreateGroup", {"Radio"}}, {"ShowGroup", {"Radio", "1"}}}},
        {"[AddItem(C:\\TUNER\\radio.exe, \"iFM Tuner\", C:\\TUNER\\radio.exe)]",
         {{"AddItem", {"C:\\TUNER\\radio.exe", "iFM Tuner", "C:\\TUNER\\radio.exe"}}}},
        // A quote closes an argument only before a comma or the command's end.
        {"[AddItem(x, \"Say \"Hi\"\", x)]", {{"AddItem", {"x", "Say \"Hi\"", "x"}}}},
        {"[AddItem(x, \"a\") b\", x)]", {{"AddItem", {"x", "a\") b", "x"}}}},
        {"[AddItem(x, \"two\nlines; $`%\\\", x)]", {{"AddItem", {"x", "two\nlines; $`%\\", "x"}}}},
        {"[CreateGroup(Radio (FM))]", {{"CreateGroup", {"Radio (FM)"}}}},
        {"[CreateGroup(\"Radio, FM\")]", {{"CreateGroup", {"Radio, FM"}}}},
        {"[ExitProgman][Reload()]", {{"ExitProgman", {}}, {"Reload", {}}}},
        {"[A(,)][B(\"\")][C( \"x\" , y )]", {{"A", {"", ""}}, {"B", {""}}, {"C", {"x", "y"}}}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_commands(c.text);
        // Must be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(parsed) << c.text.toStdString();
        EXPECT_EQ(*parsed, c.expected) << c.text.toStdString();
    }
}

TEST(ProgManCommands, RejectsMalformedStringsWhole) {
    // Some of these fail late: in "[A(x))]x" the command itself parses, with the argument "x)",
    // and only the trailing x makes the string invalid.
    const QStringList broken = {
        "CreateGroup(x)", "[CreateGroup(x)", "[CreateGroup(x]", "[(x)]",
        "[A(\"x)]",       "[A(x)] junk",     "[A(x)][",         "[1A()]",
        "[A(x)y]",        "[A(\"x\" y)]",    "[A(x)",           "[]",
        "[A(x))]x",       "[A(\"x\"",
    };
    for (const QString& text : broken) EXPECT_FALSE(parse_commands(text)) << text.toStdString();
}

TEST(ProgManCommands, SurvivesHostileInputInLinearTime) {
    // Long runs of the characters the parser looks ahead over.
    const QStringList patterns = {"[A(\"", "\" ", ") ", "[", "\"", ",", "(", " ", ")]"};
    for (const QString& unit : patterns) {
        // The open "[A(" puts the run inside an argument list, where the lookahead happens.
        // Rescanning the rest at each of 200,000 repeats would take billions of steps and overrun
        // the limit below.
        const QString text = QStringLiteral("[A(") + unit.repeated(200000);
        QElapsedTimer timer;
        timer.start();
        parse_commands(text);
        EXPECT_LT(timer.elapsed(), 2000) << unit.toStdString();
    }
    // The fixed seed makes each run try the same strings, so a failure can be reproduced.
    QRandomGenerator random(7);
    const QString alphabet = QStringLiteral("[](),\" \nAa1\\");
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // Lengths run from 0 to 39.
        const int length = random.bounded(40);
        for (int i = 0; i < length; ++i) text += alphabet[random.bounded(int(alphabet.size()))];
        const auto parsed = parse_commands(text);
        // Rejection is a valid outcome for random text; only accepted strings have something to
        // check.
        if (!parsed) continue;
        for (const Command& command : *parsed) ASSERT_FALSE(command.name.isEmpty());
    }
}
