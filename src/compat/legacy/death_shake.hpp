// The camera shake of a death in both legacy games, laid into the effect timeline: for each
// strength from 7 down to 0, (8 - strength) * 3 frames of an offset of up to that strength
// either way on both axes (two draws of the generator a frame), then none.
#pragma once

#include <array>

#include "compat/legacy/random.hpp"

namespace qv::compat::legacy::death_shake {

template <class Timeline>
void append(Timeline& effects, std::array<double, 2>& shake) {
    for (int i = 7; i >= 0; --i) {
        for (int k = 0; k < (8 - i) * 3; ++k) {
            effects.append_do([&shake, i] {
                const double u1 = legacy::random::fraction();
                const double u2 = legacy::random::fraction();
                shake = {(1 - u1 * 2) * i, (1 - u2 * 2) * i};
            });
            effects.append_wait(1);
        }
    }
    effects.append_do([&shake] { shake = {0, 0}; });
}

}  // namespace qv::compat::legacy::death_shake
