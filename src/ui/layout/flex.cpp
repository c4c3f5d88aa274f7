/*
 * Lays children out end to end, then shifts them for alignment, and draws only those near the view
 * when it can. `calculate_layout` measures the children, sets their base positions, and either
 * aligns them at once or queues the container because its parent's size is not final.
 * `process_alignement` works through that queue, and `align_and_justify` adds the shifts on top of
 * the base positions. Both work in length and thickness, which `lt2wh` and `wh2lt` map to width
 * and height. Each completed layout drops the chunk index used for culling, and the next culled
 * draw builds it again.
 */
#include "ui/layout/flex.hpp"

#include <algorithm>
#include <cmath>

#include "context.hpp"
#include "platform/affine.hpp"
#include "platform/draw_state.hpp"
#include "platform/frame_profile.hpp"
#include "platform/graphics.hpp"

namespace qv::ui::layout::flex {

namespace {

namespace gfx = platform::graphics;

struct State {
    // Shared pointers keep a queued container alive until its alignment has run, even if the tree
    // drops it.
    std::vector<FlexPtr> pending;
    bool must_calculate_alignement = false;
};

State& state() { return local<State>(); }

// Offsets computed from an unbounded available size can be infinite or NaN, and one such value
// would spoil the child's whole transform.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0; }

// Product of a size and the oversize factor: an infinite factor is an infinite answer, also
// for a size of 0.
double oversized(double v, double f) { return std::isinf(f) ? f : v * f; }

void translate_child(node::ui_node& c, double dx, double dy) {
    dx = finite_or_zero(dx);
    dy = finite_or_zero(dy);
    c._transform = platform::affine::multiply(c._transform, platform::affine::translation(dx, dy));
}

bool non_start(const std::string& a) { return a == "center" || a == "end" || a == "stretch"; }

// Chunk numbers stay well inside what a long long holds.
long long chunk_of(double p, bool up) {
    double k = up ? std::ceil(p / chunk_size) : std::floor(p / chunk_size);
    // NaN has to go first, because clamp lets it through and converting it to an integer is
    // undefined. An ordinary position of 1200 gives chunk 2 rounded down and 3 rounded up.
    if (std::isnan(k)) k = 0;
    return static_cast<long long>(std::clamp(k, -4.0e15, 4.0e15));
}

// Keeps a huge or infinite child from filling the index: above a span of 64 chunks, 32000 units,
// it is stored as a single range.
constexpr long long max_listed_span = 64;

}  // namespace

// A null list becomes an empty one, so the loops over the children need no check.
flex::flex(NodeListPtr list, const options& o) : elements(list ? std::move(list) : std::make_shared<NodeList>()) {
    if (o.direction) direction_ = *o.direction;
    size_ratios_ = o.size_ratios;
    if (o.align_items) align_items_ = *o.align_items;
    if (o.justify_content) justify_content = *o.justify_content;
    if (o.align_relative_to) align_relative_to_ = *o.align_relative_to;
    prevent_child_expand = direction_ == "column" ? node::PreventExpand::vertical : node::PreventExpand::horizontal;
    row_ = direction_ == "row";
}

FlexPtr create(NodeListPtr elements, const options& o) {
    auto f = std::make_shared<flex>(std::move(elements), o);
    int i = 1;
    for (auto& c : *f->elements) {
        c->parent = f;
        // Positions start at 1, which keyboard navigation relies on when it steps between
        // siblings.
        c->parent_index = i++;
    }
    if (o.style) f->set_style(*o.style);
    return f;
}

FlexPtr create(NodeList elements, const options& o) {
    return create(std::make_shared<NodeList>(std::move(elements)), o);
}

// The swap is its own inverse: in a column, length 30 and thickness 80 become width 80 and height
// 30.
std::pair<double, double> flex::lt2wh(double l, double t) const { return row_ ? std::make_pair(l, t) : std::make_pair(t, l); }
std::pair<double, double> flex::wh2lt(double w, double h) const { return row_ ? std::make_pair(w, h) : std::make_pair(h, w); }

void flex::place(const NodePtr& child, double along) {
    // Starting from the identity drops the shifts of the previous layout, which would otherwise
    // add up.
    child->_transform = node::Transform{};
    auto [dx, dy] = lt2wh(along, 0);
    translate_child(*child, dx, dy);
}

void flex::set_style(const node::Style& s) {
    for (auto& c : *elements) c->set_style(s);
    if (!(s == style)) changed = true;
    style = s;
}

void flex::set_scale(double s) {
    for (auto& c : *elements) c->set_scale(s);
    change(scale_, s);
}

void flex::mutated(bool relayout) {
    int i = 1;
    // Children added to the list in place have no parent, position, scale or style from this
    // container yet, so all of them are brought up to date.
    for (auto& c : *elements) {
        c->parent = weak_from_this();
        c->parent_index = i++;
        c->set_scale(scale_);
        c->set_style(style);
    }
    changed = true;
    if (relayout) calculate_layout(last_available_width, last_available_height);
}

std::pair<double, double> flex::calculate_layout(double width_in, double height_in) {
    // The same available size with nothing changed returns the stored size; edits have to set
    // `changed` to get past this.
    if (width_in == last_available_width && height_in == last_available_height && !changed) return {width, height};
    platform::frame_profile::Scope profiled(platform::frame_profile::Part::layout);
    last_available_width = width_in;
    last_available_height = height_in;
    row_ = direction_ == "row";
    // A is the available length and B the available thickness.
    const auto [A, B] = wh2lt(width_in, height_in);
    // A container without a parent has nothing to wait for, so it aligns within the available
    // area. The setting itself is changed and stays so.
    if (align_relative_to_ == "parent" && parent.expired()) align_relative_to_ = "area";
    const std::string& mode = align_relative_to_;

    bool nonstart = false;
    for (auto& c : *elements) {
        const std::string& a = c->align ? *c->align : align_items_;
        // In "area" mode the child stretches during its own layout, so the request is set before
        // it and cleared in `align_and_justify`. In the other modes stretching counts as an
        // alignment to do afterwards.
        if (a == "stretch" && mode == "area") c->flex_expand = row_ ? 2 : 1;
        else if (non_start(a)) nonstart = true;
    }

    double final_length = 0, final_thickness = 0;
    if (size_ratios_) {
        const auto& ratios = *size_ratios_;
        if (ratios.size() < elements->size()) throw Error("flex container has fewer size ratios than elements");
        double S = 0;
        for (std::size_t i = 0; i < elements->size(); ++i) S += ratios[i];
        // Length per unit of ratio: 300 available with ratios 1 and 2 gives shares of 100 and 200.
        const double u = A / S;
        double f = 1, p = 0, T = 0;
        for (std::size_t i = 0; i < elements->size(); ++i) {
            const NodePtr& c = (*elements)[i];
            // A ratio of 0 is handled apart, since 0 times an infinite unit would be NaN.
            const double s = ratios[i] == 0 ? 0 : ratios[i] * u;
            auto [cw, ch] = lt2wh(s, B);
            auto size = c->calculate_layout(cw, ch);
            auto [l, t] = wh2lt(size.first, size.second);
            if (l > s || t > B) {
                // A share or thickness of 0 that something needs: unbounded, never 0 / 0.
                const double fl = l > s ? (s > 0 ? l / s : INFINITY) : 1;
                const double ft = t > B ? (B > 0 ? t / B : INFINITY) : 1;
                // Keeps the largest overflow on either axis: a child that needs 150 in a share of
                // 100 gives 1.5.
                f = std::max({f, fl, ft});
            }
            place(c, p);
            p += s;
            T = std::max(T, t);
        }
        if (f != 1) return {oversized(width, f), oversized(height, f)};
        final_length = p;
        final_thickness = T;
    } else {
        double p = 0, T = 0;
        std::vector<double> sizes;
        sizes.reserve(elements->size());
        for (auto& c : *elements) {
            // Each child is first offered the whole area, to learn its natural size.
            auto size = c->calculate_layout(width_in, height_in);
            place(c, p);
            auto [l, t] = wh2lt(size.first, size.second);
            sizes.push_back(l);
            p += l;
            T = std::max(T, t);
        }
        // Shrinks the children in passes when their natural lengths do not fit. With 100 available
        // and two children of 80, both are offered 50. If the first cannot go below 60, the total
        // is 110, so the next pass sets its 60 aside and scales the other by 40 / 80 to 40, which
        // fits.
        if (p > A) {
            const double P0 = p;
            const std::size_t n = elements->size();
            std::vector<double> N, M = sizes;
            std::vector<bool> too_large(n, false);
            for (;;) {
                double taken = 0, orig = 0;
                for (std::size_t i = 0; i < N.size(); ++i) {
                    // `N` holds the lengths of the children that missed their target in the last
                    // pass, and 0 for the rest. It is empty in the first pass, where the factor is
                    // simply A / P0.
                    if (N[i] != 0) {
                        taken += N[i];
                        orig += sizes[i];
                    }
                }
                // The children that cannot shrink already need more than there is, so the
                // placement of the last pass stands.
                if (taken > A) break;
                const double factor = (A - taken) / (P0 - orig);
                p = 0;
                T = 0;
                std::vector<double> next(n, 0);
                for (std::size_t i = 0; i < n; ++i) {
                    const NodePtr& c = (*elements)[i];
                    const double target = sizes[i] * factor;
                    // A child once found too large keeps its size and is only placed again.
                    if (!too_large[i]) {
                        auto [cw, ch] = lt2wh(target, B);
                        c->calculate_layout(cw, ch);
                    }
                    auto [l, t] = wh2lt(c->width, c->height);
                    if (l > target) {
                        too_large[i] = true;
                        next[i] = l;
                    }
                    place(c, p);
                    p += l;
                    T = std::max(T, t);
                }
                const bool same = next == M;
                M = next;
                N = std::move(next);
                // Ends when everything fits, or when a pass finds the same oversized children at
                // the same lengths and another would change nothing.
                if (p <= A || same) break;
            }
        }
        final_length = p;
        final_thickness = T;
    }

    if (mode != "area" && mode != "thickness" && mode != "parent" && mode != "parentparent")
        throw Error("Invalid value for align_relative_to: '" + mode + "'.");
    // Centre and end alignment need the full thickness of the area to move in.
    if (mode == "area" && nonstart) final_thickness = std::max(final_thickness, B);
    if ((mode == "parent" || mode == "parentparent") && (nonstart || justify_content != "start")) {
        auto self = std::static_pointer_cast<flex>(shared_from_this());
        // The parent's size is known only after its own layout, which is still running at this
        // point. The alignment waits in the queue, and both flags tell `draw` about it.
        state().pending.push_back(self);
        must_calculate_alignement = true;
        state().must_calculate_alignement = true;
    } else {
        if (justify_content != "start") {
            // Remembers the length the children really fill; the growth up to A is the free space
            // that is spread between them.
            final_length_before_adjust = final_length;
            final_length = std::max(final_length, A);
        }
        // `align_and_justify` reads the width and height, so they have to be set before the call.
        std::tie(width, height) = lt2wh(final_length, final_thickness);
        must_calculate_alignement = true;
        align_and_justify();
    }
    std::tie(width, height) = lt2wh(final_length, final_thickness);
    expandable_x = std::max(width_in - width, 0.0);
    expandable_y = std::max(height_in - height, 0.0);
    _update_child_expand();
    changed = false;
    chunks_.reset();
    // Lets `draw_culled` notice a layout that happens while it is drawing.
    ++layouts_;
    return {width, height};
}

void flex::align_and_justify() {
    // The shifts are added to the transforms, so a second run for the same layout would move the
    // children twice.
    if (!must_calculate_alignement.value_or(false)) return;
    must_calculate_alignement = false;
    auto [L, T] = wh2lt(width, height);
    if (align_relative_to_ == "parentparent") {
        if (NodePtr p = parent.lock()) {
            T = row_ ? p->height : p->width;
            // The padding comes off both sides: a parent height of 100 with padding 5 at scale 2
            // leaves 80.
            if (auto pad = p->padding_value()) T -= 2 * *pad * scale_;
        }
    }
    for (auto& c : *elements) {
        const std::string& a = c->align ? *c->align : align_items_;
        auto [cl, ct] = wh2lt(c->width, c->height);
        if (a == "stretch") {
            if (align_relative_to_ != "area") {
                c->flex_expand = row_ ? 2 : 1;
                auto [w, h] = lt2wh(cl, T);
                // The child is laid out again at its own length with the final thickness, and this
                // may queue further containers.
                c->calculate_layout(w, h);
                c->flex_expand = 0;
            } else {
                c->flex_expand = 0;
            }
        } else if (a == "center") {
            // In a thickness of 100 a child of 40 moves by 30 here, and by 60 for "end".
            auto [dx, dy] = lt2wh(0, T / 2 - ct / 2);
            translate_child(*c, dx, dy);
        } else if (a == "end") {
            auto [dx, dy] = lt2wh(0, T - ct);
            translate_child(*c, dx, dy);
        } else if (a != "start") {
            throw Error("Invalid value for align option '" + a +
                        "' possible values are: 'start', 'center', 'end' and 'stretch'");
        }
    }
    if (justify_content != "start") {
        // Free length to hand out; 0 if no earlier length was stored.
        const double F = L - final_length_before_adjust.value_or(L);
        final_length_before_adjust.reset();
        const std::size_t n = elements->size();
        const std::string& j = justify_content;
        if (j != "center" && j != "between" && j != "evenly" && j != "end")
            throw Error("Invalid value for justify_content option '" + j +
                        "' possible values are: 'start', 'center', 'between', 'evenly' and 'end'");
        for (std::size_t i = 0; i < n; ++i) {
            const double k = static_cast<double>(i + 1);
            double move = 0;
            // With 60 free and three children, "between" shifts them by 0, 30 and 60, and "evenly"
            // by 15, 30 and 45. The shifts come on top of packed positions, so they also grow from
            // child to child. A single child stays put with "between".
            if (j == "center") move = F / 2;
            else if (j == "between") move = n > 1 ? (k - 1) * F / static_cast<double>(n - 1) : 0;
            else if (j == "evenly") move = k * F / static_cast<double>(n + 1);
            else move = F;
            auto [dx, dy] = lt2wh(move, 0);
            translate_child(*(*elements)[i], dx, dy);
        }
    }
}

bool flex::process_event(const std::string& name, const node::Args& args) {
    platform::draw_state::push();
    gfx::apply(child_frame());
    for (auto& c : *elements) {
        // Children are asked in list order, and the first one that stops the event keeps it from
        // the rest.
        if (c->process_event(name, args)) {
            platform::draw_state::pop();
            return true;
        }
    }
    platform::draw_state::pop();
    return false;
}

void flex::generate_chunks() {
    Chunks ch;
    double p = 0;
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const NodePtr& c = (*elements)[i];
        double len = row_ ? c->width : c->height;
        if (std::isnan(len)) len = 0;
        // A child from 400 to 1100 is listed in chunks 0 to 3; rounding outwards keeps children at
        // a chunk border from being missed.
        const long long k0 = chunk_of(p, false), k1 = chunk_of(p + len, true);
        if (k1 - k0 > max_listed_span) {
            ch.wide.push_back({i, k0, k1});
        } else {
            for (long long k = k0; k <= k1; ++k) ch.entries.emplace_back(k, i);
        }
        p += len;
    }
    // `draw_culled` finds its starting chunk by binary search, which needs this order.
    std::sort(ch.entries.begin(), ch.entries.end());
    chunks_ = std::move(ch);
}

