/*
 * Makes an editable text line from a box, a horizontal scroll and a label. Input events edit a
 * copy of the text, apply_text passes the result to the label and refreshes the layouts, and then
 * the cursor is clamped, measured and scrolled into view. Entries must come from `create`, which
 * sets the links back to the entry that the constructor cannot set.
 */
#include "ui/elements/entry.hpp"

#include <algorithm>

#include "platform/graphics.hpp"
#include "platform/shapes.hpp"
#include "platform/text_batch.hpp"
#include "platform/window.hpp"
#include "ui/theme.hpp"

namespace qv::ui::elements::entry {

namespace {

namespace gfx = platform::graphics;

// The entry's label also draws the cursor while the entry is selected.
class entry_label : public label::label {
public:
    using label::label::label;
    void draw_element(const node::View* view) override {
        label::label::draw_element(view);
        auto* owner = owner_.lock().get();
        if (!owner || !owner->selected) return;
        const double s = scale_;
        gfx::set_color(color[0], color[1], color[2], color[3]);
        // A bar centred on the cursor and as high as the label less its padding: at scale 2 and
        // pixel position 30 it covers 28 to 32.
        platform::shapes::rectangle(owner->cursor_pixel_pos - s, 0, 2 * s, height - 2 * padding() * s);
    }
    // Weak because the entry holds its label; a shared pointer back would keep both alive for
    // good.
    std::weak_ptr<entry> owner_;
};

quad::options box_options(const options& o, const label::LabelPtr& l) {
    quad::options q;
    static_cast<element::options&>(q) = o;
    q.selectable = true;
    auto theme_handler = theme::get_selection_handler();
    // Window text input follows the selection, on when selected and off when not, before the
    // theme's handler runs.
    q.selection_handler = [theme_handler](element::element& e) {
        platform::window::set_text_input(e.selected);
        theme_handler(e);
    };
    layout::scroll::options so;
    so.direction = "horizontal";
    q.child_element = layout::scroll::create(l, so);
    return q;
}

label::LabelPtr make_label() { return element::create<entry_label>(std::string()); }

bool key_is(const node::Args& args, const char* key) {
    return !args.empty() && args[0].is_string() && args[0].as_string() == key;
}

}  // namespace

entry::entry(const options& o) : entry(o, make_label()) {}

// The base is built before the members, so box_options uses `l` before it is moved into `label`.
entry::entry(const options& o, label::LabelPtr l) : quad::quad(box_options(o, l)), label(std::move(l)), entry_options(o) {
    // The cast relies on box_options having made the child a scroll.
    scroller = std::static_pointer_cast<layout::scroll::scroll>(child);
}

EntryPtr create(const options& o) {
    auto e = element::create<entry>(o);
    // These links need a shared pointer to the finished entry, which does not exist yet inside the
    // constructor.
    e->child->parent = e;
    std::static_pointer_cast<entry_label>(e->label)->owner_ = e;
    e->set_text(o.initial_text);
    return e;
}

void entry::set_text(const std::string& t) { apply_text(t); }

bool entry::apply_text(const std::string& t) {
    text = t;
    // Empty text without a placeholder takes the other branch and returns false.
    const bool placeholder = text.empty() && entry_options.no_text_text;
    if (placeholder) {
        cursor_pos = 0;
        cursor_pixel_pos = 0;
        label->set_raw_text(label::fix_utf8(*entry_options.no_text_text));
        label->color = theme::get_color("greyed_out_text_color");
    } else {
        label->set_raw_text(text);
        label->color = theme::get_color("text_color");
    }
    // The box and the scroll keep cached layouts: the new text must reach the label.
    label->changed = true;
    scroller->changed = true;
    changed = true;
    if (get_parent()) update_size();
    else calculate_layout(last_available_width, last_available_height);
    return placeholder;
}

std::optional<std::pair<double, double>> entry::calculate_element_layout(double w, double h) {
    // Raised just for the box's layout and set back to 0 right after it.
    if (entry_options.expand) flex_expand = 1;
    auto r = quad::quad::calculate_element_layout(w, h);
    flex_expand = 0;
    scroller->last_available_width = scroller->width;
    scroller->last_available_height = scroller->height;
    return r;
}

bool entry::process_event(const std::string& name, const node::Args& args) {
    // The box goes first, so a click can change the selection before the test below; unselected
    // entries then ignore keys and typing.
    if (quad::quad::process_event(name, args)) return true;
    if (!selected) return false;
    bool consumed = false;
    std::string t = text;
    // Signed, so that a step left from 0 shows as a move the clamp then undoes.
    long cursor = static_cast<long>(cursor_pos);
    const long before = cursor;
    if (name == "textinput" && !args.empty() && args[0].is_string()) {
        const std::string& typed = args[0].as_string();
        // set_text can shorten the text without moving the cursor, so the insertion point is
        // limited to the end: cursor 5 in "ab" inserts at 2.
        const std::size_t at = std::min(cursor_pos, t.size());
        t.insert(at, typed);
        cursor = static_cast<long>(at + typed.size());
        consumed = true;
    } else if (name == "customkeydown" || name == "customkeyrepeat") {
        if (key_is(args, "ui_left")) {
            --cursor;
        } else if (key_is(args, "ui_right")) {
            ++cursor;
        } else if (key_is(args, "ui_backspace")) {
            // In "abc" with the cursor at 2 this leaves "ac" and cursor 1; at 0 nothing is erased.
            if (cursor > 0 && static_cast<std::size_t>(cursor) <= t.size()) t.erase(static_cast<std::size_t>(cursor - 1), 1);
            --cursor;
        } else if (key_is(args, "ui_delete")) {
            if (cursor >= 0 && static_cast<std::size_t>(cursor) < t.size()) t.erase(static_cast<std::size_t>(cursor), 1);
        }
    }
    if (t != text) {
        if (apply_text(t)) cursor = 0;  // the placeholder puts the cursor to the start
        if (entry_options.change_handler && entry_options.change_handler(t)) consumed = true;
    }
    if (cursor != before) {
        // Clamped to `text` rather than `t`, since the change handler may have set another text.
        const long clamped = std::clamp(cursor, 0L, static_cast<long>(text.size()));
        cursor_pos = static_cast<std::size_t>(clamped);
        // A step left at the start or right at the end moves nothing, so it does not consume the
        // event.
        if (clamped != before) {
            cursor_pixel_pos = platform::text_batch::line_width(label->current_font(), text.substr(0, cursor_pos));
            const double s = scale_;
            // Asks for a strip 40 wide around the cursor, in scaled units: label padding 8, scale
            // 1 and pixel position 100 give 88 to 128, so some text on either side stays in view.
            scroller->scroll_into_view(label->padding() * s + cursor_pixel_pos - 20 * s, 0, 40 * s, 0);
            consumed = true;
        }
    }
    return consumed;
}

}  // namespace qv::ui::elements::entry
