// The Relax operation (existing islands relaxed in place, unusable ones
// flattened anew first) and the single-island unwrap.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "core/compute/compute_backend_manager.h"
#include "core/compute/compute_progress.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/poly_first_loops.h"
#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/unwrap/conformal_unwrap_internal.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"

namespace {

// Relaxes chosen UV islands in place, or flattens one polygon set anew and puts it back where it
// lay. The in-place path classifies every island first, which may mirror an inverted one. It then
// relaxes the healthy islands as one batch and flattens the unhealthy ones, singly or as one
// forced untangle. Records carry each island's starting box and a processed flag from step to
// step, and only processed islands are fitted back, repaired for folds and counted in the result.
// Island ids index the selection's tables, so the tables are rebuilt before classification or
// after the last fit, not between. Cancel and progress are polled between steps, and a progress
// callback that returns false stops the work as a cancel does.
bool Cancelled(const std::atomic<bool>* c) { return c != nullptr && c->load(std::memory_order_relaxed); }

}  // namespace

// Returns true only when at least one island was processed. An id that is out of range or names an
// empty island is passed over without failing the rest.
bool ConformalUnwrapper::RelaxIslandsInPlace(SharedMesh& mesh, SelectionState& selection,
                                             const std::vector<uint32_t>& islands, int iterations,
                                             const UVConstraintManager* constraints, bool autoUnflip,
                                             const std::atomic<bool>* cancel,
                                             UnwrapProgressFn progress) {
    if (Cancelled(cancel)) return false;
    if (progress && !progress(2, 100, 0.0f)) return false;
    // The UV array needs two floats for each of the mesh's L corners. The 64-bit product keeps the
    // size test from wrapping on a large mesh.
    if (Cancelled(cancel) || mesh.V == 0 || mesh.P == 0 || islands.empty() ||
        mesh.uvs.size() < 2ull * mesh.L)
        return false;
    // Border flags are indexed by edge, so a table whose size differs from the mesh's edge count
    // is stale and the islands are built again before any id is looked up.
    if (selection.island_polys.empty() || selection.island_border_edges.size() != mesh.E)
        selection.RebuildUVIslands(mesh, false);

    std::vector<RelaxIslandRecord> records;
    std::vector<uint32_t> healthyPolys, unhealthyPolys;
    // Indices into the records are kept rather than pointers, because the vector may reallocate
    // while it grows.
    std::vector<size_t> healthyIdx, unhealthyIdx;
    // One healthy island with a few inverted or degenerate triangles is enough to turn on
    // untangling for the whole healthy batch, as the batch shares one optimizer.
    bool healthyBad = false;
    size_t classified = 0;
    for (uint32_t id : islands) {
        // Each island's check takes a while on a dense mesh: a cancel is
        // looked for before each, and the bar moves by islands.
        const double share = double(classified++) / double(islands.size());
        // Classification covers 2% to 15% of the bar. With four islands, the third reports 0.02 +
        // 0.13 * 2/4 = 0.085. Skipped ids count too, so the share still follows the list.
        if (Cancelled(cancel) || !vesk_uv::compute::ReportWorkDone(0.02 + 0.13 * share)) return false;
        if (id >= selection.island_polys.size() || selection.GetIslandPolys(id).empty()) continue;
        records.push_back(ClassifyRelaxIsland(mesh, selection, id, autoUnflip));
        const RelaxIslandRecord& r = records.back();
        const std::vector<uint32_t>& polys = selection.GetIslandPolys(id);
        if (r.healthy) {
            healthyPolys.insert(healthyPolys.end(), polys.begin(), polys.end());
            healthyIdx.push_back(records.size() - 1);
            healthyBad |= r.healthyWithBadTriangles;
        } else {
            unhealthyPolys.insert(unhealthyPolys.end(), polys.begin(), polys.end());
            unhealthyIdx.push_back(records.size() - 1);
        }
    }
    if (records.empty()) return false;

    // Constraints of mirrored islands are mirrored with them, on a copy: the
    // caller's set is never modified.
    std::unique_ptr<UVConstraintManager> mirroredSet;
    bool anyMirrored = false;
    for (const RelaxIslandRecord& r : records) anyMirrored |= r.mirrored;
    // The copy is made only when there is something to reflect; otherwise the caller's set is used
    // directly.
    if (constraints != nullptr && !constraints->constraints.empty() && anyMirrored) {
        mirroredSet = std::make_unique<UVConstraintManager>();
        *mirroredSet = *constraints;
        for (const RelaxIslandRecord& r : records) {
            if (!r.mirrored) continue;
            for (uint32_t p : selection.GetIslandPolys(r.island)) {
                if (size_t(p) + 1 >= selection.poly_loop_offsets.size()) continue;
                // Constraints are keyed by corner, so each corner of the mirrored island's
                // polygons is looked up.
                for (uint32_t l = selection.poly_loop_offsets[p]; l < selection.poly_loop_offsets[p + 1]; ++l) {
                    auto it = mirroredSet->constraints.find(l);
                    if (it == mirroredSet->constraints.end()) continue;
                    UVVertexConstraint& c = it->second;
                    if (c.type != UVConstraintType::HardPin && c.type != UVConstraintType::SoftPin &&
                        c.type != UVConstraintType::VerticalSlide)
                        continue;
                    // Same reflection as the island's corners got, about the centre of its box:
                    // with the centre at 0.5, a pin at u 0.3 moves to 0.7. Without it the pin
                    // would pull its corner to the wrong side of the mirrored layout.
                    c.u = float(2.0 * double(r.centerU) - double(c.u));
                    mirroredSet->version = UVConstraintManager::NextVersion();
                }
            }
        }
        // From here on the pointer refers to the copy, which is why its owner is declared at
        // function scope and outlives the solves below.
        constraints = mirroredSet.get();
    }

    if (Cancelled(cancel)) return false;
    if (progress && !progress(15, 100, 0.0f)) return false;
    if (Cancelled(cancel)) return false;

    // The bar from here to 92% is split by what there is to do. With both kinds of island the
    // healthy batch ends at 55 and the unhealthy ones start there; with one kind only, that kind
    // gets the whole stretch.
    const int end = unhealthyPolys.empty() ? 92 : 55;
    const int start = healthyPolys.empty() ? 20 : 55;
    bool stopped = false;
    // Builds the optimizer's per-iteration callback for one stretch of the bar. The bounds are
    // captured by value because they are parameters of this outer lambda and are gone once it
    // returns; the rest refers to the function's own variables.
    auto phaseCallback = [&](int from, int to) -> SlimOptimizer::ProgressFn {
        if (cancel == nullptr && !progress) return {};
        return [&, from, to](int k, int K, float value) {
            // The flag outlives the iteration, so the caller can tell an early stop asked for by
            // the progress callback from a normal end.
            if (Cancelled(cancel)) { stopped = true; return false; }
            if (!progress) return true;
            // For a stretch from 15 to 55, iteration 5 of 20 gives 15 + 5 * 40 / 20 = 25. A total
            // of zero goes straight to the end of the stretch instead of dividing by it.
            const int pct = K <= 0 ? to : from + k * (to - from) / K;
            if (!progress(pct, 100, value)) { stopped = true; return false; }
            if (Cancelled(cancel)) { stopped = true; return false; }
            return true;
        };
    };

    if (!healthyPolys.empty()) {
        SlimOptimizer opt;
        opt.params.autoUntangle = healthyBad;
        opt.params.unmirror = true;
        if (constraints) opt.SetConstraintManager(constraints);
        // The set-up and the passes report inside, on the caller's span.
        {
            const vesk_uv::compute::ScopedWorkSpan part(0.15, 0.2);
            opt.Initialize(mesh, healthyPolys);
        }
        if (Cancelled(cancel)) return false;
        // If the set-up fails, the records stay unprocessed and the finishing loop leaves these
        // islands out.
        if (opt.initialized) {
            // Up to 250000 polygons, 25 is the least: a request for 10 runs 25 and one for 60 runs
            // 60. Above that size the count is 20 whatever was asked.
            const int it = healthyPolys.size() <= 250000 ? std::max(iterations, 25) : 20;
            const vesk_uv::compute::ScopedWorkSpan part(0.2, end / 100.0);
            opt.Iterate(mesh, it, phaseCallback(15, end), SlimAxisMode::Both, false);
            if (Cancelled(cancel) || stopped) return false;
            for (size_t i : healthyIdx) records[i].processed = true;
        }
    }

    if (!unhealthyPolys.empty()) {
        if (Cancelled(cancel)) return false;
        // Up to 24999 polygons in total, each island is flattened on its own and then relaxed.
        // Larger sets go to a single forced untangle instead.
        if (unhealthyPolys.size() <= 24999) {
            SlimOptimizer opt;
            // One session is taken through the optimizer declared outside the loop and reused for
            // every island. It stays null when the GPU is not ready.
            vesk_uv::compute::IUVComputeSession* session = nullptr;
            if (vesk_uv::compute::ComputeBackendManager::Instance().IsGpuReady())
                session = opt.AcquireExternalCudaSession();
            // The span is the distance from the start to 92: 72 when starting at 20, 37 when
            // starting at 55.
            const int span = healthyPolys.empty() ? 72 : 37;
            std::vector<uint32_t> firstLoopScratch;
            const std::span<const uint32_t> firstLoops = vesk_uv::PolyFirstLoops(mesh, firstLoopScratch);
            const size_t count = std::max<size_t>(unhealthyIdx.size(), 1);
            for (size_t k = 0; k < unhealthyIdx.size(); ++k) {
                if (Cancelled(cancel)) return false;
                const vesk_uv::compute::ScopedWorkSpan island((start + span * double(k) / double(count)) / 100.0,
                                                              (start + span * double(k + 1) / double(count)) / 100.0);
                RelaxIslandRecord& rec = records[unhealthyIdx[k]];
                const std::vector<uint32_t> polys = selection.GetIslandPolys(rec.island);
                // The island is flattened on a mesh of its own polygons: a
                // half-edge structure sized to the whole mesh for each of
                // thousands of tiny islands costs islands x mesh.
                SharedMesh sub;
                std::vector<uint32_t> subLoops;
                const bool own = ExtractPolygonSubmesh(mesh, selection, polys, firstLoops, sub, subLoops);
                // When no sub-mesh could be extracted, the flattening works on the full mesh and
                // Build gets the island's polygon list to restrict it.
                SharedMesh& work = own ? sub : mesh;
                HalfEdgeMesh hem;
                // A failed build leaves the record unprocessed, so the finishing pass does not
                // touch this island.
                if (!hem.Build(work, own ? std::vector<uint32_t>{} : polys, true, 0.001f)) continue;
                IslandWedgeScratch scratch;
                bool any = false;
                for (uint32_t h = 0; h < hem.islandCount; ++h) {
                    if (Cancelled(cancel)) return false;
                    // The compound assignment does not short-circuit, so each half-edge island is
                    // flattened even after an earlier one has succeeded.
                    any |= UnwrapIslandFromHalfEdge(work, hem, h, scratch, session, true, false);
                }
                if (!any) continue;
                if (own)
                    for (size_t k = 0; k < subLoops.size(); ++k)
                        if (2ull * subLoops[k] + 1 < mesh.uvs.size()) {
                            // Corner k of the sub-mesh is corner subLoops[k] of the full mesh. The
                            // result has to be copied back before the relax below, which reads the
                            // full mesh.
                            mesh.uvs[2ull * subLoops[k]] = sub.uvs[2 * k];
                            mesh.uvs[2ull * subLoops[k] + 1] = sub.uvs[2 * k + 1];
                        }
                // With zero iterations the plain flattening is the result, and it still counts as
                // processed.
                if (iterations >= 1) {
                    opt.params.autoUntangle = false;
                    opt.params.unmirror = true;
                    // Set even when null, since the same optimizer serves one island after
                    // another.
                    opt.SetConstraintManager(constraints);
                    opt.Initialize(mesh, polys);
                    if (Cancelled(cancel)) return false;
                    if (opt.initialized) {
                        SlimOptimizer::ProgressFn fn;
                        // This callback only listens for a cancel. The bar moves once per finished
                        // island instead, further down.
                        if (cancel != nullptr) fn = [&](int, int, float) { return !Cancelled(cancel); };
                        opt.Iterate(mesh, iterations, fn, SlimAxisMode::Both, false);
                        if (Cancelled(cancel)) return false;
                    }
                }
                rec.processed = true;
                if (progress && !progress(int(start + span * int(k + 1) / int(count)), 100, 0.0f)) return false;
            }
        } else {
            SlimOptimizer opt;
            opt.params.forceUntangle = true;
            opt.params.unmirror = true;
            if (constraints) opt.SetConstraintManager(constraints);
            // A forced untangle of every island: the set-up is most of it.
            {
                const vesk_uv::compute::ScopedWorkSpan part(start / 100.0, (start + 0.6 * (92 - start)) / 100.0);
                opt.Initialize(mesh, unhealthyPolys);
            }
            if (Cancelled(cancel)) return false;
            if (opt.initialized) {
                // Unlike the healthy batch, the request is held between 20 and 25 here: 5 becomes
                // 20 and 60 becomes 25.
                const int it = unhealthyPolys.size() <= 250000 ? std::clamp(iterations, 20, 25) : 20;
                // Set-up gets 60% of the stretch and the iterations the rest. Starting from 55,
                // the hand-over is at (55 + 0.6 * 37) / 100 = 0.772.
                const vesk_uv::compute::ScopedWorkSpan part((start + 0.6 * (92 - start)) / 100.0, 0.92);
                opt.Iterate(mesh, it, phaseCallback(start, 92), SlimAxisMode::Both, false);
                if (Cancelled(cancel) || stopped) return false;
                for (size_t i : unhealthyIdx) records[i].processed = true;
            }
        }
    }
    if (Cancelled(cancel)) return false;

    bool result = false;
    std::vector<uint32_t> processedPolys;
    // Must run before the islands are rebuilt, because the records name islands by their old ids.
    for (const RelaxIslandRecord& r : records) {
        if (!r.processed) continue;
        const std::vector<uint32_t>& polys = selection.GetIslandPolys(r.island);
        if (polys.empty()) continue;
        FinishRelaxedIsland(mesh, selection, r, autoUnflip);
        processedPolys.insert(processedPolys.end(), polys.begin(), polys.end());
        result = true;
    }
    if (result) {
        // The repair's budget is time: at 8 ms a loaded machine (a thread
        // put off for 16 ms) left a 12-triangle island folded that a quiet
        // one unfolds in well under a millisecond. The relax runs as a job,
        // so a tenth of a second leaves the result to the machine's speed
        // only where an island truly needs that long.
        if (!processedPolys.empty() && !Cancelled(cancel))
            (void)vesk_uv::RepairLocalFoldovers(mesh, &processedPolys, constraints, autoUnflip, false,
                                                vesk_uv::RepairBudget{32, 100.0, false});
        // Layouts have been written by now, so the tables are refreshed even if a late cancel made
        // the repair be skipped.
        selection.RebuildUVIslands(mesh, false);
    }
    return result;
}