void flex::draw_culled(const node::View& view) {
    if (!chunks_) generate_chunks();
    auto inv = platform::affine::inverse(gfx::transform());
    // A transform that cannot be inverted, such as a scale of 0, gives no view range, so all
    // children are drawn.
    if (!inv) {
        for (auto& c : *elements) c->draw(&view);
        return;
    }
    auto a = inv->apply(view[0], view[1]);
    auto b = inv->apply(view[2], view[3]);
    double s = row_ ? a.first : a.second, e = row_ ? b.first : b.second;
    // A mirrored transform swaps the ends of the range.
    if (s > e) std::swap(s, e);
    const long long ks = chunk_of(s, false), ke = chunk_of(e, true);

    // The children of chunks from `from` on, in the order of the chunk walk.
    auto walk = [&](long long from) {
        std::vector<std::pair<long long, std::size_t>> order;
        // Child 0 is the smallest index, so this finds the first entry of chunk `from` or later.
        auto it = std::lower_bound(chunks_->entries.begin(), chunks_->entries.end(), std::make_pair(from, std::size_t(0)));
        for (; it != chunks_->entries.end() && it->first <= ke; ++it) order.push_back(*it);
        for (const auto& w : chunks_->wide) {
            if (w.last < from || w.first > ke) continue;
            // A wide child joins once, at the first walked chunk that it covers.
            order.emplace_back(std::max(w.first, from), w.child);
        }
        std::sort(order.begin(), order.end());
        return order;
    };
    auto order = walk(ks);
    const unsigned long long layout_at_start = layouts_;
    unsigned long long seen_layout = layout_at_start;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto [k, index] = order[i];
        if (index >= elements->size()) continue;
        NodePtr c = (*elements)[index];
        // A child listed in several chunks is drawn only the first time.
        if (c->was_drawn) continue;
        c->draw(&view);
        if (layouts_ != seen_layout || !chunks_) {
            // Drawing the child laid this container out again: rebuild, go on with the next chunk.
            seen_layout = layouts_;
            generate_chunks();
            order = walk(k + 1);
            // The increment wraps this to 0, the start of the new order. Each restart begins at a
            // later chunk while the last one stays fixed, so the walk ends.
            i = static_cast<std::size_t>(-1);
            continue;
        }
        c->was_drawn = true;
    }
    for (auto& c : *elements) c->was_drawn = false;
}

