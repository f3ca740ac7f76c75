// emw_lock_holder <root> <status file> <timeout ms>: a second process for the instance lock
// tests. Tries acquire_instance_lock(root, timeout) and writes "held <pid>\n" or
// "not-held <pid>\n" to the status file (through a rename, so it is read whole or not at all).
// When it holds the lock it keeps it until <status file>.release appears (or the status file
// disappears, or five minutes pass), then exits, which lets the lock go.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <process.h>
#define EMW_GETPID _getpid
#else
#include <unistd.h>
#define EMW_GETPID getpid
#endif

#include "platform/instance_lock.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const fs::path root = argv[1];
    const fs::path status = argv[2];
    const auto timeout = static_cast<std::int32_t>(std::atoi(argv[3]));

    emw::InstanceLock lock = emw::acquire_instance_lock(root, timeout);
    fs::path temporary = status;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << (lock.held() ? "held " : "not-held ") << EMW_GETPID() << "\n";
    }
    std::error_code ec;
    fs::rename(temporary, status, ec);
    if (ec || !lock.held()) return ec ? 3 : 1;

    fs::path release = status;
    release += ".release";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // It also stops when the test's temporary folder is gone.
    while (!fs::exists(release, ec) && fs::exists(status, ec) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
