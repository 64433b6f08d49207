/*
 * Runs a worklist over the faces on region borders and relabels them one at a time, in place, so
 * each decision already sees the moves made before it. RelaxRegionLabels builds the first list,
 * then the sweeps and the majority passes take turns on the same pair of lists. Both change labels
 * through TryMove alone, which keeps the region sizes in step and queues the surroundings of each
 * move for the next pass. The region normals are read but not recomputed here, so a region is
 * judged by the normal it had on entry.
 */
#include "core/seams/zidarozu/zidarozu_potts.h"

#include <algorithm>
#include <cmath>

#include "core/compute/compute_progress.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/analysis/seam_blocks.h"

namespace vadura_didaru {

// Collects the distinct faces labelled L that share a corner with u, leaving u out, then floods
// from the first across shared edges and checks that the flood met them all. False also means no
// such face exists or the star is too large to hold, so the caller refuses the move in those cases
// too.
bool IsLabelStarConnected(const ZidarState& s, uint32_t u, int32_t L) {
    const std::vector<uint32_t>& off = s.selection->poly_loop_offsets;
    if (size_t(u) + 1 >= off.size()) return false;
    const uint32_t b = off[u], e = off[size_t(u) + 1];
    if (e < b + 3 || e - b > 16) return false;
    const PrecomputedHighMesh& pre = *s.pre;
    const std::vector<int32_t>& lv = *s.mesh->loop_verts;
    uint32_t star[64];
    int n = 0;
    for (uint32_t l = b; l < e; ++l) {
        if (l >= lv.size()) return false;
        const int32_t v = lv[l];
        if (v < 0 || uint32_t(v) >= pre.num_verts || size_t(v) + 1 >= pre.vert_edge_offsets.size()) continue;
        for (uint32_t k = pre.vert_edge_offsets[size_t(v)]; k < pre.vert_edge_offsets[size_t(v) + 1]; ++k) {
            const uint32_t edge = pre.vert_edges[k];
            if (edge >= s.E) continue;
            for (uint32_t g : {pre.edge_poly0[edge], pre.edge_poly1[edge]}) {
                if (g >= s.F || g == u || s.labels[g] != L) continue;
                // Neighbouring corners share edges and a face can touch several corners, so the
                // same face turns up repeatedly; a duplicate would make n larger than the flood
                // can reach.
                if (std::find(star, star + n, g) != star + n) continue;
                if (n == 64) return false;
                star[n++] = g;
            }
        }
    }
    if (n == 0) return false;
    uint8_t seen[64] = {};
    uint32_t queue[64];
    int head = 0, tail = 0, visited = 1;
    queue[tail++] = 0;
    seen[0] = 1;
    while (head < tail) {
        const uint32_t h = star[queue[head++]];
        for (uint32_t k = s.adjOffsets[h]; k < s.adjOffsets[h + 1]; ++k) {
            const uint32_t g = s.adjFaces[k];
            if (s.labels[g] != L) continue;
            const int idx = int(std::find(star, star + n, g) - star);
            // u carries L itself when its own region is tested, yet it is not in the star and is
            // dropped here; counting it would join pieces that hang together only through u. Faces
            // of L farther out are dropped too. The idx == n test must come first, since idx can
            // be 64, one past the end of seen.
            if (idx == n || seen[idx]) continue;
            seen[idx] = 1;
            queue[tail++] = uint32_t(idx);
            ++visited;
        }
    }
    return visited == n;
}

namespace {

// State shared by the passes. stamp[f] == counter means f is already in next; stamps start at 0
// and counter at 1, so nothing counts as queued at first.
struct PottsRun {
    ZidarState& s;
    const PottsInputs& in;
    float beta, lenScale;
    std::vector<uint32_t> regionSize;
    std::vector<uint32_t> cur, next;
    std::vector<int32_t> stamp;
    int32_t counter = 1;

    PottsRun(ZidarState& state, const PottsInputs& inputs, float b, float l)
        : s(state), in(inputs), beta(b), lenScale(l) {}

