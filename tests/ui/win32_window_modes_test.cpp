// The Windows program's window through its picture and UI test modes: the eleven screens, and an
// install followed by an update, from a folder depot and over https from nginx. Under wine these
// need an X display (scripts/test-windows starts a private Xvfb for the run).
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "depot/keys.h"
#include "support/depot_builder.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_game.h"
#include "ui/test_modes.h"

namespace emw::app {
namespace {

namespace fs = std::filesystem;

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB
};

// Reads a BMP file; empty when it cannot.
Bitmap load_bmp(const fs::path& file) {
    Bitmap bitmap;
    SDL_Surface* loaded = SDL_LoadBMP(path_to_utf8(file).c_str());
    if (!loaded) return bitmap;
    SDL_Surface* surface = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!surface) return bitmap;
    bitmap.width = surface->w;
    bitmap.height = surface->h;
    for (int y = 0; y < surface->h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < surface->w; ++x) bitmap.pixels.push_back(row[x] & 0xFFFFFF);
    }
    SDL_FreeSurface(surface);
    return bitmap;
}

std::size_t colours(const Bitmap& bitmap) {
    std::vector<std::uint32_t> sorted = bitmap.pixels;
    std::sort(sorted.begin(), sorted.end());
    return static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

std::string installed_client(const fs::path& root) {
    InstallState state;
    if (!read_install_state(root, state)) return "";
    const auto client = state.packages.find("client");
    return client == state.packages.end() ? "" : client->second.version;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class WindowModes : public ::testing::Test {
protected:
    void SetUp() override {
        // wine draws windows on the X display it was started with.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            GTEST_SKIP() << "no X display for wine's windows (scripts/test-windows starts one)";
        }
        root_ = dir_.path() / "Emberwake";
        depot_ = dir_.path() / "depot";
    }

    void publish(const std::string& version, std::size_t pak_size = 60000) {
        const std::string game = test::read_text(test::test_game_program());
        test::publish_files(depot_,
                            {{"EMW.exe", game, true},
                             {"EMWDEVKIT.exe", game, true},
                             {"paks/base.pak", test::pattern_bytes(pak_size, 3)},
                             {"readme.txt", "Emberwake " + version + "\n"}},
                            test::DepotBuild("client", version));
    }

    // The program with the test key, on root, from depot_text (a folder depot names its key).
    test::ProgramResult run(const std::string& depot_text, bool folder_depot) const {
        std::vector<std::string> args{"--root", path_to_utf8(root_), "--no-shortcuts", "--depot",
                                      depot_text};
        if (folder_depot) {
            args.insert(args.end(), {"--pubkey", base64_encode(test::test_public_key().data(), 32)});
        }
        return test::run_program(test::program_with_test_key_path(), args);
    }

    test::TempDir dir_;
    fs::path root_;
    fs::path depot_;
    // The software renderer draws the same pixels as on Linux; the pictures are compared.
    test::ScopedEnv renderer_{"SDL_RENDER_DRIVER", "software"};
};

TEST_F(WindowModes, SnapshotsShowElevenDifferentScreensAtTheAskedScale) {
    struct Case {
        const char* scale;  // EMWUPDATE_SNAPSHOT_SCALE
        int width, height;
    };
    // 1.5 also checks that the scale is read apart from the folder: on Windows SDL answers every
    // environment lookup in one buffer.
    for (const Case& c : {Case{"1", 1100, 650}, Case{"1.5", 1650, 975}}) {
        SCOPED_TRACE(c.scale);
        const fs::path folder = dir_.path() / (std::string("pictures-") + c.scale);
        fs::create_directories(folder);
        test::ScopedEnv snapshot("EMWUPDATE_SNAPSHOT", path_to_utf8(folder));
        test::ScopedEnv scale("EMWUPDATE_SNAPSHOT_SCALE", c.scale);
        const test::ProgramResult result = run(path_to_utf8(depot_), true);
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

        const std::vector<SnapshotEntry>& entries = snapshot_entries();
        ASSERT_EQ(entries.size(), 11u);
        std::vector<Bitmap> pictures;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const fs::path file = path_from_utf8(
                snapshot_file(path_to_utf8(folder), static_cast<int>(i), entries[i].name));
            SCOPED_TRACE(path_to_utf8(file));
            pictures.push_back(load_bmp(file));
            EXPECT_EQ(pictures.back().width, c.width);
            EXPECT_EQ(pictures.back().height, c.height);
            EXPECT_GT(colours(pictures.back()), 200u);  // a whole screen, not a blank window
        }
        for (std::size_t a = 0; a < pictures.size(); ++a) {
            for (std::size_t b = a + 1; b < pictures.size(); ++b) {
                EXPECT_NE(pictures[a].pixels, pictures[b].pixels)
                    << entries[a].name << " and " << entries[b].name << " are the same picture";
            }
        }
    }
    EXPECT_FALSE(fs::exists(root_)) << "the pictures install nothing";
}

// The UI test mode twice on one depot: an install into an empty folder, then, after a new
// release, a check that finds it and an update.
struct DepotCase {
    const char* name;
    bool https;
};

class WindowUiTest : public WindowModes, public ::testing::WithParamInterface<DepotCase> {};

TEST_P(WindowUiTest, InstallsAndThenUpdates) {
    publish("1.0.0");
    std::unique_ptr<test::NginxServer> nginx;
    std::unique_ptr<test::TrustTestCa> trust;
    std::string depot_text = path_to_utf8(depot_);
    if (GetParam().https) {
        nginx = std::make_unique<test::NginxServer>(depot_);
        trust = std::make_unique<test::TrustTestCa>();
        depot_text = nginx->https_url();
    }
    const fs::path out = dir_.path() / "uitest";
    fs::create_directories(out);
    test::ScopedEnv uitest("EMWUPDATE_UITEST", path_to_utf8(out));

    const test::ProgramResult install = run(depot_text, !GetParam().https);
    EXPECT_EQ(install.exit_code, 0) << install.out << install.err;
    EXPECT_FALSE(contains(install.err, "uitest: ")) << install.err;
    EXPECT_EQ(installed_client(root_), "1.0.0");
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "Emberwake 1.0.0\n");
    const Bitmap last = load_bmp(out / "uitest.bmp");
    EXPECT_GT(colours(last), 200u);

    publish("1.1.0", 70000);
    fs::remove(out / "uitest.bmp");
    const test::ProgramResult update = run(depot_text, !GetParam().https);
    EXPECT_EQ(update.exit_code, 0) << update.out << update.err;
    EXPECT_FALSE(contains(update.err, "uitest: ")) << update.err;
    EXPECT_EQ(installed_client(root_), "1.1.0");
    EXPECT_EQ(test::read_text(root_ / "game" / "readme.txt"), "Emberwake 1.1.0\n");
    EXPECT_TRUE(fs::exists(out / "uitest.bmp"));
}

INSTANTIATE_TEST_SUITE_P(Depots, WindowUiTest,
                         ::testing::Values(DepotCase{"Folder", false}, DepotCase{"Https", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace emw::app
