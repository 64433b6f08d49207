// Set-up of the whole-selection tier: the selected polygons become one
// system of canonical UV wedges and triangles, every island gets a usable
// flip-free start, the rest shapes are scaled to the start, and the CPU
// solver's pattern is built. Five phases in a fixed order: wedges and wedge
// data; triangulation, rest shapes, islands and mirrored islands; island
// starts; finalisation and rest rescale; solver set-up.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "core/mesh/uv_wedging.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_tier3_gpu.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "core/solvers/slim/slim_tier3_patch.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "platform/platform_out_of_memory.h"

using namespace slim_detail;
using namespace slim_tier3;

namespace {

// Marks wedges outside the examined islands in the wedge-to-local map.
constexpr uint32_t kNoWedge = 0xFFFFFFFFu;

// Bad island starts are rebuilt or repaired only under these settings.
bool StartRepairEnabled(const SlimHyperparameters& p) {
    // autoUntangle counts only together with keepAnchoredLayouts; each of the other two settings
    // is enough alone.
    return p.freshStart || p.forceUntangle || (p.autoUntangle && p.keepAnchoredLayouts);
}

// The squared larger side of every island's UV box. Area tests are made
// against it, so that a valid small island of a packed atlas is not taken
// for a collapsed one.
std::vector<double> IslandExtentsSquared(const SlimOptimizer::Tier3FineState& s) {
    const uint32_t I = s.islandCount;
    // Entry 2i holds the U bound and 2i + 1 the V bound. An island without a finite UV keeps the
    // infinite start values, its side comes out as minus infinity, and its result is 0.
    std::vector<double> lo(2 * size_t(I), kInf), hi(2 * size_t(I), -kInf), out(I, 0.0);
    for (uint32_t w = 0; w < s.wedgeCount && w < s.wedgeIsland.size() && w < s.wedgeUf.size(); ++w) {
        const uint32_t i = s.wedgeIsland[w];
        const double u = s.wedgeUf[w], v = s.wedgeVf[w];
        if (i >= I || !std::isfinite(u) || !std::isfinite(v)) continue;
        lo[2 * i] = std::min(lo[2 * i], u);
        hi[2 * i] = std::max(hi[2 * i], u);
        lo[2 * i + 1] = std::min(lo[2 * i + 1], v);
        hi[2 * i + 1] = std::max(hi[2 * i + 1], v);
    }
    for (uint32_t i = 0; i < I; ++i) {
        const double side = std::max(hi[2 * i] - lo[2 * i], hi[2 * i + 1] - lo[2 * i + 1]);
        // A box of 0.01 by 0.004 gives 1e-4.
        out[i] = side > 0.0 ? side * side : 0.0;
    }
    return out;
}

// An island area that is not collapsed, judged against its own extent.
bool AreaNotCollapsed(double area, double ext2) { return area > 1e-30 && area > 1e-12 * ext2; }

// Working data of one set-up call, handed from phase to phase.
struct SetupWork {
    std::vector<uint8_t> polyMask;  // empty: all polygons
    // loopStart is the first loop of each polygon. triStart has one entry more than there are
    // polygons, so the difference of neighbours is a polygon's triangle count, and it is zero for
    // a skipped polygon.
    std::vector<uint32_t> loopStart, triStart;
    // The wedge of each loop. Cutting a handle during the island starts can change it, after which
    // the wedge-to-loop rows must be built again.
    std::vector<int32_t> loopWedge;
    bool gpuPath = false;
};

}  // namespace

void slim_tier3::TriangleLoops(const SharedMesh& mesh, uint32_t p, uint32_t f, uint32_t n, uint32_t k, uint32_t out[3]) {
    PolygonTriangle(mesh, p, f, n, k, out);
}


slim_tier3::Tier3PinSources slim_tier3::MakeTier3PinSources(const SharedMesh& mesh,
                                                            const std::vector<uint8_t>& polyMask,
                                                            const std::vector<uint32_t>& loopStart,
                                                            const UVConstraintManager* cm) {
    Tier3PinSources ps;
    // The result keeps this pointer and not a copy, so the constraint manager must outlive it.
    ps.constraints = cm;
    ps.anyConstraint = cm != nullptr && !cm->constraints.empty();
    ps.anyHeld = cm != nullptr && cm->has_held_loops != 0;
    if (polyMask.empty()) return ps;
    // Corners of unselected polygons, by vertex: a selected wedge whose
    // vertex also has such a corner at its UV is welded to the rest of its
    // island and is held in place, so that a partial relax does not tear.
    const uint32_t V = mesh.V, L = mesh.L, P = mesh.P;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    ps.outsideOffsets.assign(size_t(V) + 1, 0);
    // Visits the usable corners of unselected polygons. It runs once to count and once to fill;
    // both passes must see the same corners, or the fill would overrun the rows that were counted.
    auto each = [&](auto&& fn) {
        for (uint32_t p = 0; p < P; ++p) {
            const uint32_t n = sizes[p] > 0 ? uint32_t(sizes[p]) : 0u, f = loopStart[p];
            if (polyMask[p] || n < 3 || uint64_t(f) + n > L) continue;
            for (uint32_t k = 0; k < n; ++k) {
                const int32_t v = lv[f + k];
                if (v >= 0 && uint32_t(v) < V) fn(uint32_t(v), f + k);
            }
        }
    };
    each([&](uint32_t v, uint32_t) { ++ps.outsideOffsets[size_t(v) + 1]; });
    // Turns the counts into row starts: counts of 2, 0 and 3 become offsets 0, 2, 2, 5, so vertex
    // 1 has an empty row.
    for (uint32_t v = 0; v < V; ++v) ps.outsideOffsets[v + 1] += ps.outsideOffsets[v];
    ps.outsideLoops.resize(ps.outsideOffsets[V]);
    // Write cursors, one per vertex. They are a copy because the offsets themselves must stay
    // unchanged for the readers.
    std::vector<uint32_t> cur(ps.outsideOffsets.begin(), ps.outsideOffsets.end() - 1);
    each([&](uint32_t v, uint32_t l) { ps.outsideLoops[cur[v]++] = l; });
    return ps;
}

