#pragma once
// The midpoints a bisection names in its next steps, whichever way each step
// goes. Work that each step needs at its midpoint (a cluster's masks at an
// enlargement factor) can then be done for all of them side by side, before
// the steps themselves decide, one after another, which of it they take.

#include <utility>
#include <vector>

namespace vesk_uv::packing {

// The midpoints of the next `levels` steps of a bisection of [lo, hi], level
// by level (one, then two, then four ...), each the 0.5 * (lo + hi) of the
// interval the steps before it leave, computed as the bisection computes it
// (so that a step finds its own midpoint among them, bit for bit).
inline std::vector<double> BisectionMidpointsAhead(double lo, double hi, int levels) {
    std::vector<double> mids;
    std::vector<std::pair<double, double>> at{{lo, hi}}, next;
    for (int level = 0; level < levels; ++level) {
        next.clear();
        for (const auto& [a, b] : at) {
            const double mid = 0.5 * (a + b);
            mids.push_back(mid);
            // The step holds at mid (lo moves up) or does not (hi moves down).
            next.emplace_back(mid, b);
            next.emplace_back(a, mid);
        }
        at.swap(next);
    }
    return mids;
}

}  // namespace vesk_uv::packing
