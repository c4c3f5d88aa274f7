/*
 * Checks the growing vertex batches for quads and triangles and the per-instance attributes
 * attached to them. Shapes are written through `add_quad` and `add_tris`, with colours given from
 * 0 to 255 and stored as floats from 0 to 1. A full batch doubles its capacity and keeps what it
 * held, while clearing resets only the used count. Instance values live in meshes of their own,
 * which the batch's mesh must still refer to after either side has been replaced. The only draws
 * made are of an empty batch.
 */
#include <gtest/gtest.h>

#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/dynamic_tris.hpp"

namespace qv::compat::game21 {
namespace {

using dynamic_quads::Quads;
using dynamic_tris::Tris;
using platform::Vertex;
using O = std::optional<double>;

void expect_colour(const Vertex& v, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(v.r, r);
    EXPECT_FLOAT_EQ(v.g, g);
    EXPECT_FLOAT_EQ(v.b, b);
    EXPECT_FLOAT_EQ(v.a, a);
}

TEST(Quads, StartsWithRoomForSixtyFourQuadsOfWhiteRecords) {
    Quads q;
    EXPECT_EQ(q.capacity(), 64u);
    EXPECT_EQ(q.vertices().size(), 256u);
    EXPECT_EQ(q.used(), 0u);
    const Vertex& v = q.vertices()[255];
    EXPECT_EQ(v.x, 0);
    expect_colour(v, 1, 1, 1, 1);
    ASSERT_EQ(q.indices().size(), 384u);
    // Each quad has six indices for its four vertices. The second one becomes the triangles 4, 5,
    // 6 and 4, 7, 6, which share the diagonal from 4 to 6.
    std::vector<std::uint32_t> second(q.indices().begin() + 6, q.indices().begin() + 12);
    EXPECT_EQ(second, (std::vector<std::uint32_t>{4, 5, 6, 4, 7, 6}));
    q.draw();  // empty: no GL needed, nothing drawn
    q.draw_instanced(4);
}

TEST(Quads, SixtyFifthQuadGrowsTheBatchAndKeepsWhatWasWritten) {
    Quads q;
    // The attribute is set before the batch grows, so that the end of the test can tell whether
    // growth carried it over.
    q.set_instance_attribute_array("instance_color", "floatvec4", 4, {{1, 0, 0, 1}, {0, 1, 0, 1}});
    const platform::Mesh* before = &q.mesh();
    for (int i = 0; i < 64; ++i) q.add_quad(i, 0, i + 1, 0, i + 1, 1, i, 1, 10, 20, 30, 255);
    // Exactly 64 quads fit, so filling the batch to the brim must not yet replace the mesh.
    EXPECT_EQ(&q.mesh(), before);
    q.add_quad(100, 100, 101, 100, 101, 101, 100, 101, 255, 0, 0, 255);
    EXPECT_EQ(q.capacity(), 128u);
    EXPECT_EQ(q.vertices().size(), 512u);
    EXPECT_EQ(q.indices().size(), 768u);
    // Index 384 is 64 * 6, the first of quad 65, and it points at vertex 64 * 4 = 256.
    EXPECT_EQ(q.indices()[384], 256u);
    EXPECT_EQ(q.mesh().vertex_count(), 512u);
    EXPECT_EQ(q.mesh().indices(), q.indices());
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(q.vertices()[4 * i].x, i);
        EXPECT_EQ(q.vertices()[4 * i + 2].y, 1);
        expect_colour(q.vertices()[4 * i + 3], 10 / 255.f, 20 / 255.f, 30 / 255.f, 1);
    }
    EXPECT_EQ(q.vertices()[256].x, 100);
    ASSERT_EQ(q.mesh().attached().count("instance_color"), 1u);
    EXPECT_EQ(q.mesh().attached().at("instance_color"), q.instances().meshes().at("instance_color"));
}

TEST(Quads, ClearKeepsStorageAndRewritesInPlace) {
    Quads q;
    // Seventy quads force one growth, so the capacity of 128 seen after `clear` is the grown one,
    // not the initial 64.
    for (int i = 0; i < 70; ++i) q.add_quad(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0);
    q.clear();
    EXPECT_EQ(q.used(), 0u);
    EXPECT_EQ(q.capacity(), 128u);
    q.add_quad(5, 6, 7, 8, 9, 10, 11, 12, 255, 255, 255, 255);
    EXPECT_EQ(q.vertices()[3].x, 11);
    EXPECT_EQ(q.vertices()[4].x, 1);  // the old second quad is still there, unused
}

TEST(Quads, MissingCornerColoursTakeCornerZerosComponents) {
    Quads q;
    q.add_quad(0, 0, 1, 0, 1, 1, 0, 1, 51, 102, 153, 204);
    for (int c = 0; c < 4; ++c) expect_colour(q.vertices()[c], 0.2f, 0.4f, 0.6f, 0.8f);

    // The optional list starts at corner 1, with four components per corner. A single entry is
    // thus the red of corner 1, and everything left out comes from corner 0.
    const O only_red[] = {O(255)};
    q.add_quad(0, 0, 1, 0, 1, 1, 0, 1, 51, 102, 153, 204, only_red);
    expect_colour(q.vertices()[4], 0.2f, 0.4f, 0.6f, 0.8f);
    expect_colour(q.vertices()[5], 1.0f, 0.4f, 0.6f, 0.8f);
    expect_colour(q.vertices()[6], 0.2f, 0.4f, 0.6f, 0.8f);

    // A given 0 is not a missing value: corner 1 becomes black with alpha 0. Corner 2 replaces
    // only green, and corner 3 gets red 25.5 / 255 = 0.1 and alpha 127.5 / 255 = 0.5.
    const O all[] = {O(0), O(0), O(0), O(0), O(), O(255), O(), O(), O(25.5), O(), O(), O(127.5)};
    q.add_quad(0, 0, 1, 0, 1, 1, 0, 1, 51, 102, 153, 204, all);
    expect_colour(q.vertices()[9], 0, 0, 0, 0);
    expect_colour(q.vertices()[10], 0.2f, 1.0f, 0.6f, 0.8f);
    expect_colour(q.vertices()[11], 0.1f, 0.4f, 0.6f, 0.5f);

    // Three corners of four components allow twelve entries. A thirteenth is refused even though
    // all of them are empty.
    const O too_many[13] = {};
    EXPECT_THROW(q.add_quad(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, too_many), std::invalid_argument);
}

TEST(Tris, EightySixthTriangleGrowsTheBatchToFiveHundredTenVertices) {
    Tris t;
    // The capacity counts vertices here, not triangles: 255 is room for 85 triangles, and doubling
    // gives 510.
    EXPECT_EQ(t.capacity(), 255u);
    for (int i = 0; i < 85; ++i) t.add_tris(i, 0, i, 1, i, 2, 255, 0, 0, 255);
    EXPECT_EQ(t.capacity(), 255u);
    // Red 0 and green 255 apply to the second vertex, which takes blue and alpha from the first
    // and so turns green. The third vertex has no entries and stays red.
    const O green[] = {O(0), O(255)};
    t.add_tris(9, 9, 9, 9, 9, 9, 255, 0, 0, 255, green);
    EXPECT_EQ(t.capacity(), 510u);
    EXPECT_EQ(t.vertices().size(), 510u);
    EXPECT_EQ(t.mesh().vertex_count(), 510u);
    EXPECT_EQ(t.vertices()[3 * 84 + 2].y, 2);
    EXPECT_EQ(t.vertices()[255].x, 9);
    expect_colour(t.vertices()[256], 0, 1, 0, 1);
    expect_colour(t.vertices()[257], 1, 0, 0, 1);
    expect_colour(t.vertices()[300], 1, 1, 1, 1);
}

TEST(InstanceAttributes, NewMeshOnlyWhenTheCountOfInstancesChanges) {
    Tris t;
    auto values = [](int n) {
        std::vector<std::vector<double>> v;
        for (int i = 0; i < n; ++i) v.push_back({double(i), double(-i)});
        return v;
    };
    t.set_instance_attribute_array("instance_position", "floatvec2", 3, values(5));
    auto first = t.instances().meshes().at("instance_position");
    EXPECT_EQ(first->vertex_count(), 5u);
    t.set_instance_attribute_array("instance_position", "floatvec2", 3, values(3));
    auto second = t.instances().meshes().at("instance_position");
    EXPECT_NE(second, first);
    EXPECT_EQ(t.mesh().attached().at("instance_position"), second);
    // Three instances replace three, so the values are rewritten in the existing mesh, and the
    // pointer taken earlier sees them.
    t.set_instance_attribute_array("instance_position", "floatvec2", 3, {{7, 8}, {9, 10}, {11, 12}});
    EXPECT_EQ(t.instances().meshes().at("instance_position"), second);
    EXPECT_EQ(second->values(), (std::vector<float>{7, 8, 9, 10, 11, 12}));

    EXPECT_EQ(t.instances().limit(10), 3);
    // Each instance supplies two components, fewer than either of these formats names.
    EXPECT_THROW(t.set_instance_attribute_array("c", "floatvec3", 4, values(1)), std::invalid_argument);
    EXPECT_THROW(t.set_instance_attribute_array("c", "floatvec4", 4, values(1)), std::invalid_argument);
}

}  // namespace
}  // namespace qv::compat::game21
