// The Windows folder dialog: shown on its own thread while the caller goes on, its answer, and
// closing it from the caller (also when the caller's window owns it).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "depot/file_util.h"
#include "platform/folder_dialog.h"
#include "support/temp_dir.h"

namespace emw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the dialog's callback reported, and how often.
struct Answer {
    std::mutex mutex;
    int calls = 0;
    std::optional<fs::path> chosen;

    FolderDialog::Done callback() {
        return [this](std::optional<fs::path> folder) {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            chosen = std::move(folder);
        };
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// Answers messages sent or posted to this thread's windows while waiting.
void pump_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

template <typename Condition>
bool wait_for(Condition condition, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        pump_messages();
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// A visible dialog box of this process that another thread than this one shows.
HWND find_dialog() {
    struct Search {
        DWORD process;
        DWORD thread;
        HWND found;
    } search{GetCurrentProcessId(), GetCurrentThreadId(), nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD process = 0;
            const DWORD thread = GetWindowThreadProcessId(window, &process);
            wchar_t name[32] = {};
            GetClassNameW(window, name, 32);
            if (process == s.process && thread != s.thread && IsWindowVisible(window) &&
                std::wstring(name) == L"#32770") {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A plain top-level window of this thread to own the dialog, like the program's window.
class OwnerWindow {
public:
    OwnerWindow() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"EmwFolderDialogOwner";
        RegisterClassW(&window_class);
        window_ = CreateWindowExW(0, L"EmwFolderDialogOwner", L"Owner", WS_OVERLAPPEDWINDOW, 0, 0,
                                  400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ShowWindow(window_, SW_SHOW);
    }
    ~OwnerWindow() { DestroyWindow(window_); }
    HWND handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

TEST(Win32FolderDialog, TheFolderTheUserPicksIsReportedWhileTheCallerGoesOn) {
    ASSERT_TRUE(folder_dialog_available());
    test::TempDir temp;
    const fs::path start = temp.path() / path_from_utf8("Sp\xC3\xA4ter Spiele");
    const fs::path picked = temp.path() / path_from_utf8("\xC3\x89lan & Co");
    fs::create_directories(start);
    fs::create_directories(picked);

    Answer answer;
    FolderDialog dialog;
    ASSERT_TRUE(dialog.open(start, 0, answer.callback()));
    // open() has returned; the dialog shows on its own thread and has not answered.
    HWND shown = nullptr;
    ASSERT_TRUE(wait_for([&] { return (shown = find_dialog()) != nullptr; }))
        << "no dialog window appeared";
    EXPECT_EQ(answer.count(), 0);
    // One dialog at a time.
    Answer second;
    EXPECT_FALSE(dialog.open(start, 0, second.callback()));

    // The user types the folder into the name field and presses the dialog's button.
    const HWND name_field = GetDlgItem(shown, 1152);  // edt1
    ASSERT_NE(name_field, nullptr);
    SendMessageW(name_field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(picked.wstring().c_str()));
    PostMessageW(GetDlgItem(shown, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(wait_for([&] { return answer.count() == 1; })) << "the dialog did not answer";
    ASSERT_TRUE(answer.chosen.has_value());
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(*answer.chosen, picked, ec)) << path_to_utf8(*answer.chosen);
    dialog.close();
    EXPECT_EQ(answer.count(), 1);
    EXPECT_EQ(second.count(), 0);
}

TEST(Win32FolderDialog, ClosingAnOwnedDialogReportsNothingAndAllowsTheNext) {
    test::TempDir temp;
    OwnerWindow owner;
    FolderDialog dialog;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Answer answer;
        ASSERT_TRUE(dialog.open(temp.path(), reinterpret_cast<std::uintptr_t>(owner.handle()),
                                answer.callback()));
        ASSERT_TRUE(wait_for([] { return find_dialog() != nullptr; }));
        // The caller's thread closes it: the dialog's thread talks to the owner window of this
        // thread while it goes, which must not leave the two waiting for each other.
        dialog.close();
        EXPECT_EQ(answer.count(), 1);
        EXPECT_FALSE(answer.chosen.has_value());
        EXPECT_TRUE(wait_for([] { return find_dialog() == nullptr; }, 10s));
        EXPECT_TRUE(IsWindowEnabled(owner.handle())) << "the owner window stayed disabled";
    }
}

TEST(Win32FolderDialog, ClosedBeforeItShowsReportsNothing) {
    Answer answer;
    {
        FolderDialog dialog;
        ASSERT_TRUE(dialog.open(fs::path(), 0, answer.callback()));
        dialog.close();
        EXPECT_EQ(answer.count(), 1);
        EXPECT_FALSE(answer.chosen.has_value());
        // Closing again, and the destructor after it, have nothing left to do.
        dialog.close();
    }
    EXPECT_EQ(answer.count(), 1);
    EXPECT_TRUE(wait_for([] { return find_dialog() == nullptr; }, 10s));
}

}  // namespace
}  // namespace emw
