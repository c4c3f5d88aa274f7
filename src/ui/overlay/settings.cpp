/*
 * Builds the settings overlay on first use and keeps its controls in step with the config. build
 * turns the definitions into rows grouped by category, and create_setting files the rows and
 * setters in the maps of Settings by setting name. A user's change runs from a control's handler
 * to config::set, then to the rows that depend on it and to the setting's own change handler.
 * Values from outside, such as a profile's, take the other way through set and gui_setters.
 * Handlers reach the state through get(), so it has to exist before build starts.
 */
#include "ui/overlay/settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "context.hpp"
#include "log.hpp"
#include "ui/elements/icon.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/slider.hpp"
#include "ui/elements/toggle.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/layout/collapse.hpp"
#include "ui/overlay/settings/input.hpp"
#include "ui/search.hpp"
#include "ui/theme.hpp"

namespace qv::ui::overlay::settings {

namespace {

namespace el = elements;
using config::Value;
using node::NodePtr;

const log::Logger& logger() {
    static const log::Logger l("settings");
    return l;
}

std::string number_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14g", v);
    return buf;
}

// A category box: a quad around the category's column that shows the column's children as its
// own, so search and navigation see the rows through it.
class category_box : public el::quad::quad {
public:
    using quad::quad;
    node::NodeListPtr child_elements() const override {
        return child ? child->child_elements() : nullptr;
    }
};

struct State {
    std::optional<Settings> settings;
    bool building = false;
};

State& state() { return local<State>(); }

// name is the setting that changed; the rows updated are those that depend on it. Their other
// dependencies are tested again too, since one mismatch is enough to disable a row. Settings
// without a row, or whose row is not built yet, are skipped.
void refresh_dependents(Settings& s, const std::string& name) {
    auto it = s.dependency_setting_map.find(name);
    if (it == s.dependency_setting_map.end()) return;
    for (const config::SettingDefinition* d : it->second) {
        auto row = s.name_layout_map.find(d->name);
        if (row == s.name_layout_map.end()) continue;
        bool disabled = false;
        for (const auto& [dep, required] : d->dependencies)
            if (!(config::get(dep) == required)) disabled = true;
        row->second->set_style(node::Style{{"disabled", disabled}});
    }
}

// The value a setter works with: the given one when it has the control's type, else what `get`
// gives (logged).
Value checked(const std::string& name, const Value& v, bool (Value::*is_type)() const) {
    // When the config's value has the wrong type too, the result still does not fit, so the
    // setters test the type once more before using it.
    if ((v.*is_type)()) return v;
    logger()("Setting", name, "got a value of the wrong type; showing its current value instead");
    return config::get(name);
}

el::label::LabelPtr clicking_label(const std::string& text, std::weak_ptr<el::element::element> target,
                                   bool select_only) {
    el::label::options lo;
    // The label holds its control weakly, so a click after the control is gone does nothing.
    // Slider rows pass select_only and are merely selected; toggle rows pass the click on.
    lo.click_handler = [target, select_only](el::element::element&) {
        if (auto t = target.lock()) {
            if (select_only) keyboard_navigation::select_element(t);
            else t->click();
        }
        return true;
    };
    return el::label::create(text, lo);
}

NodePtr toggle_row(Settings& s, const config::SettingDefinition& d, const Value& v) {
    const std::string name = d.name;
    el::toggle::options to;
    to.initial_state = v.is_bool() && v.as_bool();
    to.change_handler = [name](bool on) {
        config::set(name, Value(on));
        refresh_dependents(get(), name);
        return config::run_change_handler(name, Value(on));
    };
    auto t = el::toggle::create(to);
    auto label = clicking_label(d.display_name, t, false);
    std::weak_ptr<el::toggle::toggle> weak = t;
    s.gui_setters[name] = [name, weak](const Value& given) {
        const Value v = checked(name, given, &Value::is_bool);
        if (auto tg = weak.lock(); tg && v.is_bool()) tg->set(v.as_bool());
    };
    s.controls[name] = t;
    return layout::flex::create(node::NodeList{t, label});
}

NodePtr slider_row(Settings& s, const config::SettingDefinition& d, const Value& v) {
    const std::string name = d.name;
    const double min = *d.min, max = *d.max, step = *d.step;
    // Positions run from 0 to positions - 1. For min 0, max 100 and step 5 there are 21; a start
    // of 50 becomes 50 * 20 / 100 = 10, and the change handler turns 10 back into 10 * 100 / 20 +
    // 0 = 50. The step size keeps steps times size at 200.
    const double positions = (max - min) / step + 1;
    const bool fps = name == "fps_limit";
    const double start = v.is_number() ? v.as_number() : config::get_number(name);
    // The handler rewrites the label's text, while the label needs the slider as its click target,
    // so the handler captures this holder and the label is filled in afterwards. The label's weak
    // reference avoids an ownership cycle.
    auto label = std::make_shared<el::label::LabelPtr>();
    el::slider::options so;
    so.steps = positions;
    so.step_size = 200 / positions;
    so.initial_state = (start - min) * (positions - 1) / (max - min);
    const std::string display = d.display_name;
    so.change_handler = [name, min, max, positions, fps, display, label](double p) {
        double value = p * (max - min) / (positions - 1) + min;
        // For fps_limit the slider value 1001 is stored as 0 and shown as Unlimited; the setter
        // below maps 0 back to 1001.
        if (fps && value == 1001) value = 0;
        config::set(name, Value(value));
        refresh_dependents(get(), name);
        if (*label) {
            (*label)->set_raw_text(display + (fps && value == 0 ? ": Unlimited" : ": " + number_text(value)));
            (*label)->update_size();
        }
        config::run_change_handler(name, Value(value));
    };
    auto slider = el::slider::create(so);
    *label = clicking_label(display + ": " + number_text(start), slider, true);
    std::weak_ptr<el::slider::slider> weak = slider;
    auto setter = [name, min, max, positions, fps, weak](const Value& given) {
        const Value checked_value = checked(name, given, &Value::is_number);
        if (!checked_value.is_number()) return;
        double value = checked_value.as_number();
        if (fps && value == 0) value = 1001;
        if (auto sl = weak.lock()) sl->set((value - min) * (positions - 1) / (max - min));
    };
    s.gui_setters[name] = setter;
    s.controls[name] = slider;
    auto row = layout::flex::create(node::NodeList{slider, *label});
    // initial_state was computed from the raw 0, which is not where the unlimited position lies,
    // so the setter moves the slider there once the label exists.
    if (fps && start == 0) setter(Value(0.0));
    return row;
}

NodePtr dropdown_row(Settings& s, const config::SettingDefinition& d, Value v) {
    const std::string name = d.name;
    if (!v.is_string()) {
        config::set(name, d.default_value);
        v = d.default_value;
    }
    auto button_label = el::label::create(v.is_string() ? v.as_string() : std::string());
    el::quad::options bo;
    bo.selectable = true;
    bo.child_element = button_label;
    auto button = el::quad::create(bo);
    std::vector<el::quad::QuadPtr> options;
    // The options' click handlers are made before the collapse that holds them, so they share this
    // slot, filled further down. It is weak because a strong pointer would close an ownership
    // cycle.
    auto collapse_ref = std::make_shared<std::weak_ptr<layout::collapse::collapse>>();
    for (const std::string& option : d.options) {
        el::quad::options oo;
        oo.selectable = true;
        oo.child_element = el::label::create(option);
        std::weak_ptr<el::label::label> wl = button_label;
        std::weak_ptr<el::quad::quad> wb = button;
        oo.click_handler = [name, option, wl, wb, collapse_ref](el::element::element&) {
            if (auto l = wl.lock()) {
                l->set_raw_text(option);
                l->changed = true;
                l->update_size();
            }
            config::set(name, Value(option));
            refresh_dependents(get(), name);
            config::run_change_handler(name, Value(option));
            // The click flips the list through the button's own handler; toggle(false) then gives
            // the same end state whether it was open for a user's choice or shut when the setter
            // clicks.
            if (auto b = wb.lock()) b->click();
            if (auto c = collapse_ref->lock()) c->toggle(false);
            return true;
        };
        options.push_back(el::quad::create(oo));
    }
    layout::flex::options co;
    co.direction = "column";
    auto collapse = layout::collapse::create(layout::flex::create(node::NodeList(options.begin(), options.end()), co));
    *collapse_ref = collapse;
    std::weak_ptr<layout::collapse::collapse> wc = collapse;
    button->click_handler = [wc](el::element::element&) {
        if (auto c = wc.lock()) c->toggle();
        return true;
    };
    s.dropdown_options[name] = options;
    s.gui_setters[name] = [name, options](const Value& given) {
        const Value v = checked(name, given, &Value::is_string);
        if (!v.is_string()) return;
        // Choosing goes by the option's label text and then through its click, so a value from set
        // also reaches the config and the change handler. A text that matches no option changes
        // nothing.
        for (const auto& o : options) {
            auto* l = dynamic_cast<el::label::label*>(o->child.get());
            if (l && l->text_value() == v.as_string()) {
                o->click();
                return;
            }
        }
    };
    s.controls[name] = button;
    auto column = layout::flex::create(node::NodeList{button, collapse}, co);
    layout::flex::options ro;
    ro.align_items = "center";
    return layout::flex::create(node::NodeList{el::label::create(d.display_name + ":"), column}, ro);
}

NodePtr create_setting(Settings& s, const config::SettingDefinition& d, const Value& v) {
    // Pointers to the definitions are kept, so these must live as long as the settings.
    // Dependencies are recorded even if the setting ends up without a control.
    for (const auto& [dep, required] : d.dependencies) s.dependency_setting_map[dep].push_back(&d);
    const std::string name = d.name;
    s.disabled_updaters.push_back([name] { refresh_dependents(get(), name); });
    NodePtr row;
    // The default's type picks the control. Category Input is tested before the options, so it
    // wins when both apply; a setting that fits no case gets no row.
    if (d.default_value.is_bool()) {
        row = toggle_row(s, d, v);
    } else if (d.default_value.is_number()) {
        if (!d.min || !d.max || !d.step) return nullptr;
        // Written as negations so that NaN fails too. slider_row divides by step and by max - min,
        // so equal limits or a zero step would give no usable position.
        if (!(*d.max > *d.min) || !(*d.step > 0)) {
            logger()("Setting", name, "has an unusable range and gets no control");
            return nullptr;
        }
        row = slider_row(s, d, v);
    } else if (d.category == "Input") {
        auto r = input::create(d);
        std::weak_ptr<input::input_setting> weak = r;
        s.gui_setters[name] = [weak](const Value&) {
            if (auto b = weak.lock()) b->init_bindings();
        };
        s.controls[name] = r;
        row = r;
    } else if (!d.options.empty()) {
        row = dropdown_row(s, d, v);
    } else {
        return nullptr;
    }
    s.name_layout_map[name] = row;
    s.all_setting_layouts->push_back(row);
    return row;
}

void highlight_categories(Settings& s, double position) {
    const double max_scroll = s.settings_scroll->max_scroll;
    if (!(max_scroll > 0)) return;
    // Scroll position and categories are compared as fractions. With heights 300 and 700,
    // max_scroll 500 and position 100, f is 0.2 and falls in the first range, 0 to 0.3. Both ends
    // count, so at exactly 0.3 both boxes light up and last_selection goes to the later one.
    const double f = position / max_scroll;
    const double total = s.settings_column->height;
    double t = 0;
    for (const auto& c : category_names) {
        auto& box = s.category_layouts[c];
        auto& indicator = s.category_indicators[c];
        const double share = total > 0 ? box->height / total : 0;
        if (f >= t && f <= t + share) {
            box->border_color = theme::get_color("transparent_light_selection_color");
            box->border_thickness = theme::get_number("selection_border_thickness");
            indicator->background_color = theme::get_color("transparent_light_selection_color");
            s.category_column->last_selection = indicator;
        } else {
            box->border_color = theme::get_color("border_color");
            box->border_thickness = theme::get_number("border_thickness");
            indicator->background_color = theme::get_color("background_color");
        }
        t += share;
    }
}

void build(Settings& s) {
    s.all_setting_layouts = std::make_shared<node::NodeList>();
    layout::flex::options column_options;
    column_options.direction = "column";
    const auto& by_category = config::get_definitions_by_category();
    node::NodeList boxes, indicators;
    for (const auto& category : category_names) {
        node::NodeList rows;
        auto defs = by_category.find(category);
        if (defs != by_category.end()) {
            // The inner map is keyed by name: byte order.
            for (const auto& [name, def] : defs->second)
                if (NodePtr row = create_setting(s, *def, config::get(name))) rows.push_back(row);
        }
        // The list grows over the categories, so updaters of earlier ones run again here. That
        // sets the disabled state of a row whose dependency was built in an earlier category,
        // before the row existed.
        const auto updaters = s.disabled_updaters;
        for (const auto& u : updaters) u();
        el::label::options to;
        to.font_size = 40;
        rows.insert(rows.begin(), el::label::create(category, to));
        auto column = layout::flex::create(rows, column_options);
        el::quad::options bo;
        bo.child_element = column;
        auto box = el::element::create<category_box>(bo);
        box->set_child(column);
        s.category_layouts[category] = box;
        el::quad::options io;
        io.selectable = true;
        io.child_element = el::icon::create(category_icons().at(category));
        auto selection = theme::get_selection_handler();
        // This takes the place of the theme's selection handler, so that one is captured and
        // called first. Setting last_selection mirrors what highlight_categories does for the
        // other column.
        io.selection_handler = [selection, category](el::element::element& e) {
            if (selection) selection(e);
            scroll_to_category(category);
            Settings& st = get();
            st.settings_column->last_selection = st.category_layouts[category];
        };
        auto indicator = el::quad::create(io);
        s.category_indicators[category] = indicator;
        boxes.push_back(box);
        indicators.push_back(indicator);
    }
    layout::flex::options sc;
    sc.direction = "column";
    sc.align_items = "stretch";
    s.settings_column = layout::flex::create(boxes, sc);
    layout::scroll::options so;
    so.change_handler = [](double position) { highlight_categories(get(), position); };
    s.settings_scroll = layout::scroll::create(s.settings_column, so);
    s.category_column = layout::flex::create(indicators, column_options);
    s.category_scroll = layout::scroll::create(s.category_column);

    el::entry::options eo;
    eo.no_text_text = "Search";
    eo.change_handler = [](const std::string& text) {
        Settings& st = get();
        auto& shown = *st.category_column->elements;
        // A search text takes the indicators out of the live element list and an empty one puts
        // them back in category order; mutated and update_size follow because the list was changed
        // in place.
        shown.clear();
        if (text.empty())
            for (const auto& c : category_names) shown.push_back(st.category_indicators[c]);
        st.category_column->mutated(false);
        st.category_column->update_size();
        search::create_result_layout(text, st.all_setting_layouts, st.settings_column);
        return false;
    };
    s.search = el::entry::create(eo);

    s.game_profiles = profile_selection::game_profile_selection([] {
        // The hook is looked up at the time of the call, so set_refresh_scores may come after the
        // build, and an unset hook is skipped.
        if (auto& f = get().refresh_scores) f();
    });
    s.settings_profiles = profile_selection::settings_profile_selection(
        [](const std::string& name, const Value& value) { settings::set(name, value); });
    auto selectors = layout::flex::create(node::NodeList{s.settings_profiles.layout, s.game_profiles.layout}, column_options);

    el::quad::options co;
    co.selectable = true;
    co.child_element = el::icon::create("x-lg");
    co.click_handler = [](el::element::element&) {
        get().overlay->close();
        if (config::get_profile()) config::save();
        else logger()("No settings profile is open; the settings were not saved");
        return true;
    };
    s.close_button = el::quad::create(co);

    layout::flex::options top;
    top.justify_content = "between";
    auto top_row = layout::flex::create(node::NodeList{s.search, selectors, s.close_button}, top);
    auto lists = layout::flex::create(node::NodeList{s.category_scroll, s.settings_scroll});
    s.content = layout::flex::create(node::NodeList{top_row, lists}, column_options);
    el::quad::options ro;
    ro.style = node::Style{{"padding", 0.0}};
    ro.child_element = s.content;
    auto root = el::quad::create(ro);
    s.content->set_style(node::Style{{"padding", 6.0}});

    s.overlay = ui::overlay::create();
    s.overlay->layout = root;
    s.overlay->transition = &anim::transitions::slide;
}

}  // namespace

