// Flex options written field by field: `flex_options([](auto& o) { o.direction = "column"; })`.
#pragma once

#include "ui/layout/flex.hpp"

namespace qv::ui::screens {

template <class F>
layout::flex::options flex_options(F set) {
    layout::flex::options o;
    set(o);
    return o;
}

}  // namespace qv::ui::screens
