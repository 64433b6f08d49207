// Organic valley and ridge fields and the seam costs they lead to.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "core/seams/analysis/imported_edge_masks.h"
#include "core/seams/organic/organic_fields.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;
using vadura_didaru::PrecomputedHighMesh;
namespace ef = vadura_didaru::edge_flags;

// Holds the buffers the passes hand to each other. Run keeps their order: stage 0 fills pre, the
// edge masks are derived from it, the prepass reads the masks, and the field pass reads all of
// them.
struct OrganicRun {
    SharedMesh mesh;
    SelectionState sel;
    AutoSeamConfig cfg;
    PrecomputedHighMesh pre;
    vadura_didaru::HardSurfacePrepass prepass;
    std::vector<uint8_t> hard, material, quad, surfaceVerts;
    vadura_didaru::ProxyBVH bvh;
    vadura_didaru::SymmetryInfo symmetry;
    std::vector<float> valley, ridge;

    uint64_t triangleCount = 0;  // when set, the active triangle count the later passes see

    // The selection's topology is built from the mesh as it is now. A test that edits the mesh
    // afterwards has to build it again before Run.
    explicit OrganicRun(SharedMesh m) : mesh(std::move(m)) { sel.BuildTopology(mesh, true); }
    void Run(bool withPrepass = true) {
        vadura_didaru::RunStage0_Precompute(mesh, sel, cfg, pre, nullptr, nullptr);
        // Replaced only after stage 0, so the geometry stays the same and just the later passes
        // see another count.
        if (triangleCount) pre.active_tri_count = triangleCount;
        vadura_didaru::DetectImportedHardNormalEdges(mesh, sel, pre, cfg.hardNormals, hard);
        material.assign(mesh.E, 0);
        vadura_didaru::DetectVirtualQuadDiagonals(sel, pre, quad);
        // Cleared here, like bvh and symmetry below, so that a second Run on the same object
        // doesn't start from the previous results.
        prepass = {};
        if (withPrepass)
            vadura_didaru::RunHardSurfacePrimitiveAndBevelPrepass(mesh, sel, cfg, pre, hard, material, quad, prepass);
        bvh = {};
        symmetry = {};
        vadura_didaru::ComputeOrganicHighMeshFields(mesh, sel, cfg, pre, prepass, hard, material, quad, surfaceVerts,
                                                    bvh, symmetry, valley, ridge);
    }
    uint32_t Edge(int32_t a, int32_t b) const { return uint32_t(EdgeOf(mesh, a, b)); }
};

// Checks that hold for any input. A failed ASSERT leaves only this helper, not the calling test;
// the sizes are asserted first so the loops can't index past an array.
void ExpectSound(const OrganicRun& r, const char* name) {
    const PrecomputedHighMesh& pre = r.pre;
    ASSERT_EQ(r.valley.size(), r.mesh.E) << name;
    ASSERT_EQ(r.ridge.size(), r.mesh.E) << name;
    ASSERT_EQ(r.surfaceVerts.size(), r.mesh.V) << name;
    ASSERT_EQ(pre.edge_cut_cost.size(), r.mesh.E) << name;
    ASSERT_EQ(pre.vert_feature_max.size(), r.mesh.V) << name;
    for (uint32_t e = 0; e < r.mesh.E; ++e) {
        for (float x : {r.valley[e], r.ridge[e], pre.edge_cut_cost[e], pre.edge_feature[e], pre.edge_sharpness[e],
                        pre.edge_feature_weight[e], pre.edge_cost_scale[e], pre.edge_signed_curvature[e]})
            ASSERT_TRUE(std::isfinite(x)) << name << " edge " << e;
        EXPECT_GE(r.valley[e], 0.0f);
        EXPECT_LT(r.valley[e], 1.0f);
        EXPECT_GE(r.ridge[e], 0.0f);
        EXPECT_LT(r.ridge[e], 1.0f);
        // An edge without a first polygon belongs to no face, so its cost need not be positive.
        if (pre.edge_poly0[e] != vadura_didaru::kNoId) {
            EXPECT_GT(pre.edge_cut_cost[e], 0.0f) << name;
        }
        EXPECT_GE(pre.edge_feature_weight[e], 1.0f);
    }
    // One test covers three components: an infinity or NaN in any of them makes the sum
    // non-finite.
    for (const Vec3f& n : pre.poly_normal_smooth) ASSERT_TRUE(std::isfinite(n.x + n.y + n.z)) << name;
    for (const Vec3f& n : pre.vert_normal_smooth) ASSERT_TRUE(std::isfinite(n.x + n.y + n.z)) << name;
    for (float x : pre.poly_edge_weight_mean) ASSERT_TRUE(std::isfinite(x)) << name;
}

