// 2.1 particles: the ring, the swap bursts and the trail.
#include "compat/game21/particles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compat/game21/player.hpp"
#include "compat/game21/swap_particles.hpp"
#include "compat/game21/trail_particles.hpp"
#include "context.hpp"

namespace g = qv::compat::game21;
using g::particles::Particles;

namespace {

// Rates are multiplied by this step, so four updates add up to one whole unit: a fade of 0.1 takes
// 0.025 per update.
constexpr double ft = 0.25;

// Replaces real drawing with a drawer that counts calls and sprites. SetUp installs it for each
// test because the lambda holds the address of the current fixture. ctx is declared before scope,
// which refers to it and is destroyed first.
class Game21Particles : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    g::particles::Image image{{}, 16, 8};
    int drawn = 0;
    std::size_t drawn_sprites = 0;
    void SetUp() override {
        g::particles::set_sprite_drawer([this](const g::particles::Image&, const std::vector<g::particles::Sprite>& s) {
            ++drawn;
            drawn_sprites = s.size();
        });
    }
};

}  // namespace

TEST_F(Game21Particles, RingOverwritesTheOldestAndDeadParticlesVanish) {
    // The callback ages one particle and returns true once it is dead, here when its alpha has
    // reached 0.
    Particles p(image, [](g::particles::Particle& q, double f) {
        q.color[3] -= 0.1 * f;
        return q.color[3] <= 0;
    }, 255, std::nullopt);
    p.reset(2.7);  // not whole: two particles
    ASSERT_EQ(p.data().size(), 2u);
    p.emit(1, 2, 3, 0.5, 255, 0, 51, 0);
    p.emit(4, 5, 6, 0, 0, 0, 0, 0);
    p.emit(7, 8, 9, 0, 0, 0, 0, 0);  // back to the first
    EXPECT_EQ(p.data()[0].x, 7);
    EXPECT_EQ(p.data()[1].x, 4);
    // The index counts from 1 and names the slot written next. Three emissions on two slots filled
    // data()[0], [1] and [0] again, so slot 2, data()[1], is next.
    EXPECT_EQ(p.current_particle_index(), 2u);
    EXPECT_EQ(p.sprites()[0].origin_x, 8);
    EXPECT_EQ(p.sprites()[0].origin_y, 4);
    p.emit(1, 2, 3, 0.5, 255, 0, 51, 0);
    EXPECT_EQ(p.sprites()[1].color, (g::particles::Color{1, 0, 0.2, 1}));
    EXPECT_EQ(p.sprites()[1].angle, 0.5);
    for (int t = 0; t < 40; ++t) p.update(ft);
    EXPECT_EQ(p.sprites()[1].scale, 0);
    EXPECT_LT(p.data()[1].color[3], 0);  // dead particles keep fading
    p.reset(3);
    EXPECT_EQ(p.current_particle_index(), 1u);  // 1 after the last emission on a ring of 2
}

TEST_F(Game21Particles, TrailRingSizeFollowsAlphaAndDecay) {
    struct Case { double alpha, decay; std::size_t ring; };
    // A decay of zero or below gives an empty ring, which draw() skips without calling the drawer.
    // A tiny decay such as 1e-9 is held at 65536 particles.
    const Case cases[] = {{35, 3, 51}, {35, 0, 0}, {35, -2, 0}, {0, 0.5, 25}, {255, 1e-9, 65536}};
    for (const auto& k : cases) {
        // Each case needs its own trail, since a second init does not change the settings of an
        // existing one.
        g::trail_particles::TrailParticles trail;
        trail.init(image, k.alpha, k.decay);
        g::player::Player player;
        player.update(false, false, ft);
        player.update_input_movement(1, 1, false, ft);
        player.update_position(75);
        trail.update(ft, {255, 255, 255, 35}, player, 75, 0.9);
        EXPECT_EQ(trail.system()->data().size(), k.ring) << k.alpha << " " << k.decay;
        drawn = 0;
        trail.draw();
        EXPECT_EQ(drawn, k.ring ? 1 : 0);
    }
}