slim_tier3::Tier3WedgeRecord slim_tier3::ComputeTier3WedgeRecord(const SharedMesh& mesh, const Tier3PinSources& ps,
                                                                 const std::vector<uint32_t>& offsets,
                                                                 const std::vector<uint32_t>& loops, uint32_t w) {
    // Folds the wedge's loops, in row order, into one record. In axes, bit 1 fixes U, bit 2 fixes
    // V, and bit 4 says that the target is the wedge's own mesh UV. In kind, bit 1 comes from a
    // mesh pin or an unselected neighbour, bit 2 from a constraint or a held loop. Nothing shared
    // is written, so the callers run it for many wedges in parallel.
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const bool uvsUsable = mesh.uvs.size() >= 2ull * mesh.L;
    auto loopUV = [&](uint32_t l, float& u, float& v) {
        u = uvsUsable ? SanitizeUV(mesh.uvs[2ull * l]) : 0.0f;
        v = uvsUsable ? SanitizeUV(mesh.uvs[2ull * l + 1]) : 0.0f;
    };
    const UVConstraintManager* cm = ps.constraints;
    Tier3WedgeRecord r;
    // A constraint's position is applied after all corners, so that a later
    // unconstrained corner cannot overwrite it.
    bool cu = false, cv = false;
    float cuVal = 0.0f, cvVal = 0.0f;
    for (uint32_t k = offsets[w]; k < offsets[w + 1]; ++k) {
        const uint32_t l = loops[k];
        const int32_t mv = lv[l];
        r.vertex = mv >= 0 ? uint32_t(mv) : 0u;
        float u, v;
        loopUV(l, u, v);
        // Each corner overwrites the one before, so the last loop gives the wedge its UV.
        // ReuseTier3Preparation reads that same loop.
        r.u = u;
        r.v = v;
        // Until an axis is fixed its target follows the corner, so a free wedge ends with its
        // target at its own UV.
        if (!(r.axes & 1)) r.targetU = u;
        if (!(r.axes & 2)) r.targetV = v;
        // One pinned corner holds the whole wedge on both axes, at that corner's UV.
        if (l < mesh.pins.size() && mesh.pins[l] != 0) {
            r.kind |= 1;
            r.axes = 7;
            r.targetU = u;
            r.targetV = v;
        }
        if (ps.anyConstraint) {
            if (const UVVertexConstraint* c = cm->GetLoopConstraint(l)) {
                const float cu0 = SanitizeUV(c->u), cv0 = SanitizeUV(c->v);
                // A soft pin acts as a hard one from weight 50 upwards. At 49.9 it leaves the
                // record as it is.
                if (c->type == UVConstraintType::HardPin ||
                    (c->type == UVConstraintType::SoftPin && c->weight >= 50.0f)) {
                    r.kind |= 2;
                    // Assigned and not merged, so that bit 4 is dropped: the target is now the
                    // constraint's position and no longer follows the mesh UV.
                    r.axes = 3;
                    r.targetU = cuVal = cu0;
                    r.targetV = cvVal = cv0;
                    cu = cv = true;
                } else if (c->type == UVConstraintType::HorizontalSlide) {
                    // A slide fixes one axis and leaves the other free. Slides of both types on
                    // different corners of one wedge add up to axes 3.
                    r.axes |= 2;
                    r.targetV = cvVal = cv0;
                    cv = true;
                } else if (c->type == UVConstraintType::VerticalSlide) {
                    r.axes |= 1;
                    r.targetU = cuVal = cu0;
                    cu = true;
                }
            }
        }
        if (ps.anyHeld && l < cm->held_loop_mask.size() && cm->held_loop_mask[l] != 0) {
            r.kind |= 2;
            // A held loop does not displace a target that already fixes both axes. A wedge with a
            // single slide is frozen completely, at its present UV.
            if ((r.axes & 3) != 3) {
                r.axes = 7;
                r.targetU = u;
                r.targetV = v;
            }
        }
        if (!ps.outsideOffsets.empty() && mv >= 0 && uint32_t(mv) + 1 < ps.outsideOffsets.size() &&
            (r.axes & 3) != 3) {
            for (uint32_t q = ps.outsideOffsets[mv]; q < ps.outsideOffsets[size_t(mv) + 1]; ++q) {
                float ou, ov;
                loopUV(ps.outsideLoops[q], ou, ov);
                // Welded means equal within 1e-4 on both axes: U values of 0.5 and 0.50005 match,
                // 0.5 and 0.5002 do not. One match is enough, so the search stops there.
                if (std::abs(ou - u) <= 1e-4f && std::abs(ov - v) <= 1e-4f) {
                    r.kind |= 1;
                    r.axes = 7;
                    r.targetU = u;
                    r.targetV = v;
                    break;
                }
            }
        }
    }
    if (cu) r.u = cuVal;
    if (cv) r.v = cvVal;
    // Two slides can fix both axes without setting a kind. Such a wedge is marked as constrained,
    // like one with a hard pin.
    if (r.kind == 0 && (r.axes & 3) == 3) r.kind = 2;
    return r;
}

