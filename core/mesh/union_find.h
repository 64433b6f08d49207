#pragma once
// Disjoint sets over the indices 0 .. n-1 held as a parent array, with path
// compression. A join hangs the higher root under the lower one, so the root
// of every set is its lowest index whatever the order of the joins, and
// anything keyed by roots is the same for any thread count or visiting order.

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

}  // namespace vesk_uv
