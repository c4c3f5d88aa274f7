/*
 * Makes two reusable dialogs at first use and turns the answer to a question into a promise.
 * `yes_no` keeps the promise's resolve function in the state and sets `onclose` to answer false;
 * the "Yes" button takes that handler away, closes and answers true itself. One overlay and one
 * stored resolve serve all questions, so only one question can be pending at a time.
 */
#include "ui/overlay/dialog.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "context.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::overlay::dialog {

namespace {

namespace el = elements;

struct State {
    std::optional<Dialog> question, message;
    async::promise::Settle resolve;
};

State& state() { return local<State>(); }

el::quad::QuadPtr button(const std::string& text, std::function<void()> on_click) {
    el::quad::options o;
    o.selectable = true;
    o.child_element = el::label::create(text);
    o.click_handler = [on_click = std::move(on_click)](el::element::element&) {
        on_click();
        return true;
    };
    return el::quad::create(o);
}

// The overlay's root: a row as large as the UI area that centres the box on both axes.
Dialog make(const node::NodeList& buttons) {
    Dialog d;
    el::label::options lo;
    lo.wrap = true;
    d.text = el::label::create("", lo);
    layout::flex::options ro;
    ro.justify_content = "center";
    auto button_row = layout::flex::create(buttons, ro);
    layout::flex::options co;
    co.direction = "column";
    co.align_items = "center";
    auto column = layout::flex::create(node::NodeList{d.text, button_row}, co);
    el::quad::options bo;
    bo.child_element = column;
    d.box = el::quad::create(bo);
    layout::flex::options outer;
    outer.justify_content = "center";
    outer.align_items = "center";
    outer.align_relative_to = "area";
    auto root = layout::flex::create(node::NodeList{d.box}, outer);
    d.overlay = ui::overlay::create();
    d.overlay->layout = root;
    d.overlay->transition = &anim::transitions::scale;
    // The root fills the UI area, so a click beside the box still lies inside the root; naming the
    // box makes such a click count as outside.
    d.overlay->mouse_over_box = d.box;
    return d;
}

void show(Dialog& d, const std::string& text) {
    d.text->set_raw_text(text);
    d.text->update_size();
    d.overlay->open();
}

void settle(bool answer) {
    // The resolve function leaves the state before it is called. A second `settle` then finds
    // nothing to answer, and a new question asked from within `r` keeps the resolve it stores.
    auto r = std::move(state().resolve);
    state().resolve = nullptr;
    if (r) r({platform::Value(answer)});
}

}  // namespace

Dialog& question_dialog() {
    State& s = state();
    if (!s.question) {
        // The buttons reach the dialog through the state: it is made after them.
        auto yes = button("Yes", [] {
            Dialog& d = question_dialog();
            // Must go before the close: `onclose` would answer false and use up the stored
            // resolve. `yes_no` sets it again for the next question.
            d.overlay->onclose = nullptr;
            d.overlay->close();
            settle(true);
        });
        // Only closes; the answer false comes from the `onclose` that `yes_no` has set.
        auto no = button("No", [] { question_dialog().overlay->close(); });
        Dialog d = make(node::NodeList{yes, no});
        d.yes = yes;
        d.no = no;
        s.question = std::move(d);
    }
    return *s.question;
}

Dialog& message_dialog() {
    State& s = state();
    if (!s.message) {
        auto ok = button("Ok", [] { message_dialog().overlay->close(); });
        Dialog d = make(node::NodeList{ok});
        d.ok = ok;
        s.message = std::move(d);
    }
    return *s.message;
}

async::promise yes_no(const std::string& text) {
    Dialog& d = question_dialog();
    // A question still showing is answered "no" before the new one replaces it.
    if (d.overlay->is_open) {
        d.overlay->close();
    }
    async::promise p([](async::promise::Settle resolve, async::promise::Settle) {
        state().resolve = std::move(resolve);
    });
    d.overlay->onclose = [] { settle(false); };
    show(d, text);
    return p;
}

// One label serves all messages, so an alert raised while another is showing replaces its text.
void alert(const std::string& text) { show(message_dialog(), text); }

}  // namespace qv::ui::overlay::dialog
