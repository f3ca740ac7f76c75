// Helpers for pictures of the screens: news caches with cover pictures, and checks of rendered
// frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "news/news_parse.h"
#include "ui/assets.h"

namespace emw::test {

// A post of the project's site; `picture` names the cover picture's address ("" for none).
NewsPost news_post(const std::string& slug, const std::string& title, const std::string& summary,
                   const std::string& date, const std::string& picture = "");

// Writes the posts as the news cache of the install at root. For each post with a picture
// address, `pictures` holds the bytes of its cached file (same order as the posts that have one).
void write_news(const std::filesystem::path& root, const std::vector<NewsPost>& posts,
                const std::vector<std::string>& pictures);

// A PNG of width x height: a diagonal gradient from `from` to `to` (0xRRGGBB).
std::string gradient_png(int width, int height, std::uint32_t from, std::uint32_t to);

// The colour at (x, y) as 0xRRGGBB.
std::uint32_t pixel(const app::RgbaImage& image, int x, int y);

// How many pixels of the rectangle [x0, x1) x [y0, y1) differ from `colour` by more than
// `tolerance` in any channel.
int pixels_unlike(const app::RgbaImage& image, int x0, int y0, int x1, int y1, std::uint32_t colour,
                  int tolerance);

}  // namespace emw::test
