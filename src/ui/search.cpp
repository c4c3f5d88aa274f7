/*
 * Swaps a container's children for the candidates that contain a typed text, and swaps them back
 * for an empty one. create_result_layout drives it: find collects the candidates through match,
 * which also marks the hits, and the result list becomes the container's elements. The first
 * search saves the child list and the candidates' parent links; later searches reuse that record,
 * so the original children stay reachable.
 */
#include "ui/search.hpp"

#include <map>
#include <optional>

#include "context.hpp"

namespace qv::ui::search {

namespace {

struct Saved {
    node::NodeListPtr old_layouts;   // the container's own child list
    node::NodeListPtr old_elements;  // the candidates of the first search
    std::vector<std::weak_ptr<node::ui_node>> old_parents;
    std::vector<int> old_parent_indices;
};

// Keyed by the container itself, held weakly: the state goes with its container, and a new
// container at the same address never sees an old one's.
struct State {
    // owner_less compares ownership, not addresses, so an entry keeps its place in the map after
    // its container has gone and can still be erased.
    std::map<std::weak_ptr<layout::flex::flex>, Saved, std::owner_less<std::weak_ptr<layout::flex::flex>>> saved;
};

State& state() { return local<State>(); }

// Changes only ASCII letters, byte for byte, so a position found in the upper-cased text is valid
// in the original as well.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = upper(c);
    return r;
}

void clear_highlights(node::ui_node& n) {
    if (auto h = n.highlights()) h->clear();
    if (auto child = n.child_element()) clear_highlights(*child);
    if (auto list = n.child_elements()) {
        for (auto& c : *list) clear_highlights(*c);
    }
    n.changed = true;
}

Saved* saved_of(const layout::flex::FlexPtr& f) {
    auto& m = state().saved;
    // Entries of containers that are gone are dropped on the way.
    for (auto it = m.begin(); it != m.end();) {
        if (it->first.expired()) it = m.erase(it);
        else ++it;
    }
    auto it = m.find(f);
    return it == m.end() ? nullptr : &it->second;
}

}  // namespace

std::size_t match(node::ui_node& elem, const std::string& pattern) {
    std::size_t count = 0;
    if (const std::string* text = elem.raw_text()) {
        const std::string t = upper(*text), p = upper(pattern);
        auto* h = elem.highlights();
        if (!p.empty()) {
            // Continues after the whole hit, so "aa" is found once in "aaa"; an empty pattern
            // would never advance, hence the check above.
            for (std::size_t at = t.find(p); at != std::string::npos; at = t.find(p, at + p.size())) {
                // Positions count from 1 and include the last one: "ab" in "xab" is found at 1 and
                // stored as (2, 3).
                if (h) h->emplace_back(at + 1, at + p.size());
                ++count;
            }
        }
    } else if (auto child = elem.child_element()) {
        count = match(*child, pattern);
    } else if (auto list = elem.child_elements()) {
        for (auto& c : *list) count += match(*c, pattern);
    }
    elem.changed = true;
    return count;
}

node::NodeListPtr find(const std::string& pattern, const node::NodeList& elements) {
    auto result = std::make_shared<node::NodeList>();
    std::vector<std::size_t> counts;
    for (const auto& e : elements) {
        const std::size_t n = match(*e, pattern);
        if (n == 0) continue;
        // Without an equal count the candidate goes to the end; counts are not sorted. Candidates
        // a, b, c with 2, 1 and 2 hits give c, a, b.
        std::size_t at = result->size();
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (counts[i] == n) {
                at = i;
                break;
            }
        }
        result->insert(result->begin() + static_cast<std::ptrdiff_t>(at), e);
        counts.insert(counts.begin() + static_cast<std::ptrdiff_t>(at), n);
    }
    return result;
}

void create_result_layout(const std::string& pattern, const node::NodeListPtr& given,
                          const layout::flex::FlexPtr& container) {
    node::NodeListPtr elements = given;
    Saved* saved = saved_of(container);
    if (saved) {
        // After a search the container's own list is the previous result; searching that could
        // only narrow it, so the saved children are searched instead.
        if (elements == container->elements) elements = saved->old_layouts;
        // match only appends, so old marks must go before the next find.
        clear_highlights(*container);
    }
    if (pattern.empty()) {
        if (saved) {
            container->elements = saved->old_layouts;
            const auto& cands = *saved->old_elements;
            for (std::size_t i = 0; i < cands.size(); ++i) {
                // The candidate list is shared with the caller and may have grown since the first
                // search; later entries have no saved parent and are detached.
                if (i < saved->old_parents.size()) {
                    cands[i]->parent = saved->old_parents[i];
                    cands[i]->parent_index = saved->old_parent_indices[i];
                } else {
                    cands[i]->parent.reset();
                    cands[i]->parent_index = 0;
                }
            }
            container->mutated(false);
            container->changed = true;
            container->update_size();
            container->search_pattern.reset();
        }
    } else {
        node::NodeListPtr results = find(pattern, *elements);
        if (!saved) {
            Saved s;
            // Taken before the results replace the list, so that an empty pattern can bring it
            // back.
            s.old_layouts = container->elements;
            s.old_elements = elements;
            for (const auto& c : *elements) {
                s.old_parents.push_back(c->parent);
                s.old_parent_indices.push_back(c->parent_index);
            }
            saved = &state().saved.emplace(container, std::move(s)).first->second;
        }
        container->elements = results;
        container->mutated(false);
        container->changed = true;
        container->update_size();
        container->search_pattern = pattern;
    }
    container->last_selection.reset();
}

}  // namespace qv::ui::search
