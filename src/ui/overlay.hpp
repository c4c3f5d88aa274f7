// Overlays: modal layers drawn over the current screen (dialogs, the settings, the capture prompt
// of the input-binding element, ...). Every overlay ever made stays in one list ordered by how
// recently each was opened; the most recently opened open overlay takes every event, a backdrop
// dims what lies behind it, and keyboard focus moves into it while it is open.
//
// Making one: `auto o = overlay::create();` then set its fields (`layout` above all, and
// `transition`, `backdrop`, `closable_by_outside_click`, `onopen`, `onclose`) and call
// `o->open()` / `o->close()`. The UI drives the whole list through the dispatcher functions below,
// which `load` (or the first `create`) installs with `ui::set_overlays`.
//
// Module state (per thread): the overlay list.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/anim/signal.hpp"
#include "ui/anim/transitions.hpp"
#include "ui/elements/element.hpp"
#include "ui/node.hpp"

namespace qv::ui::overlay {

using node::Args;
using node::NodePtr;

inline constexpr double backdrop_opacity = 0.7;
inline constexpr double backdrop_fade_time = 0.1;

class overlay : public std::enable_shared_from_this<overlay> {
public:
    overlay();

    // Lays the root out for the UI area, placed by the root's own `_transform`.
    void update_layout();
    void open();
    void close();
    // False only for a closed overlay: an open one consumes every event.
    bool process_event(const std::string& name, const Args& args);
    // Draws while open or while the root's close animation runs.
    void draw();
    // Whether the pointer is over the overlay's visible part (see `mouse_over_box`).
    bool is_mouse_over() const;

    bool is_open = false;
    NodePtr layout;
    const anim::transitions::transition* transition = nullptr;  // none
    bool has_opened_before = false;
    bool backdrop = true;
    std::shared_ptr<anim::signal::Queue> backdrop_alpha;
    bool closable_by_outside_click = true;
    std::function<void()> onopen;
    std::function<void()> onclose;
    NodePtr last_screen;
    // The element whose pointer-over flag tells a click inside from one outside. None: the root,
    // when it is an element. A root that is a container without this box is never left by an
    // outside click (a container keeps no pointer-over flag).
    std::weak_ptr<elements::element::element> mouse_over_box;
};

using OverlayPtr = std::shared_ptr<overlay>;

// `new`: an overlay with the initial fields, appended to the list (installs the dispatcher).
OverlayPtr create();

// The dispatcher: every overlay laid out; the event offered front (most recently opened) first
// until one takes it; drawn back to front.
void update_layout();
bool process_event(const std::string& name, const Args& args);
void draw();

// Installs the dispatcher into the UI and the overlay host of the input element's capture prompt
// (an overlay with the `scale` transition, not closable by an outside click). Idempotent.
void load();

// The list, most recently opened first.
const std::vector<OverlayPtr>& list();
// The capture prompt's overlay (made at first use).
OverlayPtr capture_overlay();

}  // namespace qv::ui::overlay
