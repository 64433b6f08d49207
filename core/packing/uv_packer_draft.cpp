/*
 * Packs islands by their bounding boxes into one tile and writes the new UVs into the mesh.
 * Islands are first sorted into those that move, those that follow a stack leader and those that
 * stay, some of which become obstacles. The moving ones are measured, turned and framed as boxes,
 * and a bisection looks for a common scale at which the boxes fit. The scale and the layout are
 * then shared by the writing step, which maps each corner from a copy of the old UVs. Mesh UVs
 * change only in that last step, so each earlier return leaves them as they were.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>

#include "core/base/chunk_gather.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/draft_placement.h"
#include "core/packing/min_area_box.h"
#include "core/packing/pack_mesh_access.h"
#include "core/packing/uv_packer.h"
#include "core/packing/move_guard.h"
#include "core/packing/no_area_islands.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv::packing {

namespace {

// One moving island through all stages. Bounds and pivot are in the mesh's original UVs; width,
// height and centre are in the turned frame around the pivot with normScale already applied, but
// before the common scale. The bounds start inverted so that the first corner replaces them.
struct DraftIsland {
    uint32_t islandIndex = 0;
    uint64_t loopCount = 0;
    float pivotU = 0.0f, pivotV = 0.0f;
    float minU = 1e30f, maxU = -1e30f, minV = 1e30f, maxV = -1e30f;
    float cosRot = 1.0f, sinRot = 0.0f;
    float normScale = 1.0f;
    float borderGrowth = 1.0f;  // the density its border needs over the common one
    float width = 0.0f, height = 0.0f;
    float centreX = 0.0f, centreY = 0.0f;
    float surfaceArea = 0.0f;
    float uvArea = 0.0f;
};

// kQuarter lays a tall box on its side by swapping axes; kFree turns the island by the angle of
// its minimum-area box, which needs the border points gathered during measuring.
enum class PreAlign { kNone, kQuarter, kFree };

// Sums of one stretch of polygons; combined in stretch order so that the
// figures do not depend on the thread count.
struct MeasureSums {
    uint64_t loops = 0;
    double sumU = 0.0, sumV = 0.0, surface = 0.0, uv = 0.0;
    float minU = 1e30f, maxU = -1e30f, minV = 1e30f, maxV = -1e30f;
    void Add(const MeasureSums& o) {
        loops += o.loops;
        sumU += o.sumU; sumV += o.sumV; surface += o.surface; uv += o.uv;
        minU = std::min(minU, o.minU); maxU = std::max(maxU, o.maxU);
        minV = std::min(minV, o.minV); maxV = std::max(maxV, o.maxV);
    }
};

// The terms of one stretch's sums in the order one pass adds them: its
// loops' UVs and its triangles' UV and 3D areas.
struct MeasureTerms {
    // u and v get one entry per corner, uv and surface one per triangle. The last two can differ
    // in length, because a triangle with an unusable vertex index or a non-finite 3D area adds
    // only its UV area.
    std::vector<float> u, v;
    std::vector<double> uv, surface;
};

// Islands with at least this many polygons are split into blocks. The block size is fixed, so the
// block limits follow from the polygon count alone: 20000 polygons give five blocks, the last with
// 3616.
constexpr size_t kParallelMeasurePolys = 16384;
constexpr size_t kMeasureBlock = 4096;

}  // namespace

// success stays false until the UVs have been written, so a caller can tell a refused pack from a
// finished one by that flag; the message is filled only on some of the refusals.
PackResult UVPacker::DraftPack(SharedMesh& mesh, const SelectionState& selection,
                               const std::vector<UVStackGroup>& stackGroups,
                               const std::unordered_set<uint32_t>& lockedIslands,
                               const PackSettings& settings, PackTelemetry* telemetry) {
    const auto t0 = std::chrono::steady_clock::now();
    PackResult result;
    const uint32_t P = mesh.P, L = mesh.L;
    const size_t N = selection.island_polys.size();
    // Later code indexes the UV array by corner without further checks, so an array shorter than
    // two floats per corner ends the pack here.
    if (P == 0 || L == 0 || mesh.uvs.size() < 2ull * L || N == 0) return result;
    if (telemetry && telemetry->progress) telemetry->progress->exchange(0.05f);

    const uint32_t res = std::min(settings.resolutionX, settings.resolutionY);
    // The smaller side of the texture decides, which makes the padding in UV units at least as
    // wide as asked on both axes. With 2048 texels and 16 texels of padding, pad is 0.0078125,
    // halfPadding 0.00390625 and usable 0.9921875.
    const float resF = res > 32 ? float(res) : 32.0f;
    const float pad = std::min(0.05f, float(settings.paddingPx) / resF);
    // Keeps a thin margin at the tile edge even with zero padding. As pad is capped at 0.05, the
    // margin is at most 0.025 and usable stays at 0.95 or more.
    const float halfPadding = std::max(0.0005f, pad / 2.0f);
    const float usable = std::max(0.1f, 1.0f - 2.0f * halfPadding);
    const float tileU = float(settings.tileOffsetU), tileV = float(settings.tileOffsetV);
    // UDIM numbering has ten tiles to a row: offsets 1 in U and 2 in V give 1022.
    const int udim = 1001 + settings.tileOffsetU + 10 * settings.tileOffsetV;

    const PackPolygonFilter filter = BuildPackPolygonFilter(mesh, selection);
    auto loopsOf = [&](uint32_t p, uint32_t* b, uint32_t* e) { return PolyLoopRange(selection, L, p, b, e); };

    // Per-island flags that steer everything below. present means at least one usable polygon; an
    // island without one is neither moved nor treated as an obstacle.
    std::vector<uint8_t> present(N, 0), locked(N, 0), target(N, 0), broken(N, 0);
    for (size_t i = 0; i < N; ++i)
        for (uint32_t p : selection.island_polys[i])
            if (filter.Usable(p)) { present[i] = 1; break; }
    for (uint32_t id : lockedIslands)
        if (id < N) locked[id] = 1;
    size_t brokenCount = 0;
    const std::vector<uint8_t> unpackable = IslandsWithUnpackableUvs(mesh, selection, filter);
    for (size_t i = 0; i < N; ++i) {
        if (!present[i]) continue;
        if (IslandInLockedObject(mesh, selection.island_polys[i])) locked[i] = 1;
        // A broken island is kept out of the targets, the obstacles and the followers, since its
        // coordinates would spoil each box they entered. It is only counted for the message.
        if (unpackable[i]) {
            broken[i] = 1;
            ++brokenCount;
        }
    }

    std::vector<int32_t> stackLeader(N, -1);
    std::vector<std::vector<uint32_t>> stackFollowers(N);
    for (const UVStackGroup& g : stackGroups) {
        if (!g.lock_stack || g.island_ids.size() < 2) continue;
        // The first unlocked member in list order leads. With members 4, 7 and 9 where 4 is
        // locked, 7 leads, 9 follows it and 4 stays where it is.
        int64_t leader = -1;
        for (uint32_t id : g.island_ids)
            if (id < N && !locked[id]) { leader = id; break; }
        if (leader < 0) continue;
        for (uint32_t id : g.island_ids) {
            // An island already claimed by an earlier group keeps that leader. Having at most one
            // leader matters later, when followers are written from parallel iterations: no
            // follower is then written twice.
            if (id >= N || id == uint32_t(leader) || locked[id] || stackLeader[id] >= 0) continue;
            stackLeader[id] = int32_t(leader);
            stackFollowers[size_t(leader)].push_back(id);
        }
    }

    // A selection in any element mode counts: the island itself, one of its usable polygons, or a
    // single corner or edge of such a polygon.
    auto selected = [&](size_t i) {
        if (selection.IsIslandSelected(uint32_t(i))) return true;
        for (uint32_t p : selection.island_polys[i]) {
            if (!filter.Usable(p)) continue;
            if (selection.IsPolySelected(p)) return true;
            uint32_t b, e;
            if (!loopsOf(p, &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l)
                if (selection.IsLoopSelected(l) || selection.IsLoopEdgeSelected(l)) return true;
        }
        return false;
    };
    // Followers are not eligible, because they are written together with their leader and need no
    // box of their own.
    auto eligible = [&](size_t i) { return present[i] && !locked[i] && stackLeader[i] < 0 && !broken[i]; };
    size_t targets = 0;
    if (settings.selectionOnly)
        for (size_t i = 0; i < N; ++i)
            if (eligible(i) && selected(i)) { target[i] = 1; ++targets; }
    bool partial = targets > 0 && targets < N;
    // With nothing eligible selected, or selectionOnly off, every eligible island becomes a
    // target. partial is cleared, so unselected islands do not turn into obstacles in that case.
    if (targets == 0) {
        partial = false;
        for (size_t i = 0; i < N; ++i)
            if (eligible(i)) { target[i] = 1; ++targets; }
    }
    if (targets == 0) {
        if (brokenCount > 0) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "Draft pack: %zu island(s) with invalid UVs left in place", brokenCount);
            result.message = buf;
        }
        return result;
    }

    std::vector<DraftBox> obstacles;
    for (size_t j = 0; j < N; ++j) {
        if (!present[j] || broken[j]) continue;
        // Locked islands always block their spot. Other islands that stay put do so only when a
        // selection is packed and the settings ask to pack it around the rest.
        if (!(locked[j] || (!target[j] && partial && settings.packSelectedToOthers))) continue;
        float mnU = 1e30f, mxU = -1e30f, mnV = 1e30f, mxV = -1e30f;
        for (uint32_t p : selection.island_polys[j]) {
            uint32_t b, e;
            if (!filter.Usable(p) || !loopsOf(p, &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l) {
                // Obstacles are moved into the target tile's own 0 to 1 frame, the one the placer
                // works in; the tile offset is added back when corners are written.
                const float u = mesh.uvs[2ull * l] - tileU, v = mesh.uvs[2ull * l + 1] - tileV;
                mnU = std::min(mnU, u); mxU = std::max(mxU, u);
                mnV = std::min(mnV, v); mxV = std::max(mxV, v);
            }
        }
        // Only boxes that reach into the tile count. An island without readable corners keeps its
        // inverted bounds and fails this test too. The box is grown by the full padding and then
        // cut to the usable area.
        if (mxU > 0.0f && mnU < 1.0f && mxV > 0.0f && mnV < 1.0f)
            obstacles.push_back({std::max(mnU - pad, halfPadding), std::max(mnV - pad, halfPadding),
                                 std::min(mxU + pad, 1.0f - halfPadding), std::min(mxV + pad, 1.0f - halfPadding)});
    }

    PreAlign align = PreAlign::kNone;
    // The exact angle overrides the mode's steps, so even the 90 degree mode then takes the free
    // alignment. A mode without rotation rules it out.
    const bool exactAngle = settings.preAlignExactAngle && settings.rotationMode != kRotationNone;
    if (settings.preAlignObb && (exactAngle || settings.rotationMode == kRotation45 || settings.rotationMode == kRotation15))
        align = PreAlign::kFree;
    else if (settings.preAlignObb && settings.rotationMode == kRotation90)
        align = PreAlign::kQuarter;
    // Without 3D data no areas are summed at all, neither UV nor surface. Density normalisation
    // then switches itself off, and fill and texel density come out as 0.
    const bool haveAreas = mesh.positions && mesh.loop_verts && !mesh.positions->empty();

    std::vector<uint32_t> targetIds;
    for (size_t i = 0; i < N; ++i)
        if (target[i]) targetIds.push_back(uint32_t(i));
    std::vector<DraftIsland> all(targetIds.size());

    // Sums of the polygons [from, to) of island i. With `terms` the loops'
    // UVs and the triangles' areas are handed out in order instead of summed
    // (counts, bounds and the border as ever), for a caller that sums them
    // as this one pass would.
    auto measure = [&](const std::vector<uint32_t>& polys, size_t from, size_t to, std::vector<UvPoint>* border,
                       MeasureTerms* terms = nullptr) {
        // Reads the mesh and writes only to its own sums and the lists passed in, which is what
        // lets blocks of one island or several islands run at the same time.
        MeasureSums s;
        for (size_t pi = from; pi < to; ++pi) {
            const uint32_t p = polys[pi];
            uint32_t b, e;
            if (!filter.Usable(p) || !loopsOf(p, &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l) {
                const float u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
                s.loops++;
                if (terms) {
                    terms->u.push_back(u);
                    terms->v.push_back(v);
                } else {
                    s.sumU += u; s.sumV += v;
                }
                s.minU = std::min(s.minU, u); s.maxU = std::max(s.maxU, u);
                s.minV = std::min(s.minV, v); s.maxV = std::max(s.maxV, v);
                if (border) {
                    // A corner whose edge is unknown counts as border: missing edge data can then
                    // add points to the outline but not lose any of it.
                    const bool hasEdge = l < selection.loop_edge.size() &&
                                         selection.loop_edge[l] < selection.island_border_edges.size();
                    if (!hasEdge || selection.island_border_edges[selection.loop_edge[l]]) {
                        // The last corner's side closes back to the polygon's first corner. Both
                        // ends are stored, so each border side contributes two points.
                        const uint32_t n = l + 1 < e ? l + 1 : b;
                        border->push_back({u, v});
                        border->push_back({mesh.uvs[2ull * n], mesh.uvs[2ull * n + 1]});
                    }
                }
            }
            if (e - b < 3) continue;
            const double au = mesh.uvs[2ull * b], av = mesh.uvs[2ull * b + 1];
            // Polygons are split into a fan around their first corner: a quad with corners 0, 1,
            // 2, 3 gives triangles 0-1-2 and 0-2-3. Areas are taken without sign, so mirrored
            // islands measure the same.
            for (uint32_t k = b + 1; k + 1 < e; ++k) {
                const double c = (mesh.uvs[2ull * k] - au) * (mesh.uvs[2ull * (k + 1) + 1] - av) -
                                 (mesh.uvs[2ull * k + 1] - av) * (mesh.uvs[2ull * (k + 1)] - au);
                if (!haveAreas) continue;
                if (terms) terms->uv.push_back(0.5 * std::abs(c));
                else s.uv += 0.5 * std::abs(c);
                const int32_t i0 = (*mesh.loop_verts)[b], i1 = (*mesh.loop_verts)[k], i2 = (*mesh.loop_verts)[k + 1];
                // Guards the position lookups below: a negative or too large vertex index skips
                // the triangle's surface area.
                if (i0 < 0 || i1 < 0 || i2 < 0 || uint32_t(std::max({i0, i1, i2})) >= mesh.V) continue;
                const float* P0 = mesh.positions->data() + 3ull * i0;
                const float* P1 = mesh.positions->data() + 3ull * i1;
                const float* P2 = mesh.positions->data() + 3ull * i2;
                const double e1[3] = {double(P1[0]) - P0[0], double(P1[1]) - P0[1], double(P1[2]) - P0[2]};
                const double e2[3] = {double(P2[0]) - P0[0], double(P2[1]) - P0[1], double(P2[2]) - P0[2]};
                const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                             cz = e1[0] * e2[1] - e1[1] * e2[0];
                const double a3 = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
                // One infinite or NaN area would otherwise turn the whole island's sum, and
                // through it the common density, into the same.
                if (!std::isfinite(a3)) continue;
                if (terms) terms->surface.push_back(a3);
                else s.surface += a3;
            }
        }
        return s;
    };

    // Turns sums into a record and picks the island's rotation. The border list is consumed: its
    // points are shifted to the pivot and then moved away, so the caller must not use it
    // afterwards.
    auto finishRecord = [&](DraftIsland& d, const MeasureSums& s, std::vector<UvPoint>& border) {
        d.loopCount = s.loops;
        if (s.loops == 0) return;
        d.minU = s.minU; d.maxU = s.maxU; d.minV = s.minV; d.maxV = s.maxV;
        // The pivot is the mean over corners, so a vertex shared by four polygons weighs four
        // times. It need not be the box centre; the offset between them is kept in centreX and
        // centreY.
        d.pivotU = float(s.sumU / double(s.loops));
        d.pivotV = float(s.sumV / double(s.loops));
        d.surfaceArea = float(s.surface);
        d.uvArea = float(s.uv);
        d.normScale = 1.0f;
        if (align == PreAlign::kQuarter) {
            // Set to exact 0 and 1 rather than through cos and sin, because the framing step
            // recognises a quarter turn by comparing with these values.
            if (d.maxV - d.minV > d.maxU - d.minU) { d.cosRot = 0.0f; d.sinRot = 1.0f; }
        } else if (align == PreAlign::kFree) {
            // One side or none gives no outline to fit a box to, as on an island without border
            // edges, so all of its corners are used instead.
            if (border.size() <= 2) {
                border.clear();
                const std::vector<uint32_t>& polys = selection.island_polys[d.islandIndex];
                for (uint32_t p : polys) {
                    uint32_t b, e;
                    if (!filter.Usable(p) || !loopsOf(p, &b, &e)) continue;
                    for (uint32_t l = b; l < e; ++l) border.push_back({mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1]});
                }
            }
            for (UvPoint& q : border) { q.u -= d.pivotU; q.v -= d.pivotV; }
            const double a = ComputeMinAreaOBBAngle(std::move(border));
            // An angle of 0.6 rad, about 34 degrees, snaps to 45 in the 45 degree mode and to 30
            // in the 15 degree mode. With the exact angle the step is not used.
            const double step = settings.rotationMode == kRotation45 ? M_PI / 4 : M_PI / 12;
            const double snapped = exactAngle ? a : step * std::round(a / step);
            d.cosRot = float(std::cos(snapped));
            d.sinRot = float(std::sin(snapped));
        }
    };

    // A single large island would leave all but one thread idle in the per-island loop below, so
    // it is split by polygons. This branch covers the cases that need no border points.
    const bool bigSingle = targetIds.size() == 1 && align != PreAlign::kFree &&
                           selection.island_polys[targetIds[0]].size() >= kParallelMeasurePolys;
    if (bigSingle) {
        const std::vector<uint32_t>& polys = selection.island_polys[targetIds[0]];
        const size_t blocks = (polys.size() + kMeasureBlock - 1) / kMeasureBlock;
        std::vector<MeasureSums> part(blocks);
        // An exception must not leave the body of an OpenMP loop. Each iteration therefore runs
        // through this object, and it is asked about a failure after the loop, before any result
        // is used. The same pattern guards the other parallel loops here.
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t bI = 0; bI < int64_t(blocks); ++bI) outOfMemory.Run([&] {
            part[size_t(bI)] = measure(polys, size_t(bI) * kMeasureBlock,
                                       std::min(polys.size(), size_t(bI + 1) * kMeasureBlock), nullptr);
        });
        outOfMemory.ThrowIfRanOut();
        MeasureSums s;
        // Added in block order, whichever thread finished first: floating-point sums depend on
        // order, so joining them by arrival could change the last bits from run to run.
        for (const MeasureSums& x : part) s.Add(x);
        all[0].islandIndex = targetIds[0];
        std::vector<UvPoint> none;
        finishRecord(all[0], s, none);
    } else if (targetIds.size() == 1 && selection.island_polys[targetIds[0]].size() >= kParallelMeasurePolys) {
        // One large island turned to its own box: its blocks gather their
        // terms and border side by side, and the sums run over the terms in
        // polygon order, to the bits of one pass over the island.
        const std::vector<uint32_t>& polys = selection.island_polys[targetIds[0]];
        const size_t blocks = (polys.size() + kMeasureBlock - 1) / kMeasureBlock;
        std::vector<MeasureSums> part(blocks);
        std::vector<MeasureTerms> terms(blocks);
        std::vector<std::vector<UvPoint>> borders(blocks);
        const bool withBorder = align == PreAlign::kFree;
        plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t bI = 0; bI < int64_t(blocks); ++bI) outOfMemory2.Run([&] {
            // The block's lists grow on its thread and are handed over once
            // (the lists' headers share cache lines).
            MeasureTerms mine;
            std::vector<UvPoint> border;
            part[size_t(bI)] = measure(polys, size_t(bI) * kMeasureBlock,
                                       std::min(polys.size(), size_t(bI + 1) * kMeasureBlock),
                                       withBorder ? &border : nullptr, &mine);
            terms[size_t(bI)] = std::move(mine);
            borders[size_t(bI)] = std::move(border);
        });
        outOfMemory2.ThrowIfRanOut();
        MeasureSums s;
        size_t borderSize = 0;
        for (size_t bI = 0; bI < blocks; ++bI) {
            const MeasureSums& x = part[bI];
            const MeasureTerms& q = terms[bI];
            s.loops += x.loops;
            for (size_t k = 0; k < q.u.size(); ++k) {
                s.sumU += q.u[k];
                s.sumV += q.v[k];
            }
            for (double a : q.uv) s.uv += a;
            for (double a : q.surface) s.surface += a;
            s.minU = std::min(s.minU, x.minU); s.maxU = std::max(s.maxU, x.maxU);
            s.minV = std::min(s.minV, x.minV); s.maxV = std::max(s.maxV, x.maxV);
            borderSize += borders[bI].size();
        }
        // Emptied before the joined border is reserved, so that the two large sets of lists do not
        // occupy memory together.
        terms = {};
        std::vector<UvPoint> border;
        border.reserve(borderSize);
        // Joined in block order, which gives the same point sequence as one pass over the
        // polygons.
        for (const std::vector<UvPoint>& b : borders) border.insert(border.end(), b.begin(), b.end());
        borders = {};
        all[0].islandIndex = targetIds[0];
        finishRecord(all[0], s, border);
    } else {
        plyra::platform::TeamAllocationFailure outOfMemory3;
#pragma omp parallel for schedule(dynamic, 1) if (targetIds.size() >= 5)
        // Each iteration fills only its own slot of the presized array, so no lock is needed and
        // the order of the records does not depend on the threads.
        for (int64_t t = 0; t < int64_t(targetIds.size()); ++t) outOfMemory3.Run([&] {
            DraftIsland& d = all[size_t(t)];
            d.islandIndex = targetIds[size_t(t)];
            const std::vector<uint32_t>& polys = selection.island_polys[d.islandIndex];
            std::vector<UvPoint> border;
            const MeasureSums s = measure(polys, 0, polys.size(), align == PreAlign::kFree ? &border : nullptr);
            finishRecord(d, s, border);
        });
        outOfMemory3.ThrowIfRanOut();
    }

    // Islands with no readable corners drop out here. From now on recs is the working list, and
    // place() reorders it, so positions in it no longer match targetIds.
    std::vector<DraftIsland> recs;
    double sumSurface = 0.0, sumUv = 0.0;
    for (DraftIsland& d : all)
        if (d.loopCount > 0) {
            sumSurface += d.surfaceArea;
            sumUv += d.uvArea;
            recs.push_back(d);
        }
    if (recs.empty()) return result;
    // The average 3D area per UV area over the moving islands, which is the density normalisation
    // aims at. Zero means that one of the sums is practically nothing and no island is rescaled.
    const double t = (sumSurface > 1e-12 && sumUv > 1e-12) ? sumSurface / sumUv : 0.0;
    const double noAreaSide = NoAreaIslandSide(recs);

    // Computes the box that the placer sees. It is called again when an island's border needs more
    // room, so it starts from normScale 1 each time; otherwise a second call would compound the
    // first.
    auto frameIsland = [&](DraftIsland& d) {
        d.normScale = 1.0f;
        if (settings.normalizeTexelDensity && t > 0.0 && d.surfaceArea > 1e-12f && d.uvArea > 1e-12f)
            d.normScale = float(std::clamp(std::sqrt((double(d.surfaceArea) / d.uvArea) / t), 0.01, 100.0));
        float x0, x1, y0, y1;
        const float c = d.cosRot, s = d.sinRot;
        // Without a turn, or with an exact quarter turn, the box follows from the stored bounds
        // and no corner has to be visited again. An angle computed as a quarter turn has a cosine
        // that is not quite 0 and takes the general path.
        if (c == 1.0f && s == 0.0f) {
            x0 = d.minU - d.pivotU; x1 = d.maxU - d.pivotU; y0 = d.minV - d.pivotV; y1 = d.maxV - d.pivotV;
        } else if (c == 0.0f && s == 1.0f) {
            // A quarter turn sends (u, v) to (-v, u). The negation swaps the ends of the v range:
            // v from 1 to 3 becomes x from -3 to -1.
            x0 = -(d.maxV - d.pivotV); x1 = -(d.minV - d.pivotV); y0 = d.minU - d.pivotU; y1 = d.maxU - d.pivotU;
        } else {
            // The turned box; a large island's polygons in blocks side by
            // side (the box is the same however they are joined).
            const std::vector<uint32_t>& polys = selection.island_polys[d.islandIndex];
            struct TurnedBox {
                float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
            };
            auto boxOf = [&](size_t from, size_t to) {
                TurnedBox box;
                for (size_t k = from; k < to; ++k) {
                    uint32_t b, e;
                    if (!filter.Usable(polys[k]) || !loopsOf(polys[k], &b, &e)) continue;
                    for (uint32_t l = b; l < e; ++l) {
                        const float du = mesh.uvs[2ull * l] - d.pivotU, dv = mesh.uvs[2ull * l + 1] - d.pivotV;
                        const float x = du * c - dv * s, y = du * s + dv * c;
                        box.x0 = std::min(box.x0, x); box.x1 = std::max(box.x1, x);
                        box.y0 = std::min(box.y0, y); box.y1 = std::max(box.y1, y);
                    }
                }
                return box;
            };
            const size_t blocks = polys.size() >= kParallelMeasurePolys ? vesk_uv::FixedChunks(polys.size(), kMeasureBlock) : 1;
            std::vector<TurnedBox> part(blocks);
            vesk_uv::EachChunk(blocks, [&](size_t k) {
                part[k] = blocks == 1 ? boxOf(0, polys.size())
                                      : boxOf(k * kMeasureBlock, std::min(polys.size(), (k + 1) * kMeasureBlock));
            });
            x0 = y0 = 1e30f;
            x1 = y1 = -1e30f;
            for (const TurnedBox& box : part) {
                x0 = std::min(x0, box.x0); x1 = std::max(x1, box.x1);
                y0 = std::min(y0, box.y0); y1 = std::max(y1, box.y1);
            }
        }
        // An island without surface area has no density to normalise by, so its size is limited by
        // its longer side instead. It is only ever shrunk to that side, never enlarged.
        if (noAreaSide > 0.0 && !(d.surfaceArea > 1e-12f)) {
            const double side = std::max(double(x1) - x0, double(y1) - y0);
            if (side > noAreaSide) d.normScale = float(noAreaSide / side);
        }
        // Applied after both normalisations so that neither overrides it. It is 1 on the first
        // call.
        d.normScale *= d.borderGrowth;
        x0 *= d.normScale; x1 *= d.normScale; y0 *= d.normScale; y1 *= d.normScale;
        // An island flat along one axis still gets a box with some area, so the placer and the
        // area sum do not have to deal with zero sizes.
        d.width = x1 - x0 > 1e-5f ? x1 - x0 : 1e-5f;
        d.height = y1 - y0 > 1e-5f ? y1 - y0 : 1e-5f;
        d.centreX = 0.5f * (x0 + x1);
        d.centreY = 0.5f * (y0 + y1);
    };
    vesk_uv::compute::ReportWorkDone(0.4);
    plyra::platform::TeamAllocationFailure outOfMemory4;
#pragma omp parallel for schedule(dynamic, 1) if (recs.size() >= 16)
    for (int64_t r = 0; r < int64_t(recs.size()); ++r) outOfMemory4.Run([&] { frameIsland(recs[size_t(r)]); });
    outOfMemory4.ThrowIfRanOut();
    vesk_uv::compute::ReportWorkDone(0.6);
    // Nothing fits even at the smallest scale (obstacles fill the tile), or
    // only as specks below one texel: leave every UV as it was.
    int attempts = 0;
    // Used before any UV is written. It reports the number of scales tried, which place() keeps
    // counting across both of its calls.
    auto noRoom = [&] {
        char buf[256];
        std::snprintf(buf, sizeof buf, "Draft pack: %zu island(s) do not fit into the free space of UDIM %d",
                      recs.size(), udim);
        result.message = buf;
        result.iterations = attempts;
        result.seconds = float(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        result.udimU = settings.tileOffsetU;
        result.udimV = settings.tileOffsetV;
        return result;
    };
    // Only feeds the first guess for the upper scale. Overlapping obstacles are each subtracted in
    // full, so the figure can drop below zero, which is why place() uses at least 0.05.
    double freeArea = double(usable) * usable;
    for (const DraftBox& o : obstacles) freeArea -= std::max(0.0, double(o.uMax - o.uMin) * (o.vMax - o.vMin));
    std::optional<DraftPlacer> placer;
    std::vector<Placement> layout, trial;
    double s = 0.0;
    // The largest common scale at which every island's box fits, bisected.
    auto place = [&] {
        double A = 0.0;
        for (const DraftIsland& d : recs) A += double(d.width) * d.height;
        // Sorting happens in recs itself because the placer's results are matched to it by
        // position: layout[r] belongs to recs[r]. Nothing may reorder recs after the last placing.
        std::sort(recs.begin(), recs.end(), [](const DraftIsland& a, const DraftIsland& b) {
            const float la = std::max(a.width, a.height), lb = std::max(b.width, b.height);
            if (std::fabs(la - lb) > 1e-6f) return la > lb;
            const float aa = a.width * a.height, ab = b.width * b.height;
            if (aa != ab) return aa > ab;
            return a.islandIndex < b.islandIndex;
        });
        std::vector<DraftSize> sizes;
        sizes.reserve(recs.size());
        for (const DraftIsland& d : recs) sizes.push_back({d.width, d.height});
        // Built anew on each call, since the box sizes and their order may have changed after a
        // border needed room.
        placer.emplace(std::move(sizes), obstacles, pad, halfPadding, settings.rotationMode != kRotationNone);
        // The root gives the scale at which the boxes' total area equals the free area, and the
        // factor adds headroom. With a free area of 0.98 and boxes totalling 0.5, the root is 1.4
        // and hi starts at 1.75.
        double hi = 1.25 * std::sqrt(std::max(freeArea, 0.05) / (A > 1e-12 ? A : 1e-12));
        for (const DraftIsland& d : recs) {
            const float small = std::min(d.width, d.height), large = std::max(d.width, d.height);
            // No scale can work beyond the point where a box's side exceeds the usable width.
            // Without rotation the longer side is used; with it the looser limit of the shorter
            // side, leaving the rest to the trials.
            if (small > 1e-7f) hi = std::min(hi, double(usable) / (settings.rotationMode == kRotationNone ? large : small));
        }
        hi = std::clamp(hi, 1e-4, 1000.0);
        double lo = 0.1 * hi;
        bool ok = false;
        // Bisection needs a scale that works as its lower end. From hi at 1.75 the tries are
        // 0.175, 0.0875 and so on; a success sets layout, and falling to 1e-6 or below means no
        // room.
        while (lo > 1e-6) {
            ++attempts;
            if (placer->TryPlaceAtScale(float(lo), layout)) { ok = true; break; }
            lo *= 0.5;
        }
        if (!ok) return false;
        // Sixteen halvings shrink the interval to 1/65536 of its start. Trials go into a separate
        // list that is swapped in on success only, so layout always matches lo.
        for (int step = 0; step < 16; ++step) {
            const double mid = 0.5 * (lo + hi);
            if (placer->TryPlaceAtScale(float(mid), trial)) {
                lo = mid;
                layout.swap(trial);
            } else {
                hi = mid;
            }
        }
        // The placer was given lo rounded to float, so s is rounded the same way and equals the
        // scale the kept layout was made for.
        s = float(lo);
        return true;
    };
    if (!place()) return noRoom();
    // An island laid out so small in the tile that its border corners lie
    // closer than a few float steps there (corners of one 3D point kept just
    // apart, far below the island's scale) would have those sides meet once
    // rounded where it lands: it is given room at the density its border
    // needs, and the boxes are placed again.
    {
        // The gap between neighbouring floats widens with the size of the number, so tiles farther
        // from the origin need a larger step.
        const double step = kTileFloatStep * (1.0 + std::fabs(tileU) + std::fabs(tileV));
        std::atomic<bool> grown{false};
        plyra::platform::TeamAllocationFailure outOfMemory5;
#pragma omp parallel for schedule(dynamic, 1) if (recs.size() >= 16)
        for (int64_t r = 0; r < int64_t(recs.size()); ++r) outOfMemory5.Run([&] {
            DraftIsland& d = recs[size_t(r)];
            const double m = double(d.normScale) * s;
            if (!(m > 0.0)) return;
            // The limit is two steps in the tile, converted into the island's original UVs by
            // dividing by its total scale m: at m = 0.5, two steps in the tile are four steps in
            // the source.
            const double g = GrowthForFineBorder(mesh, selection, filter, selection.island_polys[d.islandIndex],
                                                 mesh.uvs.data(), L, 2.0 * step / m, kMostBorderGrowth);
            if (g <= 1.0) return;
            d.borderGrowth = float(g);
            // The box has to be framed again at once, as width, height and centre all contain the
            // growth. Each iteration changes only its own record; the shared flag is atomic.
            frameIsland(d);
            grown = true;
        });
        outOfMemory5.ThrowIfRanOut();
        // Larger boxes invalidate the layout, so all islands are placed again and s may change.
        // Without any growth the first layout stands.
        if (grown && !place()) return noRoom();
    }
    float largest = 0.0f;
    for (const DraftIsland& d : recs) largest = std::max({largest, d.width, d.height});
    // Even the largest box would be smaller than one texel, for instance under 1/2048 of the tile
    // at that resolution. Writing such a pack would destroy the UVs for no usable result.
    if (double(largest) * s < 1.0 / resF) return noRoom();
    if (settings.individualScaling && settings.maxIndividualScale > 1.001f)
        placer->EnlargeIndividually(layout, settings.maxIndividualScale);

    // Where every corner was: each island is written from it, and checked
    // against it for triangles the move turned over.
    std::vector<float> placedFrom = mesh.uvs;
    std::atomic<size_t> turnedIslands{0}, crossedIslands{0};
    std::vector<GuardedWrite> verdicts(recs.size());
    // Maps one island from its old UVs to its spot in the layout, then brings its followers along.
    // It relies on recs and layout sharing their order.
    auto writeIsland = [&](size_t r) {
        const DraftIsland& d = recs[r];
        const Placement& pl = layout[r];
        double c = d.cosRot, sn = d.sinRot, ox = d.centreX, oy = d.centreY;
        if (pl.rotated) {
            // The placer's own quarter turn is added to the island's rotation: cosine and sine (c,
            // s) become (-s, c), and the box centre (x, y) becomes (-y, x) in the same way.
            c = -double(d.sinRot);
            sn = d.cosRot;
            ox = -double(d.centreY);
            oy = d.centreX;
        }
        // Two scales are needed because the stored centre already contains normScale while the old
        // UVs do not: k applies to the centre, m to the corners.
        const double k = double(pl.scale) * s, m = double(d.normScale) * k;
        // The middle of the placed box, with the tile offset added back that the placer never saw.
        const double Cx = double(pl.x) + pl.width / 2.0 + tileU, Cy = double(pl.y) + pl.height / 2.0 + tileV;
        // Larger about its centre only into its own padding.
        const double mostGrow = pl.width > 0.0f && pl.height > 0.0f
                                    ? std::min(1.0 + 0.9 * pad / pl.width, 1.0 + 0.9 * pad / pl.height)
                                    : 1.0;
        const GuardedWrite kept = WriteWithoutTurning(
            mesh, selection, filter, selection.island_polys[d.islandIndex], placedFrom.data(), mesh.uvs.data(), L,
            mostGrow, kTileFloatStep * std::max(1.0, std::fabs(Cx) + std::fabs(Cy)),
            [&](double grow, double shiftU, double shiftV) {
                // Each corner is written on its own: a large island's
                // polygons in blocks side by side.
                const std::vector<uint32_t>& polys = selection.island_polys[d.islandIndex];
                auto writeRange = [&](size_t from, size_t to) {
                    for (size_t q = from; q < to; ++q) {
                        uint32_t b, e;
                        if (!filter.Usable(polys[q]) || !loopsOf(polys[q], &b, &e)) continue;
                        for (uint32_t l = b; l < e; ++l) {
                            // Always read from the saved copy, not from the mesh. A repeated write
                            // with another grow or shift then replaces the previous one instead of
                            // adding to it.
                            const double du = double(placedFrom[2ull * l]) - d.pivotU,
                                         dv = double(placedFrom[2ull * l + 1]) - d.pivotV;
                            // A point at the island's box centre has a turned and scaled offset
                            // equal to k times that centre, so the two terms cancel and it lands
                            // on Cx, Cy plus the shift. Growing therefore keeps the box centre in
                            // place.
                            mesh.uvs[2ull * l] = float(grow * m * (c * du - sn * dv) + Cx - grow * k * ox + shiftU);
                            mesh.uvs[2ull * l + 1] =
                                float(grow * m * (sn * du + c * dv) + Cy - grow * k * oy + shiftV);
                        }
                    }
                };
                if (polys.size() < kParallelMeasurePolys) {
                    writeRange(0, polys.size());
                    return;
                }
                vesk_uv::EachChunk(vesk_uv::FixedChunks(polys.size(), kMeasureBlock), [&](size_t q) {
                    writeRange(q * kMeasureBlock, std::min(polys.size(), (q + 1) * kMeasureBlock));
                });
            });
        turnedIslands += kept.turned ? 1 : 0;
        crossedIslands += kept.crossed ? 1 : 0;
        verdicts[r] = kept;
        // Followers land with the leader's rotation and scale, their box
        // centred on the leader's box centre (so identical stacked islands
        // coincide exactly).
        for (uint32_t f : stackFollowers[d.islandIndex]) {
            if (!present[f] || broken[f]) continue;
            // The follower's own mean serves as its pivot, since it may lie anywhere in UV space.
            // The mesh still holds its old UVs at this point, because followers are not targets
            // and have a single leader.
            double gu = 0.0, gv = 0.0;
            uint64_t n = 0;
            for (uint32_t p : selection.island_polys[f]) {
                uint32_t b, e;
                if (!filter.Usable(p) || !loopsOf(p, &b, &e)) continue;
                for (uint32_t l = b; l < e; ++l) { gu += mesh.uvs[2ull * l]; gv += mesh.uvs[2ull * l + 1]; ++n; }
            }
            if (n == 0) continue;
            gu /= double(n);
            gv /= double(n);
            double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
            auto image = [&](uint32_t l, double* x, double* y) {
                const double du = double(mesh.uvs[2ull * l]) - gu, dv = double(mesh.uvs[2ull * l + 1]) - gv;
                *x = m * (c * du - sn * dv);
                *y = m * (sn * du + c * dv);
            };
            for (uint32_t p : selection.island_polys[f]) {
                uint32_t b, e;
                if (!filter.Usable(p) || !loopsOf(p, &b, &e)) continue;
                for (uint32_t l = b; l < e; ++l) {
                    double x, y;
                    image(l, &x, &y);
                    x0 = std::min(x0, x); x1 = std::max(x1, x);
                    y0 = std::min(y0, y); y1 = std::max(y1, y);
                }
            }
            // The box is measured after turning and scaling, because the centre of a turned box
            // generally differs from the turned centre of the old one.
            const double fcx = 0.5 * (x0 + x1), fcy = 0.5 * (y0 + y1);
            for (uint32_t p : selection.island_polys[f]) {
                uint32_t b, e;
                if (!filter.Usable(p) || !loopsOf(p, &b, &e)) continue;
                for (uint32_t l = b; l < e; ++l) {
                    double x, y;
                    // Both coordinates are computed before either is stored. The old corner is
                    // overwritten only then, and mean and box centre are already fixed, so writing
                    // in place does not disturb the corners that follow.
                    image(l, &x, &y);
                    mesh.uvs[2ull * l] = float(x - fcx + Cx);
                    mesh.uvs[2ull * l + 1] = float(y - fcy + Cy);
                }
            }
        }
    };
    vesk_uv::compute::ReportWorkDone(0.75);
    plyra::platform::TeamAllocationFailure outOfMemory6;
#pragma omp parallel for schedule(dynamic, 1) if (recs.size() >= 16)
    for (int64_t r = 0; r < int64_t(recs.size()); ++r) outOfMemory6.Run([&] { writeIsland(size_t(r)); });
    outOfMemory6.ThrowIfRanOut();
    placedFrom = {};
    vesk_uv::compute::ReportWorkDone(0.95);

    // The density is the common one, before individual enlargement: the
    // density of every island that was not enlarged.
    double F = 0.0, commonF = 0.0, maxBoost = 1.0;
    size_t enlarged = 0;
    for (size_t r = 0; r < recs.size(); ++r) {
        // k is the island's full scale as written by the layout; k0 leaves out the individual
        // enlargement and the border growth. With s 1.5, normScale 1.2 from a border growth of
        // 1.2, and an enlargement of 1.1, k is 1.98 and k0 is 1.5.
        const double k = s * layout[r].scale * recs[r].normScale, k0 = s * recs[r].normScale / recs[r].borderGrowth;
        F += double(recs[r].uvArea) * k * k;
        commonF += double(recs[r].uvArea) * k0 * k0;
        // Tiny enlargements still count towards the fill but are left out of the message: 1.004 is
        // not reported, 1.01 is.
        if (double(layout[r].scale) > kNoticeableBoost) {
            ++enlarged;
            maxBoost = std::max(maxBoost, double(layout[r].scale));
        }
    }
    // The fill sums triangle areas, which can exceed the tile when an island overlaps itself,
    // hence the cap at 1. Followers are not in recs, so a stack counts once.
    result.fill = F > 0.0 ? float(std::min(F, 1.0)) : 0.0f;
    result.texelDensity = PackedTexelDensity(settings, commonF, sumSurface);
    result.success = true;
    result.iterations = 16;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    result.seconds = float(ms * 0.001);
    result.udimU = settings.tileOffsetU;
    result.udimV = settings.tileOffsetV;
    char buf[320];
    int n = std::snprintf(buf, sizeof buf,
                          "Draft Packed %zu island(s) into UDIM %d in %.1f ms | Scale %.3fx | Fill: %.1f%% | TD: %.2f tx/cm",
                          recs.size(), udim, ms, s, 100.0 * result.fill, result.texelDensity);
    // snprintf returns the length the full text would have had, which can exceed the buffer. Each
    // addition first checks that n is still inside; otherwise the remaining size would wrap around
    // and the write would start past the end.
    if (enlarged > 0 && n > 0 && size_t(n) < sizeof buf)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), " | %zu island(s) enlarged up to +%.0f%% (Shell Scale Boost)",
                           enlarged, 100.0 * (maxBoost - 1.0));
    if (brokenCount > 0 && n > 0 && size_t(n) < sizeof buf)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), " | %zu island(s) with invalid UVs left in place", brokenCount);
    result.turnedIslands = uint32_t(turnedIslands.load());
    if (result.turnedIslands > 0 && n > 0 && size_t(n) < sizeof buf)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), " | %u island(s) with a triangle turned over by the move",
                           result.turnedIslands);
    result.crossedIslands = uint32_t(crossedIslands.load());
    for (size_t r = 0; r < verdicts.size(); ++r) {
        result.guardedIslands += verdicts[r].wrongAsPlaced ? 1 : 0;
        // A grow of exactly 1 marks an island written at its planned size. It may still have been
        // counted as guarded on the line before, since a wrong result is not always mended by
        // growing.
        if (verdicts[r].grow == 1.0) continue;
        ++result.guardGrownIslands;
        result.guardGrownPolys += selection.island_polys[recs[r].islandIndex].size();
        result.guardMostGrow = std::max(result.guardMostGrow, verdicts[r].grow);
    }
    if (result.crossedIslands > 0 && n > 0 && size_t(n) < sizeof buf)
        std::snprintf(buf + n, sizeof buf - size_t(n), " | %u island(s) with border sides crossed by the move",
                      result.crossedIslands);
    result.message = buf;
    return result;
}

}  // namespace vesk_uv::packing
