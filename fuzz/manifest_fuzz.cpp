// The manifest reader and the path rule on hostile bytes. An accepted manifest must hold only
// paths that pass the path rule, and must read back equal after it is written out; a path the
// rule accepts never leaves its folder.
#include <cstdint>
#include <string>

#include "depot/error.h"
#include "depot/manifest.h"
#include "fuzz_check.h"

using emw::fuzz::require;

namespace {

void check_path_rule(std::string_view path) {
    std::string reason;
    if (!emw::check_rel_path(path, &reason)) {
        require(!reason.empty(), "a refused path has a reason");
        return;
    }
    require(!path.empty() && path.front() != '/' && path.back() != '/', "no leading or trailing /");
    require(path.find('\\') == std::string_view::npos, "no backslash");
    require(path.find(':') == std::string_view::npos, "no drive letter or stream");
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(start, slash - start);
        require(segment != ".." && segment != "." && !segment.empty(), "no dot or empty segment");
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = emw::fuzz::as_text(data, size);
    check_path_rule(text);

    emw::Manifest manifest;
    try {
        manifest = emw::parse_manifest(text);
    } catch (const emw::Error&) {
        return 0;
    }
    for (const emw::FileEntry& file : manifest.files) {
        require(emw::check_rel_path(file.path), "every accepted file passes the path rule");
        require(emw::is_sha256_hex(file.sha256), "every accepted digest is 64 hex digits");
    }
    std::string written;
    try {
        written = emw::manifest_to_json(manifest);
    } catch (const emw::Error&) {
        return 0;  // text that is not UTF-8 is refused on writing, with its own message
    }
    require(emw::parse_manifest(written) == manifest, "a written manifest reads back equal");
    return 0;
}
