// The toolkit drawn for real: SDL's software renderer on a private Xvfb, read back and checked,
// and the brand art the build drew.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui_harness.h"

namespace emw::test {
namespace {

using app::RgbaImage;

std::uint32_t pixel(const RgbaImage& image, int x, int y) {
    const unsigned char* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return (p[0] << 16) | (p[1] << 8) | p[2];
}

size_t distinct_colours(const RgbaImage& image, int x0, int y0, int x1, int y1) {
    std::set<std::uint32_t> colours;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) colours.insert(pixel(image, x, y));
    }
    return colours.size();
}

// Counts pixels in the area for which `test(r, g, b)` holds.
template <typename Test>
int count_pixels(const RgbaImage& image, int x0, int y0, int x1, int y1, Test test) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t c = pixel(image, x, y);
            n += test((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF) ? 1 : 0;
        }
    }
    return n;
}

bool gold(int r, int g, int b) { return r > 170 && g > 120 && b < 120 && r > b + 80; }
bool ember(int r, int g, int b) { return r > 220 && g > 60 && g < 200 && b < 110; }

class Drawing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        ui_ = UiHarness::try_create(1.0f, why).release();
        if (!ui_) skip_reason_ = new std::string(why);
    }
    static void TearDownTestSuite() {
        delete ui_;
        ui_ = nullptr;
    }
    void SetUp() override {
        if (!ui_) GTEST_SKIP() << *skip_reason_;
    }
    static UiHarness* ui_;
    static std::string* skip_reason_;
};
UiHarness* Drawing::ui_ = nullptr;
std::string* Drawing::skip_reason_ = nullptr;

TEST_F(Drawing, WidgetBoardRendersEveryWidget) {
    const RgbaImage board = render_widget_board(*ui_);
    ASSERT_GT(board.width, 1000);
    ASSERT_GT(board.height, 1000);
    EXPECT_GT(distinct_colours(board, 0, 0, board.width, board.height), 1000u);
    // Row 1 is the primary button: its normal cell (174..354, 80..124 at scale 1) is gold; its
    // disabled cell (four columns of 250 px further) is grey, with no gold in it.
    EXPECT_GT(count_pixels(board, 180, 85, 350, 120, gold), 3000);
    EXPECT_LT(count_pixels(board, 930, 85, 1100, 120, gold), 200);
    // The pressed column's primary button is smaller than the normal one: the gold area shrinks.
    const int normal = count_pixels(board, 165, 70, 365, 135, gold);
    const int pressed = count_pixels(board, 665, 70, 865, 135, gold);
    EXPECT_LT(pressed, normal);
    // The focused column draws the pale gold ring around the primary button.
    EXPECT_GT(count_pixels(board, 1165, 70, 1180, 135, [](int r, int g, int b) { return r > 220 && g > 190 && b > 110; }), 10);
}

TEST_F(Drawing, SceneryHeroIsColourfulAndTheLogoShowsTheEmblem) {
    const RgbaImage board = render_scenery_board(*ui_, true);
    ASSERT_EQ(board.width, 1200);
    // Launcher layout at 1200 x 720: hero bottom = 682 x 0.52 + 38 = 392.6.
    EXPECT_GT(distinct_colours(board, 0, 40, 1200, 390), 300u);
    // Logo: left-aligned at x = 56, centred on y = 38 + 0.42 x 354.6, size clamp(0.34 hh) = 120.6.
    const int cy = static_cast<int>(38 + 0.42f * 354.64f), z = static_cast<int>(0.34f * 354.64f);
    EXPECT_GT(count_pixels(board, 56, cy - z / 2, 56 + z, cy + z / 2, ember), 400);  // the flame
    EXPECT_GT(count_pixels(board, 56, cy - z / 2, 56 + z, cy + z / 2, gold), 400);   // the ring
    // The wordmark to its right is gold too.
    EXPECT_GT(count_pixels(board, 56 + z + 20, cy - z / 2, 56 + z + 320, cy + z / 2, gold), 800);
    // Each palette card is a different landscape: compare their sky tops.
    const int top = 720 + 50 + 10;
    const std::uint32_t skies[3] = {pixel(board, 200, top), pixel(board, 600, top), pixel(board, 1000, top)};
    EXPECT_NE(skies[0], skies[1]);
    EXPECT_NE(skies[1], skies[2]);
    EXPECT_GT(distinct_colours(board, 24, top, 404, top + 210), 150u);
}

