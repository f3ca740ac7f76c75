// A place for window tests and pictures of the screens: a private Xvfb, a private profile (home,
// data, runtime and shortcut folders), a folder depot published with emw-depot's library and
// signed with the test key, and an install root beside it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "support/depot_builder.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/xvfb_server.h"

namespace emw::test {

class ScreenFixture {
public:
    // Starts Xvfb; throws std::runtime_error when it cannot (see start()).
    ScreenFixture();
    // Null, with the reason, when Xvfb cannot start.
    static std::unique_ptr<ScreenFixture> start(std::string& why);

    // Publishes a "client" build: the test game as game and devkit, a pack of pak_size bytes and
    // a readme naming the version. Returns what was published.
    PublishedBuild publish(const std::string& version, std::size_t pak_size = 60000,
                           bool critical = false);

    // Installs the depot's release into root with the built program (--headless). Throws
    // std::runtime_error with the program's output when it fails.
    void install_headless() const;

    // The depot the window and the headless program are given (default: the folder depot).
    void use_depot(std::string depot) { depot_text_ = std::move(depot); }

    // The arguments naming root, depot and key, after args.
    std::vector<std::string> args(std::vector<std::string> extra = {}) const;

    // The run context as the entry makes it from args(extra), holding the instance lock.
    std::unique_ptr<app::Context> context(const std::vector<std::string>& extra = {}) const;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& depot() const { return depot_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::filesystem::path& profile() const { return profile_.path(); }

private:
    explicit ScreenFixture(std::unique_ptr<XvfbServer> xvfb);

    TempDir profile_;
    TempDir dir_;
    ScopedEnv home_, data_, runtime_, shortcuts_, renderer_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::filesystem::path root_;
    std::filesystem::path depot_;
    std::string pubkey_;
    std::string depot_text_;
};

}  // namespace emw::test
