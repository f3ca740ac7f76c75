#include "depot/depot_location.h"

#include <limits>
#include <optional>
#include <system_error>

#include "depot/error.h"
#include "depot/file_util.h"
#include "platform/files.h"

namespace emw {
namespace fs = std::filesystem;

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The two characters after a '%' read as a hexadecimal number: leading blanks and a sign are
// accepted, reading stops at the first character that is not a hex digit, and at least one digit
// is required. Returns the low 8 bits of the value, or nothing when there is no digit.
std::optional<char> decode_escape(std::string_view two) {
    std::size_t at = 0;
    while (at < two.size() && (two[at] == ' ' || (two[at] >= '\t' && two[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < two.size() && (two[at] == '+' || two[at] == '-')) negative = two[at++] == '-';
    int value = 0;
    bool any_digit = false;
    for (; at < two.size() && hex_digit(two[at]) >= 0; ++at) {
        value = value * 16 + hex_digit(two[at]);
        any_digit = true;
    }
    if (!any_digit) return std::nullopt;
    if (negative) value = -value;
    return static_cast<char>(static_cast<unsigned char>(value & 0xff));
}

// Throws Error naming the depot text and the escape that is not one.
std::string percent_decode(std::string_view text, std::string_view depot_text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::optional<char> byte = decode_escape(text.substr(i + 1, 2));
            if (!byte) {
                throw Error("Invalid depot location '" + std::string(depot_text) + "': '" +
                            std::string(text.substr(i, 3)) +
                            "' is not a percent escape (a '%' must be followed by two hexadecimal "
                            "digits)");
            }
            out += *byte;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The part of a file URL after "file://" without its host, which must name this computer: none
// ("file:///srv/depot"), "localhost" in any case, or none at all before a drive letter or a UNC
// path ("file://D:/depot"). Throws Error naming any other host.
std::string_view without_local_host(std::string_view rest, std::string_view depot_text) {
    if (rest.empty() || rest[0] == '/' || rest[0] == '\\') return rest;
    const bool drive = rest.size() >= 2 && rest[1] == ':' &&
                       ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
    if (drive) return rest;
    // Without a '/' there is no host part: the text is a folder name, as it always was.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return rest;
    const std::string_view host = rest.substr(0, slash);
    if (ascii_lower(host) == "localhost") return rest.substr(slash);
    throw Error("Invalid depot location '" + std::string(depot_text) + "': the file URL names the host '" +
                std::string(host) +
                "'; a file depot must be on this computer (file:///path, file://localhost/path, "
                "or the folder's path)");
}

// True when something (a file, a folder or a link) is at path; false when nothing is there or
// its status cannot be read.
bool exists_in_depot(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

// The file of a depot-relative path ('/'-separated) in a folder depot, with the system's own
// separators (shown in messages).
fs::path local_path(const DepotLocation& depot, std::string_view relative_path) {
    fs::path relative = path_from_utf8(relative_path);
    relative.make_preferred();
    return depot.folder / relative;
}

std::string too_large_text(std::string_view relative_path, std::uint64_t limit) {
    return std::string(relative_path) + " is larger than " + format_bytes(limit) +
           "; the update server is not trusted with more";
}

// The smaller of two limits where 0 means none.
std::uint64_t tighter_limit(std::uint64_t a, std::uint64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

std::string fetch_local_text(const DepotLocation& depot, std::string_view relative_path,
                             bool* not_found, std::uint64_t limit) {
    const fs::path path = local_path(depot, relative_path);
    if (!exists_in_depot(path)) {
        if (not_found) *not_found = true;
        throw Error("Not found in depot: " + std::string(relative_path));
    }
    if (limit > 0) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!ec && size > limit) throw Error(too_large_text(relative_path, limit));
    }
    std::string text = read_file_text(path);
    // The file may have grown between the size check and the read.
    if (limit > 0 && text.size() > limit) throw Error(too_large_text(relative_path, limit));
    return text;
}

FetchResult fetch_local_file(const DepotLocation& depot, std::string_view relative_path,
                             const fs::path& destination, const http::Options& options) {
    const fs::path source = local_path(depot, relative_path);
    if (!exists_in_depot(source)) {
        return {FetchStatus::Failed, "Not found in depot: " + std::string(relative_path)};
    }
    if (options.cancel != nullptr && options.cancel->load()) {
        return {FetchStatus::Cancelled, "cancelled"};
    }
    std::error_code ec;
    if (options.max_bytes > 0) {
        const std::uintmax_t size = fs::file_size(source, ec);
        if (!ec && size > options.max_bytes) return {FetchStatus::TooLarge, http::kTooLarge};
    }
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    ec.clear();
    ec = copy_file_replacing(source, destination);
    if (ec) {
        return {FetchStatus::Failed, "Cannot copy " + path_to_utf8(source) + " to " +
                                         path_to_utf8(destination) + ": " + system_error_text(ec)};
    }
    if (options.progress) {
        std::uint64_t size = fs::file_size(destination, ec);
        if (ec) size = std::numeric_limits<std::uint64_t>::max();
        options.progress(size, size);
    }
    return {};
}

}  // namespace

DepotLocation parse_depot_location(std::string_view text) {
    DepotLocation depot;
    if (starts_with(text, "http://") || starts_with(text, "https://")) {
        depot.base = std::string(text);
        if (depot.base.back() != '/') depot.base += '/';
        return depot;
    }
    depot.local = true;
    std::string path(text);
    if (starts_with(text, "file://")) {
        path = percent_decode(without_local_host(text.substr(7), text), text);
        // "file:///C:/depot" names "C:/depot".
        if (path.size() > 2 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
    }
    depot.folder = path_from_utf8(path);
    depot.base = path_to_utf8(depot.folder);
    return depot;
}

std::string depot_url(const DepotLocation& depot, std::string_view relative_path) {
    if (!depot.local) return depot.base + std::string(relative_path);
    return path_to_utf8(local_path(depot, relative_path));
}

std::string object_path(std::string_view sha256_hex) {
    return "objects/" + std::string(sha256_hex.substr(0, 2)) + "/" + std::string(sha256_hex);
}

std::string fetch_text(const DepotLocation& depot, std::string_view relative_path,
                       const http::Options& options, bool* not_found, std::uint64_t max_bytes) {
    if (not_found) *not_found = false;
    if (depot.local) return fetch_local_text(depot, relative_path, not_found, max_bytes);

    http::Options request = options;
    request.max_bytes = tighter_limit(options.max_bytes, max_bytes);
    http::Response response = http::detail::do_get(depot_url(depot, relative_path), request);
    if (response.status >= 200 && response.status <= 299) return std::move(response.body);
    if (response.too_large) throw Error(too_large_text(relative_path, request.max_bytes));
    if (response.status == 404 && not_found) *not_found = true;
    if (response.status != 0) {
        throw Error("The update server answered HTTP " + std::to_string(response.status) + " for " +
                    std::string(relative_path));
    }
    throw Error("Cannot reach the update server: " + response.error);
}

FetchResult fetch_to_file(const DepotLocation& depot, std::string_view relative_path,
                          const fs::path& destination, const http::Options& options) {
    if (depot.local) return fetch_local_file(depot, relative_path, destination, options);

    const http::Response response =
        http::detail::do_get_to_file(depot_url(depot, relative_path), destination, options);
    if (response.status >= 200 && response.status <= 299) return {};
    if (response.cancelled) return {FetchStatus::Cancelled, response.error};
    if (response.too_large) return {FetchStatus::TooLarge, response.error};
    if (response.status == 0) return {FetchStatus::Failed, response.error};
    const std::string text =
        "HTTP " + std::to_string(response.status) + " for " + std::string(relative_path);
    if (response.status == 416) return {FetchStatus::RangeRefused, text};
    return {FetchStatus::Failed, text};
}

}  // namespace emw
