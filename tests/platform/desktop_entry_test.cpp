/*
 * Checks the text forms of a desktop entry one layer at a time and then as round trips. Writing
 * goes through two layers: an argument is first quoted for the command line, and the joined line
 * is then escaped as a value of the file. parse_desktop_exec undoes both. desktop_entry_value only
 * finds a key and hands back its text still escaped, so a caller passes Exec on to
 * parse_desktop_exec and other values to desktop_unescape_value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop_entry.h"

namespace emw {
namespace {

// This is the argument layer alone: a\b gains one backslash here, and the value layer doubles them
// later. A percent sign is doubled but does not call for quotes, so 50% stays bare as 50%%. An
// empty argument needs its quotes, or it would vanish from the line.
TEST(DesktopQuoteArgument, QuotesReservedCharactersAndEscapesInsideQuotes) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    const Case cases[] = {
        {"--devkit", "--devkit"},
        {"/home/player/Games/Emberwake/EMWUpdate.exe", "/home/player/Games/Emberwake/EMWUpdate.exe"},
        {"", "\"\""},
        {"/a b/c", "\"/a b/c\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"cost $5", "\"cost \\$5\""},
        {"`id`", "\"\\`id\\`\""},
        {"a\\b", "\"a\\\\b\""},
        {"it's", "\"it's\""},
        {"a;b&c|d", "\"a;b&c|d\""},
        {"~/x", "\"~/x\""},
        {"key=value", "\"key=value\""},
        {"50%", "50%%"},
        {"%f", "%%f"},
        {"a b%", "\"a b%%\""},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_quote_argument(c.text), c.quoted) << c.text;
}

TEST(DesktopExecValue, LiteralBackslashInQuotesTakesFourInTheFile) {
    // The one backslash becomes two by quoting and four by value escaping; the eight in this
    // literal are those four, escaped once more for C++.
    EXPECT_EQ(desktop_exec_value({"/games/a\\b", "--devkit"}), "\"/games/a\\\\\\\\b\" --devkit");
}

TEST(DesktopExecValue, NastyArgumentsSurviveTheRoundTrip) {
    // Each argument aims at a different loss: the empty one could vanish, outer and double spaces
    // could be taken as separators, and %u could be read as a field code. Two backslashes and an s
    // must not come back as a backslash and a space, which happens if \s is unescaped without
    // first pairing the backslashes.
    const std::vector<std::string> exec = {
        "/home/pl ayer/G\"am\"es/$HOME/`id`/back\\slash/\xC3\x89mber wake/EMWUpdate.exe",
        "",
        "--devkit",
        "two  spaces",
        " leading",
        "trailing ",
        "new\nline",
        "tab\there",
        "cr\rhere",
        "100%",
        "%u",
        "\\",
        "\\\\s",
        "\"",
        "'single'",
        "*?#()<>|&;~",
        "a=b",
    };
    // A raw line break would end the Exec line and turn the rest of the command into another line
    // of the entry, so the breaks have to travel as escapes.
    const std::string value = desktop_exec_value(exec);
    EXPECT_EQ(value.find('\n'), std::string::npos) << "Exec must stay one line";
    EXPECT_EQ(value.find('\r'), std::string::npos);
    EXPECT_EQ(parse_desktop_exec(value), exec) << value;
}

TEST(ParseDesktopExec, ReadsHandWrittenCommandLines) {
    EXPECT_EQ(parse_desktop_exec("/usr/bin/emw --play"), (std::vector<std::string>{"/usr/bin/emw", "--play"}));
    EXPECT_EQ(parse_desktop_exec("  \"/opt/my games/emw\"   --channel  beta "),
              (std::vector<std::string>{"/opt/my games/emw", "--channel", "beta"}));
    // A quoted empty string counts as an argument, while the runs of spaces in the line above
    // produce none.
    EXPECT_EQ(parse_desktop_exec("emw \"\""), (std::vector<std::string>{"emw", ""}));
    // The text holds four backslashes: unescaping the value leaves two, and unquoting leaves one.
    EXPECT_EQ(parse_desktop_exec("\"a\\\\\\\\b\""), (std::vector<std::string>{"a\\b"}));
    EXPECT_EQ(parse_desktop_exec("emw 100%%"), (std::vector<std::string>{"emw", "100%"}));
    EXPECT_TRUE(parse_desktop_exec("").empty());
}

TEST(DesktopEscapeValue, KeepsAnyTextOnOneLineWithItsSpaces) {
    // The checks below call front() and back(), so a text added here must not escape to an empty
    // string.
    for (const std::string text : {"plain", " lead", "trail  ", "  ", "a\\b", "new\nline\ttab\rcr", "\\s",
                                   "\xC3\xA9t\xC3\xA9"}) {
        const std::string escaped = desktop_escape_value(text);
        EXPECT_EQ(escaped.find('\n'), std::string::npos);
        // Spaces around a value are dropped when an entry is read, so outer ones must be written
        // as escapes to survive.
        EXPECT_NE(escaped.front(), ' ');
        EXPECT_NE(escaped.back(), ' ');
        EXPECT_EQ(desktop_unescape_value(escaped), text) << escaped;
    }
}

TEST(DesktopEntryValue, FindsKeysOfTheDesktopEntryGroupOnly) {
    // Every wrong Exec stands before the right one, so taking the first match would fail: one is
    // in another group, one has a locale suffix and one is commented out. Comment exists only
    // after the next group header, which ends the search. The right line ends in \r\n, and the \r
    // must not become part of the value.
    const std::string text =
        "# a comment\n"
        "[Other Group]\n"
        "Exec=/wrong\n"
        "[Desktop Entry]\n"
        "Name = Emberwake\n"
        "Exec[de]=/also/wrong\n"
        "# Exec=/commented\n"
        "Exec=/right --play\r\n"
        "[Desktop Action devkit]\n"
        "Comment=not this one\n";
    EXPECT_EQ(desktop_entry_value(text, "Exec"), "/right --play");
    EXPECT_EQ(desktop_entry_value(text, "Name"), "Emberwake");
    EXPECT_FALSE(desktop_entry_value(text, "Comment"));
    EXPECT_FALSE(desktop_entry_value("Exec=/no/group\n", "Exec"));
    EXPECT_FALSE(desktop_entry_value("", "Exec"));
}

TEST(DesktopEntryText, WritesAnApplicationEntryThatReadsBack) {
    DesktopEntry entry;
    entry.name = "Emberwake Devkit";
    entry.comment = "Emberwake modding devkit";
    entry.exec = {"/games/my \"emberwake\"/EMWUpdate.exe", "--devkit"};
    // The space at the end is deliberate: it reads back only if Path is escaped when written.
    entry.path = "/games/my \"emberwake\" ";
    entry.icon = "/games/my \"emberwake\"/EMWUpdate.exe";
    entry.icon_index = 1;
    const std::string text = desktop_entry_text(entry);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_EQ(desktop_entry_value(text, "Name"), "Emberwake Devkit");
    EXPECT_EQ(desktop_entry_value(text, "Comment"), "Emberwake modding devkit");
    // With value_or a missing key shows up as a failed comparison instead of an access to an empty
    // optional.
    EXPECT_EQ(parse_desktop_exec(desktop_entry_value(text, "Exec").value_or("")), entry.exec);
    EXPECT_EQ(desktop_unescape_value(desktop_entry_value(text, "Path").value_or("")), entry.path);
    EXPECT_EQ(desktop_unescape_value(desktop_entry_value(text, "Icon").value_or("")), entry.icon);
    EXPECT_EQ(desktop_entry_value(text, "X-Emberwake-IconIndex"), "1");
}

}  // namespace
}  // namespace emw