TEST(SeamOrganic, DiffusionDepths) {
    struct Case {
        float scale, unit;
        int rings, n1, n2, n3;
    };
    // Rings 0 and 1 give the same depths, while 3 rings at scale 100 raise only n1, from 3 to 5.
    // In the last row scale over unit is 3e38, just below the float limit, and the depths must
    // still stop at 6, 14 and 28.
    const Case cases[] = {
        {15.0f, 1.0f, 1, 1, 3, 6},      {15.0f, 1.0f, 0, 1, 3, 6},    {100.0f, 1.0f, 1, 3, 10, 24},
        {100.0f, 1.0f, 0, 3, 10, 24},   {100.0f, 1.0f, 3, 5, 10, 24}, {1000.0f, 1.0f, 3, 6, 14, 28},
        {3.0e30f, 1e-8f, 1, 6, 14, 28},
    };
    for (const Case& c : cases) {
        const auto d = vadura_didaru::organic::DiffusionDepths(c.scale, c.unit, c.rings);
        EXPECT_EQ(d.n1, c.n1) << c.scale << " " << c.rings;
        EXPECT_EQ(d.n2, c.n2) << c.scale << " " << c.rings;
        EXPECT_EQ(d.n3, c.n3) << c.scale << " " << c.rings;
    }
}

TEST(SeamOrganic, BoxKeepsItsNormalsAndCutsItsCorners) {
    OrganicRun r(Cube(2.0f));
    r.Run();
    ExpectSound(r, "box");
    for (uint32_t p = 0; p < r.mesh.P; ++p) {
        // Compared exactly: smoothing must not blend normals across the box's sharp edges, not
        // even by a rounding error.
        EXPECT_EQ(r.pre.poly_normal_smooth[p].x, r.pre.poly_normal[p].x);
        EXPECT_EQ(r.pre.poly_normal_smooth[p].y, r.pre.poly_normal[p].y);
        EXPECT_EQ(r.pre.poly_normal_smooth[p].z, r.pre.poly_normal[p].z);
    }
    EXPECT_EQ(r.pre.params.surface_class, 1);
    EXPECT_EQ(r.pre.params.hard_surface_flag, 1);
    for (uint32_t e = 0; e < r.mesh.E; ++e) {
        // An edge of length 2 costs 0.016, while the same length inside a flat hard-surface sheet
        // costs 100.
        EXPECT_FLOAT_EQ(r.pre.edge_cut_cost[e], 0.008f * r.pre.edge_length[e]);
        EXPECT_TRUE(r.pre.edge_flags[e] & ef::kFeature);
        EXPECT_EQ(r.pre.edge_feature[e], 0.95f);
    }
}

