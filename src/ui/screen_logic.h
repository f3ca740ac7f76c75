// The decisions of the wizard and launcher screens that need no display: which label the big
// button shows, the line under it, the status line and its dot, what a play request does, which
// buttons the error screen offers, the texts of the install location screen, where a folder
// chosen in the dialog leads, how the settings path is shortened, and the news cards' geometry.
//
// Plain functions of plain facts; the screens (ui/wizard_screens.cpp, ui/launcher_screens.cpp)
// gather the facts from the window's state and draw the answers. Nothing here touches SDL, ImGui,
// the disk or the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell_rules.h"
#include "ui/widgets.h"

namespace emw::app {

// --- Launcher home ------------------------------------------------------------------------------

// Where the home screen's parts go in the content panel at scale s.
struct HomeLayout {
    float x = 0, y = 0;   // top left of the left column (c)
    float column = 0;     // its width (e)
    float button = 0;     // the big button's height (M)
    float line_y = 0;     // the line under the button (y1)
    float buttons_y = 0;  // the small buttons or the progress block (y2)
    float status_y = 0;   // the status line (yS)
    float separator_x = 0;
    Rect news;  // the news panel
};
HomeLayout home_layout(const Rect& content, float scale);

// What the home screen knows about the install and the last check.
struct HomeFacts {
    bool updating = false;  // the screen is `updating` (a change task owns it)
    bool task_running = false;
    TaskKind last_task = TaskKind::Update;
    bool checking = false;
    bool check_done = false;
    bool update_available = false;
    bool critical = false;
    std::string check_error;
    std::string available_version;
    std::uint64_t download_bytes = 0;
    std::string status_message;
    std::string state_problem;   // why the install state could not be used; "" when it can
    std::string client_version;  // the installed game's version; "" when the state has no client
    bool has_client = false;
    float time = 0;             // seconds since the window opened
    float last_check_time = 0;  // `time` when the last successful check ended
};

// An update is waiting, or the install state needs a repair.
bool needs_update(const HomeFacts& facts);
// The last check succeeded more than ten minutes ago.
bool stale_check(const HomeFacts& facts);
inline constexpr float kStaleCheckSeconds = 600;

// What a play request (PLAY, UPDATE or Devkit) does.
struct PlayRequest {
    enum class Kind { Nothing, StartTask, Launch };
    Kind kind = Kind::Nothing;
    TaskKind task = TaskKind::None;  // for StartTask: Repair with a state problem, else Update
    LaunchTarget target = LaunchTarget::None;
};
PlayRequest play_request(const HomeFacts& facts, LaunchTarget target);

// The colour of the status line's dot.
enum class StatusDot { Muted, Amber, Ember, Green };

// The home screen's texts and enabling, as drawn.
struct HomeView {
    std::string play_label;        // "PLAY", "UPDATE" or "UPDATING"
    bool buttons_enabled = false;  // PLAY, Devkit and the check/update button: no task runs
    std::string line;              // under the big button; may be empty
    bool line_highlight = false;   // pale gold instead of the soft colour
    // The second small button: "update" ("Update now") or "check" ("Check for updates",
    // "Checking...").
    std::string second_id;
    std::string second_label;
    TaskKind second_task = TaskKind::Check;
    std::string status;  // the status line; empty: none (and no dot)
    StatusDot dot = StatusDot::Muted;
    bool dot_pulses = false;   // while checking
    bool show_verify = false;  // the "Verify integrity" link: no check runs
};
HomeView home_view(const HomeFacts& facts);

// --- Error screen -------------------------------------------------------------------------------

struct ErrorFacts {
    bool installed = false;
    bool play_option = false;    // --play
    bool devkit_option = false;  // --devkit
    LaunchTarget launch_target = LaunchTarget::None;
    bool critical = false;  // the waiting update is critical
};

// The error screen's footer buttons, from the right.
struct ErrorButton {
    enum class Action { Home, Repair, PlayAnyway, Shortcuts, Close };
    std::string id;
    std::string label;
    float width = 0;
    ButtonStyle style = ButtonStyle::Secondary;
    Action action = Action::Close;
    LaunchTarget target =
        LaunchTarget::None;  // Repair: what starts after it; PlayAnyway: what starts
};
std::vector<ErrorButton> error_buttons(const ErrorFacts& facts);

// --- Install location ---------------------------------------------------------------------------

// What the disk says about the folder in the path field.
struct LocationFacts {
    std::string message;                      // why the folder cannot be used; "" when it can
    bool installed_here = false;              // the game is installed there (it will be repaired)
    std::optional<std::uint64_t> free_bytes;  // on the nearest existing folder's volume
};

// The line under the path field and whether Next may be pressed.
struct LocationView {
    std::string note;
    bool note_is_error = false;  // ember instead of muted
    bool next_enabled = false;
};
LocationView location_view(const LocationFacts& facts);

// The nearest folder of `path` that exists: the path itself, else its parents in turn while a
// parent is there to try; the whole path when nothing of it exists. `exists` says whether a path
// exists and can be read.
std::filesystem::path nearest_existing(
    const std::filesystem::path& path,
    const std::function<bool(const std::filesystem::path&)>& exists);

// Where a folder chosen in the folder dialog leads.
enum class ChosenFolderKind {
    EmptyFolder,           // used as it is
    FolderWithoutInstall,  // not empty and no install there: a folder "Emberwake" inside it
    Other,                 // an install, a file, a path that does not exist, an unreadable folder
};
std::filesystem::path decide_chosen_folder(const std::filesystem::path& chosen,
                                           ChosenFolderKind kind);

// Copies UTF-8 text into a buffer of `size` bytes (size >= 1), ending it with a zero byte and
// cutting it to whole characters when it is longer than size - 1 bytes.
void copy_to_buffer(std::string_view text, char* buffer, std::size_t size);

// The Browse button's label.
const char* browse_label(bool browsing);

// --- Settings, uninstall, farewell, finished ----------------------------------------------------

// The columns of the settings rows: labels at x = a, values at x = v, rows from y = yr (58 s
// apart), the value column ending at x = right.
struct SettingsGrid {
    float a = 0, v = 0, yr = 0, right = 0;
};

// The text shortened in its middle with "..." to fit `width`: halves are cut byte by byte, never
// in the middle of a UTF-8 character, until the result fits or a half would fall to 4 bytes or
// fewer. A text that fits comes back unchanged.
std::string middle_cut(std::string_view text, float width, const TextMeasure& measure);

std::string finished_text(std::string_view root);
std::string uninstall_text(std::string_view root);
// "Kept:" and, for each path, a line break, two spaces and the path; "" when nothing was kept.
std::string kept_text(const std::vector<std::string>& kept);

// Cancel in the "Game running" popup closes the window when it was opened to play.
bool modal_cancel_quits(bool play_option, bool devkit_option);

// --- News ---------------------------------------------------------------------------------------

// The website of a depot: the scheme and authority of a web depot's address, else the project's
// own site ("https://" + host). Never ends with "/".
std::string website_for(std::string_view depot, std::string_view project_host);
// The host name of a website address ("https://host:8443" gives "host").
std::string website_host(std::string_view website);

// Three cards when the panel is at least 570 s wide, else two.
int news_card_count(float panel_width, float scale);

// One card's place and the room its texts get.
struct NewsCardGeometry {
    Rect card;  // at rest (not lifted by hover)
    float picture_height = 0;
    int title_lines = 1;  // 2 when the body below the picture is tall enough
};
// Card v (0-based) of n in the panel (x0, yc)-(x1, y1) at scale s.
NewsCardGeometry news_card_geometry(float x0, float yc, float x1, float y1, float scale, int n,
                                    int v);
// Summary lines that fit below the title: 0 to 3.
int summary_line_count(float card_bottom, float title_bottom, float scale);

// The text with every control character (line breaks, tabs, ...) turned into a space, so that a
// post's texts are laid out as the single paragraph a card expects.
std::string single_line(std::string_view text);

// ASCII letters in upper case; other bytes unchanged.
std::string ascii_upper(std::string_view text);

}  // namespace emw::app
