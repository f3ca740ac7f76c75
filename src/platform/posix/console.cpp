#include "platform/console.h"

namespace emw {

// A program started from a terminal keeps it, and one started without keeps its redirections.
void attach_console() {}

}  // namespace emw
