// The screens of the window. The wizard and launcher screens draw their heading only for now;
// the task screens show their progress, and the "Game running" popup lets a blocked task be
// retried.
#include <algorithm>

#include "ui/theme.h"
#include "ui/window.h"

namespace emw::app {

namespace {

// Where a progress block starts: 6 s below the heading, as wide as the panel leaves.
void task_progress(Ui& ui) {
    const float s = ui.scale;
    ImVec2 at = ImGui::GetCursorScreenPos();
    at.y += 6 * s;
    ui.progress_view(at, ui.layout.content_rect.right - 30 * s - at.x, false);
}

}  // namespace

void Ui::welcome() { heading(layout, "Welcome, adventurer"); }

void Ui::notice() { heading(layout, "Before you begin"); }

void Ui::location() { heading(layout, "Install location"); }

void Ui::shortcuts() { heading(layout, "Shortcuts"); }

void Ui::installing() {
    heading(layout, "Installing");
    task_progress(*this);
    const Rect& content = layout.content_rect;
    layout.footer_cursor = ImVec2(content.right - 30 * scale, content.bottom - 24 * scale - 44 * scale);
    // Read once, so that the label and the enabled state agree within a frame even if the flag
    // changes meanwhile.
    const bool cancelling = cancel.load();
    if (footer_button(layout, "cancel", cancelling ? "Cancelling..." : "Cancel", 150,
                      ButtonStyle::Secondary, !cancelling)) {
        // This only raises the flag; the screen stays, and while the flag is set the button reads
        // "Cancelling..." and takes no further clicks.
        cancel = true;
    }
}

void Ui::finished() { heading(layout, "Ready to play"); }

void Ui::home() {
    // Apart from a running update with shared state to show, this screen draws nothing.
    if (screen != Screen::updating || !shared) return;
    // The launcher's left column, with the compact progress block of the running update.
    const float s = scale;
    const Rect& content = layout.content_rect;
    const ImVec2 c(content.left + 30 * s, content.top + 28 * s);
    const float right = content.right - 30 * s;
    const float bottom = content.bottom - 24 * s;
    // These limits and the offsets below repeat home_layout in screen_logic.cpp: the block lands
    // on its buttons_y and fills its column. Change both together, or the progress block will no
    // longer line up with the launcher's layout.
    const float column = std::clamp(0.34f * (right - c.x), 320 * s, 420 * s);
    const float button = std::clamp(0.36f * (bottom - c.y), 78 * s, 104 * s);
    progress_view(ImVec2(c.x, c.y + button + 10 * s + 28 * s), column, true);
}

void Ui::settings() { heading(layout, "Settings"); }

void Ui::uninstall() { heading(layout, "Uninstall Emberwake"); }

// Unlike installing, this offers no Cancel button.
void Ui::uninstalling() {
    heading(layout, "Uninstalling");
    task_progress(*this);
}

void Ui::farewell() { heading(layout, "Farewell, champion"); }

void Ui::error() { heading(layout, "Something went wrong"); }

void Ui::game_running_modal() {
    const float s = scale;
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 lets ImGui fit the popup to its content, while the pivot above keeps it
    // centred whatever height results.
    ImGui::SetNextWindowSize(ImVec2(480 * s, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(28 * s, 24 * s));
    const bool open = ImGui::BeginPopupModal(
        "Game running", nullptr,
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    // The window takes its padding when it begins, so the style can be restored at once. Doing it
    // before the test below keeps the style stack balanced when the popup is closed too.
    ImGui::PopStyleVar();
    // EndPopup may be called only after BeginPopupModal returned true, so this path must leave
    // without it.
    if (!open) return;

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // Drawn before the widgets because a draw list paints in call order; later, the panel would
    // cover the text.
    draw_panel(list, min, ImVec2(min.x + size.x, min.y + size.y), s,
               reinterpret_cast<ImTextureID>(stone), true);
    push_font(fonts.display, 21 * s);
    ImGui::PushStyleColor(ImGuiCol_Text, kPaleGold);
    ImGui::TextUnformatted("Close the game first");
    ImGui::PopStyleColor();
    pop_font();
    push_font(fonts.body, 15.5f * s);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(
        "Emberwake or the devkit is running from this install. Close it, then choose Retry.");
    ImGui::PopTextWrapPos();
    pop_font();
    ImGui::Dummy(ImVec2(1, 8 * s));

    if (draw_button("retry", "Retry", ImVec2(140 * s, 42 * s), ButtonStyle::Primary, fonts,
                    15.5f * s, true)) {
        ImGui::CloseCurrentPopup();
        // Repeats the blocked task with the same launch target, so a start that was to follow it
        // is not forgotten.
        start_task(last_task, launch_target);
    }
    ImGui::SameLine(0, 12 * s);
    if (draw_button("cancel", "Cancel", ImVec2(120 * s, 42 * s), ButtonStyle::Secondary, fonts,
                    15.5f * s, true)) {
        ImGui::CloseCurrentPopup();
        // If the window was opened to play, there is no launcher visit to return to, so cancelling
        // closes it; otherwise only the popup goes away.
        if (context.play || context.devkit) quit = true;
    }
    // Both button branches fall through to here, since an open popup must be ended even in the
    // frame that closes it.
    ImGui::EndPopup();
}

}  // namespace emw::app
