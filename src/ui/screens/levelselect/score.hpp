// The best score of the chosen level and options in the open game profile.
#pragma once

#include <optional>
#include <string>

#include "ui/elements/label.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::screens::levelselect::score {

// floor(score × 1000) / 1000 in its shortest decimal form.
std::string format(double score);

struct score_t {
    std::optional<std::string> pack_id, level_id;
    layout::flex::FlexPtr layout;
    elements::label::LabelPtr label;
    // Missing arguments: the last ones; with none known nothing happens.
    void refresh(std::optional<std::string> pack_id = std::nullopt, std::optional<std::string> level_id = std::nullopt);
};
score_t& score();
layout::flex::FlexPtr make_layout();
void reset();

}  // namespace qv::ui::screens::levelselect::score
