// The end-to-end fixture: a temporary profile, a depot published with the release tool and an
// install root, and the built program run against them. Shared by the scenario files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/keys.h"
#include "platform/integration.h"
#include "platform/process.h"
#include "support/depot_builder.h"
#include "support/desktop_probe.h"
#include "support/nginx_server.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_game.h"

namespace emw::e2e {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::TempDir;

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::string pak(char seed, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = static_cast<unsigned char>(seed) * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Waits until path is gone (a program deleting itself through the command interpreter does so
// a few seconds after it ended); false when limit passes first.
inline bool wait_until_gone(const fs::path& path, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A temporary profile (HOME, XDG folders, shortcut folder), a depot folder and an install root
// whose name has a space; the program runs against them with the test key. The uninstall entry
// lives in the profile on Linux and in the (test-owned) registry on Windows: it is cleared
// before and after each test.
class Headless : public ::testing::Test {
protected:
    Headless()
        : home_("HOME", path_to_utf8(profile_.path())),
          data_("XDG_DATA_HOME", path_to_utf8(profile_ / "data")),
          runtime_("XDG_RUNTIME_DIR", path_to_utf8(profile_ / "run")),
          shortcuts_("EMWUPDATE_SHORTCUT_DIR", path_to_utf8(profile_ / "shortcuts")) {
        fs::create_directories(profile_ / "run");
        fs::permissions(profile_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        root_ = dir_ / "Emberwake Games";
        depot_ = dir_ / "depot";
        pubkey_ = base64_encode(test::test_public_key().data(), 32);
        delete_uninstall_entry();
    }
    ~Headless() override { delete_uninstall_entry(); }

    // The updater package holds a copy of the program under test (with extra bytes, so that a
    // new release differs from the copy that placed it); the client holds the test game.
    void publish_release(const std::string& client_version, const std::string& pak_seed,
                         const std::string& updater_tail = "") {
        const std::string program = test::read_text(test::program_path());
        test::publish_files(depot_, {{"EMWUpdate.exe", program + updater_tail, true}},
                            {"updater", updater_tail.empty() ? "0.3.1" : "0.3.2"});
        const std::string game = test::read_text(test::test_game_program());
        test::publish_files(depot_,
                            {{"EMW.exe", game, true},
                             {"EMWDEVKIT.exe", game, true},
                             {"paks/base.pak", pak(pak_seed[0], 200000)},
                             {"paks/extra.pak", pak('x', 70000)},
                             {"readme.txt", "Emberwake " + client_version + "\n"}},
                            {"client", client_version});
    }

    std::vector<std::string> with_depot(std::vector<std::string> args) const {
        args.insert(args.end(), {"--root", path_to_utf8(root_), "--depot", path_to_utf8(depot_),
                                 "--pubkey", pubkey_});
        return args;
    }

    ProgramResult run(const std::vector<std::string>& args,
                      const fs::path& program = test::program_path()) const {
        return test::run_program(program, with_depot(args));
    }

    nlohmann::json check(int expected_exit) const {
        const ProgramResult result = run({"--check"});
        EXPECT_EQ(result.exit_code, expected_exit) << result.out << result.err;
        return nlohmann::json::parse(result.out, nullptr, false);
    }

    InstallState state() const {
        InstallState s;
        EXPECT_TRUE(read_install_state(root_, s));
        return s;
    }

    static nlohmann::json uninstall_entry() { return test::uninstall_entry_values(); }

    fs::path menu_shortcut(const std::string& name) const {
        return profile_ / "shortcuts" / "Programs" / "Emberwake" / test::shortcut_file_name(name);
    }

    // First, so that it is taken before and given back after everything else of the test.
    test::UninstallEntryTurn entry_turn_;
    TempDir profile_;
    TempDir dir_;
    test::ScopedEnv home_, data_, runtime_, shortcuts_;
    fs::path root_;
    fs::path depot_;
    std::string pubkey_;
};

}  // namespace emw::e2e
