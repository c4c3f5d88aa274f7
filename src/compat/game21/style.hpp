// The 2.1 style: turns a style record into the colours of every tick and frame, drives the hue
// cycle, the colour pulse and the rotation of the panel colours, and lays out the background.
// The colours are simulation state (the level script reads them); only the background geometry
// is drawing.
#pragma once

#include <limits>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "compat/game21/style_data.hpp"
#include "platform/value.hpp"

namespace qv::compat::game21::style {

using Color = std::array<double, 4>;
using Record = std::shared_ptr<const style_data::StyleData>;

// The numeric fields a level script reads and writes (single precision after every select).
struct Fields : style_data::Tunables {
    double bg_tile_radius = 10000;
    double bg_color_offset = 0;
    double bg_rot_off = 0;
    bool pseudo_3D_override_is_main = true;
};

// One background panel: corners (x, y) in turn and a colour in 0..255.
struct Triangle {
    std::array<double, 6> xy;
    Color color;
};

class Style;

// Called by `select` unless told not to listen: registers `reselect` with the asset mirror as
// the listener of `record`, so that a changed record in the mirror is selected again.
using ListenHook = std::function<void(const Record& record, std::function<void(Record)> reselect)>;
// The calling thread's hook (none by default).
void set_listen_hook(ListenHook hook);

class Style {
public:
    Style();
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Selects a style record (nothing: every default).
    void select(Record record, bool no_listen = false);
    void compute_colors();
    void update(double frametime, double mult);
    // Lays out the background panels into `background()`.
    void draw_background(double sides, bool darken, bool black_and_white);
    void set_cap_color(double mode) { cap_mode_ = mode; }

    Color get_main_color() const { return main_.result; }
    Color get_player_color() const { return player_.result; }
    Color get_text_color() const { return text_.result; }
    Color get_wall_color() const { return wall_.result; }
    // Panel `index` counted from the rotating start index.
    Color get_color(double index) const;
    Color get_3D_override_color() const;
    Color get_cap_color_result();

    Fields fields;

    const std::vector<Triangle>& background() const { return background_; }
    double current_hue() const { return current_hue_; }
    double pulse_factor() const { return pulse_factor_; }
    double swap_time() const { return swap_time_; }
    double start_index() const { return start_index_; }
    double cap_mode() const { return cap_mode_; }
    std::size_t panel_count() const { return panels_.size(); }
    // Every number of the live style (the script's fields, the cycle, the colours), for the
    // game's digest.
    void digest_into(const std::function<void(double)>& mix) const;

private:
    struct Colored {
        style_data::ColorRecord record;
        Color result{0, 0, 0, 0};
    };
    void calculate_color(Colored& c);

    Record record_;
    double current_hue_ = 0;
    double swap_time_ = 0;
    double pulse_factor_ = 0;
    bool override_is_main_result_ = false;
    Color current_override_{0, 0, 0, 0};
    Color hue_color_{0, 0, 0, 0};
    // The hue `hue_color_` was made from: colours of one hue shift share it within a tick.
    double hue_color_of_ = std::numeric_limits<double>::quiet_NaN();
    double start_index_ = 0;
    double cap_mode_ = style_data::cap_mode::panel_base;
    Colored main_, player_, text_, wall_;
    std::optional<Colored> cap_;
    std::vector<Colored> panels_;
    std::vector<Triangle> background_;
};


}  // namespace qv::compat::game21::style
