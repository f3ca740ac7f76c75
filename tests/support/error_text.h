// The message of the Error an action throws, for comparing with the exact texts users see.
#pragma once

#include <functional>
#include <string>

#include "depot/error.h"

namespace emw::test {

// The Error's message, or "(no error)" when the action returns normally. Other exceptions pass.
inline std::string error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace emw::test
