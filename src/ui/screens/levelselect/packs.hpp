// The pack entries of the level select: one box per installed pack that has levels, sorted by
// game version (as numbers, larger first), then by name in byte order.
#pragma once

#include <vector>

#include "ui/elements/quad.hpp"
#include "ui/screens/levelselect.hpp"

namespace qv::ui::screens::levelselect::packs {

class pack_entry : public elements::quad::quad {
public:
    using quad::quad;
    PackPtr pack;
    elements::label::LabelPtr name_label;
};
using EntryPtr = std::shared_ptr<pack_entry>;

struct pack_elements_t {
    std::vector<EntryPtr> elements;
    // Appends an entry for a pack with levels (else nothing); with sort the list is sorted again.
    EntryPtr make_pack_element(const PackPtr& pack, bool sort);
    std::vector<EntryPtr>& init(State& state);
    State* state = nullptr;
};
pack_elements_t& pack_elements();

// Whether a goes before b.
bool before(const PackRecord& a, const PackRecord& b);
// Makes the shown list of the pack its level list (the click on its entry).
void choose(const EntryPtr& entry);

}  // namespace qv::ui::screens::levelselect::packs
