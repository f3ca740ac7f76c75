// The window's side of the background jobs: starting a task, acting on its end, drawing its
// progress, starting the game, and taking the news over from the news thread.
#include <SDL.h>

#include <system_error>

#include "app/engine_options.h"
#include "depot/file_util.h"
#include "engine/self_update.h"
#include "news/news.h"
#include "news/news_cache.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/window_system.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace emw::app {

// --- Tasks --------------------------------------------------------------------------------------

TaskInput Ui::task_input(TaskKind kind, LaunchTarget target) const {
    // Everything the task needs is gathered here on the window's thread, so the worker's function
    // is handed this input and does not read the context while the window may be changing it.
    TaskInput input;
    input.kind = kind;
    input.target = target;
    input.options = engine_options_for(context);
    input.installed = context.installed;
    input.state = context.state;
    input.channel = context.channel;
    input.shortcuts = ShortcutChoices{context.start_menu_shortcuts, context.desktop_shortcuts};
    // no_shortcuts overrides the two choices above: when it is set, registering is off whatever
    // they say.
    input.register_shortcuts = !context.no_shortcuts;
    // The values are passed by position, so the order of remove_choices must stay in step with the
    // fields of RemovalChoices.
    input.removal = RemovalChoices{remove_choices[0], remove_choices[1], remove_choices[2]};
    return input;
}

// The order matters: the old thread is joined, the flag and record are renewed, begin_task updates
// the window, and only then is the input built, so it reflects what begin_task changed.
void Ui::start_task(TaskKind kind, LaunchTarget target) {
    // Assigning to a std::thread that is still joinable would end the program through
    // std::terminate.
    if (task_thread.joinable()) task_thread.join();  // it has finished already
    // Cleared after the join; a flag left over from a cancelled task would stop the new one too.
    cancel = false;
    shared = std::make_shared<Shared>();
    begin_task(*this, kind, target);
    TaskInput input = task_input(kind, target);
    try {
        // The thread holds its own reference to the record, so a later task may replace it.
        task_thread = std::thread([this, input = std::move(input), record = shared] {
            // cancel is the window's own member, reached through this, so the window must outlive
            // the thread or join it first.
            run_task(input, *record, cancel);
        });
    } catch (const std::system_error& e) {
        // No thread: the task ends at once as a failure, shown like any other.
        std::lock_guard<std::mutex> lock(shared->mutex);
        // The error is stored before finished is set, and both under the mutex, so finish_task
        // picks this up exactly as it would a worker's result.
        shared->outcome.error = e.what();
        shared->finished = true;
    }
}

// Meant to be polled: it returns at once while no task is set or the worker has not finished, and
// otherwise carries out the end of the task once.
void Ui::finish_task() {
    if (task == TaskKind::None || !shared) return;
    TaskOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->finished) return;
        // Copied so that the effects below run without the lock. One of them can call start_task,
        // which replaces the record that owns this mutex.
        outcome = shared->outcome;
    }
    if (task_thread.joinable()) task_thread.join();
    // Kept before route_task_end, which receives the whole window and may change task.
    const TaskKind kind = task;
    const TaskEndEffects effects = route_task_end(*this, kind, outcome, cancel.load());

    // Comes before the state is adopted: if both effects are set, outcome.state replaces the whole
    // state, these two fields included.
    if (effects.copy_notes) {
        context.state.notesTitle = outcome.notes_title;
        context.state.notesUrl = outcome.notes_url;
    }
    if (effects.adopt_state) {
        context.state = outcome.state;
        context.installed = true;
        context.state_error.clear();
    }
    // ImGui finds the popup by this text, so the code that draws the dialog must use the same name
    // at the same ID level.
    if (effects.open_game_running) ImGui::OpenPopup("Game running");
    // A restart takes precedence over a launch; when both are asked for, the game is not started
    // by this copy.
    if (effects.restart) {
        restart_updated_copy(effects.restart_argument);
    } else if (effects.launch != LaunchTarget::None) {
        launch(effects.launch);
    }
    // Stays last, because start_task replaces the task, the record and the cancel flag that belong
    // to the end being handled.
    if (effects.start_update) start_task(TaskKind::Update, LaunchTarget::None);
}

