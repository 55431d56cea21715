// The console's help: one section per command letter, all of them for "?".
#include <cstdio>
#include <cstring>

#include "zr_test.h"

namespace {

// Prints the usage text from tables of fixed strings, one table for each command letter.
// zr_test_help writes the heading, then walks kSections and passes each chosen table to
// print_lines, which prints up to the null pointer at its end. The highlighted strings carry their
// own colour codes and line end, and print_lines recognises them by this prefix, so the tables and
// the printing must agree on it.
#define ZR_TEST_YELLOW "\33[33m"
// Both codes are macros so that the compiler can join them with the neighbouring literals into one
// string; a constant could not be used that way.
#define ZR_TEST_RESET "\33[0m"

// Ties a letter to its table. Upper and lower case are different commands, so "c" and "C" have
// separate entries. No length is stored, so a table without its closing nullptr would be read past
// its end.
struct Section {
    char letter;
    const char *const *lines; // NULL-terminated; "" is an empty line
};

// Not listed in kSections: zr_test_help prints it first, and only for the full help.
const char *const kQuit[] = {"?            prints a help message", "q            Quit", "", nullptr};
const char *const kRefLevel[] = {"b N B        Set tx signal reference level for channel N to B dbu",
                                 "b N -        Clear tx signal reference level for channel N",
                                 "b 0 B        Set tx signal reference level for all channels to B dbu",
                                 "b 0 -        Clear tx signal reference level for all channels N",
                                 "",
                                 nullptr};
// Has no empty string at its end, so in the full help the section for "c" follows with no gap. The
// tables for "D" and "O" do the same ahead of "d" and "o".
const char *const kClose[] = {"C close current connection", nullptr};
const char *const kConfig[] = {"c +          Write the current device configuration",
                               "c -          Clear the current device configuration", "", nullptr};
const char *const kDomain[] = {"D .          Switch to the ADHOC domain", "D N          Switch to domain N",
                               "D 0          Switch to domain NONE", "D            List domains", nullptr};
const char *const kDevice[] = {
    "d t L F      Set device tx multicast performance properties to L microseconds and F frames per packet",
    "d r L F      Set device rx multicast performance properties to L microseconds and F frames per packet",
    "d u L F      Set device unicast performance properties to L microseconds and F frames per packet",
    "d A P        Set AES67 Multicast Prefix (e.g. d A 0xef450000, must start with 239.x.x.x)",
    "d t L        Set device tx audio delay to L microseconds",
    "d p          'Ping' the device (sends a no-op routing message and waits for a response)",
    "d !          Mark properties component as stale",
    "d            Display device information (properties,capabilities,status)",
    "",
    nullptr};
const char *const kEnable[] = {"e N +        Enable tx channel N", "e N -        Disable tx channel N", "",
                               nullptr};
// These forms are parsed by zr_test__txflow_command and have to change with it. Where [T] is left
// out, creating, modifying and deleting act on audio flows, while "!" and the bare letter cover
// all media types.
const char *const kTxFlows[] = {"f [T] + S    Create new transmit flow with S slots",
                                "f e + S      Create new transmit flow with S slots with encoding support",
                                "f s + S      Create new encrypted transmit flow with S slots",
                                "f + A N S    Create new AES67 transmit flow with id N, S slots",
                                "f [T] N      Modify transmit flow N",
                                "f [T] - N    Delete transmit flow N",
                                "f b -        Delete transmit flows (batch mode)",
                                "f [T] !      Mark transmit flow component as being stale",
                                "f [T]        Display all transmit flows of media type [T]",
                                "f            Display all transmit flows",
                                "             [T] is media type: au, vi, an",
                                "",
                                nullptr};
const char *const kGroups[] = {"G N          Show display group N information (ID and name)",
                               "G !          Mark display groups component as stale",
                               "G            List all display groups", "", nullptr};
// The four highlighted commands are those for which zr_test__rxflow_command prints its deprecation
// warning. Each of these strings ends with a line end and then the reset, so it must not get a
// second line end when printed.
const char *const kRxFlows[] = {
    ZR_TEST_YELLOW "g m N        Create a new multicast receive template on flow id N\n" ZR_TEST_RESET,
    ZR_TEST_YELLOW
    "g u N S      Create a new unicast receive template on flow id N with S slots\n" ZR_TEST_RESET,
    ZR_TEST_YELLOW "g * N        Replace channel associations for template with flow id N\n" ZR_TEST_RESET,
    ZR_TEST_YELLOW "g - N        Delete template with flow id N\n" ZR_TEST_RESET,
    "g b -        Delete receive flows (batch mode)",
    "g [T] !      Mark receive flow component as being stale",
    "g [T]        Display all receive flows of media type [T]",
    "g            Display all receive flows",
    "             [T] is media type: au, vi, an",
    "",
    nullptr};
// Colour code, text and reset form a single entry because no comma stands between them. A comma
// missing after the reset would join two entries into one string, and the second would lose its
// place in the table without a compiler error.
const char *const kLabels[] = {
    ZR_TEST_YELLOW "l N \"NAME\" + Add label NAME to tx channel N\n" ZR_TEST_RESET,
    ZR_TEST_YELLOW "l N \"NAME\" - Remove label NAME from tx channel N\n" ZR_TEST_RESET,
    ZR_TEST_YELLOW "l N          List labels for tx channel N\n" ZR_TEST_RESET,
    ZR_TEST_YELLOW "l !          Mark tx labels component as stale\n" ZR_TEST_RESET,
    ZR_TEST_YELLOW "l            List labels for all tx channels\n" ZR_TEST_RESET,
    "",
    nullptr};
const char *const kLabelIds[] = {ZR_TEST_YELLOW "L N -        Remove label N\n" ZR_TEST_RESET,
                                 ZR_TEST_YELLOW "L N          Display label N\n" ZR_TEST_RESET,
                                 ZR_TEST_YELLOW
                                 "L !          Mark tx labels component as stale\n" ZR_TEST_RESET,
                                 ZR_TEST_YELLOW "L            List all labels\n" ZR_TEST_RESET,
                                 "",
                                 nullptr};
const char *const kName[] = {"n NAME       Rename the device to NAME (closes the device handle)",
                             "n + NAME     Rename the device to NAME (does not close the device handle)",
                             "n -          Rename the device to its default name (closes the device handle)",
                             "n            Print the device's name",
                             "",
                             nullptr};
const char *const kOpen[] = {"O \"NAME\"     Open connection to device NAME",
                             "O 0xXXXXXXXX Open connection to device with the given domain routing ID",
                             "O A.B.C.D    Open connection to device at the given IP address",
                             "O            Open connection to the local device", nullptr};
const char *const kLoopback[] = {"o +          Enable network loopback",
                                 "o -          Disable network loopback", "", nullptr};
// The two literals of the first entry are joined by the compiler and print as one long line; the
// break is in the source only.
const char *const kRenameFile[] = {
    "R FILE       Batch rename audio rx channels from file FILE, where each line of "
    "the file is \"N NAME\" or just \"N\"",
    "", nullptr};
// The description column starts after 15 characters here, because the longest form, with [T], N
// and the quoted NAME, takes 14. An escaped quote counts as one character on the screen.
const char *const kRxChannels[] = {"r !            Mark rx channel component as stale",
                                   "r N m +        Mute rx channel N",
                                   "r N m -        Unmute rx channel N",
                                   "r [T] N \"NAME\" Set rx channel name",
                                   "r b \"\"         Set rx channel names (batch mode)",
                                   "r b s          Subscribe rx channels (batch mode)",
                                   "r              Display rx channel information",
                                   "               [T] is media type: au, vi, an",
                                   "",
                                   nullptr};
const char *const kSubscribeFile[] = {
    "S FILE       Batch subscribe audio rx channels from file FILE, where each "
    "line of the file is \"N NAME\" or just \"N\"",
    "", nullptr};
const char *const kSubscribe[] = {"s [T] N \"NAME\"   Subscribe rx channel N to network channel NAME",
                                  "s [T] N          Unsubscribe rx channel N",
                                  "                 [T] is media type: au, vi, an", "", nullptr};
// Both lines are highlighted one by one, as the colour is reset at the end of each string.
const char *const kLabelFile[] = {
    ZR_TEST_YELLOW
    "T FILE       Batch relabel audio tx channels from file FILE, where each line of the file is "
    "\"L N LABEL\" or just \"L\"\n" ZR_TEST_RESET,
    ZR_TEST_YELLOW "             L is label ID, N is channel ID\n" ZR_TEST_RESET, "", nullptr};
const char *const kTxChannels[] = {"t !              Mark tx channel component as stale",
                                   "t N m +          Mute tx channel N",
                                   "t N m -          Unmute tx channel N",
                                   "t [T] N \"NAME\"   Set tx channel name",
                                   "t b \"\"           Set tx channel names (batch mode)",
                                   "t                Display tx channel information",
                                   "                 [T] is media type: au, vi, an",
                                   "",
                                   nullptr};
const char *const kUpdate[] = {"u q          Query (or re-query) capabilities",
                               "u !          Invalidate and update all components",
                               "u            Update information for all stale components", "", nullptr};
const char *const kErrors[] = {"U TYPE +     Get and clear rxflow error field TYPE for all flows",
                               "U TYPE -     Get rxflow error field TYPE for all flows",
                               "U +          Get and clear rxflow error flags for all flows",
                               "U -          Get rxflow error flags for all flows",
                               "U N          Print rxflow error information for rx flow N",
                               "U            Print rxflow error information for all rx flows",
                               "",
                               nullptr};
const char *const kLockdown[] = {"x +          Put the device into lockdown",
                                 "x -          Take the device out of lockdown", "", nullptr};
// Differs only in case from the lockdown commands under "x", so both letters need their own entry
// in kSections.
const char *const kCancel[] = {"X            Cancel outstanding requests", "", nullptr};
const char *const kBatchMode[] = {"Z br +       Enable batch routing by resource",
                                  "Z br -       Disable batch routing by resource", "", nullptr};

// In the order of the full help.
const Section kSections[] = {
    {'b', kRefLevel},   {'C', kClose},         {'c', kConfig},    {'D', kDomain},    {'d', kDevice},
    {'e', kEnable},     {'f', kTxFlows},       {'G', kGroups},    {'g', kRxFlows},   {'l', kLabels},
    {'L', kLabelIds},   {'n', kName},          {'O', kOpen},      {'o', kLoopback},  {'R', kRenameFile},
    {'r', kRxChannels}, {'S', kSubscribeFile}, {'s', kSubscribe}, {'T', kLabelFile}, {'t', kTxChannels},
    {'u', kUpdate},     {'U', kErrors},        {'x', kLockdown},  {'X', kCancel},    {'Z', kBatchMode},
};

// The loop tests the pointer and not the text, so an empty string prints an empty line and only
// nullptr ends the table. puts adds a line end and fputs does not; sending a highlighted string
// through puts would leave an extra empty line after it.
void print_lines(const char *const *lines)
{
    for (; *lines; ++lines) {
        // Highlighted lines carry their own new line before the colour reset.
        if (std::strncmp(*lines, ZR_TEST_YELLOW, std::strlen(ZR_TEST_YELLOW)) == 0)
            std::fputs(*lines, stdout);
        else
            std::puts(*lines);
    }
}

} // namespace

// 0 selects the full help, and a letter selects its own section, as when the flow commands pass
// "f" or "g" for a line they can't read. The heading is printed in each case, so a letter without
// a section gives the heading alone.
void zr_test_help(char letter)
{
    // The literals around the colour codes are joined into one string. The spaces stand inside the
    // coloured part, which keeps the words on both sides apart.
    std::puts("Warning: Commands highlighted in" ZR_TEST_YELLOW " YELLOW " ZR_TEST_RESET
              "showcase deprecated APIs that will be removed in future releases.");
    // The line end in the text comes on top of the one that puts adds, which leaves an empty line
    // below.
    std::puts("See tarvo/routing_deprecated.h for more information.\n");
    std::puts("Usage:\n");
    if (letter == 0)
        print_lines(kQuit);
    // Runs through the whole table without stopping at a match, so the same loop serves one letter
    // and the full help, and the order of kSections is the order on the screen.
    for (const Section &s : kSections) {
        if (letter == 0 || letter == s.letter)
            print_lines(s.lines);
    }
}
