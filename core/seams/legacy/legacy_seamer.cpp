// Driver of the legacy seamer and the measures every later stage reads:
// polygon geometry, smoothed normals, the effective mode and the per-edge
// feature, path cost, growth barrier and visibility.

#include "core/seams/legacy/legacy_seamer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/mesh/shared_mesh.h"
#include "core/seams/active_poly_mask.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/seam_run_start.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"

namespace legacy_seamer {

namespace {

// Sums over fixed-size blocks merged in block order: the totals do not
// depend on the thread count.
constexpr int64_t kBlock = 4096;

// The upper bound is applied last, and a NaN x passes through because both comparisons are false.
float Clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
float DegToRad(float d) { return d * 3.14159265358979323846f / 180.0f; }

}  // namespace

// The end is cut to the shorter of L and the edge table, so each loop in the range can index
// sel.loop_edge. False means no usable loops, and the out parameters may then be unset. The 64-bit
// sum keeps p + 1 from wrapping to row 0.
bool LegacyRun::PolyLoops(uint32_t p, uint32_t& first, uint32_t& end) const {
    const auto& off = sel.poly_loop_offsets;
    if (uint64_t(p) + 1 >= off.size()) return false;
    first = off[p];
    end = off[p + 1];
    const uint32_t lim = uint32_t(std::min<uint64_t>(L, sel.loop_edge.size()));
    end = std::min(end, lim);
    return first < end;
}

// Folding a short table and a bad edge index into kNone leaves callers one value to test before
// they index the per-edge arrays of size E.
uint32_t LegacyRun::LoopEdge(uint32_t k) const {
    if (k >= sel.loop_edge.size()) return kNone;
    const uint32_t e = sel.loop_edge[k];
    return e < E ? e : kNone;
}

// There is no range check: v must be below V. The 64-bit factor keeps 3 * v from wrapping on very
// large meshes.
Vec3f LegacyRun::Pos(uint32_t v) const {
    const float* p = mesh.positions->data() + 3ull * v;
    return {p[0], p[1], p[2]};
}

// The seam array may be shorter than E until the driver resizes it in its write step, so edges
// past its end count as unmarked.
bool LegacyRun::IsMeshSeam(uint32_t e) const { return e < mesh.seams.size() && mesh.seams[e] != 0; }

// Empty slots hold kNone on both sides, so a plain comparison would make two border edges look
// like neighbours. Only active polygons stand in these slots; an inactive face common to both
// edges does not count.
bool LegacyRun::SharePolygon(uint32_t e0, uint32_t e1) const {
    const uint32_t a0 = edgePolyA[e0], b0 = edgePolyB[e0], a1 = edgePolyA[e1], b1 = edgePolyB[e1];
    auto eq = [](uint32_t x, uint32_t y) { return x != kNone && x == y; };
    return eq(a0, a1) || eq(a0, b1) || eq(b0, a1) || eq(b0, b1);
}

// Needs the counts, polyActive and the selection's topology tables to be filled. The order inside
// matters: the mode test reads raw normals, the edge field reads smoothed normals and the mode's
// weights, and the polygon maxima read the finished edge field.
void MeasureGeometryAndFeatures(LegacyRun& r) {
    const uint32_t P = r.P, E = r.E, V = r.V;
    const SharedMesh& mesh = r.mesh;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const std::vector<int32_t>& ev = *mesh.edges;
    const AutoSeamConfig& cfg = r.cfg;

    // A polygon with fewer than three usable corners keeps these defaults: normal +Z and area 0,
    // so it has no weight when neighbours are smoothed.
    r.polyNormal.assign(P, Vec3f{0, 0, 1});
    r.polyCentroid.assign(P, Vec3f{});
    r.polyArea.assign(P, 0.0f);
    r.polyMaxFeature.assign(P, 0.0f);

    // Polygon geometry.
    {
        SeamStageClock clock("geometry");
        // Rounds up, so 4097 polygons make two blocks and the second holds one polygon.
        const int64_t blocks = (int64_t(P) + kBlock - 1) / kBlock;
        struct Part {
            double area = 0;
            // The box starts inverted so that the first centroid replaces both corners. A block
            // that saw no active polygon keeps any == false and is left out of the merge.
            Vec3f lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                     std::numeric_limits<float>::max()};
            Vec3f hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                     -std::numeric_limits<float>::max()};
            bool any = false;
        };
        std::vector<Part> parts(static_cast<size_t>(blocks));
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static)
        for (int64_t b = 0; b < blocks; ++b) outOfMemory.Run([&] {
            Part& part = parts[size_t(b)];
            std::vector<uint32_t> corners;
            const int64_t end = std::min<int64_t>(int64_t(P), (b + 1) * kBlock);
            for (int64_t pi = b * kBlock; pi < end; ++pi) {
                const uint32_t p = uint32_t(pi);
                uint32_t f = 0, e = 0;
                corners.clear();
                if (r.PolyLoops(p, f, e))
                    for (uint32_t k = f; k < e && k < lv.size(); ++k)
                        if (lv[k] >= 0 && uint32_t(lv[k]) < V) corners.push_back(uint32_t(lv[k]));
                const size_t n = corners.size();
                if (n < 3) continue;
                Vec3f c{};
                for (uint32_t v : corners) c += r.Pos(v);
                // This is the plain mean of the corners, not an area-weighted centre.
                c = c / float(n);
                r.polyCentroid[p] = c;
                const Vec3f p0 = r.Pos(corners[0]);
                Vec3f s{};
                // Sums the cross products of a triangle fan around the first corner. For a unit
                // square the two triangles give (0,0,1) each: the sum has length 2, so the area is
                // 1 and the normal +Z. In a concave polygon the reversed triangles subtract, which
                // keeps the sum right.
                for (size_t j = 1; j + 1 < n; ++j) s += Cross(r.Pos(corners[j]) - p0, r.Pos(corners[j + 1]) - p0);
                const float len = Length(s);
                // The floor gives a collapsed polygon a small positive weight, while its normal
                // stays at the +Z default if the sum is too short to divide by.
                r.polyArea[p] = std::max(len * 0.5f, 1e-10f);
                if (len > 1e-12f) r.polyNormal[p] = s / len;
                // Normals and areas are measured for inactive polygons too, since smoothing reads
                // across the active border. Only active ones enter the total area and the box,
                // which bounds centroids rather than vertices.
                if (r.polyActive[p]) {
                    part.area += r.polyArea[p];
                    part.lo = {std::min(part.lo.x, c.x), std::min(part.lo.y, c.y), std::min(part.lo.z, c.z)};
                    part.hi = {std::max(part.hi.x, c.x), std::max(part.hi.y, c.y), std::max(part.hi.z, c.z)};
                    part.any = true;
                }
            }
        });
        // An exception may not leave an OpenMP loop, so an allocation failure is raised here,
        // before the partial sums are used.
        outOfMemory.ThrowIfRanOut();
        double area = 0;
        Part box;
        for (const Part& part : parts) {
            area += part.area;
            if (!part.any) continue;
            box.any = true;
            box.lo = {std::min(box.lo.x, part.lo.x), std::min(box.lo.y, part.lo.y), std::min(box.lo.z, part.lo.z)};
            box.hi = {std::max(box.hi.x, part.hi.x), std::max(box.hi.y, part.hi.y), std::max(box.hi.z, part.hi.z)};
        }
        r.totalArea = area > 1e-12 ? area : 1.0;
        r.boxCentre = box.any ? (box.lo + box.hi) * 0.5f : Vec3f{};
    }

    // Normal smoothing: two buffers, swapped after each pass.
    r.polySmoothNormal = r.polyNormal;
    // At most three passes run: a setting of 5 gives 3, and zero or less leaves the smoothed
    // normals equal to the raw ones.
    r.smoothPasses = cfg.smoothRings > 0 ? std::min(cfg.smoothRings, 3) : 0;
    if (r.smoothPasses > 0) {
        SeamStageClock clock("smoothing");
        std::vector<Vec3f> next(P);
        for (int pass = 0; pass < r.smoothPasses; ++pass) {
            // Each pass reads only cur and writes only next, so the result does not depend on the
            // order in which threads visit polygons. The swap must wait until the loop has ended.
            const std::vector<Vec3f>& cur = r.polySmoothNormal;
#pragma omp parallel for schedule(static)
            for (int64_t pi = 0; pi < int64_t(P); ++pi) {
                const uint32_t p = uint32_t(pi);
                // A polygon counts 2.5 times its own area, which holds its normal against the pull
                // of its neighbours.
                Vec3f s = cur[p] * (2.5f * r.polyArea[p]);
                uint32_t f = 0, e = 0;
                if (r.PolyLoops(p, f, e)) {
                    for (uint32_t k = f; k < e; ++k) {
                        const uint32_t edge = r.LoopEdge(k);
                        if (edge == kNone) continue;
                        for (uint32_t l : r.sel.GetEdgeLoops(edge)) {
                            if (l >= r.sel.loop_poly.size()) continue;
                            const uint32_t q = r.sel.loop_poly[l];
                            if (q >= P || q == p) continue;
                            // The weight compares raw normals, so a fold steeper than about 49
                            // degrees stays damped in every pass, however far the smoothed normals
                            // have converged. With both areas 2, a neighbour across a right angle
                            // adds 0.2 of its normal against 5 of the polygon's own. A neighbour
                            // that shares two edges is added twice.
                            const float w = Dot(r.polyNormal[p], r.polyNormal[q]) > 0.65f ? 1.0f : 0.1f;
                            s += cur[q] * (w * r.polyArea[q]);
                        }
                    }
                }
                next[p] = Normalize(s);
            }
            std::swap(r.polySmoothNormal, next);
        }
    }

    // Effective mode and thresholds.
    r.planarCos = std::cos(DegToRad(Clamp(cfg.planarTolDeg, 0.5f, 10.0f)));
    r.creaseCos = std::cos(DegToRad(Clamp(cfg.hardCreaseDeg, 15.0f, 89.0f)));
    if (cfg.mode == AutoSeamMode::HardSurf || cfg.mode == AutoSeamMode::Organic) {
        r.effectiveMode = cfg.mode;
    } else {
        // Any other mode is decided from edges with exactly two loops between active polygons.
        // More than 35 percent planar or more than 12 percent sharp selects HardSurf: of 100
        // edges, 13 sharp ones are enough, while 30 planar and 10 sharp give Organic. With nothing
        // counted the result is Organic.
        uint64_t counted = 0, planar = 0, sharp = 0;
        for (uint32_t e = 0; e < E; ++e) {
            const auto ls = r.sel.GetEdgeLoops(e);
            if (ls.size() != 2) continue;
            if (ls[0] >= r.sel.loop_poly.size() || ls[1] >= r.sel.loop_poly.size()) continue;
            const uint32_t a = r.sel.loop_poly[ls[0]], b = r.sel.loop_poly[ls[1]];
            if (a >= P || b >= P || !r.polyActive[a] || !r.polyActive[b]) continue;
            ++counted;
            const float d = Dot(r.polyNormal[a], r.polyNormal[b]);
            if (d >= r.planarCos) ++planar;
            else if (d <= 0.819152f) ++sharp;
        }
        const bool hard = counted > 0 && (float(planar) / float(counted) > 0.35f ||
                                          float(sharp) / float(counted) > 0.12f);
        r.effectiveMode = hard ? AutoSeamMode::HardSurf : AutoSeamMode::Organic;
    }
    // HardSurf uses fixed weights and ignores the configured biases; Organic takes them from the
    // configuration, with floors against negative values.
    if (r.effectiveMode == AutoSeamMode::HardSurf) {
        r.valleyWeight = 8.0f;
        r.ridgeWeight = 12.0f;
        r.barrierScale = 6.0f;
    } else {
        r.valleyWeight = std::max(cfg.valleyBias, 0.0f);
        r.ridgeWeight = std::max(cfg.ridgeBias, 0.0f);
        r.barrierScale = std::max(cfg.barrierGain, 0.1f);
    }
    // The two blends sum to 1. Without smoothing only the raw normals count, and above 60000
    // polygons the smoothed normals take the larger share.
    if (cfg.smoothRings <= 0) {
        r.smoothBlend = 0.0f;
        r.sharpBlend = 1.0f;
    } else if (P <= 60000) {
        r.smoothBlend = 0.35f;
        r.sharpBlend = 0.65f;
    } else {
        r.smoothBlend = 0.65f;
        r.sharpBlend = 0.35f;
    }

    // Edge feature field.
    r.edgeLength.assign(E, 0.0f);
    r.edgeFeature.assign(E, 0.0f);
    r.edgePathCost.assign(E, 0.0f);
    r.edgeBarrier.assign(E, 1.0f);
    r.edgeVisibility.assign(E, 1.0f);
    r.edgeBorder.assign(E, 0);
    r.edgeOpenBorder.assign(E, 0);
    r.edgePolyA.assign(E, kNone);
    r.edgePolyB.assign(E, kNone);
    {
        SeamStageClock clock("features");
        const int64_t blocks = (int64_t(E) + kBlock - 1) / kBlock;
        std::vector<double> lengthParts(static_cast<size_t>(blocks), 0.0);
        plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(static)
        for (int64_t b = 0; b < blocks; ++b) outOfMemory2.Run([&] {
            double lenSum = 0;
            const int64_t end = std::min<int64_t>(int64_t(E), (b + 1) * kBlock);
            for (int64_t ei = b * kBlock; ei < end; ++ei) {
                const uint32_t e = uint32_t(ei);
                const int32_t va = ev[2ull * e], vb = ev[2ull * e + 1];
                // An edge with a bad vertex index is measured as two points at the origin, so it
                // gets the minimum length but still records its polygons.
                const bool valid = va >= 0 && vb >= 0 && uint32_t(va) < V && uint32_t(vb) < V;
                const Vec3f pa = valid ? r.Pos(uint32_t(va)) : Vec3f{};
                const Vec3f pb = valid ? r.Pos(uint32_t(vb)) : Vec3f{};
                // The floor keeps the length, and with it every path cost below, above zero.
                const float len = std::max(Length(pb - pa), 1e-6f);
                r.edgeLength[e] = len;
                lenSum += len;

                bool touchesInactive = false;
                // Keeps the first two distinct active polygons. A third one on a non-manifold edge
                // is dropped, and a polygon that meets the edge twice fills one slot only.
                uint32_t A = kNone, B = kNone;
                for (uint32_t l : r.sel.GetEdgeLoops(e)) {
                    const uint32_t q = l < r.sel.loop_poly.size() ? r.sel.loop_poly[l] : kNone;
                    if (q >= P || !r.polyActive[q]) {
                        touchesInactive = true;
                        continue;
                    }
                    if (A == kNone) A = q;
                    else if (B == kNone && q != A) B = q;
                }
                r.edgePolyA[e] = A;
                r.edgePolyB[e] = B;
                // Fewer than two active polygons make a border, even when there are none. The open
                // flag marks only the frontier where an active polygon meets an inactive one, not
                // a plain mesh boundary.
                if (B == kNone) {
                    if (A != kNone && touchesInactive) r.edgeOpenBorder[e] = 1;
                    r.edgeBorder[e] = 1;
                    r.edgeFeature[e] = 10.0f;
                    r.edgePathCost[e] = 0.04f * len;
                    r.edgeBarrier[e] = 1000000.0f;
                    r.edgeVisibility[e] = 1.0f;
                    continue;
                }
                const Vec3f m = (pa + pb) * 0.5f;
                const Vec3f NA = r.polyNormal[A], NB = r.polyNormal[B];
                // Measures how far each centroid lies above the other polygon's plane. On a box
                // edge at the origin, with centroids (-0.5,0,0) and (0,0,-0.5) and normals +Z and
                // +X, both terms are -0.5, so c is -1 and the edge is a ridge. The sign relies on
                // outward normals; zero counts as a valley.
                const float c = Dot(r.polyCentroid[B] - m, NA) + Dot(r.polyCentroid[A] - m, NB);
                const bool ridge = c < 0.0f;
                const float O = Clamp(Dot(NA, NB), -1.0f, 1.0f);
                const bool sharp = r.creaseCos >= O;
                const bool flat = O >= r.planarCos;
                const float Os = Clamp(Dot(r.polySmoothNormal[A], r.polySmoothNormal[B]), -1.0f, 1.0f);
                // sqrt((1 - cos) / 2) is the sine of half the fold angle, so 60 degrees gives 0.5
                // and R stays between 0 and 1. With R = 0.5 and the HardSurf weights, a ridge gets
                // F = 2.5 * 12 * 0.5 = 15 and a valley 0.5 * 8 = 4.
                const float R = r.smoothBlend * std::sqrt(std::max((1.0f - Os) * 0.5f, 0.0f)) +
                                r.sharpBlend * std::sqrt(std::max((1.0f - O) * 0.5f, 0.0f));
                float F = 0.0f;
                if (sharp) F = 30.0f;
                else if (flat) F = 0.0f;
                else if (ridge) F = 2.5f * r.ridgeWeight * R;
                else F = R * r.valleyWeight;
                // Raised before the costs are derived, so on ridges and valleys an existing seam
                // also gets a cheaper path and a higher barrier.
                if (cfg.preserveSeams && r.IsMeshSeam(e)) F = std::max(F, 25.0f);
                r.edgeFeature[e] = F;
                const Vec3f s = Normalize(NA + NB);
                const float Z = Clamp(-0.5f * (s.y + s.z), -0.5f, 0.5f);
                const float S = Clamp(Dot(Normalize(r.boxCentre - m), s), -1.0f, 1.0f);
                // Stays between 0.725 and 1.275. It falls, which makes valley paths cheaper, where
                // the averaged normal points towards the box centre or towards negative y and z.
                const float vis = 1.0f - 0.2f * S - 0.15f * Z;
                r.edgeVisibility[e] = vis;
                if (flat) {
                    r.edgePathCost[e] = len * 500.0f;
                    r.edgeBarrier[e] = 1.0f;
                } else if (sharp) {
                    r.edgePathCost[e] = len * 0.002f;
                    r.edgeBarrier[e] = 1000000.0f;
                } else if (ridge) {
                    r.edgePathCost[e] = len * 0.2f / (1.0f + 4.0f * F * F);
                    r.edgeBarrier[e] = 1.0f + 2.5f * F * F * r.barrierScale;
                } else {
                    // For F = 4 the cost is len * vis / 33, and at a barrier scale of 6 the
                    // barrier is 1 + 16 * 6 = 97.
                    r.edgePathCost[e] = len * vis / (1.0f + 2.0f * F * F);
                    r.edgeBarrier[e] = 1.0f + F * F * r.barrierScale;
                }
            }
            lengthParts[size_t(b)] = lenSum;
        });
        outOfMemory2.ThrowIfRanOut();
        double total = 0;
        for (double x : lengthParts) total += x;
        // The mean covers all edges, border and inactive ones included; its floor caps the inverse
        // at about 100000.
        const double mean = total / double(E > 0 ? E : 1);
        r.invMeanEdgeLength = float(1.0 / std::max(1e-5, mean));
    }

    // Strongest non-border feature of every active polygon.
