// The difficulty choice of the level select: the chosen level's multipliers, stepped through
// with two buttons; the level options of the next attempt.
#pragma once

#include <memory>

#include "ui/elements/label.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/flex.hpp"
#include "ui/screens/levelselect.hpp"

namespace qv::ui::screens::levelselect::options {

struct options_t {
    Value current = Value::table();
    std::vector<double> multipliers;
    // Counted from 1.
    int index = 1;
    PackPtr pack;
    const LevelRecord* level = nullptr;
    layout::flex::FlexPtr layout;
    elements::quad::QuadPtr left, right;
    elements::label::LabelPtr label;

    // Throws "difficulty mult 1 not in compat level's options!" when the list lacks 1.
    void set_level(const PackPtr& pack, const LevelRecord& level);
    void set_profile(int index);
    void change(int amount);
};
options_t& options();
layout::flex::FlexPtr make_layout();
void reset();

}  // namespace qv::ui::screens::levelselect::options
