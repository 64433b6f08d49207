// The foldover repair driver: island by island, a mirror of a wholly
// inverted island, up to three local tiers around the flips and the
// whole-island fallbacks, each candidate judged as the floats that will be
// stored and kept only when strictly better than the island's start.

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/solvers/foldover/foldover_patch.h"
#include "core/solvers/foldover/foldover_tiers.h"
#include "diag/diag_log.h"

namespace vesk_uv {

namespace {

using namespace foldover;
using Layout = std::vector<Eigen::Vector2d>;

// Works on UVs held per wedge in a graph built from the mesh, and writes the mesh once, after the
// island loop. For an island with flips the graph is the working copy: the local tiers and the
// judge write candidates into it, while the starting snapshot, the best layout and its statistics
// stay outside. After a trial the graph may therefore hold a rejected layout until another is
// written over it. Cancelling stops further work but keeps the islands already accepted. The
// closing statistics are taken from the values as stored.
Layout IslandUVs(const MeshUVGraph& g, uint32_t island) {
    const std::vector<uint32_t>& w = g.component_wedges[island];
    Layout out(w.size());
    for (size_t i = 0; i < w.size(); ++i) out[i] = g.wedge_uv[w[i]];
    return out;
}

// Index i means the same wedge here as in IslandUVs, the island's i-th in component_wedges, so
// layouts can be copied out, changed and put back without a map.
void SetIslandUVs(MeshUVGraph& g, uint32_t island, const Layout& uvs) {
    const std::vector<uint32_t>& w = g.component_wedges[island];
    for (size_t i = 0; i < w.size() && i < uvs.size(); ++i) g.wedge_uv[w[i]] = uvs[i];
}

// A null flag means the run cannot be cancelled. Relaxed order is enough, as no other data is read
// on the strength of the flag.
bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Remaining flips split into those touching an open border and the rest.
void SplitRemaining(const MeshUVGraph& g, const std::vector<uint32_t>& remaining, size_t* bnd, size_t* inner) {
    std::vector<uint8_t> flagged(g.wedge_count, 0), border(g.wedge_count, 0);
    for (uint32_t t : remaining) {
        const GraphTri& tr = g.tris[t];
        flagged[tr.w0] = flagged[tr.w1] = flagged[tr.w2] = 1;
    }
    std::vector<uint32_t> around;
    for (uint32_t w = 0; w < g.wedge_count; ++w)
        if (flagged[w])
            for (uint32_t k = g.wedge_tri_offsets[w]; k < g.wedge_tri_offsets[w + 1]; ++k) around.push_back(g.wedge_tris[k]);
    // A triangle with several flagged corners was gathered once for each of them; without removing
    // the repeats its border edges would be counted more than once and pass for inner ones.
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    std::unordered_map<uint64_t, uint32_t> use;
    for (uint32_t t : around) {
        const GraphTri& tr = g.tris[t];
        const uint32_t w[3] = {tr.w0, tr.w1, tr.w2};
        for (int c = 0; c < 3; ++c) use[WedgeEdgeKey(w[c], w[(c + 1) % 3])]++;
    }
    // An edge used by one triangle is open, but the count is complete only around flagged wedges,
    // whose triangles were all gathered. The far edge of a gathered triangle may have a neighbour
    // that was not, so its unflagged ends are not marked.
    for (const auto& [key, count] : use) {
        if (count != 1) continue;
        const uint32_t a = uint32_t(key >> 32), b = uint32_t(key & 0xFFFFFFFFu);
        if (flagged[a]) border[a] = 1;
        if (flagged[b]) border[b] = 1;
    }
    *bnd = *inner = 0;
    for (uint32_t t : remaining) {
        const GraphTri& tr = g.tris[t];
        // One corner on the border is enough; the flip need not have an open edge of its own.
        if (border[tr.w0] || border[tr.w1] || border[tr.w2]) ++*bnd;
        else ++*inner;
    }
}

}  // namespace

namespace foldover {

// Rounds uvs in place, so the caller keeps the very values that were judged. If rounding fails,
// the graph is untouched and the stats are empty; after that point the graph holds the candidate
// even when the answer is false, and the caller must restore it.
bool JudgeIslandCandidate(MeshUVGraph& graph, uint32_t island, std::vector<Eigen::Vector2d>& uvs,
                          std::vector<uint32_t>* flipped_out, IslandEvalStats* stats) {
    *stats = IslandEvalStats{};
    if (!RoundToStoredPrecision(uvs)) return false;
    SetIslandUVs(graph, island, uvs);
    *stats = EvaluateIsland(graph, island, flipped_out);
    return IsCandidateUVValid(uvs, *stats);
}

}  // namespace foldover

FoldoverRepairResult RepairLocalFoldovers(SharedMesh& mesh, const std::vector<uint32_t>* polys,
                                          const UVConstraintManager* constraints, bool allow_global,
                                          bool full_repair, RepairBudget budget, const std::atomic<bool>* cancel) {
    FoldoverRepairResult result;
    MeshUVGraph graph;
    if (!BuildMeshUVGraph(mesh, polys, constraints, graph, true)) return result;
    const uint32_t C = graph.component_count;
    std::vector<IslandEvalStats> stats(C);
    std::vector<std::vector<uint32_t>> flipped(C);
    std::vector<uint32_t> flippedIslands;
    uint64_t flipsBefore = 0;
    for (uint32_t c = 0; c < C; ++c) {
        stats[c] = EvaluateIsland(graph, c, &flipped[c]);
        flipsBefore += stats[c].flipped_count;
        if (stats[c].flipped_count > 0) flippedIslands.push_back(c);
    }
    // With no flips the mesh is left alone, and the result carries only the statistics.
    if (flippedIslands.empty()) {
        AggregateIslandStatsToResult(graph, stats, &flipped, result, nullptr);
        return result;
    }
    result.flips_before = uint32_t(flipsBefore);

    const auto start = SteadyClock::now();
    // At least one millisecond, in whole microseconds: a budget of 0.2 ms becomes 1000 us.
    const int64_t budgetUs = int64_t(std::max(budget.time_ms, 1.0) * 1000.0);
    const auto budgetDur = std::chrono::nanoseconds(budgetUs * 1000);
    const Deadline callDeadline = start + budgetDur;
    auto percentOfBudget = [&](int pct) { return std::chrono::microseconds(budgetUs * pct / 100); };
    // Shared by all islands: its flags and counters feed the one status and log line at the end,
    // so one island that runs out of time marks the whole run.
    RepairRunState run;
    PatchTierScratch scratch;
    scratch.Reset(graph);
    std::vector<uint32_t> accepted;
    bool cancelled = false;

    for (uint32_t island : flippedIslands) {
        if (Cancelled(cancel)) {
            cancelled = true;
            break;
        }
        IslandEvalStats& st = stats[island];
        std::vector<uint32_t>& fl = flipped[island];
        const std::vector<uint32_t>& wedges = graph.component_wedges[island];
        const std::vector<uint32_t>& itris = graph.component_tris[island];
        if (st.tri_count == 0 || fl.empty() || wedges.empty()) continue;
        const uint64_t T = itris.size();
        const uint32_t F = st.flipped_count;
        // Two percent of the triangles within fixed bounds: 50,000 triangles give 2048, 200,000
        // give 4000 and 1,000,000 give 8192.
        const uint64_t sizeCap = std::clamp<uint64_t>(T / 50, 2048, 8192);
        const bool inverted = st.abs_uv_area > 1e-24 && st.signed_uv_area < 0.0;
        uint64_t cap;
        Deadline islandStart, islandDeadline;
        bool gate = true;
        if (full_repair) {
            // A full repair skips no island for its flip count, but cap still decides whether the
            // local tiers run. With F = 20000, T = 50000 and a small max_island_flips it is 3000,
            // so such an island goes on to the whole-island solvers unless the mirror brings its
            // flips down.
            cap = std::max<uint64_t>({budget.max_island_flips, sizeCap, uint64_t(std::ceil(0.15 * F))});
            islandStart = SteadyClock::now();
            islandDeadline = budget.per_island_time ? islandStart + budgetDur : callDeadline;
            gate = false;
        } else if (budget.per_island_time) {
            cap = std::max<uint64_t>(budget.max_island_flips, sizeCap);
            islandStart = SteadyClock::now();
            islandDeadline = islandStart + budgetDur;
            // An inverted island can have nearly all its triangles flipped, far above cap, and yet
            // be put right by one mirror, so it is not turned away here when the mirror is
            // allowed.
            gate = !(inverted && allow_global);
        } else {
            cap = budget.max_island_flips;
            islandStart = SteadyClock::now();
            islandDeadline = callDeadline;
            gate = !(inverted && allow_global);
        }
        if (gate) {
            if (F > cap) {
                run.skipped_too_many = true;
                continue;
            }
            if (Passed(islandDeadline)) {
                run.budget_hit = true;
                continue;
            }
        }

        // Three records with different roles: orig is the bar the final result must beat, best
        // goes with bestUVs, and st with fl describes the layout the next stage starts from, which
        // need not be the best.
        const IslandEvalStats orig = st;
        IslandEvalStats best = st;
        const Layout snapshot0 = IslandUVs(graph, island);
        Layout bestUVs = snapshot0;
        Eigen::Vector2d centroid(0.0, 0.0);
        {
            size_t cnt = 0;
            // Non-finite points are left out, as a single one would make the centroid useless for
            // the mirror and the solvers.
            for (const Eigen::Vector2d& p : snapshot0)
                if (p.allFinite()) {
                    centroid += p;
                    ++cnt;
                }
            if (cnt) centroid /= double(cnt);
        }
        uint32_t fixedCount = 0, firstFixed = 0;
        for (uint32_t i = 0; i < wedges.size(); ++i)
            if (graph.wedge_fixed[wedges[i]]) {
                if (fixedCount == 0) firstFixed = i;
                ++fixedCount;
            }
        bool mirrorGain = false, localGain = false, fallbackGain = false;
        // Each call also leaves its candidate in the graph, which later stages rely on or undo.
        auto judge = [&](Layout& uvs, std::vector<uint32_t>* list, IslandEvalStats* out) {
            return JudgeIslandCandidate(graph, island, uvs, list, out);
        };

        // Mirror of a wholly inverted island.
        if (allow_global && fixedCount <= 1 && st.abs_uv_area > 1e-24 && st.signed_uv_area < 0.0) {
            // The mirror line passes through the one fixed wedge, which so stays put (2c - c = c);
            // two fixed wedges would in general not both stay, hence the limit of one. Without a
            // fixed wedge the centroid keeps the island in its place: with c = 0.5, x = 0.2
            // becomes 0.8.
            const double c = fixedCount == 1 ? snapshot0[firstFixed].x() : centroid.x();
            if (std::isfinite(c)) {
                Layout m = snapshot0;
                bool finite = true;
                for (Eigen::Vector2d& p : m) {
                    p.x() = 2.0 * c - p.x();
                    finite = finite && p.allFinite();
                }
                std::vector<uint32_t> mfl;
                IslandEvalStats ms;
                if (finite && judge(m, &mfl, &ms)) {
                    // A valid mirror becomes the start of the local tiers even when it is not
                    // strictly better; only a better one replaces best.
                    st = ms;
                    fl = std::move(mfl);
                    mirrorGain = true;
                    if (IsStrictlyBetterStats(ms, best)) {
                        best = ms;
                        bestUVs = m;
                    }
                } else {
                    // The judge may already have written the mirror into the graph before turning
                    // it down.
                    SetIslandUVs(graph, island, snapshot0);
                }
            }
        }

        // Local tiers.
        const uint32_t Fnow = st.flipped_count;
        if (Fnow > 0 && Fnow <= cap) {
            if (Passed(islandDeadline)) {
                run.budget_hit = true;
            } else {
                bool improved = false;
                IslandPending pending;
                // A tier refreshes its seeds only from the flips it started
                // with, but a repaired cluster may leave new flips inside its
                // patch (it is taken because it has fewer). The next tier,
                // the one that may inflate, starts from every flip the island
                // has now, or it would never see those.
                auto reseed = [&](bool tierChanged) {
                    if (!tierChanged) return;
                    std::vector<uint32_t> fresh;
                    EvaluateIsland(graph, island, &fresh);
                    fl.swap(fresh);
                    // Only the count is renewed; the other fields of st still describe the island
                    // as it was before the tiers.
                    st.flipped_count = uint32_t(fl.size());
                };
                // Up to three tiers of growing reach, with time limits counted from the island's
                // start: for a budget of 20 ms the first may run until 9 ms and the second until
                // 16 ms. The third is kept for islands with at most 128 flips left.
                if (full_repair || budget.per_island_time) {
                    if (!Cancelled(cancel)) {
                        const bool a = RunPatchTier(mesh, graph, scratch, fl, st, 2, false, false,
                                                    islandStart + percentOfBudget(45), run, pending);
                        reseed(a);
                        improved |= a;
                    }
                    if (!fl.empty() && fl.size() <= cap && !Cancelled(cancel)) {
                        const Deadline db = islandStart + percentOfBudget(80);
                        if (!Passed(db)) {
                            const bool b = RunPatchTier(mesh, graph, scratch, fl, st, 4, true, false, db, run, pending);
                            reseed(b);
                            improved |= b;
                        } else {
                            run.budget_hit = true;
                        }
                    }
                    if (!fl.empty() && fl.size() <= 128 && !Cancelled(cancel)) {
                        if (!Passed(islandDeadline))
                            improved |= RunPatchTier(mesh, graph, scratch, fl, st, 7, true, true, islandDeadline, run, pending);
                        else run.budget_hit = true;
                    }
                } else if (!Cancelled(cancel)) {
                    // On a budget for the whole call an island gets the first tier only, which
                    // leaves time for the others.
                    improved = RunPatchTier(mesh, graph, scratch, fl, st, 2, false, false, islandDeadline, run, pending);
                }
                if (improved) {
                    std::vector<uint32_t> nfl;
                    // The tiers changed the graph directly, so the island is measured afresh
                    // rather than trusting st. No reseed follows the third tier for the same
                    // reason.
                    const IslandEvalStats e = EvaluateIsland(graph, island, &nfl);
                    const Layout copy = IslandUVs(graph, island);
                    if (IsCandidateUVValid(copy, e) && IsStrictlyBetterStats(e, best)) {
                        best = e;
                        bestUVs = copy;
                        localGain = true;
                        // Counted only now, so that inflations belonging to a layout that is
                        // dropped do not show up in the totals.
                        run.inflated += pending.inflated;
                        run.inf_s1 += pending.inf_s1;
                        run.inf_s2 += pending.inf_s2;
                    } else {
                        SetIslandUVs(graph, island, bestUVs);
                    }
                }
            }
        } else if (Fnow > cap && !full_repair) {
            // In a full repair the same excess is no skip, as the whole-island solvers come next.
            run.skipped_too_many = true;
        }

        // Whole-island fallbacks.
        if (full_repair && best.flipped_count > 0 && !Cancelled(cancel)) {
            // At least 100 ms, but counted from the island's start, so time spent in the local
            // tiers is taken off: with a budget of 30 ms and 40 ms already used, 60 ms remain.
            const double fbMs = std::max(std::ceil(budget.time_ms), 100.0);
            const Deadline fbDeadline =
                islandStart + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double, std::milli>(fbMs));
            if (Passed(fbDeadline)) {
                run.budget_hit = true;
            } else if (fixedCount < wedges.size()) {
                IslandNumbering numbering;
                numbering.reserve(wedges.size() * 2);
                std::vector<uint8_t> fixedFlags(wedges.size(), 0);
                for (uint32_t i = 0; i < wedges.size(); ++i) {
                    // Maps a graph wedge to its place in the layouts; fixedFlags follows the same
                    // order.
                    numbering.emplace(wedges[i], i);
                    fixedFlags[i] = graph.wedge_fixed[wedges[i]];
                }
                // Passes the stats out whether or not the candidate is taken, and leaves a refused
                // one in the graph. The second solve further down depends on both.
                auto offer = [&](Layout& uvs, IslandEvalStats* out) {
                    IslandEvalStats e;
                    const bool ok = judge(uvs, nullptr, &e);
                    if (out) *out = e;
                    if (ok && IsStrictlyBetterStats(e, best)) {
                        best = e;
                        bestUVs = uvs;
                        fallbackGain = true;
                        return true;
                    }
                    return false;
                };
                if (!Passed(fbDeadline)) {
                    run.tier = 2;
                    Layout uvs = IslandUVs(graph, island);
                    bool gain1 = false;
                    if (RunWholeIslandGaranzhaAndSLIM(graph, itris, numbering, fixedFlags, fixedCount, centroid,
                                                      orig.abs_uv_area, uvs, fbDeadline, &run.stalled))
                        gain1 = offer(uvs, nullptr);
                    // A first solve that removed every flip ends the search; otherwise the
                    // free-boundary solve needs allow_global, since it lays the island out anew.
                    const bool goOn = allow_global && !Passed(fbDeadline) && (!gain1 || best.flipped_count > 0) &&
                                      !Cancelled(cancel);
                    // Worth a new layout only when more than 5 percent is still flipped: over 50
                    // triangles of 1000.
                    if (goOn && double(best.flipped_count) > 0.05 * double(best.tri_count)) {
                        // The graph may hold the refused candidate of the first solve; the new
                        // layout is solved from the island's starting UVs.
                        SetIslandUVs(graph, island, snapshot0);
                        Layout lscm;
                        if (SolveFreeBoundaryIslandLSCM(mesh, graph, wedges, itris, numbering, fixedFlags, fixedCount,
                                                        firstFixed, centroid, orig.abs_uv_area, orig.scale, lscm)) {
                            IslandEvalStats le;
                            offer(lscm, &le);
                            // Without a finite, positive area the mean has no meaning, and only
                            // the flip count decides whether the layout needs another solve.
                            const bool meanKnown =
                                std::isfinite(le.energy_area_sum) && std::isfinite(le.area_sum) && le.area_sum > 1e-18;
                            const bool rough = le.flipped_count > 0 || (meanKnown && MeanDistortion(le) > 0.001);
                            if (!Passed(fbDeadline) && rough && !Cancelled(cancel)) {
                                // Reads back the layout offer has just left in the graph, taken or
                                // not: even with flips it can be a better start for the second
                                // solve than the original.
                                Layout again = IslandUVs(graph, island);
                                if (RunWholeIslandGaranzhaAndSLIM(graph, itris, numbering, fixedFlags, fixedCount,
                                                                  centroid, orig.abs_uv_area, again, fbDeadline,
                                                                  &run.stalled))
                                    offer(again, nullptr);
                            }
                        }
                    }
                }
            }
        }

        // The last test is against the island's start, and the graph is written in both branches
        // because it may still hold a refused candidate.
        if (IsCandidateUVValid(bestUVs, best) && IsStrictlyBetterStats(best, orig)) {
            SetIslandUVs(graph, island, bestUVs);
            accepted.push_back(island);
            // Counted by the last stage that gained: an island mirrored and then improved locally
            // counts as improved, not as mirrored, while a fallback gain adds to two counters.
            if (fallbackGain) {
                result.islands_reflattened++;
                result.islands_improved++;
            } else if (localGain) {
                result.islands_improved++;
            } else if (mirrorGain) {
                result.islands_mirrored++;
            }
        } else {
            SetIslandUVs(graph, island, snapshot0);
        }
        // Checked after the island has been settled, so a gain found before the cancel is kept,
        // and a cancel during the last island still reaches the status.
        if (Cancelled(cancel)) {
            cancelled = true;
            break;
        }
    }
    // Taken before the write-back and the final evaluation, so the logged time covers the island
    // loop.
    const auto end = SteadyClock::now();

