/*
 * Adds filled ellipses to an ImGui draw list and recolours vertices already in it.
 */
#include "ui/draw_util.h"

namespace emw::app::detail {

void ellipse_filled(ImDrawList* list, ImVec2 centre, float rx, float ry, ImU32 colour,
                    int segments) {
    if ((colour & IM_COL32_A_MASK) == 0 || rx <= 0 || ry <= 0) return;
    for (int i = 0; i < segments; ++i) {
        // Four segments give 0, 90, 180 and 270 degrees; the fill closes the outline itself.
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(segments);
        list->PathLineTo(ImVec2(centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)));
    }
    list->PathFillConvex(colour);
}

void recolour(ImDrawList* list, int start, int end,
              const std::function<ImU32(ImVec2)>& colour_at) {
    for (int i = start; i < end; ++i) {
        ImDrawVert& v = list->VtxBuffer[i];
        const ImU32 colour = colour_at(v.pos);
        const ImU32 alpha = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
        // Fringe alpha 0x40 stays 0x40, even when colour_at returns an opaque colour.
        v.col = alpha == 0xFF ? colour : ((colour & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT));
    }
}

}  // namespace emw::app::detail
