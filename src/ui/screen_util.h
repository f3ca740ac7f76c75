// Small drawing helpers shared by the wizard and launcher screens. Interface thread only, inside
// the window's frame.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/theme.h"
#include "ui/window.h"

namespace emw::app {

// Reports the last drawn control to the window's test hook, if one listens.
inline void note_item(const Ui& ui, const char* id) {
    if (ui.hooks.item_drawn) {
        ui.hooks.item_drawn(id, ImGui::GetItemID(), ImGui::GetItemRectMin(),
                            ImGui::GetItemRectMax());
    }
}

// Starts the footer row at the panel's bottom right (the first footer_button is the rightmost).
inline void begin_footer(Ui& ui) {
    const float s = ui.scale;
    const Rect& content = ui.layout.content_rect;
    ui.layout.footer_cursor = ImVec2(content.right - 30 * s, content.bottom - 24 * s - 44 * s);
}

// footer_button, reported to the test hook.
inline bool footer(Ui& ui, const char* id, const char* label, float width, ButtonStyle style,
                   bool enabled = true) {
    const bool clicked = footer_button(ui.layout, id, label, width, style, enabled);
    note_item(ui, id);
    return clicked;
}

// Moves the cursor down by `pixels`.
inline void add_space(float pixels) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + pixels));
}

// A check box in `font` at `size` pixels with its focus ring, reported to the test hook as `id`.
inline bool check_box(Ui& ui, const char* id, const char* label, bool* value,
                      const FontFamily& font, float size) {
    const float s = ui.scale;
    const float x = ImGui::GetCursorScreenPos().x;
    push_font(font, size);
    ImGui::PushID(id);
    const bool changed = ImGui::Checkbox(label, value);
    ImGui::PopID();
    pop_font();
    focus_ring(3 * s, s);
    note_item(ui, id);
    // ImGui puts the next line at the window's left edge; keep the column.
    ImGui::SetCursorScreenPos(ImVec2(x, ImGui::GetCursorScreenPos().y));
    return changed;
}

}  // namespace emw::app