    // Write-back. Fixed wedges keep their loops' own stored UVs: a pinned loop
    // that is not its wedge's first would otherwise move by the merge
    // tolerance.
    for (uint32_t island : accepted)
        for (uint32_t w : graph.component_wedges[island]) {
            if (graph.wedge_fixed[w]) continue;
            const Eigen::Vector2d p = graph.wedge_uv[w];
            if (!p.allFinite()) continue;
            const float u = StoredFloat(p.x()), v = StoredFloat(p.y());
            if (!std::isfinite(u) || !std::isfinite(v)) continue;
            // Every loop of the wedge gets the same two floats, so loops that were one UV point
            // stay one.
            for (uint32_t k = graph.wedge_loop_offsets[w]; k < graph.wedge_loop_offsets[w + 1]; ++k) {
                const uint64_t l = graph.wedge_loops[k];
                if (2 * l + 1 < mesh.uvs.size()) {
                    mesh.uvs[2 * l] = u;
                    mesh.uvs[2 * l + 1] = v;
                }
            }
            // The graph takes the stored floats too, so that the evaluation below counts flips in
            // what the mesh now holds rather than in the doubles.
            graph.wedge_uv[w] = Eigen::Vector2d(u, v);
        }
    result.uvs_changed = !accepted.empty();
    // Islands that began without flips were not touched, so their first statistics still hold.
    for (uint32_t island : flippedIslands) {
        flipped[island].clear();
        stats[island] = EvaluateIsland(graph, island, &flipped[island]);
    }
    std::vector<uint32_t> remaining;
    // Set aside and put back after the aggregation, so that the result keeps the count from before
    // the repair.
    const uint32_t before = result.flips_before;
    AggregateIslandStatsToResult(graph, stats, &flipped, result, &remaining);
    result.flips_before = before;
    const double ms = double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1e6;
    const char* status = "ok";
    size_t remBnd = 0, remInt = 0;
    if (result.flips_after > 0) {
        // Matters only while flips remain, and names the first cause that applies: running out of
        // time hides a skipped island, which hides a stall. A cancel replaces them all, even when
        // no flips are left.
        status = run.budget_hit ? "budget_cap"
                 : run.skipped_too_many ? "skipped_too_many"
                 : run.stalled ? "stall_exit"
                               : "ok";
        SplitRemaining(graph, remaining, &remBnd, &remInt);
    }
    if (cancelled) status = "cancelled";
    const size_t after = result.flips_after;
    if (after > 0 && run.inflate_tried > 0)
        DiagLog::Printf("[FlipRepair] tier=%d | before=%zu | after=%zu | rem_bnd=%zu | rem_int=%zu | clusters=%zu | "
                        "inflate_tried=%zu | inflated=%zu | inf_s1=%zu | inf_s2=%zu | patch_tris=%zu | ms=%.1f | "
                        "status=%s\n",
                        run.tier, size_t(before), after, remBnd, remInt, size_t(run.clusters),
                        size_t(run.inflate_tried), size_t(run.inflated), size_t(run.inf_s1), size_t(run.inf_s2),
                        size_t(run.patch_tris), ms, status);
    else if (after > 0)
        DiagLog::Printf("[FlipRepair] tier=%d | before=%zu | after=%zu | rem_bnd=%zu | rem_int=%zu | clusters=%zu | "
                        "inflate_tried=%zu | inflated=%zu | patch_tris=%zu | ms=%.1f | status=%s\n",
                        run.tier, size_t(before), after, remBnd, remInt, size_t(run.clusters), size_t(0),
                        size_t(run.inflated), size_t(run.patch_tris), ms, status);
    else if (run.inflate_tried > 0)
        DiagLog::Printf("[FlipRepair] tier=%d | before=%zu | after=%zu | clusters=%zu | inflate_tried=%zu | "
                        "inflated=%zu | inf_s1=%zu | inf_s2=%zu | patch_tris=%zu | ms=%.1f | status=%s\n",
                        run.tier, size_t(before), size_t(0), size_t(run.clusters), size_t(run.inflate_tried),
                        size_t(run.inflated), size_t(run.inf_s1), size_t(run.inf_s2), size_t(run.patch_tris), ms,
                        status);
    else
        DiagLog::Printf("[FlipRepair] tier=%d | before=%zu | after=%zu | clusters=%zu | inflate_tried=%zu | "
                        "inflated=%zu | patch_tris=%zu | ms=%.1f | status=%s\n",
                        run.tier, size_t(before), size_t(0), size_t(run.clusters), size_t(0), size_t(run.inflated),
                        size_t(run.patch_tris), ms, status);
    return result;
}

}  // namespace vesk_uv
