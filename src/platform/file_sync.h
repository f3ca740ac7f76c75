// Making file-system changes durable: what a power cut must not take back once the program has
// relied on it (see docs/durability.md for where the program does so).
//
// These functions keep no state and may run on any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace emw {

// Flushes the data of file, and what the system needs to read it back (its size), to the disk.
// Opens the file by its path; a file this process holds open elsewhere is flushed all the same.
// Reports failures through ec (cleared on success); creates and changes nothing.
void sync_file(const std::filesystem::path& file, std::error_code& ec);

// Asks the system to start writing file's changed data to the disk now, without waiting for it,
// so that the disk works while the program goes on producing and a later sync_file finds little
// left to flush. Only a hint: a link at file's name is not followed, nothing is created or
// changed, failures are ignored, and where the system has no such call it does nothing.
void start_write_back(const std::filesystem::path& file);

// Flushes the entries of folder (names created, renamed or removed in it) to the disk, so that
// a rename into it survives a power cut. Reports failures through ec (cleared on success). Where
// the file system keeps folder changes durable by itself, this does nothing and succeeds.
void sync_folder(const std::filesystem::path& folder, std::error_code& ec);

// Whether a program's file can be replaced while the program runs, by renaming another file
// over it (the running copy keeps its image). Where it cannot, the running file must be renamed
// away first and the new one moved into the free name.
bool running_program_replaceable();

}  // namespace emw
