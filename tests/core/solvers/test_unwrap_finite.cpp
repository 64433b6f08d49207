// The unwrap never stores a non-finite UV and never reports success over one:
// random small meshes that pass the topology validator, with ordinary and
// extreme (but finite) coordinates, are unwrapped whole and in part.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/mesh/mesh_validation.h"
#include "core/selection/selection_state.h"
#include "core/packing/uv_packer.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "tests/support/mesh_builders.h"

using namespace plyra::test;

namespace {

struct Rng {
    uint64_t s;
    uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
    uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }
};

// One coordinate: mostly ordinary, sometimes at the ends of the float range
// (huge, tiny, or equal to a neighbour's so that polygons degenerate).
double Coordinate(Rng& r, int regime) {
    const double sign = (r.Next() & 1) ? 1.0 : -1.0;
    switch (regime) {
        case 0: return sign * r.Unit() * 10.0;
        case 1: return sign * (0.5 + 0.5 * r.Unit()) * 3.0e38;
        case 2: return sign * r.Unit() * 1e-38;
        case 3: return (r.Next() & 1) ? sign * 3.0e38 * r.Unit() : sign * 1e-30 * r.Unit();
        default: return sign * std::ldexp(r.Unit(), int(r.Below(250)) - 125);
    }
}

// V = 20, P = 23 (19 triangles and 4 quads, L = 73), one object.
SharedMesh RandomMesh(Rng& r, int regime) {
    Builder b;
    for (int v = 0; v < 20; ++v) b.AddVertex(Coordinate(r, regime), Coordinate(r, regime), Coordinate(r, regime));
    for (int p = 0; p < 23; ++p) {
        const int size = p < 19 ? 3 : 4;
        std::vector<int32_t> poly;
        while (int(poly.size()) < size) {
            const int32_t v = int32_t(r.Below(20));
            bool seen = false;
            for (int32_t w : poly) seen |= w == v;
            if (!seen) poly.push_back(v);
        }
        b.polys.push_back(poly);
    }
    // UVs per vertex, so that the old layout joins the polygons into islands.
    std::vector<float> vu(20), vv(20);
    for (int v = 0; v < 20; ++v) {
        vu[size_t(v)] = float(r.Unit());
        vv[size_t(v)] = float(r.Unit());
    }
    for (const auto& poly : b.polys)
        for (int32_t v : poly) {
            b.uvs.push_back(vu[size_t(v)]);
            b.uvs.push_back(vv[size_t(v)]);
        }
    SharedMesh m = Finish(b);
    SetObjects(m, {{0, 23}});
    return m;
}

bool AllFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

static const int kTrials = std::getenv("UNWRAP_TRIALS") ? std::atoi(std::getenv("UNWRAP_TRIALS")) : 400;
TEST(UnwrapFinite, RandomValidatedMeshesNeverGetNonFiniteUVs) {
    Rng r{0x2545F4914F6CDD1Dull};
    int accepted = 0, succeeded = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const int regime = trial % 5;
        SharedMesh mesh = RandomMesh(r, regime);
        if (!vesk_uv::ValidateMeshTopology(mesh).ok) continue;
        ++accepted;
        for (int partial = 0; partial < 2; ++partial) {
            for (int slim : {0, 4, 32}) {
                SharedMesh m = mesh;
                SelectionState sel;
                sel.BuildTopology(m, false);
                if (partial) {
                    sel.poly_selected.assign(m.P, 0);
                    for (uint32_t p = 0; p < 12; ++p) sel.poly_selected[p] = 1;
                    sel.selected_poly_count = 12;
                }
                const std::vector<float> before = m.uvs;
                const bool ok = ConformalUnwrapper::Unwrap(m, sel, slim, SmartBleedConfig{}, nullptr, nullptr,
                                                           nullptr, {}, nullptr);
                EXPECT_TRUE(AllFinite(m.uvs)) << "trial " << trial << " regime " << regime << " partial "
                                              << partial << " slim " << slim << " ok " << ok;
                if (!ok) {
                    EXPECT_EQ(m.uvs, before) << "trial " << trial;
                }
                succeeded += ok ? 1 : 0;
            }
        }
    }
    EXPECT_GT(accepted, 300);
    EXPECT_GT(succeeded, 0);
}

// One vertex far out on an ordinary grid, so far that lengths overflow: the
// unwrap (with and without the relax), a relax on its own and the pack all
// end, and no UV becomes non-finite.
TEST(UnwrapFinite, OneFarVertexEndsEverySolver) {
    for (float far : {1e20f, 1e30f, 3e38f}) {
        SharedMesh mesh = MakeGrid(12, 8);
        mesh.EditTopology()->positions[3 * 40] = far;
        mesh.SealTopology();
        for (int slim : {0, 16}) {
            SharedMesh m = mesh;
            SelectionState sel;
            sel.BuildTopology(m, false);
            const std::vector<float> before = m.uvs;
            const bool ok = ConformalUnwrapper::Unwrap(m, sel, slim, SmartBleedConfig{}, nullptr, nullptr, nullptr,
                                                       {}, nullptr);
            EXPECT_TRUE(AllFinite(m.uvs)) << far << " " << slim;
            if (!ok) {
                EXPECT_EQ(m.uvs, before);
            }
        }
        SharedMesh m = mesh;
        SlimOptimizer o;
        o.Initialize(m, {});
        if (o.initialized) o.Iterate(m, 8, {}, SlimAxisMode::Both, false);
        EXPECT_TRUE(AllFinite(m.uvs)) << far;
        SelectionState sel;
        sel.BuildTopology(m, false);
        vesk_uv::packing::PackSettings st;
        st.timeLimitSec = 0.5f;
        const vesk_uv::packing::PackResult r = vesk_uv::packing::UVPacker::Pack(m, sel, {}, {}, st, nullptr);
        if (r.success) {
            EXPECT_TRUE(AllFinite(r.uvs)) << far;
        } else {
            EXPECT_FALSE(r.message.empty());
        }
    }
}
