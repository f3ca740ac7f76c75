// The installer wizard: welcome, notice, install location (typed path, folder dialog, checks as
// the user types), shortcuts, installing and finished. Each screen draws the stepper and its
// heading, its paragraphs and controls, and its footer buttons from the right.
#include <algorithm>

#include "depot/file_util.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "ui/screen_logic.h"
#include "ui/screen_util.h"

namespace emw::app {

namespace fs = std::filesystem;

namespace {

// The stepper and the heading that open every wizard screen.
void wizard_top(Ui& ui, int step, const char* title) {
    // Steps count from 0 for welcome to 5 for finished, in the order in which the screens follow
    // each other.
    draw_stepper(ui.layout, step);
    heading(ui.layout, title);
}

// Takes the folder dialog's answer, once: a chosen folder goes into the path field.
void take_folder_choice(Ui& ui) {
    // Polled by location() on each frame. The lock is held only to take the answer; looking at the
    // folder on disk happens after it is released.
    std::string chosen;
    {
        std::lock_guard<std::mutex> lock(ui.folder.mutex);
        if (!ui.folder.done) return;
        // Clearing done keeps the answer from being taken twice, and clearing browsing enables the
        // Browse button again.
        ui.folder.done = false;
        ui.folder.browsing = false;
        chosen.swap(ui.folder.chosen);
    }
    if (chosen.empty()) return;  // cancelled: the field stays as the user left it
    const fs::path folder = path_from_utf8(chosen);
    // The field receives what decide_chosen_folder returns for the picked folder and its kind, not
    // the picked path directly.
    const fs::path use = decide_chosen_folder(folder, chosen_folder_kind(folder));
    // sizeof gives the capacity only because install_path is an array; with a pointer it would
    // give the pointer's size.
    copy_to_buffer(path_to_utf8(use), ui.install_path, sizeof ui.install_path);
}

}  // namespace

// Like the other screens, it is drawn anew on each frame and its buttons act at once. Setting
// screen does not stop the rest of this method from being drawn.
void Ui::welcome() {
    wizard_top(*this, 0, "Welcome, adventurer");
    paragraph(layout,
              "This installs Emberwake, a fan-made PC version of a classic co-op action RPG, "
              "together with its launcher and the modding devkit.",
              kText, 16);
    paragraph(layout,
              "The launcher keeps everything up to date: every download is checked against a "
              "signed release index before it is installed.",
              kText, 16);
    paragraph(layout, "Installing takes a minute or two on a typical connection.", kMutedText, 16);
    // Buttons are placed from the right in the order of the calls, so Next comes first to stand
    // outermost.
    begin_footer(*this);
    if (footer(*this, "next", "Next", 140, ButtonStyle::Primary)) screen = Screen::notice;
    if (footer(*this, "cancel", "Cancel", 120, ButtonStyle::Secondary)) quit = true;
}

// Next stays disabled until the box is ticked. The tick lives in the window, so it is still there
// when the user comes back from the location screen.
void Ui::notice() {
    wizard_top(*this, 1, "Before you begin");
    paragraph(layout,
              "Emberwake is an unofficial, non-commercial fan project. It is not affiliated with "
              "or endorsed by the publishers or developers of the original game.",
              kText, 16);
    paragraph(layout,
              "Nothing from the original game is included or downloaded. To play you need your "
              "own copy of the original PlayStation 2 disc as a disc image (.iso); the game reads "
              "its data from it the first time it starts.",
              kText, 16);
    paragraph(layout, "The software is provided as-is, without warranty of any kind.", kMutedText,
              16);
    add_space(4 * scale);
    check_box(*this, "acknowledged", "I understand and have my own disc image", &acknowledged,
              fonts.strong, 16 * scale);
    begin_footer(*this);
    if (footer(*this, "next", "Next", 140, ButtonStyle::Primary, acknowledged)) {
        screen = Screen::location;
    }
    if (footer(*this, "back", "Back", 120, ButtonStyle::Secondary)) screen = Screen::welcome;
}

// Within a frame the dialog's answer is taken first, then the field is drawn, then the folder is
// examined, so the note and the Next button refer to the text the field now holds.
void Ui::location() {
    const float s = scale;
    const Rect& content = layout.content_rect;
    wizard_top(*this, 2, "Install location");
    paragraph(layout,
              "Emberwake will be installed into this folder. No administrator rights are needed.",
              kText, 16);
    take_folder_choice(*this);

    // The path field and the Browse button beside it.
    const ImVec2 row = ImGui::GetCursorScreenPos();
    push_font(fonts.body, 16 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12 * s, 10 * s));
    // Leaves the 30 s margin on the right and 150 s for Browse: its 136 s width plus the 14 s gap.
    ImGui::SetNextItemWidth(content.right - 30 * s - row.x - 150 * s);
    ImGui::InputText("##path", install_path, sizeof install_path);
    ImGui::PopStyleVar();
    pop_font();
    note_item(*this, "path");
    bool browsing = false;
    {
        // Copied out so the lock is free again before browse_for_folder, which takes the same
        // mutex.
        std::lock_guard<std::mutex> lock(folder.mutex);
        browsing = folder.browsing;
    }
    // Without a folder dialog on this system there is no Browse: the path is typed by hand.
    if (can_browse()) {
        // GetItemRectMax refers to the last item drawn, so nothing else may be drawn between the
        // path field and this line.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + 14 * s, row.y));
        if (draw_button("browse", browse_label(browsing), ImVec2(136 * s, 40 * s),
                        ButtonStyle::Secondary, fonts, 15 * s, !browsing)) {
            browse_for_folder();
        }
        note_item(*this, "browse");
    }
    // Set from the row's start, so the note below sits at the same height with or without the
    // Browse button.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 52 * s));

