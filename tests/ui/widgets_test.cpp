// Widget behaviour in a real Dear ImGui context without a display: clicks, the disabled state,
// the press and hover animations and the keyboard focus ring.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace emw::app {
namespace {

// A headless ImGui context with the window's fonts and theme; frames are driven by hand.
class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
        io.DisplaySize = ImVec2(800, 600);
        apply_theme(1.0f);
        ASSERT_TRUE(fonts_.rebuild(1.0f));
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    // Runs one frame of `dt` seconds with the mouse at `mouse` (button held when `down`) and the
    // given key pressed, drawing `draw` at (100, 100) of a full-size window. Returns the number of
    // vertices drawn.
    int frame(const std::function<void()>& draw, ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX),
              bool down = false, int key = -1, float dt = 1.0f / 60.0f) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = dt;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        for (bool& k : io.KeysDown) k = false;
        if (key >= 0) io.KeysDown[key] = true;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##root", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        draw();
        last_list_ = ImGui::GetWindowDrawList();
        ImGui::End();
        ImGui::Render();
        return last_list_->VtxBuffer.Size;
    }

    // True when a vertex of the last frame has exactly this colour.
    bool drew_colour(ImU32 colour) const {
        for (const ImDrawVert& v : last_list_->VtxBuffer) {
            if (v.col == colour) return true;
        }
        return false;
    }

    ImGuiContext* context_ = nullptr;
    Fonts fonts_;
    ImDrawList* last_list_ = nullptr;
};

inline ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
const ImVec2 kInside(150, 120);  // over a 180 x 44 button drawn at (100, 100)

TEST_F(Headless, ButtonClickCountsOnlyWhenEnabled) {
    for (bool enabled : {true, false}) {
        bool clicked = false;
        const auto button = [&] {
            clicked |= draw_button("b", "Install", ImVec2(180, 44), ButtonStyle::Primary, fonts_, 16.5f, enabled);
        };
        frame(button, kInside);
        frame(button, kInside, true);
        frame(button, kInside, false);
        EXPECT_EQ(clicked, enabled) << "enabled " << enabled;
    }
}

TEST_F(Headless, DisabledButtonShowsNoGlowAndMutedLabel) {
    // The primary hover glow is amber at alpha 0.03 h; a disabled button under the mouse draws none.
    const auto draw = [&](bool enabled) {
        return [&, enabled] { draw_button("b", "Install", ImVec2(180, 44), ButtonStyle::Primary, fonts_, 16.5f, enabled); };
    };
    for (int i = 0; i < 30; ++i) frame(draw(false), kInside + ImVec2(static_cast<float>(i % 2), 0));
    EXPECT_FALSE(drew_colour(with_alpha(kAmber, 0.03f)));
    EXPECT_TRUE(drew_colour(kMutedText));
    for (int i = 0; i < 30; ++i) frame(draw(true), kInside + ImVec2(static_cast<float>(i % 2), 0));
    EXPECT_TRUE(drew_colour(with_alpha(kAmber, 0.03f)));
    EXPECT_FALSE(drew_colour(kMutedText));
}

TEST_F(Headless, HoverEasesInAboutATenthOfASecondAndPressInAbout0_05) {
    HoverPress hp;
    const auto probe = [&] {
        ImGui::PushID("w");
        ImGui::InvisibleButton("##b", ImVec2(180, 44));
        hp = animate_hover_press(ImGui::IsItemHovered(), ImGui::IsItemActive(), true);
        ImGui::PopID();
    };
    frame(probe, kInside);  // the mouse arrives
    for (int i = 0; i < 6; ++i) frame(probe, kInside + ImVec2(static_cast<float>(i % 2), 0));  // 0.1 s
    EXPECT_GT(hp.hover, 0.6f);
    EXPECT_LT(hp.hover, 0.9f);
    EXPECT_FLOAT_EQ(hp.press, 0.0f);
    for (int i = 0; i < 4; ++i) frame(probe, kInside, true);  // 0.067 s held
    EXPECT_GT(hp.press, 0.7f);
    for (int i = 0; i < 60; ++i) frame(probe, ImVec2(-FLT_MAX, -FLT_MAX));
    EXPECT_LT(hp.hover, 0.01f);
    EXPECT_LT(hp.press, 0.01f);
}

TEST_F(Headless, DisabledWidgetsDoNotAnimate) {
    HoverPress hp;
    const auto probe = [&] {
        ImGui::PushID("w");
        ImGui::BeginDisabled();
        ImGui::InvisibleButton("##b", ImVec2(180, 44));
        ImGui::EndDisabled();
        hp = animate_hover_press(true, true, false);
        ImGui::PopID();
    };
    for (int i = 0; i < 20; ++i) frame(probe, kInside, true);
    EXPECT_FLOAT_EQ(hp.hover, 0.0f);
    EXPECT_FLOAT_EQ(hp.press, 0.0f);
}

TEST_F(Headless, PressingShrinksTheButtonByThreePercent) {
    // The label is centred on the visual rectangle; measure that rectangle by its white-free
    // outline: the border of a secondary button is gold at alpha 0.55 + 0.45 h.
    const auto button = [&] { draw_button("b", "Back", ImVec2(200, 40), ButtonStyle::Secondary, fonts_, 16, true); };
    const auto border_width = [&] {
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (const ImDrawVert& v : last_list_->VtxBuffer) {
            const ImU32 rgb_only = v.col & 0x00FFFFFF;
            if (rgb_only == (kGold & 0x00FFFFFF) && (v.col >> 24) > 0x80) {
                lo = std::min(lo, v.pos.x);
                hi = std::max(hi, v.pos.x);
            }
        }
        return hi - lo;
    };
    frame(button, ImVec2(-FLT_MAX, -FLT_MAX));
    const float rest = border_width();
    for (int i = 0; i < 30; ++i) frame(button, ImVec2(150, 115), i > 0);
    const float held = border_width();
    EXPECT_NEAR(held / rest, 0.97f, 0.004f);
}

