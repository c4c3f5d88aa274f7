/*
 * Keeps the walls that a level script makes and steers by handle, pushes or kills the player with
 * them and adds the visible ones to the quad batch. A record sits in `records_` at its internal
 * handle, which is the script's handle plus 1; slot 0 is not handed out. Destroying a wall only
 * hides its record and queues its handle for reuse. The vertex and colour setters convert all
 * their arguments before they write, so one that throws leaves the wall as it was.
 */
#include "compat/game21/custom_walls.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/math.hpp"
#include "compat/game21/player.hpp"
#include "compat/game21/script_number.hpp"
#include "log.hpp"

namespace qv::compat::game21::custom_walls {

using platform::Value;
using script_number::number_or;

namespace {

// Vertex indices are 0..3; anything else would address memory outside the record.
int vertex_index(const Value& v) {
    const auto d = script_number::to_number(v);
    // Compared as a double before the cast, so that 1.5 or NaN is refused instead of being cut to
    // an index.
    if (!d || !(*d == 0 || *d == 1 || *d == 2 || *d == 3)) {
        std::string shown = d ? log::format_number(*d) : script_number::type_name(v);
        throw std::runtime_error("Invalid custom wall vertex: " + shown + " (expected 0, 1, 2 or 3)");
    }
    return static_cast<int>(*d);
}

double coordinate(const Value& v) { return number_or(v, 0, "custom wall coordinate"); }
double component(const Value& v) { return number_or(v, 0, "custom wall colour component"); }

const Value& at(std::span<const Value> list, std::size_t i) {
    // Static, because a reference to it is returned for entries past the end of a short list.
    static const Value nil;
    return i < list.size() ? list[i] : nil;
}

}  // namespace

double CustomWalls::create(bool deadly, bool collision) {
    if (free_handles_.empty()) {
        // Grows by 32 plus twice the present capacity: from 0 to 32, then by 96 to 128, then by
        // 288 to 416.
        const std::uint64_t size = 32 + 2 * static_cast<std::uint64_t>(highest_handle_);
        const std::uint64_t new_highest = highest_handle_ + size;
        // Tested before anything changes, so a refused wall leaves the records and the queue
        // intact. The sum is 64-bit and can't wrap round below the limit.
        if (new_highest > max_handles) {
            throw std::runtime_error("Too many custom walls: at most " + std::to_string(highest_handle_) +
                                     " can exist at once");
        }
        records_.resize(new_highest + 1);
        // Queued from the highest down: the first wall after a clear gets internal handle 32,
        // which the script sees as 31, and the next one 30.
        for (std::uint64_t h = new_highest; h > highest_handle_; --h) free_handles_.push_back(static_cast<std::uint32_t>(h));
        highest_handle_ = static_cast<std::uint32_t>(new_highest);
    }
    // Taken from the front while destroyed handles join at the back, so a freed handle comes up
    // again only after those queued before it.
    const std::uint32_t h = free_handles_.front();
    free_handles_.pop_front();
    auto& rec = records_[h];
    // A reused record keeps its former vertices and colours; only the four fields below are set
    // anew.
    if (!rec) rec.emplace();
    rec->visible = true;
    rec->collision = collision;
    rec->deadly = deadly;
    rec->killing_side = 0.0;
    return static_cast<double>(h) - 1;
}

double CustomWalls::cw_create() { return create(false, true); }
double CustomWalls::cw_createDeadly() { return create(true, true); }
double CustomWalls::cw_createNoCollision() { return create(false, false); }

std::optional<std::uint32_t> CustomWalls::find(const Value& handle) const {
    // A nil handle means 0, the wall with internal handle 1.
    return find(handle.is_nil() ? 0 : script_number::require_number(handle, "custom wall handle"));
}

std::optional<std::uint32_t> CustomWalls::find(double handle) const {
    const double internal = handle + 1;
    // The range is tested before the cast, since converting a double that doesn't fit the integer
    // is undefined.
    if (internal >= 1 && internal <= highest_handle_ && std::floor(internal) == internal) {
        const auto h = static_cast<std::uint32_t>(internal);
        // A destroyed wall still passes, as its record stays, so setters and getters go on working
        // on it.
        if (records_[h]) return h;
    }
    // Shows the internal number: a script that passed 500 reads 501 in the log.
    lua_runtime::log_line(logger_name, "Trying to access invalid cw handle: " + log::format_number(internal));
    return std::nullopt;
}

CustomWall* CustomWalls::record(std::uint32_t internal) {
    // Takes the internal handle, not the script's, and unlike `find` logs nothing on a miss.
    if (internal < 1 || internal > highest_handle_ || !records_[internal]) return nullptr;
    return &*records_[internal];
}

void CustomWalls::cw_destroy(const Value& handle) {
    const auto h = find(handle);
    if (!h) return;
    auto& rec = *records_[*h];
    // Queuing the handle a second time would later give two walls the same record.
    if (!rec.visible) return;  // already in the free list
    rec.visible = false;
    free_handles_.push_back(*h);
}

void CustomWalls::cw_setVertexPos(const Value& handle, const Value& vertex, const Value& x, const Value& y) {
    const auto h = find(handle);
    if (!h) return;
    const int v = vertex_index(vertex);
    const double nx = coordinate(x), ny = coordinate(y);
    records_[*h]->vertices[2 * v] = nx;
    records_[*h]->vertices[2 * v + 1] = ny;
}

void CustomWalls::cw_moveVertexPos(const Value& handle, const Value& vertex, const Value& dx, const Value& dy) {
    const auto h = find(handle);
    if (!h) return;
    const int v = vertex_index(vertex);
    const double ox = coordinate(dx), oy = coordinate(dy);
    records_[*h]->vertices[2 * v] += ox;
    records_[*h]->vertices[2 * v + 1] += oy;
}

void CustomWalls::cw_moveVertexPos4Same(const Value& handle, const Value& dx, const Value& dy) {
    const auto h = find(handle);
    if (!h) return;
    const double ox = coordinate(dx), oy = coordinate(dy);
    auto& vs = records_[*h]->vertices;
    for (int v = 0; v < 4; ++v) {
        vs[2 * v] += ox;
        vs[2 * v + 1] += oy;
    }
}

void CustomWalls::cw_setVertexPos4(const Value& handle, std::span<const Value> xy) {
    const auto h = find(handle);
    if (!h) return;
    std::array<double, 8> next{};
    for (std::size_t i = 0; i < 8; ++i) next[i] = coordinate(at(xy, i));
    records_[*h]->vertices = next;
}

void CustomWalls::cw_setVertexPos4(double handle, const std::array<double, 8>& xy) {
    if (const auto h = find(handle)) records_[*h]->vertices = xy;
}

void CustomWalls::cw_setVertexColor(const Value& handle, const Value& vertex, const Value& r, const Value& g,
                                    const Value& b, const Value& a) {
    const auto h = find(handle);
    if (!h) return;
    const int v = vertex_index(vertex);
    const double c[4] = {component(r), component(g), component(b), component(a)};
    // Four components per vertex: the green of vertex 2 is `colors[9]`.
    for (int k = 0; k < 4; ++k) records_[*h]->colors[4 * v + k] = c[k];
}

void CustomWalls::cw_setVertexColor4(const Value& handle, std::span<const Value> rgba) {
    const auto h = find(handle);
    if (!h) return;
    std::array<double, 16> next{};
    for (std::size_t i = 0; i < 16; ++i) next[i] = component(at(rgba, i));
    records_[*h]->colors = next;
}

void CustomWalls::cw_setVertexColor4Same(const Value& handle, const Value& r, const Value& g, const Value& b,
                                         const Value& a) {
    const auto h = find(handle);
    if (!h) return;
    const double c[4] = {component(r), component(g), component(b), component(a)};
    for (int v = 0; v < 4; ++v) {
        for (int k = 0; k < 4; ++k) records_[*h]->colors[4 * v + k] = c[k];
    }
}

void CustomWalls::cw_setCollision(const Value& handle, const Value& value) {
    if (const auto h = find(handle)) records_[*h]->collision = value;
}
void CustomWalls::cw_setDeadly(const Value& handle, const Value& value) {
    // Stored as the script's own value; whether it counts as true is decided in
    // `handle_collision`.
    if (const auto h = find(handle)) records_[*h]->deadly = value;
}
void CustomWalls::cw_setKillingSide(const Value& handle, const Value& side) {
    if (const auto h = find(handle)) records_[*h]->killing_side = side;
}

std::optional<Value> CustomWalls::cw_getCollision(const Value& handle) const {
    // An empty result means a bad handle, which keeps it apart from a stored nil.
    if (const auto h = find(handle)) return records_[*h]->collision;
    return std::nullopt;
}
std::optional<Value> CustomWalls::cw_getDeadly(const Value& handle) const {
    if (const auto h = find(handle)) return records_[*h]->deadly;
    return std::nullopt;
}
std::optional<Value> CustomWalls::cw_getKillingSide(const Value& handle) const {
    if (const auto h = find(handle)) return records_[*h]->killing_side;
    return std::nullopt;
}

std::optional<std::array<double, 2>> CustomWalls::cw_getVertexPos(const Value& handle, const Value& vertex) const {
    const auto h = find(handle);
    if (!h) return std::nullopt;
    const int v = vertex_index(vertex);
    const auto& vs = records_[*h]->vertices;
    return std::array<double, 2>{vs[2 * v], vs[2 * v + 1]};
}

std::optional<std::array<double, 8>> CustomWalls::cw_getVertexPos4(const Value& handle) const {
    if (const auto h = find(handle)) return records_[*h]->vertices;
    return std::nullopt;
}

void CustomWalls::cw_clear() {
    // Leaves just the unused slot 0, so the next `create` grows from nothing and numbers its walls
    // as after any other clear.
    records_.assign(1, std::nullopt);
    free_handles_.clear();
    highest_handle_ = 0;
}

// Returns true when the player dies. Up to three passes run: the first kills or pushes, the second
// pushes once more, and the third kills if a wall still holds the player. For example, a push out
// of one wall may land the player in a wall visited earlier; the second pass handles that one. The
// order of the walls therefore affects the outcome.
bool CustomWalls::handle_collision(double movement_dir, double radius, player::Player& player, double frametime) {
    const double r2 = radius * radius;
    const auto contains_player = [&](const CustomWall& w) {
        // Read anew for each wall, because a push by an earlier one may have moved the player.
        const auto pos = player.get_position();
        return math::point_in_polygon(w.vertices, pos.x, pos.y);
    };

    bool hit = false;
    bool dies = false;
    iter([&](std::uint32_t, CustomWall& w) {
        // Once the player dies the remaining walls do nothing, so no later push follows.
        if (dies || !w.collides() || !contains_player(w)) return;
        // The push comes last on purpose of the short circuit: after a swap, or in a deadly wall,
        // the player dies without being pushed.
        if (player.get_just_swapped() || w.deadly.truthy() ||
            player.cw_push(movement_dir, radius, w, r2, frametime)) {
            dies = true;
            return;
        }
        hit = true;
    });
    if (dies) return true;
    // No wall held the player, so nothing was pushed and the other passes have nothing to settle.
    if (!hit) return false;

    hit = false;
    iter([&](std::uint32_t, CustomWall& w) {
        if (dies || !w.collides() || !contains_player(w)) return;
        // Neither the swap nor `deadly` is asked about here; the push alone decides.
        if (player.cw_push(movement_dir, radius, w, r2, frametime)) {
            dies = true;
            return;
        }
        hit = true;
    });
    if (dies) return true;
    if (!hit) return false;

    bool inside = false;
    // No more pushes: being inside any colliding wall now is death.
    iter([&](std::uint32_t, CustomWall& w) {
        if (!inside && w.collides() && contains_player(w)) inside = true;
    });
    return inside;
}

void CustomWalls::update_old_vertices() {
    iter([](std::uint32_t, CustomWall& w) {
        // A wall without collision keeps the old vertices it had, even if it moves, until this
        // runs while it collides.
        if (w.collides()) w.old_vertices = w.vertices;
    });
}

void CustomWalls::draw(dynamic_quads::Quads& quads) const {
    // Goes by internal handle, not by age: with no wall destroyed, the first 32 after a clear
    // enter the batch newest first. Collision plays no part, so walls without it are drawn too.
    for (std::uint32_t h = 1; h <= highest_handle_; ++h) {
        const auto& rec = records_[h];
        if (!rec || !rec->visible) continue;
        const auto& v = rec->vertices;
        const auto& c = rec->colors;
        const std::optional<double> more[12] = {c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]};
        quads.add_quad(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], c[0], c[1], c[2], c[3], more);
    }
}

}  // namespace qv::compat::game21::custom_walls
