#include "core/solvers/unwrap/island_waves.h"

#include <algorithm>

namespace vesk_uv {

std::vector<std::vector<size_t>> DealIslandsIntoWaves(std::span<const uint64_t> triangles, uint64_t room) {
    const size_t N = triangles.size();
    if (N == 0) return {};
    room = std::max<uint64_t>(room, 1);
    std::vector<size_t> order(N);
    for (size_t k = 0; k < N; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return triangles[a] > triangles[b]; });
    // From one wave up: an island far above the room would make the
    // triangles' sum over the room a count too high for the others.
    std::vector<std::vector<size_t>> waves;
    for (size_t count = 1;; ++count) {
        waves.assign(count, {});
        std::vector<uint64_t> held(waves.size(), 0);
        for (size_t k : order) {
            const size_t least = size_t(std::min_element(held.begin(), held.end()) - held.begin());
            waves[least].push_back(k);
            held[least] += triangles[k];
        }
        bool fits = true;
        for (size_t w = 0; w < waves.size(); ++w) fits = fits && (held[w] <= room || waves[w].size() == 1);
        if (fits || count >= N) break;
    }
    for (std::vector<size_t>& w : waves) std::sort(w.begin(), w.end());
    return waves;
}

}  // namespace vesk_uv
