// Case folding of file names the way a case-insensitive file system compares them.
#pragma once

#include <string>
#include <string_view>

namespace emw {

// text with every character replaced by its Unicode simple case folding (one character for one,
// as in CaseFolding.txt statuses C and S), encoded as UTF-8 again. Bytes that do not form valid
// UTF-8 each become U+FFFD, which is what Windows makes of them when it converts a name, so two
// names that differ only there name one file there too. Two names are the same file name when
// case is ignored exactly when their foldings are equal.
std::string fold_case(std::string_view text);

}  // namespace emw
