/*
 * Checks and corrects the final UVs of placed islands against one tile. Both public functions cut
 * the islands' loops into stretches, read these in parallel into one result per stretch, and then
 * join the results per island on the calling thread. ShiftIntoTile adds a second parallel pass
 * that moves the corners, once each island's whole reach is known.
 */
#include "core/packing/placed_corners.h"

#include <omp.h>

#include <algorithm>
#include <array>

#include "core/base/chunk_gather.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv::packing {

namespace {

// A stretch of the loops a placed island writes: its own (list 0) or a
// stacked copy's (list k + 1), [from, to) of that list. A large island is
// read in several such stretches side by side.
struct LoopStretch {
    // `placed` is a position in the list of placed islands, not an island index; that list must be
    // looked up to reach the island.
    uint32_t placed = 0, list = 0;
    size_t from = 0, to = 0;
};

const std::vector<uint32_t>& StretchList(const IslandPolygon& I, uint32_t list) {
    return list == 0 ? I.loops : I.stackMembers[list - 1].loops;
}

std::vector<LoopStretch> LoopStretches(const std::vector<IslandPolygon>& islands,
                                       const std::vector<uint32_t>& placed) {
    std::vector<LoopStretch> lists;
    // The bound is inclusive because list 0 is the island's own: two stacked copies give lists 0,
    // 1 and 2.
    for (size_t wi = 0; wi < placed.size(); ++wi)
        for (uint32_t list = 0; list <= islands[placed[wi]].stackMembers.size(); ++list)
            lists.push_back({uint32_t(wi), list});
    // The cut depends only on the list lengths, not on the threads, which keeps the results the
    // same for every team size.
    const std::vector<ListPiece> pieces = ListPieces(lists.size(), 65536, [&](size_t t) {
        return StretchList(islands[placed[lists[t].placed]], lists[t].list).size();
    });
    std::vector<LoopStretch> out;
    out.reserve(pieces.size());
    for (const ListPiece& pc : pieces) out.push_back({lists[pc.list].placed, lists[pc.list].list, pc.from, pc.to});
    return out;
}

}  // namespace

size_t IslandsOutsideTile(const std::vector<IslandPolygon>& islands, const std::vector<uint32_t>& placed,
                          const std::vector<float>& uvs, int udimU, int udimV) {
    const double lo = -1e-4, hi = 1.0 + 1e-4;
    auto in = [&](uint64_t l) {
        // A loop without a UV pair counts as inside. A coordinate that is not a number fails the
        // comparisons below and counts as outside.
        if (2 * l + 1 >= uvs.size()) return true;
        const double u = double(uvs[2 * l]) - udimU, v = double(uvs[2 * l + 1]) - udimV;
        return u >= lo && u <= hi && v >= lo && v <= hi;
    };
    const std::vector<LoopStretch> stretches = LoopStretches(islands, placed);
    std::vector<uint8_t> out(stretches.size(), 0);
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (stretches.size() > 1 && !omp_in_parallel())
    // An exception may not leave the body of an OpenMP loop, so each pass runs inside Run and a
    // failed allocation is raised after the loop.
    for (int64_t k = 0; k < int64_t(stretches.size()); ++k) outOfMemory.Run([&] {
        const LoopStretch& st = stretches[size_t(k)];
        const std::vector<uint32_t>& loops = StretchList(islands[placed[st.placed]], st.list);
        // Kept on the thread and stored once: neighbouring flags share a
        // cache line, and a store per corner made the team slower than one
        // thread.
        uint8_t any = 0;
        for (size_t i = st.from; i < st.to && !any; ++i) any = in(loops[i]) ? 0 : 1;
        out[size_t(k)] = any;
    });
    outOfMemory.ThrowIfRanOut();
    std::vector<uint8_t> islandOut(placed.size(), 0);
    // Joined by OR, so an island with three stretches outside is counted once, not three times.
    for (size_t k = 0; k < stretches.size(); ++k) islandOut[stretches[k].placed] |= out[k];
    size_t outside = 0;
    for (uint8_t o : islandOut) outside += o;
    return outside;
}

