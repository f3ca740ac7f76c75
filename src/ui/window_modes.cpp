// The snapshot and UI test modes in the running window: their start (demo data, or the install
// or check the UI test performs) and their steps around each frame (pictures, results).
#include <cstdio>
#include <optional>
#include <string>

#include "depot/build_info.h"
#include "depot/file_util.h"
#include "ui/window.h"

namespace emw::app {

namespace {

// Sets only the identifying fields and leaves the rest of the manifest at its defaults.
// start_snapshot puts the result into the state in memory and does not write it to disk.
Manifest demo_package(const char* name) {
    Manifest manifest;
    manifest.package = name;
    manifest.version = "0.3.0";
    manifest.build = "76b8f5a0a729";
    manifest.root = "game";
    return manifest;
}

// The site address may or may not end in a slash while path starts with one, so one trailing slash
// is dropped to keep the join from doubling it. The empty TextureInfo leaves the card without a
// picture.
NewsItem demo_news(const char* title, const char* date, const char* summary, const char* path) {
    std::string site = website_url();
    if (!site.empty() && site.back() == '/') site.pop_back();
    return NewsItem{title, date, summary, site + path, TextureInfo{}};
}

}  // namespace

void Ui::read_tool_modes() {
    // Each value is copied before the next lookup: on Windows SDL_getenv answers every call in
    // the same buffer, so three pointers taken together would all show the last value read.
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = SDL_getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    const std::optional<std::string> folder = variable("EMWUPDATE_SNAPSHOT");
    const std::optional<std::string> scale_text = variable("EMWUPDATE_SNAPSHOT_SCALE");
    const std::optional<std::string> uitest = variable("EMWUPDATE_UITEST");
    // An unset variable is passed as null, which keeps it distinct from one set to an empty text.
    // The pointers borrow from the three locals above, so those must stay alive during the call.
    modes = read_test_mode_settings(folder ? folder->c_str() : nullptr,
                                    scale_text ? scale_text->c_str() : nullptr,
                                    uitest ? uitest->c_str() : nullptr);
    snapshot = !modes.snapshot_folder.empty();
}

// Needs read_tool_modes to have run. If both folders are set, the snapshot mode wins and the UI
// test is not started.
void Ui::start_tool_modes() {
    if (snapshot) {
        start_snapshot();
    } else if (!modes.uitest_folder.empty()) {
        start_ui_test();
    }
}

void Ui::start_snapshot() {
    // Whatever the start-up began is stopped: the pictures show demo data only.
    cancel = true;
    // The flag is raised before the join so that a running task can see it; the join then ends the
    // thread's use of the window before the fields below are replaced.
    if (task_thread.joinable()) task_thread.join();
    // With no task set, finish_task returns at once and never acts on the stopped task's outcome.
    task = TaskKind::None;
    checking = false;

    // No thread holds this new record, so its fields are filled without taking the mutex.
    shared = std::make_shared<Shared>();
    shared->label = "Downloading 48.2 MB";
    shared->phase = static_cast<std::int32_t>(ProgressPhase::Download);
    shared->done = 32505856;
    shared->total = 50331648;
    shared->item = "interface/emotes/angry.eanm";
    // Matches the counts above: 32505856 / 50331648 is about 0.6458, so the bar is drawn close to
    // its real place from the first picture.
    progress.shown_fraction = 0.645f;
    progress.speed = 4823449.6;

    context.state.packages["client"] = demo_package("client");
    context.state.packages["devkit"] = demo_package("devkit");
    check_done = true;
    update_available = true;
    available_version = "0.3.1";
    download_bytes = 12900000;
    acknowledged = true;
    error_message =
        "Cannot reach the update server: the server name could not be resolved (offline?)";
    // Without an install the demo cards are all the news there is. With one, the cards come from
    // the news thread through sync_news, and snapshot_due holds back the home picture until then.
    news_done = !installed();
    if (!installed()) {
        news_items = {
            demo_news("Welcome to Emberwake", "Oct 20, 2026",
                      "The website is live: download the game, create your account, climb the "
                      "leaderboards and share your mods.",
                      "/news/welcome-to-emberwake"),
            demo_news("Patch 0.3.0: hardcore heroes and new emotes", "Oct 18, 2026",
                      "Hardcore mode joins the online lobby, plus twelve new emotes and a pile "
                      "of fixes for co-op play.",
                      "/news/patch-0-3-0"),
            demo_news("Modding devkit preview", "Oct 12, 2026",
                      "A first look at the devkit: edit levels, script encounters and share your "
                      "creations with everyone.",
                      "/news/devkit-preview"),
        };
    }

    // Index, screen and caption must describe the same entry, because take_snapshot names the file
    // by the index. The list must not be empty.
    const SnapshotEntry& first = snapshot_entries().front();
    snapshot_index = 0;
    screen = first.screen;
    caption = snapshot_caption(first.name, scale);
    // The flag was raised only to stop the start-up task. Left raised, the installing picture
    // would show its button disabled as "Cancelling...".
    cancel = false;
    start_news();  // nothing when not installed, or when the start-up already started it
}

// Expects the first screen and install_path to be set already: the welcome screen means there is
// no install yet, so one is made; otherwise the check is tested.
void Ui::start_ui_test() {
    start_menu = false;
    desktop = false;
    if (screen == Screen::welcome) {
        // Fills the same context fields as the Install button in shortcuts(), with both shortcuts
        // off, since start_task reads the context and not the check boxes.
        context.root = path_from_utf8(install_path).lexically_normal();
        context.start_menu_shortcuts = false;
        context.desktop_shortcuts = false;
        start_task(TaskKind::Install, LaunchTarget::None);
        uitest_phase = UiTestPhase::Install;
    } else {
        uitest_phase = UiTestPhase::Check;
    }
}

bool Ui::snapshot_due() {
    // A thread stays joinable after its function has ended, so news_done is what ends the wait. If
    // no thread was started, nothing is waited for.
    const bool waiting_for_news = screen == Screen::home && news_thread.joinable() && !news_done;
    return snapshot_tick(snapshot_clock, waiting_for_news);
}

// Saves the entry now on screen, then sets up the next one for the following frame. After the last
// entry the index equals the list's size, so it must not be called again once quit is set.
void Ui::take_snapshot() {
    const std::vector<SnapshotEntry>& entries = snapshot_entries();
    save_frame(snapshot_file(modes.snapshot_folder, snapshot_index,
                             entries[static_cast<std::size_t>(snapshot_index)].name));
    ++snapshot_index;
    if (snapshot_index < static_cast<int>(entries.size())) {
        const SnapshotEntry& next = entries[static_cast<std::size_t>(snapshot_index)];
        screen = next.screen;
        caption = snapshot_caption(next.name, scale);
    } else {
        quit = true;
    }
}

// Runs in two stages: until there is a result it passes the window's state to ui_test_step, and
// from the next call on it counts frames up to the closing picture.
void Ui::ui_test_after_render() {
    if (uitest_result == UiTestResult::Undecided) {
        UiTestFacts facts;
        facts.task_running = task != TaskKind::None;
        facts.check_done = check_done;
        facts.update_available = update_available;
        facts.quit = quit;
        facts.check_error = check_error;
        facts.screen = screen;
        const UiTestStep step = ui_test_step(uitest_phase, facts);
        if (step.start_update) start_task(TaskKind::Update, LaunchTarget::None);
        uitest_result = step.result;
        return;
    }
    // The test for equality lets exactly one call through; earlier and later frames return here.
    if (++uitest_frames != kUiTestEndFrames) return;
    save_frame(modes.uitest_folder + "/uitest.bmp");
    if (!error_message.empty()) std::fprintf(stderr, "uitest: %s\n", error_message.c_str());
    quit = true;
}

// Must run before the frame is presented, because SDL does not keep the back buffer's contents
// after that.
void Ui::save_frame(const std::string& path) {
    int width = 0;
    int height = 0;
    // The output size is in pixels and can differ from the window size on a high-DPI display.
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0 || width <= 0 || height <= 0) {
        return;
    }
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    // A frame that cannot be read or saved is skipped; the run goes on.
    if (SDL_RenderReadPixels(renderer, nullptr, surface->format->format, surface->pixels,
                             surface->pitch) == 0) {
        SDL_SaveBMP(surface, path.c_str());
    }
    SDL_FreeSurface(surface);
}

// Normal and snapshot runs return 0. A UI test whose window is closed while the result is still
// undecided returns 1.
int Ui::exit_code() const {
    if (modes.uitest_folder.empty()) return 0;
    // A UI test passes only when it got to its end and passed.
    return uitest_result == UiTestResult::Pass ? 0 : 1;
}

}  // namespace emw::app
