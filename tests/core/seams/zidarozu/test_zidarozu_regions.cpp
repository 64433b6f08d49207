// The region machinery of the default seam strategy: bucket quantisation,
// the assignment flood, spreads, renumbering, the Potts star test and
// relaxation, merging towards a target count and erosion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <set>

#include "core/seams/stages/chart_topology.h"
#include "core/seams/zidarozu/zidarozu_component.h"
#include "core/seams/zidarozu/zidarozu_disk.h"
#include "core/seams/zidarozu/zidarozu_global.h"
#include "core/seams/zidarozu/zidarozu_level_flood.h"
#include "core/seams/zidarozu/zidarozu_potts.h"
#include "core/seams/zidarozu/zidarozu_region_ops.h"
#include "core/seams/zidarozu/zidarozu_smooth.h"
#include "core/seams/zidarozu/zidarozu_steps.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/working_mesh_fixtures.h"
#include "tests/core/seams/zidarozu/zidarozu_prepared.h"

namespace vd = vadura_didaru;
using namespace seam_test;

namespace {

// Face (i, j) of an nx-wide grid.
uint32_t GF(int nx, int i, int j) { return uint32_t(j * nx + i); }

}  // namespace

TEST(ZidarBuckets, NonFiniteCostsGoToTheLastBucket) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float cost;
        int bucket;
    };
    for (const Case& c : {Case{0.0f, 0}, Case{-1e-7f, 0}, Case{-5.0f, 0}, Case{1.0f, 305}, Case{3.35f, 1023},
                          Case{1e30f, 1023}, Case{nan, 1023}, Case{inf, 1023}, Case{-inf, 1023}})
        EXPECT_EQ(vd::FloodBucketOf(c.cost), c.bucket) << c.cost;
    struct GeoCase {
        float d;
        int floor, bucket;
    };
    for (const GeoCase& c : {GeoCase{0.0f, 0, 0}, GeoCase{1.3f, 0, 5}, GeoCase{1023.9f, 0, 4095},
                             GeoCase{0.5f, 7, 7}, GeoCase{nan, 3, 4095}, GeoCase{inf, 0, 4095}})
        EXPECT_EQ(vd::GeodesicBucketOf(c.d, c.floor), c.bucket) << c.d;
    // A proxy normal of NaN still lands in a bucket.
    EXPECT_EQ(vd::ZidarFloodBucket({0, 0, 1}, {nan, 0, 0}, 0.0f), 1023);
}

