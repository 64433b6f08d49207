// Material-bucketed triangle numbering, meshlets and their spheres.
#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "render/material_buckets.h"

namespace render = vesk_uv::render;
using render::MaterialTriRange;

namespace {

// The outputs of one numbering call, kept together so that a test can check them against each
// other. polys has one entry per polygon, and ranges is indexed by bucket number.
struct Buckets {
    std::vector<render::SharedCachedPoly> polys;
    uint32_t corners = 0, tris = 0;
    std::vector<MaterialTriRange> ranges;
};

// Runs one numbering over sizes. A null ids passes a null pointer with count 0; otherwise the real
// length goes along, so a list shorter than sizes reaches the callee as such.
Buckets Assign(const std::vector<int32_t>& sizes, const std::vector<uint32_t>* ids) {
    Buckets b;
    b.polys.assign(3, {99, 99});  // stale entries are replaced or dropped
    render::AssignMaterialBucketedPolyTriBases(uint32_t(sizes.size()), sizes.data(), ids ? ids->data() : nullptr,
                                               ids ? ids->size() : 0, b.polys, b.corners, b.tris, b.ranges);
    return b;
}

// The size test comes before the cast: for n = -1 the subtraction gives -3, which as uint32_t
// would be a huge count.
uint32_t Tris(int32_t n) { return n >= 3 ? uint32_t(n - 2) : 0; }

// Every polygon's triangles inside its bucket's range, ranges tiling 0..T-1.
void ExpectBucketInvariants(const Buckets& b, const std::vector<int32_t>& sizes, const std::vector<uint32_t>& ids) {
    // Walks the ranges with a running sum. An empty bucket must still start at the sum so far, so
    // a gap or an overlap between neighbours fails here.
    uint32_t next = 0;
    for (const MaterialTriRange& r : b.ranges) {
        EXPECT_EQ(r.firstTri, next);
        next += r.triCount;
    }
    EXPECT_EQ(next, b.tris);
    // One counter per triangle number, so a number handed to two polygons shows up at its second
    // use.
    std::vector<uint8_t> used(b.tris, 0);
    uint32_t corner = 0;
    for (size_t p = 0; p < sizes.size(); ++p) {
        EXPECT_EQ(b.polys[p].firstCorner, corner);
        // A negative size takes no corners, so the next polygon's first corner stays where it was.
        corner += uint32_t(std::max(sizes[p], 0));
        // Ids from 4096 up belong to bucket 0, so 4095 is the last id with a bucket of its own.
        const uint32_t bucket = ids[p] < 4096 ? ids[p] : 0;
        const MaterialTriRange& r = b.ranges[bucket];
        for (uint32_t k = 0; k < Tris(sizes[p]); ++k) {
            const uint32_t t = b.polys[p].triBase + k;
            EXPECT_GE(t, r.firstTri);
            EXPECT_LT(t, r.firstTri + r.triCount);
            EXPECT_EQ(used[t]++, 0) << "triangle " << t << " given twice";
        }
    }
    EXPECT_EQ(b.corners, corner);
}

}  // namespace

// A null id list and one shorter than the polygon list must give the same result: a single bucket
// 0 in polygon order.
TEST(MaterialBuckets, WithoutIdsPolygonOrder) {
    const std::vector<int32_t> sizes{3, 4, 2, 5, 0, -1, 6};
    const std::vector<uint32_t> shortIds{1, 2};
    for (const std::vector<uint32_t>* ids : {static_cast<const std::vector<uint32_t>*>(nullptr), &shortIds}) {
        const Buckets b = Assign(sizes, ids);
        ASSERT_EQ(b.polys.size(), sizes.size());
        // The sizes give 1, 2, 0, 3, 0, 0 and 4 triangles, so the bases run 0, 1, 3, 3, 6, 6, 6
        // and end at 10. The corners taken are 3, 4, 2, 5, 0, 0 and 6, which end at 20. Polygons
        // without triangles share the base of the one after them.
        const std::vector<uint32_t> triBase{0, 1, 3, 3, 6, 6, 6}, firstCorner{0, 3, 7, 9, 14, 14, 14};
        for (size_t p = 0; p < sizes.size(); ++p) {
            EXPECT_EQ(b.polys[p].triBase, triBase[p]);
            EXPECT_EQ(b.polys[p].firstCorner, firstCorner[p]);
        }
        EXPECT_EQ(b.corners, 20u);
        EXPECT_EQ(b.tris, 10u);
        EXPECT_EQ(b.ranges, (std::vector<MaterialTriRange>{{0, 0, 10}}));
    }
}

