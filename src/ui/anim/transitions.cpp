/*
 * Fills two transitions with plain functions that work on the node's transform queues: the resets
 * set values at once, the opens and closes add keyframes towards a target.
 */
#include "ui/anim/transitions.hpp"

namespace qv::ui::anim::transitions {

namespace {

void scale_reset(node::ui_node& l) {
    auto& t = l.transform;
    t.scaling.x->set_immediate_value(0);
    t.scaling.y->set_immediate_value(0);
    // Scaling shrinks towards the top left corner, so the translation makes up for it: a node 200
    // wide collapses at x = 100.
    t.translation.x->set_immediate_value(l.width / 2);
    t.translation.y->set_immediate_value(l.height / 2);
}

void scale_open(node::ui_node& l) {
    l.transform.scale(1, 1);
    l.transform.translate(0, 0);
}

void scale_close(node::ui_node& l) {
    l.transform.scale(0, 0);
    l.transform.translate(l.width / 2, l.height / 2);
}

void slide_reset(node::ui_node& l) { l.transform.translation.x->set_immediate_value(-l.last_available_width); }

void slide_open(node::ui_node& l) { l.transform.translation.x->keyframe(0.1, 0); }

void slide_close(node::ui_node& l) { l.transform.translate(-l.last_available_width, 0); }

}  // namespace

const transition scale{scale_reset, scale_open, scale_close};
const transition slide{slide_reset, slide_open, slide_close};

}  // namespace qv::ui::anim::transitions
