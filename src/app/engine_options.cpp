/*
 * Merges the run's context into the engine defaults; a field not assigned here keeps the value
 * that default_engine_options gave it.
 */
#include "app/engine_options.h"

#include "platform/process.h"

namespace emw::app {

EngineOptions engine_options_for(const Context& context) {
    EngineOptions options = default_engine_options();
    options.root = context.root;
    options.depot = context.depot;
    options.channel = context.channel;
    options.key = context.key;
    options.own_exe = own_executable_path();
    return options;
}

}  // namespace emw::app
