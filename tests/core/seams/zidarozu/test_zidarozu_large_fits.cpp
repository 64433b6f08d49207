// Over a large component the region fits, refits and spreads of the default
// seam strategy run side by side: every normal, seed and spread must be the
// one a plain pass over the faces in slice order gives, at any thread count.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "core/seams/geometry/eigensolve_sym3x3.h"
#include "core/seams/working_mesh/working_mesh.h"
#include "core/seams/zidarozu/zidarozu_border_corners.h"
#include "core/seams/zidarozu/zidarozu_component_areas.h"
#include "core/seams/zidarozu/zidarozu_component.h"
#include "core/seams/zidarozu/zidarozu_disk.h"
#include "core/seams/zidarozu/zidarozu_global.h"
#include "core/seams/zidarozu/zidarozu_region_ops.h"
#include "core/seams/zidarozu/zidarozu_slice.h"
#include "core/seams/zidarozu/zidarozu_smooth.h"
#include "core/seams/zidarozu/zidarozu_steps.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"
#include "tests/core/seams/seam_fixtures.h"
#include "tests/core/seams/zidarozu/zidarozu_prepared.h"

namespace vd = vadura_didaru;
using namespace seam_test;

namespace {

bool SameBits(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

Vec3f Fma(const Vec3f& acc, float a, const Vec3f& v) {
    return {std::fma(a, v.x, acc.x), std::fma(a, v.y, acc.y), std::fma(a, v.z, acc.z)};
}

float SeedCost(const vd::ZidarSlice& s, uint32_t f, const Vec3f& n, const Vec3f& c) {
    const Vec3f d = s.pre->poly_centroid[f] - c;
    return (1.0f - Dot(s.smoothNormals[f], n)) + s.invScale * 0.15f * std::sqrt(Dot(d, d)) +
           0.25f * (1.0f - s.faceMinAffinity[f]);
}

// The fit as one pass over `faces` for region `r` (every face listed is r's):
// the normal and the seed it gives, or the old ones when it gives none.
void PlainFit(const vd::ZidarSlice& s, const std::vector<uint32_t>& faces, Vec3f& normal, uint32_t& seed) {
    Vec3f nsum, csum;
    double area = 0.0;
    for (uint32_t f : faces) {
        nsum = Fma(nsum, s.faceArea[f], s.smoothNormals[f]);
        csum = Fma(csum, s.faceArea[f], s.pre->poly_centroid[f]);
        area += s.faceArea[f];
    }
    Vec3f centre;
    if (area > 1e-20) {
        const float len = std::sqrt(Dot(nsum, nsum));
        if (len > 1e-12f) normal = nsum / len;
        centre = csum * float(1.0 / area);
    }
    float best = FLT_MAX;
    for (uint32_t f : faces) {
        const float c = SeedCost(s, f, normal, centre);
        if (c < best) {
            best = c;
            seed = f;
        }
    }
}

// The first slice seeded and flooded once: the state a component's fits start from.
vd::ZidarSlice& SeededAndFlooded(Prepared& p) {
    vd::ZidarSlice& s = p.Slice(0);
    vd::SeedComponent(s);
    vd::AssignFacesToProxies(s, s.smoothNormals, s.growthCost);
    return s;
}

float PlainSpread(const vd::ZidarSlice& s, const std::vector<uint32_t>& faces, const Vec3f& n) {
    vd::NormalAngleHistogram h;
    for (uint32_t f : faces) h.Add(s.smoothNormals[f], n, s.faceArea[f]);
    return h.Spread90();
}

}  // namespace

TEST(ZidarLargeFits, SideBySideFitsRefitsAndSpreadsGiveThePlainPassesFigures) {
    // A sphere of 72,000 faces: one component, many faces of equal seed cost
    // (its symmetry), so the first-in-slice-order rule is put to the test.
    Prepared p(Sphere(300, 240));
    vd::ZidarSlice& s = SeededAndFlooded(p);
    ASSERT_GE(s.rangeEnd - s.rangeBegin, 65536u);
    const size_t C = s.regionNormals.size();
    ASSERT_GE(C, 4u);
    std::vector<std::vector<uint32_t>> members(C);
    for (uint32_t i = s.rangeBegin; i < s.rangeEnd; ++i) {
        const uint32_t f = s.rangeFaces[i];
        ASSERT_GE(s.labels[f], 0);
        members[size_t(s.labels[f])].push_back(f);
    }
    std::vector<Vec3f> wantNormal(s.regionNormals);
    std::vector<uint32_t> wantSeed(s.seeds);
    for (size_t r = 0; r < C; ++r) PlainFit(s, members[r], wantNormal[r], wantSeed[r]);
    const std::vector<Vec3f> startNormals(s.regionNormals);
    const std::vector<uint32_t> startSeeds(s.seeds);
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        s.regionNormals = startNormals;
        s.seeds = startSeeds;
        vd::FitProxiesAndSeeds(s, s.smoothNormals);
        for (size_t r = 0; r < C; ++r) {
            EXPECT_TRUE(SameBits(s.regionNormals[r], wantNormal[r])) << "region " << r << " threads " << threads;
            EXPECT_EQ(s.seeds[r], wantSeed[r]) << "region " << r << " threads " << threads;
        }
    }
    // One region over the whole slice: the refit and the spread of a list
    // long enough to run side by side.
    std::vector<uint32_t> all(s.rangeFaces + s.rangeBegin, s.rangeFaces + s.rangeEnd);
    Vec3f oneNormal = s.regionNormals[0];
    uint32_t oneSeed = s.seeds[0];
    PlainFit(s, all, oneNormal, oneSeed);
    const float wantSpread = PlainSpread(s, all, oneNormal);
    EXPECT_GT(wantSpread, 0.5f);  // a sphere's faces face every way
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        s.regionFaces.assign(1, all);
        s.regionNormals = startNormals;
        s.seeds = startSeeds;
        vd::RefitProxy(s, s.smoothNormals, 0);
        EXPECT_TRUE(SameBits(s.regionNormals[0], oneNormal)) << "threads " << threads;
        EXPECT_EQ(s.seeds[0], oneSeed) << "threads " << threads;
        const float spread = vd::ComputeNormalSpread90(all, oneNormal, s.smoothNormals, s.faceArea);
        EXPECT_EQ(std::memcmp(&spread, &wantSpread, sizeof(float)), 0) << spread << " vs " << wantSpread;
        for (size_t r = 0; r < C; ++r)
            EXPECT_EQ(vd::ComputeNormalSpread90(members[r], wantNormal[r], s.smoothNormals, s.faceArea),
                      PlainSpread(s, members[r], wantNormal[r]))
                << "region " << r;
    }
    // The spread of two lists together, long enough to run side by side:
    // the slice cut in two, the second half first.
    const size_t half = all.size() / 2;
    const std::vector<uint32_t> front(all.begin(), all.begin() + long(half)), back(all.begin() + long(half), all.end());
    Vec3f unionSum(0.0f, 0.0f, 0.0f);
    for (const std::vector<uint32_t>* list : {&back, &front})
        for (uint32_t f : *list) unionSum += s.smoothNormals[f] * s.faceArea[f];
    const Vec3f unionNormal = unionSum / std::sqrt(Dot(unionSum, unionSum));
    std::vector<uint32_t> both(back);
    both.insert(both.end(), front.begin(), front.end());
    const float wantUnion = PlainSpread(s, both, unionNormal);
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        Vec3f merged;
        const float spread = vd::ComputeUnionSpread90(back, front, s.smoothNormals, s.faceArea, &merged);
        EXPECT_TRUE(SameBits(merged, unionNormal)) << "threads " << threads;
        EXPECT_EQ(std::memcmp(&spread, &wantUnion, sizeof(float)), 0) << spread << " vs " << wantUnion;
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, EqualSeedCostsGoToTheFirstFaceInSliceOrder) {
    // A flat grid of 73,728 faces, one region: faces placed alike about the
    // centre cost the same, and the rows above the centre start a new block
    // of the side-by-side passes (144 rows of 256 are 9 blocks of 4,096).
    Prepared p(FlatGrid(256, 288));
    vd::ZidarSlice& s = SeededAndFlooded(p);
    ASSERT_GE(s.rangeEnd - s.rangeBegin, 65536u);
    ASSERT_EQ(s.regionNormals.size(), 1u);
    std::vector<uint32_t> all(s.rangeFaces + s.rangeBegin, s.rangeFaces + s.rangeEnd);
    Vec3f normal = s.regionNormals[0];
    uint32_t seed = s.seeds[0];
    PlainFit(s, all, normal, seed);
    Vec3f csum;
    double area = 0.0;
    for (uint32_t f : all) {
        csum = Fma(csum, s.faceArea[f], s.pre->poly_centroid[f]);
        area += s.faceArea[f];
    }
    const Vec3f centre = csum * float(1.0 / area);
    const float least = SeedCost(s, seed, normal, centre);
    uint32_t tied = 0;
    for (uint32_t f : all) tied += SeedCost(s, f, normal, centre) == least ? 1u : 0u;
    ASSERT_GE(tied, 2u);  // the case this test is for
    const Vec3f startNormal = s.regionNormals[0];
    const uint32_t startSeed = s.seeds[0];
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        s.regionNormals.assign(1, startNormal);
        s.seeds.assign(1, startSeed);
        vd::FitProxiesAndSeeds(s, s.smoothNormals);
        EXPECT_EQ(s.seeds[0], seed) << "threads " << threads;
        s.regionFaces.assign(1, all);
        s.seeds.assign(1, startSeed);
        vd::RefitProxy(s, s.smoothNormals, 0);
        EXPECT_EQ(s.seeds[0], seed) << "threads " << threads;
    }
}