// Runs the phases in order and stops at the first one that fails or is cancelled. On the CPU path
// initialized is set by the last statement only, so an early return does not mark the preparation
// as ready.
void SlimOptimizer::InitializeTier3Hierarchical(const SharedMesh& mesh, const std::vector<uint32_t>& polys) {
    Tier3FineState& s = tier3;
    const uint32_t V = mesh.V, L = mesh.L, P = mesh.P;
    if (V < 3 || L < 3 || P == 0) return;
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<int32_t>& ps = *mesh.poly_sizes;

    // ---- phase 1: inputs, canonical wedges, wedge data ----
    tier3RestRescaled_ = false;
    SetupWork work;
    if (!polys.empty()) {
        // Indices past the polygon count are dropped. If none remain, the mask is all zero, no
        // triangle is counted, and the set-up ends at the check on F.
        work.polyMask.assign(P, 0);
        for (uint32_t p : polys)
            if (p < P) work.polyMask[p] = 1;
    }
    auto selected = [&](uint32_t p) { return work.polyMask.empty() || work.polyMask[p] != 0; };
    work.loopStart.resize(P);
    work.triStart.resize(size_t(P) + 1);
    {
        // The sums are 64-bit so that loop + n cannot wrap before it is compared with L.
        uint64_t loop = 0, tri = 0;
        for (uint32_t p = 0; p < P; ++p) {
            const uint32_t n = ps[p] > 0 ? uint32_t(ps[p]) : 0u;
            work.loopStart[p] = uint32_t(loop);
            work.triStart[p] = uint32_t(tri);
            // A polygon with n corners gives n - 2 triangles. Selected sizes 4, 3, 2 give starts
            // 0, 2, 3, 3. The loop counter advances for skipped polygons as well, since their
            // loops still take up places in the mesh arrays.
            if (selected(p) && n >= 3 && loop + n <= L) tri += n - 2;
            loop += n;
        }
        work.triStart[P] = uint32_t(tri);
    }
    const uint32_t F = work.triStart[P];
    if (F == 0) return;

    vesk_uv::CanonicalUVWedgingResult wedging;
    {
        // The wedges take the phase's first part; a cancel there ends the
        // set-up unprepared.
        const vesk_uv::compute::ScopedWorkSpan part(0.0, 0.04);
        const vesk_uv::WedgingProgress moves{[](void*, double done) { return vesk_uv::compute::ReportWorkDone(done); },
                                             nullptr};
        // A null mask asks for the whole mesh. Fewer than three wedges cannot form a triangle, so
        // that result is treated like a failure.
        if (!vesk_uv::BuildCanonicalUVWedging(mesh, work.loopStart,
                                              work.polyMask.empty() ? nullptr : work.polyMask.data(), wedging, moves) ||
            wedging.wedge_count < 3)
            return;
    }
    const uint32_t W = wedging.wedge_count;
    // The phase's steps each take a good part of a second on millions of
    // faces: the bar moves between them.
    if (!vesk_uv::compute::ReportWorkDone(0.04)) return;
    // Moved out because the map outlives the wedging result: triangulation, the island starts and
    // the rebuilt loop rows all read it.
    work.loopWedge = std::move(wedging.loop_wedge);
    s.active = true;
    s.wedgeCount = W;
    wedgeCount = W;

    // Wedge-to-loop map, loops ascending within each wedge.
    BuildTier3WedgeLoopRows(W, work.loopWedge, wedgeLoopOffsets, wedgeLoops, scratchCounts_);

    if (!vesk_uv::compute::ReportWorkDone(0.06)) return;
    const Tier3PinSources pins = MakeTier3PinSources(mesh, work.polyMask, work.loopStart, constraints);
    s.wedgeVertex.assign(W, 0);
    s.wedgeUf.assign(W, 0.0f);
    s.wedgeVf.assign(W, 0.0f);
    s.wedgePinKind.assign(W, 0);
    s.wedgeFixedAxes.assign(W, 0);
    s.wedgeTargetU.assign(W, 0.0f);
    s.wedgeTargetV.assign(W, 0.0f);
    // Each iteration writes only its own wedge's entries, so the loop needs no locking. Small
    // inputs stay on one thread.
    const bool parWedges = L >= 65536 && W >= 1024;
#pragma omp parallel for schedule(static) if (parWedges)
    for (int64_t w = 0; w < int64_t(W); ++w) {
        const Tier3WedgeRecord r = ComputeTier3WedgeRecord(mesh, pins, wedgeLoopOffsets, wedgeLoops, uint32_t(w));
        s.wedgeVertex[w] = r.vertex;
        s.wedgeUf[w] = r.u;
        s.wedgeVf[w] = r.v;
        s.wedgeTargetU[w] = r.targetU;
        s.wedgeTargetV[w] = r.targetV;
        s.wedgePinKind[w] = r.kind;
        s.wedgeFixedAxes[w] = r.axes;
    }

    if (!vesk_uv::compute::ReportWorkDone(0.08)) return;
    // Only a preference at this point. If InitializeTier3Gpu declines later, the same data goes on
    // to the CPU solver set-up.
    work.gpuPath = params.gpuTier3Enabled && vesk_uv::compute::ComputeBackendManager::Instance().IsGpuReady() &&
                   F >= params.gpuTier3MinTriangles;

    s.faceCount = F;
    s.faceWedge0.assign(F, 0);
    s.faceWedge1.assign(F, 0);
    s.faceWedge2.assign(F, 0);
    s.facePolygon.assign(F, 0);
    for (auto* a : {&s.faceRestInv0, &s.faceRestInv1, &s.faceRestInv2, &s.faceRestInv3, &s.faceRestArea})
        a->assign(F, 0.0f);
    s.faceDegenerate.assign(F, 0);
    s.syncChanged.clear();
    s.faceInRepairPatch.clear();
    // Rest data is kept in double and in float. The rescale multiplies the doubles and derives the
    // floats from them, so rounding does not build up over repeated rescales.
    for (auto* a : {&s.faceRestInv0d, &s.faceRestInv1d, &s.faceRestInv2d, &s.faceRestInv3d, &s.faceRestAreaD})
        a->assign(F, 0.0);

    // ---- phase 2: triangulation, rest shapes, islands, mirrored islands ----
    if (!vesk_uv::compute::ReportWorkDone(0.1)) return;
    const double minHeight = params.minHeightRatio;
    // An exception may not leave an OpenMP region, and the polygon cuts below allocate memory.
    // Each polygon therefore runs through this object, and a failure is raised after the loop, on
    // the calling thread.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static) if (F >= 16384)
    for (int64_t pi = 0; pi < int64_t(P); ++pi) outOfMemory.Run([&] {
        const uint32_t p = uint32_t(pi);
        const uint32_t t0 = work.triStart[p], t1 = work.triStart[p + 1];
        // Leaves the lambda, that is, this polygon only. The others write to separate triangle
        // ranges given by triStart.
        if (t1 == t0) return;
        const uint32_t n = uint32_t(ps[p]), f = work.loopStart[p];
        // A larger polygon is cut once, not once a triangle.
        std::vector<uint32_t> cut;
        if (n > 4)
            ForEachPolygonTriangle(mesh, p, f, n, [&](uint32_t a, uint32_t b, uint32_t c) { cut.insert(cut.end(), {a, b, c}); });
        for (uint32_t k = 0; k < t1 - t0; ++k) {
            uint32_t l[3];
            // Triangle k takes entries 3k to 3k + 2 of the cut. Triangles and quads have no cut,
            // and a cut that came out short is completed through TriangleLoops.
            if (3ull * k + 2 < cut.size())
                for (int c = 0; c < 3; ++c) l[c] = cut[3 * k + c];
            else
                TriangleLoops(mesh, p, f, n, k, l);
            const uint32_t t = t0 + k;
            s.faceWedge0[t] = uint32_t(work.loopWedge[l[0]]);
            s.faceWedge1[t] = uint32_t(work.loopWedge[l[1]]);
            s.faceWedge2[t] = uint32_t(work.loopWedge[l[2]]);
            s.facePolygon[t] = p;
            Eigen::Vector3d x[3];
            for (int c = 0; c < 3; ++c) {
                const int32_t vi = lv[l[c]];
                // A corner with an invalid vertex index is placed at the origin, so no position
                // outside the array is read.
                x[c] = (vi >= 0 && uint32_t(vi) < V)
                           ? Eigen::Vector3d(pos[3ull * vi], pos[3ull * vi + 1], pos[3ull * vi + 2])
                           : Eigen::Vector3d::Zero();
            }
            const TempRestTri r = MakeRestTri(x, minHeight);
            const bool excluded = (r.flags & (1 | 4)) != 0;
            // An excluded triangle keeps its slot, so that the numbering by triStart holds, but
            // its zero rest area gives it no share in the island's area sums.
            const double area = excluded ? 0.0 : r.area;
            s.faceRestInv0d[t] = r.inv[0];
            s.faceRestInv1d[t] = r.inv[1];
            s.faceRestInv2d[t] = r.inv[2];
            s.faceRestInv3d[t] = r.inv[3];
            s.faceRestAreaD[t] = area;
            s.faceRestInv0[t] = float(r.inv[0]);
            s.faceRestInv1[t] = float(r.inv[1]);
            s.faceRestInv2[t] = float(r.inv[2]);
            s.faceRestInv3[t] = float(r.inv[3]);
            s.faceRestArea[t] = float(area);
            s.faceDegenerate[t] = excluded ? 1 : 0;
        }
    });
    outOfMemory.ThrowIfRanOut();

    // Islands: union-find whose roots are the smallest wedge of each set,
    // numbered in order of first appearance.
    s.islandCount = NumberTier3Islands(W, F, s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data(),
                                       s.wedgeIsland);
    const uint32_t I = s.islandCount;
    s.islandMirrored.assign(I, 0);
    s.islandMirrorAxisU.assign(I, 0.0);
    s.anyIslandMirrored = false;
    // A fresh start replaces the layouts, so their orientation is not examined. Otherwise the
    // signed and absolute UV areas and the mean U of each island are gathered here.
    if (!params.freshStart) {
        std::vector<double> sgn, ab, sumU, cnt;
        std::vector<uint8_t> anchored(I, 0);
        ChunkedIslandSums<2>(
            F, I, 256, [&](uint32_t t) { return s.wedgeIsland[s.faceWedge0[t]]; },
            [&](uint32_t t, double* x) {
                const double c2 = slim_tier3::FaceUVCross(s, t);
                x[0] = 0.5 * c2;
                x[1] = 0.5 * std::abs(c2);
            },
            {&sgn, &ab});
        ChunkedIslandSums<2>(
            W, I, 256, [&](uint32_t w) { return s.wedgeIsland[w]; },
            [&](uint32_t w, double* x) {
                x[0] = 1.0;
                x[1] = s.wedgeUf[w];
            },
            {&cnt, &sumU});
        // A reflection changes U only. An island therefore counts as anchored by a pin kind or a
        // fixed U, while a slide that fixes only V does not anchor it.
        for (uint32_t w = 0; w < W; ++w)
            if (s.wedgePinKind[w] != 0 || (s.wedgeFixedAxes[w] & 1)) anchored[s.wedgeIsland[w]] = 1;
        // Every clockwise island is solved reflected; only those that keep
        // their mirrored layout are recorded and reflected back on output.
        std::vector<uint8_t> reflect(I, 0);
        std::vector<double> axis(I, 0.0);
        bool anyReflect = false;
        for (uint32_t i = 0; i < I; ++i) {
            // Clockwise means that the signed area is negative overall. Islands with practically
            // no area, or with an area that is not finite, have no usable orientation and are left
            // alone.
            if (!(std::isfinite(ab[i]) && ab[i] > 1e-12 && sgn[i] < 0.0)) continue;
            // The axis is the mean U of the island's wedges, so the reflection keeps the island in
            // place: 0.2, 0.3, 0.7 have mean 0.4 and become 0.6, 0.5, 0.1, again with mean 0.4.
            axis[i] = sumU[i] / std::max(cnt[i], 1.0);
            reflect[i] = 1;
            anyReflect = true;
            // Such an island is reflected for the solve but not recorded, so it stays unmirrored
            // in the result. An anchored one is recorded even with unmirror on, because its pins
            // belong to the mirrored layout.
            if (params.unmirror && params.keepAnchoredLayouts && !anchored[i]) continue;
            s.islandMirrored[i] = 1;
            s.islandMirrorAxisU[i] = axis[i];
            s.anyIslandMirrored = true;
        }
        if (anyReflect) {
#pragma omp parallel for schedule(static) if (W >= 65536)
            for (int64_t wi = 0; wi < int64_t(W); ++wi) {
                const size_t w = size_t(wi);
                const uint32_t i = s.wedgeIsland[w];
                if (!reflect[i]) continue;
                s.wedgeUf[w] = float(2.0 * axis[i] - double(s.wedgeUf[w]));
                // Targets are reflected with the UVs; a pin would otherwise pull its wedge to the
                // other side of the axis.
                s.wedgeTargetU[w] = float(2.0 * axis[i] - double(s.wedgeTargetU[w]));
            }
        }
    }

    // A job's cancel is looked for between the phases (each takes seconds
    // on a million triangles): the set-up then ends unprepared, which
    // nothing reuses, and the job drops it.
    using vesk_uv::compute::ComputeCancelRequested;
    using vesk_uv::compute::ReportWorkDone;
    if (!ReportWorkDone(0.2)) return;
    // ---- phase 3: island starts ----
    // (most of a fresh start's time: an untangle of every island)
    Tier3StartSetup start;
    start.gpuPath = work.gpuPath;
    // These are pointers into the set-up's own work data, which must stay alive as long as start
    // is used. Corners moved by a handle cut arrive in loopWedge this way.
    start.loopWedge = &work.loopWedge;
    start.loopStart = &work.loopStart;
    start.triStart = &work.triStart;
    {
        const vesk_uv::compute::ScopedWorkSpan part(0.2, 0.8);
        InitializeTier3IslandStarts(mesh, nullptr, &start);
    }
    IslandStartPlan& plan = start.plan;
    // Islands the session is to start are left to it.
    std::vector<uint8_t> planned(I, 0);
    bool anyPlanned = false;
    for (uint32_t i = 0; i < I && i < plan.lscmStart.size(); ++i) {
        // Either kind of planned start counts. The mask keeps the patch repair off these islands,
        // since their UVs are not a start yet, and later selects them if the CPU has to take over.
        planned[i] = plan.lscmStart[i] | plan.tutteStart[i];
        anyPlanned = anyPlanned || planned[i] != 0;
    }
    if (!ReportWorkDone(0.8)) return;
    RepairTier3StartPatches(mesh, &planned);
    if (!ReportWorkDone(0.85)) return;

    // ---- phase 4: finalisation and rest rescale ----
    if (plan.anyGenusCut) {
        // Cut handles appended wedges and moved corners to them.
        wedgeCount = s.wedgeCount;
        BuildTier3WedgeLoopRows(s.wedgeCount, work.loopWedge, wedgeLoopOffsets, wedgeLoops, scratchCounts_);
    }
    // Comes after the starts and the repair, because both change the UV areas that the rest shapes
    // are matched to.
    RescaleTier3RestToStart(&plan, nullptr);

    // ---- phase 5: GPU upload, or the CPU solver set-up ----
    if (work.gpuPath && InitializeTier3Gpu(mesh, plan)) return;
    if (anyPlanned) {
        // No session solves the planned starts: those islands get their CPU
        // start now, and their rest shapes follow it.
        {
            const vesk_uv::compute::ScopedWorkSpan part(0.85, 0.9);
            InitializeTier3IslandStarts(mesh, &planned);
        }
        if (ComputeCancelRequested()) return;
        RepairTier3StartPatches(mesh);
        // Only the formerly planned islands are rescaled. The factor is taken from the present
        // rest area, so an earlier scaling does no harm: a rest area already brought to 1 gets a
        // factor of 2 when the CPU start covers an area of 2.
        RescaleTier3RestToStart(nullptr, &planned);
    }
    if (!ReportWorkDone(0.9)) return;
    // Uses the count from the state and not W, which is out of date once a handle cut has appended
    // wedges.
    BuildVertexTriCSR(s.wedgeCount, F, s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data(),
                      s.wedgeTriOffsets, s.wedgeTriEntries, F >= params.parallelMinTriangles);
    if (!ReportWorkDone(0.95)) return;
    {
        const vesk_uv::compute::ScopedWorkSpan part(0.95, 1.0);
        if (!BuildTier3CSRPattern(true)) return;
    }
    gpuTier3Active = false;
    if (ComputeCancelRequested()) return;
    initialized = F != 0;
}

