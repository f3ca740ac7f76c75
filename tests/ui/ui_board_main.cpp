// emw-ui-board [--out <folder>] [--scale <s>]...
//
// Development program (test builds only): renders the widget board (every widget in every state)
// and the scenery boards (wizard and launcher layouts, the three palettes) to PNG files on a
// private Xvfb, at each scale given (default 1 and 2), for looking at the toolkit before screens
// exist. Exits 1 with a message when anything fails.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "ui_harness.h"

int main(int argc, char** argv) {
    std::string out = ".";
    std::vector<float> scales;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--out") {
            out = argv[i + 1];
        } else if (option == "--scale") {
            scales.push_back(std::strtof(argv[i + 1], nullptr));
        } else {
            std::fprintf(stderr, "usage: emw-ui-board [--out <folder>] [--scale <s>]...\n");
            return 2;
        }
    }
    if (scales.empty()) scales = {1.0f, 2.0f};
    try {
        std::filesystem::create_directories(out);
        for (float scale : scales) {
            emw::test::UiHarness ui(scale);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%g", scale);
            const auto save = [&](const std::string& name, const emw::app::RgbaImage& image) {
                const std::string path = out + "/" + name + "_" + suffix + ".png";
                if (!emw::test::write_png(path, image)) throw std::runtime_error("cannot write " + path);
                std::printf("%s (%d x %d)\n", path.c_str(), image.width, image.height);
            };
            save("widgets", emw::test::render_widget_board(ui));
            save("scenery_wizard", emw::test::render_scenery_board(ui, false));
            save("scenery_launcher", emw::test::render_scenery_board(ui, true));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "emw-ui-board: %s\n", e.what());
        return 1;
    }
    return 0;
}
