#pragma once
// Disjoint sets over the indices 0 .. n-1 held as a parent array, with path
// compression. A join hangs the higher root under the lower one, so the root
// of every set is its lowest index whatever the order of the joins, and
// anything keyed by roots is the same for any thread count or visiting order.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <vector>

namespace vesk_uv {

// n singleton sets.
inline std::vector<uint32_t> SingletonSets(uint32_t n) {
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    return parent;
}

inline uint32_t FindSetRoot(std::vector<uint32_t>& parent, uint32_t x) {
    uint32_t r = x;
    while (parent[r] != r) r = parent[r];
    while (parent[x] != r) {
        const uint32_t next = parent[x];
        parent[x] = r;
        x = next;
    }
    return r;
}

inline void JoinSets(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    a = FindSetRoot(parent, a);
    b = FindSetRoot(parent, b);
    if (a == b) return;
    if (a < b) parent[b] = a;
    else parent[a] = b;
}

// The same sets joined by many threads at once, without locks: a parent only
// ever points to a lower index, so the forest stays acyclic under concurrent
// joins, a halving step or a failed link is always safe to retry, and every
// root is its set's lowest member whatever the order of the joins.
inline uint32_t FindSetRootConcurrent(uint32_t* parent, uint32_t x) {
    for (;;) {
        std::atomic_ref<uint32_t> px(parent[x]);
        uint32_t p = px.load(std::memory_order_relaxed);
        if (p == x) return x;
        const uint32_t gp = std::atomic_ref<uint32_t>(parent[p]).load(std::memory_order_relaxed);
        if (gp != p) px.compare_exchange_weak(p, gp, std::memory_order_relaxed);
        x = gp;
    }
}

inline void JoinSetsConcurrent(uint32_t* parent, uint32_t a, uint32_t b) {
    for (;;) {
        a = FindSetRootConcurrent(parent, a);
        b = FindSetRootConcurrent(parent, b);
        if (a == b) return;
        const uint32_t lo = std::min(a, b), hi = std::max(a, b);
        uint32_t expected = hi;
        if (std::atomic_ref<uint32_t>(parent[hi]).compare_exchange_strong(expected, lo, std::memory_order_relaxed))
            return;
    }
}

}  // namespace vesk_uv
