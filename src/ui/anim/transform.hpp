// The animated transform every UI node carries: translation, rotation and scale, each animated
// by keyframe queues. get() = translate x scale x rotate.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/graphics.hpp"
#include "ui/anim/ease.hpp"
#include "ui/anim/signal.hpp"

namespace qv::ui::anim::transform {

using platform::graphics::Transform;

class animated_transform {
public:
    // queue: changes are appended after running animations instead of replacing them.
    explicit animated_transform(bool queue = false);

    bool is_animating() const;
    void scale(double x, double y, double transition_time = 0.1, ease::Easing easing = {});
    void rotate(double angle, double transition_time = 0.1, ease::Easing easing = {});
    void translate(double x, double y, double transition_time = 0.1, ease::Easing easing = {});
    void reset(double transition_time = 0.1, ease::Easing easing = {});

    const Transform& get();
    // True while every queue is at identity (a shortcut for code on hot paths).
    bool is_identity() const;
    std::pair<double, double> transformPoint(double x, double y);
    // None when the transform cannot be inverted (a scaling of 0).
    std::optional<std::pair<double, double>> inverseTransformPoint(double x, double y);

    bool queue;
    struct Pair {
        std::shared_ptr<signal::Queue> x, y;
    };
    Pair translation;
    std::shared_ptr<signal::Queue> angle;
    Pair scaling;

private:
    Transform transform_;
};

// Multiplies the current drawing transform by the given one.
void apply(const Transform& t);
void apply(animated_transform& t);

}  // namespace qv::ui::anim::transform
