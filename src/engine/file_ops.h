// The file operations under Engine::apply, behind one seam so that tests can make any of them
// fail at a chosen call and check that the install is restored.
#pragma once

#include <filesystem>
#include <system_error>

#include "depot/install_state.h"

namespace emw {

class FileOps {
public:
    virtual ~FileOps() = default;

    // Replacing move with retries (move_replace); throws Error.
    virtual void move_replace(const std::filesystem::path& from, const std::filesystem::path& to);
    // One replacing move without retries (rollback); reports through ec.
    virtual void move_once(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::error_code& ec);
    // Copy, overwriting; reports through ec.
    virtual void copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::error_code& ec);
    // Deletes a file or an empty folder; reports through ec.
    virtual bool remove(const std::filesystem::path& path, std::error_code& ec);
    // write_install_state; throws Error.
    virtual void write_install_state(const std::filesystem::path& root, const InstallState& state);

    // The operations of the file system itself.
    static FileOps& real();
};

}  // namespace emw
