#pragma once
// The scales the final pack's search tries before its timed growth, one
// after another as their outcomes come in: the ladder of densities (from
// 0.7 up while it fits or down until it does), the scale at which a cluster
// that spans the canvas just fits, then the bisection. Fed its outcomes it
// names the next scale.

#include <functional>

#include "core/packing/cluster_reach.h"

namespace vesk_uv::packing {

class ScaleWalk {
public:
    // A is the clusters' summed area, cap the largest scale allowed (1e300
    // when none); haveBest and best the layout the search already has (the
    // rows); reachBelow(hi) the clusters' reach up to hi.
    ScaleWalk(double A, double cap, bool haveBest, double best, std::function<ClusterReach(double)> reachBelow);

    // The next scale to try, or false when the walk is over. `halted` ends
    // the ladder and the bisection, as a stop or the time limit does.
    bool Next(bool halted, double* scale);
    // The outcome of the scale Next named last.
    void Feed(bool ok);

    // The bisection's lower end: the scale of the result, or where nothing
    // fitted.
    double Lo() const { return lo_; }
    // A scale at which some cluster has no mask, when the reach was asked
    // and lies inside the bisection's range; 1e300 otherwise.
    double SpanFails() const { return spanFails_; }

private:
    enum class Phase { Start, Up, Down, Bounds, Reach, Bisect, Done };
    double Rung(int i) const;
    void EnterBounds(bool halted);

    double A_, cap_;
    std::function<ClusterReach(double)> reachBelow_;
    bool haveBest_;
    double best_;
    Phase phase_ = Phase::Start;
    int top_ = 0, start_ = 0, i_ = 0, step_ = 0;
    bool found_ = false;
    double failedAbove_ = 1e300;
    double lo_ = 0.0, hi_ = 0.0, asked_ = 0.0;
    double spanFails_ = 1e300;
};

}  // namespace vesk_uv::packing
