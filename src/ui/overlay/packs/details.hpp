// The details of a listed pack: its levels with thumbnails, names, authors and descriptions,
// filtered by a search field. Module state (per thread): the overlay, built at first use.
#pragma once

#include <string>

#include "platform/value.hpp"
#include "ui/layout/flex.hpp"
#include "ui/overlay.hpp"

namespace qv::ui::overlay::packs::details {

OverlayPtr get();
// Fills the level list from a pack record of the server's list.
void set_pack(const platform::Value& pack);
// Filters the level rows by a text, as the search field does.
void filter(const std::string& text);
// The level list (for tests).
layout::flex::FlexPtr level_list();

}  // namespace qv::ui::overlay::packs::details
