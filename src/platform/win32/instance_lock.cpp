// The per-install single-instance lock: a named mutex in the session's own namespace. Windows
// hands a mutex whose owner died to the next waiter as "abandoned", which counts as taken.
#include "platform/instance_lock.h"

#include <windows.h>

#include <algorithm>
#include <exception>

#include "platform/win32/win32_support.h"

namespace emw {

namespace fs = std::filesystem;

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        other.handle_ = kNone;
    }
    return *this;
}

void InstanceLock::reset() {
    if (handle_ == kNone) return;
    const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
    handle_ = kNone;
    // Only the thread that took the mutex can release it: the lock lives on the main thread.
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

InstanceLock acquire_instance_lock(const fs::path& root, std::int32_t timeout_ms,
                                   InstanceLockReport* report) {
    try {
        if (report) *report = {};
        const std::string key = instance_key(root);
        const std::wstring name = L"Local\\EMWUpdate-" + win32::wide(key);
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        if (mutex == nullptr) {
            // Another user's or a foreign object of that name, or no resources: no lock can be
            // had, which is not another copy at work.
            if (report) {
                report->failure = "the named mutex Local\\EMWUpdate-" + key +
                                  " cannot be created (" + win32::error_text(GetLastError()) + ")";
            }
            return {};
        }
        const DWORD wait = WaitForSingleObject(mutex, static_cast<DWORD>(std::max(timeout_ms, 0)));
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
            return InstanceLock(reinterpret_cast<std::intptr_t>(mutex));
        }
        CloseHandle(mutex);
    } catch (const std::exception&) {
        // Only allocation can throw here; the promise is never to throw, so the answer is no lock.
    }
    return {};
}

}  // namespace emw
