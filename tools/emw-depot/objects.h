// Depot objects: the zlib stream (RFC 1950) of one file's content, named by the SHA-256 of the
// content. Compressing and checking both stream through fixed buffers, so memory does not grow
// with the size of a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace emw::depot_tool {

inline constexpr int kDefaultLevel = 6;

struct StoredObject {
    std::string sha256;       // of the content
    std::uint64_t size = 0;   // bytes of content read
    std::uint64_t csize = 0;  // bytes of the object now in the depot
    bool added = false;       // false when the depot already held a sound object of that name
};

// One worker's buffers and deflate state, reused for every file it compresses.
class ObjectWriter {
public:
    // level: zlib level 1..9.
    explicit ObjectWriter(int level = kDefaultLevel);
    ~ObjectWriter();
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Reads source once, hashing and compressing it into temporary (a path in the depot's file
    // system), then moves the result to depot / object_path(sha256) unless the depot already
    // holds a sound object of that name (one whose size matches, or that inflates to the same
    // content); a damaged one is replaced. The temporary file never remains. Throws Error
    // "Cannot open <path>", "Cannot read <path>", "Cannot write <path>" or "Cannot move ...".
    StoredObject store(const std::filesystem::path& source, const std::filesystem::path& depot,
                       const std::filesystem::path& temporary);

    // SHA-256 and size of source's content, read once through the writer's buffer (links are
    // not followed). Throws Error "Cannot open <path>" / "Cannot read <path>".
    std::pair<std::string, std::uint64_t> hash(const std::filesystem::path& source);

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct ObjectCheck {
    std::string sha256;       // of the inflated content
    std::uint64_t size = 0;   // inflated bytes
    std::uint64_t csize = 0;  // compressed bytes read
    std::string error;        // empty when the file is one complete zlib stream
};

// Inflates the zlib stream in path, hashing what it yields. Never throws: an unreadable file, a
// damaged or cut stream, or data after the stream's end is described in error ("Cannot open
// <path>", "Cannot read <path>", "corrupt compressed object", "truncated compressed object",
// "data after the end of the compressed stream").
ObjectCheck check_object_file(const std::filesystem::path& path);

}  // namespace emw::depot_tool
