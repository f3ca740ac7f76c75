// The frame fingerprint that lets the window skip rendering a picture it already shows.
#include "ui/frame_signature.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>

namespace emw::app {
namespace {

// The defaults describe the base picture that the test compares against, so a case only has to
// alter the one input it is about.
struct Drawing {
    ImU32 colour = IM_COL32(10, 20, 30, 255);
    ImVec2 corner{40, 30};
    ImVec4 clip{0, 0, 100, 80};
    ImTextureID texture = nullptr;
    ImVec2 display{100, 80};
    ImVec2 framebuffer_scale{1, 1};
    bool second_rect = false;
};

// One draw list with a filled rectangle, as ImGui would hand it to the renderer.
class Frame {
public:
    // Frame data_ points at lists_, which points at list_, which points at shared_, so a copied
    // Frame would still refer to the original's members.
    explicit Frame(const Drawing& d) : list_(&shared_) {
        shared_.ClipRectFullscreen = ImVec4(0, 0, 1000, 1000);
        // The reset opens the first draw command, which the pushes and rectangles below need to
        // write into.
        list_._ResetForNewFrame();
        list_.PushClipRect(ImVec2(d.clip.x, d.clip.y), ImVec2(d.clip.z, d.clip.w));
        list_.PushTextureID(d.texture);
        list_.AddRectFilled(ImVec2(2, 3), d.corner, d.colour);
        if (d.second_rect) list_.AddRectFilled(ImVec2(50, 50), ImVec2(60, 60), d.colour);
        list_.PopTextureID();
        list_.PopClipRect();
        lists_[0] = &list_;
        data_.Valid = true;
        data_.CmdLists = lists_;
        data_.CmdListsCount = 1;
        data_.TotalVtxCount = list_.VtxBuffer.Size;
        data_.TotalIdxCount = list_.IdxBuffer.Size;
        data_.DisplaySize = d.display;
        data_.FramebufferScale = d.framebuffer_scale;
    }

    std::uint64_t signature() const { return draw_data_signature(data_); }

private:
    // Must stay declared before list_, whose constructor receives its address.
    ImDrawListSharedData shared_;
    ImDrawList list_;
    ImDrawList* lists_[1] = {};
    ImDrawData data_;
};

TEST(DrawDataSignature, SamePictureSameValueAnyChangeAnother) {
    const std::uint64_t base = Frame(Drawing{}).signature();
    EXPECT_EQ(Frame(Drawing{}).signature(), base);  // built again from scratch

    // Only the address matters, as a texture handle that differs from null.
    int texture_a = 0;
    struct Case {
        const char* name;
        Drawing drawing;
    };
    std::vector<Case> cases;
    // Each edit starts from a fresh default Drawing, so a case differs from base in one respect
    // only.
    auto change = [&](const char* name, auto edit) {
        Drawing d;
        edit(d);
        cases.push_back({name, d});
    };
    change("colour", [](Drawing& d) { d.colour = IM_COL32(10, 20, 31, 255); });
    change("alpha", [](Drawing& d) { d.colour = IM_COL32(10, 20, 30, 254); });
    // The corner moves from 40 to 40.25, so a signature that rounded positions to whole pixels
    // would fail here.
    change("position", [](Drawing& d) { d.corner.x += 0.25f; });
    // The rectangle ends at x = 40, so its vertices stay the same and only the command's clip
    // rectangle changes.
    change("clip rectangle", [](Drawing& d) { d.clip.z = 99; });
    change("texture", [&](Drawing& d) { d.texture = &texture_a; });
    change("window size", [](Drawing& d) { d.display.x = 101; });
    change("pixel density", [](Drawing& d) { d.framebuffer_scale = ImVec2(2, 2); });
    // Same clip and texture, so the draw command count stays put while vertices go from 4 to 8 and
    // indices from 6 to 12.
    change("one more shape", [](Drawing& d) { d.second_rect = true; });
    for (const Case& c : cases) {
        EXPECT_NE(Frame(c.drawing).signature(), base) << c.name;
    }
}

}  // namespace
}  // namespace emw::app
