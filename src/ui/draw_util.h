// Small drawing helpers shared by the widgets and the scenery (not part of the toolkit's
// interface).
#pragma once

#include <imgui.h>

#include <cmath>
#include <functional>

namespace emw::app::detail {

inline ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
inline ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
inline ImVec2 operator*(ImVec2 a, float k) { return ImVec2(a.x * k, a.y * k); }

inline float fract(float x) { return x - std::floor(x); }

// Vertical gradient from `top` at min.y to `bottom` at max.y (no rounding).
inline void vertical_gradient(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 top, ImU32 bottom) {
    list->AddRectFilledMultiColor(min, max, top, top, bottom, bottom);
}

// Horizontal gradient from `left` at min.x to `right` at max.x (no rounding).
inline void horizontal_gradient(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 left, ImU32 right) {
    list->AddRectFilledMultiColor(min, max, left, right, right, left);
}

// A filled, unrotated ellipse as one convex polygon.
void ellipse_filled(ImDrawList* list, ImVec2 centre, float rx, float ry, ImU32 colour,
                    int segments);

// Recolours the vertices list->VtxBuffer[start..end) with colour_at(position); a vertex with
// alpha below 1 (an anti-aliased fringe) keeps its alpha and takes only red, green and blue.
void recolour(ImDrawList* list, int start, int end,
              const std::function<ImU32(ImVec2)>& colour_at);

}  // namespace emw::app::detail