namespace {

// The polygons of `m`, each as its corners' vertices.
PolyList PolysOf(const SharedMesh& m) {
    PolyList polys;
    uint64_t k = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const int32_t n = (*m.poly_sizes)[p];
        std::vector<int32_t> poly;
        for (int32_t c = 0; c < n; ++c) poly.push_back((*m.loop_verts)[k + uint64_t(c)]);
        polys.push_back(poly);
        k += uint64_t(n);
    }
    return polys;
}

// The same surface with every polygon fanned into triangles.
SharedMesh Triangulated(const SharedMesh& m) {
    const std::vector<float> pos(m.positions->begin(), m.positions->end());
    PolyList polys;
    uint64_t k = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const int32_t n = (*m.poly_sizes)[p];
        for (int32_t c = 1; c + 1 < n; ++c)
            polys.push_back({(*m.loop_verts)[k], (*m.loop_verts)[k + uint64_t(c)], (*m.loop_verts)[k + uint64_t(c) + 1]});
        k += uint64_t(n);
    }
    return MakeMesh(pos, polys);
}

// The rows the floods read once built: the plain rows over quads, the rows
// with the neighbours' normals over triangles, each kind alone.
// Returns how many of the faces two steps away lie too far in face ids for
// the table to hold.
size_t ExpectRowsOfKind(const vd::ZidarState& s, bool triangles) {
    EXPECT_EQ(s.floodRows.size(), triangles ? size_t(0) : size_t(s.F));
    EXPECT_EQ(s.floodNormalRows.size(), triangles ? size_t(s.F) : size_t(0));
    // Beside the normal rows, each slot's neighbour's other neighbours in
    // its row's order, as distances in face ids: the faces a flood that
    // takes the face meets next.
    EXPECT_EQ(s.floodAhead.size(), s.floodNormalRows.size());
    if (s.floodAhead.size() != s.floodNormalRows.size()) return 0;
    size_t wrong = 0, reached = 0, far = 0;
    for (uint32_t f = 0; f < s.floodAhead.size(); ++f) {
        for (int j = 0; j < vd::kFloodNormalRowSlots; ++j) {
            std::vector<uint32_t> expected;
            const uint32_t g = s.floodNormalRows[f].slot[j].face;
            if (g != vd::kNoId)
                for (const vd::FloodNormalSlot& next : s.floodNormalRows[g].slot)
                    if (next.face != vd::kNoId && next.face != f) expected.push_back(next.face);
            expected.resize(vd::kFloodAheadPerSlot, vd::kNoId);
            for (int k = 0; k < vd::kFloodAheadPerSlot; ++k) {
                const int16_t d = s.floodAhead[f].delta[j * vd::kFloodAheadPerSlot + k];
                const uint32_t h = expected[size_t(k)];
                const int64_t want = h == vd::kNoId ? int64_t(vd::kFarAhead) : int64_t(h) - int64_t(f);
                const bool fits = want > vd::kFarAhead && want <= INT16_MAX;
                wrong += fits ? d != want : d != vd::kFarAhead;
                reached += d != vd::kFarAhead;
                far += h != vd::kNoId && !fits;
            }
        }
        for (int k = vd::kFloodNormalRowSlots * vd::kFloodAheadPerSlot; k < 8; ++k)
            wrong += s.floodAhead[f].delta[k] != vd::kFarAhead;
    }
    EXPECT_EQ(wrong, 0u);
    if (triangles) {
        EXPECT_GT(reached + far, size_t(s.F) * 5);
    }
    return far;
}

void DropRows(vd::ZidarState& s) {
    s.floodRows.clear();
    s.floodNormalRows.clear();
    s.floodAhead.clear();
}

}  // namespace

// Over quads (the param false) and over the same surface in triangles.
class ZidarFloodRows : public ::testing::TestWithParam<bool> {};

TEST_P(ZidarFloodRows, FloodOverTheRowsGivesThePlainFloodsLabels) {
    // The flood over the rows keeps a byte a face for up to 127 seeds and
    // the mesh-wide labels beyond; both must give the labels of the flood
    // over the adjacency, duplicate seeds and faces no seed reaches included.
    const bool triangles = GetParam();
    Prepared p(triangles ? Triangulated(Sphere(300, 240)) : Sphere(300, 240));
    vd::ZidarState& state = p.s;
    vd::ZidarSlice& s = p.Slice(0);
    const uint32_t count = s.rangeEnd - s.rangeBegin;
    ASSERT_GE(count, 65536u);
    for (const uint32_t seedCount : {2u, 40u, 127u, 128u, 300u}) {
        std::vector<uint32_t> seeds;
        for (uint32_t j = 0; j < seedCount; ++j)
            seeds.push_back(s.rangeFaces[s.rangeBegin + uint32_t(uint64_t(j) * 7919u % count)]);
        seeds.push_back(seeds.front());
        std::vector<Vec3f> normals;
        for (uint32_t f : seeds) normals.push_back(s.smoothNormals[f]);
        auto flood = [&] {
            s.seeds = seeds;
            s.regionNormals = normals;
            vd::AssignFacesToProxies(s, s.smoothNormals, s.growthCost);
            return s.labels;
        };
        DropRows(state);
        const std::vector<int32_t> plain = flood();
        std::set<int32_t> used(plain.begin(), plain.end());
        EXPECT_GE(used.size(), size_t(seedCount) * 9 / 10) << seedCount;
        vd::BuildZidarFloodSlots(state);
        ExpectRowsOfKind(state, triangles);
        EXPECT_EQ(flood(), plain) << seedCount << " seeds";
        // The same once more over the kept byte labels of the last flood.
        EXPECT_EQ(flood(), plain) << seedCount << " seeds, again";
    }
}

