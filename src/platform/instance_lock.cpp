#include "platform/instance_lock.h"

#include <algorithm>

#include "depot/file_util.h"
#include "depot/sha256.h"

namespace emw {

namespace fs = std::filesystem;

std::string instance_key_of_text(std::string_view normalised_root) {
    std::string text(normalised_root);
    // A drive root "C:\" keeps "C:"; a lone "/" stays as it is.
    while (text.size() >= 2 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    text = ascii_lower(text);
    std::replace(text.begin(), text.end(), '/', '\\');
    return sha256_hex(text).substr(0, 16);
}

std::string instance_key(const fs::path& root) {
    return instance_key_of_text(path_to_utf8(normalise_root(root)));
}

}  // namespace emw
