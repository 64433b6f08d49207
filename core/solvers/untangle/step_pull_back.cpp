// The barrier loop's pull-back of a step that a few triangles block: the
// direction is shortened and smoothed about them, pass after pass, so that
// the rest of the island can take a longer step.

#include <algorithm>

#include "core/solvers/team_loop.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

bool PullBackBlockedSteps(uint32_t vertexCount, const Tris& i0, const Tris& i1, const Tris& i2,
                          const std::vector<uint32_t>& nbrFrom, const std::vector<uint32_t>& nbrList,
                          const std::vector<int>& freeIdx, const std::vector<uint32_t>& cornerOffsets,
                          const std::vector<uint32_t>& cornerList, const Layout& uv, Layout& dir) {
    const size_t T = i0.size();
    const int64_t Tn = int64_t(T);
    std::vector<uint8_t> sel(vertexCount), grown(vertexCount), movable(vertexCount);
    bool firstSelected = false;
    // The neighbour lists in one run (read eight passes of four sweeps
    // over), and which corners may move at all.
    for (uint32_t v = 0; v < vertexCount; ++v) movable[v] = freeIdx[v] >= 0 && nbrFrom[v + 1] > nbrFrom[v];
    auto eligible = [&](uint32_t v) { return movable[v] != 0; };
    // Whether a triangle blocks the step (bit 0), and strongly (bit 1); it
    // reads the directions at its own corners only.
    auto blockCode = [&](size_t t) -> uint8_t {
        const uint32_t c[3] = {i0[t], i1[t], i2[t]};
        const Eigen::Vector2d &p0 = uv[c[0]], &p1 = uv[c[1]], &p2 = uv[c[2]];
        const double now = Cross2(p1 - p0, p2 - p0);
        const Eigen::Vector2d h0 = p0 + 0.5 * dir[c[0]], h1 = p1 + 0.5 * dir[c[1]], h2 = p2 + 0.5 * dir[c[2]];
        const double half = Cross2(h1 - h0, h2 - h0);
        const double lim = 0.65 * MaxStepToFlip(p0, p1, p2, dir[c[0]], dir[c[1]], dir[c[2]]);
        const bool blocks = !(IsFinite(now) && now > 0.0) || !IsFinite(half) || lim < 0.6 || half < 0.25 * now;
        if (!blocks) return 0;
        const bool strong = lim < 0.35 || (now > 0.0 && half < 0.15 * now);
        return strong ? 3 : 1;
    };
    // Each pass walks the triangles in order; from the fourth on a strong
    // blocker shortens its corners' directions as the walk meets it, and the
    // triangles after it read the shortened ones. The first pass judges
    // every triangle first, side by side; a pass after it judges again only
    // the triangles about a corner whose direction the pass before changed
    // (the others would read what they read then), and the walk judges
    // again a triangle with a corner it has already shortened: each verdict
    // is the one the walk alone reaches, on any team.
    std::vector<uint8_t> codes(T), changed(vertexCount, 0);
    // The pass that last judged each triangle again: a triangle about
    // several changed corners is judged once (the directions do not move
    // while the pass judges).
    std::vector<uint8_t> judgedIn(T, 0);
    std::vector<uint32_t> changedList, grownList;
    auto markChanged = [&](uint32_t v) {
        if (changed[v]) return;
        changed[v] = 1;
        changedList.push_back(v);
    };
    for (int k = 0; k < 8; ++k) {
        std::fill(sel.begin(), sel.end(), 0);
        bool any = false;
        if (k == 0) {
            vesk_uv::ParallelFor(Tn >= 4096, Tn, [&](int64_t t) { codes[size_t(t)] = blockCode(size_t(t)); });
        } else {
            const uint8_t pass = uint8_t(k);
            for (uint32_t v : changedList) {
                for (uint32_t j = cornerOffsets[v]; j < cornerOffsets[size_t(v) + 1]; ++j) {
                    const uint32_t id = cornerList[j] >> 2;
                    if (id < T && judgedIn[id] != pass) {
                        judgedIn[id] = pass;
                        codes[id] = blockCode(id);
                    }
                }
                changed[v] = 0;
            }
            changedList.clear();
        }
        const bool shortens = k >= 3;
        for (size_t t = 0; t < T; ++t) {
            const uint32_t c[3] = {i0[t], i1[t], i2[t]};
            uint8_t code = codes[t];
            if (shortens && (changed[c[0]] | changed[c[1]] | changed[c[2]])) code = blockCode(t);
            if (code == 0) continue;
            const bool strong = (code & 2) != 0;
            for (uint32_t v : c) {
                if (!eligible(v)) continue;
                sel[v] = 1;
                any = true;
                if (shortens && strong) {
                    dir[v] *= 0.7;
                    markChanged(v);
                }
            }
        }
        if (!any) break;
        if (k == 0) firstSelected = true;
        // The selected corners and their neighbours, smoothed in ascending
        // order, in place.
        grown = sel;
        for (uint32_t v = 0; v < vertexCount; ++v)
            if (sel[v])
                for (uint32_t j = nbrFrom[v]; j < nbrFrom[size_t(v) + 1]; ++j)
                    if (eligible(nbrList[j])) grown[nbrList[j]] = 1;
        grownList.clear();
        for (uint32_t v = 0; v < vertexCount; ++v)
            if (grown[v]) {
                grownList.push_back(v);
                markChanged(v);
            }
        for (int sweep = 0; sweep < 4; ++sweep)
            for (uint32_t v : grownList) {
                Eigen::Vector2d m = Eigen::Vector2d::Zero();
                const uint32_t from = nbrFrom[v], to = nbrFrom[size_t(v) + 1];
                for (uint32_t j = from; j < to; ++j) m += dir[nbrList[j]];
                m /= double(to - from);
                dir[v] = 0.5 * dir[v] + 0.5 * m;
            }
    }
    return firstSelected;
}

}  // namespace BijectiveUntangler::detail