    void Enqueue(uint32_t f) {
        if (stamp[f] == counter) return;
        stamp[f] = counter;
        next.push_back(f);
    }
    // Cost of u under label X, with its neighbours as they are now. For unit normals the first
    // term runs from 0 to the face's area, and lenScale turns the border length into an area as
    // well. An unlabelled neighbour counts as border for every X, so it does not favour any
    // candidate.
    float Energy(uint32_t u, int32_t X) const {
        const PrecomputedHighMesh& pre = *s.pre;
        float border = 0.0f;
        for (uint32_t k = s.adjOffsets[u]; k < s.adjOffsets[u + 1]; ++k)
            if (s.labels[s.adjFaces[k]] != X) border += pre.edge_length[s.adjEdges[k]] * (*in.edgeWeight)[s.adjEdges[k]];
        return 0.5f * s.faceArea[u] * (1.0f - Dot((*in.faceNormals)[u], s.regionNormals[size_t(X)])) +
               beta * lenScale * border;
    }
    // Vetoes a move from a region u fits well (within about 41 degrees) to one it fits badly
    // (beyond about 63 degrees). Dots of 0.9 and 0.3 are blocked; 0.7 and 0.3 are not.
    bool Guarded(uint32_t u, int32_t D, int32_t X) const {
        const Vec3f& g = (*in.guardNormals)[u];
        return Dot(g, s.regionNormals[size_t(D)]) > 0.75f && Dot(g, s.regionNormals[size_t(X)]) < 0.45f;
    }
    int Candidates(uint32_t u, int32_t D, int32_t* out) const {
        int n = 0;
        for (uint32_t k = s.adjOffsets[u]; k < s.adjOffsets[u + 1] && n < 8; ++k) {
            const int32_t x = s.labels[s.adjFaces[k]];
            if (x < 0 || x == D || std::find(out, out + n, x) != out + n) continue;
            out[n++] = x;
        }
        return n;
    }
    // Both regions must pass the star test before anything is written. A move changes the border
    // length seen by u and its neighbours, so these are looked at again in the next pass.
    bool TryMove(uint32_t u, int32_t D, int32_t T) {
        if (!IsLabelStarConnected(s, u, D) || !IsLabelStarConnected(s, u, T)) return false;
        s.labels[u] = T;
        --regionSize[size_t(D)];
        ++regionSize[size_t(T)];
        Enqueue(u);
        for (uint32_t k = s.adjOffsets[u]; k < s.adjOffsets[u + 1]; ++k) Enqueue(s.adjFaces[k]);
        return true;
    }
    // Raising counter makes all old stamps stale at once, without clearing the array.
    void BeginPass() {
        next.clear();
        ++counter;
    }

    void Sweeps(int n) {
        for (int it = 0; it < n; ++it) {
            if (cur.empty() || s.Cancelled()) return;
            BeginPass();
            bool changed = false;
            for (uint32_t u : cur) {
                const int32_t D = s.labels[u];
                // A region's last face stays put, so no region is emptied and the label numbering
                // stays valid.
                if (D < 0 || regionSize[size_t(D)] < 2 || s.adjOffsets[u] == s.adjOffsets[u + 1]) continue;
                int32_t cand[8];
                const int nc = Candidates(u, D, cand);
                if (nc == 0) continue;
                int32_t best = D;
                float bestE = Energy(u, D);
                for (int i = 0; i < nc; ++i) {
                    if (Guarded(u, D, cand[i])) continue;
                    const float e = Energy(u, cand[i]);
                    // A tie keeps the current label, so a face does not flip between equal
                    // choices. The comparison is in double because a float would often round the
                    // 1e-9 away.
                    if (double(e) < double(bestE) - 1e-9) {
                        best = cand[i];
                        bestE = e;
                    }
                }
                if (best != D && TryMove(u, D, best)) changed = true;
            }
            // No move means next is empty; returning before the swap leaves cur filled for the
            // pass that follows.
            if (!changed) return;
            cur.swap(next);
        }
    }