#pragma omp parallel for schedule(static)
    for (int64_t pi = 0; pi < int64_t(P); ++pi) {
        const uint32_t p = uint32_t(pi);
        if (!r.polyActive[p]) continue;
        float best = 0.0f;
        uint32_t f = 0, e = 0;
        if (r.PolyLoops(p, f, e))
            for (uint32_t k = f; k < e; ++k) {
                const uint32_t edge = r.LoopEdge(k);
                // Border edges carry a fixed feature of 10, which would lift every polygon along
                // the rim to at least that value.
                if (edge != kNone && !r.edgeBorder[edge]) best = std::max(best, r.edgeFeature[edge]);
            }
        r.polyMaxFeature[p] = best;
    }

    // Chart thresholds.
    if (r.effectiveMode == AutoSeamMode::HardSurf) {
        // The cone angle is limited to 45 to 135 degrees and halved, so 90 gives the cosine of 45.
        r.coneCos = std::cos(DegToRad(std::min(135.0f, std::max(45.0f, cfg.coneDeg)) / 2.0f));
        r.featureStop = 10.0f;
    } else {
        // Only cone angles above 155 degrees change the organic threshold.
        r.coneCos = std::cos(DegToRad(std::min(84.0f, std::max(155.0f, cfg.coneDeg) / 2.0f)));
        r.featureStop = std::max(0.32f * std::max(r.ridgeWeight, r.valleyWeight), 0.85f);
    }
}