namespace {

// The same polygons on a wavy surface: its creases give the growth costs
// that a smooth sphere lacks.
SharedMesh Wavy(const SharedMesh& m) {
    std::vector<float> pos(m.positions->begin(), m.positions->end());
    for (size_t v = 0; v + 2 < pos.size(); v += 3) {
        const double x = pos[v], y = pos[v + 1], z = pos[v + 2];
        const double k = 1.0 + 0.04 * std::sin(23.0 * x) * std::cos(19.0 * y) * std::sin(17.0 * z);
        for (size_t d = 0; d < 3; ++d) pos[v + d] = float(double(pos[v + d]) * k);
    }
    PolyList polys = PolysOf(m);
    return MakeMesh(pos, polys);
}

}  // namespace

TEST_P(ZidarFloodRows, SplitOverTheRowsGivesThePlainSplit) {
    // The whole split of a large slice, its assignment floods and its split
    // growth, over the flood rows and over the adjacency: the same labels
    // and region normals, bit for bit.
    const bool triangles = GetParam();
    Prepared p(triangles ? Triangulated(Wavy(Sphere(300, 240))) : Wavy(Sphere(300, 240)));
    vd::ZidarState& state = p.s;
    state.angleThr = 0.3f;  // regions split while they spread more than this
    vd::ZidarSlice& s = p.Slice(0);
    ASSERT_GE(s.rangeEnd - s.rangeBegin, 65536u);
    uint32_t creased = 0;
    for (float c : s.growthCost) creased += c > 0.01f ? 1u : 0u;
    ASSERT_GE(creased, s.E / 10);  // the costs the rows must carry
    auto split = [&] {
        vd::SeedComponent(s);
        EXPECT_TRUE(vd::SplitComponent(s));
        return std::make_pair(s.labels, s.regionNormals);
    };
    DropRows(state);
    const auto plain = split();
    EXPECT_GT(plain.second.size(), 6u);  // split beyond the six axis seeds
    vd::BuildZidarFloodSlots(state);
    ExpectRowsOfKind(state, triangles);
    // The rows carry the growth costs: the run gives its table back before
    // the components, and the split reads the rows alone.
    vd::DropCostsTheRowsCarry(state);
    EXPECT_TRUE(s.growthCost.empty());
    const auto rows = split();
    EXPECT_EQ(rows.first, plain.first);
    ASSERT_EQ(rows.second.size(), plain.second.size());
    for (size_t r = 0; r < plain.second.size(); ++r) EXPECT_TRUE(SameBits(rows.second[r], plain.second[r])) << r;
}

INSTANTIATE_TEST_SUITE_P(QuadsAndTriangles, ZidarFloodRows, ::testing::Bool());

namespace {

// The same polygons, the even ones first: the two triangles of a quad then
// lie half the mesh apart in the face order.
SharedMesh Interleaved(const SharedMesh& m) {
    const std::vector<float> pos(m.positions->begin(), m.positions->end());
    const PolyList all = PolysOf(m);
    PolyList polys;
    for (int odd = 0; odd < 2; ++odd)
        for (size_t p = size_t(odd); p < all.size(); p += 2) polys.push_back(all[p]);
    return MakeMesh(pos, polys);
}

}  // namespace

TEST(ZidarFloodAhead, FacesFarApartInTheOrderFloodAsTheyDoNear) {
    // Faces two steps away that the table cannot reach are only not fetched
    // ahead: the floods over the rows still give the plain flood's labels.
    Prepared p(Interleaved(Triangulated(Sphere(300, 240))));
    vd::ZidarState& state = p.s;
    vd::ZidarSlice& s = p.Slice(0);
    const uint32_t count = s.rangeEnd - s.rangeBegin;
    ASSERT_GE(count, 65536u);
    std::vector<uint32_t> seeds;
    for (uint32_t j = 0; j < 40; ++j) seeds.push_back(s.rangeFaces[s.rangeBegin + uint32_t(uint64_t(j) * 7919u % count)]);
    std::vector<Vec3f> normals;
    for (uint32_t f : seeds) normals.push_back(s.smoothNormals[f]);
    auto flood = [&] {
        s.seeds = seeds;
        s.regionNormals = normals;
        vd::AssignFacesToProxies(s, s.smoothNormals, s.growthCost);
        return s.labels;
    };
    DropRows(state);
    const std::vector<int32_t> plain = flood();
    vd::BuildZidarFloodSlots(state);
    EXPECT_GT(ExpectRowsOfKind(state, true), 0u);
    EXPECT_EQ(flood(), plain);
}

// Over triangles, near in the face order and half the mesh apart.
class ZidarFloodQuick : public ::testing::TestWithParam<bool> {};

TEST_P(ZidarFloodQuick, LabelsHeldBeforeAFloodNeverChangeItsLabels) {
    // A flood pushes from each face's quick row when the row was made for
    // the region taking the face: the region the face held before the
    // flood (a face that held none has no row, and a flood before which
    // most faces hold none makes no rows). Whatever the faces held, right,
    // wrong or nothing, and with neighbours the rows cannot reach, the
    // labels are the plain flood's.
    const bool interleaved = GetParam();
    const SharedMesh mesh = Triangulated(Wavy(Sphere(300, 240)));
    Prepared p(interleaved ? Interleaved(mesh) : mesh);
    vd::ZidarState& state = p.s;
    vd::ZidarSlice& s = p.Slice(0);
    const uint32_t count = s.rangeEnd - s.rangeBegin;
    ASSERT_GE(count, 65536u);
    for (const uint32_t seedCount : {12u, 40u}) {
        std::vector<uint32_t> seeds;
        for (uint32_t j = 0; j < seedCount; ++j)
            seeds.push_back(s.rangeFaces[s.rangeBegin + uint32_t(uint64_t(j) * 7919u % count)]);
        std::vector<Vec3f> normals;
        for (uint32_t f : seeds) normals.push_back(s.smoothNormals[f]);
        auto flood = [&](const std::vector<int32_t>& held) {
            s.labels = held;
            s.seeds = seeds;
            s.regionNormals = normals;
            vd::AssignFacesToProxies(s, s.smoothNormals, s.growthCost);
            return s.labels;
        };
        const std::vector<int32_t> none(s.F, -1);
        DropRows(state);
        const std::vector<int32_t> plain = flood(none);
        vd::BuildZidarFloodSlots(state);
        ExpectRowsOfKind(state, true);
        // Every third face one region off, and labels of no region at all.
        std::vector<int32_t> off = plain, beyond = plain;
        for (uint32_t f = 0; f < s.F; f += 3) off[f] = (plain[f] + 1) % int32_t(seeds.size());
        for (uint32_t f = 1; f < s.F; f += 5) beyond[f] = int32_t(seeds.size()) + 7;
        for (const auto& held : {plain, off, beyond, none}) EXPECT_EQ(flood(held), plain) << seedCount;
        // The rows of a flood over `beyond`: made for the region held, none
        // where a face held none, near or far in the face order alike.
        flood(beyond);
        ASSERT_EQ(s.floodQuick.size(), size_t(s.F));
        size_t made = 0, far = 0, unheld = 0;
        for (uint32_t i = s.rangeBegin; i < s.rangeEnd; ++i) {
            const uint32_t f = s.rangeFaces[i];
            const vd::FloodQuickRow& q = s.floodQuick[f];
            bool reachable = true;
            for (const vd::FloodNormalSlot& slot : s.floodNormalRows[f].slot) {
                if (slot.face != vd::kNoId) reachable &= std::abs(int64_t(slot.face) - int64_t(f)) <= INT16_MAX;
            }
            const int32_t region = beyond[f] >= 0 && beyond[f] < int32_t(seeds.size()) ? beyond[f] : -1;
            unheld += region < 0;
            ASSERT_EQ(q.Region(), region >= 0 ? int8_t(region) : int8_t(-1)) << f;
            made += q.Region() >= 0;
            far += !reachable;
            if (q.Region() < 0) continue;
            for (int j = 0; j < vd::kFloodNormalRowSlots; ++j) {
                const vd::FloodNormalSlot& slot = s.floodNormalRows[f].slot[j];
                ASSERT_EQ(q.Face(j), slot.face == vd::kNoId ? vd::kQuickNoFace : slot.face) << f;
                if (slot.face != vd::kNoId) {
                    ASSERT_EQ(q.Bucket(j), vd::ZidarFloodBucket(slot.normal, normals[size_t(q.Region())], slot.cost))
                        << f;
                }
            }
        }
        // Interleaved, each triangle's quad partner lies half the mesh away;
        // its row holds it all the same.
        EXPECT_EQ(far, interleaved ? size_t(count) : size_t(0));
        EXPECT_GT(made, size_t(count) / 2);
        EXPECT_GT(unheld, size_t(count) / 10);
    }
}

