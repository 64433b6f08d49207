#include "core/solvers/unwrap/island_team_split.h"

#include <algorithm>
#include <cmath>

size_t IslandsSolvedOnTheTeam(const std::vector<uint64_t>& sizes, int team) {
    const size_t n = sizes.size();
    if (team <= 1 || n == 0) return 0;
    // The multigrid solve of one island runs at up to half the team's
    // width, and only on islands big enough to fill its parallel loops.
    const double widest = std::max(1.0, 0.5 * double(team));
    auto speedup = [&](uint64_t size) { return std::clamp(double(size) / 8192.0, 1.0, widest); };
    double rest = 0.0;
    for (uint64_t s : sizes) rest += double(s);
    double onTeam = 0.0, bestCost = 0.0;  // onTeam: the team's time so far
    size_t best = 0;
    for (size_t k = 0; k <= n; ++k) {
        // The first k on the team, the others side by side.
        const double sideBySide = k < n ? std::max(double(sizes[k]), rest / double(team)) : 0.0;
        const double cost = onTeam + sideBySide;
        if (k == 0 || cost < bestCost) {
            bestCost = cost;
            best = k;
        }
        if (k < n) {
            onTeam += double(sizes[k]) / speedup(sizes[k]);
            rest -= double(sizes[k]);
        }
    }
    return best;
}

int IslandLanes(size_t onTeam, int team) {
    if (team < 8 || onTeam < 2) return 1;
    return int(std::min<size_t>(onTeam, size_t((team + 1) / 3)));
}

std::vector<int> LaneWidths(int team, int lanes) {
    lanes = std::clamp(lanes, 1, std::max(team, 1));
    std::vector<int> widths(size_t(lanes), std::max(team, 1) / lanes);
    for (int i = 0; i < std::max(team, 1) % lanes; ++i) ++widths[size_t(i)];
    return widths;
}

namespace {

// One thread each, each thread more to the lane that `later(a, wa, b, wb)`
// says ends later than any other (the first of equals).
template <class Later>
std::vector<int> WidthsEvening(const std::vector<double>& weights, int team, Later&& later) {
    team = std::max(team, 1);
    const size_t n = weights.size();
    if (n == 0) return {};
    if (n >= size_t(team)) return std::vector<int>(size_t(team), 1);
    std::vector<int> widths(n, 1);
    for (int more = team - int(n); more > 0; --more) {
        size_t at = 0;
        for (size_t k = 1; k < n; ++k)
            if (later(weights[k], widths[k], weights[at], widths[at])) at = k;
        ++widths[at];
    }
    return widths;
}

}  // namespace

std::vector<int> LaneWidthsByWeight(const std::vector<double>& weights, int team) {
    // Each thread more goes where the weight per thread is largest: the
    // lanes' times even out. Shares by weight rounded down, the rest to
    // the first, gave two islands of 37.6k and 37.3k faces five threads and
    // three, the second lane ending last by a third.
    return WidthsEvening(weights, team,
                         [](double a, int wa, double b, int wb) { return a * double(wb) > b * double(wa); });
}

std::vector<int> LaneWidthsByRootSpeedUp(const std::vector<double>& weights, int team) {
    return WidthsEvening(weights, team, [](double a, int wa, double b, int wb) {
        return a * std::sqrt(double(wb)) > b * std::sqrt(double(wa));
    });
}