void ShiftIntoTile(const std::vector<IslandPolygon>& islands, const std::vector<uint32_t>& placed,
                   std::vector<float>& uvs, int udimU, int udimV) {
    const std::vector<LoopStretch> stretches = LoopStretches(islands, placed);
    struct Range {
        float least[2], most[2];
    };
    const float edge[2] = {float(udimU), float(udimV)};
    // Ranges start as the tile itself and so only grow where a corner lies past an edge; an island
    // that stays inside keeps exactly these values and gets no shift.
    const Range start{{edge[0], edge[1]}, {edge[0] + 1.0f, edge[1] + 1.0f}};
    std::vector<Range> part(stretches.size(), start);
    const bool parallel = stretches.size() > 1 && !omp_in_parallel();
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    for (int64_t k = 0; k < int64_t(stretches.size()); ++k) outOfMemory2.Run([&] {
        const LoopStretch& st = stretches[size_t(k)];
        const std::vector<uint32_t>& loops = StretchList(islands[placed[st.placed]], st.list);
        // Gathered on the thread, stored once (as above).
        Range r = start;
        for (size_t i = st.from; i < st.to; ++i) {
            const uint64_t l = loops[i];
            if (2 * l + 1 >= uvs.size()) continue;
            for (int d = 0; d < 2; ++d) {
                // With the running value as first argument, min and max keep it when the UV is not
                // a number.
                r.least[d] = std::min(r.least[d], uvs[2 * l + d]);
                r.most[d] = std::max(r.most[d], uvs[2 * l + d]);
            }
        }
        part[size_t(k)] = r;
    });
    outOfMemory2.ThrowIfRanOut();
    // An island's own loops and its stacked copies share one range, so they later move by the same
    // shift and stay on top of each other.
    std::vector<Range> whole(placed.size(), start);
    for (size_t k = 0; k < stretches.size(); ++k)
        for (int d = 0; d < 2; ++d) {
            Range& r = whole[stretches[k].placed];
            r.least[d] = std::min(r.least[d], part[k].least[d]);
            r.most[d] = std::max(r.most[d], part[k].most[d]);
        }
    std::vector<std::array<float, 2>> shift(placed.size(), {0.0f, 0.0f});
    bool any = false;
    for (size_t wi = 0; wi < placed.size(); ++wi)
        for (int d = 0; d < 2; ++d) {
            const float least = whole[wi].least[d], most = whole[wi].most[d];
            // The signed overshoot, later subtracted: in tile 0 a least of -0.25 gives -0.25 and
            // moves the island up by 0.25, while a most of 1.25 gives 0.25 and moves it down.
            const float sh = least < edge[d] ? least - edge[d] : (most > edge[d] + 1.0f ? most - (edge[d] + 1.0f) : 0.0f);
            // Past both edges, a shift would only push one side further out. The skip is per
            // direction, so the other one can still be corrected.
            if (sh == 0.0f || (least < edge[d] && most > edge[d] + 1.0f)) continue;
            shift[wi][size_t(d)] = sh;
            any = true;
        }
    if (!any) return;
    plyra::platform::TeamAllocationFailure outOfMemory3;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    // Corners are changed in place, so a loop must occur in one stretch only; listed twice, it
    // would be shifted twice.
    for (int64_t k = 0; k < int64_t(stretches.size()); ++k) outOfMemory3.Run([&] {
        const LoopStretch& st = stretches[size_t(k)];
        const std::array<float, 2>& sh = shift[st.placed];
        if (sh[0] == 0.0f && sh[1] == 0.0f) return;
        const std::vector<uint32_t>& loops = StretchList(islands[placed[st.placed]], st.list);
        for (size_t i = st.from; i < st.to; ++i) {
            const uint64_t l = loops[i];
            if (2 * l + 1 >= uvs.size()) continue;
            for (int d = 0; d < 2; ++d)
                if (sh[size_t(d)] != 0.0f) uvs[2 * l + d] -= sh[size_t(d)];
        }
    });
    outOfMemory3.ThrowIfRanOut();
}

}  // namespace vesk_uv::packing
