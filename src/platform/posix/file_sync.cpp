#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace emw {

namespace {

// Opens path read-only and runs flush on the descriptor; errno becomes ec on any failure.
template <typename Flush>
void flush_path(const std::filesystem::path& path, int extra_flags, Flush flush,
                std::error_code& ec) {
    ec.clear();
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    if (flush(fd) != 0) ec.assign(errno, std::generic_category());
    ::close(fd);
}

}  // namespace

void sync_file(const std::filesystem::path& file, std::error_code& ec) {
    // fdatasync writes the data and the size; times and other attributes may follow later.
    flush_path(file, 0, [](int fd) { return ::fdatasync(fd); }, ec);
}

void start_write_back(const std::filesystem::path& file) {
    // SYNC_FILE_RANGE_WRITE queues the dirty pages of the whole file (length 0: to its end) and
    // returns; it does not wait for pages already being written, nor flush the size.
    std::error_code ignored;
    flush_path(file, O_NOFOLLOW, [](int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); },
               ignored);
}

void sync_folder(const std::filesystem::path& folder, std::error_code& ec) {
    flush_path(folder, O_DIRECTORY, [](int fd) { return ::fsync(fd); }, ec);
}

bool running_program_replaceable() { return true; }

}  // namespace emw
