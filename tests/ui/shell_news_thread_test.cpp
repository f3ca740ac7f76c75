// The news thread's body: cached posts first, then the final result, with pictures decoded off
// the interface thread.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <thread>

#include "depot/file_util.h"
#include "news/news_cache.h"
#include "support/temp_dir.h"
#include "ui/jobs.h"

namespace emw::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A w x h picture whose pixel (x, y) is (x, y, 7, 255), written as PNG or JPEG.
void write_picture(const fs::path& file, int w, int h, bool png = true) {
    // Widened before multiplying, so the byte count is computed as std::size_t and not as int.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            // The cast wraps at 256, so a pixel value equals its coordinate only in pictures up to
            // 256 on a side. The wider ones here are checked for size alone.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
    }
    // The cache's picture folder may not exist yet when a test writes straight into it.
    fs::create_directories(file.parent_path());
    // The last PNG argument is the length of a row in bytes, the last JPEG argument the quality.
    // Both writers return 0 on failure.
    const int ok = png ? stbi_write_png(file.c_str(), w, h, 4, rgba.data(), w * 4)
                       : stbi_write_jpg(file.c_str(), w, h, 4, rgba.data(), 95);
    ASSERT_NE(ok, 0) << file;
}

TEST(DecodeNewsPicture, PngJpegAndWhatIsRefused) {
    TempDir dir;
    write_picture(dir / "a.png", 40, 30);
    const NewsPicture png = decode_news_picture(dir / "a.png");
    ASSERT_EQ(png.width, 40);
    ASSERT_EQ(png.height, 30);
    ASSERT_EQ(png.rgba.size(), 40u * 30u * 4u);
    // Rows come first, four bytes a pixel: (12 x 40 + 25) x 4 = 2020. Using different values for x
    // and y would expose swapped axes.
    const std::size_t at = (12u * 40u + 25u) * 4u;  // pixel (25, 12)
    EXPECT_EQ(png.rgba[at], 25);
    EXPECT_EQ(png.rgba[at + 1], 12);
    EXPECT_EQ(png.rgba[at + 2], 7);
    EXPECT_EQ(png.rgba[at + 3], 255);

    write_picture(dir / "b.jpg", 64, 16, false);
    const NewsPicture jpeg = decode_news_picture(dir / "b.jpg");
    // JPEG is lossy, so sizes are compared and not colours. The buffer still has four channels
    // although JPEG stores no alpha.
    EXPECT_EQ(jpeg.width, 64);
    EXPECT_EQ(jpeg.height, 16);
    EXPECT_EQ(jpeg.rgba.size(), 64u * 16u * 4u);

    // A picture wider than the limit is refused before its pixels are decoded.
    write_picture(dir / "wide.png", kMaxNewsPictureSide + 1, 1);
    // One pixel less than the refused picture: the limit itself is still accepted.
    write_picture(dir / "limit.png", kMaxNewsPictureSide, 1);
    EXPECT_EQ(decode_news_picture(dir / "limit.png").width, kMaxNewsPictureSide);

    const std::string whole = test::read_text(dir / "a.png");
    // The first half still begins like a PNG, so the decoder gets past the signature and has to
    // fail on the missing data.
    test::write_text(dir / "cut.png", whole.substr(0, whole.size() / 2));
    test::write_text(dir / "text.png", "<html>not a picture</html>");
    test::write_text(dir / "empty.png", "");
    for (const char* name : {"wide.png", "cut.png", "text.png", "empty.png", "missing.png"}) {
        // All five failures, including the file that was never written, give the same result: no
        // pixels and both sides 0, so no size is left over from a header that was read.
        const NewsPicture refused = decode_news_picture(dir / name);
        EXPECT_TRUE(refused.rgba.empty()) << name;
        EXPECT_EQ(refused.width, 0) << name;
        EXPECT_EQ(refused.height, 0) << name;
    }
}

NewsPost post(const std::string& slug, const std::string& image_url = {}) {
    NewsPost p;
    p.slug = slug;
    p.title = "Title of " + slug;
    p.url = "https://emberwake.example/news/" + slug;
    // Left empty by default, which makes a post without a picture.
    p.imageUrl = image_url;
    return p;
}

TEST(RunNews, PublishesTheCacheThenTheFinalResultWithPictures) {
    TempDir root;
    const fs::path cache = news_cache_dir(root.path());
    // Stored under the name the cache derives from the address, so the picture is found as if it
    // had been downloaded earlier.
    write_picture(news_image_path(cache, "https://h/one.png"), 8, 4);
    test::write_text(news_image_path(cache, "https://h/broken.jpg"), "not a jpeg");
    // One post with a good picture, one with none and one with a damaged file, in that order; the
    // index checks below depend on it.
    write_news_cache(cache, {post("one", "https://h/one.png"), post("two"),
                             post("three", "https://h/broken.jpg")});

    // A folder depot has no website: the final result is the cache again, without a request.
    NewsShared shared;
    std::atomic<bool> stop{false};
    std::thread thread([&] { run_news("", cache, shared, stop); });
    thread.join();

    std::lock_guard<std::mutex> lock(shared.mutex);
    EXPECT_EQ(shared.generation, 2);  // the cache, then the final result
    EXPECT_TRUE(shared.done);
    ASSERT_EQ(shared.entries.size(), 3u);
    EXPECT_EQ(shared.entries[0].slug, "one");
    // The four lists run in parallel: index i describes the same post in each. A post without a
    // usable picture keeps an empty slot, so later posts do not shift.
    ASSERT_EQ(shared.pixels.size(), 3u);
    ASSERT_EQ(shared.widths.size(), 3u);
    ASSERT_EQ(shared.heights.size(), 3u);
    EXPECT_EQ(shared.widths[0], 8);
    EXPECT_EQ(shared.heights[0], 4);
    EXPECT_EQ(shared.pixels[0].size(), 8u * 4u * 4u);
    EXPECT_TRUE(shared.pixels[1].empty());
    EXPECT_TRUE(shared.pixels[2].empty());  // the damaged picture is left out, not fatal
    EXPECT_EQ(shared.widths[2], 0);
}

TEST(RunNews, StopAfterTheCacheLeavesItUnfinishedAndAnEmptyCachePublishesOnlyTheEnd) {
    TempDir root;
    const fs::path cache = news_cache_dir(root.path());
    write_news_cache(cache, {post("one")});
    {
        NewsShared shared;
        // Set before the call, yet the cached post is still published: the stop takes effect
        // between the cache and the final result, which leaves generation at 1 and done false.
        std::atomic<bool> stop{true};
        run_news("", cache, shared, stop);
        // Declared after shared, so the mutex is unlocked before it is destroyed.
        std::lock_guard<std::mutex> lock(shared.mutex);
        EXPECT_EQ(shared.generation, 1);
        EXPECT_FALSE(shared.done);
        EXPECT_EQ(shared.entries.size(), 1u);
    }
    TempDir empty;
    NewsShared shared;
    std::atomic<bool> stop{false};
    run_news("", news_cache_dir(empty.path()), shared, stop);
    std::lock_guard<std::mutex> lock(shared.mutex);
    // Again 1, but here it counts the final result, as there was no cached post to publish first;
    // done tells the two cases apart.
    EXPECT_EQ(shared.generation, 1);
    EXPECT_TRUE(shared.done);
    EXPECT_TRUE(shared.entries.empty());
}

}  // namespace
}  // namespace emw::app
