/*
 * Sets up the surroundings a window test runs in and hands out matching inputs for it. The
 * constructor redirects the home, data, runtime and shortcut folders into a temporary profile,
 * picks software rendering and switches to its own X server. publish() then fills the folder
 * depot, and args() turns root, depot and key into arguments for both install_headless() and
 * context(), so the two work on the same install.
 */
#include "screen_fixture.h"

#include <stdexcept>

#include "app/command_line.h"
#include "depot/keys.h"
#include "platform/instance_lock.h"
#include "support/fault_server.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/test_game.h"

namespace emw::test {

namespace fs = std::filesystem;

ScreenFixture::ScreenFixture() : ScreenFixture(std::make_unique<XvfbServer>()) {}

// Relies on the declaration order in the header: profile_ comes before the ScopedEnv members, so
// its path exists when they are initialised.
ScreenFixture::ScreenFixture(std::unique_ptr<XvfbServer> xvfb)
    : home_("HOME", profile_.path().string()),
      data_("XDG_DATA_HOME", (profile_ / "data").string()),
      runtime_("XDG_RUNTIME_DIR", (profile_ / "run").string()),
      shortcuts_("EMWUPDATE_SHORTCUT_DIR", (profile_ / "shortcuts").string()),
      renderer_("SDL_RENDER_DRIVER", "software"),
      xvfb_(std::move(xvfb)) {
    fs::create_directories(profile_ / "run");
    // The XDG rules ask for a runtime folder that only its owner can access.
    fs::permissions(profile_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    xvfb_->use_here();
    root_ = dir_ / "Emberwake";
    depot_ = dir_ / "depot";
    pubkey_ = base64_encode(test_public_key().data(), 32);
}

std::unique_ptr<ScreenFixture> ScreenFixture::start(std::string& why) {
    std::unique_ptr<XvfbServer> xvfb = XvfbServer::try_start(why);
    if (!xvfb) return nullptr;
    // make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<ScreenFixture>(new ScreenFixture(std::move(xvfb)));
}

PublishedBuild ScreenFixture::publish(const std::string& version, std::size_t pak_size,
                                      bool critical) {
    const std::string game = read_text(test_game_program());
    DepotBuild build("client", version);
    build.critical = critical;
    return publish_files(depot_,
                         {{"EMW.exe", game, true},
                          {"EMWDEVKIT.exe", game, true},
                          {"paks/base.pak", pattern_bytes(pak_size, 3)},
                          {"readme.txt", "Emberwake " + version + "\n"}},
                         build);
}

std::vector<std::string> ScreenFixture::args(std::vector<std::string> extra) const {
    extra.insert(extra.end(), {"--root", root_.string(), "--no-shortcuts"});
    if (depot_text_.empty()) {
        // A folder depot names its key; a web depot is trusted through the key the test build
        // carries (the same test key).
        extra.insert(extra.end(), {"--depot", depot_.string(), "--pubkey", pubkey_});
    } else {
        extra.insert(extra.end(), {"--depot", depot_text_});
    }
    return extra;
}

void ScreenFixture::install_headless() const {
    const ProgramResult result = run_program(program_with_test_key_path(), args({"--headless"}));
    if (result.exit_code != 0) {
        throw std::runtime_error("headless install failed (" + std::to_string(result.exit_code) +
                                 "): " + result.out + result.err);
    }
}

std::unique_ptr<app::Context> ScreenFixture::context(const std::vector<std::string>& extra) const {
    const std::vector<std::string> all = args(extra);
    // These pointers refer to the strings in all, which therefore has to outlive the parsing
    // below.
    std::vector<const char*> argv{"EMWUpdate.exe"};
    for (const std::string& arg : all) argv.push_back(arg.c_str());
    auto made = std::make_unique<app::Context>();
    // Assigns only the InstallOptions part of the Context; its other members stay as constructed
    // until prepare_context() runs.
    static_cast<app::InstallOptions&>(*made) =
        app::parse_command_line(static_cast<int>(argv.size()), argv.data());
    if (!app::prepare_context(*made)) throw std::runtime_error("context: " + made->error);
    made->instance_lock = acquire_instance_lock(made->root, 0);
    if (!made->instance_lock.held()) throw std::runtime_error("the install's lock is held");
    return made;
}

}  // namespace emw::test
