#pragma once
// Expectations on a final pack result shared by the packing tests: a sound
// layout (no overlap, all in the tile, the whole padding kept) and island
// transforms that map the old UVs onto the new ones.

#include <gtest/gtest.h>

#include <vector>

#include "core/packing/uv_packer.h"
#include "tests/core/packing/pack_layout_checks.h"
#include "tests/core/packing/pack_test_scenes.h"

namespace pack_test {

inline void ExpectSoundLayout(const Scene& s, const vesk_uv::packing::PackResult& r, const vesk_uv::packing::PackSettings& st) {
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_EQ(r.uvs.size(), s.mesh.uvs.size());
    const LayoutFigures f = JudgeLayout(s.mesh, s.ranges, r.uvs);
    EXPECT_EQ(f.overlapPx, 0u);
    EXPECT_EQ(f.outside, 0u);
    // The whole padding, less the rounding of float UVs.
    EXPECT_GE(f.minGap, double(st.paddingPx) / st.resolutionX - 1e-6) << r.message;
}

// The transform of each island (or of the listed ones) maps its old UVs
// onto the new ones.
inline void ExpectTransformsMap(const Scene& s, const vesk_uv::packing::PackResult& r, std::vector<size_t> only = {}) {
    ASSERT_EQ(r.transforms.size(), s.sel.island_polys.size());
    const auto off = plyra::test::PolyOffsets(s.mesh);
    if (only.empty())
        for (size_t i = 0; i < s.sel.island_polys.size(); ++i) only.push_back(i);
    for (size_t i : only) {
        const vesk_uv::packing::IslandTransform& t = r.transforms[i];
        for (uint32_t p : s.sel.island_polys[i])
            for (uint32_t l = off[p]; l < off[p + 1]; ++l) {
                const float du = s.mesh.uvs[2 * l] - t.pivotU, dv = s.mesh.uvs[2 * l + 1] - t.pivotV;
                const float u = t.cosScale * du - t.sinScale * dv + t.tx, v = t.sinScale * du + t.cosScale * dv + t.ty;
                EXPECT_NEAR(u, r.uvs[2 * l], 1e-5f);
                EXPECT_NEAR(v, r.uvs[2 * l + 1], 1e-5f);
            }
    }
}

}  // namespace pack_test