TEST(SeamOrganic, FlatGridAndBoundary) {
    OrganicRun r(FlatGrid(8, 8));
    r.Run();
    ExpectSound(r, "flat");
    // One plane explains the whole sheet: hard-surface, and its inside is
    // the dearest place for a seam.
    EXPECT_EQ(r.pre.params.surface_class, 1);
    for (uint32_t e = 0; e < r.mesh.E; ++e) {
        const float len = r.pre.edge_length[e];
        if (r.pre.edge_flags[e] & ef::kOpenBoundary) {
            // The border is already open, so a seam along it is 5,000 times cheaper than one
            // through the inside.
            EXPECT_FLOAT_EQ(r.pre.edge_cut_cost[e], 0.01f * len);
            EXPECT_EQ(r.pre.edge_feature_weight[e], 1000000.0f);
        } else {
            EXPECT_EQ(r.prepass.edge_planar_interior[e], 1);
            EXPECT_FLOAT_EQ(r.pre.edge_cut_cost[e], 50.0f * len);
            EXPECT_EQ(r.pre.edge_feature_weight[e], 1.0f);
        }
        EXPECT_EQ(r.valley[e], 0.0f);
        EXPECT_EQ(r.ridge[e], 0.0f);
    }
}

TEST(SeamOrganic, OrganicFlatEdgeCost) {
    OrganicRun r(FlatGrid(8, 8));
    // The flat grid of the previous test is classed as hard-surface when left to itself. The set
    // mode overrides that, and the cost per unit falls from 50 to 1.45.
    r.cfg.mode = AutoSeamMode::Organic;
    r.Run();
    ExpectSound(r, "organic flat");
    EXPECT_EQ(r.pre.params.surface_class, 2);
    for (uint32_t e = 0; e < r.mesh.E; ++e) {
        // Skips edges with any of the four lowest flag bits set, so only plain inner edges are
        // compared.
        if (r.pre.edge_flags[e] & 0xF) continue;
        EXPECT_FLOAT_EQ(r.pre.edge_cut_cost[e], 1.45f * r.pre.edge_length[e]) << e;
        EXPECT_EQ(r.pre.edge_feature_weight[e], 1.0f);
    }
}

TEST(SeamOrganic, PlacementRowsAtTheirBounds) {
    // Balanced within |bias| <= 0.05; the valley row below, the ridge row above.
    struct Case {
        float bias;
        float costScale;
    };
    const float o = 0.5f, valley = 0.3f, ridge = 0.2f;
    // With o = 0.5 this is 0.875. The valley row is 1 - 0.225 * 0.389, about 0.912, so just past
    // the bound occlusion earns a smaller discount; the ridge row gives none and stays at 1.
    const float balanced = 1.0f - 0.25f * o;
    const float valleyRow = 1.0f - 0.45f * o * (0.35f + 0.65f * 0.06f);
    const Case cases[] = {{-0.05f, balanced}, {0.05f, balanced}, {0.0f, balanced}, {-0.06f, valleyRow}, {0.06f, 1.0f}};
    for (const Case& c : cases) {
        vadura_didaru::organic::CostSettings s;
        s.bias = c.bias;
        const auto t = vadura_didaru::organic::PlacementScore(s, false, valley, ridge, o);
        EXPECT_FLOAT_EQ(t.costScale, c.costScale) << c.bias;
        EXPECT_GT(t.factor, 0.0f) << c.bias;
        EXPECT_LE(t.factor, 0.92f) << c.bias;  // capped where there is a feature
    }
    // A hard shell ignores the bias.
    vadura_didaru::organic::CostSettings s;
    s.bias = -1.0f;
    // The hard shell gives 0.85. If the bias of -1 counted, the valley formula would give 1 - 0.45
    // * 0.5 = 0.775 instead.
    EXPECT_FLOAT_EQ(vadura_didaru::organic::PlacementScore(s, true, valley, ridge, o).costScale, 1.0f - 0.3f * o);
}

