#include "platform/message_box.h"

namespace emw {

// Linux has no error box of its own without a toolkit; the window build brings one.
bool show_system_error_box(const std::string&, const std::string&) { return false; }

bool has_system_error_box() { return false; }

}  // namespace emw