TEST(MaterialBuckets, OneMaterialKeepsItsPlace) {
    const std::vector<int32_t> sizes{4, 3, 5};
    const std::vector<uint32_t> ids{5, 5, 5};
    const Buckets b = Assign(sizes, &ids);
    // The ranges reach up to the highest id in use, here 5, so there are six, and a range can be
    // looked up by its material id.
    ASSERT_EQ(b.ranges.size(), 6u);
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(b.ranges[k], (MaterialTriRange{k, 0, 0}));
    EXPECT_EQ(b.ranges[5], (MaterialTriRange{5, 0, 6}));
    // Polygons 0 and 1 take 2 + 1 triangles, so polygon 2 starts at 3.
    EXPECT_EQ(b.polys[2].triBase, 3u);
}

TEST(MaterialBuckets, LargeIdsFoldIntoBucketZero) {
    const std::vector<int32_t> sizes{3, 4, 3, 5, 3};
    const std::vector<uint32_t> ids{3, 0, 9000, 3, 0};
    const Buckets b = Assign(sizes, &ids);
    // Bucket 0: polygons 1, 2, 4 (2 + 1 + 1 triangles); bucket 3: polygons 0, 3.
    EXPECT_EQ(b.ranges, (std::vector<MaterialTriRange>{{0, 0, 4}, {1, 4, 0}, {2, 4, 0}, {3, 4, 4}}));
    // Inside a bucket the polygons keep their mesh order: polygon 1 takes triangles 0 and 1,
    // polygon 2 takes 2 and polygon 4 takes 3.
    EXPECT_EQ(b.polys[1].triBase, 0u);
    EXPECT_EQ(b.polys[2].triBase, 2u);
    EXPECT_EQ(b.polys[4].triBase, 3u);
    // Bucket 3 starts after the four triangles of bucket 0. Polygon 0 has one triangle, which puts
    // polygon 3 at 5.
    EXPECT_EQ(b.polys[0].triBase, 4u);
    EXPECT_EQ(b.polys[3].triBase, 5u);
    ExpectBucketInvariants(b, sizes, ids);
}

TEST(MaterialBuckets, NoTrianglesStillNumbersCorners) {
    const std::vector<int32_t> sizes{2, 1, 2};
    const std::vector<uint32_t> ids{4, 4, 1};
    for (const std::vector<uint32_t>* ids_ : {static_cast<const std::vector<uint32_t>*>(nullptr), &ids}) {
        const Buckets b = Assign(sizes, ids_);
        // Without a single triangle no ranges are made, even though ids go up to 4, while the
        // corners are still counted: 2 + 1 + 2 = 5.
        EXPECT_TRUE(b.ranges.empty());
        EXPECT_EQ(b.tris, 0u);
        EXPECT_EQ(b.corners, 5u);
        EXPECT_EQ(b.polys[2].firstCorner, 3u);
        std::vector<render::MaterialMeshletRange> mr;
        std::vector<render::MeshletCullBounds> bounds;
        render::BuildMaterialGroupedMeshlets(b.ranges, mr, bounds);
        EXPECT_TRUE(mr.empty());
        EXPECT_TRUE(bounds.empty());
    }
    // The three stale entries that Assign puts in must be gone when there are no polygons.
    Buckets empty = Assign({}, nullptr);
    EXPECT_TRUE(empty.polys.empty());
}

TEST(MaterialBuckets, SixteenMaterialsOfQuadsCutIntoMeshlets) {
    const std::vector<int32_t> sizes(10240, 4);
    std::vector<uint32_t> ids(sizes.size());
    // Interleaved ids leave no two neighbouring polygons in the same bucket. Each material gets
    // 640 quads, that is 1280 triangles or 20 full meshlets.
    for (size_t p = 0; p < ids.size(); ++p) ids[p] = uint32_t(p % 16);
    const Buckets b = Assign(sizes, &ids);
    EXPECT_EQ(b.tris, 20480u);
    ASSERT_EQ(b.ranges.size(), 16u);
    ExpectBucketInvariants(b, sizes, ids);

    std::vector<render::MaterialMeshletRange> mr;
    std::vector<render::MeshletCullBounds> bounds;
    render::BuildMaterialGroupedMeshlets(b.ranges, mr, bounds);
    ASSERT_EQ(mr.size(), 16u);
    uint32_t total = 0;
    for (size_t i = 0; i < mr.size(); ++i) {
        // The count rounds up, so a remainder of 1 to 63 triangles gets a meshlet of its own.
        EXPECT_EQ(mr[i].meshletCount, (b.ranges[i].triCount + 63) / 64);
        uint32_t sum = 0;
        for (uint32_t j = 0; j < mr[i].meshletCount; ++j) {
            const auto& m = bounds[mr[i].firstMeshlet + j];
            EXPECT_EQ(m.material_id, mr[i].materialId);
            // Every meshlet of a material carries the same offset, the index of that material's
            // first meshlet, not its own index.
            EXPECT_EQ(m.mat_meshlet_offset, mr[i].firstMeshlet);
            EXPECT_EQ(m.start_tri_offset, mr[i].firstTri + 64 * j);
            EXPECT_EQ(m.start_index_loc, 3 * m.start_tri_offset);
            // index_count counts indices, three to a triangle, so the sum below is in triangles
            // and must give back the material's count.
            sum += m.index_count / 3;
        }
        EXPECT_EQ(sum, mr[i].triCount);
        total += sum;
    }
    EXPECT_EQ(total, b.tris);
}

