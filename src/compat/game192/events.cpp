/*
 * Carries out the timed events of levels and packs. Each EventList pairs a table of events with
 * their times and done flags. Events keeps the level's own list, measured against the level time,
 * and lists started by events, which run side by side or queue up one after another on their own
 * clocks. Its update finds what is due and hands it to execute_event, which acts on the game
 * record or script runtime at once, or raises a flag for the end of the tick.
 */
#include "compat/game192/events.hpp"

#include <cmath>
#include <functional>
#include <map>

#include "compat/game192/game.hpp"
#include "compat/game192/lua_runtime.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/legacy/sandbox.hpp"
#include "log.hpp"

namespace qv::compat::game192::events {

namespace {

// Through the script runtime's log, so its listeners see these lines too.
void logger_line(const std::string& text) { game21::lua_runtime::log_line("compat.game192.events", text); }

std::size_t count(const Value& events) { return events.is_table() ? events.as_table().array.size() : 0; }

// Numbers are formatted, and any other kind, a missing field included, gives an empty text, so an
// event without a type ends up logged as unknown.
std::string text(const Value& event, const char* key) {
    const Value& v = event.get(Value(key));
    if (v.is_string()) return v.as_string();
    if (v.is_number()) return log::format_number(v.as_number());
    return {};
}

// A number field: Lua's coercion, else 0.
double number(const Value& event, const char* key) { return level::coerce(event.get(Value(key))).value_or(0); }

// Everything after the first "/", and of that everything after its first "/".
std::optional<std::string> level_of(const std::string& id) {
    // "a/b/c/d" gives "c/d". Fewer than two slashes give nothing, and level_change then uses an
    // empty id.
    auto a = id.find('/');
    if (a == std::string::npos) return std::nullopt;
    auto b = id.find('/', a + 1);
    if (b == std::string::npos) return std::nullopt;
    return id.substr(b + 1);
}

using Op = std::function<double(double, double)>;

const std::map<std::string, Op>& arithmetic() {
    static const std::map<std::string, Op> ops = {
        {"add", [](double a, double b) { return a + b; }},
        {"subtract", [](double a, double b) { return a - b; }},
        {"multiply", [](double a, double b) { return a * b; }},
        {"divide", [](double a, double b) { return a / b; }},
    };
    return ops;
}

// "<family>_<kind>_<op>": level_float_add and the like. The operand is always the level value.
bool value_event(game::game& g, const std::string& type, const Value& event) {
    // Tries the four prefixes: "level_float_add" leaves the op "add" and calls setLevelValueFloat.
    // False lets execute_event go on to the rest of its chain. Operands that are not numbers still
    // return true, because the type was recognised and the problem has been logged.
    std::string family, kind, op;
    for (const char* f : {"level", "style"}) {
        for (const char* k : {"float", "int"}) {
            const std::string prefix = std::string(f) + "_" + k + "_";
            if (type.rfind(prefix, 0) == 0) {
                family = f;
                kind = k;
                op = type.substr(prefix.size());
            }
        }
    }
    if (family.empty()) return false;
    const std::string setter = std::string("set") + (family == "level" ? "Level" : "Style") + "Value" +
                               (kind == "float" ? "Float" : "Int");
    const Value name(text(event, "value_name"));
    const Value value = event.get("value");
    if (op == "set") {
        g.lua.call_global(g, setter, {name, value});
        return true;
    }
    auto it = arithmetic().find(op);
    if (it == arithmetic().end()) return false;
    const Value current = g.lua.call_global(g, "getLevelValueFloat", {name});
    const auto a = level::coerce(current);
    const auto b = level::coerce(value);
    if (!a || !b) {
        logger_line("Could not carry out '" + legacy::sandbox::escape_control(type) + "' on '" +
                 legacy::sandbox::escape_control(name.as_string()) + "': not a number");
        return true;
    }
    g.lua.call_global(g, setter, {name, Value(it->second(*a, *b))});
    return true;
}

}  // namespace

// times and done run parallel to the event array, so each time is coerced only once. An entry that
// is no table gets time 0, fires on the first pass and is logged as unknown.
EventList::EventList(Value list) : events(std::move(list)), done(count(events), false) {
    times.reserve(done.size());
    for (std::size_t i = 0; i < done.size(); ++i) {
        const Value& e = events.as_table().array[i];
        times.push_back(e.is_table() ? number(e, "time") : 0);
    }
}

// Fires the pending events whose time has come, in list order and not by time. The result is true
// only if nothing was pending on entry: a single event at time 0 fires in the first pass, which
// returns false, and the second returns true. An empty list is finished at once.
bool EventList::execute(game::game& g, double t) {
    bool all_done = true;
    for (std::size_t i = 0; i < done.size(); ++i) {
        if (done[i]) continue;
        all_done = false;
        if (times[i] <= t) {
            done[i] = true;
            // The list may be dropped by what the event does (a restart starts anew): copy it.
            const Value keep = events.as_table().array[i];
            execute_event(g, keep);
        }
    }
    return all_done;
}

// Has to apply the same test as execute, because Events::update relies on it to skip passes that
// would fire nothing.
bool EventList::due(double t) const {
    for (std::size_t i = 0; i < done.size(); ++i) {
        if (!done[i] && times[i] <= t) return true;
    }
    return false;
}

bool EventList::all_done() const {
    for (std::size_t i = 0; i < done.size(); ++i) {
        if (!done[i]) return false;
    }
    return true;
}

void EventList::update(game::game& g, double ft) {
    time += ft / 60;
    finished = execute(g, time);
}

void Events::init(const Value& level_events) {
    level_events_ = EventList(level_events.is_table() ? level_events : Value());
    executing_.clear();
    queued_.clear();
}

void Events::exec(const Value& list) {
    // Anything but a table, such as the result for an id the pack does not have, is dropped
    // without a log line.
    if (list.is_table()) executing_.emplace_back(list);
}

void Events::queue(const Value& list) {
    if (list.is_table()) queued_.emplace_back(list);
}

void Events::update(game::game& g, double ft, double level_time) {
    // Lists started during this step are appended and first advance in the next tick.
    for (std::size_t i = executing_.size(); i-- > 0;) {
        if (i >= executing_.size()) continue;
        EventList& running = executing_[i];
        // Most ticks carry out nothing: then the list moves on in place, as its copy would.
        if (!running.due(running.time + ft / 60)) {
            // The same sum as in EventList::update, so both paths arrive at the same time. A list
            // whose last event fired on the previous tick is removed here.
            running.time += ft / 60;
            running.finished = running.all_done();
            if (running.finished) executing_.erase(executing_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // Runs on a copy because an event may append to executing_ and so move the list that is
        // running. The result goes back only if its place still exists.
        EventList list = executing_[i];
        list.update(g, ft);
        if (i >= executing_.size()) continue;
        if (list.finished) executing_.erase(executing_.begin() + static_cast<std::ptrdiff_t>(i));
        else executing_[i] = std::move(list);
    }
    // Only the front list advances; the one behind it starts on the tick after the front is
    // removed.
    if (!queued_.empty() && !queued_.front().due(queued_.front().time + ft / 60)) {
        EventList& next = queued_.front();
        next.time += ft / 60;
        next.finished = next.all_done();
        if (next.finished) queued_.erase(queued_.begin());
    } else if (!queued_.empty()) {
        EventList list = queued_.front();
        list.update(g, ft);
        if (!queued_.empty()) {
            if (list.finished) queued_.erase(queued_.begin());
            else queued_.front() = std::move(list);
        }
    }
    if (!g.headless) {
        g.message_timeline.update(ft);
        if (g.message_timeline.finished()) {
            g.message_timeline.clear();
            g.message_timeline.reset();
        }
    }
    if (!level_events_.due(level_time)) return;  // nothing to carry out, nothing changes
    // This list is measured against level_time and not its own clock, so only the done flags have
    // to go back.
    EventList level = level_events_;
    level.execute(g, level_time);
    level_events_.done = level.done;
}

void execute_event(game::game& g, const Value& event) {
    if (!event.is_table()) {
        logger_line("Unknown event type ''");
        return;
    }
    const std::string type = text(event, "type");
    auto& st = g.status;
    const Value& pack_events = g.pack ? g.pack->value().get("events") : Value();
    if (type == "level_change") {
        // The rest of the tick still runs; Game::update restarts at its end.
        st.must_restart = true;
        g.restart_id = level_of(text(event, "id")).value_or(std::string());
        g.restart_first_time = true;
    } else if (type == "menu") {
        g.menu_requested = true;
    } else if (type == "message_add") {
        g.lua.call_global(g, "messageAdd", {Value(text(event, "message")), event.get("duration")});
    } else if (type == "message_important_add") {
        g.lua.call_global(g, "messageImportantAdd", {Value(text(event, "message")), event.get("duration")});
    } else if (type == "message_clear") {
        g.message_text.reset();
    } else if (type == "time_stop") {
        st.time_stop = number(event, "duration");
    } else if (type == "timeline_wait") {
        g.main_timeline.append_wait(number(event, "duration"));
    } else if (type == "timeline_clear") {
        g.main_timeline.clear();
        g.main_timeline.reset();
    } else if (value_event(g, type, event)) {
    } else if (type == "music_set" || type == "music_set_segment" || type == "music_set_seconds") {
        const std::string id = text(event, "id");
        // segment_index counts from 0 in the event and is passed on one higher, so 0 or a missing
        // index becomes 1.
        if (type == "music_set") g.play_music(id, std::nullopt, std::nullopt, true);
        else if (type == "music_set_segment") g.play_music(id, number(event, "segment_index") + 1, std::nullopt, false);
        else g.play_music(id, std::nullopt, number(event, "seconds"), false);
    } else if (type == "style_set") {
        const std::string id = text(event, "id");
        const Value& record = g.pack ? g.pack->style(Value(id)) : Value();
        // An unknown id leaves the current style selected.
        if (!record.is_table()) logger_line("Invalid style id '" + legacy::sandbox::escape_control(id) + "'");
        else g.style.select(record);
    } else if (type == "side_changing_stop") {
        st.random_side_changes_enabled = false;
    } else if (type == "side_changing_start") {
        st.random_side_changes_enabled = true;
    } else if (type == "increment_stop") {
        st.increment_enabled = false;
    } else if (type == "increment_start") {
        st.increment_enabled = true;
    } else if (type == "event_exec") {
        g.events.exec(pack_events.is_table() ? pack_events.get(Value(text(event, "id"))) : Value());
    } else if (type == "event_enqueue") {
        g.events.queue(pack_events.is_table() ? pack_events.get(Value(text(event, "id"))) : Value());
    } else if (type == "script_exec") {
        g.lua.exec_script(g, text(event, "value_name"));
    } else if (type == "play_sound") {
        g.play_sound(text(event, "id"));
    } else {
        logger_line("Unknown event type '" + legacy::sandbox::escape_control(type) + "'");
    }
}

}  // namespace qv::compat::game192::events
