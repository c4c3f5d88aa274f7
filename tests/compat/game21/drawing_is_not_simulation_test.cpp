// Drawing and particles leave every simulated value of the player, walls and custom walls alone:
// a run that draws and one that does not (headless) agree bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/dynamic_tris.hpp"
#include "compat/game21/game.hpp"
#include "compat/game21/style.hpp"
#include "compat/game21/swap_particles.hpp"
#include "compat/game21/trail_particles.hpp"
#include "context.hpp"

namespace g = qv::compat::game21;
using qv::platform::Value;

namespace {

// Plays one scripted run and returns its trace: for each tick the player's angle, its x position
// and then the vertices of every wall in `game.walls`. Inputs depend on the tick alone, so two
// runs can differ only through the blocks guarded by `drawing`.
std::vector<double> run(bool drawing) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    g::game::game game;
    g::style::Style style;
    style.select(nullptr, true);
    style.compute_colors();
    game.level_status.swap_enabled = true;
    game.player.reset(36, 7.3, 9.45, 4.625);
    g::dynamic_quads::Quads wall_quads, pivot_quads;
    g::dynamic_tris::Tris player_tris, cap_tris;
    g::trail_particles::TrailParticles trail;
    g::swap_particles::SwapParticles swaps;
    // Only the drawing run initialises the particle systems. The headless run still calls
    // `swaps.ready` and `swaps.swap` below, so those calls must work without `init`.
    if (drawing) {
        trail.init({}, 35, 3);
        swaps.init({});
    }
    const double h = game.custom_walls.cw_create();
    std::vector<double> trace;
    const double ft = 0.25, radius = 75;
    for (int t = 0; t < 2400 && !game.status.has_died; ++t) {
        // Every 120 ticks five walls start on neighbouring sides, shifted by one side each time:
        // at t = 240 they take sides 2 to 6.
        if (t % 120 == 0) {
            for (double side = 0; side < 5; ++side) game.walls.wall(1.8, 1, 0.0, side + t / 120, 40.0);
        }
        // The division is between integers, so a direction holds for 150 ticks and then steps
        // through -1, 0 and 1: ticks 0 to 149 give -1, tick 150 gives 0, tick 300 gives 1 and tick
        // 450 gives -1 again.
        const double move = (t / 150) % 3 - 1.0;
        const bool swap = t % 400 == 399;
        auto& p = game.player;
        p.update(false, true, ft);
        p.update_input_movement(move, 1, false, ft);
        if (p.is_ready_to_swap()) swaps.ready(p);
        if (swap && p.is_ready_to_swap()) {
            swaps.swap(p);
            p.player_swap();
            p.reset_swap(36);
            p.set_just_swapped(true);
        } else {
            p.set_just_swapped(false);
        }
        p.update_position(radius);
        game.walls.update(ft, radius);
        // Only the x of vertex 0 moves, from -10 to -4 and back, so the custom wall has a changing
        // shape to sweep on each tick.
        game.custom_walls.cw_setVertexPos4(h, std::vector<Value>{-10.0 + t % 7, 90.0, 10.0, 90.0, 10.0, 110.0, -10.0, 110.0});
        bool dies = game.walls.handle_collision(move, ft, p, radius);
        if (!dies) dies = game.custom_walls.handle_collision(move, radius, p, ft);
        if (dies) {
            p.kill(true);
            game.status.has_died = true;
        }
        // The present vertices become the previous ones only after the collision pass. Stored any
        // earlier, they would hide the wall's move from it.
        game.custom_walls.update_old_vertices();
        trace.push_back(p.get_player_angle());
        trace.push_back(p.get_position().x);
        for (const auto& w : game.walls.iter()) trace.insert(trace.end(), w.vertices.begin(), w.vertices.end());
        if (drawing) {
            auto colour = style.get_player_color();
            p.get_color_adjusted_for_swap(colour);
            trail.update(ft, colour, p, radius, 0.9);
            swaps.update(ft, colour);
            wall_quads.clear();
            pivot_quads.clear();
            player_tris.clear();
            cap_tris.clear();
            game.walls.draw(style, wall_quads, false);
            game.custom_walls.draw(wall_quads);
            p.draw(style, game.level_status.sides, pivot_quads, player_tris, cap_tris, 1, true, false);
            trail.draw();
            swaps.draw();
        }
    }
    return trace;
}

}  // namespace

TEST(Game21DrawingIsNotSimulation, DrawnAndHeadlessRunsAgree) {
    const auto drawn = run(true);
    const auto headless = run(false);
    ASSERT_EQ(drawn.size(), headless.size());
    ASSERT_GT(drawn.size(), 1000u);
    // Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different, while
    // NaNs with the same bits count as equal.
    EXPECT_EQ(std::memcmp(drawn.data(), headless.data(), drawn.size() * sizeof(double)), 0);
}
