// Environment variables for one scope.
#pragma once

#include <optional>
#include <string>

namespace emw::test {

// Sets an environment variable (or removes it when value is empty: std::nullopt) for the
// object's lifetime and puts the previous value back afterwards. An empty text sets the variable
// to the empty text. Child processes started meanwhile inherit the change. Only for the test's
// main thread.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace emw::test
