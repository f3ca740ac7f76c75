// emw-art --font <Cinzel Decorative Bold .ttf> --out <folder>
//
// Draws the product's pictures into the folder: window_icon_64.png, emblem_128.png,
// wordmark_480x179.png, wordmark_973x363.png, game_<n>.png and devkit_<n>.png for the Windows icon
// sizes, and game.ico and devkit.ico holding them. Exits 1 with a message on any failure.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "art.h"

namespace {

// Each size must lie in 1 to 256, or pack_ico throws. Keep 64 and 128 in the list:
// window_icon_64.png and emblem_128.png are written only when the loop in run reaches those sizes.
constexpr int kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

int run(int argc, char** argv) {
    std::string font_path, out_dir;
    // Reads options in pairs. A last option without its value is not read: with "--font f --out",
    // argc is 4, the loop stops at i = 3, and out_dir stays empty, which ends in the usage text
    // below.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--font") {
            font_path = argv[i + 1];
        } else if (option == "--out") {
            out_dir = argv[i + 1];
        } else {
            std::fprintf(stderr, "emw-art: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (font_path.empty() || out_dir.empty()) {
        std::fprintf(stderr, "usage: emw-art --font <CinzelDecorative-Bold.ttf> --out <folder>\n");
        return 2;
    }
    using namespace emw::art;
    std::filesystem::create_directories(out_dir);
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        write_file((std::filesystem::path(out_dir) / name).string(), bytes);
    };

    for (EmblemKind kind : {EmblemKind::Game, EmblemKind::Devkit}) {
        const std::string stem = kind == EmblemKind::Game ? "game" : "devkit";
        std::vector<std::pair<int, std::vector<std::uint8_t>>> entries;
        for (int size : kIconSizes) {
            // The same PNG bytes serve the numbered file, the two extra game pictures and the icon
            // entry, so each emblem is drawn once per size and kind.
            std::vector<std::uint8_t> png = encode_png(draw_emblem(size, kind));
            write(stem + "_" + std::to_string(size) + ".png", png);
            if (kind == EmblemKind::Game && size == 64) write("window_icon_64.png", png);
            if (kind == EmblemKind::Game && size == 128) write("emblem_128.png", png);
            // Moving leaves png without its bytes, so this has to come after the writes.
            entries.emplace_back(size, std::move(png));
        }
        write(stem + ".ico", pack_ico(entries));
    }

    // Only the wordmarks use the font, so the emblems and icons are already written when it is
    // loaded.
    const Font font(font_path);
    write("wordmark_480x179.png", encode_png(draw_wordmark(font, 480, 179)));
    write("wordmark_973x363.png", encode_png(draw_wordmark(font, 973, 363)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "emw-art: %s\n", e.what());
        return 1;
    }
}
