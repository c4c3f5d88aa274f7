// The loading screen: a text ("Loading..." at first) above a bar that fills from the left with
// the done fraction. Both are set from any thread through the channels "asset_loading_text"
// and "asset_loading_progress", delivered by the channel callbacks.
#pragma once

#include <string>

#include "ui/elements/label.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::screens::loading {

struct Screen {
    layout::flex::FlexPtr root;
    elements::label::LabelPtr text;
    layout::flex::FlexPtr text_row;
    layout::flex::FlexPtr bar;
    elements::quad::QuadPtr done_part, left_part;
};

// Builds the screen and registers its two channels; the root is the screen.
node::NodePtr create();
// This thread's screen (null before create).
Screen* current();
void set_text(const std::string& text);
// p from 0 to 1.
void set_progress(double p);

}  // namespace qv::ui::screens::loading
