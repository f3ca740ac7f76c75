// Small file operations used everywhere, with the failure texts users see.
//
// All functions are stateless and may run on any thread. Paths in messages are UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace emw {

// UTF-8 text of a path, and a path from UTF-8 text (the only conversions the program uses).
// Neither throws; text that is not UTF-8 keeps its bytes on Linux and turns into U+FFFD where
// paths are UTF-16 (Windows).
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

// The whole file. Throws Error "Cannot open <path>" / "Cannot read <path>".
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);
std::string read_file_text(const std::filesystem::path& path);

// Creates missing parent folders, then writes the file (truncating). Throws Error
// "Cannot write <path>" when it cannot be opened, "Cannot write <path> (disk full?)" when a write
// or the flush fails.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes <path>.tmp and moves it over path, so readers see the old or the new file, never a
// part. On failure the target is untouched; the .tmp file may remain.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Moves from onto to, replacing it (copying across volumes); 10 attempts with waits of
// 50, 100, ... ms after each failure. Throws Error
// "Cannot move <from> to <to>: <system text>" when the last attempt fails.
void move_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// "512 B", "1.5 KB", "3.2 GB" (1024-based, at most TB).
std::string format_bytes(std::uint64_t count);

// Current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp();

// True when both paths are non-empty and name the same file: file-system equivalence when both
// exist, otherwise equal lexically normal forms compared as UTF-8 with ASCII lower-cased.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// ASCII-only lower-casing; other bytes are left alone.
std::string ascii_lower(std::string_view text);

}  // namespace emw