    // Decides by shared border length alone, without the energy, so a move here may raise it.
    void Majority() {
        const PrecomputedHighMesh& pre = *s.pre;
        for (int pass = 0; pass < 4; ++pass) {
            if (cur.empty() || s.Cancelled()) return;
            BeginPass();
            bool changed = false;
            for (uint32_t u : cur) {
                const int32_t D = s.labels[u];
                if (D < 0 || regionSize[size_t(D)] <= 1 || s.adjOffsets[u] == s.adjOffsets[u + 1]) continue;
                int32_t cand[8];
                int count[8] = {};
                float len[8] = {};
                int nc = 0, n = 0;
                float total = 0.0f;
                for (uint32_t k = s.adjOffsets[u]; k < s.adjOffsets[u + 1]; ++k) {
                    const int32_t x = s.labels[s.adjFaces[k]];
                    if (x < 0) continue;
                    const float l = pre.edge_length[s.adjEdges[k]];
                    ++n;
                    total += l;
                    if (x == D) continue;
                    int i = int(std::find(cand, cand + nc, x) - cand);
                    if (i == nc) {
                        if (nc == 8) continue;
                        cand[nc++] = x;
                    }
                    ++count[i];
                    len[i] += l;
                }
                if (nc == 0 || !(total > 1e-20f)) continue;
                const float t = 0.6f * total;
                int32_t T = -1;
                float bestLen = 0.0f;
                for (int i = 0; i < nc; ++i) {
                    if (Guarded(u, D, cand[i])) continue;
                    // A label needs 60 % of the labelled border, or two of exactly three labelled
                    // neighbours. With edges 1, 1 and 2, a label across both short ones has 2 of
                    // 4, under the 2.4 needed, but qualifies by count.
                    const bool qualifies = len[i] >= t || (n == 3 && count[i] > 1);
                    if (qualifies && len[i] > bestLen) {
                        T = cand[i];
                        bestLen = len[i];
                    }
                }
                if (T >= 0 && TryMove(u, D, T)) changed = true;
            }
            if (!changed || pass == 3) return;
            cur.swap(next);
        }
    }
};

}  // namespace

void RelaxRegionLabels(ZidarState& s, const PottsInputs& in, int sweeps, bool topologySafePasses) {
    if (s.regionNormals.size() <= 1) return;
    // The border weight runs from 1.25 at straightness 0 to 5 at 1.
    PottsRun run(s, in, 1.25f + 3.75f * std::clamp(s.config->straightness, 0.0f, 1.0f),
                 std::max(s.pre->mean_edge_length, 1e-12f));
    const size_t C = s.regionNormals.size();
    run.regionSize.assign(C, 0);
    run.stamp.assign(s.F, 0);
    run.cur.reserve(s.F / 8 + 64);
    run.next.reserve(s.F / 8 + 64);
    // The region sizes and the first worklist (the border faces in face
    // order) from blocks of faces side by side, each block counting and
    // listing its own; the blocks are met in order. Past a million cells
    // of block counts the sizes are counted in one pass instead. The
    // sweeps that follow stay one chain: each move changes what the next
    // face sees.
    {
        const int64_t blocks = SeamBlockCount(s.F);
        const bool blockCounts = size_t(blocks) * C <= (size_t(1) << 20);
        std::vector<std::vector<uint32_t>> border(static_cast<size_t>(blocks));
        std::vector<uint32_t> sizes(blockCounts ? size_t(blocks) * C : 0, 0u);
        auto counted = [&](uint32_t f) {
            const int32_t L = s.labels[f];
            return s.pre->active_poly[f] && L >= 0 && size_t(L) < C;
        };
        ForEachSeamBlock(s.F, [&](int64_t b, int64_t begin, int64_t end) {
            uint32_t* size = blockCounts ? sizes.data() + size_t(b) * C : nullptr;
            for (int64_t i = begin; i < end; ++i) {
                const uint32_t f = uint32_t(i);
                if (!counted(f)) continue;
                const int32_t L = s.labels[f];
                if (size) ++size[size_t(L)];
                // An unlabelled neighbour also makes f a border face; the break lists f once.
                for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k)
                    if (s.labels[s.adjFaces[k]] != L) {
                        border[size_t(b)].push_back(f);
                        break;
                    }
            }
        });
        for (const std::vector<uint32_t>& list : border) run.cur.insert(run.cur.end(), list.begin(), list.end());
        if (blockCounts) {
            for (int64_t b = 0; b < blocks; ++b)
                for (size_t r = 0; r < C; ++r) run.regionSize[r] += sizes[size_t(b) * C + r];
        } else {
            for (uint32_t f = 0; f < s.F; ++f)
                if (counted(f)) ++run.regionSize[size_t(s.labels[f])];
        }
    }
    // Only the majority passes are skipped here; the moves of the sweeps still go through the star
    // test.
    if (!topologySafePasses) {
        run.Sweeps(sweeps);
        return;
    }
    run.Sweeps(sweeps / 2);
    vesk_uv::compute::ReportWorkDone(0.45);
    run.Majority();
    vesk_uv::compute::ReportWorkDone(0.5);
    // The second half takes the odd sweep: 5 sweeps run as 2 and 3.
    run.Sweeps(sweeps - sweeps / 2);
    vesk_uv::compute::ReportWorkDone(0.95);
    run.Majority();
}

}  // namespace vadura_didaru
