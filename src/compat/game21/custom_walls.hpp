// Free quadrilateral walls that 2.1 level scripts create, shape, colour and destroy by handle. The
// pool hands handles out in blocks and reuses records; the walls never move by themselves. The
// `cw_*` members are the script functions as the script sees them (handle first, nil arguments as
// nil); a handle without a record is logged and the call does nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/value.hpp"

namespace qv::compat::game21::dynamic_quads {
class Quads;
}
namespace qv::compat::game21::player {
class Player;
}

namespace qv::compat::game21::custom_walls {

inline constexpr const char* logger_name = "compat.game21.custom_walls";

struct CustomWall {
    bool visible = true;
    std::array<double, 8> vertices{};
    // The vertices after the last tick's collision passes (kept while collision is on).
    std::array<double, 8> old_vertices{};
    // Red, green, blue, alpha (0..255) of vertex 0, then 1, 2, 3.
    std::array<double, 16> colors{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    platform::Value collision = true;   // on unless nil or false
    platform::Value deadly = false;     // same rule
    platform::Value killing_side = 0.0; // compared for equality with 0..3; side k runs from vertex k to k + 1

    bool collides() const { return collision.truthy(); }
};

class CustomWalls {
public:
    // Highest internal handle the pool may reserve: a script that creates walls in a loop without
    // destroying them gets a script error once the block that would pass it is needed.
    static constexpr std::uint32_t max_handles = 131072;

    // ---- script functions ----
    double cw_create();
    double cw_createDeadly();
    double cw_createNoCollision();
    void cw_destroy(const platform::Value& handle);
    void cw_setVertexPos(const platform::Value& handle, const platform::Value& vertex, const platform::Value& x,
                         const platform::Value& y);
    void cw_moveVertexPos(const platform::Value& handle, const platform::Value& vertex, const platform::Value& dx,
                          const platform::Value& dy);
    void cw_moveVertexPos4Same(const platform::Value& handle, const platform::Value& dx, const platform::Value& dy);
    // Up to eight coordinates x0, y0 .. x3, y3; missing ones and nil are 0.
    void cw_setVertexPos4(const platform::Value& handle, std::span<const platform::Value> xy);
    // The same when the handle and all eight coordinates are plain numbers.
    void cw_setVertexPos4(double handle, const std::array<double, 8>& xy);
    void cw_setVertexColor(const platform::Value& handle, const platform::Value& vertex, const platform::Value& r,
                           const platform::Value& g, const platform::Value& b, const platform::Value& a);
    // Up to sixteen components in vertex order; missing ones and nil are 0.
    void cw_setVertexColor4(const platform::Value& handle, std::span<const platform::Value> rgba);
    void cw_setVertexColor4Same(const platform::Value& handle, const platform::Value& r, const platform::Value& g,
                                const platform::Value& b, const platform::Value& a);
    void cw_setCollision(const platform::Value& handle, const platform::Value& value);
    void cw_setDeadly(const platform::Value& handle, const platform::Value& value);
    void cw_setKillingSide(const platform::Value& handle, const platform::Value& side);
    std::optional<platform::Value> cw_getCollision(const platform::Value& handle) const;
    std::optional<platform::Value> cw_getDeadly(const platform::Value& handle) const;
    std::optional<platform::Value> cw_getKillingSide(const platform::Value& handle) const;
    std::optional<std::array<double, 2>> cw_getVertexPos(const platform::Value& handle,
                                                         const platform::Value& vertex) const;
    std::optional<std::array<double, 8>> cw_getVertexPos4(const platform::Value& handle) const;
    void cw_clear();

    // ---- the game's operations ----
    // True when the player must die.
    bool handle_collision(double movement_dir, double radius, player::Player& player, double frametime);
    void update_old_vertices();
    // One quad per visible wall, with its vertex colours.
    void draw(dynamic_quads::Quads& wall_quads) const;

    // Visible walls by ascending internal handle: calls f(internal handle, wall).
    template <class F>
    void iter(F&& f) {
        for (std::uint32_t h = 1; h <= highest_handle_; ++h) {
            if (records_[h] && records_[h]->visible) f(h, *records_[h]);
        }
    }
    // The record of an internal handle (destroyed ones included), or null.
    CustomWall* record(std::uint32_t internal);
    std::uint32_t highest_handle() const { return highest_handle_; }
    const std::deque<std::uint32_t>& free_handles() const { return free_handles_; }

private:
    double create(bool deadly, bool collision);
    // The record for a script handle; logs and gives null when there is none. A handle that is no
    // number throws (a script error).
    std::optional<std::uint32_t> find(const platform::Value& handle) const;
    std::optional<std::uint32_t> find(double handle) const;

    std::vector<std::optional<CustomWall>> records_ = std::vector<std::optional<CustomWall>>(1);
    std::deque<std::uint32_t> free_handles_;
    std::uint32_t highest_handle_ = 0;
};

}  // namespace qv::compat::game21::custom_walls