void Ui::restart_updated_copy(const std::string& argument) {
    // The new copy must be able to take the install's lock.
    context.instance_lock.reset();
    const std::vector<std::string> args =
        restart_arguments(context.raw_args, context.root, {argument});
    // On success the lock stays released for the new process and this one only has to quit.
    if (start_process(updater_executable(context.root), args, context.root)) {
        quit = true;
        return;
    }
    // This copy keeps running, so it takes the lock back, then shows the error screen with the
    // update still marked as available.
    context.instance_lock = acquire_instance_lock(context.root, 2000);
    update_available = true;
    error_message = kRestartFailedMessage;
    screen = Screen::error;
}

// A started game closes the launcher. Otherwise the reason written by start_game goes to the error
// screen and the window stays open.
void Ui::launch(LaunchTarget target) {
    std::string failure;
    if (start_game(context.root, context.game_args, target == LaunchTarget::Devkit, &failure)) {
        quit = true;
        return;
    }
    error_message = failure;
    screen = Screen::error;
}

// --- Progress view ------------------------------------------------------------------------------

void Ui::progress_view(ImVec2 pos, float width, bool compact) {
    // There is no record until the first task has been started.
    if (!shared) return;
    const float s = scale;
    // One copy serves the whole frame, so the label, the percentage and the bar describe the same
    // moment even while the worker goes on writing.
    const ProgressSnapshot current = copy_progress(*shared);
    // Moves the shown values on by the frame time, so drawing this view twice in a frame would
    // advance them twice.
    progress.advance(current, dt);
    const ProgressTexts texts = progress_texts(current, progress);
    ImDrawList* list = ImGui::GetWindowDrawList();

    draw_text(list, fonts.strong, 16 * s, pos, kText,
              fit_ellipsis(fonts.strong, 16 * s, texts.label, 0.7f * width));
    if (texts.determinate) {
        // The text is measured first so that its right edge lands on pos.x + width. The label
        // above is cut at 70% of the width to leave room for it.
        const std::string percent = std::to_string(texts.percent) + "%";
        const float percent_width = text_size(fonts.caps, 20 * s, percent).x;
        draw_text(list, fonts.caps, 20 * s, ImVec2(pos.x + width - percent_width, pos.y - 3 * s),
                  kPaleGold, percent);
    }

    ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + 30 * s));
    // A fraction of -1 stands for progress that has no known share yet.
    draw_progress_bar("bar", texts.determinate ? progress.shown_fraction : -1.0f,
                      ImVec2(width, 14 * s), time, s);

    // The 104 s kept free are the 94 s Cancel button below plus a 10 s gap.
    const float text_width = compact ? width - 104 * s : width;
    if (!texts.line1.empty()) {
        draw_text(list, fonts.body, 14 * s, ImVec2(pos.x, pos.y + 54 * s), kSoftText,
                  fit_ellipsis(fonts.body, 14 * s, texts.line1, text_width));
    }
    if (!texts.line2.empty()) {
        draw_text(list, fonts.strong, 13.5f * s, ImVec2(pos.x, pos.y + 74 * s), kPaleGold,
                  fit_ellipsis(fonts.strong, 13.5f * s, texts.line2, text_width));
    }
    if (!texts.item.empty()) {
        // The text rows lie 20 s apart, at 54, 74 and 94; the item moves up to 74 when the second
        // line is empty.
        const float item_y = texts.line2.empty() ? pos.y + 74 * s : pos.y + 94 * s;
        draw_text(list, fonts.body, 12.5f * s, ImVec2(pos.x, item_y), kMutedText,
                  fit_ellipsis(fonts.body, 12.5f * s, texts.item, text_width));
    }

    if (compact) {
        ImGui::SetCursorScreenPos(ImVec2(pos.x + width - 94 * s, pos.y + 56 * s));
        // Read once so that the label and the enabled state agree. Pressing the button only raises
        // the flag; the view stays until the worker ends and finish_task handles it.
        const bool cancelling = cancel.load();
        if (draw_button("cancel", cancelling ? "..." : "Cancel", ImVec2(94 * s, 34 * s),
                        ButtonStyle::Secondary, fonts, 14.5f * s, !cancelling)) {
            cancel = true;
        }
    }
}

// --- Folder dialog ------------------------------------------------------------------------------

bool Ui::can_browse() const { return folder_dialog_available(); }

