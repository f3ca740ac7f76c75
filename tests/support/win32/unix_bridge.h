// Programs of the Linux machine that runs wine (nginx, openssl), started from a Windows test
// program. Wine starts a native program when CreateProcessW is given one, but hands back no
// process handle and passes it no standard input, so completion is signalled through files,
// and a background program is watched by a shell that stops it when asked through a file or
// when this process (its Linux process id, read from /proc/self) has ended.
//
// Only under wine; on Windows itself every call throws std::runtime_error.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace emw::test {

// The Linux path of a Windows path. Throws std::runtime_error outside wine.
std::string unix_path(const std::filesystem::path& path);

struct UnixResult {
    int exit_code = -1;  // -1 when it did not finish within the limit
    std::string output;  // standard output and error together
};

// Runs argv (argv[0] an absolute Linux path) in folder and waits for it.
UnixResult run_unix(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

// A Linux program in the background, its output in a log file; stopped (SIGTERM, and waited
// for) by stop() or the destructor, and also when this process ends in any way.
class UnixDaemon {
public:
    UnixDaemon(const std::vector<std::string>& argv, const std::filesystem::path& log);
    ~UnixDaemon();
    UnixDaemon(const UnixDaemon&) = delete;
    UnixDaemon& operator=(const UnixDaemon&) = delete;

    // False once the program has exited (for example when it could not start).
    bool running() const;
    void stop();

private:
    TempDir control_;
    bool stopped_ = false;
};

}  // namespace emw::test