namespace {

struct PolyLayout {
    // The box starts inside out. If no finite corner is met, min stays above max, which is how the
    // caller recognises an empty measurement.
    double minU = 1e30, minV = 1e30, maxU = -1e30, maxV = -1e30;
    // Folded triangles add to the absolute area but subtract from the signed one: areas of +0.3
    // and -0.1 give 0.4 and 0.2. The sign of the signed sum therefore tells which way the layout
    // mostly winds.
    double absArea = 0.0, signedArea = 0.0;
};

// Corner box and triangle areas of a polygon set, finite values only.
PolyLayout MeasurePolys(const SharedMesh& mesh, const SelectionState& sel,
                        const std::vector<uint32_t>& polys) {
    PolyLayout r;
    for (uint32_t p : polys) {
        if (p >= mesh.P || size_t(p) + 1 >= sel.poly_loop_offsets.size()) continue;
        const uint32_t b = sel.poly_loop_offsets[p], e = sel.poly_loop_offsets[p + 1];
        if (e < b + 3 || 2ull * e > mesh.uvs.size()) continue;
        for (uint32_t c = b; c < e; ++c) {
            const double u = mesh.uvs[2 * c], v = mesh.uvs[2 * c + 1];
            // One NaN would otherwise spoil the box or the sums for the whole set.
            if (!std::isfinite(u) || !std::isfinite(v)) continue;
            r.minU = std::min(r.minU, u); r.maxU = std::max(r.maxU, u);
            r.minV = std::min(r.minV, v); r.maxV = std::max(r.maxV, v);
        }
        auto tri = [&](uint32_t a, uint32_t c, uint32_t d) {
            const double x = (double(mesh.uvs[2 * c]) - mesh.uvs[2 * a]) * (double(mesh.uvs[2 * d + 1]) - mesh.uvs[2 * a + 1]) -
                             (double(mesh.uvs[2 * c + 1]) - mesh.uvs[2 * a + 1]) * (double(mesh.uvs[2 * d]) - mesh.uvs[2 * a]);
            if (!std::isfinite(x)) return;
            r.signedArea += 0.5 * x;
            r.absArea += 0.5 * std::abs(x);
        };
        if (e >= b + 3) ForEachPolygonTriangle(mesh, p, b, e - b, tri);
    }
    return r;
}

}  // namespace

