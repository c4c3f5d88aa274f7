// The input-binding element: an icon showing one binding of an input scheme (a key, a mouse
// button, a side of the touch screen) that can capture a new one. While a capture waits, the
// shared capture prompt asks for an input of the element's scheme; the first one held down
// becomes the new id once it is released. "Cancel" and "Remove" end the wait instead.
//
// Module state (per thread): the capture prompt, built at first use, and its host.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async.hpp"
#include "platform/value.hpp"
#include "ui/elements/icon.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/quad.hpp"

namespace qv::ui::elements::input {

using platform::Value;

// The icon name of each id of a scheme ("keyboard", "mouse", "touch"), in the order a capture
// tries them; an empty name shows the id itself. A name ending in ":mirror" is drawn flipped.
using Mapping = std::vector<std::pair<Value, std::string>>;
const Mapping& icon_mappings(const std::string& scheme);
// The capture prompt's text of a scheme.
const std::string& prompt_label(const std::string& scheme);

// The capture prompt: a column with the prompt text and the "Cancel" and "Remove" buttons.
struct CaptureOverlay {
    node::NodePtr layout;
    label::LabelPtr prompt_text;
    quad::QuadPtr cancel_button, remove_button;
};
CaptureOverlay& input_overlay();

// How the prompt is shown as a modal layer. The overlay module installs its own (an overlay with
// the `scale` transition, not closable by an outside click); the default, until then, makes the
// prompt the UI's whole overlay layer and its keyboard-navigation screen while open.
struct CaptureHost {
    std::function<void(const node::NodePtr& layout)> open;
    std::function<void()> close;
};
void set_capture_host(CaptureHost host);

struct options : icon::options {
    // Called with the new id after a capture or set_icon.
    std::function<void(const Value& id)> change_handler;
};

class input : public icon::icon {
public:
    input(std::string scheme, const Value& id, const options& o = {});

    std::pair<double, double> calculate_layout(double width, double height) override;
    bool process_event(const std::string& name, const node::Args& args) override;

    // Shows the binding `id` (flipped when its entry is marked) and reports it.
    void set_icon(const Value& id);
    // Captures a new binding. Resolves with "remove" or "cancel" when a button ended the wait,
    // with nothing when an input was captured (reported through change_handler).
    async::promise wait_for_input();

    std::string scheme;
    bool mirror = false;
    bool waiting = false;
    std::optional<Value> waiting_for_release;
    async::promise::Settle resolve;
    std::function<void(const Value&)> change_handler;

    // Completes the running wait (the buttons' and the event processing's way).
    void complete(async::Values values);

private:
    // The icon name of an id with the mirror marker taken off.
    static std::pair<std::string, bool> name_of(const std::string& scheme, const Value& id);
    input(std::string scheme, std::pair<std::string, bool> name, const options& o);
    void apply_mirror();
};

using InputPtr = std::shared_ptr<input>;
inline InputPtr create(const std::string& scheme, const Value& id, const options& o = {}) {
    return element::create<input>(scheme, id, o);
}

}  // namespace qv::ui::elements::input
