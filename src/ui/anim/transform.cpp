/*
 * Keeps a node's translation, angle and scaling in five keyframe queues and turns their current
 * values into one matrix on demand. The setters add keyframes and leave the matrix alone; get()
 * reads the queues afresh, and the point conversions go through it, so they match what is drawn at
 * that moment.
 */
#include "ui/anim/transform.hpp"

#include <cmath>

#include "platform/affine.hpp"

namespace qv::ui::anim::transform {

animated_transform::animated_transform(bool queue)
    : queue(queue), translation{signal::new_queue(0), signal::new_queue(0)}, angle(signal::new_queue(0)),
      scaling{signal::new_queue(1), signal::new_queue(1)} {}

bool animated_transform::is_animating() const {
    // `processing` is an optional, so this asks whether an event of whatever kind is in progress,
    // a wait included.
    return translation.x->processing || translation.y->processing || angle->processing || scaling.x->processing ||
           scaling.y->processing;
}

void animated_transform::scale(double x, double y, double time, ease::Easing easing) {
    // Without `queue`, both axes are stopped before the new keyframes go in, so the change
    // replaces what was running.
    if (!queue) {
        scaling.x->stop();
        scaling.y->stop();
    }
    scaling.x->keyframe(time, x, easing);
    scaling.y->keyframe(time, y, std::move(easing));
}

void animated_transform::rotate(double a, double time, ease::Easing easing) {
    if (!queue) angle->stop();
    angle->keyframe(time, a, std::move(easing));
}

void animated_transform::translate(double x, double y, double time, ease::Easing easing) {
    if (!queue) {
        translation.x->stop();
        translation.y->stop();
    }
    translation.x->keyframe(time, x, easing);
    translation.y->keyframe(time, y, std::move(easing));
}

void animated_transform::reset(double time, ease::Easing easing) {
    if (!queue) {
        translation.x->stop();
        translation.y->stop();
        angle->stop();
        scaling.x->stop();
        scaling.y->stop();
    }
    translation.x->keyframe(time, 0, easing);
    translation.y->keyframe(time, 0, easing);
    scaling.x->keyframe(time, 1, easing);
    scaling.y->keyframe(time, 1, easing);
    // The last use of `easing`, so it may be moved; the four calls above need their own copies.
    angle->keyframe(time, 0, std::move(easing));
}

bool animated_transform::is_identity() const {
    // Exact comparison: a full turn or a scaling of 0.999 is not identity.
    return translation.x->value == 0 && translation.y->value == 0 && angle->value == 0 && scaling.x->value == 1 &&
           scaling.y->value == 1;
}

const Transform& animated_transform::get() {
    const double tx = translation.x->value, ty = translation.y->value;
    const double sx = scaling.x->value, sy = scaling.y->value, a = angle->value;
    // With scaling 2, translation 10 and no rotation, x = 3 maps to 2 * 3 + 10 = 16.
    Transform t{sx, 0, 0, sy, tx, ty};
    if (a != 0) t = platform::affine::multiply(t, platform::affine::rotation(a));
    transform_ = t;
    // The reference is to a member that the next get() overwrites, point conversions included.
    return transform_;
}

std::pair<double, double> animated_transform::transformPoint(double x, double y) { return get().apply(x, y); }

std::optional<std::pair<double, double>> animated_transform::inverseTransformPoint(double x, double y) {
    return platform::affine::inverse_apply(get(), x, y);
}

void apply(const Transform& t) { platform::graphics::apply(t); }
void apply(animated_transform& t) {
    if (!t.is_identity()) platform::graphics::apply(t.get());
}

}  // namespace qv::ui::anim::transform
