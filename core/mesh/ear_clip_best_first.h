#pragma once
// Ear clipping of one polygon in its plane, the best-shaped ear first: each
// round every remaining corner is tested against every candidate ear (cubic
// time, for polygons of a few hundred corners). The renderers' triangulation
// and the straightening work mesh clip this way with their own tolerances,
// which the rule supplies:
//   double Turn(a, b, c)              signed turn at b, positive when convex
//   bool   Convex(turn)               whether b is an ear candidate
//   bool   Blocks(p, a, b, c, turn)   whether corner p lies in the ear a-b-c
//   double Quality(a, b, c, turn)     the ear's shape; the highest is cut,
//                                     the first of equals in ring order
//   size_t Fallback(ring, r)          the corner to cut when no ear is left,
//                                     or r to stop
// Cut ears go to emit(a, b, c); the ring keeps the corners left, in order,
// in its first entries. Returns how many are left (3 unless it stopped).

#include <cstddef>
#include <cstdint>

namespace vesk_uv {

template <class Index, class Rule, class Emit>
size_t ClipEarsBestFirst(const Rule& rule, Index* ring, size_t count, Emit&& emit, uint64_t* blockTests = nullptr) {
    size_t r = count;
    while (r > 3) {
        size_t best = r;
        double bestQuality = 0.0;
        for (size_t i = 0; i < r; ++i) {
            const size_t before = (i + r - 1) % r, after = (i + 1) % r;
            const Index a = ring[before], b = ring[i], c = ring[after];
            const double turn = rule.Turn(a, b, c);
            if (!rule.Convex(turn)) continue;
            bool blocked = false;
            for (size_t j = 0; j < r && !blocked; ++j) {
                if (j == i || j == before || j == after) continue;
                if (blockTests) ++*blockTests;
                blocked = rule.Blocks(ring[j], a, b, c, turn);
            }
            if (blocked) continue;
            const double q = rule.Quality(a, b, c, turn);
            if (best == r || q > bestQuality) {
                best = i;
                bestQuality = q;
            }
        }
        if (best == r) best = rule.Fallback(ring, r);
        if (best >= r) break;
        emit(ring[(best + r - 1) % r], ring[best], ring[(best + 1) % r]);
        for (size_t i = best; i + 1 < r; ++i) ring[i] = ring[i + 1];
        --r;
    }
    return r;
}

}  // namespace vesk_uv
