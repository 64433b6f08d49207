#include "core/solvers/unwrap/relax_batches.h"

#include <algorithm>

namespace vesk_uv {

std::vector<RelaxBatch> DealRelaxBatches(std::span<const std::pair<uint64_t, uint32_t>> sizes, size_t large,
                                         uint64_t room) {
    room = std::max<uint64_t>(room, 1);
    large = std::min(large, sizes.size());
    uint64_t all = 0;
    for (const auto& s : sizes) all += s.first;
    const size_t most = std::max<size_t>(sizes.size(), 1);
    std::vector<RelaxBatch> batches;
    const auto toFewest = [&](size_t k) {
        size_t least = 0;
        for (size_t b = 1; b < batches.size(); ++b)
            if (batches[b].triangles < batches[least].triangles) least = b;
        batches[least].islands.push_back(sizes[k].second);
        batches[least].triangles += sizes[k].first;
    };
    const auto fits = [&] {
        return std::none_of(batches.begin(), batches.end(),
                            [&](const RelaxBatch& b) { return b.triangles > room && b.islands.size() > 1; });
    };
    for (size_t count = size_t(std::min<uint64_t>((all + room - 1) / room, most));; ++count) {
        // The runs: a batch's lanes then end about together, where two
        // islands of 111k and 56k vertices left one lane idle half the batch.
        batches.assign(std::max<size_t>(count, 1), RelaxBatch{});
        const size_t run = (large + batches.size() - 1) / batches.size();
        for (size_t k = 0; k < large; ++k) {
            RelaxBatch& b = batches[k / run];
            b.islands.push_back(sizes[k].second);
            b.triangles += sizes[k].first;
        }
        for (size_t k = large; k < sizes.size(); ++k) toFewest(k);
        if (fits() || count >= most) break;
        // A batch more would hold a large island alone on the whole team,
        // whose multigrid gains little from threads past a few: a
        // 631k-triangle character's islands of 107k, 92k and 78k vertices
        // relaxed in 12.9 s at 8 threads in three batches, in 8.5 s in two
        // (the two smaller side by side; medians of five runs each), the
        // same layout.
        batches.assign(std::max<size_t>(count, 1), RelaxBatch{});
        for (size_t k = 0; k < sizes.size(); ++k) toFewest(k);
        if (fits()) break;
    }
    return batches;
}

}  // namespace vesk_uv
