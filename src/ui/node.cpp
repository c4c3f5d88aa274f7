/*
 * Gives nodes typed style lookups, their combined transform and the way a size change travels
 * through the tree. Growth climbs to the first ancestor with enough room, which is remembered so
 * that a later shrink goes back to it; without one, ancestors are laid out again one by one.
 */
#include "ui/node.hpp"

#include "log.hpp"
#include "platform/affine.hpp"

namespace qv::ui::node {

namespace {

const log::Logger& logger() {
    static const log::Logger l("ui.elements.element");
    return l;
}

}  // namespace

std::optional<double> style_number(const Style& s, const std::string& key) {
    auto it = s.find(key);
    if (it == s.end()) return std::nullopt;
    if (auto d = std::get_if<double>(&it->second)) return *d;
    return std::nullopt;
}

std::optional<bool> style_bool(const Style& s, const std::string& key) {
    auto it = s.find(key);
    if (it == s.end()) return std::nullopt;
    if (auto b = std::get_if<bool>(&it->second)) return *b;
    return std::nullopt;
}

std::optional<Color> style_color(const Style& s, const std::string& key) {
    auto it = s.find(key);
    if (it == s.end()) return std::nullopt;
    if (auto c = std::get_if<Color>(&it->second)) return *c;
    return std::nullopt;
}

Transform ui_node::child_frame() {
    if (transform.is_identity()) return _transform;
    return platform::affine::multiply(_transform, transform.get());
}

// Both axes lose their room, whichever value other than `none` the parent has.
void ui_node::_update_child_expand() {
    auto p = parent.lock();
    if (p && p->prevent_child_expand != PreventExpand::none) {
        expandable_x = 0;
        expandable_y = 0;
    }
}

NodePtr ui_node::get_root() {
    NodePtr n = shared_from_this();
    while (auto p = n->parent.lock()) n = p;
    return n;
}

void ui_node::update_size() {
    changed = true;
    const double old_w = width, old_h = height;
    // Reuses the last offered area, so `changed` has to be set first to get past the cache.
    calculate_layout(last_available_width, last_available_height);
    const double dx = width - old_w, dy = height - old_h;
    if (dx == 0 && dy == 0) return;

    // Growth on one axis is enough, even if the other shrinks. For a growth of 30 in height, a
    // node with 10 to spare is passed over, while a scrollable vertical container has infinite
    // room.
    if (dx > 0 || dy > 0) {
        NodePtr maker = shared_from_this();
        for (;;) {
            maker->changed = true;
            if (maker->expandable_x >= dx && maker->expandable_y >= dy) break;
            NodePtr p = maker->parent.lock();
            if (!p) {
                logger()("no sufficiently expandable parent!");
                break;
            }
            maker = p;
        }
        last_space_maker = maker;
        if (!maker->has_mutated()) {
            last_space_maker.reset();
            return;
        }
        maker->mutated();
        return;
    }

    if (NodePtr maker = last_space_maker.lock()) {
        if (maker.get() != this) {
            // Nodes in between would otherwise return their cached sizes when the maker lays out
            // again.
            for (NodePtr p = parent.lock(); p && p != maker; p = p->parent.lock()) p->changed = true;
        }
        maker->mutated();
        return;
    }

    for (NodePtr p = parent.lock(); p; p = p->parent.lock()) {
        const double w = p->width, h = p->height;
        p->changed = true;
        p->calculate_layout(p->last_available_width, p->last_available_height);
        // An ancestor that keeps its size hides the change from everything above it.
        if (p->width == w && p->height == h) break;
    }
}

}  // namespace qv::ui::node
