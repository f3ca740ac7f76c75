/*
 * Reads, writes and moves whole files, and puts paths, sizes, times and system errors into text.
 * Most failures end as an Error with a finished sentence, while create_folders and move_once_below
 * report an error code and leave the decision to their caller. An atomic write fills a temporary
 * file beside the target, flushes it to disk and passes it to move_replace, which retries
 * move_once_below. The helpers whose names end in _below receive a root, mostly from
 * confining_root, which has to be worked out for the path being changed.
 */
#include "depot/file_util.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

#include "depot/error.h"
#include "platform/file_copy.h"
#include "platform/files.h"
#include "platform/file_sync.h"
#include "platform/real_folders.h"

namespace emw {

namespace fs = std::filesystem;

// u8string gives char8_t elements, which do not convert to std::string directly; copying them one
// by one keeps the bytes unchanged.
std::string path_to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view text) { return utf8_to_path(text); }

std::string display_path(const fs::path& path) {
    fs::path shown = path;
    shown.make_preferred();
    return path_to_utf8(shown);
}

std::vector<std::uint8_t> read_file_bytes(const fs::path& path) {
    const std::string text = read_file_text(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The size is taken once. Bytes appended later are not returned, and a file that shrinks meanwhile
// raises an Error instead of giving a short text. An empty file gives an empty string.
std::string read_file_text(const fs::path& path) {
    // Shared, so that a program replacing this file meanwhile (another copy of this one writing
    // the state, an update swapping a game file) is never refused because of this read.
    SharedReadFile in(path);
    if (!in.is_open()) throw Error("Cannot open " + path_to_utf8(path));
    const std::int64_t size = in.size();
    if (size < 0) throw Error("Cannot read " + path_to_utf8(path));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    // One read may return fewer bytes than asked for, so the loop continues from done until the
    // buffer is full.
    while (done < bytes.size()) {
        const std::int64_t got = in.read(bytes.data() + done, bytes.size() - done);
        if (got <= 0) throw Error("Cannot read " + path_to_utf8(path));
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string system_error_text(const std::error_code& ec) {
    struct Plain {
        std::errc code;
        const char* text;
    };
    static const Plain kPlain[] = {
        {std::errc::no_space_on_device, "no space left on the disk"},
        {std::errc::permission_denied, "access denied"},
        {std::errc::operation_not_permitted, "access denied"},
        {std::errc::read_only_file_system, "the disk is read-only"},
        {std::errc::no_such_file_or_directory, "not found"},
        {std::errc::device_or_resource_busy, "the file is in use by another program"},
        {std::errc::text_file_busy, "the file is in use by another program"},
        {std::errc::filename_too_long, "the path is too long"},
        {std::errc::not_a_directory, "a file is in the way of a folder"},
        {std::errc::is_a_directory, "a folder is in the way"},
        {std::errc::directory_not_empty, "the folder is not empty"},
        {std::errc::too_many_files_open, "too many files are open"},
        {std::errc::too_many_files_open_in_system, "too many files are open"},
        {std::errc::io_error, "the disk reported a read or write error"},
        {std::errc::file_too_large, "the file is too large for the disk"},
        {std::errc::too_many_symbolic_link_levels, "a link is in the way, and EMWUpdate does not follow it"},
    };
    // Comparing with std::errc goes through the portable error conditions, so a native system code
    // matches its row as well as an errno value does. A code without a row keeps the system's own
    // wording.
    for (const Plain& plain : kPlain) {
        if (ec == plain.code) return plain.text;
    }
    return ec.message();
}

std::string cannot_write_text(const fs::path& path, const std::error_code& ec) {
    if (!ec) return "Cannot write " + path_to_utf8(path) + " (disk full?)";
    return "Cannot write " + path_to_utf8(path) + ": " + system_error_text(ec);
}

// Call this straight after the failing operation, since later library calls may change errno. A
// zero errno becomes an empty code, which the message functions treat as "reason unknown".
std::error_code errno_error_code() {
    const int code = errno;
    return code != 0 ? std::error_code(code, std::generic_category()) : std::error_code();
}

namespace {

[[noreturn]] void throw_write_error(const fs::path& path, const std::error_code& ec,
                                    bool while_writing) {
    // With no code, a failed open gets the bare sentence, while a failure during writing goes on
    // to the text that suggests a full disk.
    if (!ec && !while_writing) throw Error("Cannot write " + path_to_utf8(path));
    throw Error(cannot_write_text(path, ec));
}

}  // namespace

// Opening truncates the file, so a later failure leaves it empty or partly written. Use
// write_file_atomic where the old content must survive a failure.
void write_file(const fs::path& path, std::string_view bytes) {
    std::error_code folder_ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), folder_ec);
    // The stream keeps no error code and successful calls need not reset errno, so an old value
    // could otherwise be reported as the reason.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A folder that could not be made is the better reason: where a file stands in its place,
    // some systems only say that the path was not found.
    if (!out) throw_write_error(path, folder_ec ? folder_ec : errno_error_code(), false);
    if (!bytes.empty()) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Small writes may sit in the stream's buffer; flushing brings their failure out here, where
    // errno still describes it.
    out.flush();
    if (!out) throw_write_error(path, errno_error_code(), true);
    out.close();
    if (!out) throw_write_error(path, errno_error_code(), true);
}

// The target keeps its old content until the final move, so an Error from an earlier step leaves
// it as it was. The temporary name is fixed: "state.json" is written through "state.json.tmp" in
// the same folder.
void write_file_atomic(const fs::path& path, std::string_view bytes) {
    fs::path temporary = path;
    temporary += ".tmp";
    // Whatever is at the temporary name (a leftover of an interrupted write, or a link planted
    // there) is removed as it is, never followed, and the file is created afresh.
    // Below an install root, nothing here goes through a link on the way.
    const fs::path root = confining_root(path);
    std::error_code ec;
    if (path.has_parent_path()) create_folders(path.parent_path(), ec);
    remove_below(root, temporary, ec);
    write_new_file_below(root, temporary, bytes, ec);
    if (ec) throw_write_error(temporary, ec, true);
    // The content must reach the disk before the rename; otherwise a power cut could leave the
    // final name on a file whose data was never stored.
    sync_file_below(root, temporary, ec);
    if (ec) throw_write_error(temporary, ec, true);
    move_replace(temporary, path);
    // The move has happened; a folder that cannot be flushed does not undo it.
    sync_folder_below(root, path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
}

std::error_code move_once_below(const fs::path& from, const fs::path& to) {
    const fs::path root = confining_root(to);
    std::error_code ec;
    rename_below(root, from, to, ec);
    // Only a move between file systems goes on to copying; success and every other error return
    // here.
    if (ec != std::errc::cross_device_link) return ec;
    copy_file_below(root, from, to, false, ec);
    if (ec) return ec;
    // The source goes only after a successful copy. If removing it fails, the error is returned
    // although the target is already complete, and both files exist.
    remove_below(root, from, ec);
    return ec;
}

void create_folders(const fs::path& folder, std::error_code& ec) {
    create_folders_below(confining_root(folder), folder, ec);
}

// Retries on any error, because another program may hold a file open only briefly. The nine pauses
// grow from 50 to 450 ms, so a lasting failure blocks the calling thread for about 2.25 seconds
// before the Error.
void move_replace(const fs::path& from, const fs::path& to) {
    constexpr int kAttempts = 10;
    std::error_code ec;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        ec = move_once_below(from, to);
        if (!ec) return;
        if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
    throw Error("Cannot move " + path_to_utf8(from) + " to " + path_to_utf8(to) + ": " +
                system_error_text(ec));
}

void refuse_links_below(const fs::path& root, const fs::path& path, bool with_last) {
    const fs::path link = first_link_below(root, path, with_last);
    if (link.empty()) return;
    throw Error(display_path(link) +
                " is a link. EMWUpdate does not follow links inside the install folder, so that "
                "nothing outside it is changed: replace the link with a real folder (or remove "
                "it) and try again.");
}

std::string format_bytes(std::uint64_t count) {
    char text[64];
    if (count < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(count));
        return text;
    }
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(count);
    int unit = -1;
    // Counts below 1024 have already returned, so the loop runs at least once and unit is a valid
    // index afterwards. 1536 becomes "1.5 KB"; values past the last unit stay in TB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string utc_timestamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    // The whole days give the date, and what is left after subtracting them gives the time of day.
    // Both are UTC, as system_clock counts without a time zone.
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

fs::path normalise_root(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path normal = absolute.lexically_normal();
    // A trailing separator leaves an empty file name: "/games/emw/" becomes "/games/emw". A bare
    // root such as "/" has no relative part and is kept.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Two existing paths are compared by file identity, which sees through links and different
// spellings. If one is missing or that test fails, the normalised texts decide, ignoring ASCII
// case: "Game/a.pak" and "game/x/../A.pak" then match. An empty path matches nothing, not even
// another empty one.
bool same_file(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec_a, ec_b;
    const bool a_exists = fs::exists(a, ec_a);
    const bool b_exists = fs::exists(b, ec_b);
    if (a_exists && b_exists) {
        std::error_code ec;
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return ascii_lower(path_to_utf8(a.lexically_normal())) ==
           ascii_lower(path_to_utf8(b.lexically_normal()));
}

}  // namespace emw
