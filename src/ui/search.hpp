// Filters a list shown in a flex container by a typed text: counts the text's occurrences in
// the labels of each candidate, marks them as highlights, and shows the candidates that matched
// in place of the container's own children; the empty text gives the container its own
// children back. The state saved at a container's first search belongs to that container.
#pragma once

#include <cstddef>
#include <string>

#include "ui/layout/flex.hpp"
#include "ui/node.hpp"

namespace qv::ui::search {

// Occurrences of the pattern in the node's subtree, recorded as highlights (non-overlapping,
// ASCII letters compared without case).
std::size_t match(node::ui_node& elem, const std::string& pattern);
// The candidates that match, grouped by their count (each inserted before the first result of
// the same count).
node::NodeListPtr find(const std::string& pattern, const node::NodeList& elements);
// Shows the result of searching `elements` in the container, or restores it for "" (sets or
// clears the container's `search_pattern`).
void create_result_layout(const std::string& pattern, const node::NodeListPtr& elements,
                          const layout::flex::FlexPtr& flex_container);

}  // namespace qv::ui::search
