// The level thumbnail: a 96 × 96 (at scale 1) picture of a level drawn by the level's preview
// renderer, with a spinning ring while the renderer's data has not arrived.
//
// The renderer is made through a factory, which the level screens install (the default one
// makes renderers that never have data).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/anim/signal.hpp"
#include "ui/elements/element.hpp"

namespace qv::ui::elements::level_preview {

inline constexpr double SIZE = 96;

// What the thumbnail needs of a preview renderer.
class renderer {
public:
    virtual ~renderer() = default;
    // Takes the newest data (the renderer's get_data) and tells whether there is any.
    virtual bool has_data() = 0;
    // The small preview around the current origin, in units of the thumbnail at scale 1.
    virtual void draw(bool fullscreen) = 0;
    // The polygon's corners x1, y1, x2, y2, ... of the last drawing.
    virtual const std::vector<double>& vertices() const = 0;
};

using RendererFactory = std::function<std::shared_ptr<renderer>(double game_version, const std::string& pack,
                                                                const std::string& level, bool has_pack)>;
void set_renderer_factory(RendererFactory factory);

struct options : element::options {
    bool has_pack = true;
};

class level_preview : public element::element {
public:
    level_preview(double game_version, const std::string& pack, const std::string& level, const options& o = {});

    std::optional<std::pair<double, double>> calculate_element_layout(double width, double height) override;
    void draw_element(const node::View* view) override;
    void set_style(const node::Style& style) override;

    std::shared_ptr<renderer> preview;
    node::Color background_color;
    // Turns once a second: its value is the phase times 2π.
    std::shared_ptr<anim::signal::Waveform> angle;
};

using LevelPreviewPtr = std::shared_ptr<level_preview>;
inline LevelPreviewPtr create(double game_version, const std::string& pack, const std::string& level,
                              const options& o = {}) {
    return element::create<level_preview>(game_version, pack, level, o);
}

}  // namespace qv::ui::elements::level_preview