INSTANTIATE_TEST_SUITE_P(NearAndFar, ZidarFloodQuick, ::testing::Bool());

TEST(ZidarQuickRows, HoldFaceIdsOfEveryWidthWithTheirBuckets) {
    // The floods' meshes reach only so far; a row must give back any face
    // id below kQuickNoFace (its top bits apart from its low ones), each
    // slot's bucket and the region, whichever slots are set and in any order.
    const uint32_t faces[] = {0u, 1u, (1u << 22) - 1, 1u << 22, (1u << 22) + 5, 0x2ABCDEF1u, vd::kQuickNoFace - 1,
                              vd::kQuickNoFace};
    const int buckets[] = {0, 1, 511, vd::kFloodBuckets - 1};
    for (const uint32_t a : faces)
        for (const uint32_t b : faces)
            for (const int bucket : buckets) {
                vd::FloodQuickRow q = vd::FloodQuickRow::None();
                EXPECT_EQ(q.Region(), -1);
                for (int j = 0; j < vd::kFloodNormalRowSlots; ++j) EXPECT_EQ(q.Face(j), vd::kQuickNoFace);
                q.Set(2, b, vd::kFloodBuckets - 1 - bucket);
                q.SetRegion(int8_t(126));
                q.Set(0, a, bucket);
                q.Set(1, b, bucket / 2);
                q.Set(0, a, bucket);  // set again: the same row
                EXPECT_EQ(q.Face(0), a);
                EXPECT_EQ(q.Face(1), b);
                EXPECT_EQ(q.Face(2), b);
                EXPECT_EQ(q.Bucket(0), bucket);
                EXPECT_EQ(q.Bucket(1), bucket / 2);
                EXPECT_EQ(q.Bucket(2), vd::kFloodBuckets - 1 - bucket);
                EXPECT_EQ(q.Region(), 126);
                q.SetRegion(int8_t(-1));
                EXPECT_EQ(q.Region(), -1);
                EXPECT_EQ(q.Face(1), b);
            }
}

TEST(ZidarLargeFits, SeedingALargeSliceGivesThePlainPassesSeeds) {
    // A sphere: its normal moments are nearly alike on every axis, so the
    // axes follow the moments' last bits, and the faces placed alike about
    // each axis tie on their seed score.
    Prepared p(Sphere(300, 240));
    vd::ZidarSlice& s = p.Slice(0);
    ASSERT_GE(s.rangeEnd - s.rangeBegin, 65536u);
    // The plain passes: the moments in one pass, then each axis's scan.
    double w = 0.0, M[6] = {0, 0, 0, 0, 0, 0};
    for (uint32_t i = s.rangeBegin; i < s.rangeEnd; ++i) {
        const uint32_t f = s.rangeFaces[i];
        const double a = s.faceArea[f];
        const Vec3f n = s.smoothNormals[f];
        w += a;
        M[0] += a * n.x * n.x;
        M[1] += a * n.x * n.y;
        M[2] += a * n.x * n.z;
        M[3] += a * n.y * n.y;
        M[4] += a * n.y * n.z;
        M[5] += a * n.z * n.z;
    }
    for (double& m : M) m /= w;
    double values[3];
    Vec3f axes[3];
    vd::EigensolveSym3x3(M, values, axes);
    std::vector<uint32_t> want;
    for (Vec3f a : axes) {
        a = vd::Normalize(a, Vec3f(0.0f, 0.0f, 1.0f));
        const float ax = std::fabs(a.x), ay = std::fabs(a.y), az = std::fabs(a.z);
        const float c = ay > ax && ay >= az ? a.y : (az > ax && az > ay ? a.z : a.x);
        if (c < 0.0f) a = -a;
        for (const Vec3f& d : {a, -a}) {
            uint32_t best = vd::kNoId;
            float bestScore = 0.0f;
            for (uint32_t i = s.rangeBegin; i < s.rangeEnd; ++i) {
                const uint32_t f = s.rangeFaces[i];
                const float dot = Dot(s.smoothNormals[f], d);
                if (!(dot > 0.5f)) continue;
                const float score = (0.6f + 0.4f * s.faceMinAffinity[f]) * dot;
                if (best == vd::kNoId || score > bestScore + 1e-5f ||
                    (std::fabs(score - bestScore) <= 1e-5f &&
                     vd::GeomLessPoint(p.pre.poly_centroid[f], p.pre.poly_centroid[best], s.tieEpsilon, f, best))) {
                    best = f;
                    bestScore = score;
                }
            }
            want.push_back(best);
        }
    }
    // Seeds go by the third axis, the second, then the first, each way; a
    // face that is already a seed is not listed twice.
    std::vector<uint32_t> seeds;
    for (const int k : {4, 5, 2, 3, 0, 1})
        if (want[size_t(k)] != vd::kNoId && std::find(seeds.begin(), seeds.end(), want[size_t(k)]) == seeds.end())
            seeds.push_back(want[size_t(k)]);
    ASSERT_GE(seeds.size(), 4u);
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        const double area = vd::SeedComponent(s);
        EXPECT_EQ(std::memcmp(&area, &w, sizeof(double)), 0) << "threads " << threads;
        EXPECT_EQ(s.seeds, seeds) << "threads " << threads;
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, DiskRepairsSideBySideGiveTheOneLaneSeams) {
    // A closed slab of 64 handles cut into four charts by quadrant: every
    // chart has handles and border loops to repair, and together they hold
    // enough faces for the charts to be repaired side by side.
    constexpr int n = 184;
    std::vector<std::pair<int, int>> holes;
    for (int j = 11; j < n; j += 23)
        for (int i = 11; i < n; i += 23) holes.emplace_back(i, j);
    struct Result {
        std::vector<uint8_t> seams;
        uint32_t cuts = 0, handles = 0;
    };
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        Prepared p(HoledSlab(n, n, holes));
        vd::ZidarState& s = p.s;
        s.labels.assign(s.F, 0);
        for (uint32_t f = 0; f < s.F; ++f) {
            const Vec3f c = p.pre.poly_centroid[f];
            s.labels[f] = (c.x < 0.5f * n ? 0 : 1) + (c.y < 0.5f * n ? 0 : 2);
        }
        s.regionNormals.assign(4, Vec3f(0, 0, 1));
        vd::WorkingMesh w;
        EXPECT_TRUE(vd::RunZidarDiskPhase(s, w, false));
        return Result{w.edge_seam, s.diskCuts, s.handleLoops};
    };
    const Result one = run(1);
    EXPECT_GT(one.handles, 32u);
    EXPECT_GT(one.cuts, one.handles);
    for (int threads : {3, 8}) {
        const Result r = run(threads);
        EXPECT_EQ(r.seams, one.seams) << "threads " << threads;
        EXPECT_EQ(r.cuts, one.cuts) << "threads " << threads;
        EXPECT_EQ(r.handles, one.handles) << "threads " << threads;
    }
    omp_set_num_threads(omp_get_num_procs());
}

