// What one 2.0 frame draws, in drawing order: the game transform, the background panels, the
// 3D layers of the quad batch, the batch itself (walls, pivot, triangle), the death effect and
// the cap, then the message and the flash in the unskewed transform. Colours are 0..255.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "compat/game20/player.hpp"
#include "compat/game20/style.hpp"

namespace qv::compat::game20::frame {

using Color = style::Color;

struct Layer {
    std::array<double, 2> offset{};
    Color color{};
};

struct Text {
    std::string text;
    double x = 0, y = 0;  // in the message transform; the text's width is the renderer's
    Color outline{};      // drawn at the four diagonal offsets
    Color fill{};
};

struct Frame {
    int width = 0, height = 0;
    // Game transform from the target's centre: scale, translate (shake), skew scale, rotation.
    double zoom = 1;      // 1 / max(1024 / width, 768 / height)
    double scale = 1;     // zoom / (pulse / pulse_min)
    std::array<double, 2> shake{};
    double skew = 1;      // vertical scale of the 3D effect (1 without it)
    double rotation = 0;  // degrees
    bool background = false;
    std::vector<style::Panel> panels;
    std::vector<player::Quad> quads;  // the batch
    std::vector<Layer> layers;        // drawn before (behind) the batch
    std::vector<player::Quad> death_effect;
    std::vector<double> cap;  // polygon corners
    Color cap_color{};
    bool message = false;
    Text text;
    bool flash = false;
    double flash_alpha = 0;
};

}  // namespace qv::compat::game20::frame
