#include "app/entry.h"

#include <cstdio>

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app/run_modes.h"
#include "depot/build_info.h"
#include "depot/file_util.h"
#include "engine/engine.h"
#include "engine/self_update.h"
#include "engine/swap.h"
#include "platform/console.h"
#include "platform/instance_lock.h"
#include "platform/integration.h"
#include "platform/process.h"

namespace emw::app {

namespace {

// A second launch of an install that another copy holds: headless runs fail, window launches
// pass their arguments to the running copy.
int hand_over_to_running_copy(const Context& context) {
    if (context.headless) {
        std::fprintf(stderr, "error: EMWUpdate is already running for %s\n",
                     path_to_utf8(context.root).c_str());
        return kExitAlreadyRunning;
    }
    allow_any_foreground();
    try {
        write_hand_off(context.root, context.raw_args);
    } catch (const std::exception&) {
        // The running copy simply does not come forward; nothing else to do.
    }
    return kExitOk;
}

// Chores of an installed copy: the previous program file of a self-update, old shortcuts.
void start_up_chores(const Context& context) {
    remove_old_copy(context.root, context.updated && !context.headless);
    try {
        fix_legacy_shortcuts(context.root);
    } catch (const std::exception&) {
        // Shortcuts are a convenience; a failure here must not stop the launch.
    }
}

// A swap that a killed or powered-off run left half done is finished or undone before this run
// does anything with the install (docs/durability.md). It needs the install lock; when another
// process holds it, that process resolves the journal itself before it applies anything.
// Returns false, after reporting why, when the files could not all be put back.
bool resolve_interrupted_update(const Context& context, bool console) {
    if (!interrupted_update_left_behind(context.root)) return true;
    InstallLock lock;
    try {
        lock = acquire_install_lock(context.root);
    } catch (const std::exception& e) {
        report_error(e.what(), console);
        return false;
    }
    if (!lock.held()) return true;
    const auto print = [console](const std::string& line) {
        if (!console) return;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    try {
        recover_interrupted_update(context.root, FileOps::standard(), print);
    } catch (const std::exception& e) {
        report_error(e.what(), console);
        return false;
    }
    return true;
}

int dispatch(Context& context) {
    if (!context.uninstall) {
        if (context.headless) return run_headless(context);
        if ((context.play || context.devkit) && context.installed && !context.repair) {
            return run_quick_play(context);
        }
        return run_window(context);
    }
    if (context.headless) return run_uninstall_headless(context);
    if (!context.installed) {
        report_error("Emberwake is not installed in " + path_to_utf8(context.root) + ".", false);
        return kExitError;
    }
    return run_window(context);
}

}  // namespace

int run_main(int argc, const char* const* argv) {
    Context context;
    static_cast<InstallOptions&>(context) = parse_command_line(argc, argv);

    const bool console = context.check || context.headless || context.help || context.version ||
                         !context.error.empty();
    if (console) attach_console();

    if (context.help) {
        std::fputs(usage_text().c_str(), stdout);
        return kExitOk;
    }
    if (context.version) {
        std::fputs(version_line().c_str(), stdout);
        return kExitOk;
    }

    if (!prepare_context(context)) {
        if (console) {
            report_error(context.error + "\n\n" + usage_text(), true);
        } else {
            report_error(context.error, false);
        }
        return kExitBadArguments;
    }

    if (context.check) {
        if (context.installed) remove_old_copy(context.root, false);
        return run_check(context);
    }

    InstanceLockReport lock_report;
    context.instance_lock =
        acquire_instance_lock(context.root, context.updated ? 30000 : 0, &lock_report);
    if (!lock_report.notice.empty() && console) {
        std::fprintf(stderr, "warning: %s\n", lock_report.notice.c_str());
    }
    if (!context.instance_lock.held()) {
        if (!lock_report.failure.empty()) {
            report_error("Cannot take the single-instance lock: " + lock_report.failure, console);
            return kExitError;
        }
        return hand_over_to_running_copy(context);
    }

    if (!resolve_interrupted_update(context, console)) return kExitError;
    if (context.installed) start_up_chores(context);
    return dispatch(context);
}

}  // namespace emw::app
