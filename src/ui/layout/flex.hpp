// The flex container: an ordered list of children one after another along a main axis (a row,
// left to right, or a column, top to bottom), aligned across it. Along the axis a size is a
// length, across it a thickness. Alignments that depend on the parent's final size wait in a
// pending list for `process_alignement`, which the UI runs once per frame before drawing.
//
// The container keeps the caller's child list itself (a shared list): code that edits it in
// place calls mutated(false) and then update_size().
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/node.hpp"

namespace qv::ui::layout::flex {

using node::NodeList;
using node::NodeListPtr;
using node::NodePtr;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct options {
    std::optional<std::string> direction;          // "row" (default) or "column"
    std::optional<std::vector<double>> size_ratios;  // one share per child
    std::optional<std::string> align_items;        // "start", "center", "end", "stretch"
    std::optional<std::string> justify_content;    // "start", "center", "between", "evenly", "end"
    std::optional<std::string> align_relative_to;  // "area", "thickness", "parent", "parentparent"
    std::optional<node::Style> style;
};

class flex : public node::ui_node {
public:
    flex(NodeListPtr elements, const options& o);

    std::pair<double, double> calculate_layout(double width, double height) override;
    void draw(const node::View* view = nullptr) override;
    bool process_event(const std::string& name, const node::Args& args) override;
    void set_style(const node::Style& style) override;
    void set_scale(double scale) override;
    bool has_mutated() const override { return true; }
    void mutated(bool calculate_layout = true) override;
    NodeListPtr child_elements() const override { return elements; }
    const std::string* flex_direction() const override { return &direction_; }

    // Carries out the alignment of the last layout once.
    void align_and_justify();

    const std::string& direction() const { return direction_; }
    void set_direction(const std::string& d) { change(direction_, d); }
    const std::optional<std::vector<double>>& size_ratios() const { return size_ratios_; }
    void set_size_ratios(std::optional<std::vector<double>> r) { change(size_ratios_, std::move(r)); }
    const std::string& align_items() const { return align_items_; }
    void set_align_items(const std::string& a) { change(align_items_, a); }
    const std::string& align_relative_to() const { return align_relative_to_; }
    void set_align_relative_to(const std::string& a) { change(align_relative_to_, a); }

    NodeListPtr elements;
    std::string justify_content = "start";
    std::optional<bool> must_calculate_alignement;
    std::optional<double> final_length_before_adjust;
    // The search in force on this container (set by ui::search).
    std::optional<std::string> search_pattern;

    // (length, thickness) <-> (width, height) for the last layout's direction.
    std::pair<double, double> lt2wh(double length, double thickness) const;
    std::pair<double, double> wh2lt(double width, double height) const;

private:
    struct Chunks {
        std::vector<std::pair<long long, std::size_t>> entries;  // (chunk, child), sorted
        struct Wide {
            std::size_t child;
            long long first, last;
        };
        std::vector<Wide> wide;  // children over too many chunks to list one by one
    };
    void generate_chunks();
    void draw_culled(const node::View& view);
    void place(const NodePtr& child, double along);

    std::string direction_ = "row";
    std::optional<std::vector<double>> size_ratios_;
    std::string align_items_ = "start";
    std::string align_relative_to_ = "parent";
    bool row_ = true;  // the last layout's direction
    std::optional<Chunks> chunks_;
    unsigned long long layouts_ = 0;
};

using FlexPtr = std::shared_ptr<flex>;

// A new flex over the list (kept as it is), with each child's parent and position set.
FlexPtr create(NodeListPtr elements, const options& o = {});
FlexPtr create(NodeList elements, const options& o = {});

// Runs every queued alignment, in passes until the pending list stops growing.
void process_alignement();
// The module flag: an alignment is queued.
bool alignment_pending();
void clear_alignment_pending();

inline constexpr double chunk_size = 500;

}  // namespace qv::ui::layout::flex