TEST(MaterialMeshlets, SplitsAtSixtyFourAndSkipsEmptyMaterials) {
    // 65 triangles split into 64 + 1, the empty material gives none, 64 fill exactly one meshlet
    // and 1 gives a short one: four meshlets in all.
    const std::vector<MaterialTriRange> ranges{{0, 0, 65}, {1, 65, 0}, {2, 65, 64}, {3, 129, 1}};
    std::vector<render::MaterialMeshletRange> mr;
    std::vector<render::MeshletCullBounds> b;
    render::BuildMaterialGroupedMeshlets(ranges, mr, b);
    ASSERT_EQ(mr.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0].index_count, 192u);
    EXPECT_EQ(b[1].index_count, 3u);
    // The meshlet with the odd triangle begins where the full one ended, at 64.
    EXPECT_EQ(b[1].start_tri_offset, 64u);
    EXPECT_EQ(mr[1].meshletCount, 0u);
    EXPECT_EQ(mr[1].firstMeshlet, mr[2].firstMeshlet) << "an empty material points at the next one's first";
    EXPECT_EQ(mr[2].meshletCount, 1u);
    EXPECT_EQ(b[2].index_count, 192u);
    EXPECT_EQ(b[2].mat_meshlet_offset, 2u);
    EXPECT_EQ(b[3].start_index_loc, 3u * 129);
    for (const auto& m : b) {
        EXPECT_EQ(m.base_vertex_loc, 0);
        EXPECT_EQ(m.pad0 | m.pad1, 0u);
        // Grouping leaves the spheres at zero; FillMeshletSpheres sets them from positions in a
        // separate call.
        EXPECT_EQ(m.radius, 0.0f);
    }
    // The vectors still hold the results from above, so this also checks that old entries are
    // cleared.
    render::BuildMaterialGroupedMeshlets({}, mr, b);
    EXPECT_TRUE(mr.empty() && b.empty());
}

TEST(MaterialMeshlets, SpheresHoldTheirCorners) {
    // Two triangles in one meshlet, a record without triangles.
    const std::vector<float> pos{0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2, 4};  // 4 corners
    std::vector<render::TriGpuRestData> tris(2);
    // l0 to l2 index the corners in pos. The two triangles share corners 1 and 2, and together
    // they use all four.
    tris[0].l0 = 0, tris[0].l1 = 1, tris[0].l2 = 2;
    tris[1].l0 = 1, tris[1].l1 = 3, tris[1].l2 = 2;
    std::vector<render::MeshletCullBounds> b(2);
    b[0].index_count = 6;
    b[1].index_count = 0;
    // A stale centre, so that the check below can tell that a record without triangles is reset to
    // 0.
    b[1].cx = 5.0f;
    render::FillMeshletSpheres(b, tris.data(), 2, pos.data(), 4, 3);
    EXPECT_FLOAT_EQ(b[0].cx, 1.0f);
    EXPECT_FLOAT_EQ(b[0].cy, 1.0f);
    // The centre is the middle of the corners' box: z runs from 0 to 4, giving 2, while the mean
    // of the four z values would be 1.
    EXPECT_FLOAT_EQ(b[0].cz, 2.0f);
    // Each corner is sqrt(1 + 1 + 4) from the centre (1, 1, 2), and 1e-4 is added as a margin. The
    // empty record below gets the margin alone.
    EXPECT_FLOAT_EQ(b[0].radius, std::sqrt(6.0f) + 1e-4f);
    EXPECT_EQ(b[1].cx, 0.0f);
    EXPECT_FLOAT_EQ(b[1].radius, 1e-4f);
}
