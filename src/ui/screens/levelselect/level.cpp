/*
 * Builds the level rows and turns clicks on them into background previews and recorded attempts.
 * The first click on a row hands its level to the difficulty options, highlights it and requests
 * its preview; a click on the row already selected starts the attempt. With `background_preview`
 * at "full" the preview is a real start in the game handler, so its promise is kept and a later
 * start waits until it has settled. The selection, the last requested preview and the starting
 * flag live in one LevelState, which the callbacks look up again through state() when they run.
 */
#include "ui/screens/levelselect/level.hpp"

#include "config.hpp"
#include "context.hpp"
#include "ui/screens/flex_options.hpp"
#include "log.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/level_preview.hpp"
#include "ui/overlay/death.hpp"
#include "ui/screens/levelselect/options.hpp"
#include "ui/theme.hpp"

namespace qv::ui::screens::levelselect::level {

namespace {

namespace el = elements;

const log::Logger& logger() {
    static const log::Logger l("ui.screens.levelselect");
    return l;
}

struct LevelState {
    // Held weakly, so the selection does not keep a discarded row alive; an expired one locks to
    // null and the next click counts as a first click.
    std::weak_ptr<level_row> selected;
    PackPtr preview_pack;
    std::optional<std::string> preview_level;
    // Stays set after it has settled; after_pending_start asks executed(), so nobody has to clear
    // it.
    std::optional<async::promise> pending_full_start;
    level_preview::preview current_preview;
    bool current_preview_active = false;
    levelselect::State* screen = nullptr;
    // True while a recorded start is under way. start_rejected uses it to decide whether a stray
    // rejection belongs to that start.
    bool starting = false;
};
LevelState& state() { return local<LevelState>(); }

// The text of a rejection or an error.
std::string error_text(const async::Values& values, const std::string& fallback) {
    // A string is taken as it is and other values are turned into text; the fallback serves only a
    // rejection without values.
    if (!values.empty() && values[0].is_string()) return values[0].as_string();
    if (!values.empty()) return log::to_text(values[0]);
    return fallback;
}

// Clears the flag first, so that a further rejection is not reported as the same start again. The
// loading screen is open by now, hence the way back to the level select before the alert.
void start_failed(const std::string& text) {
    state().starting = false;
    // Keeps the message and drops the script's traceback: "bad level\nstack traceback: ..."
    // becomes "bad level". Without a traceback find gives npos and the whole text stays.
    const std::string shown = text.substr(0, text.find("\nstack traceback:"));
    logger()("Could not start the level: " + shown);
    Environment& env = environment();
    if (env.open_screen) env.open_screen("levelselect");
    if (env.alert) env.alert(shown);
}

// Runs `f` once the pending full preview start (if any) has settled.
void after_pending_start(std::function<void()> f) {
    LevelState& s = state();
    // Waits for either outcome, because a preview that failed must not block the next start. Both
    // callbacks need `f`, so it moves into one shared function.
    if (s.pending_full_start && !s.pending_full_start->executed()) {
        auto shared = std::make_shared<std::function<void()>>(std::move(f));
        s.pending_full_start->done([shared](const async::Values&) { (*shared)(); });
        s.pending_full_start->err([shared](const async::Values&) { (*shared)(); });
        return;
    }
    f();
}

// Calls a start of the game handler; failures before its first wait raise at the call.
std::optional<async::promise> call_start(const std::function<async::promise()>& start, std::string& failure) {
    // Turns a throw into nullopt plus a text in `failure`, so callers handle an immediate failure
    // apart from a later rejection of the promise. UncaughtError carries values, and its what() is
    // used only when there are none.
    try {
        return start();
    } catch (const async::UncaughtError& e) {
        failure = error_text(e.values(), e.what());
    } catch (const std::exception& e) {
        failure = e.what();
    }
    return std::nullopt;
}

}  // namespace

RowPtr create(levelselect::State& st, const PackPtr& pack, const LevelRecord& l) {
    state().screen = &st;
    el::level_preview::options po;
    po.style = node::Style{{"padding", 4.0}};
    auto thumb = el::level_preview::create(pack->game_version, pack->folder_name, l.id, po);
    auto text = [](const std::string& t, double size, std::optional<double> padding) {
        el::label::options o;
        o.font_size = size;
        o.wrap = true;
        if (padding) o.style = node::Style{{"padding", *padding}};
        return el::label::create(t, o);
    };
    auto info = layout::flex::create(node::NodeList{text(l.name, 40, 5), text(l.author, 26, 5), text(l.description, 16, std::nullopt)},
                                     flex_options([](auto& o) { o.direction = "column"; }));
    auto content = layout::flex::create(node::NodeList{thumb, info}, {});
    el::quad::options o;
    o.child_element = content;
    o.selectable = true;
    o.style = node::Style{{"background_color", theme::get_color("background_color")}};
    auto row = el::element::create<level_row>(o);
    row->set_child(content);
    row->pack = pack;
    // Keeps the address of the caller's record and no copy. The rows of a pack point into
    // pack->levels, so that vector must not be reallocated while they exist.
    row->level = &l;
    // The row owns this handler; a strong pointer in it would be a cycle that keeps the row alive
    // forever.
    std::weak_ptr<level_row> weak = row;
    row->click_handler = [weak](el::element::element&) {
        if (auto r = weak.lock()) click(r);
        return true;
    };
    return row;
}

void click(const RowPtr& row) {
    LevelState& s = state();
    if (s.selected.lock() != row) {
        // Resets every sibling element, so the old highlight goes without knowing which row had
        // it. A row whose parent is no flex skips this.
        if (auto list = std::dynamic_pointer_cast<layout::flex::flex>(row->get_parent())) {
            for (auto& n : *list->elements) {
                if (auto e = std::dynamic_pointer_cast<el::element::element>(n)) {
                    e->style["background_color"] = theme::get_color("background_color");
                    e->set_style(e->style);
                }
            }
        }
        // Throws when the level's multipliers lack 1. The row is then not stored as selected, so a
        // second click cannot start it with unsuitable options.
        options::options().set_level(row->pack, *row->level);
        row->style["background_color"] = theme::get_color("transparent_light_selection_color");
        row->set_style(row->style);
        if (s.screen && s.screen->columns) {
            s.screen->columns->mutated(false);
            s.screen->columns->update_size();
        }
        s.selected = row;
        request_preview(row->pack, row->level->id);
    } else {
        start_game(row->pack, row->level->id);
    }
}

RowPtr selected_row() { return state().selected.lock(); }

void request_preview(const PackPtr& pack, const std::string& level_id) {
    LevelState& s = state();
    // Remembered in both modes, so that resume_preview can repeat the request after the setting
    // changes.
    s.preview_pack = pack;
    s.preview_level = level_id;
    Environment& env = environment();
    if (config::get_string("background_preview") == "full") {
        // Captures copies, since this may run long after the click. The version is set only inside
        // the callback, right before the start, so it does not change while an earlier preview is
        // still loading.
        after_pending_start([pack, level_id] {
            Environment& env = environment();
            std::string failure;
            auto p = call_start(
                [&] {
                    env.set_version(pack->game_version);
                    return env.preview_start(pack->id, level_id, Value::table());
                },
                failure);
            if (!p) {
                logger()("Could not start the background preview: " + failure);
                return;
            }
            p->err([](const async::Values& v) { logger()("Could not start the background preview: " + error_text(v, "")); });
            state().pending_full_start = *p;
        });
    } else {
        // The minimal preview replaces a running game, so that game is stopped before the renderer
        // gets the new level.
        if (env.stop) env.stop();
        s.current_preview.set(pack->game_version, pack->folder_name, level_id);
        s.current_preview_active = true;
    }
}

void resume_preview() {
    LevelState& s = state();
    if (s.preview_pack && s.preview_level) request_preview(s.preview_pack, *s.preview_level);
}

level_preview::preview& current_preview() { return state().current_preview; }
bool& current_preview_active() { return state().current_preview_active; }

void start_game(const PackPtr& pack, const std::string& level_id) {
    Environment& env = environment();
    // Opened before the wait, so the player sees the loading screen even while an earlier preview
    // is still starting.
    if (env.open_screen) env.open_screen("loading");
    after_pending_start([pack, level_id] {
        Environment& env = environment();
        std::string failure;
        auto p = call_start(
            [&] {
                env.set_version(pack->game_version);
                return env.record_start(pack->id, level_id, options::options().current);
            },
            failure);
        if (!p) {
            start_failed(failure);
            return;
        }
        // Set before the callbacks are attached, so that they are the ones to clear it. A promise
        // that has settled during the call leaves it false.
        if (!p->executed()) state().starting = true;
        p->done([](const async::Values&) {
            state().starting = false;
            // While the new attempt loaded, the game left behind (dead, kept as background)
            // ticked as a recorded game and may have opened the death overlay again.
            overlay::death::death().close();
            Environment& env = environment();
            if (env.open_screen) env.open_screen("game");
        });
        p->err([](const async::Values& v) { start_failed(error_text(v, "the level did not start")); });
    });
}

bool start_rejected(const std::string& text) {
    // False leaves the rejection to the caller. start_failed clears the flag, so a second
    // rejection also gets false.
    if (!state().starting) return false;
    start_failed(text);
    return true;
}

void install_setting_handler() {
    config::set_change_handler("background_preview", [](const Value& v) {
        if (v.is_string() && v.as_string() == "full") {
            resume_preview();
            // request_preview does not clear this flag in "full" mode, so it is dropped here to
            // end the drawing of the minimal preview.
            state().current_preview_active = false;
        } else {
            Environment& env = environment();
            if (env.stop) env.stop();
            state().current_preview_active = true;
        }
        return false;
    });
}

void reset() { state() = LevelState{}; }

}  // namespace qv::ui::screens::levelselect::level