    // Reading the facts goes to the disk, so they are kept between frames and read again only when
    // stale() asks for it.
    if (location_probe.stale(install_path, time)) {
        const fs::path own = own_executable_path();
        location_probe.facts = read_location_facts(install_path, own.parent_path());
        // The text and the time must be stored together with the facts, because stale() judges by
        // them on the next frame.
        location_probe.typed = install_path;
        location_probe.read_at = time;
    }
    folder_message = location_probe.facts.message;
    const LocationView view = location_view(location_probe.facts);
    paragraph(layout, view.note, view.note_is_error ? kEmber : kMutedText, 15);

    begin_footer(*this);
    // The view alone decides whether the folder can be used, so the note and this button follow
    // from the same facts.
    if (footer(*this, "next", "Next", 140, ButtonStyle::Primary, view.next_enabled)) {
        screen = Screen::shortcuts;
    }
    if (footer(*this, "back", "Back", 120, ButtonStyle::Secondary)) screen = Screen::notice;
}

void Ui::shortcuts() {
    wizard_top(*this, 3, "Shortcuts");
    paragraph(layout,
              "Choose where Emberwake and its modding devkit can be started from. The launcher "
              "installs updates automatically every time you play.",
              kText, 16);
    add_space(4 * scale);
    check_box(*this, "start_menu", "Start Menu shortcuts", &start_menu, fonts.body, 16 * scale);
    check_box(*this, "desktop", "Desktop shortcuts", &desktop, fonts.body, 16 * scale);
    if (!status_message.empty()) {
        add_space(6 * scale);
        paragraph(layout, status_message, kEmber, 15);
    }
    begin_footer(*this);
    // The button is drawn first and the task is tested second. With the operands swapped, Install
    // would vanish while a task runs and Back would move into its place.
    if (footer(*this, "install", "Install", 150, ButtonStyle::Primary) && task == TaskKind::None) {
        status_message.clear();
        // The context must be complete before start_task, which builds the task's input from it.
        // Normalising works on the text alone: C:/Games/../Emberwake becomes C:/Emberwake.
        context.root = path_from_utf8(install_path).lexically_normal();
        context.start_menu_shortcuts = start_menu;
        context.desktop_shortcuts = desktop;
        start_task(TaskKind::Install, LaunchTarget::None);
        // Skips the Back button for this frame, so it cannot change the screen after the task has
        // begun.
        return;
    }
    if (footer(*this, "back", "Back", 120, ButtonStyle::Secondary)) screen = Screen::location;
}

// Has no Next or Back: the screen is left when finish_task handles the end of the task.
void Ui::installing() {
    const float s = scale;
    wizard_top(*this, 4, "Installing");
    ImVec2 at = ImGui::GetCursorScreenPos();
    at.y += 6 * s;
    progress_view(at, layout.content_rect.right - 30 * s - at.x, false);
    begin_footer(*this);
    // One read keeps the label and the enabled state in agreement for this frame.
    const bool cancelling = cancel.load();
    if (footer(*this, "cancel", cancelling ? "Cancelling..." : "Cancel", 150,
               ButtonStyle::Secondary, !cancelling)) {
        // Only asks the worker to stop; the window goes on drawing this screen until the task has
        // really ended.
        cancel = true;
    }
}

void Ui::finished() {
    const float s = scale;
    const Rect& content = layout.content_rect;
    wizard_top(*this, 5, "Ready to play");
    paragraph(layout, finished_text(path_to_utf8(context.root)), kText, 16);
    paragraph(layout,
              "On first start the game asks for your disc image and prepares its data. Start it "
              "again from the Start Menu (or this launcher) whenever you like; updates are "
              "installed automatically.",
              kMutedText, 16);

    // The top left corner of the 200 s by 64 s button, worked back from margins of 30 s on the
    // right and 24 s at the bottom.
    ImGui::SetCursorScreenPos(
        ImVec2(content.right - 30 * s - 200 * s, content.bottom - 24 * s - 64 * s));
    if (draw_play_button("play", "PLAY", ImVec2(200 * s, 64 * s), fonts, anim_time, true, s)) {
        // Closes the window if the game starts, or moves to the error screen if it does not.
        launch(LaunchTarget::Game);
    }
    note_item(*this, "play");

    // The 44 s buttons are centred on the 64 s PLAY button.
    layout.footer_cursor = ImVec2(content.right - 30 * s - 200 * s - 18 * s,
                                  content.bottom - 24 * s - 44 * s - 10 * s);
    // The cursor set above replaces begin_footer here: it starts 18 s left of PLAY and is raised
    // by 10 s, half the difference between 64 and 44.
    if (footer(*this, "launcher", "Open launcher", 170, ButtonStyle::Secondary)) {
        // The launcher of the install takes the install's lock; give it back if it cannot start.
        context.instance_lock.reset();
        // The new launcher gets no arguments. This window quits only once that process has
        // started.
        if (start_process(updater_executable(context.root), {}, context.root)) {
            quit = true;
        } else {
            context.instance_lock = acquire_instance_lock(context.root, 0);
        }
    }
    if (footer(*this, "close", "Close", 120, ButtonStyle::Secondary)) quit = true;
}

}  // namespace emw::app
