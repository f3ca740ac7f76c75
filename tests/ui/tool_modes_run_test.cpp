// The snapshot and UI test modes through the built program on a private Xvfb: the eleven
// pictures at 100 % and 150 %, an install and a check-and-update that pass, and a UI test that
// fails on a corrupt object and says why.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <thread>

#include "depot/file_util.h"
#include "depot/install_state.h"
#include "screen_fixture.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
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
    SDL_Surface* loaded = SDL_LoadBMP(file.string().c_str());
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

// How many different colours the picture has (enough to tell a drawn screen from a blank one).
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

class ToolModes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        place_ = test::ScreenFixture::start(why);
        if (!place_) GTEST_SKIP() << "Xvfb cannot start: " << why;
    }

    // The built program (trusting the test key) with the place's root, depot and key.
    test::ProgramResult run(std::vector<std::string> extra = {}) const {
        return test::run_program(test::program_with_test_key_path(), place_->args(std::move(extra)));
    }

    std::unique_ptr<test::ScreenFixture> place_;
};

TEST_F(ToolModes, SnapshotsShowElevenDifferentScreensAtTheAskedScale) {
    place_->publish("1.0.0");
    struct Run {
        const char* scale;  // EMWUPDATE_SNAPSHOT_SCALE
        int width, height;
        fs::path folder;
        test::ProgramResult result;
    };
    std::vector<Run> runs = {{"1", 1100, 650, place_->dir() / "pictures-100", {}},
                             {"1.5", 1650, 975, place_->dir() / "pictures-150", {}}};
    // Both at once: each draws some nine hundred frames with the software renderer.
    std::vector<std::thread> threads;
    for (Run& run : runs) {
        fs::create_directories(run.folder);
        threads.emplace_back([&run] {
            run.result = test::run_program(
                "/usr/bin/env",
                {"EMWUPDATE_SNAPSHOT=" + run.folder.string(),
                 std::string("EMWUPDATE_SNAPSHOT_SCALE=") + run.scale,
                 "EMWUPDATE_UITEST=" + (run.folder / "ignored").string(),
                 test::program_with_test_key_path().string(), "--root",
                 (run.folder / "Emberwake").string()});
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (const Run& run : runs) {
        SCOPED_TRACE(run.scale);
        EXPECT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
        std::vector<Bitmap> pictures;
        const std::vector<SnapshotEntry>& entries = snapshot_entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const fs::path file = snapshot_file(run.folder.string(), static_cast<int>(i),
                                                entries[i].name);
            SCOPED_TRACE(file.string());
            pictures.push_back(load_bmp(file));
            const Bitmap& picture = pictures.back();
            EXPECT_EQ(picture.width, run.width);
            EXPECT_EQ(picture.height, run.height);
            EXPECT_GT(colours(picture), 200u);  // a whole screen, not a blank window
        }
        for (std::size_t a = 0; a < pictures.size(); ++a) {
            for (std::size_t b = a + 1; b < pictures.size(); ++b) {
                EXPECT_NE(pictures[a].pixels, pictures[b].pixels)
                    << entries[a].name << " and " << entries[b].name << " are the same picture";
            }
        }
        // Eleven pictures and nothing else: the UI test asked for too was not run, and the
        // folder it named was not made; nothing was installed.
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(run.folder)) {
            files += entry.path().extension() == ".bmp";
        }
        EXPECT_EQ(files, entries.size());
        EXPECT_FALSE(fs::exists(run.folder / "ignored"));
        EXPECT_FALSE(fs::exists(run.folder / "Emberwake"));
    }
}

TEST_F(ToolModes, AUiTestInstallsIntoAnEmptyFolderAndPasses) {
    place_->publish("1.0.0");
    const fs::path out = place_->dir() / "uitest";
    fs::create_directories(out);
    test::ScopedEnv uitest("EMWUPDATE_UITEST", out.string());
    const test::ProgramResult result = run();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(installed_client(place_->root()), "1.0.0");
    EXPECT_EQ(test::read_text(place_->root() / "game" / "readme.txt"), "Emberwake 1.0.0\n");
    const Bitmap last = load_bmp(out / "uitest.bmp");
    EXPECT_GT(colours(last), 200u);
    EXPECT_EQ(result.err.find("uitest: "), std::string::npos) << result.err;
}

TEST_F(ToolModes, AUiTestChecksAndInstallsANewRelease) {
    place_->publish("1.0.0");
    place_->install_headless();
    place_->publish("1.1.0", 70000);
    const fs::path out = place_->dir() / "uitest";
    fs::create_directories(out);
    test::ScopedEnv uitest("EMWUPDATE_UITEST", out.string());
    const test::ProgramResult result = run();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(installed_client(place_->root()), "1.1.0");
    EXPECT_EQ(test::read_text(place_->root() / "game" / "readme.txt"), "Emberwake 1.1.0\n");
    EXPECT_TRUE(fs::exists(out / "uitest.bmp"));
}

TEST_F(ToolModes, AUiTestOnACorruptObjectFailsAndSaysWhy) {
    place_->publish("1.0.0");
    // Damage every object of the depot: whatever the install fetches first is wrong.
    for (const auto& entry : fs::recursive_directory_iterator(place_->depot() / "objects")) {
        if (!entry.is_regular_file()) continue;
        std::string bytes = test::read_text(entry.path());
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
        test::write_text(entry.path(), bytes);
    }
    const fs::path out = place_->dir() / "uitest";
    fs::create_directories(out);
    test::ScopedEnv uitest("EMWUPDATE_UITEST", out.string());
    const test::ProgramResult result = run();
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("uitest: "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_EQ(installed_client(place_->root()), "");
    EXPECT_TRUE(fs::exists(out / "uitest.bmp"));  // the error screen, for whoever looks
}

}  // namespace
}  // namespace emw::app