void Ui::browse_for_folder() {
    {
        // The lock is limited to this block. The callback below takes the same non-recursive
        // mutex, so holding it across open() would deadlock if the callback ran before open()
        // returned.
        std::lock_guard<std::mutex> lock(folder.mutex);
        if (folder.browsing) return;
        folder.browsing = true;
        folder.done = false;
        folder.chosen.clear();
    }
    std::filesystem::path start = path_from_utf8(install_path);
    std::error_code ec;
    // Climbs to the nearest folder that exists: for D:/Games/Emberwake with only D:/Games present,
    // the dialog starts in D:/Games. A root is its own parent, and the last condition keeps that
    // from looping for ever.
    while (!start.empty() && !std::filesystem::is_directory(start, ec) && start.has_parent_path() &&
           start.parent_path() != start) {
        start = start.parent_path();
    }
    // Nothing on the way up exists, so the dialog is given no start folder.
    if (!std::filesystem::is_directory(start, ec)) start.clear();

    // The callback gets only this record and touches it under its mutex; the record must therefore
    // outlive an open dialog.
    FolderDialogState* state = &folder;
    const bool opened =
        folder_dialog.open(start, native_window_handle(window), [state](std::optional<std::filesystem::path> chosen) {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Set for a cancelled dialog as well. An empty chosen is how take_folder_choice
            // recognises the cancel.
            state->done = true;
            if (chosen) state->chosen = path_to_utf8(*chosen);
        });
    if (!opened) {
        std::lock_guard<std::mutex> lock(folder.mutex);
        folder.done = true;  // the screen enables Browse again
    }
}

// --- News ---------------------------------------------------------------------------------------

void Ui::start_news() {
    // A finished thread stays joinable until it is joined, so repeated calls do not start a second
    // one.
    if (news_thread.joinable() || !installed()) return;
    news_shared = std::make_shared<NewsShared>();
    news_stop = false;
    // Both values are worked out here and moved into the thread, which then has no need to read
    // the context.
    std::string site = news_site_base(context.depot);
    std::filesystem::path cache = news_cache_dir(context.root);
    try {
        news_thread = std::thread([this, site = std::move(site), cache = std::move(cache),
                                   record = news_shared] { run_news(site, cache, *record, news_stop); });
    } catch (const std::system_error&) {
        // Without a thread the launcher simply shows no news.
        news_shared.reset();
    }
}

// Runs on the window's thread, since it creates and destroys textures through the renderer. The
// news thread only supplies raw pixels.
void Ui::sync_news() {
    // Empty when the news was never started or its thread could not be created.
    if (!news_shared) return;
    std::vector<NewsPost> entries;
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<int> widths;
    std::vector<int> heights;
    {
        // Only copy under the lock; the textures are made after it is released.
        std::lock_guard<std::mutex> lock(news_shared->mutex);
        // The generation number tells whether the record has changed: if the window last took 1
        // and the record is at 2, it is copied; if both are 2, the frame costs only this
        // comparison.
        if (news_shared->generation == news_generation) return;
        // Noted before the early return below, so an empty result is looked at once and still
        // brings news_done up to date.
        news_generation = news_shared->generation;
        news_done = news_shared->done;
        if (news_shared->entries.empty() && !news_items.empty()) return;  // keep the cached cards
        entries = news_shared->entries;
        pixels = news_shared->pixels;
        widths = news_shared->widths;
        heights = news_shared->heights;
    }
    // The items hold the texture handles, so the textures are destroyed before the list is
    // cleared.
    destroy_news_textures();
    news_items.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        NewsItem item;
        item.title = entries[i].title;
        item.date = format_news_date(entries[i].publishedAt);
        item.summary = entries[i].summary;
        item.link = entries[i].url;
        // Posts, pixels and sizes are matched by index. An empty pixel list means the post has no
        // picture, and the size checks cover lists shorter than the posts.
        if (i < pixels.size() && !pixels[i].empty() && i < widths.size() && i < heights.size()) {
            item.picture.texture =
                create_rgba_texture(renderer, pixels[i].data(), widths[i], heights[i]);
            // If the texture could not be made, the size stays unset and the post is still listed,
            // without a picture.
            if (item.picture.texture) {
                item.picture.width = widths[i];
                item.picture.height = heights[i];
            }
        }
        news_items.push_back(std::move(item));
    }
}

}  // namespace emw::app
