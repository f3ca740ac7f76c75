// The per-install single-instance lock: one running copy of the program per install folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace emw {

// Owns the lock of one install, or nothing. Destroying or resetting it releases the lock.
class InstanceLock {
public:
    InstanceLock() = default;
    explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
    InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { reset(); }

    bool held() const { return handle_ != kNone; }
    void reset();

    static constexpr std::intptr_t kNone = -1;

private:
    std::intptr_t handle_ = kNone;
};

// 16 lower-case hex digits of the SHA-256 of the normalised root (ASCII lower-cased, trailing
// separators dropped, '/' turned into '\').
std::string instance_key(const std::filesystem::path& root);

// The same, for a root that is already absolute and normalised, given as UTF-8 text (exposed so
// that Windows-style roots can be tested on every system).
std::string instance_key_of_text(std::string_view normalised_root);

// What an attempt to take the lock found besides the lock itself.
struct InstanceLockReport {
    std::string notice;   // the usual lock folder was passed over, why, and what is used instead
    std::string failure;  // no lock folder could be used at all, and why (the lock is empty)
};

// Waits up to timeout_ms (0 or negative: not at all). Empty lock when another process holds it,
// or when no lock folder can be used (report->failure then says why). A holder that died does
// not block. Never throws.
InstanceLock acquire_instance_lock(const std::filesystem::path& root, std::int32_t timeout_ms,
                                   InstanceLockReport* report = nullptr);

}  // namespace emw
