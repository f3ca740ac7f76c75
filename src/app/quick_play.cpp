// The play path of a window launch: a quick update check, then the game.
#include <cstdio>

#include "app/engine_options.h"
#include "app/exit_codes.h"
#include "app/run_modes.h"
#include "platform/process.h"

namespace emw::app {

namespace {

// Whether an update is available; throws Error when the check fails.
bool quick_check(Context& context, bool short_timeouts) {
    EngineOptions options = engine_options_for(context);
    if (short_timeouts) {
        options.connect_timeout_ms = 4000;
        options.transfer_timeout_ms = 8000;
    }
    Engine engine(std::move(options));
    return engine.check(&context.state).update_available();
}

// The launcher has to take over; say why on the console as well, for a build without a window.
int open_window(Context& context, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    return run_window(context);
}

}  // namespace

int run_quick_play(Context& context) {
    if (context.updated) return open_window(context, "Finishing the update in the launcher.");
    if (!context.state_error.empty()) return open_window(context, context.state_error);

    bool update_available = false;
    std::string failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            update_available = quick_check(context, attempt == 0);
            failure.clear();
            break;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty()) context.check_notice = "Couldn't check for updates: " + failure;

    if (update_available) return open_window(context, "An update is available.");
    if (!context.check_notice.empty()) return open_window(context, context.check_notice);

    std::string error;
    if (start_game(context.root, context.game_args, context.devkit, &error)) return kExitOk;
    context.state_error = error;
    return open_window(context, error);
}

}  // namespace emw::app