TEST(ZidarVsa, FloodIsLastInFirstOutAndSeedsKeepTheirFace) {
    Prepared p(FlatGrid(4, 1));
    vd::ZidarSlice& s = p.Slice(0);
    // Flat faces, zero growth cost: every push lands in bucket 0 and the
    // last pushed face is claimed first, so the second seed takes the row.
    s.seeds = {0, 3};
    s.regionNormals = {{0, 0, 1}, {0, 0, 1}};
    vd::AssignFacesToProxies(s, s.smoothNormals, s.growthCost);
    EXPECT_EQ(s.labels, (std::vector<int32_t>{0, 1, 1, 1}));
    // Two regions on one seed: the first keeps it, the second stays empty.
    s.seeds = {2, 2};
    vd::AssignFacesToProxies(s, s.smoothNormals, s.growthCost);
    EXPECT_EQ(s.labels, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(s.seeds.size(), 2u);
    // No seed at all: the unreached faces become one new region.
    s.seeds.clear();
    s.regionNormals.clear();
    vd::AssignFacesToProxies(s, s.smoothNormals, s.growthCost);
    EXPECT_EQ(s.labels, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(s.seeds, (std::vector<uint32_t>{0}));
}

namespace {

// A bucketed flood on an nx x ny grid of faces (four neighbours each) from
// seeds of regions 0, 1, ...: face g's bucket for region r is a hash of
// both below `spread`, so that pushes tie, dip below the bucket being
// popped and climb above it. `byLevels` false drains plainly; otherwise the
// drain goes a level at a time, each reach handed off after `handOffAfter`
// faces and then taken breadth-first from its last face back (another
// order than the level drain's). Returns the labels; `handOffs` counts the
// reaches handed off.
std::vector<int32_t> GridFlood(int nx, int ny, const std::vector<uint32_t>& seeds, int spread, bool byLevels,
                               uint64_t handOffAfter, int* handOffs) {
    const uint32_t n = uint32_t(nx * ny);
    std::vector<int32_t> label(n, -1);
    auto bucketOf = [&](uint32_t g, int32_t r) { return int((g * 2654435761u + uint32_t(r) * 40503u) >> 7) % spread; };
    auto neighbours = [&](uint32_t f, auto&& visit) {
        const int i = int(f) % nx, j = int(f) / nx;
        if (i > 0) visit(f - 1);
        if (i + 1 < nx) visit(f + 1);
        if (j > 0) visit(f - uint32_t(nx));
        if (j + 1 < ny) visit(f + uint32_t(nx));
    };
    vd::FloodBuckets buckets;
    int lowest = vd::kFloodBuckets - 1;
    auto push = [&](uint32_t f, int32_t r, int& low) {
        neighbours(f, [&](uint32_t g) {
            if (label[g] >= 0) return;
            const int b = bucketOf(g, r);
            buckets[size_t(b)].push_back({g, r});
            low = std::min(low, b);
        });
    };
    for (size_t j = 0; j < seeds.size(); ++j) {
        if (label[seeds[j]] >= 0) continue;
        label[seeds[j]] = int32_t(j);
        push(seeds[j], int32_t(j), lowest);
    }
    auto waiting = [&](uint32_t f) { return label[f] < 0; };
    auto take = [&](uint32_t f, int32_t r) { label[f] = r; };
    if (!byLevels) {
        vd::DrainFloodBuckets(buckets, lowest, waiting, take, push);
        return label;
    }
    auto rest = [&](const std::vector<uint32_t>& taken, int32_t r, int level) {
        ++*handOffs;
        std::vector<uint32_t> queue(taken.rbegin(), taken.rend());
        for (size_t q = 0; q < queue.size(); ++q) {
            EXPECT_EQ(label[queue[q]], r);
            neighbours(queue[q], [&](uint32_t g) {
                if (label[g] >= 0) return;
                const int b = bucketOf(g, r);
                if (b > level) {
                    buckets[size_t(b)].push_back({g, r});
                } else {
                    label[g] = r;
                    queue.push_back(g);
                }
            });
        }
    };
    vd::DrainFloodLevels(
        buckets, lowest, waiting, take,
        [&](uint32_t f, int32_t r, auto&& visit) {
            neighbours(f, [&](uint32_t g) {
                if (label[g] < 0) visit(g, bucketOf(g, r));
            });
        },
        [](uint32_t) {}, [](uint64_t) {}, handOffAfter, rest);
    return label;
}

}  // namespace

TEST(ZidarVsa, TheFloodByLevelsGivesTheDrainsLabels) {
    // Taken a level at a time, each reach in its own order, and whatever a
    // reach is handed off after (and in whatever order its faces are then
    // taken), every face gets the region the plain last-in-first-out drain
    // gives it.
    struct Case {
        int nx, ny, spread;
        std::vector<uint32_t> seeds;
    };
    const std::vector<Case> cases = {
        {40, 30, 1, {0, 1199, 615}},             // one bucket: the order alone decides
        {40, 30, 6, {0, 1199, 615, 20}},         // many ties
        {64, 48, 40, {5, 3000, 1500, 777, 2222}},  // dips and climbs
        {64, 48, 300, {5, 3000, 1500, 5}},      // a seed given twice
    };
    for (const Case& c : cases) {
        int none = 0;
        const std::vector<int32_t> plain = GridFlood(c.nx, c.ny, c.seeds, c.spread, false, 0, &none);
        EXPECT_EQ(std::count(plain.begin(), plain.end(), -1), 0);
        EXPECT_EQ(GridFlood(c.nx, c.ny, c.seeds, c.spread, true, UINT64_MAX, &none), plain)
            << c.nx << "x" << c.ny << " spread " << c.spread;
        EXPECT_EQ(none, 0);
        for (const uint64_t after : {1u, 2u, 7u, 60u}) {
            int handOffs = 0;
            EXPECT_EQ(GridFlood(c.nx, c.ny, c.seeds, c.spread, true, after, &handOffs), plain)
                << c.nx << "x" << c.ny << " spread " << c.spread << " after " << after;
            EXPECT_GT(handOffs, 0);
        }
    }
}

TEST(ZidarVsa, NormalSpreadAndRefit) {
    const std::vector<Vec3f> normals(8, Vec3f(0, 0, 1));
    const std::vector<float> areas(8, 1.0f);
    EXPECT_EQ(vd::ComputeNormalSpread90({0, 1, 2, 3, 4}, {0, 0, 1}, normals, areas), 0.0f);
    EXPECT_NEAR(vd::ComputeNormalSpread90({0, 1, 2, 3, 4, 5}, {0, 0, 1}, normals, areas), 0.0087266f, 1e-6);
    Prepared p(Cube());
    vd::ZidarSlice& s = p.Slice(0);
    // Opposite faces cancel: the region keeps its previous normal.
    s.regionFaces = {{0, 1}};
    s.regionNormals = {{0.6f, 0.8f, 0}};
    s.seeds = {0};
    vd::RefitProxy(s, p.s.newellNormals, 0);
    EXPECT_EQ(s.regionNormals[0], Vec3f(0.6f, 0.8f, 0));
}

TEST(ZidarVsa, CubeSeedsFollowTheAxes) {
    Prepared p(Cube());
    vd::ZidarSlice& c = p.Slice(0);
    vd::SeedComponent(c);
    // +z, -z, +y, -y, +x, -x faces of the cube, in that order.
    EXPECT_EQ(c.seeds, (std::vector<uint32_t>{1, 0, 3, 2, 5, 4}));
    EXPECT_EQ(p.s.seedCount[0], 6u);
}

TEST(ZidarRelabel, PiecesAndComponents) {
    Prepared p(FlatGrid(5, 1));
    vd::ZidarState& s = p.s;
    // One label on two separate groups, unassigned faces between them.
    s.labels = {3, -1, 3, -1, -1};
    EXPECT_EQ(vd::RelabelPieces(s, s.smoothNormals), 4u);
    EXPECT_EQ(s.labels, (std::vector<int32_t>{0, 1, 2, 3, 3}));
    EXPECT_EQ(s.regionNormals.size(), 4u);
    // Already connected regions keep the partition, numbered by first face.
    s.labels = {7, 7, 2, 2, 2};
    EXPECT_EQ(vd::RelabelPieces(s, s.smoothNormals), 2u);
    EXPECT_EQ(s.labels, (std::vector<int32_t>{0, 0, 1, 1, 1}));
    // Within a component, faces of other components are never joined.
    Prepared two(FlatGrid(2, 1));
    two.pre.poly_seam_region = {0, 1};
    vd::ZidarSlice& c = two.Slice(0);
    const uint32_t faces[] = {0};
    c.rangeFaces = faces;
    c.rangeBegin = 0;
    c.rangeEnd = 1;
    two.s.labels = {5, 5};
    EXPECT_EQ(vd::RelabelPiecesInComponent(c, two.s.smoothNormals), 1u);
    EXPECT_EQ(two.s.labels, (std::vector<int32_t>{0, 5}));
}

TEST(ZidarSteps, SplitAndGeodesicAndSweepAndTree) {
    Prepared p(FlatGrid(3, 1));
    vd::ZidarState& s = p.s;
    vd::ZidarSlice& c = p.Slice(0);
    c.regionNormals = {{0, 0, 1}};
    s.labels = {0, -2, -1};
    int minBucket = 1023;
    vd::PushSplitCandidates(c, s.smoothNormals, s.growthCost, 0, 0, minBucket);
    EXPECT_EQ(minBucket, 0);
    EXPECT_EQ(c.buckets[0].size(), 1u);
    for (auto& b : c.buckets) b.clear();
    minBucket = 1023;
    vd::PushSplitCandidates(c, s.smoothNormals, s.growthCost, 2, 0, minBucket);  // neighbour 1 is -2
    EXPECT_EQ(c.buckets[0].size(), 1u);
    s.labels = {0, -1, 0};
    for (auto& b : c.buckets) b.clear();
    minBucket = 1023;
    vd::PushSplitCandidates(c, s.smoothNormals, s.growthCost, 1, 0, minBucket);  // no -2 neighbours
    EXPECT_EQ(minBucket, 1023);

    vd::GeodesicRegrow g;
    g.geoDist = {0.0f, FLT_MAX, FLT_MAX};
    g.geoLabel = {4, -1, -1};
    g.geoSettled = {1, 0, 0};
    std::vector<uint8_t> feature(s.E, 0);
    std::vector<float> weight(s.E, 0.0f);
    g.edgeIsFeature = &feature;
    g.edgeWeight = &weight;
    g.lengthScale = 1.0f;
    vd::RelaxGeodesicNeighbours(s, g, 0, 4, 0);
    EXPECT_FLOAT_EQ(g.geoDist[1], 1.0f);
    EXPECT_EQ(g.geoLabel[1], 4);
    EXPECT_EQ(g.buckets[4].size(), 1u);
    // Across a feature edge a step costs 48.
    g.geoDist[1] = FLT_MAX;
    for (uint32_t k = s.adjOffsets[0]; k < s.adjOffsets[1]; ++k) feature[s.adjEdges[k]] = 1;
    vd::RelaxGeodesicNeighbours(s, g, 0, 4, 0);
    EXPECT_FLOAT_EQ(g.geoDist[1], 48.0f);
    EXPECT_EQ(g.buckets[192].size(), 1u);

    vd::WorkingMesh w;
    w.num_vertices = 3;
    vd::VertexSweep sw;
    sw.sweepDist = {FLT_MAX, 2.0f, FLT_MAX};
    sw.maskA = {0, 0, 1};
    sw.maskB = {0, 0, 0};
    for (uint32_t v : {0u, 1u, 2u, 7u}) vd::PushFrontierVertex(w, sw, v);
    EXPECT_EQ(sw.frontier, (std::vector<uint32_t>{0}));
}

TEST(ZidarPotts, StarTestAndMovesThatNeverSplitARegion) {
    // A 5 x 3 grid: a row-1 strip labelled 1 between rows labelled 0 and 2.
    Prepared p(FlatGrid(5, 3));
    vd::ZidarState& s = p.s;
    s.labels.assign(15, 0);
    for (int i = 0; i < 5; ++i) {
        s.labels[GF(5, i, 1)] = 1;
        s.labels[GF(5, i, 2)] = 2;
    }
    s.regionNormals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // Leaving the middle of the strip would cut it in two; the end may go.
    EXPECT_FALSE(vd::IsLabelStarConnected(s, GF(5, 2, 1), 1));
    EXPECT_TRUE(vd::IsLabelStarConnected(s, GF(5, 4, 1), 1));
    EXPECT_TRUE(vd::IsLabelStarConnected(s, GF(5, 2, 1), 0));
    // No face of the label around the face: the test fails.
    EXPECT_FALSE(vd::IsLabelStarConnected(s, GF(5, 0, 0), 2));

    // Jagged borders relax; every region stays one piece and none empties.
    Prepared q(FlatGrid(12, 12));
    vd::ZidarState& t = q.s;
    t.labels.assign(144, 0);
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i) t.labels[GF(12, i, j)] = (i + (j % 3 == 0 ? 1 : 0) >= 6) ? 1 : 0;
    t.labels[GF(12, 0, 11)] = 2;  // a region of one face never loses it
    t.regionNormals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    vd::RelaxRegionLabels(t, vd::PottsInputs{&t.smoothNormals, &t.newellNormals, &t.affinityBlend}, 17, true);
    const std::vector<int> pieces = q.PiecesPerLabel();
    ASSERT_EQ(pieces.size(), 3u);
    for (int n : pieces) EXPECT_EQ(n, 1);
    EXPECT_EQ(t.labels[GF(12, 0, 11)], 2);
    // The zig-zag border straightens: the column-6 teeth are gone.
    int teeth = 0;
    for (int j = 0; j < 12; j += 3) teeth += t.labels[GF(12, 5, j)] == 1;
    EXPECT_LT(teeth, 4);
}

TEST(ZidarMerge, TargetIslandCountAndClosedPairs) {
    // A 9 x 1 strip of separate labels merges down to the target of 5.
    AutoSeamConfig cfg;
    cfg.maxIslands = 5;
    Prepared p(FlatGrid(9, 1), cfg);
    vd::ZidarState& s = p.s;
    for (uint32_t f = 0; f < 9; ++f) s.labels[f] = int32_t(f);
    s.regionNormals.assign(9, Vec3f(0, 0, 1));
    vd::MergeRegions(s, s.smoothNormals, s.creaseStrength);
    EXPECT_EQ(s.regionNormals.size(), 5u);
    EXPECT_EQ(s.dissolvedCount, 4u);
    // Target reached: nothing merges any more.
    vd::MergeRegions(s, s.smoothNormals, s.creaseStrength);
    EXPECT_EQ(s.regionNormals.size(), 5u);

    // A closed component in exactly two regions keeps both.
    Prepared c(seam_test::Sphere(8, 6));
    vd::ZidarState& z = c.s;
    for (uint32_t f = 0; f < z.F; ++f) z.labels[f] = c.pre.poly_centroid[f].z > 0 ? 1 : 0;
    z.regionNormals = {{0, 0, -1}, {0, 0, 1}};
    vd::MergeRegions(z, z.smoothNormals, z.creaseStrength);
    EXPECT_EQ(z.regionNormals.size(), 2u);
}

TEST(ZidarMerge, UnionsStayFlatWithoutATarget) {
    // Coplanar pieces of a flat strip merge into one region.
    Prepared flat(FlatGrid(9, 1));
    for (uint32_t f = 0; f < 9; ++f) flat.s.labels[f] = int32_t(f);
    flat.s.regionNormals.assign(9, Vec3f(0, 0, 1));
    vd::MergeRegions(flat.s, flat.s.smoothNormals, flat.s.creaseStrength);
    EXPECT_EQ(flat.s.regionNormals.size(), 1u);

    // A smooth open tube in eight strips of 45 degrees: neighbouring mean
    // normals are always within the angle limit, but a union that wraps
    // further round than the limit allows stays apart.
    Prepared tube(Tube(64, 8, 0.1f));
    vd::ZidarState& s = tube.s;
    for (uint32_t f = 0; f < s.F; ++f) s.labels[f] = int32_t((f % 64) / 8);
    s.regionNormals.assign(8, Vec3f(0, 0, 1));
    vd::MergeRegions(s, s.smoothNormals, s.creaseStrength);
    ASSERT_GE(s.regionNormals.size(), 3u);
    EXPECT_LT(s.regionNormals.size(), 8u);
    std::vector<std::vector<uint32_t>> faces(s.regionNormals.size());
    for (uint32_t f = 0; f < s.F; ++f) faces[size_t(s.labels[f])].push_back(f);
    for (size_t r = 0; r < faces.size(); ++r)
        EXPECT_LT(vd::ComputeNormalSpread90(faces[r], s.regionNormals[r], s.smoothNormals, s.faceArea), s.angleThr)
            << "region " << r;

    // With a target count the tube merges down to it regardless.
    AutoSeamConfig two;
    two.maxIslands = 2;
    Prepared target(Tube(64, 8, 0.1f), two);
    for (uint32_t f = 0; f < target.s.F; ++f) target.s.labels[f] = int32_t((f % 64) / 8);
    target.s.regionNormals.assign(8, Vec3f(0, 0, 1));
    vd::MergeRegions(target.s, target.s.smoothNormals, target.s.creaseStrength);
    EXPECT_EQ(target.s.regionNormals.size(), 2u);
}

TEST(ZidarErode, LargestStaysEnclosedIslandGoes) {
    Prepared p(FlatGrid(10, 10));
    vd::ZidarState& s = p.s;
    s.labels.assign(100, 0);
    // A 3 x 3 block inside the grid, enclosed by region 0, touching no border.
    for (int j = 3; j < 6; ++j)
        for (int i = 3; i < 6; ++i) s.labels[GF(10, i, j)] = 1;
    s.regionNormals = {{0, 0, 1}, {0, 0, 1}};
    vd::ErodeRegions(s, s.smoothNormals, s.affinity);
    for (int32_t l : s.labels) EXPECT_EQ(l, 0);
    EXPECT_EQ(s.dissolvedCount, 1u);
    // A single region is never dissolved.
    vd::ErodeRegions(s, s.smoothNormals, s.affinity);
    EXPECT_EQ(s.regionNormals.size(), 1u);
}

TEST(ZidarErode, SmallPiecesNeverBendTheirNeighbourRoundATube) {
    // An open tube: one region covers three quarters of the way round (the
    // largest, already too curved to grow), the last quarter is sixteen
    // one-column strips, each small enough to be dissolved. A strip may only
    // join a neighbour with which it stays flat, so the quarter ends as its
    // own regions and the large one keeps exactly its faces.
    struct Case {
        const char* name;
        bool perComponent;
    };
    for (const Case c : {Case{"component absorption", true}, Case{"erosion", false}}) {
        Prepared p(Tube(64, 4, 0.1f));
        vd::ZidarState& s = p.s;
        auto column = [](uint32_t f) { return int32_t(f % 64); };
        for (uint32_t f = 0; f < s.F; ++f) s.labels[f] = column(f) < 48 ? 0 : 1 + column(f) - 48;
        s.regionNormals.assign(17, Vec3f(0, 0, 1));
        if (c.perComponent) {
            vd::ZidarSlice& slice = p.Slice(0);
            slice.regionNormals = s.regionNormals;
            double area = 0.0;
            for (uint32_t f = 0; f < s.F; ++f) area += s.faceArea[f];
            std::vector<Vec3f> run;
            ASSERT_TRUE(vd::MergeAndAssembleComponent(slice, area, run)) << c.name;
            s.regionNormals = run;
        } else {
            vd::ErodeRegions(s, s.smoothNormals, s.affinity);
        }
        const int32_t big = s.labels[0];
        uint32_t bigFaces = 0;
        for (uint32_t f = 0; f < s.F; ++f) bigFaces += s.labels[f] == big;
        EXPECT_EQ(bigFaces, 48u * 4u) << c.name;
        EXPECT_GE(s.regionNormals.size(), 2u) << c.name;
        std::vector<std::vector<uint32_t>> faces(s.regionNormals.size());
        for (uint32_t f = 0; f < s.F; ++f) faces[size_t(s.labels[f])].push_back(f);
        for (size_t r = 0; r < faces.size(); ++r) {
            if (int32_t(r) == big) continue;
            EXPECT_LT(vd::ComputeNormalSpread90(faces[r], s.regionNormals[r], s.smoothNormals, s.faceArea),
                      s.angleThr)
                << c.name << " region " << r;
        }
    }
}

TEST(ZidarSmooth, IterationsWeightsAndBias) {
    struct It {
        uint32_t A;
        int snapshot, smooth;
    };
    for (const It& c : {It{6, 8, 10}, It{10000, 8, 24}, It{40000, 12, 48}, It{1000000, 32, 140}}) {
        const vd::SmoothIterations it = vd::ZidarSmoothIterations(c.A);
        EXPECT_EQ(it.snapshot, c.snapshot) << c.A;
        EXPECT_EQ(it.smooth, c.smooth) << c.A;
    }
    const float s90 = vd::ZidarCreaseResponse(1.5707964f, 0.22f);
    EXPECT_NEAR(s90, 1.0f - std::exp(-std::pow(1.5557964f / 0.22f, 1.4f)), 1e-6);
    EXPECT_EQ(vd::ZidarPlacementBias(0.5f, true, 0.05f), 0.5f);
    EXPECT_EQ(vd::ZidarPlacementBias(0.5f, false, -0.05f), 0.5f);
    EXPECT_FLOAT_EQ(vd::ZidarPlacementBias(0.5f, true, -1.0f), 0.675f);
    EXPECT_FLOAT_EQ(vd::ZidarPlacementBias(0.5f, false, -1.0f), 0.25f);
    EXPECT_FLOAT_EQ(vd::ZidarAffinity(10.0f), 0.04f);
    EXPECT_FLOAT_EQ(vd::ZidarAffinity(0.0f), 1.0f);

    // Flat-shaded cube: no split-normal edges, all 12 edges blocked by the
    // crease angle in a hard-surface-like run; convex edges grow cheaply.
    Prepared p(Cube());
    int blocked = 0, hard = 0;
    for (uint32_t e = 0; e < p.s.E; ++e) {
        blocked += p.s.blocked[e];
        hard += p.s.hardNormalEdge[e];
    }
    EXPECT_EQ(blocked, 12);
    EXPECT_EQ(hard, 0);
    for (uint32_t f = 0; f < 6; ++f) EXPECT_FLOAT_EQ(p.s.faceArea[f], 1.0f);

    // Organic run on a sphere: convex edges have the small growth factor.
    AutoSeamConfig organic;
    organic.mode = AutoSeamMode::Organic;
    Prepared q(seam_test::Sphere(12, 8), organic);
    for (uint32_t e = 0; e < q.s.E; ++e) {
        if (q.pre.edge_flags[e] & 0x0F) continue;
        EXPECT_LE(q.s.growthCost[e], 0.16f + 1e-6f);
        EXPECT_LE(q.s.creaseStrength[e], 1.0f);
    }
}

TEST(ZidarGlobal, BorderDepthsWalkWithinTheLabelUpToTheDeepestAsked) {
    // A 40 x 3 strip, columns 0-19 one label and 20-39 another: a face's
    // depth is its column distance from the middle border (the strip's own
    // rim is no border), and faces past the deepest level asked stay -1.
    Prepared p(FlatGrid(40, 3));
    vd::ZidarState& s = p.s;
    for (uint32_t f = 0; f < s.F; ++f) s.labels[f] = f % 40 < 20 ? 0 : 1;
    for (int32_t deepest : {5, 19, 100}) {
        std::vector<int32_t> depth;
        vd::RegionBorderDepths(s, deepest, depth);
        ASSERT_EQ(depth.size(), size_t(s.F));
        for (uint32_t f = 0; f < s.F; ++f) {
            const int32_t i = int32_t(f % 40), hops = i < 20 ? 19 - i : i - 20;
            EXPECT_EQ(depth[f], hops <= deepest ? hops : -1) << "face " << f << " deepest " << deepest;
        }
    }
    // A label with no other label beside it has no border: no depths.
    for (uint32_t f = 0; f < s.F; ++f) s.labels[f] = 4;
    std::vector<int32_t> depth;
    vd::RegionBorderDepths(s, 100, depth);
    for (int32_t d : depth) EXPECT_EQ(d, -1);
}

TEST(ZidarGlobal, ErodeAndRegrowOnlyFromFortyThousandPolygons) {
    EXPECT_EQ(vd::kErodeRegrowMinPolys, 40000u);
    struct Case {
        uint32_t activeCount;
        int regions;
        bool regrow;
        uint32_t shapeFaces = 0;  // 0: the active count
    };
    // The last: a subdivided hard-surface model, as coarse as 2,500 faces.
    for (const Case& c : {Case{39999, 2, false}, Case{40000, 2, true}, Case{40000, 1, false}, Case{160000, 2, false, 2500}}) {
        Prepared p(FlatGrid(8, 8));
        vd::ZidarState& s = p.s;
        // The threshold reads the counts only.
        s.A = c.activeCount;
        s.shapeFaces = c.shapeFaces ? c.shapeFaces : c.activeCount;
        for (uint32_t f = 0; f < s.F; ++f) s.labels[f] = c.regions == 2 && f % 8 >= 4 ? 1 : 0;
        s.regionNormals.assign(size_t(c.regions), Vec3f(0, 0, 1));
        s.regionNormals[0] = Vec3f(0, 0, 1);
        // Blocked middle column keeps two regions through the merges.
        if (c.regions == 2)
            for (uint32_t e = 0; e < s.E; ++e) {
                const uint32_t a = p.pre.edge_poly0[e], b = p.pre.edge_poly1[e];
                if (a < s.F && b < s.F && (a % 8 >= 4) != (b % 8 >= 4)) s.blocked[e] = 1;
            }
        vd::GlobalPassTimes times;
        ASSERT_TRUE(vd::RunGlobalLabelPasses(s, nullptr, times));
        EXPECT_EQ(times.regrew, c.regrow) << c.activeCount;
        if (!c.regrow) {
            EXPECT_EQ(times.erodeMs, 0);
        }
        for (int32_t l : s.labels) EXPECT_GE(l, 0);
    }
}

// A closed slab of (2h+1) x (2h+1) unit cells, 1 thick, with a square hole
// through every odd-odd cell: a closed surface of genus h x h.
SharedMesh HoledSlab(int h) {
    const int n = 2 * h + 1;
    auto solid = [&](int i, int j) { return i >= 0 && j >= 0 && i < n && j < n && !(i % 2 == 1 && j % 2 == 1); };
    auto id = [&](int i, int j, int k) { return int32_t((k * (n + 1) + j) * (n + 1) + i); };
    std::vector<float> pos;
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) pos.insert(pos.end(), {float(i), float(j), float(k)});
    plyra::test::PolyList polys;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (!solid(i, j)) continue;
            polys.push_back({id(i, j, 1), id(i + 1, j, 1), id(i + 1, j + 1, 1), id(i, j + 1, 1)});
            polys.push_back({id(i, j + 1, 0), id(i + 1, j + 1, 0), id(i + 1, j, 0), id(i, j, 0)});
            if (!solid(i + 1, j)) polys.push_back({id(i + 1, j, 0), id(i + 1, j + 1, 0), id(i + 1, j + 1, 1), id(i + 1, j, 1)});
            if (!solid(i - 1, j)) polys.push_back({id(i, j + 1, 0), id(i, j, 0), id(i, j, 1), id(i, j + 1, 1)});
            if (!solid(i, j + 1)) polys.push_back({id(i + 1, j + 1, 0), id(i, j + 1, 0), id(i, j + 1, 1), id(i + 1, j + 1, 1)});
            if (!solid(i, j - 1)) polys.push_back({id(i, j, 0), id(i + 1, j, 0), id(i + 1, j, 1), id(i, j, 1)});
        }
    return plyra::test::MakeMesh(pos, polys);
}

