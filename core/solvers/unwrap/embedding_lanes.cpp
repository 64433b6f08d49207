#include "core/solvers/unwrap/embedding_lanes.h"

#include <algorithm>

std::vector<int> EmbeddingLaneWidths(const std::vector<uint64_t>& sizes, int team) {
    team = std::max(team, 1);
    double total = 0.0;
    for (uint64_t s : sizes) total += double(s);
    const double share = total / double(team);
    std::vector<int> widths;
    int left = team;
    const size_t most = size_t(team / 4);
    for (size_t k = 0; k < sizes.size() && k < most && double(sizes[k]) > share; ++k) {
        widths.push_back(2);
        left -= 2;
    }
    // One thread a lane for the rest, but no lane without an island: the
    // threads left over widen the lanes of the largest islands in turn (all
    // lanes in turn when none is wide).
    const size_t wide = widths.size();
    const size_t single = std::min<size_t>(size_t(left), sizes.size() - wide);
    left -= int(single);
    widths.insert(widths.end(), single, 1);
    if (widths.empty()) return {team};
    const size_t widened = wide > 0 ? wide : widths.size();
    for (size_t k = 0; left > 0; k = (k + 1) % widened, --left) ++widths[k];
    return widths;
}
