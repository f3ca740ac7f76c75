/*
 * Builds the ImGui style and offers two helpers that blend packed colours. apply_theme fills a
 * local style, scales it and then replaces the current one in a single assignment, so an ImGui
 * context must exist before it is called. The helpers unpack to floats, compute and pack again;
 * they hold no state, and the theme itself uses with_alpha for translucent gold.
 */
#include "ui/theme.h"

#include <algorithm>

namespace emw::app {

void apply_theme(float scale) {
    ImGuiStyle style;  // defaults, so that repeated calls never compound the scaling
    // Fills the whole colour table first, so entries not set below keep ImGui's dark defaults.
    ImGui::StyleColorsDark(&style);

    style.WindowPadding = ImVec2(0, 0);
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildRounding = 6;
    style.PopupRounding = 6;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(10, 7);
    style.FrameRounding = 4;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(10, 10);
    style.ItemInnerSpacing = ImVec2(8, 6);
    style.ScrollbarSize = 12;
    style.ScrollbarRounding = 6;
    style.GrabRounding = 4;

    ImVec4* c = style.Colors;
    // The palette is packed in 32 bits while the style stores four floats, so each colour is
    // converted on its way in.
    const auto set = [c](ImGuiCol index, ImU32 colour) {
        c[index] = ImGui::ColorConvertU32ToFloat4(colour);
    };
    set(ImGuiCol_Text, kText);
    set(ImGuiCol_TextDisabled, kMutedText);
    // Zero alpha means ImGui paints no fill of its own here, and whatever was drawn beneath stays
    // visible.
    c[ImGuiCol_WindowBg] = c[ImGuiCol_ChildBg] = c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    set(ImGuiCol_PopupBg, rgb(0x12151C, 250.0f / 255.0f));
    set(ImGuiCol_Border, with_alpha(kGold, 0.55f));
    set(ImGuiCol_FrameBg, rgb(0x0C0E13));
    set(ImGuiCol_FrameBgHovered, rgb(0x161920));
    set(ImGuiCol_FrameBgActive, rgb(0x1C1F28));
    set(ImGuiCol_ScrollbarGrab, kSlate);
    set(ImGuiCol_CheckMark, kPaleGold);
    set(ImGuiCol_SliderGrab, kGold);
    set(ImGuiCol_SliderGrabActive, kPaleGold);
    set(ImGuiCol_Button, kSlate);
    set(ImGuiCol_Header, kSlate);
    // Hovered and pressed share one grey, so pressing a hovered standard button does not change
    // its fill.
    for (ImGuiCol index : {ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive, ImGuiCol_HeaderHovered,
                           ImGuiCol_HeaderActive}) {
        set(index, kGrey);
    }
    set(ImGuiCol_TextSelectedBg, with_alpha(kGold, 0.35f));
    // This ImGui names the keyboard navigation cursor "NavHighlight".
    set(ImGuiCol_NavHighlight, kPaleGold);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.01f, 0.02f, 0.04f, 0.72f);

    // Scaling has to follow the assignments above, which are sizes at scale 1; sizes set after it
    // would stay unscaled.
    style.ScaleAllSizes(scale);
    ImGui::GetStyle() = style;
}

ImU32 with_alpha(ImU32 colour, float factor) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
    // The factor multiplies the alpha already present, so repeated calls compound: 0.5 applied
    // twice to an opaque colour leaves about a quarter. Clamping means a factor above 1 cannot
    // raise the alpha.
    c.w *= std::clamp(factor, 0.0f, 1.0f);
    return ImGui::ColorConvertFloat4ToU32(c);
}

ImU32 lerp_color(ImU32 a, ImU32 b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    const ImVec4 x = ImGui::ColorConvertU32ToFloat4(a);
    const ImVec4 y = ImGui::ColorConvertU32ToFloat4(b);
    // Mixing works per component because arithmetic on the packed values would carry between
    // bytes. Alpha is mixed as well; halfway from opaque black to opaque white gives 128 in the
    // three colour bytes and keeps alpha at 255.
    return ImGui::ColorConvertFloat4ToU32(ImVec4(x.x + (y.x - x.x) * t, x.y + (y.y - x.y) * t,
                                                 x.z + (y.z - x.z) * t, x.w + (y.w - x.w) * t));
}

}  // namespace emw::app
