// The system's "choose a folder" dialog, run without blocking the caller.
//
// Linux: zenity (--file-selection --directory) or kdialog (--getexistingdirectory), whichever is
// installed, started as a child process whose answer a thread of this object waits for. Where
// neither exists there is no dialog and the folder is typed by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace emw {

// Whether this system has a folder dialog. Looked up once per process (the first call may read
// the disk; later calls do not).
bool folder_dialog_available();

// One dialog at a time. Not copyable; the destructor closes a dialog that is still open and waits
// for its thread, so the callback never runs after the object is gone.
class FolderDialog {
public:
    // Called once on the dialog's own thread: the chosen folder, or nothing when the user
    // cancelled or the dialog failed.
    using Done = std::function<void(std::optional<std::filesystem::path>)>;

    FolderDialog();
    ~FolderDialog();
    FolderDialog(const FolderDialog&) = delete;
    FolderDialog& operator=(const FolderDialog&) = delete;

    // Opens the dialog at start_folder (none when empty) and returns at once. parent_window is
    // the native handle of the window the dialog belongs to, or 0 (Linux does not use it). False
    // when no dialog can be opened or one is still open; done is then never called.
    bool open(const std::filesystem::path& start_folder, std::uintptr_t parent_window, Done done);

    // Closes a dialog that is still open (its callback reports nothing) and waits for its thread.
    void close();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace emw