// The cancel flag is read once, on entry, and is not handed to the stages. An early return leaves
// mesh.seams as it was.
AutoSeamResult GenerateSeamsLegacy(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                                   const std::atomic<bool>* cancel, std::atomic<float>* progress) {
    AutoSeamResult zero{};
    if (cancel && cancel->load()) return zero;
    vadura_didaru::ReportSeamProgress(progress, 0.05f);
    if (mesh.P == 0 || mesh.E == 0 || mesh.V == 0 || mesh.L == 0) return zero;
    // Arrays shorter than the counts say cannot be read safely: nothing to do.
    if (!mesh.positions || !mesh.loop_verts || !mesh.edges || mesh.positions->size() < 3ull * mesh.V ||
        mesh.loop_verts->size() < mesh.L || mesh.edges->size() < 2ull * mesh.E)
        return zero;
    // A short UV array grows with zeros; the UVs it holds are kept.
    if (mesh.uvs.size() < 2ull * mesh.L) mesh.uvs.resize(2ull * mesh.L, 0.0f);

    // The record refers to the mesh, selection and configuration without owning them. Stages see
    // the mesh as const; this function alone writes its seams, at the end.
    LegacyRun run(mesh, selection, config);
    run.V = mesh.V;
    run.L = mesh.L;
    run.P = mesh.P;
    run.E = mesh.E;
    std::vector<uint8_t> savedPolys;
    if (config.selectedOnly && selection.selected_poly_count != 0) savedPolys = selection.poly_selected;
    vadura_didaru::BuildActiveAndProtectedPolyMask(mesh, selection, config.selectedOnly, &savedPolys, run.polyActive,
                                                   run.activeCount, run.anyProtected);
    if (run.activeCount == 0) return zero;
    {
        SeamStageClock clock("topology");
        // Must come before the measures, which walk the selection's loop, polygon and edge tables
        // through run.sel.
        selection.BuildTopology(mesh, true);
    }

    MeasureGeometryAndFeatures(run);
    {
        SeamStageClock clock("charts");
        BuildCharts(run);
    }
    {
        SeamStageClock clock("cuts");
        CleanAndCutSeams(run);
    }
    if (config.featureSnap) {
        SeamStageClock clock("snap");
        SnapSeamChains(run);
    }

    // Write: keep every entry an untouched edge already carries.
    SeamStageClock clock("write");
    const uint32_t E = run.E;
    // Resized only after the stages, keeping the old entries; added ones start at 0.
    if (mesh.seams.size() != E) mesh.seams.resize(E, 0);
    // In a partial run the frontier to inactive polygons always becomes a seam, edges with an
    // active polygon take the new result, and edges without one keep their entry.
    if (config.selectedOnly || run.anyProtected) {
        for (uint32_t e = 0; e < E; ++e) {
            if (run.edgeOpenBorder[e]) mesh.seams[e] = 1;
            else if (run.edgePolyA[e] != kNone) mesh.seams[e] = run.edgeSeam[e];
        }
    } else {
        // With the whole mesh in play every entry is replaced, earlier seams included.
        for (uint32_t e = 0; e < E; ++e) mesh.seams[e] = run.edgeSeam[e];
    }
    uint32_t count = 0;
    for (uint32_t e = 0; e < E; ++e) count += mesh.seams[e] != 0;
    run.result.seamEdges = count;
    // The islands follow from the seams just written, so the topology is rebuilt before they are
    // counted.
    selection.BuildTopology(mesh, true);
    run.result.finalIslands = uint32_t(selection.island_polys.size());
    return run.result;
}

}  // namespace legacy_seamer
