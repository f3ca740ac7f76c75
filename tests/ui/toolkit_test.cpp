// The pure parts of the window toolkit: colours, text fitting, the stone texture and the
// scenery's arithmetic.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/scenery.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace emw::app {
namespace {

TEST(Colours, PackedLikeImGui) {
    EXPECT_EQ(rgb(0xD4A04A), IM_COL32(0xD4, 0xA0, 0x4A, 0xFF));
    // Alpha is rounded, not cut off: 0.5 * 255 = 127.5 becomes 128. The next two lines show
    // factors outside 0..1 being clamped.
    EXPECT_EQ(rgb(0x070A12, 0.5f), IM_COL32(0x07, 0x0A, 0x12, 128));
    EXPECT_EQ(rgb(0xFFFFFF, 2.0f), IM_COL32(255, 255, 255, 255));
    EXPECT_EQ(rgb(0xFFFFFF, -1.0f), IM_COL32(255, 255, 255, 0));
}

TEST(Colours, WithAlphaAndLerpClampTheirFactor) {
    struct Case {
        const char* name;
        ImU32 got, want;
    };
    // From a to b red rises while green, blue and alpha fall, so a mix that let one channel carry
    // into the next would show.
    const ImU32 a = IM_COL32(0, 100, 200, 255), b = IM_COL32(200, 0, 100, 55);
    // with_alpha scales the alpha a colour already has, so 100 at 0.5 gives 50, and a factor above
    // 1 cannot make it more opaque. lerp_color mixes alpha too: halfway between 255 and 55 is 155.
    const Case cases[] = {
        {"half alpha", with_alpha(a, 0.5f), IM_COL32(0, 100, 200, 128)},
        {"alpha of a translucent colour", with_alpha(IM_COL32(1, 2, 3, 100), 0.5f), IM_COL32(1, 2, 3, 50)},
        {"factor above 1", with_alpha(IM_COL32(1, 2, 3, 100), 3.0f), IM_COL32(1, 2, 3, 100)},
        {"negative factor", with_alpha(a, -0.5f), IM_COL32(0, 100, 200, 0)},
        {"t 0", lerp_color(a, b, 0.0f), a},
        {"t 1", lerp_color(a, b, 1.0f), b},
        {"t 0.5 mixes all four", lerp_color(a, b, 0.5f), IM_COL32(100, 50, 150, 155)},
        {"t below 0", lerp_color(a, b, -2.0f), a},
        {"t above 1", lerp_color(a, b, 7.0f), b},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Each character is 10 px wide, whatever its number of bytes.
float measure(std::string_view text) {
    float width = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the top bits 10. Skipping them counts each character once,
        // at its first byte: "Łó" is four bytes but 20 px.
        if ((c & 0xC0) != 0x80) width += 10;
    }
    return width;
}

TEST(FitEllipsis, ShortensWholeCharacters) {
    struct Case {
        std::string text;
        float width;
        std::string want;
    };
    // The dots take 30 px of the width. At 89 px five characters and the dots make 80, and a sixth
    // would make 90. Below 30 px the dots are returned all the same, so a result can be wider than
    // asked.
    const Case cases[] = {
        {"Emberwake", 90, "Emberwake"},               // fits exactly: unchanged
        {"Emberwake", 200, "Emberwake"},
        {"Emberwake", 89, "Ember..."},                // 5 characters + "..." = 80 px
        {"Emberwake", 60, "Emb..."},                  // 60 px exactly
        {"Emberwake", 25, "..."},                     // nothing fits beside the dots
        {"W", 5, "..."},                              // a single wide character
        {"", 0, ""},
        {"Łódź Zürich", 70, "Łódź..."},               // two-byte characters stay whole
        {"日本語のニュース", 55, "日本..."},             // three-byte characters
        {"🔥🔥🔥🔥", 35, "..."},                      // four-byte characters
    };
    for (const Case& c : cases) {
        const std::string got = fit_ellipsis(c.text, c.width, measure);
        EXPECT_EQ(got, c.want) << c.text << " in " << c.width;
        // A result is either the unchanged text or ends in the dots; one shorter than three bytes
        // has no room for them and is let through.
        EXPECT_TRUE(got.size() < 3 || got.compare(got.size() - 3, 3, "...") == 0 || got == c.text);
    }
}

TEST(FitEllipsis, NeverLeavesAPartialSequence) {
    // Characters of one, two, three and four bytes in turn, twelve in all and so 120 px wide. The
    // loop goes on to 130 to cover the unshortened text too.
    const std::string text = "aé日🔥bé日🔥cé日🔥";
    for (float width = 0; width <= 130; width += 5) {
        const std::string got = fit_ellipsis(text, width, measure);
        // Strip the dots; what is left must be a prefix of the text ending on a character boundary.
        const std::string body = got.size() >= 3 && got != text ? got.substr(0, got.size() - 3) : got;
        ASSERT_EQ(text.compare(0, body.size(), body), 0) << width;
        if (body.size() < text.size()) {
            // The first byte after the cut must start a character. A continuation byte there would
            // mean its first part was left in the result.
            EXPECT_NE(static_cast<unsigned char>(text[body.size()]) & 0xC0, 0x80) << "cut inside a character at " << width;
        }
    }
}

TEST(WrapLines, Table) {
    struct Case {
        const char* name;
        std::string text;
        float width;
        int max_lines;
        std::vector<std::string> want;
    };
    // Words fill a line until the next one would not fit, and the last allowed line takes all the
    // rest and is shortened. With 90 px and two lines, "one two" is 70 px and "three" no longer
    // fits, so "three four five six" is cut to six characters and the dots, the space included. A
    // word too long for a middle line is shortened there, and the text after it still gets its own
    // line.
    const Case cases[] = {
        {"fits on one line", "the old keep", 200, 2, {"the old keep"}},
        {"two lines", "the old keep stands", 120, 3, {"the old keep", "stands"}},
        {"rest goes on the last line", "one two three four five six", 90, 2, {"one two", "three ..."}},
        {"max lines 1 shortens everything", "one two three", 70, 1, {"one ..."}},
        {"exactly max lines", "aaa bbb ccc", 30, 3, {"aaa", "bbb", "ccc"}},
        {"long word on a middle line is shortened", "a verylongword b", 60, 3, {"a", "ver...", "b"}},
        {"long word at the end", "short supercalifragilistic", 80, 3, {"short", "super..."}},
        {"utf-8 words", "Łódź Zürich Kraków", 60, 3, {"Łódź", "Zürich", "Kraków"}},
        {"utf-8 on the last line", "Łódź Zürich Kraków", 60, 2, {"Łódź", "Zür..."}},
        {"double space kept", "a  b", 100, 2, {"a  b"}},
        {"empty text", "", 100, 3, {}},
        {"no lines allowed", "anything", 100, 0, {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> got = wrap_lines(c.text, c.width, c.max_lines, measure);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_LE(static_cast<int>(got.size()), std::max(c.max_lines, 0)) << c.name;
        // 30 px is the width of the bare dots, the least a shortened line can measure.
        for (const std::string& line : got) EXPECT_LE(measure(line), std::max(c.width, 30.0f)) << c.name << ": " << line;
    }
}

TEST(StoneTexture, SameOnEveryRunAndDarkBlueGrey) {
    const std::vector<unsigned char> a = make_stone_texture(512, 512);
    const std::vector<unsigned char> b = make_stone_texture(512, 512);
    ASSERT_EQ(a.size(), 512u * 512u * 4u);
    // Two calls must agree byte for byte, so the noise may not depend on the clock or on state
    // left by an earlier call.
    EXPECT_EQ(a, b);
    int min_r = 255, max_r = 0;
    // Four bytes a pixel: red, green, blue, alpha.
    for (size_t i = 0; i < a.size(); i += 4) {
        ASSERT_EQ(a[i + 3], 255);
        ASSERT_GE(a[i], 20);
        ASSERT_LE(a[i], 54);
        ASSERT_LE(a[i], a[i + 2]);  // bluish: blue never below red
        min_r = std::min<int>(min_r, a[i]);
        max_r = std::max<int>(max_r, a[i]);
    }
    EXPECT_GT(max_r - min_r, 12);  // it has texture, not a flat fill
}

// Mean absolute difference of the green channel between two columns (or rows).
double line_difference(const std::vector<unsigned char>& p, int size, int a, int b, bool columns) {
    double sum = 0;
    for (int i = 0; i < size; ++i) {
        // Pixels lie row by row, so a column is walked by stepping the row number and a row by
        // stepping the column. The same size serves as width and height, which makes this right
        // for square textures only.
        const size_t pa = columns ? (static_cast<size_t>(i) * size + a) : (static_cast<size_t>(a) * size + i);
        const size_t pb = columns ? (static_cast<size_t>(i) * size + b) : (static_cast<size_t>(b) * size + i);
        sum += std::abs(static_cast<int>(p[pa * 4 + 1]) - static_cast<int>(p[pb * 4 + 1]));
    }
    return sum / size;
}

TEST(StoneTexture, TilesSeamlessly) {
    const int n = 512;
    const std::vector<unsigned char> p = make_stone_texture(n, n);
    for (bool columns : {true, false}) {
        // The step across the tile edge (last line to first) is like any step inside the tile.
        double inside = 0;
        for (int i = 0; i + 1 < n; ++i) inside += line_difference(p, n, i, i + 1, columns);
        inside /= n - 1;
        const double across = line_difference(p, n, n - 1, 0, columns);
        // The limit grows with the texture's own roughness: a mean step of 2 inside allows up to
        // 3.5 across the edge. The added 0.3 keeps a very smooth texture from failing over
        // rounding.
        EXPECT_LT(across, inside * 1.6 + 0.3) << (columns ? "columns" : "rows");
        // A texture that does not tile would jump: the far edges are unrelated.
        EXPECT_GT(line_difference(p, n, n / 2, 0, columns), across) << (columns ? "columns" : "rows");
    }
}

TEST(Scenery, PaletteBySeed) {
    // Seeds wrap around three palettes, negative ones too. The % operator alone would give -1 for
    // seed -1, and an index must not be negative; the expected palette is 2.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 1}, {-1, 2}, {-3, 0}, {-5, 1}};
    for (const auto& [seed, palette] : cases) EXPECT_EQ(scene_palette_index(seed), palette) << seed;
    EXPECT_EQ(scene_palette(1)[0], rgb(0x0E0C22));
    EXPECT_EQ(scene_palette(5)[8], rgb(0xB4E6DC));
}

TEST(Scenery, RidgePointsClamped) {
    const struct {
        float width, unit;
        int want;
    } cases[] = {{100, 1, 60}, {240, 1, 60}, {1000, 1, 250}, {1440, 1, 360}, {5000, 1, 360}, {1000, 2, 125}, {2, 1, 60}};
    for (const auto& c : cases) EXPECT_EQ(ridge_point_count(c.width, c.unit), c.want) << c.width << " at " << c.unit;
}

TEST(Scenery, RidgeHeightsStayInTheirBandAndTheKeepStandsOnAPlateau) {
    const float bases[] = {0.28f, 0.15f, 0.03f}, amplitudes[] = {0.44f, 0.30f, 0.18f};
    for (int ridge = 0; ridge < 3; ++ridge) {
        const std::vector<float> h = ridge_heights(ridge, 300, 0, 0.3f);
        // 300 steps across the width need 301 points, since both ends have one.
        ASSERT_EQ(h.size(), 301u);
        for (float v : h) {
            EXPECT_GE(v, bases[ridge] - 1e-5f);
            EXPECT_LE(v, bases[ridge] + amplitudes[ridge] + 1e-5f);
        }
    }
    const std::vector<float> middle = ridge_heights(1, 300, 0, 0.3f);
    // Point 90 of 300 lies at 0.3, where the keep was placed. There the height is fixed at 0.62 of
    // the amplitude above the base: 0.186 + 0.15 = 0.336.
    EXPECT_NEAR(middle[90], 0.62f * 0.30f + 0.15f, 1e-5f);  // u = 0.3: the plateau's top
    // Point 10 lies well to the left of the keep, so the seed shows there.
    EXPECT_NE(ridge_heights(1, 300, 1, 0.3f)[10], middle[10]);  // another seed, another range
}

TEST(Scenery, EmberCountCappedUnderLongFrames) {
    SceneState scene;
    update_embers(scene, 1100, 1, 0, 0.1f);
    EXPECT_EQ(scene.embers.size(), 1u);  // 1.8 spawned at 1100 px: one now, 0.8 waiting
    // The fraction is carried to the next frame. Dropping it would make the number of embers
    // depend on the frame rate.
    EXPECT_NEAR(scene.spawn, 0.8f, 1e-4f);
    for (float dt : {0.1f, 2.0f, 50.0f, 1e6f}) {
        SceneState s;
        // Twenty frames in a row, because embers left from earlier frames count towards the cap as
        // well.
        for (int i = 0; i < 20; ++i) {
            update_embers(s, 4000, 1, static_cast<float>(i), dt);
            ASSERT_LE(s.embers.size(), kMaxEmbers) << dt;
        }
    }
    SceneState busy;
    update_embers(busy, 50000, 1, 0, 1.0f);  // wants 818 embers in one frame
    EXPECT_EQ(busy.embers.size(), kMaxEmbers);
    for (const Ember& e : busy.embers) {
        // x is a fraction of the width, not pixels, so the same bounds hold for any window.
        EXPECT_GE(e.x, -0.02f);  // spawned in 0..1, drifted for one second
        EXPECT_LT(e.x, 1.02f);
        // y grows downwards on the screen, so a rising ember has a negative speed.
        EXPECT_LT(e.vy, 0.0f);  // rising
        EXPECT_GE(e.max_life, 3.5f);
        EXPECT_LT(e.max_life, 7.5f);
    }
}

TEST(Scenery, EmbersDieAndTheGeneratorIsSeeded) {
    SceneState a, b;
    update_embers(a, 1100, 1, 0, 0.5f);
    update_embers(b, 1100, 1, 0, 0.5f);
    ASSERT_FALSE(a.embers.empty());
    EXPECT_EQ(a.embers[0].x, b.embers[0].x);  // seeded with 1234 in every state
    // No ember lives 7.5 s, so after 10 s every ember from the first call must have gone.
    for (int i = 0; i < 100; ++i) update_embers(a, 1100, 1, 0, 0.1f);  // 10 s: the first ones are gone
    // An ember whose life has run out has to be removed, not kept at zero or below.
    for (const Ember& e : a.embers) EXPECT_GT(e.life, 0.0f);
    // life counts down from max_life, so the difference is the ember's age.
    EXPECT_LT(a.embers.front().max_life - a.embers.front().life, 7.5f);
}

TEST(Scenery, CoverUvForWideAndTallPictures) {
    struct Case {
        const char* name;
        float tw, th, rw, rh;
        ImVec2 parallax;
        float zoom;
        ImVec2 uv0, uv1;
    };
    // The picture fills the rectangle and the surplus is cropped evenly. At 400x100 in 200x100
    // half the width shows, from 0.25 to 0.75. Parallax moves that window within the cropped
    // margin: 1 shifts it by the whole 0.25, to 0.5..1, and never past the edge. An axis without a
    // margin cannot move.
    const Case cases[] = {
        {"same aspect", 200, 100, 400, 200, {0, 0}, 1, {0, 0}, {1, 1}},
        {"wide picture crops the sides", 400, 100, 200, 100, {0, 0}, 1, {0.25f, 0}, {0.75f, 1}},
        {"tall picture crops top and bottom", 100, 400, 100, 100, {0, 0}, 1, {0, 0.375f}, {1, 0.625f}},
        {"zoom shrinks the window", 100, 100, 100, 100, {0, 0}, 2, {0.25f, 0.25f}, {0.75f, 0.75f}},
        {"parallax right pans to the right edge", 400, 100, 200, 100, {1, 0}, 1, {0.5f, 0}, {1, 1}},
        {"parallax left pans to the left edge", 400, 100, 200, 100, {-1, 0}, 1, {0, 0}, {0.5f, 1}},
        {"parallax along an uncropped axis does nothing", 400, 100, 200, 100, {0, 1}, 1, {0.25f, 0}, {0.75f, 1}},
    };
    for (const Case& c : cases) {
        const CoverUv uv = cover_uv(c.tw, c.th, c.rw, c.rh, c.parallax, c.zoom);
        EXPECT_NEAR(uv.uv0.x, c.uv0.x, 1e-5f) << c.name;
        EXPECT_NEAR(uv.uv0.y, c.uv0.y, 1e-5f) << c.name;
        EXPECT_NEAR(uv.uv1.x, c.uv1.x, 1e-5f) << c.name;
        EXPECT_NEAR(uv.uv1.y, c.uv1.y, 1e-5f) << c.name;
    }
}

// Drawing functions with a real ImGui context but no display.
class SceneDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes its settings file, so runs cannot
        // influence each other.
        io.IniFilename = nullptr;
        // A platform backend would normally set the display size and frame time. There is none
        // here, and NewFrame needs both.
        io.DisplaySize = ImVec2(1200, 720);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the font atlas, which has to happen before NewFrame. The
        // pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);  // the default font is enough here
        ImGui::NewFrame();
        ImGui::Begin("##root");
        // The list belongs to the ImGui window; the fixture only borrows it until TearDown ends
        // the frame.
        list_ = ImGui::GetWindowDrawList();
    }
    void TearDown() override {
        // End pairs with the Begin in SetUp and Render closes the frame, both before the context
        // goes away.
        ImGui::End();
        ImGui::Render();
        ImGui::DestroyContext(context_);
    }
    ImGuiContext* context_ = nullptr;
    ImDrawList* list_ = nullptr;
};

TEST_F(SceneDrawing, RectanglesOfTwoPixelsOrLessDrawNothing) {
    const struct {
        ImVec2 min, max;
    } tiny[] = {{{10, 10}, {12, 300}}, {{10, 10}, {300, 12}}, {{10, 10}, {10, 10}}, {{50, 50}, {40, 40}}};
    for (const auto& r : tiny) {
        SceneState scene;
        const int before = list_->VtxBuffer.Size;
        draw_scene(scene, list_, r.min, r.max, 1, ImVec2(0, 0), 1, 0.1f, 1, true);
        EXPECT_EQ(list_->VtxBuffer.Size, before);
        EXPECT_TRUE(scene.embers.empty());  // not even the state moves
    }
    SceneState scene;
    const int before = list_->VtxBuffer.Size;
    // Three pixels a side is just over the limit, and the embers are off, so the new vertices come
    // from the scene itself.
    draw_scene(scene, list_, ImVec2(10, 10), ImVec2(13, 13), 1, ImVec2(0, 0), 1, 0.1f, 1, false);
    EXPECT_GT(list_->VtxBuffer.Size, before);
}

TEST_F(SceneDrawing, OnlyScenesWithEmbersOnAdvanceTheirState) {
    SceneState placeholder, hero;
    // Three seconds of frames, less than the shortest ember life of 3.5 s, so no ember of the hero
    // has died by the end.
    for (int i = 0; i < 30; ++i) {
        draw_scene(placeholder, list_, ImVec2(0, 0), ImVec2(300, 200), 1, ImVec2(0, 0), i * 0.1f, 0.1f, 2, false);
        draw_scene(hero, list_, ImVec2(0, 0), ImVec2(1200, 400), 1, ImVec2(0, 0), i * 0.1f, 0.1f, 0, true);
    }
    EXPECT_TRUE(placeholder.embers.empty());
    EXPECT_FLOAT_EQ(placeholder.spawn, 0.0f);
    // 0.3 is where a new state puts the keep; draw_scene alone does not move it.
    EXPECT_FLOAT_EQ(placeholder.keep_x, 0.3f);
    EXPECT_FALSE(hero.embers.empty());
}

TEST_F(SceneDrawing, HeroKeepGlidesToItsScreensPlace) {
    SceneState scene;
    HeroView view;
    view.launcher = true;
    // Each 0.05 s frame covers a fifth of the way that is left, so after 60 frames practically
    // nothing remains and the keep stands at 0.62.
    for (int i = 0; i < 60; ++i) draw_hero(scene, list_, ImVec2(0, 0), ImVec2(1200, 380), view, 0.05f);
    EXPECT_NEAR(scene.keep_x, 0.62f, 0.001f);
    view.launcher = false;
    draw_hero(scene, list_, ImVec2(0, 0), ImVec2(1200, 380), view, 0.05f);
    // One frame after the switch the keep has gone a fifth of the way from 0.62 to 0.18, to 0.532.
    // It must not jump to its new place.
    EXPECT_NEAR(scene.keep_x, 0.62f + (0.18f - 0.62f) * 0.2f, 1e-4f);
}

}  // namespace
}  // namespace emw::app
