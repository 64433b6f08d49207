/*
 * Shifts the borders between neighbouring charts onto cheaper edges by rewriting `face_chart`.
 * Each pass lists the chart pairs that share a usable edge; for a pair, `cutPair` grows a band of
 * faces around the common border, pins the outer faces to their present charts and takes a minimum
 * cut between them. A cut that is clearly cheaper and keeps both sides connected is stored in a
 * PairCut and applied in pair order. Version counters per chart tell whether a stored result still
 * matches the current charts, which lets several pairs be cut ahead in parallel.
 */
#include "core/seams/stages/stage3b_border_cut.h"

#include <algorithm>

#include <omp.h>

#include "core/seams/stages/chart_ids.h"
#include "platform/platform_out_of_memory.h"

namespace vadura_didaru {

namespace {

// An edge between two charts, stored with a < b so that both directions of a border fall under the
// same pair.
struct PairRecord {
    int32_t a, b;
    uint32_t edge;
};

}  // namespace

// The `solver` passed in does no cutting here: its `cancel` is copied into the solver of each
// scratch, and those do the work.
void RunStage3B_GraphMinCut(WorkingMesh& mesh, DinicMinCut& solver, const SeamStageTuning& tuning,
                            const std::vector<uint8_t>* protected_edges) {
    const uint32_t F = mesh.num_faces, E = mesh.num_edges;
    if (F == 0 || E == 0) return;
    const bool hard = tuning.hard_surface;
    const float Y = hard ? 0.04f : 0.08f;
    const uint32_t maxBand = hard ? 4096 : 16384;
    const uint32_t depthLimit = hard ? 3 : 9;
    const int passes = hard ? 2 : 3;

    auto usable = [&](uint32_t e) { return e < E && (mesh.edge_flags[e] & kEdgeBarrierMask) == 0; };
    auto isProtected = [&](uint32_t e) {
        return protected_edges && e < protected_edges->size() && (*protected_edges)[e] != 0;
    };
    auto other = [&](uint32_t e, uint32_t f) { return mesh.edge_face0[e] == f ? mesh.edge_face1[e] : mesh.edge_face0[e]; };
    // The length term favours short borders. Length 2 with cut cost 0.5 gives 0.08 * 2 + 0.5 =
    // 0.66, or 0.58 on a hard surface. The floor keeps every arc's capacity positive.
    auto cost = [&](uint32_t e) { return std::max(1e-6f, Y * mesh.edge_length[e] + mesh.edge_cut_cost[e]); };

    // A pair's cut reads of the chart ids only whether a face lies in one of
    // its two charts, and moves faces between those two only. So the pairs
    // of a pass are cut side by side, each on its own scratch, and taken in
    // pair order: a result stays good while neither of its charts has moved
    // a face since it was found, else the pair is cut again on the current
    // charts, exactly as one pair after the other would see them.
    struct Scratch {
        // Maps a face to its position in `band`, with -1 for faces outside; between cuts every
        // entry must be -1. `depth`, `label` and `sideA` run parallel to `band`, while `queue`
        // holds face ids.
        std::vector<int32_t> bandIndex;
        GenerationStamps stamp;
        std::vector<uint32_t> band, depth, queue;
        std::vector<uint8_t> label, sideA;
        DinicMinCut solver;
    };
    struct PairCut {
        bool found = false;  // evaluated at versions verA, verB
        uint32_t verA = 0, verB = 0;
        bool moves = false;  // faces change chart when it is taken
        std::vector<uint32_t> band;
        std::vector<uint8_t> sideA;
    };

    // Cuts the band around the border of pr; fills `out` (moves, band, sides).
    auto cutPair = [&](const PairRecord& pr, Scratch& sc, PairCut& out) {
        std::vector<int32_t>& bandIndex = sc.bandIndex;
        std::vector<uint32_t>&band = sc.band, &depth = sc.depth, &queue = sc.queue;
        std::vector<uint8_t>&label = sc.label, &sideA = sc.sideA;
        DinicMinCut& cut = sc.solver;
        out.moves = false;
        out.band.clear();
        out.sideA.clear();
        // Visits each band edge once: from the face of the smaller id. The
        // network takes a face's arcs in this order, face by face.
        auto forBandEdgesOf = [&](uint32_t i, auto&& visit) {
            const uint32_t f = band[i];
            for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
                const uint32_t e = mesh.face_corner_edges[k];
                // A protected edge gets no arc and no cost, so a border may run along it without
                // being charged. Band growth and `connected` still cross it.
                if (!usable(e) || isProtected(e)) continue;
                const uint32_t h = other(e, f);
                if (h >= F || bandIndex[h] < 0 || h < f) continue;
                visit(i, uint32_t(bandIndex[h]), e);
            }
        };
        auto forBandEdges = [&](auto&& visit) {
            for (uint32_t i = 0; i < band.size(); ++i) forBandEdgesOf(i, visit);
        };
        // Floods one side of the proposed cut from `first` and fails if a band face of that side
        // stays unreached. Paths outside the band do not count, so a side joined only out there is
        // refused. `queue` can be reused because the band is complete by then.
        auto connected = [&](bool wantA, uint32_t first) {
            sc.stamp.Next();
            queue.clear();
            queue.push_back(first);
            sc.stamp.Mark(first);
            for (size_t q = 0; q < queue.size(); ++q) {
                const uint32_t f = queue[q];
                for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1]; ++k) {
                    const uint32_t e = mesh.face_corner_edges[k];
                    if (!usable(e)) continue;
                    const uint32_t h = other(e, f);
                    if (h >= F || bandIndex[h] < 0 || sc.stamp.Marked(h)) continue;
                    if ((sideA[uint32_t(bandIndex[h])] != 0) != wantA) continue;
                    sc.stamp.Mark(h);
                    queue.push_back(h);
                }
            }
            for (uint32_t i = 0; i < band.size(); ++i)
                if ((sideA[i] != 0) == wantA && !sc.stamp.Marked(band[i])) return false;
            return true;
        };
        const int32_t A = pr.a, B = pr.b;
        band.clear();
        depth.clear();
        queue.clear();
        auto add = [&](uint32_t f, uint32_t d) {
            bandIndex[f] = int32_t(band.size());
            band.push_back(f);
            depth.push_back(d);
            queue.push_back(f);
        };
        // Runs on every exit, early returns included, and resets just the entries this band set
        // instead of all F. It reads `band`, which must therefore stay intact until then.
        struct ClearBand {
            Scratch& sc;
            ~ClearBand() {
                for (uint32_t f : sc.band) sc.bandIndex[f] = -1;
            }
        } clearBand{sc};
        for (uint32_t e = 0; e < E; ++e) {
            if (!usable(e)) continue;
            const uint32_t f0 = mesh.edge_face0[e], f1 = mesh.edge_face1[e];
            if (f0 >= F || f1 >= F) continue;
            const int32_t c0 = mesh.face_chart[f0], c1 = mesh.face_chart[f1];
            if (!((c0 == A && c1 == B) || (c0 == B && c1 == A))) continue;
            if (bandIndex[f0] < 0) add(f0, 0);
            if (bandIndex[f1] < 0) add(f1, 0);
        }
        if (band.size() <= 3) return;
        for (size_t q = 0; q < queue.size(); ++q) {
            // Tested before a face is expanded, so the band can exceed the limit by that face's
            // neighbours; the border faces themselves are taken in without a limit.
            if (band.size() >= maxBand) break;
            const uint32_t g = queue[q];
            const uint32_t d = depth[uint32_t(bandIndex[g])];
            if (d >= depthLimit) continue;
            for (uint32_t k = mesh.face_vert_offsets[g]; k < mesh.face_vert_offsets[size_t(g) + 1]; ++k) {
                const uint32_t e = mesh.face_corner_edges[k];
                if (!usable(e)) continue;
                const uint32_t h = other(e, g);
                // Growth stays within the chart of the face it starts from, so no third chart
                // enters the band.
                if (h < F && mesh.face_chart[h] == mesh.face_chart[g] && bandIndex[h] < 0) add(h, d + 1);
            }
        }
        const uint32_t n = uint32_t(band.size());
        label.assign(n, 0);
        bool any1 = false, any2 = false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t f = band[i];
            // Pins the rim of the band, so the cut cannot detach it from the rest of its chart or
            // shift a border with a third chart. With a depth limit of 3, a face at depth 3 is
            // pinned, and so is one at depth 1 that touches a third chart.
            bool terminal = depth[i] == depthLimit;
            for (uint32_t k = mesh.face_vert_offsets[f]; k < mesh.face_vert_offsets[size_t(f) + 1] && !terminal; ++k) {
                const uint32_t e = mesh.face_corner_edges[k];
                if (!usable(e)) continue;
                const uint32_t h = other(e, f);
                if (h >= F) continue;
                const int32_t ch = mesh.face_chart[h];
                if ((ch != A && ch != B) || bandIndex[h] < 0) terminal = true;
            }
            if (!terminal) continue;
            label[i] = mesh.face_chart[f] == A ? 1 : 2;
            any1 |= label[i] == 1;
            any2 |= label[i] == 2;
        }
        auto deepestOf = [&](int32_t chart) -> int64_t {
            int64_t best = -1;
            for (uint32_t i = 0; i < n; ++i)
                if (mesh.face_chart[band[i]] == chart && (best < 0 || depth[i] >= depth[size_t(best)])) best = i;
            return best;
        };
        // A chart lying wholly inside the band may have no pinned face. The source would then have
        // no arc, and the cheapest cut would give the entire chart away, so its deepest face is
        // pinned.
        if (!any1) {
            const int64_t i = deepestOf(A);
            if (i < 0) return;
            label[size_t(i)] = 1;
        }
        if (!any2) {
            const int64_t i = deepestOf(B);
            if (i < 0) return;
            label[size_t(i)] = 2;
        }
        float X = 0.0f;
        double oldCost = 0.0;
        forBandEdges([&](uint32_t i, uint32_t j, uint32_t e) {
            X = std::max(X, cost(e));
            if (mesh.face_chart[band[i]] != mesh.face_chart[band[j]]) oldCost += cost(e);
        });
        const int32_t source = int32_t(n), sink = int32_t(n) + 1;
        cut.Reset(int(n) + 2);
        // Cutting a pin costs at least as much as a thousand of the dearest band edges: X = 2
        // gives 1e6, X = 5000 gives 5e6.
        const float K = std::max(1000.0f * X, 1e6f);
        for (uint32_t i = 0; i < n; ++i) {
            if (label[i] == 1) cut.AddDirectedEdge(source, int(i), K);
            else if (label[i] == 2) cut.AddDirectedEdge(int(i), sink, K);
            forBandEdgesOf(i, [&](uint32_t a, uint32_t b, uint32_t e) { cut.AddUndirectedEdge(int(a), int(b), cost(e)); });
        }
        // The same cut as the level-graph phases; on bands of thousands of
        // faces the kept search trees need a fraction of their work.
        cut.ComputeMaxFlowSearchTrees(source, sink);
        sideA.assign(n, 0);
        int64_t firstA = -1, firstB = -1;
        for (uint32_t i = 0; i < n; ++i) {
            // A non-negative level marks a node on the source side, which stands for chart A.
            sideA[i] = cut.level[i] >= 0;
            if (sideA[i] && firstA < 0) firstA = band[i];
            if (!sideA[i] && firstB < 0) firstB = band[i];
        }
        double newCost = 0.0;
        forBandEdges([&](uint32_t i, uint32_t j, uint32_t e) {
            if (sideA[i] != sideA[j]) newCost += cost(e);
        });
        // The new border must save more than half a percent, which keeps borders of nearly equal
        // cost from swapping back and forth. With an old cost of 10, 9.96 is refused, while 9.94
        // goes on to the connectivity checks.
        if (firstA >= 0 && firstB >= 0 && newCost < 0.995 * oldCost && connected(true, uint32_t(firstA)) &&
            connected(false, uint32_t(firstB))) {
            for (uint32_t i = 0; i < n; ++i)
                if (mesh.face_chart[band[i]] != (sideA[i] ? A : B)) out.moves = true;
            if (out.moves) {
                out.band = band;
                out.sideA = sideA;
            }
        }
    };

    // Inside an existing parallel region one thread is used, which avoids a nested team. Each
    // thread owns a scratch with arrays of F entries, so memory grows with both.
    const int threads = std::max(1, omp_in_parallel() ? 1 : omp_get_max_threads());
    std::vector<Scratch> scratch(static_cast<size_t>(threads));
    for (Scratch& sc : scratch) {
        sc.bandIndex.assign(F, -1);
        sc.stamp.Resize(F);
        sc.solver.cancel = solver.cancel;
    }
    std::vector<PairRecord> records;
    std::vector<PairCut> cuts;
    std::vector<uint32_t> version, wave;
    std::vector<uint8_t> blocked;

    for (int pass = 0; pass < passes; ++pass) {
        records.clear();
        int32_t top = -1;
        for (uint32_t e = 0; e < E; ++e) {
            if (!usable(e)) continue;
            const uint32_t f0 = mesh.edge_face0[e], f1 = mesh.edge_face1[e];
            if (f0 >= F || f1 >= F) continue;
            const int32_t a = mesh.face_chart[f0], b = mesh.face_chart[f1];
            if (a < 0 || b < 0 || a == b) continue;
            records.push_back({std::min(a, b), std::max(a, b), e});
            top = std::max(top, std::max(a, b));
        }
        if (records.empty()) return;
        // Sorting brings a pair's edges together and the erase keeps one record for each: (1,3),
        // (1,2), (1,3) become (1,2), (1,3). Results are applied in this same order.
        std::sort(records.begin(), records.end(), [](const PairRecord& x, const PairRecord& y) {
            return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : x.edge < y.edge;
        });
        records.erase(std::unique(records.begin(), records.end(),
                                  [](const PairRecord& x, const PairRecord& y) { return x.a == y.a && x.b == y.b; }),
                      records.end());
        const size_t P = records.size();
        cuts.assign(P, {});
        version.assign(size_t(top) + 1, 0);
        blocked.assign(size_t(top) + 1, 0);
        auto stale = [&](size_t j) {
            const PairCut& c = cuts[j];
            return !c.found || c.verA != version[size_t(records[j].a)] || c.verB != version[size_t(records[j].b)];
        };
        auto evaluate = [&](size_t j, Scratch& sc) {
            cutPair(records[j], sc, cuts[j]);
            cuts[j].found = true;
            cuts[j].verA = version[size_t(records[j].a)];
            cuts[j].verB = version[size_t(records[j].b)];
        };
        bool changed = false;
        for (size_t i = 0; i < P; ++i) {
            if (stale(i)) {
                // The pairs from i on whose charts no earlier pair is known
                // to move; one not yet cut counts as still, which a wrong
                // guess only costs a second cut.
                wave.clear();
                std::fill(blocked.begin(), blocked.end(), 0);
                // `blocked` has just been cleared, so a stale pair i always joins the wave and is
                // current when applied. If (0,1), (0,2) and (3,4) are cut together and (0,1) moves
                // faces, (0,2) is cut again, while (3,4) is used as found.
                for (size_t j = i; j < P && (threads > 1 || j == i); ++j) {
                    const size_t a = size_t(records[j].a), b = size_t(records[j].b);
                    const bool st = stale(j);
                    if (st && !blocked[a] && !blocked[b]) wave.push_back(uint32_t(j));
                    if (!st && cuts[j].moves) blocked[a] = blocked[b] = 1;
                }
                const int64_t count = int64_t(wave.size());
                // During a wave the cuts only read `face_chart` and `version`; each writes its own
                // `cuts` entry and its thread's scratch. Nothing may be applied to the mesh before
                // the wave has ended.
                if (threads > 1 && count > 1 && F >= 4096) {
                    // An exception must not leave the body of an OpenMP loop, so each cut runs
                    // through this object and a failed allocation is raised after the team has
                    // finished.
                    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
                    for (int64_t w = 0; w < count; ++w) outOfMemory.Run([&] {
                        evaluate(wave[size_t(w)], scratch[size_t(omp_get_thread_num())]);
                    });
                    outOfMemory.ThrowIfRanOut();
                } else {
                    for (int64_t w = 0; w < count; ++w) evaluate(wave[size_t(w)], scratch[0]);
                }
            }
            PairCut& c = cuts[i];
            if (!c.moves) continue;
            const int32_t A = records[i].a, B = records[i].b;
            for (size_t k = 0; k < c.band.size(); ++k) mesh.face_chart[c.band[k]] = c.sideA[k] ? A : B;
            // Makes the stored results of later pairs that involve A or B stale, so they are cut
            // again before use.
            ++version[size_t(A)];
            ++version[size_t(B)];
            changed = true;
        }
        // With no face moved, another pass would meet the same pairs and reach the same cuts.
        if (!changed) break;
    }
}

}  // namespace vadura_didaru
