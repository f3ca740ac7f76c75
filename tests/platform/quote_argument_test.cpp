#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace emw {
namespace {

struct QuoteCase {
    const char* text;
    const char* quoted;
};

// The rules by which a Windows command line is split into arguments.
const QuoteCase kQuoteCases[] = {
    {"plain", "plain"},
    {"--devkit", "--devkit"},
    {"C:\\Games\\Emberwake\\EMWUpdate.exe", "C:\\Games\\Emberwake\\EMWUpdate.exe"},
    {"", "\"\""},
    {"with space", "\"with space\""},
    {"tab\there", "\"tab\there\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"\"", "\"\\\"\""},
    {"a\\\"b", "\"a\\\\\\\"b\""},                  // one backslash before a quote: 3 and the quote
    {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},            // two backslashes before a quote: 5
    {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // a trailing backslash is doubled
    {"dir with space\\\\", "\"dir with space\\\\\\\\\""},
    {"a\\b c", "\"a\\b c\""},                      // backslashes before other characters stay
    {"trailing\\", "trailing\\"},                  // not quoted, so nothing to double
    {"new\nline", "new\nline"},                    // only space, tab and quote force quotes
};

TEST(QuoteArgument, FollowsTheCommandLineSplittingRules) {
    for (const QuoteCase& c : kQuoteCases) {
        EXPECT_EQ(quote_argument(std::string_view(c.text)), c.quoted) << c.text;
    }
}

TEST(QuoteArgument, Utf16OverloadQuotesTheSameWay) {
    for (const QuoteCase& c : kQuoteCases) {
        EXPECT_EQ(quote_argument(to_utf16(c.text)), to_utf16(c.quoted)) << c.text;
    }
    EXPECT_EQ(quote_argument(std::u16string_view(u"\u00e9t\u00e9 \u20ac")), u"\"\u00e9t\u00e9 \u20ac\"");
    EXPECT_EQ(quote_argument(std::u16string_view(u"\u00e9t\u00e9")), u"\u00e9t\u00e9");
}

TEST(SplitArguments, ReadsWindowsCommandLines) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"--devkit", {"--devkit"}},
        {"\"abc\" d e", {"abc", "d", "e"}},
        {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
        {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
        {"a\"b\"\" c d", {"ab\" c d"}},
        {"\"\" x", {"", "x"}},
        {"--channel beta\t--play", {"--channel", "beta", "--play"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_arguments(c.line), c.args) << c.line;
}

TEST(SplitArguments, UndoesQuoteArgument) {
    const std::vector<std::string> args = {
        "", "plain", "with space", "\"", "\\", "\\\\", "a\\\"b", "C:\\Program Files\\",
        "end\\\\", " lead", "trail ", "\t", "\"quoted\"", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "x\"\"y"};
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        line += quote_argument(std::string_view(arg));
    }
    EXPECT_EQ(split_arguments(line), args) << line;
}

TEST(ToUtf16, DecodesUtf8AndReplacesInvalidBytes) {
    struct Case {
        std::string text;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00e9"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},                       // a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},                                      // cut short at the end
        {"\xE2\x82" "x", u"\uFFFDx"},                               // one replacement per broken sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                              // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                    // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},          // above U+10FFFF
        {"\x80x", u"\uFFFDx"},                                      // stray continuation byte
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(to_utf16(c.text), c.utf16) << c.text;
}

}  // namespace
}  // namespace emw
