#pragma once
// The bucketed flood of DrainFloodBuckets taken a bucket (a level) at a
// time. Once the drain pops from bucket b, every bucket below b is empty
// and stays so: a pop there takes its whole reach (the open faces its
// region meets through pushes at most b) before the next older entry of b,
// and only pushes above b outlive it. So level b is its entries at the
// moment the drain gets there, each, from the top, taking its reach from
// the faces the entries above it left open, and the pushes above b that
// outlive the level are those reaches' in that order. Within one reach
// neither the order of its takes matters (the reach is the same set of
// faces) nor that of its pushes among themselves (a run of one region's
// entries in a bucket takes the same faces in any order). So a reach is
// walked with a plain list, each face taken as it is met: no entry at or
// below the level goes through the buckets, and a face is looked at once
// where the buckets held it once for every neighbour that met it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/seams/zidarozu/zidarozu_state.h"

namespace vadura_didaru {

// DrainFloodBuckets from bucket `b` on, a level at a time: open(f) tells a
// face still open, claim(f, r) gives it region r. neighbours(f, r, visit)
// calls visit(g, bucket) for each neighbour g of f that region r pushes,
// where open(g) holds when it looks. ahead(f) is told of an entry's face
// some entries before its turn (a hint only: a level's entries lie
// scattered, and each one's label and row can be fetched before the walk
// gets there). took(faces) is told of each level's faces taken. A reach
// that has taken `handOffAfter` faces hands the rest to rest(faces,
// region, level): the faces it has claimed but not yet pushed from, from
// which rest walks on (claiming what the reach claims and appending the
// pushes above the level to their buckets).
//
// A run of consecutive entries of one region is taken as one reach: it
// takes the same faces and pushes as its entries one by one. Its faces are
// walked first in first out, each claimed (and its row fetched, by
// neighbours' visit) some faces before it is pushed from: a last in first
// out walk would wait for the row of the face it claimed just before.
template <class Open, class Claim, class Neighbours, class Ahead, class Took, class Rest>
void DrainFloodLevels(FloodBuckets& buckets, int b, Open&& open, Claim&& claim, Neighbours&& neighbours, Ahead&& ahead,
                      Took&& took, uint64_t handOffAfter, Rest&& rest) {
    constexpr size_t kLookAhead = 16;
    std::vector<FaceLabelPair> level;
    std::vector<uint32_t> queue, tail;
    for (; b < kFloodBuckets; ++b) {
        if (buckets[size_t(b)].empty()) continue;
        level.swap(buckets[size_t(b)]);
        uint64_t taken = 0;
        for (size_t i = level.size(); i > 0;) {
            const int32_t r = level[i - 1].region;
            queue.clear();
            for (; i > 0 && level[i - 1].region == r; --i) {
                if (i - 1 >= kLookAhead) ahead(level[i - 1 - kLookAhead].face);
                const uint32_t start = level[i - 1].face;
                if (!open(start)) continue;
                claim(start, r);
                queue.push_back(start);
            }
            size_t q = 0;
            for (; q < queue.size(); ++q) {
                if (queue.size() >= handOffAfter) break;
                neighbours(queue[q], r, [&](uint32_t g, int bg) {
                    if (bg > b) {
                        buckets[size_t(bg)].push_back({g, r});
                    } else if (open(g)) {
                        claim(g, r);
                        queue.push_back(g);
                    }
                });
            }
            if (q < queue.size()) {
                tail.assign(queue.begin() + std::ptrdiff_t(q), queue.end());
                rest(tail, r, b);
            }
            taken += queue.size();
        }
        level.clear();
        took(taken);
    }
}

}  // namespace vadura_didaru
