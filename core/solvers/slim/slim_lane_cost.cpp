/*
 * Blends each pass's wall time into a lane's running cost and turns those costs into whole units
 * from which SolveLaneWidths deals the widths.
 */
#include "core/solvers/slim/slim_lane_cost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/solvers/slim/slim_internal.h"

namespace slim_detail {

double CarriedLaneCost(double carried, double wallMs, int width) {
    // The comparison is negated so that a NaN time also leaves the carried cost as it was.
    if (!(wallMs >= 0.0) || !std::isfinite(wallMs) || width < 1) return carried;
    // 100 ms at width 4 costs 200; a carried 300 then becomes 250.
    const double cost = wallMs * std::sqrt(double(width));
    return carried > 0.0 ? 0.5 * (carried + cost) : cost;
}

std::vector<int> MeasuredLaneWidths(const std::vector<double>& costs, int team) {
    std::vector<uint64_t> units;
    units.reserve(costs.size());
    for (double c : costs) {
        if (!(c > 0.0) || !std::isfinite(c)) return {};
        // Microseconds: a pass's cost is milliseconds to seconds.
        units.push_back(std::max<uint64_t>(uint64_t(std::llround(c * 1000.0)), 1));
    }
    std::vector<int> widths = SolveLaneWidths(units, team);
    if (widths.size() != costs.size()) return {};
    return widths;
}

}  // namespace slim_detail