namespace {

// The sphere's first slice flooded from its seeds, with every 997th face
// moved to the next region: pieces of one face each for the passes to
// dissolve and absorb.
void SpeckledLabels(Prepared& p) {
    vd::ZidarSlice& s = SeededAndFlooded(p);
    const int32_t C = int32_t(s.regionNormals.size());
    for (uint32_t f = 0; f < s.F; f += 997)
        if (s.labels[f] >= 0) s.labels[f] = (s.labels[f] + 1) % C;
    p.s.regionNormals = s.regionNormals;
}

// Each component's area summed in face order over the active, labelled
// faces of regions that lie in a component: what the side-by-side and kept
// sums must give bit for bit.
std::vector<double> PlainComponentAreas(const Prepared& p, int32_t K, const std::vector<int32_t>& regionComponent) {
    std::vector<double> want(size_t(K), 0.0);
    for (uint32_t f = 0; f < p.s.F; ++f) {
        const int32_t L = p.s.labels[f];
        if (!p.pre.active_poly[f] || L < 0) continue;
        const int32_t k = regionComponent[size_t(L)];
        if (k >= 0 && k < K) want[size_t(k)] += p.s.faceArea[f];
    }
    return want;
}

bool SameNormals(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3f)) == 0;
}

}  // namespace

TEST(ZidarLargeFits, RegionFacesGatheredSideBySideAreThePlainPassLists) {
    // Labels in stripes across the blocks of the side-by-side gather, some
    // faces unlabelled and some inactive: each list must hold its faces in
    // face order, as one pass over the faces gives them.
    Prepared p(Sphere(300, 240));
    vd::ZidarState& s = p.s;
    const uint32_t count = 37;
    for (uint32_t f = 0; f < s.F; ++f) s.labels[f] = f % 11 == 3 ? -1 : int32_t((f / 509 + f % 3) % count);
    std::vector<uint8_t> active = p.pre.active_poly;
    for (uint32_t f = 0; f < s.F; f += 13) p.pre.active_poly[f] = 0;
    std::vector<std::vector<uint32_t>> want(count);
    for (uint32_t f = 0; f < s.F; ++f)
        if (p.pre.active_poly[f] && s.labels[f] >= 0) want[size_t(s.labels[f])].push_back(f);
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        std::vector<std::vector<uint32_t>> got;
        vd::MembersByLabel(s, count, got);
        EXPECT_EQ(got, want) << "threads " << threads;
    }
    p.pre.active_poly = active;
    // Over the slice (its faces all active, in slice order), every label set.
    const vd::ZidarSlice& c = p.Slice(0);
    std::vector<std::vector<uint32_t>> wantSlice(count);
    for (uint32_t i = c.rangeBegin; i < c.rangeEnd; ++i) {
        const uint32_t f = c.rangeFaces[i];
        s.labels[f] = int32_t((f / 733 + f % 5) % count);
        wantSlice[size_t(s.labels[f])].push_back(f);
    }
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        std::vector<std::vector<uint32_t>> got;
        vd::MembersByLabelInSlice(c, count, got);
        EXPECT_EQ(got, wantSlice) << "threads " << threads;
    }
    // Labels from `count` on belong to no list.
    for (uint32_t i = c.rangeBegin; i < c.rangeEnd; i += 7) {
        const uint32_t f = c.rangeFaces[i];
        std::vector<uint32_t>& list = wantSlice[size_t(s.labels[f])];
        list.erase(std::find(list.begin(), list.end(), f));
        s.labels[f] = int32_t(count + i % 3);
    }
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        std::vector<std::vector<uint32_t>> got;
        vd::MembersByLabelInSlice(c, count, got);
        EXPECT_EQ(got, wantSlice) << "threads " << threads;
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, ComponentAreasSideBySideAreTheFaceOrderSums) {
    // Five shells (components), labels in stripes across the blocks, some
    // faces unlabelled or inactive, some regions put in another component
    // than their faces' or in none; areas over nine orders of magnitude, so
    // that a sum in another order lands on other bits.
    Prepared p(LargeAndSmallShells());
    vd::ZidarState& s = p.s;
    const int32_t K = int32_t(s.componentCount);
    ASSERT_EQ(K, 5);
    const int32_t regions = 23;
    std::vector<int32_t> regionComponent(static_cast<size_t>(regions));
    for (int32_t r = 0; r < regions; ++r) regionComponent[size_t(r)] = r % 7 == 6 ? (r % 2 ? -1 : K + 1) : r % K;
    for (uint32_t f = 0; f < s.F; ++f) {
        s.labels[f] = f % 17 == 5 ? -1 : int32_t((f / 997 + f % 4) % uint32_t(regions));
        s.faceArea[f] = float(1e-4 * double(1 + (f * 7919u) % 1000u) * (f % 5 == 0 ? 1e5 : 1.0));
    }
    for (uint32_t f = 0; f < s.F; f += 29) p.pre.active_poly[f] = 0;
    const std::vector<double> want = PlainComponentAreas(p, K, regionComponent);
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        const std::vector<double> got =
            vd::ComponentAreasInFaceOrder(s, K, [&](int32_t L) { return regionComponent[size_t(L)]; });
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_GT(want[k], 0.0) << k;
            EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(double)), 0) << k << ": " << got[k] << " vs " << want[k];
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, ComponentAreasKeptAcrossRoundsFollowTheLabels) {
    // The rounds of the label passes find their components' areas again
    // and again. Labellings that put every active face in a region of its
    // own component give the same sums whatever the regions; any other
    // labelling sums its own faces. The cases run in turn on one state, so
    // that each sees what the ones before it left.
    Prepared p(LargeAndSmallShells());
    vd::ZidarState& s = p.s;
    const int32_t K = int32_t(s.componentCount);
    ASSERT_EQ(K, 5);
    for (uint32_t f = 0; f < s.F; ++f)
        s.faceArea[f] = float(1e-4 * double(1 + (f * 7919u) % 1000u) * (f % 5 == 0 ? 1e5 : 1.0));
    for (uint32_t f = 0; f < s.F; f += 29) p.pre.active_poly[f] = 0;
    auto componentOfFace = [&](uint32_t f) { return s.ComponentOf(f); };
    struct Case {
        const char* name;
        int split;       // regions per component
        int unlabelled;  // every so many faces unlabelled (0: none)
        bool strayRegion;  // region 1 put in the last component
    };
    const Case cases[] = {
        {"whole, three regions a component", 3, 0, false},
        {"whole, other regions", 5, 0, false},
        {"some faces unlabelled", 3, 13, false},
        {"a region in another component", 3, 0, true},
        {"whole again", 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> regionComponent(size_t(K * c.split));
        for (size_t r = 0; r < regionComponent.size(); ++r) regionComponent[r] = int32_t(r) / c.split;
        if (c.strayRegion) regionComponent[1] = K - 1;
        for (uint32_t f = 0; f < s.F; ++f) {
            const int32_t k = componentOfFace(f);
            s.labels[f] = (c.unlabelled && f % uint32_t(c.unlabelled) == 3) || k < 0 ? -1
                                                                                    : k * c.split + int32_t(f / 301 % uint32_t(c.split));
        }
        const std::vector<double> want = PlainComponentAreas(p, K, regionComponent);
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            const std::vector<double> got =
                vd::ComponentAreasInFaceOrder(s, K, [&](int32_t L) { return regionComponent[size_t(L)]; });
            ASSERT_EQ(got.size(), want.size());
            for (size_t k = 0; k < want.size(); ++k)
                EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(double)), 0) << k << ": " << got[k] << " vs " << want[k];
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, NumberedPiecesNeedNoSecondNumbering) {
    // The passes skip the piece numbering where the labels already are
    // pieces over the same normals: numbering them again must change nothing.
    Prepared p(Sphere(300, 240));
    SpeckledLabels(p);
    vd::ZidarState& s = p.s;
    const uint32_t pieces = vd::RelabelPieces(s, s.smoothNormals);
    ASSERT_GT(pieces, 6u);  // the specks are pieces of their own
    const std::vector<int32_t> labels = s.labels;
    const std::vector<Vec3f> normals = s.regionNormals;
    EXPECT_EQ(vd::RelabelPieces(s, s.smoothNormals), pieces);
    EXPECT_EQ(s.labels, labels);
    EXPECT_TRUE(SameNormals(s.regionNormals, normals));
    // A merge told the labels are numbered ends where one that numbers them ends.
    vd::ZidarState numbered = s;
    vd::MergeRegions(s, s.smoothNormals, s.creaseStrength, vd::LabelPieces::Any);
    vd::MergeRegions(numbered, numbered.smoothNormals, numbered.creaseStrength, vd::LabelPieces::Numbered);
    EXPECT_LT(s.regionNormals.size(), pieces);  // the merge had work to do
    EXPECT_EQ(numbered.labels, s.labels);
    EXPECT_TRUE(SameNormals(numbered.regionNormals, s.regionNormals));
    EXPECT_EQ(numbered.dissolvedCount, s.dissolvedCount);
}

