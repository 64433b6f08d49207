#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/mesh/mesh_validation.h"
#include "core/mesh/shared_mesh.h"

namespace {

// A quad and a triangle sharing the edge 1-2.
SharedMesh ValidMesh() {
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
        std::function<void(SharedMesh&)> damage;
        const char* expect;  // part of the message
    };
    const Case cases[] = {
        {"vertex index out of range", [](SharedMesh& m) { m.EditTopology()->loop_verts[5] = 5; }, "vertex index 5"},
        {"negative vertex index", [](SharedMesh& m) { m.EditTopology()->loop_verts[0] = -1; }, "vertex index -1"},
        {"negative polygon size", [](SharedMesh& m) { m.EditTopology()->poly_sizes[1] = -3; }, "-3 corners"},
        {"two-corner polygon", [](SharedMesh& m) { m.EditTopology()->poly_sizes[1] = 2; }, "2 corners"},
        {"sizes past the loop count", [](SharedMesh& m) { m.EditTopology()->poly_sizes[1] = 4; }, "more than"},
        {"sizes short of the loop count", [](SharedMesh& m) { m.EditTopology()->poly_sizes[0] = 3; }, "add up to 6"},
        {"size sum past 2^31",
         [](SharedMesh& m) {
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
             m.EditTopology()->positions[0] = std::numeric_limits<float>::infinity();
             m.EditTopology()->positions[14] = -std::numeric_limits<float>::infinity();
         },
         "2 position values are not finite"},
        {"NaN active UV", [](SharedMesh& m) { m.uvs[3] = std::numeric_limits<float>::quiet_NaN(); },
         "1 UV values are not finite"},
        {"infinite UV in a set",
         [](SharedMesh& m) {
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
        EXPECT_EQ(r.error.rfind("Invalid mesh: ", 0), 0u) << c.name;
    }
}

}  // namespace