// Phase 3: every island whose layout cannot start SLIM (collapsed, or folded
// beyond a few triangles) is rebuilt by the untangler, or by a best-fit
// planar projection when that fails. On the GPU path an island with a
// boundary gets a start plan for the session instead.
void SlimOptimizer::InitializeTier3IslandStarts(const SharedMesh& mesh, const std::vector<uint8_t>* forced,
                                                Tier3StartSetup* gpu) {
    // Works in two modes. Without a forced list it judges every island by its areas and flipped
    // triangles. With one it rebuilds exactly the listed islands, on the CPU, even when start
    // repair is switched off.
    Tier3FineState& s = tier3;
    const uint32_t F = s.faceCount, W = s.wedgeCount, I = s.islandCount;
    if (F == 0 || I == 0) return;
    const bool gpuPath = gpu != nullptr && gpu->gpuPath && !forced;
    IslandStartPlan* plan = gpu ? &gpu->plan : nullptr;
    // Filled before the first setting is tested, so that the set-up finds arrays of full length
    // with no island planned even when nothing is repaired.
    if (plan) {
        plan->lscmStart.assign(I, 0);
        plan->tutteStart.assign(I, 0);
        plan->gpuStarted.assign(I, 0);
        plan->startTargetArea.assign(I, 0.0);
        plan->startCenter.assign(I, {0.5, 0.5});
    }
    if (!forced && !StartRepairEnabled(params)) return;
    auto isForced = [&](uint32_t i) { return forced && i < forced->size() && (*forced)[i] != 0; };
    // After a rescale each sized island's rest area equals its UV area, and the ratio between the
    // two says nothing about scale. The areas saved before the rescale are used then.
    const std::vector<float>& restArea =
        tier3RestRescaled_ && s.faceRestAreaUnscaled.size() == F ? s.faceRestAreaUnscaled : s.faceRestArea;
    std::vector<double> sgn, ab, rest, flipped, tris;
    ChunkedIslandSums<5>(
        F, I, 256, [&](uint32_t t) { return s.wedgeIsland[s.faceWedge0[t]]; },
        [&](uint32_t t, double* x) {
            const double c2 = slim_tier3::FaceUVCross(s, t);
            x[0] = 0.5 * c2;
            x[1] = 0.5 * std::abs(c2);
            x[2] = restArea[t];
            // The negated test counts a triangle with a NaN area as flipped too, along with
            // reversed and flat ones.
            x[3] = !(c2 > 1e-14) ? 1.0 : 0.0;
            x[4] = 1.0;
        },
        {&sgn, &ab, &rest, &flipped, &tris});
    const std::vector<double> ext2 = IslandExtentsSquared(s);
    double sumAbs = 0.0, sumRest = 0.0;
    for (uint32_t i = 0; i < I; ++i) {
        // Only islands in good order set the common scale: not collapsed and mostly
        // counter-clockwise. An island with absolute area 1.0 and signed area 0.4 is left out.
        if (tris[i] > 0 && std::isfinite(ab[i]) && ab[i] > 1e-30 && ab[i] > 1e-5 * ext2[i] && sgn[i] > 0.5 * ab[i] &&
            rest[i] > 1e-12) {
            sumAbs += ab[i];
            sumRest += rest[i];
        }
    }
    // UV area per unit of rest area over the good islands. Zero means there was none to measure,
    // and scaleToGlobal then does nothing.
    const double globalAreaRatio = (sumAbs > 0.0 && sumRest > 1e-12) ? sumAbs / sumRest : 0.0;

    std::vector<uint8_t> examine(I, 0);
    bool any = false;
    for (uint32_t i = 0; i < I; ++i) {
        if (tris[i] == 0) continue;
        if (forced && !isForced(i)) continue;
        // The area test fires when more than 7.5 percent of the absolute area is reversed: with
        // absolute area 1.0 the limit is a signed area of 0.85, made of 0.925 forward and 0.075
        // reversed. The absolute value keeps a wholly mirrored island from being taken for a
        // folded one.
        if (isForced(i) || !AreaNotCollapsed(ab[i], ext2[i]) || (flipped[i] > 0 && 0.85 * ab[i] > std::abs(sgn[i])) ||
            params.freshStart || params.forceUntangle) {
            examine[i] = 1;
            any = true;
        }
    }
    if (!any) return;
    // Vertices and triangles of the examined islands, ascending.
    std::vector<uint32_t> vOff(size_t(I) + 1, 0), tOff(size_t(I) + 1, 0);
    for (uint32_t w = 0; w < W; ++w)
        if (examine[s.wedgeIsland[w]]) ++vOff[s.wedgeIsland[w] + 1];
    for (uint32_t t = 0; t < F; ++t)
        if (examine[s.wedgeIsland[s.faceWedge0[t]]]) ++tOff[s.wedgeIsland[s.faceWedge0[t]] + 1];
    for (uint32_t i = 0; i < I; ++i) {
        vOff[i + 1] += vOff[i];
        tOff[i + 1] += tOff[i];
    }
    std::vector<uint32_t> vList(vOff[I]), tList(tOff[I]), local(W, kNoWedge);
    {
        std::vector<uint32_t> cv(vOff.begin(), vOff.end() - 1), ct(tOff.begin(), tOff.end() - 1);
        for (uint32_t w = 0; w < W; ++w) {
            const uint32_t i = s.wedgeIsland[w];
            if (!examine[i]) continue;
            // The wedge's place within its own island, counted from zero. The untangler works on
            // these local numbers, and sys.wedge leads back to the global ones.
            local[w] = cv[i] - vOff[i];
            vList[cv[i]++] = w;
        }
        for (uint32_t t = 0; t < F; ++t) {
            const uint32_t i = s.wedgeIsland[s.faceWedge0[t]];
            if (examine[i]) tList[ct[i]++] = t;
        }
    }
    const std::vector<float>& pos = *mesh.positions;
    // A job's progress by the triangles of the islands started; a cancel
    // ends the set-up unprepared.
    const double examinedFaces = std::max(1.0, double(tOff[I]));
    for (uint32_t i = 0; i < I; ++i) {
        if (!examine[i]) continue;
        const uint32_t nv = vOff[i + 1] - vOff[i], nf = tOff[i + 1] - tOff[i];
        if (!vesk_uv::compute::ReportWorkDone(double(tOff[i]) / examinedFaces)) return;
        const vesk_uv::compute::ScopedWorkSpan island(double(tOff[i]) / examinedFaces,
                                                      double(tOff[i + 1]) / examinedFaces);
        if (nv < 3 || nf == 0) continue;
        IslandSystem sys;
        sys.island = i;
        sys.nv = nv;
        sys.wedge.assign(vList.begin() + vOff[i], vList.begin() + vOff[i + 1]);
        sys.face.assign(tList.begin() + tOff[i], tList.begin() + tOff[i + 1]);
        sys.X.resize(nv);
        sys.uv.resize(nv);
        for (uint32_t k = 0; k < nv; ++k) {
            const uint32_t w = sys.wedge[k], mv = s.wedgeVertex[w];
            sys.X[k] = mv < mesh.V ? Eigen::Vector3d(pos[3ull * mv], pos[3ull * mv + 1], pos[3ull * mv + 2])
                                   : Eigen::Vector3d::Zero();
            sys.uv[k] = Eigen::Vector2d(s.wedgeUf[w], s.wedgeVf[w]);
        }
        sys.i0.resize(nf);
        sys.i1.resize(nf);
        sys.i2.resize(nf);
        for (uint32_t k = 0; k < nf; ++k) {
            const uint32_t t = sys.face[k];
            // All three corners have a local number in this island, because islands are formed by
            // joining the wedges of each triangle.
            sys.i0[k] = local[s.faceWedge0[t]];
            sys.i1[k] = local[s.faceWedge1[t]];
            sys.i2[k] = local[s.faceWedge2[t]];
        }
        // Tells whether the present layout still has a meaningful size. If so, the new start
        // matches it; if not, the start is scaled by the ratio common to all islands.
        sys.keepScale = std::isfinite(ab[i]) && ab[i] > 1e-30 && ab[i] > 1e-5 * ext2[i] &&
                        (std::abs(sgn[i]) > 1e-5 * ext2[i] || ab[i] > 1e-4 * ext2[i]);
        sys.absArea = ab[i];
        sys.flipped = uint32_t(flipped[i]);
        const bool keepScale = sys.keepScale;
        BijectiveUntangler::Layout& uv = sys.uv;
        auto scaleToGlobal = [&]() {
            if (keepScale || !(globalAreaRatio > 0.0)) return;
            Eigen::Vector2d c = Eigen::Vector2d::Zero();
            for (const auto& p : uv) c += p;
            c /= double(uv.size());
            // The ratio is one of areas, so lengths take its square root: a ratio of 4 doubles the
            // distances from the centre.
            const double k = std::sqrt(globalAreaRatio);
            for (auto& p : uv) p = c + k * (p - c);
        };
        // Through the local-to-wedge map, which holds the wedges a cut
        // appended too.
        auto writeBack = [&]() {
            for (uint32_t k = 0; k < sys.nv; ++k) {
                const uint32_t w = sys.wedge[k];
                s.wedgeUf[w] = float(uv[k].x());
                s.wedgeVf[w] = float(uv[k].y());
            }
            // Counts islands that received a new start; islands mended patch by patch are added in
            // RepairTier3StartPatches.
            ++repairedStartCount;
        };
        // A fresh start first tries a plain projection, which is far cheaper than an untangle. It
        // is accepted when it has not collapsed and its signed area exceeds a quarter of the
        // absolute area. The CPU path also allows at most one bad triangle in five, so 20 of 100
        // pass and 21 do not.
        if (params.freshStart) {
            const BijectiveUntangler::Layout saved = uv;
            if (BijectiveUntangler::ComputeBestFitPlanarProjection(nv, sys.X, sys.i0, sys.i1, sys.i2, uv, keepScale,
                                                                   keepScale)) {
                scaleToGlobal();
                const auto an = BijectiveUntangler::AnalyzeTriangles(uv, sys.i0, sys.i1, sys.i2);
                const uint32_t bad = uint32_t(an.negativeCount + an.degenerateCount);
                const double side = LayoutExtent(uv);
                if (AreaNotCollapsed(an.absArea, side * side) && an.signedArea > 0.25 * an.absArea &&
                    (gpuPath || nf >= 5u * bad)) {
                    writeBack();
                    if (plan && bad != 0) plan->anyAcceptedWithFlips = true;
                    if (gpuPath) {
                        // Checked on the session once it has settled.
                        plan->gpuStarted[i] = 1;
                        plan->anyGpuStart = true;
                    }
                    continue;
                }
            }
            // A rejected projection has already overwritten the layout, and the steps below need
            // the original one.
            uv = saved;
        }
        // Edges: one group per undirected key; a key met once is a boundary
        // edge, three or more times a non-manifold one.
        std::vector<std::pair<uint64_t, BijectiveUntangler::BoundaryEdge>> edges;
        edges.reserve(3ull * nf);
        for (uint32_t k = 0; k < nf; ++k) {
            const uint32_t c[3] = {sys.i0[k], sys.i1[k], sys.i2[k]};
            for (int e = 0; e < 3; ++e) {
                const uint32_t a = c[e], b = c[(e + 1) % 3];
                // The smaller index goes into the upper half, so both directions of an edge share
                // a key: 7 to 3 and 3 to 7 both give (3 << 32) | 7. The stored pair keeps the
                // direction in which the triangle runs.
                const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
                edges.push_back({key, {a, b}});
            }
        }
        // Ordering equal keys by their pair as well makes the sorted result the same on each run.
        std::sort(edges.begin(), edges.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first || (x.first == y.first && x.second < y.second); });
        for (size_t a = 0; a < edges.size();) {
            size_t b = a + 1;
            while (b < edges.size() && edges[b].first == edges[a].first) ++b;
            if (b - a == 1) sys.boundary.push_back(edges[a].second);
            if (b - a >= 3) sys.nonManifold = true;
            ++sys.edgeCount;
            a = b;
        }
        BijectiveUntangler::SanitizeBoundaryEdges(sys.boundary);
        // Reached with a sound layout only under forceUntangle, as the other reasons for examining
        // an island are excluded by these tests. Such an island keeps its layout if its boundary
        // does not cross itself.
        if (!isForced(i) && AreaNotCollapsed(ab[i], ext2[i]) && flipped[i] == 0 && !params.freshStart &&
            !BijectiveUntangler::HasBoundarySelfIntersections(uv, sys.boundary, true))
            continue;
        // When a plan is made the session creates the start, and no CPU untangle is needed.
        // Otherwise the island goes on to the untangler.
        if (gpuPath && PlanGpuIslandStart(mesh, s, *gpu, params, sys, globalAreaRatio, repairedStartCount)) continue;
        BijectiveUntangler::UntangleConfig cfg;
        cfg.relaxIterations = params.freshStart ? 0 : 24;
        cfg.barrierRoundIterations = 3;
        cfg.barrierWeight = 0.0025;
        cfg.scaffoldRadiusScale = 10.0;
        cfg.countMirroredAsValid = false;
        // An existing size and place are kept only when the layout has a meaningful size; a
        // collapsed island offers nothing to match.
        cfg.matchExistingLayout = keepScale;
        cfg.keepExistingPlacement = keepScale;
        cfg.startFromPlanarProjection = !params.forceUntangle;
        cfg.acceptBestCandidate = true;
        cfg.fastMode = true;
        bool ok = BijectiveUntangler::UntangleAndRelaxScaffold(sys.nv, sys.X, sys.i0, sys.i1, sys.i2, nullptr, nullptr,
                                                               nullptr, nullptr, nullptr, sys.boundary, uv, cfg);
        if (!ok)
            ok = BijectiveUntangler::ComputeBestFitPlanarProjection(sys.nv, sys.X, sys.i0, sys.i1, sys.i2, uv, keepScale,
                                                                    keepScale);
        // If the untangler and the projection both fail, nothing is written back, and the wedges
        // keep the UVs they had.
        if (!ok) continue;
        scaleToGlobal();
        writeBack();
    }
}

