#include "support/scoped_env.h"

#include <windows.h>

#include <cstdlib>
#include <utility>

#include "platform/process.h"

namespace emw::test {

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string converted = to_utf16(text);
    return std::wstring(converted.begin(), converted.end());
}

// Both copies: the C runtime's (getenv) and the process's (GetEnvironmentVariableW, and the
// environment that started programs inherit). The C runtime cannot hold an empty value: setting
// one removes the variable there.
void set_or_remove(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring key = wide(name);
    const std::wstring text = value ? wide(*value) : std::wstring();
    _wputenv_s(key.c_str(), text.c_str());
    SetEnvironmentVariableW(key.c_str(), value ? text.c_str() : nullptr);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    set_or_remove(name_, value);
}

ScopedEnv::~ScopedEnv() { set_or_remove(name_, previous_); }

}  // namespace emw::test