TEST(SeamOrganic, RawCurvatureWeightSwitchesAboveSixtyThousandTriangles) {
    // The same groove seen as 59,999, 60,000 and 60,001 active triangles:
    // the first two share the small-mesh weight, the last differs.
    auto fields = [](uint64_t triangles) {
        // The height grows by 0.12 per column on both sides of column 10, a shallow groove that
        // leaves the fields non-zero, so a change of weight can show.
        OrganicRun r(Grid(20, 10, [](int i, int) { return 0.12 * std::abs(i - 10); }));
        r.cfg.mode = AutoSeamMode::Organic;
        r.triangleCount = triangles;
        r.Run();
        // Both fields go into one vector, so a single comparison covers them.
        std::vector<float> both = r.valley;
        both.insert(both.end(), r.ridge.begin(), r.ridge.end());
        return both;
    };
    const std::vector<float> small = fields(60000);
    // The limit itself still belongs to the small meshes: 60,000 must equal 59,999 exactly, and
    // only 60,001 differs.
    EXPECT_EQ(fields(59999), small);
    EXPECT_NE(fields(60001), small);
}

TEST(SeamOrganic, GrooveIsValleyCreaseIsRidge) {
    struct Case {
        const char* name;
        double sign;
        bool valley;
    };
    const Case cases[] = {{"groove", 1.0, true}, {"ridge", -1.0, false}};
    for (const Case& c : cases) {
        // Both shapes are the same fold with the sign turned over. Each side slopes by about 19
        // degrees, so the normals turn by about 39 degrees at column 10.
        OrganicRun r(Grid(20, 10, [&](int i, int) { return c.sign * 0.35 * std::abs(i - 10); }));
        r.cfg.mode = AutoSeamMode::Organic;
        r.Run();
        ExpectSound(r, c.name);
        const uint32_t e = r.Edge(GridVertex(20, 10, 4), GridVertex(20, 10, 5));
        // The reference edge lies in the same rows but at column 4, in the middle of a plane
        // slope, where both fields must be exactly 0.
        const uint32_t flat = r.Edge(GridVertex(20, 4, 4), GridVertex(20, 4, 5));
        if (c.valley) {
            EXPECT_GT(r.valley[e], 0.3f) << c.name;
            EXPECT_GT(r.valley[e], r.ridge[e]) << c.name;
            // The sign convention: negative curvature for a valley, positive for a ridge.
            EXPECT_LT(r.pre.edge_signed_curvature[e], 0.0f) << c.name;
        } else {
            EXPECT_GT(r.ridge[e], 0.3f) << c.name;
            EXPECT_GT(r.ridge[e], r.valley[e]) << c.name;
            EXPECT_GT(r.pre.edge_signed_curvature[e], 0.0f) << c.name;
        }
        EXPECT_LT(r.pre.edge_cut_cost[e], r.pre.edge_cut_cost[flat]) << c.name;
        EXPECT_EQ(r.valley[flat], 0.0f) << c.name;
        EXPECT_EQ(r.ridge[flat], 0.0f) << c.name;
    }
}

// Quads of an nu x nv grid from `o` along u and v (normal u x v), each
// patch with its own vertices.
void AddPatch(std::vector<float>& pos, PolyList& polys, Vec3f o, Vec3f u, Vec3f v, int nu, int nv) {
    // Each patch starts its own index range. Neighbouring patches touch in space but share no
    // edge, so their rims are open borders.
    const int32_t base = int32_t(pos.size() / 3);
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i) {
            const Vec3f p = o + u * float(i) + v * float(j);
            pos.insert(pos.end(), {p.x, p.y, p.z});
        }
    // A row has nu + 1 vertices. In the 2 x 2 floor the centre is id(1, 1) = 3 + 1 = 4, which
    // holds only while the floor is the first patch added.
    auto id = [&](int i, int j) { return base + j * (nu + 1) + i; };
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) polys.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
}