TEST(ZidarLargeFits, MergedRegionsArePiecesForTheErosion) {
    // A merge joins regions that meet across an ordinary edge and numbers
    // them as a scan of the faces meets them: its labels are the pieces as
    // the numbering gives them, and an erosion told so ends where one that
    // numbers them again ends.
    Prepared p(Sphere(300, 240));
    SpeckledLabels(p);
    vd::ZidarState& s = p.s;
    const uint32_t pieces = vd::RelabelPieces(s, s.smoothNormals);
    vd::MergeRegions(s, s.smoothNormals, s.creaseStrength, vd::LabelPieces::Numbered);
    const uint32_t merged = uint32_t(s.regionNormals.size());
    ASSERT_LT(merged, pieces);
    ASSERT_GT(merged, 1u);
    vd::ZidarState renumbered = s;
    EXPECT_EQ(vd::RelabelPieces(renumbered, renumbered.smoothNormals), merged);
    EXPECT_EQ(renumbered.labels, s.labels);
    vd::ZidarState told = s;
    vd::ErodeRegions(s, s.smoothNormals, s.affinity);
    vd::ErodeRegions(told, told.smoothNormals, told.affinity, vd::LabelPieces::NumberedOtherNormals);
    EXPECT_EQ(told.labels, s.labels);
    EXPECT_TRUE(SameNormals(told.regionNormals, s.regionNormals));
    EXPECT_EQ(told.dissolvedCount, s.dissolvedCount);
    EXPECT_EQ(told.sliverCount, s.sliverCount);
}

TEST(ZidarLargeFits, PiecesAlreadyWholeAreNumberedAsTheJoinNumbersThem) {
    // Bands of a sphere's faces, each one piece under a label of its own in
    // a scrambled order (and a band left without faces): numbered again as
    // the slice meets them, they are the join's pieces with its normals and
    // faces, on the joined and the flooded path and at any thread count; a
    // face without a label sends the slice to the join.
    for (const int bands : {72, 8}) {
        SCOPED_TRACE(bands);
        Prepared p(bands == 72 ? Sphere(300, 240) : Sphere(60, 40));
        vd::ZidarState& s = p.s;
        const uint32_t perBand = (s.F + uint32_t(bands) - 1) / uint32_t(bands);
        auto scrambled = [&](uint32_t f) { return int32_t((f / perBand * 37 + 5) % uint32_t(bands + 1)); };
        for (int unlabelled : {0, 1}) {
            for (int threads : {1, 3, 8}) {
                SCOPED_TRACE(threads);
                omp_set_num_threads(threads);
                for (uint32_t f = 0; f < s.F; ++f) s.labels[f] = scrambled(f);
                if (unlabelled) s.labels[s.F / 2] = -1;
                vd::ZidarSlice& joined = p.Slice(0);
                ASSERT_EQ(joined.rangeEnd - joined.rangeBegin, s.F);
                joined.regionNormals.assign(size_t(bands + 1), Vec3f(0, 0, 1));
                std::vector<std::vector<uint32_t>> joinedFaces;
                const uint32_t want = vd::RelabelPiecesInComponent(joined, s.smoothNormals, &joinedFaces);
                const std::vector<int32_t> wantLabels = s.labels;
                const std::vector<Vec3f> wantNormals = joined.regionNormals;
                EXPECT_EQ(want, uint32_t(bands + unlabelled));
                for (uint32_t f = 0; f < s.F; ++f) s.labels[f] = scrambled(f);
                if (unlabelled) s.labels[s.F / 2] = -1;
                vd::ZidarSlice& renumbered = p.Slice(0);
                renumbered.regionNormals.assign(size_t(bands + 1), Vec3f(0, 0, 1));
                std::vector<std::vector<uint32_t>> renumberedFaces;
                EXPECT_EQ(vd::RenumberPiecesInComponent(renumbered, s.smoothNormals, &renumberedFaces), want);
                EXPECT_EQ(s.labels, wantLabels);
                EXPECT_TRUE(SameNormals(renumbered.regionNormals, wantNormals));
                EXPECT_EQ(renumberedFaces, joinedFaces);
            }
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, GlobalPassesGiveTheSameLabelsAtAnyThreadCount) {
    // 72,000 faces: the erosions, merges, the regrowth and its absorption
    // of pieces all run, with their per-piece sums side by side.
    std::vector<int32_t> firstLabels;
    std::vector<Vec3f> firstNormals;
    uint32_t firstDissolved = 0, firstSlivers = 0;
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        Prepared p(Sphere(300, 240));
        SpeckledLabels(p);
        vd::ZidarState& s = p.s;
        ASSERT_GE(s.A, vd::kErodeRegrowMinPolys);
        vd::GlobalPassTimes times;
        ASSERT_TRUE(vd::RunGlobalLabelPasses(s, nullptr, times));
        EXPECT_TRUE(times.regrew);
        if (threads == 1) {
            firstLabels = s.labels;
            firstNormals = s.regionNormals;
            firstDissolved = s.dissolvedCount;
            firstSlivers = s.sliverCount;
            EXPECT_GT(firstDissolved + firstSlivers, 0u);
            continue;
        }
        EXPECT_EQ(s.labels, firstLabels) << "threads " << threads;
        EXPECT_TRUE(SameNormals(s.regionNormals, firstNormals)) << "threads " << threads;
        EXPECT_EQ(s.dissolvedCount, firstDissolved) << "threads " << threads;
        EXPECT_EQ(s.sliverCount, firstSlivers) << "threads " << threads;
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, BorderCornersGatheredSideBySideAreThePlainPassSequence) {
    // A 520 x 520 grid of quads in diagonal stripes of three labels, a few
    // faces unlabelled and some edges blocked; the region of label 0 holds
    // more faces than a block, and its corners are every kind: on the grid's
    // border, on an unlabelled face, on a face left out, on another label.
    const int n = 520;
    Prepared p(FlatGrid(n, n));
    vd::ZidarState& s = p.s;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const size_t f = size_t(j * n + i);
            s.labels[f] = ((i + j) / 29) % 3;
            if ((i * 7 + j * 3) % 61 == 0) s.labels[f] = -1;
        }
    for (uint32_t e = 0; e < s.E; e += 5) s.blocked[e] = 1;
    std::vector<uint32_t> faces;
    for (uint32_t f = 0; f < s.F; ++f)
        if (s.labels[f] == 0) faces.push_back(f);
    ASSERT_GE(faces.size(), vd::kGatheredBorderFaces);
    auto counts = [](uint32_t g) { return g % 11 != 0; };
    std::vector<vd::BorderCorner> plain;
    for (const uint32_t f : faces)
        vd::ForEachBorderCorner(s, f, 0, counts, [&](const vd::BorderCorner& c) { plain.push_back(c); });
    std::set<int32_t> kinds;
    for (const vd::BorderCorner& c : plain) {
        EXPECT_NE(c.region, 0);
        kinds.insert(c.region);
    }
    EXPECT_EQ(kinds, (std::set<int32_t>{vd::kCornerOnNoRegion, vd::kCornerOnFlaggedEdge, 1, 2}));
    // Every corner of the region's faces that does not join two of them.
    size_t inner = 0, all = 0;
    for (const uint32_t f : faces)
        s.ForEachPolyEdge(f, [&](uint32_t e) {
            ++all;
            const uint32_t g = s.pre->edge_poly0[e] == f ? s.pre->edge_poly1[e] : s.pre->edge_poly0[e];
            if (!(s.pre->edge_flags[e] & 0x0F) && g < s.F && counts(g) && s.labels[g] == 0) ++inner;
        });
    EXPECT_EQ(plain.size(), all - inner);
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        const std::vector<vd::BorderCorner> gathered = vd::GatherBorderCorners(s, faces, 0, counts);
        ASSERT_EQ(gathered.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(gathered[i].region, plain[i].region) << i;
            ASSERT_EQ(gathered[i].blocked, plain[i].blocked) << i;
            ASSERT_EQ(std::memcmp(&gathered[i].length, &plain[i].length, sizeof(float)), 0) << i;
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, BorderCornersOfPlainFacesAreTheWalkOverTheirEdges) {
    // A 90 x 70 grid of quads in stripes of two labels with unlabelled
    // faces, some edges kept as seams and some faces inactive: the corners
    // found with the plain faces' shortcut are those of the walk over every
    // edge, for the state and for a slice, with every kind of face left out.
    Prepared p(FlatGrid(90, 70));
    vd::ZidarState& s = p.s;
    for (uint32_t f = 0; f < s.F; ++f) {
        s.labels[f] = int32_t((f / 7 + f / 90) % 2);
        if (f % 53 == 0) s.labels[f] = -1;
    }
    for (uint32_t e = 0; e < s.E; e += 37)
        if (!(s.pre->edge_flags[e] & 0x01)) s.pre->edge_flags[e] |= 0x02;
    for (uint32_t f = 11; f < s.F; f += 97) s.pre->active_poly[f] = 0;
    ASSERT_TRUE(vd::RunZidarSmoothPhase(s, nullptr));
    vd::BuildPlainCornerFaces(s);
    ASSERT_EQ(s.plainCornerFaces.size(), size_t(s.F));
    const size_t plainCount = size_t(std::count(s.plainCornerFaces.begin(), s.plainCornerFaces.end(), uint8_t(1)));
    EXPECT_GT(plainCount, size_t(s.F) / 2);
    EXPECT_LT(plainCount, size_t(s.F));
    for (uint32_t f = 11; f < s.F; f += 97) EXPECT_EQ(s.plainCornerFaces[f], 0) << f;
    auto same = [](const std::vector<vd::BorderCorner>& a, const std::vector<vd::BorderCorner>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].region != b[i].region || a[i].blocked != b[i].blocked ||
                std::memcmp(&a[i].length, &b[i].length, sizeof(float)) != 0)
                return false;
        return true;
    };
    auto walk = [&](const auto& state, auto&& counts) {
        std::vector<vd::BorderCorner> out;
        for (uint32_t f = 0; f < s.F; ++f)
            if (s.pre->active_poly[f])
                vd::ForEachBorderCorner(state, f, s.labels[f], counts, [&](const vd::BorderCorner& c) { out.push_back(c); });
        return out;
    };
    auto everyFace = [](uint32_t) { return true; };
    auto someFaces = [](uint32_t g) { return g % 13 != 0; };
    vd::ZidarSlice& slice = p.Slice(0);
    const std::vector<vd::BorderCorner> shortState = walk(s, everyFace), shortSome = walk(s, someFaces),
                                        shortSlice = walk(slice, someFaces);
    std::vector<uint8_t> kept;
    kept.swap(s.plainCornerFaces);
    ASSERT_EQ(s.PlainCornerFaces(), nullptr);
    EXPECT_TRUE(same(shortState, walk(s, everyFace)));
    EXPECT_TRUE(same(shortSome, walk(s, someFaces)));
    EXPECT_TRUE(same(shortSlice, walk(slice, someFaces)));
    std::set<int32_t> kinds;
    for (const vd::BorderCorner& c : shortSome) kinds.insert(c.region);
    EXPECT_EQ(kinds, (std::set<int32_t>{vd::kCornerOnNoRegion, vd::kCornerOnFlaggedEdge, 0, 1}));
}

TEST(ZidarLargeFits, RegrowStepsReadFromTheirFilledCostsAreTheComputedOnes) {
    // Settled bands on a sphere, feature edges and uneven edge weights: the
    // steps read from the costs filled side by side reach every open face
    // with the distance, label and bucket the steps computed on the way give.
    Prepared p(Sphere(120, 90));
    vd::ZidarState& s = p.s;
    std::vector<uint8_t> feature(s.E, 0);
    std::vector<float> weight(s.E, 0.0f);
    for (uint32_t e = 0; e < s.E; ++e) {
        feature[e] = e % 29 == 0;
        weight[e] = float(e % 13) * 0.037f;
    }
    auto run = [&](bool fill, int threads) {
        omp_set_num_threads(threads);
        vd::GeodesicRegrow g;
        g.geoDist.assign(s.F, FLT_MAX);
        g.geoLabel.assign(s.F, -1);
        g.geoSettled.assign(s.F, 0);
        g.lengthScale = 1.0f / std::max(s.pre->mean_edge_length, 1e-12f);
        g.edgeIsFeature = &feature;
        g.edgeWeight = &weight;
        std::vector<uint32_t> rim;
        for (uint32_t f = 0; f < s.F; ++f)
            if ((f / 120) % 9 < 4) {
                g.geoDist[f] = 0.0f;
                g.geoLabel[f] = int32_t((f / 120) % 5);
                g.geoSettled[f] = 1;
            }
        for (uint32_t f = 0; f < s.F; ++f) {
            if (!g.geoSettled[f]) continue;
            for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k)
                if (!g.geoSettled[s.adjFaces[k]]) {
                    rim.push_back(f);
                    break;
                }
        }
        if (fill) vd::FillGeodesicStepCosts(s, g, rim);
        for (const uint32_t f : rim) vd::RelaxGeodesicNeighbours(s, g, f, g.geoLabel[f], 0);
        for (int b = 0; b < vd::kGeodesicBuckets; ++b)
            while (!g.buckets[size_t(b)].empty()) {
                const uint32_t f = g.buckets[size_t(b)].back();
                g.buckets[size_t(b)].pop_back();
                if (g.geoSettled[f]) continue;
                g.geoSettled[f] = 1;
                vd::RelaxGeodesicNeighbours(s, g, f, g.geoLabel[f], b);
            }
        return g;
    };
    const vd::GeodesicRegrow computed = run(false, 1);
    ASSERT_GT(std::count(computed.geoSettled.begin(), computed.geoSettled.end(), uint8_t(1)), 0);
    ASSERT_EQ(std::count(computed.geoSettled.begin(), computed.geoSettled.end(), uint8_t(0)), 0);
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const vd::GeodesicRegrow filled = run(true, threads);
        EXPECT_EQ(std::memcmp(filled.geoDist.data(), computed.geoDist.data(), s.F * sizeof(float)), 0);
        EXPECT_EQ(filled.geoLabel, computed.geoLabel);
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, ErosionOfLargeRegionsCountsTheirBordersAsOnePass) {
    // A flat 400 x 400 grid: a frame (the largest region, with a speck of
    // its own), and a 260 x 260 block it encloses, each larger than a
    // thread's share of the faces. The block has one neighbour and no open
    // side, so it goes whole into the frame, and the speck is handed out
    // face by face, at any thread count.
    const int n = 400, lo = 70, hi = 330;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        Prepared p(FlatGrid(n, n));
        vd::ZidarState& s = p.s;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) s.labels[size_t(j * n + i)] = i >= lo && i < hi && j >= lo && j < hi ? 1 : 0;
        s.labels[size_t(10 * n + 10)] = 2;
        s.regionNormals.assign(3, Vec3f(0, 0, 1));
        vd::ErodeRegions(s, s.smoothNormals, s.affinity);
        EXPECT_EQ(s.regionNormals.size(), 1u);
        EXPECT_EQ(std::count(s.labels.begin(), s.labels.end(), 0), n * n);
        EXPECT_EQ(s.dissolvedCount, 2u);
        EXPECT_EQ(s.sliverCount, 0u);
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, ComponentsBesideTheLargeOneGiveTheSameRegionsAtAnyThreadCount) {
    // One thread partitions the components in order; from two threads on
    // the small ones go to a helper thread beside the large one's team.
    const SharedMesh shells = LargeAndSmallShells();
    std::vector<int32_t> firstLabels;
    std::vector<Vec3f> firstNormals;
    uint32_t firstDissolved = 0, firstSlivers = 0;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        Prepared p(shells);
        vd::ZidarState& s = p.s;
        vd::BuildZidarFloodSlots(s);
        double splitMs = 0.0;
        ASSERT_TRUE(vd::PartitionZidarComponents(s, splitMs));
        if (threads == 1) {
            firstLabels = s.labels;
            firstNormals = s.regionNormals;
            firstDissolved = s.dissolvedCount;
            firstSlivers = s.sliverCount;
            continue;
        }
        EXPECT_EQ(s.labels, firstLabels);
        ASSERT_EQ(s.regionNormals.size(), firstNormals.size());
        for (size_t r = 0; r < firstNormals.size(); ++r) EXPECT_TRUE(SameBits(s.regionNormals[r], firstNormals[r])) << r;
        EXPECT_EQ(s.dissolvedCount, firstDissolved);
        EXPECT_EQ(s.sliverCount, firstSlivers);
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(ZidarLargeFits, MergedRegionsAreNumberedInTheOrderTheFacesMeetThem) {
    // Fifty strips across a grid of rows of 600 faces, each met in every
    // block of faces (the blocks begin at other columns), merged down to a
    // target count: the regions left are numbered by their first face, and
    // every face holds one of them, at any thread count.
    AutoSeamConfig cfg;
    cfg.maxIslands = 45;
    std::vector<int32_t> firstLabels;
    std::vector<Vec3f> firstNormals;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        Prepared p(FlatGrid(600, 120), cfg);
        vd::ZidarState& s = p.s;
        for (uint32_t f = 0; f < s.F; ++f) s.labels[f] = int32_t((f % 600) / 12);
        s.regionNormals.assign(50, Vec3f(0, 0, 1));
        vd::MergeRegions(s, s.smoothNormals, s.creaseStrength);
        ASSERT_EQ(s.regionNormals.size(), 45u);
        int32_t next = 0;
        for (uint32_t f = 0; f < s.F; ++f) {
            ASSERT_GE(s.labels[f], 0);
            ASSERT_LE(s.labels[f], next) << f;
            if (s.labels[f] == next) ++next;
        }
        EXPECT_EQ(size_t(next), s.regionNormals.size());
        if (threads == 1) {
            firstLabels = s.labels;
            firstNormals = s.regionNormals;
            continue;
        }
        EXPECT_EQ(s.labels, firstLabels);
        EXPECT_TRUE(SameNormals(s.regionNormals, firstNormals));
    }
    omp_set_num_threads(omp_get_num_procs());
}

