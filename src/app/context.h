// The parsed command line and the resolved run context.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "depot/install_state.h"
#include "depot/keys.h"
#include "platform/instance_lock.h"

namespace emw::app {

// The command line as parsed; filled only by parse_command_line.
struct InstallOptions {
    bool play = false;
    bool devkit = false;
    bool uninstall = false;
    bool updated = false;
    bool check = false;
    bool headless = false;
    bool no_shortcuts = false;
    bool desktop_shortcut = false;
    bool repair = false;
    bool help = false;
    bool version = false;
    bool update_now = false;
    std::vector<std::string> raw_args;  // every argument after the program name
    bool remove_mods = false;
    bool remove_data = false;
    bool remove_settings = false;
    std::string channel_option;
    std::string root_option;
    std::string depot_option;
    std::string pubkey_option;
    std::vector<std::string> game_args;  // the arguments after "--"
    std::string error;                   // first argument error; "" when valid
};

// One per run, from the first to the last instruction of main. Run modes take it by reference.
struct Context : InstallOptions {
    std::filesystem::path root;
    std::string depot;
    std::string channel = "stable";
    PublicKey key{};
    bool start_menu_shortcuts = true;
    bool desktop_shortcuts = false;
    bool installed = false;
    InstallState state;
    std::string state_error;
    std::string check_notice;
    InstanceLock instance_lock;
};

}  // namespace emw::app