TEST_F(Game21Particles, TrailFollowsTheRadiusAndOnlyAMovingPlayerLeavesOne) {
    g::trail_particles::TrailParticles trail;
    trail.init(image, 35, 3);
    trail.init(image, 200, 40);  // later settings do not change the trail
    EXPECT_EQ(trail.system()->spawn_alpha, 35);
    EXPECT_EQ(trail.system()->alpha_decay, 3);
    g::player::Player player;
    player.update(false, false, ft);
    player.update_position(75);
    trail.update(ft, {10, 20, 30, 35}, player, 75, 0.9);
    EXPECT_EQ(trail.system()->current_particle_index(), 1u);  // standing: nothing left behind
    player.update(false, false, ft);
    player.update_input_movement(1, 1, false, ft);
    player.update_position(75);
    trail.update(ft, {10, 20, 30, 35}, player, 75, 0.5);
    // p is a reference, so the checks after the next update see the same particle, moved and
    // faded.
    const auto& p = trail.system()->data()[0];
    EXPECT_EQ(p.scale, 0.5);
    EXPECT_EQ(p.color[3], 35.0 / 255);
    EXPECT_EQ(p.x, player.get_position().x);
    trail.update(ft, {10, 20, 30, 35}, player, 90, 0.5);  // the angle has not changed since
    // The particle keeps its angle but is placed anew from the current radius: 90 + 2.4 = 92.4.
    EXPECT_DOUBLE_EQ(p.x, std::cos(player.get_player_angle()) * 92.4);
    EXPECT_DOUBLE_EQ(p.color[3], 35.0 / 255 - 3.0 / 255 * ft);
    EXPECT_EQ(p.scale, 0.5 * 0.98);
    EXPECT_EQ(trail.system()->current_particle_index(), 3u);  // still emitting: angle != start angle
}

TEST_F(Game21Particles, SwapBurstsAndTheReadyBurstGivingWay) {
    g::swap_particles::SwapParticles swap;
    g::player::Player player;
    player.update(false, false, ft);
    player.set_player_angle(1);
    player.update_position(75);
    // Headless use: ready and swap only record; with no system, update does nothing.
    swap.ready(player);
    swap.update(ft, {255, 0, 0, 35});
    EXPECT_EQ(swap.system(), nullptr);

    swap.init(image);
    ASSERT_EQ(swap.system()->data().size(), 30u);
    // A constant 0.5 makes the random turn (0.5 * 2 - 1) * spread zero, so the particles fly
    // exactly along the player's angle of 1.
    const auto half = [] { return 0.5; };
    swap.ready(player);
    swap.update(ft, {255, 0, 0, 35}, half);
    const auto& d = swap.system()->data();
    EXPECT_EQ(swap.system()->current_particle_index(), 15u);  // 14 thrown
    EXPECT_DOUBLE_EQ(d[0].scale, (0.5 * 0.7 + 0.65) * 0.4);
    EXPECT_DOUBLE_EQ(d[0].speed_mult, (0.5 * 9.9 + 0.1) * 1.3);
    EXPECT_EQ(d[0].angle, 1);
    EXPECT_EQ(d[0].color, (g::particles::Color{1, 0, 0, 140.0 / 255}));
    // A new particle still sits at the player's position: its first move comes with the next
    // update.
    EXPECT_EQ(d[0].x, player.get_position().x);

    swap.init(image);  // a new start: rebuilt ring, position kept
    swap.ready(player);
    swap.swap(player);
    player.player_swap();  // recorded before the turn
    std::vector<double> draws;
    swap.update(ft, {0, 255, 0, 35}, [&] {
        draws.push_back(0.25);
        return 0.25;
    });
    // The pending ready burst is dropped; its particles would have added draws beyond 30 * 3 = 90.
    EXPECT_EQ(draws.size(), 90u);  // only the swap burst: 20 + 10 particles, three draws each
    int at45 = 0, at35 = 0;
    for (const auto& p : d) {
        if (p.color[3] == 45.0 / 255) ++at45;
        if (p.color[3] == 35.0 / 255) ++at35;
        // The 30 new particles fill the whole ring, so no red one from the ready burst remains.
        EXPECT_EQ(p.color[1], 1);
    }
    EXPECT_EQ(at45, 20);
    EXPECT_EQ(at35, 10);
    // The first of the ten wide ones: spread 3.14 around the angle before the swap.
    const auto& wide = d[(15 - 1 + 20) % 30];
    // With draws of 0.25 the factor is -0.5, giving 1 - 1.57 = -0.57. Had the angle been read
    // after player_swap(), it would be larger by pi.
    EXPECT_DOUBLE_EQ(wide.angle, 1 + (0.25 * 2 - 1) * 3.14);
    EXPECT_DOUBLE_EQ(wide.scale, (0.25 * 0.7 + 0.65) * 0.75);

    // Moving and fading per tick.
    const auto before = d[0];
    // The swap request was used up by the previous update, so this one throws nothing new and just
    // moves and fades what is there.
    swap.update(ft, {0, 255, 0, 35}, half);
    EXPECT_DOUBLE_EQ(d[0].x, before.x + std::cos(before.angle) * before.speed_mult * ft);
    EXPECT_DOUBLE_EQ(d[0].color[3], before.color[3] - 3.5 / 255 * ft);
    drawn = 0;
    swap.draw();
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(drawn_sprites, 30u);
}