// A 2 x 2 pit with walls 4 high (its floor centre is vertex 4) and, beside
// it, a wide open plate that sets the ray reach (a share of the box); the
// plate's first vertex.
int32_t AddCrevice(std::vector<float>& pos, PolyList& polys) {
    struct Patch {
        Vec3f o, u, v;
        int nu, nv;
    };
    // The floor comes first, then four walls. The order of u and v in each row turns the normal, u
    // x v, into the pit: the wall at x = 2 uses z x y, which points to -x.
    static const Patch kPit[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, 2}, {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2, 4},
        {{2, 0, 0}, {0, 0, 1}, {0, 1, 0}, 4, 2}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 4, 2},
        {{0, 2, 0}, {1, 0, 0}, {0, 0, 1}, 2, 4},
    };
    for (const Patch& p : kPit) AddPatch(pos, polys, p.o, p.u, p.v, p.nu, p.nv);
    // The floor has 9 vertices and the four walls 15 each, so the plate starts at 69.
    const int32_t plate = int32_t(pos.size() / 3);
    AddPatch(pos, polys, {10, -30, 0}, {1, 0, 0}, {0, 1, 0}, 60, 60);
    return plate;
}

TEST(SeamOrganic, CreviceOcclusion) {
    std::vector<float> pos;
    PolyList polys;
    const int32_t plate = AddCrevice(pos, polys);
    OrganicRun r(MakeMesh(pos, polys));
    r.Run();
    ExpectSound(r, "crevice");
    std::vector<float> occl;
    // Computed once more from the state Run left behind, because Run doesn't hand out the
    // occlusion values; it needs the surface vertices and the ray tree of that run.
    vadura_didaru::organic::VertexOcclusion(r.mesh, r.pre, r.surfaceVerts, r.bvh, occl);
    EXPECT_GT(occl[4], 0.85f);
    // Rows of the plate have 61 vertices, so this is its middle, (30, 30). Nothing stands above it
    // and the pit is far off, so no ray may hit.
    EXPECT_EQ(occl[size_t(plate + 30 * 61 + 30)], 0.0f);
    r.cfg.occlusionEnabled = false;
    const std::vector<float> before = r.pre.edge_cost_scale;
    r.Run();
    // The second run reuses the same object, so the scales of the first must be overwritten with 1
    // and not left in place.
    for (float s : r.pre.edge_cost_scale) EXPECT_EQ(s, 1.0f);
}

TEST(SeamOrganic, OcclusionSamplesAboveSixtyThreeThousandNineHundredNinetyNineVertices) {
    // The crevice of the test above padded with unused vertices (they touch
    // no polygon, so the surface, its box and its edges stay the same): at
    // 63,999 vertices every surface vertex casts its own rays, at 64,000
    // only every second one does and the others take spread values.
    std::vector<float> pos;
    PolyList polys;
    AddCrevice(pos, polys);
    const size_t used = pos.size() / 3;
    auto occlusionAt = [&](size_t vertices) {
        std::vector<float> padded = pos;
        // The extra vertices all lie at the origin and only raise the vertex count.
        padded.resize(3 * vertices, 0.0f);
        OrganicRun r(MakeMesh(padded, polys));
        r.Run();
        std::vector<float> occl;
        vadura_didaru::organic::VertexOcclusion(r.mesh, r.pre, r.surfaceVerts, r.bvh, occl);
        EXPECT_EQ(occl.size(), vertices);
        for (float o : occl) EXPECT_TRUE(o >= 0.0f && o <= 1.0f);
        // Cut back to the real vertices, because comparing vectors also compares their lengths.
        occl.resize(used);
        return occl;
    };
    // The reference runs at the real count of 69 + 3,721 = 3,790 vertices, far below the limit.
    const std::vector<float> direct = occlusionAt(used);
    EXPECT_EQ(occlusionAt(63999), direct);
    const std::vector<float> sampled = occlusionAt(64000);
    EXPECT_NE(sampled, direct);
    EXPECT_GT(sampled[4], 0.3f);  // the pit floor is still enclosed, its value spread
    EXPECT_LT(sampled[4], direct[4]);
}

