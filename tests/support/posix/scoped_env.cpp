/*
 * Changes an environment variable for the lifetime of an object; nested changes must end in
 * reverse order.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

#include <utility>

namespace emw::test {

namespace {

void set_or_remove(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change, which may invalidate the pointer. An unset variable leaves
    // previous_ empty.
    if (const char* old = ::getenv(name_.c_str())) previous_ = old;
    set_or_remove(name_, value);
}

ScopedEnv::~ScopedEnv() { set_or_remove(name_, previous_); }

}  // namespace emw::test
