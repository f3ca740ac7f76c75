// The folder dialog on Windows: the system's item dialog (IFileOpenDialog in folder mode), shown
// on a thread of its own so that the window that asked for it goes on drawing.
#include "platform/folder_dialog.h"

#include <windows.h>
// After windows.h, which they need.
#include <shobjidl.h>

#include <mutex>
#include <thread>

#include "platform/win32/win32_support.h"

namespace emw {

namespace fs = std::filesystem;

namespace {

// Releases a COM interface at the end of a scope.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

// The chosen folder, or nothing for a cancel or a failure.
std::optional<fs::path> show_dialog(const fs::path& start_folder, HWND owner) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.out())))) {
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Folders of the file system only (no libraries or virtual places), one of them; the process's
    // current folder stays where it is.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                       FOS_NOCHANGEDIR);
    if (!start_folder.empty()) {
        ComPtr<IShellItem> folder;
        if (SUCCEEDED(SHCreateItemFromParsingName(start_folder.wstring().c_str(), nullptr,
                                                  IID_IShellItem,
                                                  reinterpret_cast<void**>(folder.out())))) {
            dialog->SetFolder(folder.p);
        }
    }
    // Cancel (HRESULT_FROM_WIN32(ERROR_CANCELLED)) and failures alike choose nothing.
    if (FAILED(dialog->Show(owner))) return std::nullopt;
    ComPtr<IShellItem> chosen;
    if (FAILED(dialog->GetResult(chosen.out()))) return std::nullopt;
    wchar_t* text = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &text)) || text == nullptr) {
        return std::nullopt;
    }
    fs::path result(text);
    CoTaskMemFree(text);
    if (result.empty()) return std::nullopt;
    return result;
}

BOOL CALLBACK close_top_level_window(HWND window, LPARAM) {
    // Only what the user can see: COM's own hidden windows on that thread are left alone.
    if (IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

struct FolderDialog::State {
    std::mutex mutex;
    std::thread thread;
    HANDLE finished = nullptr;  // set when the dialog's thread has reported
    DWORD thread_id = 0;        // the dialog's thread while it runs, else 0
    bool busy = false;          // a dialog thread has not reported yet
    bool closing = false;       // close() asked the dialog to go away
};

bool folder_dialog_available() { return true; }

FolderDialog::FolderDialog() : state_(std::make_unique<State>()) {
    state_->finished = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

FolderDialog::~FolderDialog() {
    close();
    if (state_->finished) CloseHandle(state_->finished);
}

bool FolderDialog::open(const fs::path& start_folder, std::uintptr_t parent_window, Done done) {
    State& state = *state_;
    if (!state.finished) return false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.busy) return false;
        state.busy = true;
        state.closing = false;
    }
    if (state.thread.joinable()) state.thread.join();  // the previous dialog has reported
    ResetEvent(state.finished);

    const HWND owner = reinterpret_cast<HWND>(parent_window);
    try {
        state.thread = std::thread([&state, start_folder, owner, done = std::move(done)] {
            std::optional<fs::path> chosen;
            bool closing = false;
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.thread_id = GetCurrentThreadId();
                closing = state.closing;
            }
            if (!closing) {
                // The dialog is a COM object of a single-threaded apartment: this thread's own.
                win32::ComScope com;
                chosen = show_dialog(start_folder, owner);
            }
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.thread_id = 0;
                state.busy = false;
                closing = state.closing;
            }
            done(closing ? std::nullopt : std::move(chosen));
            SetEvent(state.finished);
        });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.busy = false;
        SetEvent(state.finished);
        return false;
    }
    return true;
}

void FolderDialog::close() {
    State& state = *state_;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.closing = true;
    }
    if (!state.thread.joinable()) return;
    // The dialog may still be coming up, so its windows are asked to close until its thread
    // reports. Meanwhile messages that the dialog's thread sends to this thread's windows (an
    // owner window is disabled and enabled again by a modal dialog) are answered here: waiting
    // without them would leave both threads waiting for each other.
    for (;;) {
        DWORD dialog_thread = 0;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            dialog_thread = state.thread_id;
        }
        if (dialog_thread != 0) EnumThreadWindows(dialog_thread, close_top_level_window, 0);
        const DWORD woken =
            MsgWaitForMultipleObjects(1, &state.finished, FALSE, 100, QS_SENDMESSAGE);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    state.thread.join();
}

}  // namespace emw