TEST(SeamOrganic, DegenerateInputStaysFinite) {
    // Vertex 4 repeats vertex 1, so polygon {1, 4, 2} has no area. Vertex 6 lies 1e-9 from vertex
    // 0, which makes {0, 6, 3} a sliver, and edge 1-2 is used by four polygons.
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0, 1e-9f, 0, 0, 0.5f, 0.5f, 0};
    PolyList polys = {{0, 1, 2, 3}, {1, 4, 2}, {1, 5, 2}, {0, 6, 3}, {0, 7, 1}, {7, 1, 2}, {3, 2, 7}};
    for (bool prepass : {true, false}) {
        OrganicRun r(MakeMesh(pos, polys));
        r.Run(prepass);
        ExpectSound(r, prepass ? "degenerate" : "degenerate without prepass");
    }
    OrganicRun empty(MakeMesh({}, {}));
    empty.Run();
    EXPECT_TRUE(empty.valley.empty());
}

TEST(SeamOrganic, MirroredCostsAreEven) {
    // The height depends on the square of i - 20, so columns 20 - k and 20 + k match. The sine
    // along j gives the surface features that run across the mirror.
    OrganicRun r(Grid(40, 20, [](int i, int j) { return std::exp(-0.02 * (i - 20) * (i - 20)) * std::sin(0.4 * j) * 3.0; }));
    r.cfg.mode = AutoSeamMode::Organic;
    // Centre the grid on x = 0 so the world-origin plane is the mirror.
    {
        SharedMesh& m = r.mesh;
        auto* t = m.EditTopology();
        // Moves x from 0..40 to -20..20; only each third float is an x. The topology is sealed and
        // the selection rebuilt because the constructor built it from the unshifted mesh.
        for (size_t v = 0; v < t->positions.size(); v += 3) t->positions[v] -= 20.0f;
        m.SealTopology();
        r.sel.BuildTopology(m, true);
    }
    r.Run();
    ExpectSound(r, "mirrored");
    ASSERT_EQ(r.symmetry.detected, 1);
    EXPECT_EQ(r.symmetry.axis, 0);
    uint32_t pairs = 0;
    for (uint32_t e = 0; e < r.mesh.E; ++e) {
        const uint32_t m = r.symmetry.edge_mirror[e];
        // Leaves out edges without a partner, edges that are their own mirror image, and pairs
        // where either side has one of the four low flag bits.
        if (m >= r.mesh.E || m == e || (r.pre.edge_flags[e] & 0xF) || (r.pre.edge_flags[m] & 0xF)) continue;
        EXPECT_NEAR(r.pre.edge_cut_cost[e], r.pre.edge_cut_cost[m], 1e-4f * r.pre.edge_length[e]) << e;
        ++pairs;
    }
    // Guards against a pass with hardly anything compared; the grid has 1,660 edges.
    EXPECT_GT(pairs, 100u);
}

TEST(SeamOrganic, ThreadCountDoesNotMatter) {
    auto make = [] { return Sphere(64, 32); };
    // The single-threaded run is the reference. The vectors are compared exactly, so even a float
    // sum whose order depends on the thread count would fail here.
    omp_set_num_threads(1);
    OrganicRun ref(make());
    ref.Run();
    for (int t : {2, 8}) {
        omp_set_num_threads(t);
        OrganicRun cur(make());
        cur.Run();
        EXPECT_EQ(cur.valley, ref.valley) << t;
        EXPECT_EQ(cur.ridge, ref.ridge) << t;
        EXPECT_EQ(cur.pre.edge_cut_cost, ref.pre.edge_cut_cost) << t;
        EXPECT_EQ(cur.pre.edge_flags, ref.pre.edge_flags) << t;
        EXPECT_EQ(cur.pre.vert_signed_field, ref.pre.vert_signed_field) << t;
        EXPECT_EQ(cur.pre.poly_edge_weight_mean, ref.pre.poly_edge_weight_mean) << t;
    }
    // The thread count outlives this test, so it is set back to the number of processors for
    // whatever runs next.
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace
