// The area-weighted sums of the default seam strategy: every sum must be
// the chain of fused multiply-adds a plain loop over the faces makes, bit
// for bit, whichever instructions the processor offers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/seams/zidarozu/zidarozu_area_sums.h"

namespace vd = vadura_didaru;

namespace {

bool SameBits(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

Vec3f PlainFma(const Vec3f& acc, float a, const Vec3f& v) {
    return {std::fma(a, v.x, acc.x), std::fma(a, v.y, acc.y), std::fma(a, v.z, acc.z)};
}

// Faces with areas over six decades and unit-ish normals and centroids far
// from the origin: a product rounded before its addition shows in the
// last bits of most sums.
struct Faces {
    std::vector<float> area;
    std::vector<Vec3f> normal, centroid;
    std::vector<int32_t> label;
    std::vector<uint8_t> active;
    std::vector<uint32_t> order;
    explicit Faces(uint32_t n) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f), e(-3.0f, 3.0f);
        for (uint32_t f = 0; f < n; ++f) {
            area.push_back(std::pow(10.0f, e(rng)));
            normal.push_back({u(rng), u(rng), u(rng)});
            centroid.push_back({100.0f + u(rng), -50.0f + u(rng), 7.0f * u(rng)});
            label.push_back(f % 7 == 3 ? -1 : int32_t(f % 5));
            active.push_back(f % 11 == 4 ? 0 : 1);
            order.push_back((f * 37u) % n);
        }
    }
    // The last ten faces have no centroid: they count the origin.
    vd::AreaSumFaces In() const { return {area.data(), normal.data(), centroid.data(), centroid.size() - 10}; }
    Vec3f CentroidOf(uint32_t f) const { return f + 10 < centroid.size() ? centroid[f] : Vec3f(); }
};

}  // namespace

TEST(ZidarAreaSums, EverySumIsThePlainChainOfFusedSteps) {
    const uint32_t n = 1001;  // coprime with 37: `order` visits every face once
    const Faces x(n);
    const vd::AreaSumFaces in = x.In();

    // One label's sums and all faces' sums, in the given order.
    for (const int32_t region : {0, 3, 4}) {
        Vec3f wn, wc;
        double wa = 0.0;
        for (uint32_t f : x.order) {
            if (x.label[f] != region) continue;
            wn = PlainFma(wn, x.area[f], x.normal[f]);
            wc = PlainFma(wc, x.area[f], x.CentroidOf(f));
            wa += x.area[f];
        }
        const vd::AreaSums got = vd::SumFacesLabelled(in, x.order.data(), n, x.label.data(), region);
        EXPECT_TRUE(SameBits(got.normal, wn)) << region;
        EXPECT_TRUE(SameBits(got.centroid, wc)) << region;
        EXPECT_EQ(got.area, wa) << region;
    }
    Vec3f an, ac;
    double aa = 0.0;
    for (uint32_t f : x.order) {
        an = PlainFma(an, x.area[f], x.normal[f]);
        ac = PlainFma(ac, x.area[f], x.CentroidOf(f));
        aa += x.area[f];
    }
    const vd::AreaSums all = vd::SumFaces(in, x.order.data(), n);
    EXPECT_TRUE(SameBits(all.normal, an));
    EXPECT_TRUE(SameBits(all.centroid, ac));
    EXPECT_EQ(all.area, aa);
    EXPECT_TRUE(SameBits(vd::SumNormals(in, x.order.data(), n), an));
    // Rounding the product first gives other bits for these faces: the
    // comparison above can tell the two apart.
    Vec3f unfused;
    for (uint32_t f : x.order) unfused = unfused + x.normal[f] * x.area[f];
    EXPECT_FALSE(SameBits(unfused, an));

    // Every label's sums in one pass (labels 0 .. 3 kept, 4 and -1 skipped),
    // and normals added by label over the active faces in face order.
    std::vector<Vec3f> wn(4), wc(4), gn(4), gc(4), wadd(5), gadd(5);
    std::vector<double> wa(4, 0.0), ga(4, 0.0);
    for (uint32_t f : x.order) {
        const int32_t L = x.label[f];
        if (L < 0 || L >= 4) continue;
        wn[size_t(L)] = PlainFma(wn[size_t(L)], x.area[f], x.normal[f]);
        wc[size_t(L)] = PlainFma(wc[size_t(L)], x.area[f], x.CentroidOf(f));
        wa[size_t(L)] += x.area[f];
    }
    vd::SumFacesByLabel(in, x.order.data(), n, x.label.data(), 4, gn.data(), gc.data(), ga.data());
    for (size_t L = 0; L < 4; ++L) {
        EXPECT_TRUE(SameBits(gn[L], wn[L])) << L;
        EXPECT_TRUE(SameBits(gc[L], wc[L])) << L;
        EXPECT_EQ(ga[L], wa[L]) << L;
    }
    for (uint32_t f = 0; f < n; ++f)
        if (x.active[f] && x.label[f] >= 0)
            wadd[size_t(x.label[f])] = PlainFma(wadd[size_t(x.label[f])], x.area[f], x.normal[f]);
    vd::AddNormalsByLabel(in, nullptr, n, x.active.data(), x.label.data(), gadd.data());
    for (size_t L = 0; L < 5; ++L) EXPECT_TRUE(SameBits(gadd[L], wadd[L])) << L;
    // Over a list, every face counted whether active or not.
    std::vector<Vec3f> wlist(5), glist(5);
    for (uint32_t f : x.order)
        if (x.label[f] >= 0) wlist[size_t(x.label[f])] = PlainFma(wlist[size_t(x.label[f])], x.area[f], x.normal[f]);
    vd::AddNormalsByLabel(in, x.order.data(), n, nullptr, x.label.data(), glist.data());
    for (size_t L = 0; L < 5; ++L) EXPECT_TRUE(SameBits(glist[L], wlist[L])) << L;
}