// Measures the old places, flattens, optionally relaxes, then scales and moves each half-edge
// island back. The old places have to be read first because the flattening overwrites them. It
// offers neither cancel nor progress.
bool ConformalUnwrapper::UnwrapSingleIsland(SharedMesh& mesh, const SelectionState& selection,
                                            const std::vector<uint32_t>& polygons, int iterations,
                                            const UVConstraintManager* constraints) {
    if (polygons.empty()) return false;
    HalfEdgeMesh hem;
    if (!hem.Build(mesh, polygons, false, 0.001f)) return false;
    // Each half-edge island goes back to its own old place, so that several
    // islands in one polygon set do not land on top of each other.
    struct Target {
        // These defaults are used when the old layout is too small, flat or empty to measure: area
        // 0.5, centred in the unit square.
        double area = 0.5, cu = 0.5, cv = 0.5;
        std::vector<uint32_t> polys;
    };
    std::vector<Target> targets(hem.islandCount);
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        targets[i].polys = hem.GetIslandFaces(i);
        const PolyLayout old = MeasurePolys(mesh, selection, targets[i].polys);
        if (std::isfinite(old.absArea) && old.absArea > 1e-10 && old.maxU > old.minU + 0.0001 &&
            old.maxV > old.minV + 0.0001) {
            // A larger old area is cut to 0.72, so a layout that covered 2.0 comes back smaller
            // than it was.
            targets[i].area = std::min(old.absArea, 0.72);
            targets[i].cu = 0.5 * (old.minU + old.maxU);
            targets[i].cv = 0.5 * (old.minV + old.maxV);
        }
    }
    SlimOptimizer opt;
    vesk_uv::compute::IUVComputeSession* session = nullptr;
    if (vesk_uv::compute::ComputeBackendManager::Instance().IsGpuReady()) session = opt.AcquireExternalCudaSession();
    IslandWedgeScratch scratch;
    bool any = false;
    for (uint32_t i = 0; i < hem.islandCount; ++i)
        any |= UnwrapIslandFromHalfEdge(mesh, hem, i, scratch, session, true, false);
    if (!any) return false;
    // Cost is bounded by size: above 80000 polygons the flattening is kept without a relax, and
    // above 25000 at most 6 iterations run, so 40000 polygons with 30 requested get 6.
    if (iterations > 0 && polygons.size() <= 80000) {
        opt.params.unmirror = true;
        opt.SetConstraintManager(constraints);
        opt.Initialize(mesh, polygons);
        if (opt.initialized)
            opt.Iterate(mesh, polygons.size() > 25000 ? std::min(iterations, 6) : iterations, {},
                        SlimAxisMode::Both, false);
    }
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        const PolyLayout now = MeasurePolys(mesh, selection, targets[i].polys);
        // True for the inside-out box of an island with no finite corner, which has no centre to
        // move from.
        if (!(now.minU <= now.maxU && now.minV <= now.maxV)) continue;
        double k = 1.0;
        // Area grows with the square of the scale, hence the root: a target of 0.25 against a
        // present area of 1.0 gives 0.5. A vanishing area keeps scale 1, and the clamp bounds the
        // rest.
        if (now.absArea > 1e-16) k = std::clamp(std::sqrt(targets[i].area / now.absArea), 0.0001, 1000.0);
        // A layout that came out mostly clockwise is mirrored in u. The flip is about its own
        // centre, so it still lands on the target centre.
        const double sign = now.signedArea < 0.0 ? -1.0 : 1.0;
        const double ncu = 0.5 * (now.minU + now.maxU), ncv = 0.5 * (now.minV + now.maxV);
        for (uint32_t w : hem.GetIslandWedges(i)) {
            ForEachWedgeCorner(hem, w, [&](uint64_t l) {
                if (2 * l + 1 >= mesh.uvs.size()) return;
                // Centre, sign and scale were all measured before this loop, since it overwrites
                // the coordinates they come from.
                mesh.uvs[2 * l] = float((mesh.uvs[2 * l] - ncu) * sign * k + targets[i].cu);
                mesh.uvs[2 * l + 1] = float((mesh.uvs[2 * l + 1] - ncv) * k + targets[i].cv);
            });
        }
    }
    return any;
}
