/*
 * Compares the bounded JSON reader with the JSON library's own parse: equal values for well-formed
 * texts and exact messages for faults. Texts just inside and just outside the nesting limit fix
 * where it lies, and texts holding two faults at once fix which one is reported. Failing calls run
 * inside error_text, which hands back the message for comparison.
 */
#include "depot/json_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_text.h"

namespace emw {
namespace {

using test::error_text;

const std::string kPrefix = "doc is not valid JSON: ";

// The depth counts the brackets open in the middle, so nested_arrays(2) is "[[]]" and the
// innermost array is empty.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// The bounded reader builds exactly what the library's own parse builds, for every kind of value
// and container shape (the builder places values itself, so a slip there shows up here).
TEST(JsonReader, BuildsTheSameValueAsThePlainParse) {
    // The two long integers are the ends of the unsigned and signed 64-bit ranges. Where a member
    // name repeats, the library keeps the last value, so the outer "dup" ends as [2].
    const std::vector<std::string> documents = {
        "null",
        "true",
        "-0",
        "\"\"",
        "18446744073709551615",
        "-9223372036854775808",
        "1.5e300",
        "[]",
        "{}",
        "[[], {}, [[]], [{}], {\"a\": []}]",
        R"({"b": 1, "a": [1, -2, 3.25, "x\u00e9\n\"", null, false], "c": {"d": {"e": []}}})",
        R"({"dup": 1, "dup": [2], "other": {"dup": "x", "dup": "y"}})",
        R"([{"a": 1}, {"a": 2}, [{"b": {}}], "last"])",
        "  \t\r\n{\"spaced\" : [ 1 , 2 ] }  \n",
        "\"Grüße \xf0\x9f\x94\xa5\"",
    };
    for (const std::string& text : documents) {
        EXPECT_EQ(parse_json_document(text, kPrefix), Json::parse(text)) << text;
    }
}

TEST(JsonReader, NestingLimitIsExact) {
    const std::string too_deep = kPrefix + "nesting deeper than 512 levels";
    EXPECT_EQ(parse_json_document(nested_arrays(512), kPrefix), Json::parse(nested_arrays(512)));
    EXPECT_EQ(error_text([] { parse_json_document(nested_arrays(513), kPrefix); }), too_deep);

    // Objects count like arrays, and the limit applies wherever the nesting sits.
    std::string objects;
    // These objects use up the 512 levels, so the empty array inside them is level 513 and is what
    // fails.
    for (int i = 0; i < 512; ++i) objects += "{\"k\":";
    objects += "[]" + std::string(512, '}');
    EXPECT_EQ(error_text([&] { parse_json_document(objects, kPrefix); }), too_deep);
    EXPECT_EQ(error_text([&] { parse_json_document("[1, {}, " + nested_arrays(513) + "]", kPrefix); }),
              too_deep);

    // The depth message comes back as given, without the "p: " prefix passed beside it.
    EXPECT_EQ(error_text([] { parse_json_bounded("[[[]]]", 2, "p: ", "too deep"); }), "too deep");
    EXPECT_EQ(parse_json_bounded("[[]]", 2, "p: ", "too deep"), Json::parse("[[]]"));
}

// Faults are reported in the order they occur in the text, with the library's own description.
TEST(JsonReader, FirstFaultInTheTextWins) {
    EXPECT_EQ(error_text([] { parse_json_document("[1,]" + nested_arrays(600), kPrefix); }),
              kPrefix +
                  "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
                  "while parsing value - unexpected ']'; expected '[', '{', or a literal");
    // Bracket 513 comes before the "x", so the depth is reported and not the bad literal.
    EXPECT_EQ(error_text([] { parse_json_document(std::string(600, '[') + "x", kPrefix); }),
              kPrefix + "nesting deeper than 512 levels");
    EXPECT_EQ(error_text([] { parse_json_document("[1e400]", kPrefix); }),
              kPrefix + "[json.exception.out_of_range.406] number overflow parsing '1e400'");
    EXPECT_EQ(error_text([] { parse_json_document("{} x", kPrefix); }),
              kPrefix +
                  "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
                  "while parsing value - invalid literal; last read: '{} x'; expected end of input");
    // The explicit length keeps the NUL and the bracket after it, which a plain C string would cut
    // off.
    EXPECT_EQ(error_text([] { parse_json_document(std::string("[]\0[", 4), kPrefix); }),
              kPrefix + "unexpected NUL byte at offset 2");
}

}  // namespace
}  // namespace emw
