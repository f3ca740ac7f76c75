// Small file operations used everywhere, with the failure texts users see.
//
// All functions are stateless and may run on any thread. Paths in messages are UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace emw {

// UTF-8 text of a path, and a path from UTF-8 text (the only conversions the program uses).
// Neither throws; text that is not UTF-8 keeps its bytes on Linux and turns into U+FFFD where
// paths are UTF-16 (Windows).
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

// A path as messages show it to the user: UTF-8 with the system's own separator ('\\' on
// Windows, where a depot-relative part arrives with '/'; unchanged on Linux).
std::string display_path(const std::filesystem::path& path);

// The whole file. Throws Error "Cannot open <path>" / "Cannot read <path>".
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);
std::string read_file_text(const std::filesystem::path& path);

// The system's reason for a failed file operation in plain words, to follow "<what>: " in a
// message: "no space left on the disk", "access denied", "the file is in use by another
// program", ...; the system's own text for the uncommon ones.
std::string system_error_text(const std::error_code& ec);

// "Cannot write <path>: <reason>" (system_error_text), or "Cannot write <path> (disk full?)"
// when ec is empty (a stream that failed without the system giving a reason).
std::string cannot_write_text(const std::filesystem::path& path, const std::error_code& ec);

// errno as an error code after a failed stream operation; empty when the system set none. Reset
// errno to 0 before the operation.
std::error_code errno_error_code();

// Creates missing parent folders, then writes the file (truncating). Throws Error
// "Cannot write <path>: <reason>" (system_error_text) when it cannot be opened, written or
// flushed; "Cannot write <path>" or "Cannot write <path> (disk full?)" when the system gave no
// reason. Does not flush the data to the disk (write_file_atomic does).
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes <path>.tmp (created afresh: whatever was at that name, a link included, is removed
// without being followed), flushes it to the disk, moves it over path and flushes the folder, so that
// readers see the old or the new file, never a part, and a power cut after the return cannot
// bring back the old one or an empty file. On failure the target is untouched; the .tmp file
// may remain. A failure to flush the folder after the move is ignored: the new file is in place.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Moves from onto to, replacing it (copying across volumes); 10 attempts with waits of
// 50, 100, ... ms after each failure. Throws Error
// "Cannot move <from> to <to>: <reason>" (system_error_text) when the last attempt fails.
void move_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Throws Error "<link> is a link. EMWUpdate does not follow links inside the install folder, ..."
// when a link is on the way from root down to path (first_link_below, platform/real_folders.h):
// what the program writes, moves or deletes in an install must not lead out of it. Reads only.
void refuse_links_below(const std::filesystem::path& root, const std::filesystem::path& path,
                        bool with_last);

// "512 B", "1.5 KB", "3.2 GB" (1024-based, at most TB).
std::string format_bytes(std::uint64_t count);

// Current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp();

// True when both paths are non-empty and name the same file: file-system equivalence when both
// exist, otherwise equal lexically normal forms compared as UTF-8 with ASCII lower-cased.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// An install root in the one form the program compares, keys and shows: made absolute against
// the current folder (left as given when that fails), lexically normal, and without a trailing
// separator unless it is a root folder ("/", "C:\\").
std::filesystem::path normalise_root(const std::filesystem::path& path);

// ASCII-only lower-casing; other bytes are left alone.
std::string ascii_lower(std::string_view text);

}  // namespace emw
