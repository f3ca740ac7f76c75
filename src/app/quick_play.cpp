// The play path of a window launch: a quick update check, then the game.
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

}  // namespace

int run_quick_play(Context& context) {
    // The launcher takes over: it finishes a self-update, or repairs a damaged install first.
    if (context.updated || !context.state_error.empty()) return run_window(context);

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

    // The window updates first, or shows why the check failed (its error screen offers to play
    // anyway).
    if (update_available || !context.check_notice.empty()) return run_window(context);

    std::string error;
    if (start_game(context.root, context.game_args, context.devkit, &error)) return kExitOk;
    context.state_error = error;
    return run_window(context);
}

}  // namespace emw::app
