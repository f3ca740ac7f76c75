// Engine options for a run.
#pragma once

#include "app/context.h"
#include "engine/engine.h"

namespace emw::app {

// The defaults with root, depot, channel and key from the context and own_exe set to the running
// program. Callers change verify_all, the time-outs and wait_ms as their mode needs.
EngineOptions engine_options_for(const Context& context);

}  // namespace emw::app
