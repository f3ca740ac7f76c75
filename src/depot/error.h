// Errors shown to the user.
//
// Every user-facing failure is an Error whose message is the finished UTF-8 sentence that
// callers print or show unchanged. BlockedError also carries the game or devkit processes that
// keep an install from being changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace emw {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One process found running from an install: its id (0 when only a file lock showed it) and the
// executable path exactly as the caller asked for it.
struct RunningProcess {
    std::uint32_t pid = 0;
    std::filesystem::path path;
};

class BlockedError : public Error {
public:
    BlockedError(const std::string& message, std::vector<RunningProcess> processes)
        : Error(message), processes_(std::move(processes)) {}
    const std::vector<RunningProcess>& processes() const { return processes_; }

private:
    std::vector<RunningProcess> processes_;
};

}  // namespace emw
