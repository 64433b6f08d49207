// Patch-by-patch repair of defective whole-selection starts: seeds at bad
// triangles and boundary crossings, regions grown by 4, 6 and then 8 hops,
// one scaffold solve per patch, and a fallback flag for every island the
// size and work limits do not let it finish.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/solvers/slim/slim_tier3_patch.h"

namespace slim_tier3 {

namespace {

// Each pass measures the live islands in UV space, marks the wedges of bad triangles and crossing
// boundary edges, spreads from them over the triangle rows and cuts the result into connected
// patches. The patches of a pass are all collected before the first one is solved, and accepted
// coordinates go straight into u and v, so the next pass measures the improved layout. Three
// things carry over between passes: the solve budget, islandDone and the fallback flags. An island
// that is given up gets no further patches, yet keeps whatever coordinates were accepted for it
// earlier.
constexpr uint32_t kMaxPatchWedges = 1536;
constexpr uint32_t kMaxPatchTris = 3072;
// This limit covers the whole call: it is compared with the running total before each pass and
// each patch, so a few hard patches can use up the solves of later islands.
constexpr int kCallBudget = 320;
// A rejected patch that reached this count is given up at once instead of being tried again with a
// wider region.
constexpr int kPatchBudget = 96;

// The key holds the smaller wedge in the high half and the larger in the low half, so both
// directions of an edge sort together: 7 to 3 and 3 to 7 both give (3 << 32) | 7. The from and to
// fields keep the direction in which the triangle runs.
struct HalfEdge {
    uint64_t key;
    uint32_t from, to, island;
};

// Stamps that advance per use, so membership arrays are never cleared per
// patch (only when the counter wraps).
struct StampSet {
    std::vector<uint32_t> mark;
    uint32_t current = 0;
    // Marks and counter are both zero after this, so Has would report every index as a member
    // until Next has been called once.
    void Resize(size_t n) { mark.assign(n, 0), current = 0; }
    void Next() {
        // After a wrap, marks from the first uses would match the counter again, so they are
        // cleared and counting restarts at 1, leaving 0 to mean unmarked.
        if (++current == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            current = 1;
        }
    }
    bool Has(size_t i) const { return mark[i] == current; }
    void Set(size_t i) { mark[i] = current; }
};

}  // namespace

std::vector<std::vector<BndEdge2D>> Tier3IslandBoundaryLists(uint32_t W, uint32_t F, uint32_t I, const uint32_t* f0,
                                                             const uint32_t* f1, const uint32_t* f2,
                                                             const uint32_t* wedgeIsland,
                                                             const std::vector<uint8_t>* request) {
    std::vector<HalfEdge> he;
    he.reserve(size_t(F) * 3);
    for (uint32_t t = 0; t < F; ++t) {
        const uint32_t c[3] = {f0[t], f1[t], f2[t]};
        if (c[0] >= W || c[1] >= W || c[2] >= W) continue;
        const uint32_t isl = wedgeIsland[c[0]];
        // Islands past the end of a short request list count as not requested.
        if (isl >= I || (request && (isl >= request->size() || !(*request)[isl]))) continue;
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = c[e], b = c[(e + 1) % 3];
            he.push_back({(uint64_t(std::min(a, b)) << 32) | std::max(a, b), a, b, isl});
        }
    }
    // Entries that tie on key, from and island are identical, so the result does not depend on how
    // the sort treats equals. The lists come out ordered by key, not as a walk around the
    // boundary.
    std::sort(he.begin(), he.end(), [](const HalfEdge& x, const HalfEdge& y) {
        return x.key < y.key || (x.key == y.key && (x.from < y.from || (x.from == y.from && x.island < y.island)));
    });
    std::vector<std::vector<BndEdge2D>> lists(I);
    for (size_t i = 0; i < he.size();) {
        size_t j = i + 1;
        while (j < he.size() && he[j].key == he[i].key) ++j;
        // Two entries mean an interior edge; three or more mean an edge shared by too many
        // triangles, which is not boundary either.
        if (j - i == 1) lists[he[i].island].push_back({he[i].from, he[i].to});
        i = j;
    }
    return lists;
}

