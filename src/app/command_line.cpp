/*
 * Turns argv into options, then completes a Context with the folder, channel, depot and key that a
 * run works with. Parsing consults only two option tables and a few special spellings, and touches
 * no disk; resolving comes second because it reads the install state and the registered location.
 * prepare_context expects the parsed options to be in the Context already, and gives up at once if
 * parsing left an error there. Neither stage lets bad input escape as an exception: the text ends
 * up in the error field.
 */
#include "app/command_line.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "app/run_modes.h"
#include "depot/build_info.h"
#include "depot/depot_location.h"
#include "depot/error.h"
#include "depot/file_util.h"
#include "depot/manifest.h"
#include "platform/integration.h"
#include "platform/process.h"

namespace emw::app {

namespace fs = std::filesystem;

namespace {

// Flag options and the field each one sets.
struct FlagOption {
    std::string_view text;
    // A pointer to member, so one loop can set whichever field the row names.
    bool InstallOptions::*field;
};

// Spellings that share a field are plain synonyms: --yes and -y do exactly what --headless does.
// Matching is exact and case-sensitive.
constexpr FlagOption kFlags[] = {
    {"--play", &InstallOptions::play},
    {"--devkit", &InstallOptions::devkit},
    {"--uninstall", &InstallOptions::uninstall},
    {"--updated", &InstallOptions::updated},
    {"--check", &InstallOptions::check},
    {"--headless", &InstallOptions::headless},
    {"--yes", &InstallOptions::headless},
    {"-y", &InstallOptions::headless},
    {"--no-shortcuts", &InstallOptions::no_shortcuts},
    {"--desktop-shortcut", &InstallOptions::desktop_shortcut},
    {"--repair", &InstallOptions::repair},
    {"--update-now", &InstallOptions::update_now},
    {"--remove-mods", &InstallOptions::remove_mods},
    {"--remove-data", &InstallOptions::remove_data},
    {"--remove-settings", &InstallOptions::remove_settings},
    {"--help", &InstallOptions::help},
    {"-h", &InstallOptions::help},
    {"/?", &InstallOptions::help},
    {"--version", &InstallOptions::version},
    {"-v", &InstallOptions::version},
};

struct ValueOption {
    std::string_view text;
    std::string InstallOptions::*field;
};

// A repeated option overwrites the earlier value, so the last one given wins.
constexpr ValueOption kValues[] = {
    {"--channel", &InstallOptions::channel_option},
    {"--root", &InstallOptions::root_option},
    {"--depot", &InstallOptions::depot_option},
    {"--pubkey", &InstallOptions::pubkey_option},
};

// Handles one option at args[i]; returns how many arguments it used (0 on error).
std::size_t parse_one(InstallOptions& options, const std::vector<std::string>& args,
                      std::size_t i) {
    const std::string& arg = args[i];
    for (const FlagOption& flag : kFlags) {
        if (arg == flag.text) {
            options.*flag.field = true;
            return 1;
        }
    }
    // Stands outside the table because it sets three fields, and a table row can name only one.
    if (arg == "--purge") {
        options.remove_mods = options.remove_data = options.remove_settings = true;
        return 1;
    }
    for (const ValueOption& value : kValues) {
        if (arg != value.text) continue;
        // With the option as the last of 3 arguments, i is 2 and i + 1 is 3, so there is nothing
        // to read. Otherwise the next argument is taken as it stands, even if it begins with a
        // dash.
        if (i + 1 >= args.size()) {
            options.error = arg + " needs a value";
            return 0;
        }
        options.*value.field = args[i + 1];
        return 2;
    }
    // Some desktops add a process serial number argument; it means nothing here.
    if (arg.size() >= 5 && arg.rfind("-psn_", 0) == 0) return 1;
    options.error = "Unknown option " + arg;
    return 0;
}

}  // namespace

InstallOptions parse_command_line(int argc, const char* const* argv) {
    InstallOptions options;
    // Starts at 1 to skip the program name. A null entry becomes an empty string, since building a
    // std::string from null is undefined.
    for (int i = 1; i < argc; ++i) options.raw_args.emplace_back(argv[i] ? argv[i] : "");

    const std::vector<std::string>& args = options.raw_args;
    for (std::size_t i = 0; i < args.size();) {
        // Everything after the first "--" goes to the game unparsed. For --play -- --check, i is 1
        // here, so game_args holds just --check and no check is requested.
        if (args[i] == "--") {
            options.game_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        const std::size_t used = parse_one(options, args, i);
        // Zero means an error was recorded; without this break i would never advance and the loop
        // would not end.
        if (used == 0) break;
        i += used;
    }
    if (options.play && options.devkit) options.error = "Use either --play or --devkit";
    return options;
}

std::string usage_text() {
    std::string text =
        "EMWUpdate " + std::string(kProgramVersion) +
        " - installer, updater and launcher for Emberwake\n"
        "\n"
        "Usage: EMWUpdate [options] [-- game arguments]\n"
        "  (no options)        open the installer, or the launcher when already installed\n"
        "  --play              update quickly (skipped when offline), then start the game\n"
        "  --devkit            same, then start the devkit\n"
        "  --check             print update status as JSON; exit 0 up to date, 10 update available\n"
        "  --headless, --yes   install or update without a window, printing progress\n"
        "  --repair            verify integrity: re-hash every file against the release manifest "
        "and repair what\n"
        "                      differs (opens the window; with --headless prints progress)\n"
        "  --uninstall         remove the game (asks first; with --yes removes without asking)\n"
        "  --remove-mods / --remove-data / --remove-settings / --purge\n"
        "                      with --uninstall --yes: also delete game/mods, game/data, settings "
        "(purge = all)\n"
        "  --channel <name>    release channel, for testing (default stable)\n"
        "  --root <dir>        install folder\n";
    // Asks for the default at run time, from the same function resolve uses, so the help shows the
    // address really used.
    text += "  --depot <url>       release depot (default " + default_depot_url() +
            "); file:// or a folder for testing\n";
    text +=
        "  --pubkey <base64>   trust this Ed25519 key instead of the built-in one (local depots "
        "only; testing)\n"
        "  --no-shortcuts      no shortcuts and no uninstall entry (portable or test installs)\n"
        "  --desktop-shortcut  also create desktop shortcuts\n"
        "  --updated           internal: finish a self-update\n"
        "  --version, --help\n"
        "Exit codes: 0 ok, 1 error, 2 bad arguments, 3 the game is running, 4 EMWUpdate is "
        "already running for\n"
        "this install (a window launch is handed to it instead), 10 update available (--check).\n";
    return text;
}

std::string version_line() {
    return "EMWUpdate " + std::string(kProgramVersion) + " (" + std::string(platform_id()) + ")\n";
}

namespace {

fs::path resolve_root(const Context& context) {
    // An explicit folder wins without needing an install state in it, which lets a first install
    // go there.
    if (!context.root_option.empty()) return path_from_utf8(context.root_option);
    const fs::path own = own_executable_path();
    // The copy's own folder comes before the registered one, so a program started inside one
    // install works on that install even when another is registered.
    if (!own.empty() && install_state_exists(own.parent_path())) return own.parent_path();
    const fs::path registered = read_uninstall_location();
    // A registered location counts only while an install state is still there; a leftover entry
    // falls through to the default folder.
    if (!registered.empty() && install_state_exists(registered)) return registered;
    return default_install_root();
}

// The trusted key; throws Error with the user's sentence.
PublicKey choose_key(const Context& context, bool local_depot) {
    if (!context.pubkey_option.empty()) {
        if (!local_depot) throw Error("--pubkey can only be used with a local (file://) depot");
        return parse_public_key(context.pubkey_option);
    }
    PublicKey key = builtin_public_key();
    // Removal and local depots get through without a built-in key; only a web depot used for
    // anything else stops here.
    if (is_zero_key(key) && !local_depot && !context.uninstall) {
        throw Error(
            "This build of EMWUpdate has no release key (keys/depot_ed25519.pub was missing when "
            "it was built), so it cannot verify updates.");
    }
    return key;
}

bool resolve(Context& context) {
    if (!context.channel_option.empty() && !is_valid_channel_name(context.channel_option)) {
        context.error = "Invalid channel name '" + context.channel_option + "'";
        return false;
    }

    // The root must be settled first: the install state, and through it the channel and shortcut
    // choices, are read from it.
    context.root = normalise_root(resolve_root(context));
    context.installed = install_state_exists(context.root);
    context.state = InstallState{};
    context.state_error.clear();
    if (context.installed) {
        try {
            read_install_state(context.root, context.state);
        } catch (const std::exception& e) {
            // An unreadable state does not fail the resolve. The install still counts as present
            // and the message is kept for the run mode, as --check does when it reports it. The
            // state is reset before the sequences are salvaged, because a failed read may have
            // filled part of it and a later reset would wipe them.
            context.state_error = e.what();
            context.state = InstallState{};
            // A repair starts afresh but must not forget which releases were accepted.
            context.state.sequences = salvage_sequences(context.root);
        }
    }

    // The option beats the installed channel, which beats "stable".
    if (!context.channel_option.empty()) {
        context.channel = context.channel_option;
    } else if (context.installed) {
        context.channel = context.state.channel;
    } else {
        context.channel = "stable";
    }

    context.depot = context.depot_option.empty() ? default_depot_url() : context.depot_option;
    const DepotLocation depot = parse_depot_location(context.depot);
    // Needs the parsed depot, since --pubkey is accepted only when that depot is local.
    context.key = choose_key(context, depot.local);

    // An existing install keeps its recorded shortcut choices, so the shortcut options count only
    // for a new one. There --no-shortcuts beats --desktop-shortcut: given both, both fields are
    // false.
    if (context.installed) {
        context.start_menu_shortcuts = context.state.startMenu;
        context.desktop_shortcuts = context.state.desktop;
    } else {
        context.start_menu_shortcuts = !context.no_shortcuts;
        context.desktop_shortcuts = context.desktop_shortcut && !context.no_shortcuts;
    }
    return true;
}

}  // namespace

bool prepare_context(Context& context) {
    if (!context.error.empty()) return false;
    try {
        return resolve(context);
    } catch (const std::exception& e) {
        // Depot parsing and key decoding report through their own messages.
        context.error = e.what();
        return false;
    }
}

}  // namespace emw::app
