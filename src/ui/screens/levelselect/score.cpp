/*
 * Finds and shows the best score for one level. make_layout builds the caption and the big number
 * and leaves the number's label in the shared state; refresh later looks up the scores and writes
 * the best one into that label. refresh also works before make_layout: it then only stores the ids
 * for the next call.
 */
#include "ui/screens/levelselect/score.hpp"

#include <algorithm>
#include <cmath>

#include "context.hpp"
#include "ui/screens/flex_options.hpp"
#include "log.hpp"
#include "ui/screens/levelselect.hpp"
#include "ui/screens/levelselect/options.hpp"

namespace qv::ui::screens::levelselect::score {

namespace {
struct State {
    score_t score;
};
State& state() { return local<State>(); }
}  // namespace

std::string format(double score) {
    if (!std::isfinite(score)) return log::format_number(score);
    // Rounds down, not to the nearest: 59.9999 becomes 59999.9, then 59999, and shows as 59.999.
    return log::format_number(std::floor(score * 1000) / 1000);
}

score_t& score() { return state().score; }

void score_t::refresh(std::optional<std::string> pack, std::optional<std::string> level) {
    if (!pack) pack = pack_id;
    if (!level) level = level_id;
    // Leaves before anything is stored, so a pack given while no level is known is not remembered.
    if (!pack || !level) return;
    double best = 0;
    Environment& env = environment();
    // With no game profile open (after a deletion, before the next choice) there is nothing to
    // read: the best is 0.
    if (env.current_profile && env.current_profile() && env.get_scores) {
        for (const auto& row : env.get_scores(*pack, *level, options::options().current))
            best = std::max(best, row.score);
    }
    if (label) label->set_text(format(best));
    pack_id = pack;
    level_id = level;
}

layout::flex::FlexPtr make_layout() {
    score_t& s = score();
    elements::label::options caption;
    caption.font_size = 16;
    caption.wrap = true;
    elements::label::options big;
    big.font_size = 60;
    big.cutoff_suffix = "...";
    s.label = elements::label::create("0", big);
    s.layout = layout::flex::create(node::NodeList{elements::label::create("Your Score:", caption), s.label},
                                    flex_options([](auto& o) { o.direction = "column"; o.align_items = "stretch"; o.align_relative_to = "area"; }));
    return s.layout;
}

// Drops the remembered ids too, so a refresh without arguments does nothing until both are given
// again.
void reset() { state().score = score_t{}; }

}  // namespace qv::ui::screens::levelselect::score