// Returns true when at least one patch was written into u and v, which does not mean that every
// requested island is free of defects. An island can be set in both islandChanged and
// islandFallback, when one patch was accepted and another was given up.
bool LocalPatchScaffoldRepair(uint32_t W, uint32_t F, uint32_t I, const uint32_t* f0, const uint32_t* f1,
                              const uint32_t* f2, const uint32_t* wedgeVertex, const float* positions,
                              uint32_t vertexCount, const uint32_t* wedgeIsland,
                              const std::vector<uint8_t>& islandRequest, std::vector<double>& u,
                              std::vector<double>& v, bool verbose, std::vector<uint8_t>* islandFallback,
                              const uint8_t* wedgePinned, std::vector<uint8_t>* islandChanged) {
    std::vector<uint8_t> localFallback;
    std::vector<uint8_t>& fallback = islandFallback ? *islandFallback : localFallback;
    fallback.assign(I, 0);
    if (islandChanged) islandChanged->assign(I, 0);
    if (W < 3 || F == 0 || I == 0 || u.size() != W || v.size() != W) return false;
    if (!f0 || !f1 || !f2 || !wedgeVertex || !wedgeIsland) return false;
    std::vector<uint8_t> requested(I, 0);
    bool anyRequest = false;
    for (uint32_t i = 0; i < I && i < islandRequest.size(); ++i)
        if (islandRequest[i]) requested[i] = 1, anyRequest = true;
    if (!anyRequest) return false;
    const auto t0 = std::chrono::steady_clock::now();

    auto islandOfTri = [&](uint32_t t) -> uint32_t {
        if (f0[t] >= W || f1[t] >= W || f2[t] >= W) return I;
        return wedgeIsland[f0[t]];
    };
    // Active triangles and wedge-to-triangle rows (ascending triangles).
    std::vector<uint8_t> active(F, 0);
    std::vector<uint32_t> adjOff(size_t(W) + 1, 0), adj;
    size_t activeCount = 0;
    for (uint32_t t = 0; t < F; ++t) {
        const uint32_t isl = islandOfTri(t);
        if (isl >= I || !requested[isl]) continue;
        active[t] = 1;
        ++activeCount;
        // Counts go one slot ahead, so the running sum below turns them into row starts: wedges 0
        // and 1 with 2 and 3 triangles give offsets 0, 2, 5.
        ++adjOff[f0[t] + 1];
        ++adjOff[f1[t] + 1];
        ++adjOff[f2[t] + 1];
    }
    if (activeCount == 0) return false;
    for (uint32_t w = 0; w < W; ++w) adjOff[w + 1] += adjOff[w];
    adj.resize(adjOff[W]);
    {
        // A copy of the row starts serves as write cursors, because adjOff itself must stay intact
        // for the walks below.
        std::vector<uint32_t> fill(adjOff.begin(), adjOff.end() - 1);
        for (uint32_t t = 0; t < F; ++t) {
            if (!active[t]) continue;
            adj[fill[f0[t]]++] = t;
            adj[fill[f1[t]]++] = t;
            adj[fill[f2[t]]++] = t;
        }
    }

    // Computed once for all passes, since the repair moves coordinates and never changes which
    // wedges a triangle uses.
    const auto boundaries = Tier3IslandBoundaryLists(W, F, I, f0, f1, f2, wedgeIsland, &requested);
    // Unlike the half-edge keys, these keep the direction, with the start wedge in the high half,
    // so 3 to 7 and 7 to 3 differ.
    std::vector<uint64_t> directedKeys;
    for (const auto& list : boundaries)
        for (const BndEdge2D& e : list) directedKeys.push_back((uint64_t(e.a) << 32) | e.b);
    std::sort(directedKeys.begin(), directedKeys.end());

    std::vector<uint8_t> islandDone(I, 0);
    std::vector<double> umin(I), umax(I), vmin(I), vmax(I), islandScale(I, 1.0);
    std::vector<uint8_t> seed(W, 0), region(W, 0);
    std::vector<int32_t> patchId(W, -1);
    std::vector<uint32_t> scratchA(16384), scratchB(16385);
    PatchBudget budget;
    bool modified = false;
    const PatchSource src{f0, f1, f2, wedgeVertex, positions, vertexCount, W, wedgePinned};
    static const int kHops[3] = {4, 6, 8};

    auto live = [&](uint32_t isl) { return isl < I && requested[isl] && !islandDone[isl]; };
    // Sets both flags: islandDone ends the work on the island within this call, and fallback
    // reports it to the caller.
    auto giveUp = [&](uint32_t isl) {
        if (isl >= I) return;
        islandDone[isl] = 1;
        fallback[isl] = 1;
    };
    // Boxes, defects and crossings of the live islands; per-island defect
    // flags when asked for.
    auto findDefects = [&](uint32_t& defTris, uint32_t& cross, std::vector<uint8_t>* defective) {
        // Inverted extremes mark an empty box: an island that is not live, or has no finite wedge,
        // keeps umax below umin, which the scale and crossing steps test for.
        std::fill(umin.begin(), umin.end(), 1e300);
        std::fill(vmin.begin(), vmin.end(), 1e300);
        std::fill(umax.begin(), umax.end(), -1e300);
        std::fill(vmax.begin(), vmax.end(), -1e300);
        for (uint32_t w = 0; w < W; ++w) {
            const uint32_t isl = wedgeIsland[w];
            // One non-finite coordinate would spoil the whole box, so it is left out here; the
            // triangles using it are caught by the area test.
            if (!live(isl) || !std::isfinite(u[w]) || !std::isfinite(v[w])) continue;
            umin[isl] = std::min(umin[isl], u[w]);
            umax[isl] = std::max(umax[isl], u[w]);
            vmin[isl] = std::min(vmin[isl], v[w]);
            vmax[isl] = std::max(vmax[isl], v[w]);
        }
        for (uint32_t i = 0; i < I; ++i) {
            if (umax[i] >= umin[i]) {
                // The squared longer side makes the area threshold follow the size of the island
                // in UV space.
                const double side = std::max(umax[i] - umin[i], vmax[i] - vmin[i]);
                islandScale[i] = std::max(side * side, 1e-12);
            } else {
                islandScale[i] = 1.0;
            }
        }
        // Must come before both searches, because triangles and crossings mark the same seed
        // array.
        std::fill(seed.begin(), seed.end(), 0);
        defTris = 0;
        for (uint32_t t = 0; t < F; ++t) {
            const uint32_t isl = islandOfTri(t);
            if (!live(isl)) continue;
            const uint32_t a = f0[t], b = f1[t], c = f2[t];
            const double A2 = (u[b] - u[a]) * (v[c] - v[a]) - (u[c] - u[a]) * (v[b] - v[a]);
            // A2 is twice the signed area, so flipped triangles are negative and collapsed ones
            // near zero. At side 100 the scale is 1e4 and the threshold 1e-10; at side 1 the
            // relative part is 1e-14 and the floor of 2e-14 applies.
            if (!std::isfinite(A2) || A2 <= std::max(1e-14 * islandScale[isl], 2e-14)) {
                seed[a] = seed[b] = seed[c] = 1;
                ++defTris;
                if (defective) (*defective)[isl] = 1;
            }
        }
        cross = 0;
        for (uint32_t i = 0; i < I; ++i) {
            // A closed loop of three edges is a triangle, whose sides cannot cross, so the search
            // starts at four edges.
            if (!live(i) || boundaries[i].size() < 4 || !(umax[i] >= umin[i])) continue;
            const uint32_t c = DetectIslandBoundaryCrossings(boundaries[i], W, u, v, umin[i], umax[i], vmin[i],
                                                             vmax[i], scratchA, scratchB, &seed);
            cross += c;
            if (c && defective) (*defective)[i] = 1;
        }
    };

    StampSet triStamp, wedgeStamp;
    triStamp.Resize(F);
    wedgeStamp.Resize(W);
    // Entries are valid only where wedgeStamp holds the wedge in the current sweep; they are
    // zeroed on first touch and never cleared as a whole.
    std::vector<uint32_t> bowtieCount(W, 0);
    for (int pass = 0; pass < 3; ++pass) {
        uint32_t defTris = 0, cross = 0;
        if (budget.totalSolves >= kCallBudget) {
            // Only islands that still hold a defect go to their fallback;
            // islands whose patches were accepted keep their repair.
            std::vector<uint8_t> defective(I, 0);
            // Measured anew because the patches accepted in the previous pass have changed u and
            // v.
            findDefects(defTris, cross, &defective);
            for (uint32_t i = 0; i < I; ++i)
                if (live(i) && defective[i]) giveUp(i);
            break;
        }
        findDefects(defTris, cross, nullptr);
        // Only live islands are counted, so islands already given up do not keep the passes
        // running.
        if (defTris == 0 && cross == 0) break;

        // Region growth.
        std::vector<uint32_t> growth;
        // The region is rebuilt from the new seeds in each pass and does not extend that of the
        // pass before.
        std::fill(region.begin(), region.end(), 0);
        for (uint32_t w = 0; w < W; ++w)
            if (seed[w]) {
                region[w] = 1;
                growth.push_back(w);
            }
        const int hops = kHops[pass];
        for (int h = 0; h < hops; ++h) {
            // The length is fixed before the walk, so wedges appended in this hop wait for the
            // next one. Without this a single hop could run through the whole island.
            const size_t end = growth.size();
            for (size_t gi = 0; gi < end; ++gi) {
                const uint32_t w = growth[gi];
                for (uint32_t k = adjOff[w]; k < adjOff[w + 1]; ++k) {
                    const uint32_t t = adj[k];
                    const uint32_t c[3] = {f0[t], f1[t], f2[t]};
                    for (uint32_t x : c)
                        if (!region[x]) {
                            region[x] = 1;
                            growth.push_back(x);
                        }
                }
            }
        }

        // Patches.
        std::fill(patchId.begin(), patchId.end(), -1);
        std::vector<std::vector<uint32_t>> patches;
        std::vector<uint32_t> queue, tris;
        for (uint32_t w0 : growth) {
            if (patchId[w0] >= 0 || !live(wedgeIsland[w0])) continue;
            const uint32_t isl = wedgeIsland[w0];
            // The number becomes the patch's index only if the patch is kept; otherwise the next
            // patch takes it again.
            const int32_t k = int32_t(patches.size());
            queue.clear();
            patchId[w0] = k;
            queue.push_back(w0);
            bool tooLarge = false;
            for (size_t qi = 0; qi < queue.size() && !tooLarge; ++qi) {
                const uint32_t w = queue[qi];
                for (uint32_t a = adjOff[w]; a < adjOff[w + 1] && !tooLarge; ++a) {
                    const uint32_t t = adj[a];
                    const uint32_t c[3] = {f0[t], f1[t], f2[t]};
                    for (uint32_t x : c)
                        if (region[x] && patchId[x] < 0) {
                            patchId[x] = k;
                            queue.push_back(x);
                            // The wedge that brings the queue to 1537 stops the flood, and the
                            // whole island is given up, not just this patch.
                            if (queue.size() > kMaxPatchWedges) {
                                tooLarge = true;
                                break;
                            }
                        }
                }
            }
            if (tooLarge) {
                giveUp(isl);
                continue;
            }
            tris.clear();
            triStamp.Next();
            for (uint32_t w : queue)
                for (uint32_t a = adjOff[w]; a < adjOff[w + 1]; ++a) {
                    const uint32_t t = adj[a];
                    if (triStamp.Has(t)) continue;
                    // A triangle belongs to the patch only with all three corners in it, so one
                    // with two region corners links them but stays out. The stamp keeps a triangle
                    // reached from several corners from being added twice, and it stays in force
                    // for the sweeps below.
                    if (patchId[f0[t]] == k && patchId[f1[t]] == k && patchId[f2[t]] == k) {
                        triStamp.Set(t);
                        tris.push_back(t);
                    }
                }
            std::sort(tris.begin(), tris.end());
            if (tris.size() > kMaxPatchTris) {
                giveUp(isl);
                continue;
            }
            // Bowtie repair: a wedge where three or more patch boundary
            // edges meet takes all its triangles into the patch.
            bool final = false, drop = false;
            // Added triangles change the patch boundary and can create new pinched wedges, so the
            // edges are counted again in each sweep.
            for (int sweep = 0; sweep < 6; ++sweep) {
                std::vector<uint64_t> keys;
                keys.reserve(tris.size() * 3);
                for (uint32_t t : tris) {
                    const uint32_t c[3] = {f0[t], f1[t], f2[t]};
                    for (int e = 0; e < 3; ++e) {
                        const uint32_t a = c[e], b = c[(e + 1) % 3];
                        keys.push_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b));
                    }
                }
                std::sort(keys.begin(), keys.end());
                wedgeStamp.Next();
                std::vector<uint32_t> touched;
                bool anyBoundary = false;
                for (size_t i = 0; i < keys.size();) {
                    size_t j = i + 1;
                    while (j < keys.size() && keys[j] == keys[i]) ++j;
                    // Edges used once within the patch are its boundary, whether they lie on the
                    // island's border or on the cut through its interior.
                    if (j - i == 1) {
                        anyBoundary = true;
                        for (uint32_t x : {uint32_t(keys[i] >> 32), uint32_t(keys[i] & 0xFFFFFFFFu)}) {
                            if (!wedgeStamp.Has(x)) {
                                wedgeStamp.Set(x);
                                bowtieCount[x] = 0;
                                touched.push_back(x);
                            }
                            ++bowtieCount[x];
                        }
                    }
                    i = j;
                }
                size_t added = 0;
                if (anyBoundary) {
                    std::sort(touched.begin(), touched.end());
                    for (uint32_t x : touched) {
                        // A simple boundary passes through a wedge with two edges, while two fans
                        // that touch only at that wedge give four.
                        if (bowtieCount[x] < 3) continue;
                        for (uint32_t a = adjOff[x]; a < adjOff[x + 1]; ++a) {
                            const uint32_t t = adj[a];
                            // The new triangles are recorded by stamp and list only, and patchId
                            // stays as it was. A pinched wedge whose triangles are all in the
                            // patch already adds nothing, so a pinch in the island's own border
                            // does not keep the sweeps going.
                            if (triStamp.Has(t)) continue;
                            triStamp.Set(t);
                            tris.push_back(t);
                            ++added;
                        }
                    }
                }
                if (added == 0) {
                    if (tris.size() > kMaxPatchTris) drop = true;
                    else final = true;
                    break;
                }
                std::sort(tris.begin(), tris.end());
                if (tris.size() > kMaxPatchTris) {
                    drop = true;
                    break;
                }
            }
            if (drop) {
                giveUp(isl);
                continue;
            }
            (void)final;  // after six growing sweeps the patch is final as it is
            // Empty patches are not stored, which the use of patch.front() in the solve loop
            // relies on.
            if (!tris.empty()) patches.push_back(tris);
        }
        if (verbose) {
            std::printf("  [PATCH-SCAFFOLD] pass=%d hops=%d def_tris=%u cross=%u patches=%zu\n", pass, hops,
                        defTris, cross, patches.size());
            std::fflush(stdout);
        }

        for (const auto& patch : patches) {
            const uint32_t isl = islandOfTri(patch.front());
            // The island may have been given up by an earlier patch of this pass, after this one
            // was collected.
            if (isl >= I || islandDone[isl]) continue;
            if (budget.totalSolves >= kCallBudget) {
                giveUp(isl);
                continue;
            }
            PatchScaffold sc;
            PatchOutcome out =
                BuildPatchScaffold(patch, src, u, v, islandScale[isl], directedKeys, budget, sc);
            // Only a scaffold that was built goes on to the solve; other outcomes of the build
            // fall through to the switch unchanged.
            if (out == PatchOutcome::Built) out = RelaxPatchScaffold(sc, budget);
            switch (out) {
            case PatchOutcome::Skipped:
            case PatchOutcome::Built:
                break;
            case PatchOutcome::TooLarge:
                giveUp(isl);
                break;
            case PatchOutcome::StartNotClean:
                // In the first two passes a wider region gets another try. In the last one only
                // the fallback flag is set, not islandDone, so other patches of the same island
                // are still solved.
                if (pass == 2) fallback[isl] = 1;
                break;
            case PatchOutcome::Accepted:
                // This is the only place that writes u and v, so a patch with any other outcome
                // leaves the layout as it was. Local point i belongs to wedge localWedges[i], and
                // only the first localCount points are copied.
                for (uint32_t i = 0; i < sc.localCount; ++i) {
                    const uint32_t w = sc.localWedges[i];
                    u[w] = sc.uv[i].first;
                    v[w] = sc.uv[i].second;
                }
                modified = true;
                if (islandChanged) (*islandChanged)[isl] = 1;
                break;
            case PatchOutcome::Rejected:
                // While both budgets last, a rejected island stays live and meets the next pass
                // with more hops, which gives the solve more room around the defect.
                if (budget.patchSolves >= kPatchBudget || budget.totalSolves >= kCallBudget || pass == 2)
                    giveUp(isl);
                break;
            }
        }
    }
    if (verbose) {
        const double ms =
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                       .count()) /
            1e6;
        std::printf("  [PATCH-SCAFFOLD] done modified=%d time=%.1f ms\n", modified ? 1 : 0, ms);
        std::fflush(stdout);
    }
    return modified;
}

}  // namespace slim_tier3
