/*
 * Checks mesh validation by breaking a mesh that passes and reading the refusal. Two builders
 * supply the meshes: a hand-written one of seven loops, and a large one that repeats it with
 * shifted indices and splits it between two objects. Each table entry pairs a function that does
 * the damage with the text expected in the error. The small test looks for a part of the message,
 * the large one compares the whole. Both start each entry from an undamaged mesh, so faults never
 * add up between entries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/mesh/mesh_validation.h"
#include "core/mesh/shared_mesh.h"

namespace {

// A quad and a triangle sharing the edge 1-2.
SharedMesh ValidMesh() {
    // Loops 0..3 are the quad and loops 4..6 the triangle 1, 4, 2. The counts set further down
    // must match these arrays: 15 floats for 5 vertices, 12 indices for 6 edges, 14 UV floats for
    // 7 loops.
    SharedMesh m;
    MeshTopology3D* t = m.EditTopology();
    t->positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0};
    t->loop_verts = {0, 1, 2, 3, 1, 4, 2};
    t->poly_sizes = {4, 3};
    t->edges = {0, 1, 1, 2, 2, 3, 3, 0, 1, 4, 4, 2};
    m.V = 5;
    m.L = 7;
    m.P = 2;
    m.E = 6;
    m.uvs.assign(14, 0.0f);
    m.seams.assign(6, 0);
    m.SealTopology();
    // Runs after the counts are set, since the default object takes its ranges from them; the
    // object cases below index objects[0] and need it to exist.
    m.EnsureDefaultObjectInitialized();
    return m;
}

TEST(MeshValidation, AcceptsAWellFormedMesh) {
    auto r = vesk_uv::ValidateMeshTopology(ValidMesh());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(vesk_uv::ValidateMeshTopology(SharedMesh()).ok) << "the empty mesh is valid";
}

TEST(MeshValidation, RefusesMalformedMeshesWithAClearMessage) {
    struct Case {
        const char* name;
        // Topology is changed through EditTopology(), while counts, UVs, seams and objects are
        // plain members changed directly.
        std::function<void(SharedMesh&)> damage;
        const char* expect;  // part of the message
    };
    // The values sit just past a limit. Vertex index 5 is the first beyond 0..4; sizes 4 + 4 = 8
    // overrun the 7 loops, and 3 + 3 = 6 falls one short.
    const Case cases[] = {
        {"vertex index out of range", [](SharedMesh& m) { m.EditTopology()->loop_verts[5] = 5; }, "vertex index 5"},
        {"negative vertex index", [](SharedMesh& m) { m.EditTopology()->loop_verts[0] = -1; }, "vertex index -1"},
        {"negative polygon size", [](SharedMesh& m) { m.EditTopology()->poly_sizes[1] = -3; }, "-3 corners"},
        {"two-corner polygon", [](SharedMesh& m) { m.EditTopology()->poly_sizes[1] = 2; }, "2 corners"},
        {"sizes past the loop count", [](SharedMesh& m) { m.EditTopology()->poly_sizes[1] = 4; }, "more than"},
        {"sizes short of the loop count", [](SharedMesh& m) { m.EditTopology()->poly_sizes[0] = 3; }, "add up to 6"},
        {"size sum past 2^31",
         [](SharedMesh& m) {
             // The two sizes add up to 4294967294, which a signed 32-bit sum would wrap to -2, so
             // the total has to be held wider or checked before each addition.
             m.EditTopology()->poly_sizes = {0x7FFFFFFF, 0x7FFFFFFF};
         },
         "more than"},
        {"count above int32", [](SharedMesh& m) { m.L = 0x80000000u; }, "exceed"},
        {"count mismatch", [](SharedMesh& m) { m.V = 6; }, "position floats"},
        {"edge out of range", [](SharedMesh& m) { m.EditTopology()->edges[3] = 9; }, "edge 1"},
        {"degenerate edge", [](SharedMesh& m) { m.EditTopology()->edges[3] = 1; }, "to itself"},
        {"short UVs", [](SharedMesh& m) { m.uvs.resize(13); }, "UV floats"},
        {"short seams", [](SharedMesh& m) { m.seams.resize(5); }, "seam flags"},
        {"object range wraps",
         [](SharedMesh& m) {
             // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which lies inside the 7 loops; only a check
             // that does not wrap sees the range as outside.
             m.objects[0].loop_first = 0xFFFFFFFFu;
             m.objects[0].loop_count = 2;
         },
         "ranges outside"},
        {"active object out of range", [](SharedMesh& m) { m.active_object = 3; }, "active object"},
        {"NaN position",
         [](SharedMesh& m) { m.EditTopology()->positions[4] = std::numeric_limits<float>::quiet_NaN(); },
         "1 position values are not finite"},
        {"infinite positions",
         [](SharedMesh& m) {
             // The first and the last float are hit, with opposite signs, so the scan must cover
             // the whole array and count both infinities.
             m.EditTopology()->positions[0] = std::numeric_limits<float>::infinity();
             m.EditTopology()->positions[14] = -std::numeric_limits<float>::infinity();
         },
         "2 position values are not finite"},
        {"NaN active UV", [](SharedMesh& m) { m.uvs[3] = std::numeric_limits<float>::quiet_NaN(); },
         "1 UV values are not finite"},
        {"infinite UV in a set",
         [](SharedMesh& m) {
             // The set gets its full 14 floats first, so that its length is right and the infinity
             // is the only fault.
             m.objects[0].uv_sets.resize(1);
             m.objects[0].uv_sets[0].uvs.assign(14, 0.0f);
             m.objects[0].uv_sets[0].uvs[9] = std::numeric_limits<float>::infinity();
         },
         "1 UV values are not finite"},
    };
    for (const Case& c : cases) {
        SharedMesh m = ValidMesh();
        c.damage(m);
        auto r = vesk_uv::ValidateMeshTopology(m);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.error.find(c.expect), std::string::npos) << c.name << ": " << r.error;
        // rfind with start position 0 can only match at the very beginning, which makes this a
        // prefix test.
        EXPECT_EQ(r.error.rfind("Invalid mesh: ", 0), 0u) << c.name;
    }
}

// Meshes this big are scanned by the team; the refusal must still name the
// first fault exactly as the walk over a small mesh does.
SharedMesh ManyCopies(uint32_t copies) {
    SharedMesh one = ValidMesh();
    SharedMesh m;
    MeshTopology3D* t = m.EditTopology();
    const MeshTopology3D& s = *one.topology;
    for (uint32_t c = 0; c < copies; ++c) {
        const int32_t base = static_cast<int32_t>(5 * c);
        // Only x moves, since i % 3 == 0 picks the first float of each vertex. Copy 2 is shifted
        // by 6; one copy spans x from 0 to 2, so neighbours do not touch.
        for (size_t i = 0; i < s.positions.size(); ++i) t->positions.push_back(s.positions[i] + float(3 * c) * (i % 3 == 0));
        for (int32_t v : s.loop_verts) t->loop_verts.push_back(v + base);
        for (int32_t n : s.poly_sizes) t->poly_sizes.push_back(n);
        for (int32_t v : s.edges) t->edges.push_back(v + base);
    }
    m.V = 5 * copies;
    m.L = 7 * copies;
    m.P = 2 * copies;
    m.E = 6 * copies;
    m.uvs.assign(2 * m.L, 0.5f);
    m.seams.assign(m.E, 0);
    m.SealTopology();
    // Two objects, each with a UV set of its own.
    for (uint32_t k = 0; k < 2; ++k) {
        MeshObjectSlice o;
        o.id = k;
        o.name = "Part" + std::to_string(k);
        // Each object owns half of the copies, so the number of copies must be even for the two to
        // cover everything. With 60000 copies, object 1 starts at vertex 150000.
        o.vert_first = k * 5 * (copies / 2);
        o.vert_count = 5 * (copies / 2);
        o.loop_first = k * 7 * (copies / 2);
        o.loop_count = 7 * (copies / 2);
        o.poly_first = k * 2 * (copies / 2);
        o.poly_count = 2 * (copies / 2);
        o.edge_first = k * 6 * (copies / 2);
        o.edge_count = 6 * (copies / 2);
        UVChannelData set;
        set.name = "UVMap";
        set.uvs.assign(2ull * o.loop_count, 0.25f);
        o.uv_sets.push_back(std::move(set));
        m.objects.push_back(std::move(o));
    }
    m.EnsureDefaultObjectInitialized();
    return m;
}

TEST(MeshValidation, LargeMeshRefusalsNameTheFirstFault) {
    constexpr uint32_t kCopies = 60000;  // 420,000 loops, 360,000 edges
    // These come to 300,000 vertices, 420,000 loops, 120,000 polygons and 360,000 edges; the
    // expected messages are built from them.
    const uint64_t V = 5 * kCopies, L = 7 * kCopies, P = 2 * kCopies, E = 6 * kCopies;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto n = [](uint64_t v) { return std::to_string(v); };
    struct Case {
        const char* name;
        std::function<void(SharedMesh&)> damage;
        std::string expect;  // the whole message
    };
    const Case cases[] = {
        {"two loops out of range: the first is named",
         [&](SharedMesh& m) {
             // Both faults lie near the end, and the message must name the lower loop, 419997,
             // with index 300000 outside 0..299999, whichever is found first.
             m.EditTopology()->loop_verts[L - 3] = int32_t(V);
             m.EditTopology()->loop_verts[L - 1] = -4;
         },
         "loop " + n(L - 3) + " has vertex index " + n(V) + " outside 0.." + n(V - 1)},
        {"negative loop index", [&](SharedMesh& m) { m.EditTopology()->loop_verts[L - 2] = -4; },
         "loop " + n(L - 2) + " has vertex index -4 outside 0.." + n(V - 1)},
        {"two-corner polygon at the end", [&](SharedMesh& m) { m.EditTopology()->poly_sizes[P - 1] = 2; },
         "polygon " + n(P - 1) + " has 2 corners"},
        {"sizes short by one", [&](SharedMesh& m) { m.EditTopology()->poly_sizes[P - 2] = 3; },
         "polygon sizes add up to " + n(L - 1) + ", not " + n(L) + " loops"},
        {"sizes past the loops", [&](SharedMesh& m) { m.EditTopology()->poly_sizes[P - 1] = 4; },
         "polygon sizes add up to more than the " + n(L) + " loops"},
        {"edge to itself after an edge out of range",
         [&](SharedMesh& m) {
             // Edge E - 2 is the fifth edge of the last copy, 1-4 before the shift, so its intact
             // end is vertex 1 + 5 * 59999 = 299996. The self-joined edge after it must not be
             // reported instead.
             m.EditTopology()->edges[2 * (E - 2) + 1] = -1;
             m.EditTopology()->edges[2 * (E - 1) + 1] = m.EditTopology()->edges[2 * (E - 1)];
         },
         "edge " + n(E - 2) + " joins vertex indices " + n(1 + 5 * (kCopies - 1)) + " and -1 outside 0.." + n(V - 1)},
        {"position NaNs are counted",
         [&](SharedMesh& m) {
             m.EditTopology()->positions[7] = nan;
             m.EditTopology()->positions[3 * V - 1] = -std::numeric_limits<float>::infinity();
         },
         "2 position values are not finite numbers"},
        {"UV NaNs in both objects' sets and the active UVs are counted",
         [&](SharedMesh& m) {
             // The three NaNs sit in three separate arrays, so the count must be summed over both
             // objects' sets and the active UVs.
             m.objects[0].uv_sets[0].uvs[1] = nan;
             m.objects[1].uv_sets[0].uvs.back() = nan;
             m.uvs[2 * L - 1] = nan;
         },
         "3 UV values are not finite numbers"},
    };
    // Built once because it is large. Copies share its topology until a damage function calls
    // EditTopology(), which then copies the record and leaves this one intact.
    const SharedMesh intact = ManyCopies(kCopies);
    {
        // The undamaged mesh has to pass first; otherwise the refusals below could come from the
        // builder and not from the damage.
        const vesk_uv::MeshValidationResult r = vesk_uv::ValidateMeshTopology(intact);
        EXPECT_TRUE(r.ok) << r.error;
    }
    for (const Case& c : cases) {
        SharedMesh m = intact;
        c.damage(m);
        const vesk_uv::MeshValidationResult r = vesk_uv::ValidateMeshTopology(m);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, "Invalid mesh: " + c.expect) << c.name;
    }
}

}  // namespace
