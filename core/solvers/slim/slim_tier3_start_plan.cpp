// GPU start plans of the whole-selection island starts. An island with a
// boundary whose layout cannot start SLIM is handed to the compute session
// instead of the CPU untangler: its handles are cut open first (a Tutte or
// free-boundary map of a surface with handles folds), then it is prepared
// either for a free-boundary LSCM between two far boundary wedges (one
// boundary loop) or for a Tutte map with its longest boundary loop on a
// circle and fans over the other loops.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <Eigen/Geometry>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/slim/slim_tier3_gpu.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "core/solvers/untangle/bijective_untangler.h"

using namespace slim_tier3;

namespace {

inline uint64_t EdgeKey(uint32_t a, uint32_t b) { return (uint64_t(std::min(a, b)) << 32) | std::max(a, b); }

// Local edges that run inside a polygon (quad diagonals, fan edges): a cut
// along one would split a polygon's corners between two wedges.
std::vector<uint64_t> InnerPolygonEdges(const SharedMesh& mesh, const State& s, const Tier3StartSetup& setup,
                                        const IslandSystem& sys) {
    std::vector<uint64_t> keys;
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    const uint32_t nf = uint32_t(sys.i0.size());
    for (uint32_t k = 0; k < nf; ++k) {
        const uint32_t t = sys.face[k], p = s.facePolygon[t];
        const uint32_t n = uint32_t(sizes[p]);
        if (n <= 3) continue;
        const uint32_t f = (*setup.loopStart)[p];
        uint32_t l[3];
        TriangleLoops(mesh, p, f, n, t - (*setup.triStart)[p], l);
        const uint32_t c[3] = {sys.i0[k], sys.i1[k], sys.i2[k]};
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = l[e] - f, b = l[(e + 1) % 3] - f;
            const uint32_t d = a > b ? a - b : b - a;
            if (d != 1 && d != n - 1) keys.push_back(EdgeKey(c[e], c[(e + 1) % 3]));
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Cuts the handles of a manifold island of genus g open and carries the cut
// into the tier-3 state: loop wedges are duplicated (appended to every
// per-wedge array and to the plan's start arrays), and the triangles on one
// side of each loop move to the copies in the face corners and in the
// set-up's loop-to-wedge map. True when something was cut.
bool CutGenus(const SharedMesh& mesh, State& s, Tier3StartSetup& setup, IslandSystem& sys, uint32_t genus,
              size_t& cuts) {
    const std::vector<uint64_t> inner = InnerPolygonEdges(mesh, s, setup, sys);
    const GenusCutResult r = CutIslandGenus(sys.nv, sys.i0, sys.i1, sys.i2, genus, inner, sys.boundary);
    cuts = r.loops.size();
    if (r.loops.empty()) return false;
    IslandStartPlan& plan = setup.plan;
    EnsureStartArrays(s, plan);
    for (uint32_t original : r.copyOf) {
        const uint32_t w = sys.wedge[original], nw = s.wedgeCount++;
        s.wedgeVertex.push_back(s.wedgeVertex[w]);
        s.wedgeUf.push_back(s.wedgeUf[w]);
        s.wedgeVf.push_back(s.wedgeVf[w]);
        s.wedgeTargetU.push_back(s.wedgeTargetU[w]);
        s.wedgeTargetV.push_back(s.wedgeTargetV[w]);
        s.wedgeIsland.push_back(sys.island);
        s.wedgePinKind.push_back(0);
        s.wedgeFixedAxes.push_back(0);
        plan.startKind.push_back(0);
        plan.startU.push_back(plan.startU[w]);
        plan.startV.push_back(plan.startV[w]);
        sys.wedge.push_back(nw);
        sys.X.push_back(sys.X[original]);
        sys.uv.push_back(sys.uv[original]);
    }
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    std::vector<int32_t>& loopWedge = *setup.loopWedge;
    for (uint32_t k : r.movedTriangles) {
        const uint32_t t = sys.face[k], p = s.facePolygon[t];
        const uint32_t w[3] = {sys.wedge[sys.i0[k]], sys.wedge[sys.i1[k]], sys.wedge[sys.i2[k]]};
        s.faceWedge0[t] = w[0];
        s.faceWedge1[t] = w[1];
        s.faceWedge2[t] = w[2];
        uint32_t l[3];
        TriangleLoops(mesh, p, (*setup.loopStart)[p], uint32_t(sizes[p]), t - (*setup.triStart)[p], l);
        for (int c = 0; c < 3; ++c) loopWedge[l[c]] = int32_t(w[c]);
    }
    sys.nv = r.vertexCount;
    return true;
}

}  // namespace

void slim_tier3::EnsureStartArrays(const State& s, IslandStartPlan& plan) {
    if (!plan.startKind.empty()) return;
    const uint32_t W = s.wedgeCount;
    plan.startKind.assign(W, 3);
    plan.startU.resize(W);
    plan.startV.resize(W);
    for (uint32_t w = 0; w < W; ++w) {
        plan.startU[w] = s.wedgeUf[w];
        plan.startV[w] = s.wedgeVf[w];
    }
}

bool slim_tier3::PlanGpuIslandStart(const SharedMesh& mesh, State& s, Tier3StartSetup& setup,
                                    const SlimHyperparameters& p, IslandSystem& sys, double globalAreaRatio,
                                    uint32_t& rebuiltCount) {
    if (sys.boundary.empty()) return false;
    std::vector<std::vector<uint32_t>> loops;
    if (!BijectiveUntangler::ExtractSimpleBoundaryLoops(sys.nv, sys.boundary, loops) || loops.empty()) return false;
    IslandStartPlan& plan = setup.plan;
    const uint32_t i = sys.island, nf = uint32_t(sys.i0.size());

    // Handles: 2g = 2 - V + E - F - L.
    const int64_t twoG = 2 - int64_t(sys.nv) + int64_t(sys.edgeCount) - int64_t(nf) - int64_t(loops.size());
    const int64_t g = twoG / 2;
    if (!sys.nonManifold && g >= 1) {
        size_t cuts = 0;
        if (CutGenus(mesh, s, setup, sys, uint32_t(g), cuts)) {
            loops.clear();
            BijectiveUntangler::ExtractSimpleBoundaryLoops(sys.nv, sys.boundary, loops);
            plan.anyGenusCut = true;
            if (p.debugLog) {
                std::printf("  [GENUS-CUT] isl=%u g=%lld -> cuts=%zu loops=%zu new_nv=%u\n", i, (long long)g, cuts,
                            loops.size(), sys.nv);
                std::fflush(stdout);
            }
        }
        if (loops.empty()) return false;
    }

    // Outer loop: the longest in 3D; an exact tie goes to more vertices,
    // then to the earlier loop.
    auto perimeter = [&](const std::vector<uint32_t>& loop) {
        double len = 0.0;
        for (size_t k = 0; k < loop.size(); ++k) len += (sys.X[loop[(k + 1) % loop.size()]] - sys.X[loop[k]]).norm();
        return len;
    };
    size_t outer = 0;
    double outerLen = perimeter(loops[0]);
    for (size_t k = 1; k < loops.size(); ++k) {
        const double len = perimeter(loops[k]);
        if (len > outerLen || (len == outerLen && loops[k].size() > loops[outer].size())) {
            outer = k;
            outerLen = len;
        }
    }
    const std::vector<uint32_t>& ring = loops[outer];
    const size_t n = ring.size();
    if (n < 3) return false;

    // Arc-length parameter of every outer-loop vertex.
    std::vector<double> seg(n), t(n, 0.0);
    const double floorLen = std::max(outerLen, 1e-12) / (double(n) * 10000.0);
    double total = 0.0;
    for (size_t k = 0; k < n; ++k) {
        seg[k] = std::max((sys.X[ring[(k + 1) % n]] - sys.X[ring[k]]).norm(), floorLen);
        total += seg[k];
    }
    for (size_t k = 1; k < n; ++k) t[k] = t[k - 1] + seg[k - 1];
    for (size_t k = 0; k < n; ++k) t[k] /= std::max(total, 1e-12);

    // Centre: the current layout's mean when it is usable, else the tile's.
    bool finite = true;
    Eigen::Vector2d mean = Eigen::Vector2d::Zero();
    for (uint32_t k = 0; k < sys.nv; ++k) {
        finite = finite && std::isfinite(sys.uv[k].x()) && std::isfinite(sys.uv[k].y());
        mean += sys.uv[k];
    }
    const bool fromLayout = finite && sys.keepScale;
    const Eigen::Vector2d centre = fromLayout ? Eigen::Vector2d(mean / double(sys.nv)) : Eigen::Vector2d(0.5, 0.5);

    double A3 = 0.0;
    for (uint32_t k = 0; k < nf; ++k)
        A3 += 0.5 * (sys.X[sys.i1[k]] - sys.X[sys.i0[k]]).cross(sys.X[sys.i2[k]] - sys.X[sys.i0[k]]).norm();
    double target = globalAreaRatio > 0.0 ? std::max(globalAreaRatio * A3, 1e-6) : std::max(A3, 1e-4);
    if (sys.keepScale && sys.absArea > 1e-5) target = sys.absArea;
    const double R = std::sqrt(target / std::numbers::pi);

    // A broken position (not finite) gives no usable circle: the island
    // goes to the untangler before anything is written.
    if (!std::isfinite(outerLen) || !std::isfinite(total) || !std::isfinite(A3) || !std::isfinite(R) ||
        !std::isfinite(target))
        return false;
    double phase = 0.0;
    if (fromLayout) {
        double a = 0.0, b = 0.0;
        for (size_t k = 0; k < n; ++k) {
            const Eigen::Vector2d d = sys.uv[ring[k]] - centre;
            const double c = std::cos(2.0 * std::numbers::pi * t[k]), sn = std::sin(2.0 * std::numbers::pi * t[k]);
            a += d.x() * c + d.y() * sn;
            b += d.y() * c - d.x() * sn;
        }
        if (a * a + b * b > 1e-20 && std::isfinite(a) && std::isfinite(b)) phase = std::atan2(b, a);
    }

    EnsureStartArrays(s, plan);
    auto place = [&](uint32_t local, uint8_t kind, double u, double v) {
        const uint32_t w = sys.wedge[local];
        plan.startKind[w] = kind;
        plan.startU[w] = u;
        plan.startV[w] = v;
        s.wedgeUf[w] = float(u);
        s.wedgeVf[w] = float(v);
    };
    auto allFreeAtCentre = [&]() {
        for (uint32_t k = 0; k < sys.nv; ++k) place(k, 0, centre.x(), centre.y());
    };
    plan.startTargetArea[i] = target;
    plan.startCenter[i] = {centre.x(), centre.y()};

    // Free-boundary LSCM between the two outer-loop wedges farthest apart.
    if (!p.freshStart && !sys.nonManifold && loops.size() == 1) {
        auto farthest = [&](uint32_t from) {
            uint32_t best = ring[0];
            double bd = -1.0;
            for (uint32_t v : ring) {
                const double d = (sys.X[v] - sys.X[from]).norm();
                if (d > bd) {
                    bd = d;
                    best = v;
                }
            }
            return best;
        };
        const uint32_t p1 = farthest(ring[0]), p2 = farthest(p1);
        const double d = (p1 < sys.nv && p2 < sys.nv) ? (sys.X[p2] - sys.X[p1]).norm() : 0.0;
        if (p1 != p2 && p1 < sys.nv && p2 < sys.nv && d > 1e-12) {
            const double scale = std::sqrt(target / std::max(A3, 1e-12));
            const double Luv = std::max(scale * d, 1e-4);
            Eigen::Vector2d dir(1.0, 0.0);
            const Eigen::Vector2d q1 = sys.uv[p1], q2 = sys.uv[p2];
            if (sys.keepScale && q1.allFinite() && q2.allFinite() && (q2 - q1).norm() > 1e-8) dir = (q2 - q1).normalized();
            allFreeAtCentre();
            const Eigen::Vector2d a = centre - 0.5 * Luv * dir, b = centre + 0.5 * Luv * dir;
            place(p1, 3, a.x(), a.y());
            place(p2, 3, b.x(), b.y());
            plan.lscmStart[i] = 1;
            plan.gpuStarted[i] = 1;
            plan.anyLscmStart = plan.anyGpuStart = true;
            ++rebuiltCount;
            if (p.debugLog) {
                std::printf("  [ISL-LSCM] isl=%u nv=%u nf=%u bd=%zu loops=%zu pins=(%u,%u) L_uv=%.4f orig_neg=%u\n", i,
                            sys.nv, nf, sys.boundary.size(), loops.size(), p1, p2, Luv, sys.flipped);
                std::fflush(stdout);
            }
            return true;
        }
    }

    // Tutte map: the outer loop on a circle, a fan over every other loop.
    plan.tutteStart[i] = 1;
    allFreeAtCentre();
    for (size_t k = 0; k < n; ++k) {
        const double th = 2.0 * std::numbers::pi * t[k] + phase;
        place(ring[k], 3, centre.x() + R * std::cos(th), centre.y() + R * std::sin(th));
    }
    for (size_t k = 0; k < loops.size(); ++k) {
        if (k == outer || loops[k].size() < 3) continue;
        VirtualHoleFan fan;
        fan.island = i;
        fan.centerU = float(centre.x());
        fan.centerV = float(centre.y());
        double len = 0.0;
        for (size_t j = 0; j < loops[k].size(); ++j)
            len += (sys.X[loops[k][(j + 1) % loops[k].size()]] - sys.X[loops[k][j]]).norm();
        const double mean = len / double(loops[k].size());
        fan.meanEdgeLength = float(std::isfinite(mean) ? std::max(mean, 1e-4) : 1e-4);
        for (uint32_t v : loops[k]) fan.holeLoop.push_back(sys.wedge[v]);
        plan.holeFans.push_back(std::move(fan));
    }
    plan.anyTutteStart = true;
    ++rebuiltCount;
    if (p.debugLog) {
        std::printf("  [ISL-TUTTE] isl=%u nv=%u nf=%u bd=%zu loops=%zu outer=%zu R=%.4f orig_neg=%u\n", i, sys.nv, nf,
                    sys.boundary.size(), loops.size(), n, R, sys.flipped);
        std::fflush(stdout);
    }
    return true;
}