namespace {

// The smoothing as plain sweeps over the whole mesh, one after the other:
// the normals after the fifth sweep, after the snapshot's sweep (or the
// last, on a hard-surface run) and after the last.
struct PlainSmoothing {
    std::vector<Vec3f> early, mid, last;
};

PlainSmoothing PlainSweeps(const vd::ZidarState& s) {
    const vd::SmoothIterations it = vd::ZidarSmoothIterations(s.A);
    std::vector<Vec3f> cur = s.newellNormals, next = s.newellNormals;
    PlainSmoothing out;
    for (int i = 0; i < it.smooth; ++i) {
        for (uint32_t f = 0; f < s.F; ++f) {
            if (!s.pre->active_poly[f]) continue;
            Vec3f acc = cur[f] * (2.0f * s.faceArea[f]);
            for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1]; ++j)
                if (!s.blocked[s.adjEdges[j]]) acc += cur[s.adjFaces[j]] * s.faceArea[s.adjFaces[j]];
            const float len = std::sqrt(Dot(acc, acc));
            next[f] = len > 1e-12f && std::isfinite(len) ? acc / len : s.newellNormals[f];
        }
        cur.swap(next);
        if (i == 4) out.early = cur;
        if (!s.hardSurfaceLike && i == it.snapshot - 1) out.mid = cur;
    }
    if (s.hardSurfaceLike) out.mid = cur;
    out.last = cur;
    return out;
}

// The polygons of `m` in an order drawn from a fixed seed: faces that touch
// lie anywhere in the face order, as in a mesh written in no spatial order.
SharedMesh Shuffled(const SharedMesh& m) {
    const std::vector<float> pos(m.positions->begin(), m.positions->end());
    PolyList polys = PolysOf(m);
    std::mt19937 rng(20270104u);
    for (size_t i = polys.size(); i > 1; --i) std::swap(polys[i - 1], polys[size_t(rng() % i)]);
    return MakeMesh(pos, polys);
}

bool SameNormalBits(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3f)) == 0;
}

}  // namespace

TEST(ZidarLargeFits, SmoothingManySweepsAtOnceGivesThePlainSweepsNormals) {
    // A large mesh takes several sweeps in one pass over its blocks of
    // faces: the normals after the fifth sweep, the snapshot's and the last
    // must be those of plain sweeps, bit for bit, at any thread count; faces
    // whose neighbours lie far apart in the face order (the even polygons
    // first) and blocked open borders included.
    struct Case {
        const char* name;
        SharedMesh mesh;
        bool hardSurface;
        bool blockedEdges;
        uint32_t leftOutEvery;  // every n-th polygon is not in the run (0: none)
    };
    const Case cases[] = {
        {"wavy quads", Wavy(Sphere(300, 240)), false, false, 0},
        {"open dome of triangles far apart in the order", Interleaved(Triangulated(Wavy(Sphere(300, 240, true)))), false,
         true, 0},
        {"hard-surface run over an open dome", Wavy(Sphere(300, 240, true)), true, true, 0},
        {"polygons left out of the run", Wavy(Sphere(300, 240)), false, false, 7},
        {"quads in a shuffled order", Shuffled(Wavy(Sphere(300, 240))), false, false, 0},
        {"flat shuffled grid (no extent across it)", Shuffled(FlatGrid(300, 240)), false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p(c.mesh);
        vd::ZidarState& s = p.s;
        ASSERT_GE(s.F, 65536u);
        s.hardSurfaceLike = c.hardSurface;
        if (c.leftOutEvery > 0)
            for (uint32_t f = 0; f < s.F; f += c.leftOutEvery) p.pre.active_poly[f] = 0;
        // A few centroids that say nothing of where their face lies: those
        // faces are swept all the same.
        for (uint32_t f = 5; f < s.F; f += 997) p.pre.poly_centroid[f] = Vec3f(NAN, 0.0f, INFINITY);
        // The sweeps' inputs (normals, areas, blocked edges) for this run.
        ASSERT_TRUE(vd::RunZidarSmoothPhase(s, nullptr));
        uint32_t blocked = 0;
        for (uint8_t b : s.blocked) blocked += b;
        EXPECT_EQ(blocked > 0, c.blockedEdges);
        const PlainSmoothing want = PlainSweeps(s);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            ASSERT_TRUE(vd::RunZidarSmoothPhase(s, nullptr));
            EXPECT_TRUE(SameNormalBits(s.earlyNormals, want.early));
            EXPECT_TRUE(SameNormalBits(s.midNormals, want.mid));
            EXPECT_TRUE(SameNormalBits(s.smoothNormals, want.last));
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}
