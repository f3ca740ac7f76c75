/*
 * Prepares what the screen tests feed in and measures what was drawn. News posts go to disk as a
 * cache with their cover files, and the covers can be PNG bytes made in memory, so the tests need
 * no picture files of their own. On the other side, pixels_unlike() counts the pixels of a
 * rectangle that stray from a colour, reading them one by one through pixel().
 */
#include "screen_pictures.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>

#include "news/news_cache.h"
#include "support/temp_dir.h"

namespace emw::test {

namespace fs = std::filesystem;

NewsPost news_post(const std::string& slug, const std::string& title, const std::string& summary,
                   const std::string& date, const std::string& picture) {
    NewsPost post;
    post.slug = slug;
    post.title = title;
    post.summary = summary;
    post.publishedAt = date;
    post.url = "https://emberwake.example/news/" + slug;
    post.imageUrl = picture;
    return post;
}

void write_news(const fs::path& root, const std::vector<NewsPost>& posts,
                const std::vector<std::string>& pictures) {
    const fs::path cache = news_cache_dir(root);
    write_news_cache(cache, posts);
    std::size_t next = 0;
    for (const NewsPost& post : posts) {
        // next moves on only when a post takes a picture: with the addresses ("", a, b) and the
        // pictures (P, Q), a gets P and b gets Q. Posts beyond the last picture get no cached
        // file.
        if (post.imageUrl.empty() || next >= pictures.size()) continue;
        write_text(news_image_path(cache, post.imageUrl), pictures[next++]);
    }
}

std::string gradient_png(int width, int height, std::uint32_t from, std::uint32_t to) {
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // t runs from 0 at the top left to 1 at the bottom right; the centre of a 3 x 3
            // picture has (1/2 + 1/2) / 2 = 0.5. The max() avoids a division by zero when a side
            // is one pixel long.
            const float t = (static_cast<float>(x) / std::max(width - 1, 1) +
                             static_cast<float>(y) / std::max(height - 1, 1)) /
                            2;
            unsigned char* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const int shift = 16 - 8 * c;
                const float a = static_cast<float>((from >> shift) & 0xFF);
                const float b = static_cast<float>((to >> shift) & 0xFF);
                p[c] = static_cast<unsigned char>(a + (b - a) * t);
            }
            p[3] = 255;
        }
    }
    std::string png;
    // The writer may hand over its output in several pieces, so the callback appends.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                       static_cast<std::size_t>(size));
        },
        &png, width, height, 4, rgba.data(), width * 4);
    return png;
}

std::uint32_t pixel(const app::RgbaImage& image, int x, int y) {
    // There is no bounds check here: x and y must lie inside the image, which pixels_unlike()
    // ensures by clamping.
    const unsigned char* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
           p[2];
}

int pixels_unlike(const app::RgbaImage& image, int x0, int y0, int x1, int y1, std::uint32_t colour,
                  int tolerance) {
    int count = 0;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width);
    y1 = std::min(y1, image.height);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t c = pixel(image, x, y);
            for (int shift = 0; shift <= 16; shift += 8) {
                const int a = static_cast<int>((c >> shift) & 0xFF);
                const int b = static_cast<int>((colour >> shift) & 0xFF);
                if (std::abs(a - b) > tolerance) {
                    // A pixel counts once, however many of its channels are off.
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

}  // namespace emw::test