// Phase 4: every island's rest shapes are scaled so that its rest area is
// the UV area its start keeps, and the SLIM energy measures each island
// against a rest shape of its present size.
void SlimOptimizer::RescaleTier3RestToStart(const IslandStartPlan* plan, const std::vector<uint8_t>* only) {
    // With no island list every island is rescaled and the unscaled areas are saved. With a list
    // only those islands change, and the areas saved earlier stay as they are.
    Tier3FineState& s = tier3;
    const uint32_t F = s.faceCount, I = s.islandCount;
    if (F == 0 || I == 0) return;
    auto chosen = [&](uint32_t i) { return !only || (i < only->size() && (*only)[i] != 0); };
    std::vector<double> area3D, uvSigned, uvAbs;
    ChunkedIslandSums<3>(
        F, I, 4096, [&](uint32_t t) { return s.wedgeIsland[s.faceWedge0[t]]; },
        [&](uint32_t t, double* out) {
            const uint32_t a = s.faceWedge0[t], b = s.faceWedge1[t], c = s.faceWedge2[t];
            const double ua = s.wedgeUf[a], va = s.wedgeVf[a];
            // The signed triangle area in double. The fused multiply-add rounds the difference of
            // the two products once less, which matters for thin triangles, where they nearly
            // cancel.
            const double x = 0.5 * std::fma(double(s.wedgeUf[b]) - ua, double(s.wedgeVf[c]) - va,
                                            -(double(s.wedgeVf[b]) - va) * (double(s.wedgeUf[c]) - ua));
            out[0] = s.faceRestAreaD[t];
            out[1] = x;
            out[2] = std::abs(x);
        },
        {&area3D, &uvSigned, &uvAbs});
    const std::vector<double> ext2 = IslandExtentsSquared(s);
    // Factors of 1 leave an island unchanged when its area gives no usable scale.
    std::vector<double> areaScale(I, 1.0), lengthScale(I, 1.0);
    for (uint32_t i = 0; i < I; ++i) {
        if (!chosen(i)) continue;
        // The absolute area is the default. Without keepAnchoredLayouts the signed area is
        // preferred, as long as it reaches a twentieth of the absolute one; below that the folds
        // cancel too much of it.
        double uvArea = uvAbs[i];
        if (plan && i < plan->lscmStart.size() && plan->lscmStart[i])
            uvArea = plan->startTargetArea[i];  // its pins are not its size yet
        else if (!params.keepAnchoredLayouts && std::isfinite(uvSigned[i]) && uvSigned[i] > 1e-30 &&
                 uvSigned[i] >= 0.05 * uvAbs[i])
            uvArea = uvSigned[i];
        const bool planned = plan && i < plan->lscmStart.size() && plan->lscmStart[i];
        // A planned island is spared the test against its box, because its present UVs do not show
        // its future size.
        const bool sized = planned ? uvArea > 1e-30 : uvArea > 1e-30 && uvArea > 1e-7 * ext2[i];
        if (area3D[i] > 1e-10 && sized && std::isfinite(uvArea)) {
            // A UV area of 4 over a rest area of 1 gives sc = 2: rest areas are multiplied by 4,
            // and the inverse rest matrices, which go with one over length, by 0.5.
            const double sc = std::sqrt(uvArea / area3D[i]);
            areaScale[i] = sc * sc;
            lengthScale[i] = 1.0 / sc;
        }
    }
    if (!only) {
        // Has to be saved before the loop below scales the areas; later island starts derive the
        // common ratio from it.
        s.faceRestAreaUnscaled = s.faceRestArea;
        tier3RestRescaled_ = true;
    }
    s.syncedUVsValid = false;
#pragma omp parallel for schedule(static) if (F >= 16384)
    for (int64_t ti = 0; ti < int64_t(F); ++ti) {
        const size_t t = size_t(ti);
        const uint32_t i = s.wedgeIsland[s.faceWedge0[t]];
        if (i >= I || !chosen(i)) continue;
        s.faceRestInv0d[t] *= lengthScale[i];
        s.faceRestInv1d[t] *= lengthScale[i];
        s.faceRestInv2d[t] *= lengthScale[i];
        s.faceRestInv3d[t] *= lengthScale[i];
        s.faceRestAreaD[t] *= areaScale[i];
        s.faceRestInv0[t] = float(s.faceRestInv0d[t]);
        s.faceRestInv1[t] = float(s.faceRestInv1d[t]);
        s.faceRestInv2[t] = float(s.faceRestInv2d[t]);
        s.faceRestInv3[t] = float(s.faceRestInv3d[t]);
        s.faceRestArea[t] = float(s.faceRestAreaD[t]);
    }
}