// build looks the names in category_names up with at, so a category added there needs an entry
// here or the build throws.
const std::map<std::string, std::string>& category_icons() {
    static const std::map<std::string, std::string> icons = {
        {"General", "gear"},        {"UI", "stack"},          {"Display", "display"},
        {"Audio", "volume-up"},     {"Gameplay", "hexagon"},  {"Input", "controller"},
    };
    return icons;
}

Settings& get() {
    State& st = state();
    if (!st.settings) {
        // The object is stored before build fills it, since the disabled updaters call get()
        // during the build; the other way round, that call would start a second build.
        st.settings.emplace();
        build(*st.settings);
    }
    return *st.settings;
}

OverlayPtr settings() { return get().overlay; }

void set(const std::string& name, const Value& value) {
    Settings& s = get();
    auto it = s.gui_setters.find(name);
    if (it == s.gui_setters.end()) {
        logger()("Missing setter for setting: '" + name + "'");
        return;
    }
    const auto setter = it->second;
    setter(value);
}

void scroll_to_category(const std::string& name) {
    Settings& s = get();
    auto indicator = s.category_indicators.find(name);
    if (indicator == s.category_indicators.end()) return;
    // An indicator whose colour is not the plain background is already highlighted, so its
    // category is in view and the position is left alone.
    if (indicator->second->background_color != theme::get_color("background_color")) return;
    const double total = s.settings_column->height;
    double before = 0, own = 0;
    for (const auto& c : category_names) {
        const double share = total > 0 ? s.category_layouts[c]->height / total : 0;
        if (c == name) {
            own = share;
            break;
        }
        before += share;
    }
    // Aims at the middle of the category, so highlight_categories picks that one: with shares 0.3
    // and 0.7 and max_scroll 500, the second gives (0.3 + 0.35) * 500 = 325, and 326 / 500 lies
    // between 0.3 and 1.
    const double target = (before + own / 2) * s.settings_scroll->max_scroll;
    s.settings_scroll->set_pos(target + 1);
    keyboard_navigation::scroll_into_view(s.category_layouts[name]);
}

// Goes through get(), so calling this builds the overlay if nothing has yet.
void set_refresh_scores(std::function<void()> hook) { get().refresh_scores = std::move(hook); }

}  // namespace qv::ui::overlay::settings
