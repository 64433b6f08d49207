// The automatic mode reads a mesh's size off its flat patches: a midpoint
// subdivision of a small hard-surface model keeps the small model's mode and
// ring scale, while a smooth subdivision, an organic model's subdivision or
// a large mesh stays organic.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/seams/zidarozu/zidarozu_flat_patches.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/zidarozu/zidarozu_prepared.h"

using namespace seam_test;
namespace vd = vadura_didaru;

namespace {

using TriMesh = TriangleSoup;

// An n x n grid of bumpy squares, two triangles each: no two neighbours
// are coplanar.
TriMesh BumpyGrid(int n) {
    TriMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            m.pos.push_back(float(i));
            m.pos.push_back(float(j));
            m.pos.push_back(float(0.35 * std::sin(0.9 * i + 0.3) * std::cos(1.3 * j) + 0.05 * ((i * 7 + j * 3) % 5)));
        }
    auto v = [&](int i, int j) { return int32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            m.tris.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            m.tris.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
        }
    return m;
}

// The bumpy grid with its first half of columns pressed flat into one
// plane: a plated model.
TriMesh PlatedGrid(int n) {
    TriMesh m = BumpyGrid(n);
    for (size_t k = 0; k < m.pos.size(); k += 3)
        if (m.pos[k] <= float(n / 2)) m.pos[k + 2] = 0.0f;
    return m;
}

TriMesh Subdivided(const TriMesh& in, float lift) { return MidpointSubdivided(in, lift); }

AutoSeamConfig Mode(AutoSeamMode mode) {
    AutoSeamConfig cfg;
    cfg.mode = mode;
    return cfg;
}

}  // namespace

TEST(ZidarOZUFlatPatches, AMidpointSubdivisionKeepsTheCoarseMeshsMode) {
    const TriMesh base = PlatedGrid(40);  // 3,200 faces, half in one plane
    Prepared coarse(MakeMesh(base.pos, base.tris), Mode(AutoSeamMode::SmartAuto));
    EXPECT_TRUE(coarse.s.hardSurfaceLike);
    EXPECT_EQ(coarse.s.shapeFaces, 3200u);
    EXPECT_EQ(coarse.s.ringScale, 1.0f);

    const TriMesh rung = Subdivided(Subdivided(base, 0.0f), 0.0f);  // 51,200 faces
    Prepared fine(MakeMesh(rung.pos, rung.tris), Mode(AutoSeamMode::SmartAuto));
    ASSERT_EQ(fine.s.A, 51200u);
    EXPECT_TRUE(fine.s.hardSurfaceLike);
    EXPECT_EQ(fine.s.shapeFaces, 3200u);
    EXPECT_EQ(fine.s.ringScale, 4.0f);
    EXPECT_TRUE(fine.s.normalNoise.empty());
    const vd::FlatPatches patches = [&] {
        Prepared again(MakeMesh(rung.pos, rung.tris), Mode(AutoSeamMode::Organic));
        again.s.normalNoise.assign(again.s.F, 0.0f);
        return vd::MeasureFlatPatches(again.s);
    }();
    EXPECT_EQ(patches.typical, 16u);
    EXPECT_NEAR(patches.wideShare, 0.5, 0.02);
}

TEST(ZidarOZUFlatPatches, FarFromTheOriginRoundedChildrenStillFormPatches) {
    // At 800 the midpoints are rounded to float steps of 2^-14: the
    // children's normals differ by rounding noise only.
    TriMesh base = PlatedGrid(40);
    for (size_t k = 0; k < base.pos.size(); k += 3) {
        base.pos[k] += 800.0f;
        base.pos[k + 1] += 800.0f;
    }
    const TriMesh rung = Subdivided(Subdivided(base, 0.0f), 0.0f);
    Prepared fine(MakeMesh(rung.pos, rung.tris), Mode(AutoSeamMode::SmartAuto));
    EXPECT_TRUE(fine.s.hardSurfaceLike);
    EXPECT_EQ(fine.s.shapeFaces, 3200u);
}

TEST(ZidarOZUFlatPatches, OrganicShapesBentChildrenAndLargeMeshesStayOrganic) {
    // An organic model's rung: its children are coplanar, its surface has
    // no wide planes.
    const TriMesh organicRung = Subdivided(Subdivided(BumpyGrid(40), 0.0f), 0.0f);
    Prepared organic(MakeMesh(organicRung.pos, organicRung.tris), Mode(AutoSeamMode::SmartAuto));
    EXPECT_FALSE(organic.s.hardSurfaceLike);
    EXPECT_EQ(organic.s.shapeFaces, organic.s.A);

    const TriMesh base = PlatedGrid(40);
    // The same count of faces, but each new vertex off its parent's plane.
    const TriMesh bent = Subdivided(Subdivided(base, 0.01f), 0.004f);
    Prepared smooth(MakeMesh(bent.pos, bent.tris), Mode(AutoSeamMode::SmartAuto));
    EXPECT_FALSE(smooth.s.hardSurfaceLike);
    EXPECT_EQ(smooth.s.shapeFaces, smooth.s.A);
    EXPECT_EQ(smooth.s.ringScale, 1.0f);

    const TriMesh large = BumpyGrid(160);  // 51,200 faces of their own
    Prepared plain(MakeMesh(large.pos, large.tris), Mode(AutoSeamMode::SmartAuto));
    EXPECT_FALSE(plain.s.hardSurfaceLike);
    EXPECT_EQ(plain.s.shapeFaces, 51200u);

    // A mode the user chose is kept whatever the patches.
    const TriMesh rung = Subdivided(Subdivided(base, 0.0f), 0.0f);
    Prepared chosen(MakeMesh(rung.pos, rung.tris), Mode(AutoSeamMode::Organic));
    EXPECT_FALSE(chosen.s.hardSurfaceLike);
    EXPECT_EQ(chosen.s.ringScale, 1.0f);
}

TEST(ZidarOZUFlatPatches, TheTypicalPatchIsWeightedByItsFaces) {
    // Each coarse face's 16 children are one patch; in half of them one
    // child's normal is turned, as a rounded sliver's would be. The lone
    // children are a third of the patches but a thirty-second of the faces.
    const TriMesh rung = Subdivided(Subdivided(BumpyGrid(40), 0.0f), 0.0f);
    Prepared p(MakeMesh(rung.pos, rung.tris), Mode(AutoSeamMode::SmartAuto));
    p.s.normalNoise.assign(p.s.F, 0.0f);
    EXPECT_EQ(vd::MeasureFlatPatches(p.s).typical, 16u);
    for (uint32_t parent = 0; parent < 1600; ++parent) {
        Vec3f& n = p.s.newellNormals[16 * parent];
        n = n + Vec3f(0.2f, 0.0f, 0.0f);
        n = n / std::sqrt(Dot(n, n));
    }
    EXPECT_EQ(vd::MeasureFlatPatches(p.s).typical, 15u);
}
