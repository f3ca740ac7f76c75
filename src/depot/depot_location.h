// Depot locations (https, http, file:// or a folder) and the two fetches the program uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "depot/http.h"

namespace emw {

struct DepotLocation {
    std::string base;               // web: URL ending in '/'; folder: the folder as UTF-8 text
    std::filesystem::path folder;   // folder depots only
    bool local = false;             // folder depot (file:// URL or plain path)
};

// Largest document fetch_text accepts into memory unless the caller names a smaller limit.
inline constexpr std::uint64_t kMaxDocumentBytes = 32ull * 1024 * 1024;

// Parses a --depot value. Throws Error "Invalid depot location '<text>': '%zz' is not a percent
// escape ..." for a '%' in a file:// value whose next two characters start no hexadecimal number,
// and Error "Invalid depot location '<text>': the file URL names the host '<host>'; ..." for a
// file URL whose host is neither empty nor "localhost".
DepotLocation parse_depot_location(std::string_view text);

// base + relative path for web depots; the folder joined with it (as UTF-8) for folder depots.
std::string depot_url(const DepotLocation& depot, std::string_view relative_path);

// "objects/" + first two digits + "/" + the digest.
std::string object_path(std::string_view sha256_hex);

// A whole document. Throws Error: "Not found in depot: <rel>", "The update server answered HTTP
// <status> for <rel>", "Cannot reach the update server: <error>", the file reading texts, or
// "<rel> is larger than <limit>; the update server is not trusted with more" past max_bytes.
// not_found, when given, is cleared first and set when the document does not exist.
std::string fetch_text(const DepotLocation& depot, std::string_view relative_path,
                       const http::Options& options, bool* not_found = nullptr,
                       std::uint64_t max_bytes = kMaxDocumentBytes);

// How a file fetch ended. Callers decide on the status; the text is for the user.
enum class FetchStatus {
    Ok,
    Failed,        // not found, an HTTP error status, no answer, a local copy that failed
    Cancelled,     // the cancel flag or the progress callback stopped it
    RangeRefused,  // HTTP 416: the resume offset lies beyond the object; start over from zero
    TooLarge,      // the answer grew past options.max_bytes and was abandoned
};

struct FetchResult {
    FetchStatus status = FetchStatus::Ok;
    std::string error;  // empty for Ok; otherwise what went wrong, in words for the user

    bool ok() const { return status == FetchStatus::Ok; }
    bool operator==(const FetchResult&) const = default;
};

// A file into destination. Failed texts: "Not found in depot: <rel>", "HTTP <status> for <rel>",
// "Cannot copy <source> to <destination>: <reason>" (system_error_text) or the HTTP client's
// text. Folder depots always copy the whole file. Never throws for transfer failures.
FetchResult fetch_to_file(const DepotLocation& depot, std::string_view relative_path,
                          const std::filesystem::path& destination, const http::Options& options);

}  // namespace emw