void flex::draw(const node::View* view) {
    // The container's own flag decides once a layout has set it; before that the module flag does.
    const bool pending = must_calculate_alignement ? *must_calculate_alignement : state().must_calculate_alignement;
    if (pending) process_alignement();
    platform::draw_state::push();
    gfx::apply(child_frame());
    const auto& t = gfx::transform();
    x = t.e;
    y = t.f;
    if (!elements->empty()) {
        const double dx = t.c * 100, dy = t.d * 100;
        // Culling needs an upright vertical axis. A rotated or upside-down container gives an
        // angle other than 0 and draws all its children.
        if (!view || std::atan2(dx, dy) != 0) {
            for (auto& c : *elements) c->draw(view);
        } else {
            draw_culled(*view);
        }
    }
    platform::draw_state::pop();
}

void process_alignement() {
    State& s = state();
    if (s.pending.empty()) return;
    platform::frame_profile::Scope profiled(platform::frame_profile::Part::layout);
    for (;;) {
        const std::size_t n = s.pending.size();
        for (std::size_t i = 0; i < n; ++i) {
            // A copy, because aligning can add to `pending` and move its storage.
            FlexPtr entry = s.pending[i];
            // Taken before the size below is replaced by the parent's, so that the difference
            // becomes free length for justifying.
            entry->final_length_before_adjust = entry->wh2lt(entry->width, entry->height).first;
            if (NodePtr p = entry->get_parent()) {
                if (const std::string* dir = p->flex_direction()) {
                    // The size is taken across the parent's axis: a column inside a row gets the
                    // row's height, which is the column's own length.
                    if (*dir == "row") entry->height = p->height;
                    else entry->width = p->width;
                }
            }
            entry->align_and_justify();
        }
        // Stretching can queue more containers, so passes repeat until none is added. Entries
        // already done return at once from `align_and_justify` unless they were laid out again.
        if (s.pending.size() == n) break;
    }
    s.pending.clear();
}

bool alignment_pending() { return state().must_calculate_alignement; }
// Resets only the flag; the queue is emptied by `process_alignement`.
void clear_alignment_pending() { state().must_calculate_alignement = false; }

}  // namespace qv::ui::layout::flex
