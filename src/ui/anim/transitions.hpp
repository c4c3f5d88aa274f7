// The two ready-made open and close animations of overlays, acting on the overlay's root.
// `reset` once at the first opening, then `open` at every opening and `close` at every closing.
#pragma once

#include "ui/node.hpp"

namespace qv::ui::anim::transitions {

struct transition {
    void (*reset)(node::ui_node& layout);
    void (*open)(node::ui_node& layout);
    void (*close)(node::ui_node& layout);
};

// Collapses the layout at its centre and grows it back.
extern const transition scale;
// Slides the layout in from just off the left edge.
extern const transition slide;

}  // namespace qv::ui::anim::transitions
