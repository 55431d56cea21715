// The dispatcher without a device: help texts, unknown and empty lines, and every command letter
// on a console that has nothing open (nothing may crash or be sent).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console_fixture.h"
#include "zr_test.h"

using routecon_test::captured;
using routecon_test::matches_golden;

namespace {

std::string dispatch(zr_test_t *console, std::string line)
{
    return captured([&] { zr_test_process_line(console, line.data()); });
}

TEST(RouteconDispatch, HelpTexts)
{
    zr_test_t console;
    zr_test_init(&console);
    EXPECT_TRUE(matches_golden("help_all.txt", dispatch(&console, "?")));
    // A line that matches none of a letter's forms prints that letter's section.
    EXPECT_TRUE(matches_golden("help_g.txt", dispatch(&console, "g 5 1")));
    EXPECT_EQ(dispatch(&console, "Z br"), dispatch(&console, "Z br *"));
}

// Each letter's help is its own piece of the full help: the full help is the common head, the lines
// of "?" and "q", then every letter's section in order, each beginning with its letter.
TEST(RouteconDispatch, EachLetterHelpIsItsPieceOfTheFullHelp)
{
    const auto help = [](char letter) { return captured([&] { zr_test_help(letter); }); };
    const std::string head = help('k'); // no such letter: the head alone
    ASSERT_EQ(head.rfind("Warning: ", 0), 0u);
    EXPECT_EQ(help('q'), head); // "?" and "q" show in the full help only
    EXPECT_EQ(help('?'), head);
    std::string all = head + "?            prints a help message\nq            Quit\n\n";
    for (const char letter : std::string("bCcDdefGglLnOoRrSsTtuUxXZ")) {
        SCOPED_TRACE(letter);
        const std::string text = help(letter);
        ASSERT_EQ(text.rfind(head, 0), 0u);
        std::string section = text.substr(head.size());
        all += section;
        if (section.rfind("\33[33m", 0) == 0)
            section.erase(0, 5);
        ASSERT_FALSE(section.empty());
        EXPECT_EQ(section[0], letter);
    }
    EXPECT_EQ(help(0), all);
}

TEST(RouteconDispatch, UnknownAndEmptyLines)
{
    zr_test_t console;
    zr_test_init(&console);
    EXPECT_EQ(dispatch(&console, "  k is not a command "), "Unknown command 'k'\nType '?' for help\n");
    EXPECT_EQ(dispatch(&console, " \t "), "Type '?' for help\n");
    EXPECT_EQ(dispatch(&console, ""), "Type '?' for help\n");
}

TEST(RouteconDispatch, EveryLetterWithoutADevice)
{
    zr_test_t console;
    zr_test_init(&console);
    // Prompts read nothing: end of input at once.
    FILE *none = std::fopen("/dev/null", "r");
    zr_test_set_input(none);
    const char *const lines[] = {
        "b 1 4",
        "b 0 -",
        "c +",
        "c -",
        "d",
        "d t 1000 16",
        "d A 0xef450000",
        "d t 500",
        "d p",
        "d !",
        "e 1 +",
        "f",
        "f au",
        "f + 2",
        "f s + 2",
        "f e + 2",
        "f vi + 1",
        "f + A 3 2",
        "f - 1",
        "f b -",
        "f vi - 2",
        "f 4",
        "f vi 4",
        "f au !",
        "f !",
        "g",
        "g au",
        "g u 1 2",
        "g m 1",
        "g * 1",
        "g - 1",
        "g b -",
        "g au !",
        "G",
        "G 1",
        "G !",
        "l",
        "l 1",
        "l 1 !",
        "l !",
        "l 1 \"A\" +",
        "L",
        "L 1",
        "L 1 -",
        "L !",
        "n",
        "n + amp",
        "n -",
        "o +",
        "r",
        "r 1 m +",
        "r 1 \"A\"",
        "r au 1 \"A\"",
        "r b s",
        "r b \"\"",
        "r 1 !",
        "r !",
        "s 1 \"a@b\"",
        "s 1",
        "s au 1",
        "t",
        "t 1 m -",
        "t 1 \"A\"",
        "t 1 \"\"",
        "t b \"\"",
        "t 1 !",
        "t !",
        "u",
        "u q",
        "u !",
        "U",
        "U 1",
        "U +",
        "U 3 -",
        "U 10 -",
        "D",
        "D .",
        "D 0",
        "O",
        "O 0x1F",
        "O 10.0.0.7",
        "O \"amp\"",
        "x",
        "x +",
        "X",
        "C",
        "q",
    };
    for (const char *line : lines) {
        const std::string out = dispatch(&console, line);
        EXPECT_EQ(out.find("Unknown command"), std::string::npos) << line;
    }
    EXPECT_TRUE(g_test_quit);
    // A TYPE beyond the error types is no "U TYPE +/-" line (it was cast to the type enumeration).
    EXPECT_EQ(dispatch(&console, "U 10 -").rfind("Error getting flow with id 10: ", 0), 0u);
    zr_test_set_input(nullptr);
    std::fclose(none);
}

} // namespace