// Between the island starts and the rest rescale: islands whose start still
// has a defective triangle (not finite, or doubled area at most
// max(1e-14 x squared box side, 2e-14)) or a crossing boundary are repaired
// patch by patch; islands the repair gives up on get a rebuilt start.
void SlimOptimizer::RepairTier3StartPatches(const SharedMesh& mesh, const std::vector<uint8_t>* skip) {
    Tier3FineState& s = tier3;
    const uint32_t F = s.faceCount, W = s.wedgeCount, I = s.islandCount;
    if (F == 0 || I == 0 || W < 3 || !StartRepairEnabled(params) || !mesh.positions) return;
    // The repair works on double copies, so the stored UVs stay as they are unless it reports a
    // change.
    std::vector<double> u(W), v(W);
    for (uint32_t w = 0; w < W; ++w) {
        u[w] = s.wedgeUf[w];
        v[w] = s.wedgeVf[w];
    }
    // An island without a finite wedge keeps umax below umin, which the later tests read as having
    // no box.
    std::vector<double> umin(I, 1e300), umax(I, -1e300), vmin(I, 1e300), vmax(I, -1e300);
    for (uint32_t w = 0; w < W; ++w) {
        const uint32_t i = s.wedgeIsland[w];
        if (i >= I || !std::isfinite(u[w]) || !std::isfinite(v[w])) continue;
        umin[i] = std::min(umin[i], u[w]);
        umax[i] = std::max(umax[i], u[w]);
        vmin[i] = std::min(vmin[i], v[w]);
        vmax[i] = std::max(vmax[i], v[w]);
    }
    std::vector<uint8_t> request(I, 0);
    bool any = false;
    for (uint32_t t = 0; t < F; ++t) {
        const uint32_t a = s.faceWedge0[t], b = s.faceWedge1[t], c = s.faceWedge2[t];
        if (a >= W || b >= W || c >= W) continue;
        const uint32_t i = s.wedgeIsland[a];
        if (i >= I || request[i] || (skip && i < skip->size() && (*skip)[i])) continue;
        const double side = umax[i] >= umin[i] ? std::max(umax[i] - umin[i], vmax[i] - vmin[i]) : 0.0;
        const double a2 = (u[b] - u[a]) * (v[c] - v[a]) - (u[c] - u[a]) * (v[b] - v[a]);
        // For a box side of 10 the limit is 1e-12; for a side of 1 the fixed 2e-14 is the larger
        // one. One defective triangle is enough to request the island.
        if (!std::isfinite(a2) || a2 <= std::max(1e-14 * side * side, 2e-14)) request[i] = any = 1;
    }
    {
        const auto lists = Tier3IslandBoundaryLists(W, F, I, s.faceWedge0.data(), s.faceWedge1.data(),
                                                    s.faceWedge2.data(), s.wedgeIsland.data(), nullptr);
        std::vector<uint32_t> scratchA(16384), scratchB(16385);
        for (uint32_t i = 0; i < I; ++i) {
            // The boundary test is needed only for islands not requested yet: an island can have
            // good triangles throughout and still overlap itself along its border.
            if (request[i] || lists[i].size() < 4 || !(umax[i] >= umin[i])) continue;
            if (skip && i < skip->size() && (*skip)[i]) continue;
            if (DetectIslandBoundaryCrossings(lists[i], W, u, v, umin[i], umax[i], vmin[i], vmax[i], scratchA,
                                              scratchB, nullptr) != 0)
                request[i] = any = 1;
        }
    }
    if (!any) return;
    std::vector<uint8_t> pinned(W, 0);
    // A wedge fixed on just one axis is passed to the repair as pinned too.
    for (uint32_t w = 0; w < W; ++w) pinned[w] = (w < s.wedgeFixedAxes.size() && s.wedgeFixedAxes[w] != 0) ? 1 : 0;
    std::vector<uint8_t> fallback, patched;
    // Takes the smaller of the two counts, so that the repair is not told of more vertices than
    // the position array holds.
    const uint32_t vertexCount = uint32_t(std::min<size_t>(mesh.V, mesh.positions->size() / 3));
    const bool changed = LocalPatchScaffoldRepair(
        W, F, I, s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data(), s.wedgeVertex.data(),
        mesh.positions->data(), vertexCount, s.wedgeIsland.data(), request, u, v, params.debugLog, &fallback,
        pinned.data(), &patched);
    for (uint32_t i = 0; i < I; ++i)
        if (patched[i] && !fallback[i]) ++repairedStartCount;
    if (changed) {
        for (uint32_t w = 0; w < W; ++w) {
            // A result that is not finite is dropped, and the wedge keeps its earlier UV.
            if (!std::isfinite(u[w]) || !std::isfinite(v[w])) continue;
            s.wedgeUf[w] = float(u[w]);
            s.wedgeVf[w] = float(v[w]);
        }
    }
    // A rebuilt start costs an untangle of the whole island; above the
    // per-island untangler's size the island keeps its layout and is left
    // to the iteration's own fold recovery.
    std::vector<uint32_t> islandTris(I, 0);
    for (uint32_t t = 0; t < F; ++t)
        if (s.faceWedge0[t] < W && s.wedgeIsland[s.faceWedge0[t]] < I) ++islandTris[s.wedgeIsland[s.faceWedge0[t]]];
    bool anyFallback = false;
    for (uint32_t i = 0; i < I; ++i) {
        // An island of 12288 triangles is still rebuilt, one of 12289 is not.
        if (islandTris[i] > 12288) fallback[i] = 0;
        anyFallback = anyFallback || fallback[i] != 0;
    }
    // Passing the list makes this a forced run: exactly these islands are rebuilt, whatever their
    // areas say, and no session plan is made.
    if (anyFallback) InitializeTier3IslandStarts(mesh, &fallback);
}