TEST(ZidarDisk, ChartWithManyHandlesBecomesADisk) {
    // Nine handles need more than twelve repairs (a slit, then per handle a
    // cut and the loop joins it leaves). Once the border runs through the
    // chart, the remaining cut-graph pieces are arcs from border to border,
    // not loops, and are cut as such.
    vd::WorkingMesh w = WorkingFromMesh(HoledSlab(3));
    std::fill(w.face_chart.begin(), w.face_chart.end(), 0);
    std::fill(w.edge_seam.begin(), w.edge_seam.end(), uint8_t(0));
    const std::vector<uint32_t> faces = seam_test::AllFaces(w);
    vd::IslandEvalScratch s;
    s.InitForMesh(w.num_faces, w.num_edges);
    const vd::ChartTopology before = s.EvaluateChart(w, faces, w.edge_seam);
    EXPECT_EQ(before.boundaryLoops, 0);
    EXPECT_EQ(before.twiceGenus, 18);
    uint32_t handles = 0;
    bool cancelled = true;
    const uint32_t cuts = vd::MakeChartDisk(w, 0, faces, nullptr, &handles, &cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(handles, 9u);
    EXPECT_GT(cuts, 12u);
    const vd::ChartTopology t = s.EvaluateChart(w, faces, w.edge_seam);
    EXPECT_EQ(t.boundaryLoops, 1);
    EXPECT_EQ(t.twiceGenus, 0);
    EXPECT_EQ(t.eulerChar, 1);
}

TEST(ZidarDisk, ClosedTubeAndHandleChartsBecomeDisks) {
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool dropFirstFace;  // leaves one boundary loop on a closed surface
        uint32_t cuts, handles;
        int loopsAfter;
    };
    const Case cases[] = {
        {"sphere", Sphere(12, 8), false, 1, 0, 1},
        {"tube", Tube(12, 4), false, 1, 0, 1},
        // Slit, handle loop (genus 0, three loops), two joins. The handle
        // loop runs through the slit's end, so the last two loops meet at a
        // vertex: the join must leave that vertex on the right side (a path
        // from the shared vertex back to its own loop would cut the chart in
        // two and the chart would stay an annulus).
        {"closed torus", plyra::test::MakeTorus(12, 8), false, 4, 1, 1},
        {"disk already", FlatGrid(3, 3), false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vd::WorkingMesh w = WorkingFromMesh(c.mesh);
        std::vector<uint32_t> faces;
        for (uint32_t f = 0; f < w.num_faces; ++f) {
            w.face_chart[f] = c.dropFirstFace && f == 0 ? 1 : 0;
            if (w.face_chart[f] == 0) faces.push_back(f);
        }
        for (uint32_t e = 0; e < w.num_edges; ++e) {
            const uint32_t a = w.edge_face0[e], b = w.edge_face1[e];
            w.edge_seam[e] = a != vd::kNone && b != vd::kNone && w.face_chart[a] != w.face_chart[b];
        }
        uint32_t handles = 0;
        bool cancelled = true;
        const uint32_t cuts = vd::MakeChartDisk(w, 0, faces, nullptr, &handles, &cancelled);
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(handles, c.handles);
        EXPECT_EQ(cuts, c.cuts);
        vd::IslandEvalScratch s;
        s.InitForMesh(w.num_faces, w.num_edges);
        const vd::ChartTopology t = s.EvaluateChart(w, faces, w.edge_seam);
        EXPECT_EQ(t.boundaryLoops, c.loopsAfter);
        EXPECT_EQ(t.twiceGenus, 0);
    }
    // A set cancel flag stops before the first repair.
    vd::WorkingMesh w = WorkingFromMesh(Sphere(12, 8));
    std::fill(w.face_chart.begin(), w.face_chart.end(), 0);
    const std::atomic<bool> stop{true};
    bool cancelled = false;
    EXPECT_EQ(vd::MakeChartDisk(w, 0, seam_test::AllFaces(w), &stop, nullptr, &cancelled), 0u);
    EXPECT_TRUE(cancelled);
    for (uint8_t x : w.edge_seam) EXPECT_EQ(x, 0);
}