TEST_F(Headless, FocusRingOnlyAfterKeyboardNavigation) {
    const ImU32 ring = with_alpha(kPaleGold, 0.95f);
    const auto button = [&] { draw_button("b", "Back", ImVec2(180, 44), ButtonStyle::Secondary, fonts_, 16, true); };
    // Hovering and clicking with the mouse never shows the ring.
    for (int i = 0; i < 5; ++i) frame(button, kInside + ImVec2(static_cast<float>(i % 2), 0), i == 2);
    EXPECT_FALSE(drew_colour(ring));
    // An arrow key starts keyboard navigation on the first item: the ring appears.
    frame(button, ImVec2(-FLT_MAX, -FLT_MAX), false, ImGuiKey_DownArrow);
    for (int i = 0; i < 3; ++i) frame(button);
    EXPECT_TRUE(drew_colour(ring));
    // A mouse click hides the navigation cursor again.
    frame(button, kInside, true);
    frame(button, kInside, false);
    EXPECT_FALSE(drew_colour(ring));
}

TEST_F(Headless, FooterButtonsRunRightToLeft) {
    Layout layout{1.0f, &fonts_, Rect{32, 300, 768, 568}, ImVec2(738, 500)};
    ImVec2 next_min, back_min;
    frame([&] {
        layout.footer_cursor = ImVec2(738, 500);
        footer_button(layout, "next", "Next", 140, ButtonStyle::Primary, true);
        next_min = ImGui::GetItemRectMin();
        footer_button(layout, "back", "Back", 120, ButtonStyle::Secondary, false);
        back_min = ImGui::GetItemRectMin();
    });
    EXPECT_FLOAT_EQ(next_min.x, 738 - 140);
    EXPECT_FLOAT_EQ(back_min.x, 738 - 140 - 14 - 120);  // a disabled button keeps its place
    EXPECT_FLOAT_EQ(layout.footer_cursor.x, 738 - 140 - 14 - 120 - 14);
    EXPECT_FLOAT_EQ(next_min.y, 500);
}

TEST_F(Headless, ProgressBarAtZeroDrawsOnlyFrameAndTrough) {
    const int empty = frame([] { draw_progress_bar("p", 0.0f, ImVec2(400, 14), 1.0f, 1.0f); });
    const int some = frame([] { draw_progress_bar("p", 0.4f, ImVec2(400, 14), 1.0f, 1.0f); });
    const int unknown = frame([] { draw_progress_bar("p", -1.0f, ImVec2(400, 14), 0.9f, 1.0f); });
    EXPECT_GT(some, empty * 2);
    EXPECT_GT(unknown, empty * 2);
    frame([] { draw_progress_bar("p", 0.0f, ImVec2(400, 14), 1.0f, 1.0f); });
    EXPECT_FALSE(drew_colour(rgb(0xFFF0C8, 0.9f)));  // no head glow core
}

}  // namespace
}  // namespace emw::app

namespace emw::app {
namespace {

TEST(FontsBaking, EverySizeAtEveryScaleAndNearestSelection) {
    ImGuiContext* context = ImGui::CreateContext();
    Fonts fonts;
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        ASSERT_TRUE(fonts.rebuild(scale));
        for (FontRole role : {FontRole::Display, FontRole::Caps, FontRole::Body, FontRole::Strong}) {
            const FontFamily& family = fonts.family(role);
            for (float design : design_sizes(role)) {
                ImFont* font = family.nearest(design * scale);
                ASSERT_NE(font, nullptr);
                EXPECT_FLOAT_EQ(font->FontSize, design * scale) << static_cast<int>(role) << " " << design;
            }
        }
        EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.body.nearest(16 * scale));
        EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, 16 * scale);
    }
    // Between baked sizes the nearest by ratio wins; a tie goes to the larger one.
    ASSERT_TRUE(fonts.rebuild(1.0f));
    EXPECT_FLOAT_EQ(fonts.caps.nearest(16.0f)->FontSize, 14.0f);
    EXPECT_FLOAT_EQ(fonts.caps.nearest(17.5f)->FontSize, 20.0f);
    EXPECT_FLOAT_EQ(fonts.caps.nearest(std::sqrt(14.0f * 20.0f))->FontSize, 20.0f);
    EXPECT_FLOAT_EQ(fonts.display.nearest(100.0f)->FontSize, 41.5f);
    EXPECT_FLOAT_EQ(fonts.body.nearest(1.0f)->FontSize, 12.5f);
    EXPECT_EQ(FontFamily().nearest(16), nullptr);
    ImGui::DestroyContext(context);
}

TEST_F(Headless, PushFontDrawsAtTheAskedSizeAndRestores) {
    frame([&] {
        push_font(fonts_.body, 15.0f);
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 15.0f);
        push_font(fonts_.body, 15.2f);  // the same baked font, drawn a little larger
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 15.2f);
        pop_font();
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 15.0f);
        pop_font();
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 16.0f);  // the default font
    });
    for (float size : design_sizes(FontRole::Body)) EXPECT_FLOAT_EQ(fonts_.body.nearest(size)->Scale, 1.0f);
}

}  // namespace
}  // namespace emw::app
