#pragma once
// The corners of a region's faces whose edge leaves the region: what the
// per-region statistics of the absorption and erosion passes add up. Their
// sums are chains in face order (float adds), so a region's sums run on one
// thread; the lookups behind each corner (its edge's flags, the face across,
// that face's label) are what a large region's chain waits for, and they
// depend on nothing the sums write. A large region's border corners are
// gathered side by side in the same order first, and the one-thread walk
// over them then adds exactly what the plain pass adds.

#include <cstdint>
#include <vector>

#include "core/base/chunk_gather.h"
#include "core/seams/analysis/seam_blocks.h"

namespace vadura_didaru {

// The edge's flags mark it as a border of the mesh or a kept seam.
inline constexpr int32_t kCornerOnFlaggedEdge = -1;
// The face across is missing, unlabelled or one the caller leaves out.
inline constexpr int32_t kCornerOnNoRegion = -2;

struct BorderCorner {
    int32_t region;  // the label across, or one of the two codes above
    float length;    // the edge's length
    uint8_t blocked;
};

// From this many faces a region's border corners are gathered side by side.
inline constexpr size_t kGatheredBorderFaces = 65536;

struct ZidarState;

// Fills the state's plain-corner faces: a face is plain when each of its
// corner edges (below the edge count) is in its adjacency row, that is
// unflagged, with the face as one of its two polygons and both polygons
// active; the row then holds the polygon across each corner. Needs the
// adjacency.
void BuildPlainCornerFaces(ZidarState& s);

// Calls visit(corner) for each corner of face f (labelled `own`) in
// ForEachPolyEdge order whose edge leaves the region; `counts(g)` says
// whether face g's label is read at all (false: kCornerOnNoRegion).
// Most faces lie inside their region: a plain face whose adjacency row
// holds only counted faces of its own label has no such corner, found
// from its row alone without the edges' tables.
template <class State, class Counts, class Visit>
inline void ForEachBorderCorner(const State& s, uint32_t f, int32_t own, Counts&& counts, Visit&& visit) {
    if (const uint8_t* plain = s.PlainCornerFaces(); plain && plain[f] && own >= 0) {
        bool inside = true;
        for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1] && inside; ++j) {
            const uint32_t g = s.adjFaces[j];
            inside = counts(g) && s.labels[g] == own;
        }
        if (inside) return;
    }
    const auto& pre = *s.pre;
    s.ForEachPolyEdge(f, [&](uint32_t e) {
        const float length = pre.edge_length[e];
        const uint8_t blocked = s.blocked[e] ? 1 : 0;
        if (pre.edge_flags[e] & 0x0F) {
            visit(BorderCorner{kCornerOnFlaggedEdge, length, blocked});
            return;
        }
        const uint32_t g = pre.edge_poly0[e] == f ? pre.edge_poly1[e] : pre.edge_poly0[e];
        if (g >= s.F || !counts(g) || s.labels[g] < 0) {
            visit(BorderCorner{kCornerOnNoRegion, length, blocked});
            return;
        }
        const int32_t m = s.labels[g];
        if (m != own) visit(BorderCorner{m, length, blocked});
    });
}

// The border corners of `faces` (each labelled `own`) in list order, the
// list's blocks side by side: the sequence ForEachBorderCorner gives face by
// face. Call it outside an open team (inside one the blocks run in turn).
template <class State, class Counts>
std::vector<BorderCorner> GatherBorderCorners(const State& s, const std::vector<uint32_t>& faces, int32_t own,
                                              Counts&& counts) {
    return vesk_uv::GatherChunks<BorderCorner>(
        faces.size(), size_t(kSeamBlock), [&](size_t from, size_t to, std::vector<BorderCorner>& out) {
            for (size_t i = from; i < to; ++i)
                ForEachBorderCorner(s, faces[i], own, counts, [&](const BorderCorner& c) { out.push_back(c); });
        });
}

}  // namespace vadura_didaru
