/*
 * Measures how well a UV layout matches its 3D surface, and turns the result into printed figures
 * and a hash of the UV bits. The measurement cuts polygons into triangles, joins them into
 * islands, then derives one global scale from the summed areas before it takes any per-triangle
 * distortion. Triangles are held as corner indices throughout, so the same index reaches both the
 * vertex and its UV. The edge counts gathered while joining islands are used again at the end to
 * pick out boundary edges for the crossing test.
 */
#include "bench/bench_uv_metrics.h"

#include "core/mesh/quad_split.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "bench/bench_registry.h"

namespace plyra::bench {

namespace {

// Holds indices into the corner arrays, not vertex numbers: two triangles meeting at one vertex
// may carry different corners there, and so different UVs.
struct Tri {
    uint32_t c[3];  // corners
};

// Corners on the same vertex with bit-equal UVs get equal keys, which is how edges are matched
// across polygons. A UV differing in its last bit, or -0.0 against 0.0, gives another UV vertex
// and therefore splits the edge.
uint64_t CornerKey(const UVMetricsInput& in, uint32_t corner) {
    // Vertex and the exact UV bits identify a UV vertex.
    uint32_t ub, vb;
    const float u = (*in.uvs)[2ull * corner], v = (*in.uvs)[2ull * corner + 1];
    std::memcpy(&ub, &u, 4);
    std::memcpy(&vb, &v, 4);
    uint64_t h = uint64_t(uint32_t((*in.loopVerts)[corner]));
    h = h * 0x9E3779B97F4A7C15ull ^ ub;
    h = h * 0x9E3779B97F4A7C15ull ^ vb;
    return h;
}

// Union-find lookup that shortens the path as it walks by pointing each visited node at its
// grandparent. A root is its own parent.
uint32_t Find(std::vector<uint32_t>& p, uint32_t x) {
    while (p[x] != x) { p[x] = p[p[x]]; x = p[x]; }
    return x;
}

// Twice the signed area of triangle a, b, c: positive when counter-clockwise, zero when collinear.
// (0,0), (1,0), (0,1) gives 1.
double Orient(double au, double av, double bu, double bv, double cu, double cv) {
    return (bu - au) * (cv - av) - (bv - av) * (cu - au);
}

}  // namespace

UVMetrics ComputeUVMetrics(const UVMetricsInput& in) {
    UVMetrics m;
    if (!in.positions || !in.loopVerts || !in.polySizes || !in.uvs) return m;
    const std::vector<float>& P = *in.positions;
    const std::vector<float>& UV = *in.uvs;
    const uint64_t L = in.loopVerts->size();
    if (UV.size() < 2 * L) return m;
    std::vector<Tri> tris;
    uint64_t first = 0;
    const std::vector<int32_t>& lv = *in.loopVerts;
    for (size_t p = 0; p < in.polySizes->size(); ++p) {
        const int32_t n = (*in.polySizes)[p];
        if (n == 4 && first + 4 <= L) {
            // Judge the triangles the solvers produced, not a fan of their own.
            const bool split13 = (in.quadSplit && p < in.quadSplit->size())
                                     ? (*in.quadSplit)[p] != 0
                                     : vesk_uv::ShouldSplitQuad13ByGeometry(P.data(), P.size(), lv[first], lv[first + 1],
                                                                          lv[first + 2], lv[first + 3]);
            const uint32_t a = uint32_t(first);
            // For a quad starting at corner 8, a true split gives 8,9,11 and 9,10,11; a false one
            // gives 8,9,10 and 8,10,11.
            if (split13) {
                tris.push_back({{a, a + 1, a + 3}});
                tris.push_back({{a + 1, a + 2, a + 3}});
            } else {
                tris.push_back({{a, a + 1, a + 2}});
                tris.push_back({{a, a + 2, a + 3}});
            }
        } else if (n >= 3 && first + uint64_t(n) <= L) {
            // Fan from the first corner: five corners give 0,1,2 then 0,2,3 then 0,3,4. Polygons
            // with fewer than three corners add nothing.
            for (int32_t k = 1; k + 1 < n; ++k)
                tris.push_back({{uint32_t(first), uint32_t(first + k), uint32_t(first + k + 1)}});
        }
        // Advances for skipped polygons too, or every later polygon would read the wrong corners;
        // a negative size counts as zero.
        first += uint64_t(std::max(n, 0));
    }
    const size_t T = tris.size();
    m.triangles = T;
    if (T == 0) return m;
    // Islands.
    std::vector<uint32_t> parent(T);
    std::iota(parent.begin(), parent.end(), 0u);
    std::unordered_map<uint64_t, uint32_t> edgeOwner;
    std::unordered_map<uint64_t, uint32_t> edgeUses;
    edgeOwner.reserve(3 * T);
    auto edgeKey = [&](uint32_t a, uint32_t b) {
        uint64_t ka = CornerKey(in, a), kb = CornerKey(in, b);
        // Neighbouring triangles run along a shared edge in opposite directions, so the ends are
        // ordered to give both the same key.
        if (ka > kb) std::swap(ka, kb);
        return ka * 0xC2B2AE3D27D4EB4Full ^ (kb + 0x165667B19E3779F9ull);
    };
    for (uint32_t t = 0; t < T; ++t)
        for (int e = 0; e < 3; ++e) {
            const uint64_t k = edgeKey(tris[t].c[e], tris[t].c[(e + 1) % 3]);
            edgeUses[k]++;
            auto it = edgeOwner.find(k);
            if (it == edgeOwner.end()) edgeOwner.emplace(k, t);
            else {
                const uint32_t a = Find(parent, it->second), b = Find(parent, t);
                // The smaller index becomes the root. The first triangle seen on an edge owns it,
                // and each later one is merged into that owner's island.
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
        }
    std::vector<uint32_t> island(T);
    std::unordered_map<uint32_t, uint32_t> number;
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t r = Find(parent, t);
        auto it = number.find(r);
        if (it == number.end()) it = number.emplace(r, uint32_t(number.size())).first;
        island[t] = it->second;
    }
    const size_t I = number.size();
    m.islands = I;

    // Per-triangle areas and the global scale.
    std::vector<double> A(T), a(T);
    std::vector<double> islandSigned(I, 0.0);
    double sumA = 0.0, sumAbs = 0.0;
    auto pos = [&](uint32_t c, int d) { return double(P[3ull * uint32_t((*in.loopVerts)[c]) + d]); };
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t* c = tris[t].c;
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            const int32_t v = (*in.loopVerts)[c[k]];
            if (v < 0 || 3ull * uint64_t(v) + 2 >= P.size()) ok = false;
        }
        // Zero area keeps a triangle with a bad vertex index out of the sums and makes the next
        // loop count it as degenerate before it reads any position.
        if (!ok) { A[t] = 0.0; a[t] = 0.0; continue; }
        const double e1[3] = {pos(c[1], 0) - pos(c[0], 0), pos(c[1], 1) - pos(c[0], 1), pos(c[1], 2) - pos(c[0], 2)};
        const double e2[3] = {pos(c[2], 0) - pos(c[0], 0), pos(c[2], 1) - pos(c[0], 1), pos(c[2], 2) - pos(c[0], 2)};
        const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2], cz = e1[0] * e2[1] - e1[1] * e2[0];
        A[t] = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
        a[t] = 0.5 * Orient(UV[2 * c[0]], UV[2 * c[0] + 1], UV[2 * c[1]], UV[2 * c[1] + 1], UV[2 * c[2]], UV[2 * c[2] + 1]);
        if (!std::isfinite(A[t])) A[t] = 0.0;
        if (!std::isfinite(a[t])) a[t] = 0.0;
        sumA += A[t];
        sumAbs += std::abs(a[t]);
        islandSigned[island[t]] += a[t];
    }
    // Scales UV lengths so that total absolute UV area equals total 3D area, making the figures
    // independent of the layout's size. A 3D area of 4 over a UV area of 1 gives 2.
    const double s = sumAbs > 0.0 ? std::sqrt(sumA / sumAbs) : 1.0;
    std::vector<std::pair<double, double>> sd;  // (energy, area) for the percentile
    double wsum = 0.0, sdSum = 0.0, qcSum = 0.0, laSum = 0.0;
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t* c = tris[t].c;
        // An island's summed signed area sets its facing, so a wholly mirrored island has no
        // flips. With areas 0.5, 0.5 and -0.1 only the third is flipped.
        const double sign = islandSigned[island[t]] < 0.0 ? -1.0 : 1.0;
        if (a[t] * sign < 0.0) m.flipped++;
        // Must come before the divisions below, which need a nonzero edge length and height. A
        // flipped triangle can be counted here as well.
        if (std::abs(a[t]) * s * s <= 1e-12 * A[t] || !(A[t] > 0.0)) {
            m.degenerate++;
            continue;
        }
        // Jacobian from an orthonormal frame of the 3D triangle to scaled UV.
        const double e1[3] = {pos(c[1], 0) - pos(c[0], 0), pos(c[1], 1) - pos(c[0], 1), pos(c[1], 2) - pos(c[0], 2)};
        const double e2[3] = {pos(c[2], 0) - pos(c[0], 0), pos(c[2], 1) - pos(c[0], 1), pos(c[2], 2) - pos(c[0], 2)};
        const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        // The triangle laid flat: first corner at the origin, second at (l1, 0), third at (x2,
        // y2).
        const double x2 = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l1;
        const double y2 = 2.0 * A[t] / l1;
        const double du1 = s * (UV[2 * c[1]] - UV[2 * c[0]]), dv1 = s * (UV[2 * c[1] + 1] - UV[2 * c[0] + 1]);
        const double du2 = s * (UV[2 * c[2]] - UV[2 * c[0]]), dv2 = s * (UV[2 * c[2] + 1] - UV[2 * c[0] + 1]);
        // J = [d1 d2] * inverse([[l1, x2], [0, y2]]).
        const double i00 = 1.0 / l1, i01 = -x2 / (l1 * y2), i11 = 1.0 / y2;
        const double p = du1 * i00, q = du1 * i01 + du2 * i11, r = dv1 * i00, w = dv1 * i01 + dv2 * i11;
        // Q + R and |Q - R| are the singular values of the 2x2 Jacobian. Stretches of 2 and 0.5
        // give Q = 1.25 and R = 0.75, hence 2 and 0.5 again.
        const double Q = std::hypot(0.5 * (p + w), 0.5 * (r - q)), R = std::hypot(0.5 * (p - w), 0.5 * (r + q));
        const double s1 = Q + R, s2 = std::abs(Q - R);
        if (!(s2 > 0.0) || !std::isfinite(s1)) {
            m.degenerate++;
            continue;
        }
        // Smallest at 4, when both stretches are 1; stretches of 2 and 0.5 give 8.5. The absolute
        // value above makes a mirrored triangle score like its unmirrored twin.
        const double e = s1 * s1 + s2 * s2 + 1.0 / (s1 * s1) + 1.0 / (s2 * s2);
        sd.push_back({e, A[t]});
        wsum += A[t];
        sdSum += e * A[t];
        qcSum += (s1 / s2) * A[t];
        // The logarithm weighs doubled and halved area alike.
        laSum += std::abs(std::log(s1 * s2)) * A[t];
        m.symDirichletMax = std::max(m.symDirichletMax, e);
        m.qcMax = std::max(m.qcMax, s1 / s2);
    }
    if (wsum > 0.0) {
        m.symDirichlet = sdSum / wsum;
        m.qcMean = qcSum / wsum;
        m.logAreaMean = laSum / wsum;
    }
    if (!sd.empty()) {
        std::vector<double> es;
        es.reserve(sd.size());
        for (auto& x : sd) es.push_back(x.first);
        // Ranks triangles by count, not by area: 50 energies give floor(48.51) = 48, the second
        // largest.
        const size_t k = std::min(es.size() - 1, size_t(std::floor(0.99 * double(es.size() - 1))));
        std::nth_element(es.begin(), es.begin() + long(k), es.end());
        m.symDirichletP99 = es[k];
    }

    // Boundary crossings per island: edges used by one triangle, tested
    // pairwise with a sweep along u; pairs sharing an endpoint do not count.
    struct Seg {
        double u0, v0, u1, v1, minU, maxU, minV, maxV;
        uint64_t k0, k1;
    };
    std::vector<std::vector<Seg>> segs(I);
    for (uint32_t t = 0; t < T; ++t)
        for (int e = 0; e < 3; ++e) {
            const uint32_t ca = tris[t].c[e], cb = tris[t].c[(e + 1) % 3];
            // An edge used twice or more lies inside the island; this also drops the diagonals
            // made by the triangulation.
            if (edgeUses[edgeKey(ca, cb)] != 1) continue;
            Seg g{UV[2 * ca], UV[2 * ca + 1], UV[2 * cb], UV[2 * cb + 1], 0, 0, 0, 0, CornerKey(in, ca), CornerKey(in, cb)};
            g.minU = std::min(g.u0, g.u1); g.maxU = std::max(g.u0, g.u1);
            g.minV = std::min(g.v0, g.v1); g.maxV = std::max(g.v0, g.v1);
            segs[island[t]].push_back(g);
        }
    for (auto& list : segs) {
        std::sort(list.begin(), list.end(), [](const Seg& x, const Seg& y) { return x.minU < y.minU; });
        // With the list sorted by minU, the inner loop can stop at the first segment starting
        // right of this one's maxU, since all later ones start no earlier.
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size() && list[j].minU <= list[i].maxU; ++j) {
                const Seg &x = list[i], &y = list[j];
                if (x.k0 == y.k0 || x.k0 == y.k1 || x.k1 == y.k0 || x.k1 == y.k1) continue;
                if (x.maxV < y.minV || y.maxV < x.minV) continue;
                const double o1 = Orient(x.u0, x.v0, x.u1, x.v1, y.u0, y.v0), o2 = Orient(x.u0, x.v0, x.u1, x.v1, y.u1, y.v1);
                const double o3 = Orient(y.u0, y.v0, y.u1, y.v1, x.u0, x.v0), o4 = Orient(y.u0, y.v0, y.u1, y.v1, x.u1, x.v1);
                // Both segments must strictly separate the other's ends, so mere touching and
                // collinear overlap do not count. Lists are per island, so overlaps between
                // islands are not seen here.
                if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
                    m.boundaryCrossings++;
            }
    }
    return m;
}

// The three means are weighted by 3D area, while the percentile and maxima take each measured
// triangle once; degenerate triangles enter none of them.
void PrintUVMetrics(const UVMetrics& m) {
    Out("triangles", m.triangles);
    Out("islands", m.islands);
    Out("flipped", m.flipped);
    Out("degenerate", m.degenerate);
    Out("sym_dirichlet", m.symDirichlet);
    Out("sym_dirichlet_p99", m.symDirichletP99);
    Out("sym_dirichlet_max", m.symDirichletMax);
    Out("qc_mean", m.qcMean);
    Out("qc_max", m.qcMax);
    Out("log_area_mean", m.logAreaMean);
    Out("boundary_crossings", m.boundaryCrossings);
}

// Folds in each float's bytes, lowest first, so the result depends on order and exact bits:
// layouts that compare equal but differ in the sign of a zero hash differently.
std::string UVBitsHash(const std::vector<float>& uvs) {
    uint64_t h = 1469598103934665603ull;
    for (float u : uvs) {
        uint32_t bits = 0;
        std::memcpy(&bits, &u, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace plyra::bench
