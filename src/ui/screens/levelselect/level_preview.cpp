/*
 * Draws a level's look from its preview record: coloured sectors around the centre, then the pivot
 * ring, then the cap. preview::set picks the source: records of an installed pack are requested by
 * key and read from the mirror, while the download worker answers with a map by level id for a
 * pack that is not installed. draw and has_data call get_data first, so a reloaded record shows at
 * the next drawing, and nothing is drawn before a first record arrives. The sources and the frame
 * duration are shared through state(); rotation and corners belong to each preview.
 */
#include "ui/screens/levelselect/level_preview.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "asset_system.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/draw_state.hpp"
#include "platform/graphics.hpp"
#include "platform/outline.hpp"
#include "platform/shapes.hpp"
#include "platform/window.hpp"
#include "ui/overlay/packs/download_thread.hpp"

namespace qv::ui::screens::levelselect::level_preview {

namespace {

namespace gfx = platform::graphics;
namespace pv = asset_system::loaders::pack::preview;

Sources default_sources() {
    Sources s;
    s.request = [](const std::string& key, double version, const std::string& folder, std::function<void()> resolved) {
        // A pack whose previews cannot be made keeps its thumbnails waiting (the failure is
        // logged by the worker layer).
        asset_system::request(Value(key), "pack.compat.preview_data", {Value(version), Value(folder)})
            .err([](const async::Values&) {})
            .done([resolved](const async::Values&) { resolved(); });
    };
    // A pack that is not installed (the pack browser's details): the download worker asks the
    // server once per pack and keeps the map; a failed request leaves the thumbnails waiting.
    s.download_preview = [](double version, const std::string& folder, std::function<void(const Value&)> answer) {
        async::promise asked = overlay::packs::download_thread::require().call("get_preview_data", {Value(version), Value(folder)});
        asked.err([](const async::Values&) {}).done([answer](const async::Values& v) { answer(v.empty() ? Value() : v[0]); });
    };
    // A nil entry becomes null, which get_data takes as no record yet.
    s.mirrored = [](const std::string& key) -> const Value* {
        const Value& m = asset_system::mirror();
        const Value& v = m.get(Value(key));
        return v.is_nil() ? nullptr : &v;
    };
    return s;
}

struct State {
    Sources sources = default_sources();
    double frame_duration = 0;
};

State& state() { return local<State>(); }

// `distance` is the sector radius and `cap` a fraction of it: the thumbnail's cap reaches 48 / 3 =
// 16 units, the full window's 10000 * 0.0075 = 75. The large radius makes the sectors run past the
// edges of a usual window.
struct Constants {
    double distance, thickness, cap;
};
constexpr Constants thumbnail{48, 2, 1.0 / 3};
constexpr Constants full_window{10000, 5, 0.0075};

void set_color(const pv::Color& c) { gfx::set_color(c[0], c[1], c[2], c[3]); }

}  // namespace

void set_sources(Sources sources) { state().sources = std::move(sources); }

// Static and shared: one call per frame serves whichever preview is drawn over the window.
void preview::set_frame_duration(double seconds) { state().frame_duration = seconds; }

void preview::set(double game_version, const std::string& pack, const std::string& level_id, bool has_pack) {
    level = level_id;
    key = pv::preview_key(game_version, pack);
    // Answers may come after this preview is destroyed. alive_ goes with it, the lock then fails
    // and the callback leaves `this` untouched.
    std::weak_ptr<bool> alive = alive_;
    if (has_pack) {
        if (!state().sources.request) return;
        state().sources.request(key, game_version, pack, [this, alive] {
            if (alive.lock()) get_data();
        });
    } else {
        if (!state().sources.download_preview) return;
        const std::string wanted = level_id;
        state().sources.download_preview(game_version, pack, [this, alive, wanted](const Value& map) {
            if (!alive.lock() || !map.is_table()) return;
            const Value& record = map.get(Value(wanted));
            if (record.is_table()) {
                data = PreviewRecord::from_value(record);
                // With no last value, a record that the mirror gets later differs from it and is
                // read.
                last_value_ = Value();
            }
        });
    }
}

void preview::get_data() {
    const auto& mirrored = state().sources.mirrored;
    const Value* map = mirrored ? mirrored(key) : nullptr;
    // Without a table the present `data` stays, so the earlier look remains until the new record
    // is there.
    if (!map || !map->is_table()) return;
    const Value& record = map->get(Value(level));
    if (!record.is_table()) return;
    // A reloaded record arrives as a new value: only then is it read again.
    if (data && record == last_value_) return;
    data = PreviewRecord::from_value(record);
    last_value_ = record;
    // Makes the next draw clear the corner list before it is filled for the new record.
    last_data_.reset();
}

bool preview::has_data() {
    get_data();
    return data.has_value();
}

void preview::draw(bool fullscreen) {
    get_data();
    // Returns before the first push, so that pushes and pops stay balanced.
    if (!data) return;
    if (!last_data_) {
        last_data_ = data;
        vertices_.clear();
    }
    const PreviewRecord& d = *data;
    const Constants& k = fullscreen ? full_window : thumbnail;
    if (fullscreen) {
        platform::draw_state::push();
        auto [w, h] = platform::window::size();
        gfx::translate(w / 2.0, h / 2.0);
        // Fits a 1024 x 768 area into the window by the tighter side. At 1920 x 1080 the ratios
        // are 0.533 and 0.711, so zoom is 1 / 0.711 = 1.406.
        const double zoom = 1 / std::max(1024.0 / w, 768.0 / h);
        gfx::scale(zoom, zoom);
        gfx::rotate(rotation);
        // Turned after use, so the first frame shows the starting angle. Scaling by the frame
        // duration keeps the speed independent of the frame rate; thumbnails do not turn.
        rotation -= d.rotation_speed * state().frame_duration;
    }
    // Fewer than three sides would enclose no area.
    const int sides = std::max(3, static_cast<int>(d.sides));
    const bool fill_vertices = vertices_.size() != static_cast<std::size_t>(2 * sides);
    if (fill_vertices) vertices_.assign(2 * sides, 0.0);
    const double step = 2 * std::numbers::pi / sides;
    for (int i = 1; i <= sides; ++i) {
        // With 4 sides step is a quarter turn, so i = 1 gives u = 0 and w = pi / 2: the
        // thumbnail's first sector runs from (48, 0) to (0, 48).
        const double u = i * step - std::numbers::pi / 2;
        const double w = u + step;
        const double x1 = std::cos(u) * k.distance, y1 = std::sin(u) * k.distance;
        const double x2 = std::cos(w) * k.distance, y2 = std::sin(w) * k.distance;
        // Colours repeat around the shape: six sides with two colours take 0, 1, 0, 1, 0, 1. The
        // check also avoids a modulo by zero.
        if (!d.background_colors.empty()) set_color(d.background_colors[(i - 1) % d.background_colors.size()]);
        platform::shapes::polygon({0, 0, x1, y1, x2, y2});
        // Only the first corner is stored, since the second is the first corner of the next
        // sector.
        vertices_[2 * (i - 1)] = x1;
        vertices_[2 * (i - 1) + 1] = y1;
    }
    set_color(d.pivot_color);
    // Puts the ring half a line width outside the cap. For the thumbnail p = 1/3 + 1/48 = 0.354,
    // which places its corners at 17 units against the cap's 16. The width is divided by p below
    // because the scale shrinks it again.
    const double p = k.cap + k.thickness / 2 / k.distance;
    platform::draw_state::push();
    gfx::scale(p, p);
    platform::outline::polygon(vertices_, k.thickness / p);
    platform::draw_state::pop();
    set_color(d.cap_color);
    platform::draw_state::push();
    gfx::scale(k.cap, k.cap);
    platform::shapes::polygon(vertices_);
    platform::draw_state::pop();
    if (fullscreen) platform::draw_state::pop();
}

void install_factory() {
    elements::level_preview::set_renderer_factory(
        [](double version, const std::string& pack, const std::string& level, bool has_pack) {
            // Each thumbnail gets a renderer of its own, with its record already requested when it
            // is handed over.
            auto p = std::make_shared<preview>();
            p->set(version, pack, level, has_pack);
            return std::static_pointer_cast<elements::level_preview::renderer>(p);
        });
}

}  // namespace qv::ui::screens::levelselect::level_preview
