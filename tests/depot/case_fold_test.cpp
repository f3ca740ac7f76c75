#include "depot/case_fold.h"

#include <gtest/gtest.h>

#include <string>

namespace emw {
namespace {

TEST(CaseFold, SimpleFoldingOfEachKindOfCharacter) {
    struct Case {
        std::string text;
        std::string folded;
    };
    const Case cases[] = {
        {"Data/EMW.exe", "data/emw.exe"},
        {"\u00c4\u00d6\u00dc.txt", "\u00e4\u00f6\u00fc.txt"},  // Latin-1
        {"\u1e9e", "\u00df"},                                  // capital sharp s: status S
        {"\u03a3\u03c2\u03c3", "\u03c3\u03c3\u03c3"},          // sigma, final sigma
        {"\u212a", "k"},                                       // Kelvin sign into ASCII
        {"\u0130", "\u0130"},  // dotted capital I has only full and Turkic foldings
        {"\u00df", "\u00df"},  // sharp s folds to "ss" only in full folding
        {"\U00010400", "\U00010428"},  // Deseret, outside the first plane
        {"\u65e5\u672c", "\u65e5\u672c"},
        // Bytes that are not UTF-8 each become U+FFFD, as Windows converts them.
        {"a\xff", "a\ufffd"},
        {"\xc3", "\ufffd"},                  // truncated
        {"\xc0\xaf", "\ufffd\ufffd"},        // overlong '/'
        {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},  // surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
}

}  // namespace
}  // namespace emw