TEST_F(Drawing, WizardLayoutCentresTheLogo) {
    const RgbaImage board = render_scenery_board(*ui_, false);
    // Hero bottom = 682 x 0.40 + 38 = 310.8; logo centred on x = 600 at y = 38 + 0.45 x 272.8.
    const int cy = static_cast<int>(38 + 0.45f * 272.8f);
    const int left = count_pixels(board, 0, cy - 40, 600, cy + 40, gold);
    const int right = count_pixels(board, 600, cy - 40, 1200, cy + 40, gold);
    EXPECT_GT(left, 300);
    EXPECT_GT(right, 300);
    // Far left there is no logo, only the odd rising ember.
    EXPECT_LT(count_pixels(board, 0, cy - 40, 250, cy + 40, gold), 60);
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BrandArt, PicturesHaveTheirSizes) {
    const struct {
        const char* name;
        int width, height;
    } cases[] = {{"window_icon_64.png", 64, 64}, {"emblem_128.png", 128, 128}, {"wordmark_480x179.png", 480, 179},
                 {"wordmark_973x363.png", 973, 363}, {"game_16.png", 16, 16}, {"devkit_256.png", 256, 256}};
    for (const auto& c : cases) {
        const std::vector<unsigned char> bytes = read_file(std::string(EMW_ART_DIR) + "/" + c.name);
        const RgbaImage image = app::decode_image(bytes.data(), bytes.size());
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
    }
    // The embedded emblem is the 128 px game icon.
    const std::vector<unsigned char> icon = read_file(std::string(EMW_ART_DIR) + "/game_128.png");
    const std::span<const unsigned char> emblem = app::emblem_png();
    EXPECT_TRUE(std::equal(icon.begin(), icon.end(), emblem.begin(), emblem.end()));
}

TEST(BrandArt, SmallEmblemStillShowsRingAndFlame) {
    const std::vector<unsigned char> bytes = read_file(std::string(EMW_ART_DIR) + "/game_16.png");
    const RgbaImage image = app::decode_image(bytes.data(), bytes.size());
    ASSERT_EQ(image.width, 16);
    EXPECT_EQ(image.pixels[3], 0);  // transparent corner
    EXPECT_GE(count_pixels(image, 5, 4, 11, 13, ember), 6);  // the flame in the middle
    EXPECT_GE(count_pixels(image, 0, 0, 16, 16, gold), 12);  // the ring
}

TEST(BrandArt, IconFilesHoldEverySizeAsPng) {
    for (const char* name : {"game.ico", "devkit.ico"}) {
        const std::vector<unsigned char> ico = read_file(std::string(EMW_ART_DIR) + "/" + name);
        ASSERT_GT(ico.size(), 6u) << name;
        const auto u16 = [&](size_t at) { return ico[at] | (ico[at + 1] << 8); };
        const auto u32 = [&](size_t at) { return static_cast<size_t>(u16(at) | (u16(at + 2) << 16)); };
        EXPECT_EQ(u16(0), 0);
        EXPECT_EQ(u16(2), 1);
        const int count = u16(4);
        std::set<int> sizes;
        for (int i = 0; i < count; ++i) {
            const size_t entry = 6 + 16 * static_cast<size_t>(i);
            const int size = ico[entry] == 0 ? 256 : ico[entry];
            const size_t length = u32(entry + 8), offset = u32(entry + 12);
            ASSERT_LE(offset + length, ico.size()) << name;
            const RgbaImage image = app::decode_image(ico.data() + offset, length);
            EXPECT_EQ(image.width, size) << name;
            EXPECT_EQ(ico[offset + 1], 'P') << name;  // PNG-compressed entry
            sizes.insert(size);
        }
        EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 96, 128, 256})) << name;
    }
}

}  // namespace
}  // namespace emw::test
