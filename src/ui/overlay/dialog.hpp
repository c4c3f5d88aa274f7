// The two shared dialogs: a yes/no question and a message with "Ok". Both are overlays with the
// `scale` transition and a backdrop, made at first use; a mouse release outside the centred box
// closes them.
#pragma once

#include <string>

#include "async.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/quad.hpp"
#include "ui/overlay.hpp"

namespace qv::ui::overlay::dialog {

// Resolves once with one boolean: true for "Yes", false for any other close ("No", an outside
// click).
async::promise yes_no(const std::string& text);
// Shows the message with the button "Ok", which closes it.
void alert(const std::string& text);

// The dialogs' parts, for tests and for code that must tell whether one is showing.
struct Dialog {
    OverlayPtr overlay;
    elements::label::LabelPtr text;
    elements::quad::QuadPtr box;
    elements::quad::QuadPtr yes, no, ok;  // the buttons the dialog has
};
Dialog& question_dialog();
Dialog& message_dialog();

}  // namespace qv::ui::overlay::dialog
