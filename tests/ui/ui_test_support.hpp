// Small nodes for the UI tests: a fixed-size element kind that counts its layouts and fills its
// area, a container stand-in with a direction, and a fresh thread context per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context.hpp"
#include "platform/draw_state.hpp"
#include "platform/graphics.hpp"
#include "platform/shapes.hpp"
#include "ui/elements/element.hpp"
#include "ui/node.hpp"

namespace qv::test::ui {

namespace el = qv::ui::elements::element;
namespace nd = qv::ui::node;

// A widget with a fixed inner size that fills its inner area with its colour.
class fixed_element : public el::element {
public:
    fixed_element(double w, double h, const el::options& o = {}) : el::element(o), inner_w(w), inner_h(h) {}
    std::optional<std::pair<double, double>> calculate_element_layout(double w, double h) override {
        ++layouts;
        offered_w = w;
        offered_h = h;
        return std::make_pair(inner_w, inner_h);
    }
    void draw_element(const nd::View*) override {
        ++draws;
        platform::graphics::set_color(color[0], color[1], color[2], color[3]);
        platform::shapes::rectangle(0, 0, inner_w, inner_h);
    }
    double inner_w, inner_h;
    int layouts = 0, draws = 0;
    double offered_w = 0, offered_h = 0;
};

inline std::shared_ptr<fixed_element> fixed(double w, double h, const el::options& o = {}) {
    return el::create<fixed_element>(w, h, o);
}

// A container stand-in: its children one after another along a direction ("row" or
// "column"), no alignment; reports unlimited room along its axis when `unlimited` is set.
class line : public nd::ui_node {
public:
    line(std::string dir, nd::NodeList children, bool unlimited = false)
        : direction(std::move(dir)), elements(std::make_shared<nd::NodeList>(std::move(children))),
          unlimited(unlimited) {
        prevent_child_expand = nd::PreventExpand::all;
    }
    void adopt() {
        int i = 1;
        for (auto& c : *elements) {
            c->parent = weak_from_this();
            c->parent_index = i++;
        }
    }
    std::pair<double, double> calculate_layout(double w, double h) override {
        if (w == last_available_width && h == last_available_height && !changed) return {width, height};
        ++layouts;
        last_available_width = w;
        last_available_height = h;
        double p = 0, t = 0;
        for (auto& c : *elements) {
            auto [cw, ch] = c->calculate_layout(w, h);
            c->_transform = direction == "row" ? nd::Transform{1, 0, 0, 1, p, 0} : nd::Transform{1, 0, 0, 1, 0, p};
            p += direction == "row" ? cw : ch;
            t = std::max(t, direction == "row" ? ch : cw);
        }
        width = direction == "row" ? p : t;
        height = direction == "row" ? t : p;
        expandable_x = std::max(w - width, 0.0);
        expandable_y = std::max(h - height, 0.0);
        _update_child_expand();
        // Like a scrollable container: room along the axis whatever the parent.
        if (unlimited) (direction == "row" ? expandable_x : expandable_y) = 1e300;
        changed = false;
        return {width, height};
    }
    void draw(const nd::View* view) override {
        platform::draw_state::push();
        platform::graphics::apply(child_frame());
        for (auto& c : *elements) c->draw(view);
        platform::draw_state::pop();
    }
    bool process_event(const std::string& name, const nd::Args& args) override {
        platform::draw_state::push();
        platform::graphics::apply(child_frame());
        bool stop = false;
        for (auto& c : *elements) {
            if (c->process_event(name, args)) {
                stop = true;
                break;
            }
        }
        platform::draw_state::pop();
        return stop;
    }
    void set_style(const nd::Style& s) override {
        style = s;
        for (auto& c : *elements) c->set_style(s);
    }
    void set_scale(double s) override {
        change(scale_, s);
        for (auto& c : *elements) c->set_scale(s);
    }
    bool has_mutated() const override { return true; }
    void mutated(bool relayout) override {
        ++mutations;
        adopt();
        changed = true;
        if (relayout) calculate_layout(last_available_width, last_available_height);
    }
    nd::NodeListPtr child_elements() const override { return elements; }
    const std::string* flex_direction() const override { return &direction; }

    std::string direction;
    nd::NodeListPtr elements;
    bool unlimited;
    int layouts = 0, mutations = 0;
};

inline std::shared_ptr<line> make_line(std::string dir, nd::NodeList children, bool unlimited = false) {
    auto l = std::make_shared<line>(std::move(dir), std::move(children), unlimited);
    l->adopt();
    return l;
}

// Each test runs in a context of its own, so module state starts fresh.
class UiTest : public ::testing::Test {
protected:
    Context ctx;
    Context::Scope scope{ctx};
};

}  // namespace qv::test::ui
