#include "core/packing/scale_walk.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk_uv::packing {

namespace {

constexpr double kLadder[] = {0.76, 0.745, 0.73, 0.715, 0.7, 0.68, 0.65, 0.6, 0.55, 0.5, 0.4, 0.3, 0.15};
constexpr int kRungs = int(sizeof(kLadder) / sizeof(kLadder[0]));
// Steps finer than a twentieth of a percent of the scale change the fill by
// less than a tenth of a percent: not worth a placement.
constexpr double kBisectionResolution = 5e-4;
constexpr int kBisectionSteps = 10;

}  // namespace

ScaleWalk::ScaleWalk(double A, double cap, bool haveBest, double best, std::function<ClusterReach(double)> reachBelow)
    : A_(A), cap_(cap), reachBelow_(std::move(reachBelow)), haveBest_(haveBest), best_(best) {
    while (top_ < kRungs && Rung(top_) >= cap_) ++top_;
    start_ = std::max(top_, 4);
}

double ScaleWalk::Rung(int i) const { return std::sqrt(kLadder[i] / A_); }

void ScaleWalk::EnterBounds(bool halted) {
    if (found_) {
        lo_ = best_;
        hi_ = std::min({1.08 * lo_, failedAbove_, cap_});
    } else {
        lo_ = 0.05 * std::sqrt(1.0 / A_);
        hi_ = std::min(std::sqrt(1.0 / A_), cap_);
        if (lo_ >= hi_) lo_ = 0.05 * hi_;
        if (haveBest_) lo_ = std::max(lo_, best_);
    }
    phase_ = Phase::Bisect;
    step_ = 0;
    // Where a cluster spans the canvas below the bisection's top, the scale
    // at which it just fits is the most any layout can have: it is tried
    // first and bounds the bisection, whose steps would otherwise go to
    // scales at which that cluster has no mask (and, when the ladder found
    // nothing, never reach one that has).
    if (halted || !reachBelow_) return;
    const ClusterReach reach = reachBelow_(hi_);
    if (reach.fits > lo_ && reach.fits < hi_) {
        spanFails_ = reach.failsAt;
        hi_ = reach.fits;
        phase_ = Phase::Reach;
    }
}

bool ScaleWalk::Next(bool halted, double* scale) {
    for (;;) {
        switch (phase_) {
            case Phase::Start:
                if (top_ >= kRungs) {
                    EnterBounds(halted);
                    continue;
                }
                asked_ = Rung(start_);
                *scale = asked_;
                return true;
            case Phase::Up:
                if (i_ < top_ || halted) {
                    EnterBounds(halted);
                    continue;
                }
                asked_ = Rung(i_);
                *scale = asked_;
                return true;
            case Phase::Down:
                if (i_ >= kRungs || halted) {
                    EnterBounds(halted);
                    continue;
                }
                asked_ = Rung(i_);
                *scale = asked_;
                return true;
            case Phase::Bounds:
                EnterBounds(halted);
                continue;
            case Phase::Reach:
                asked_ = hi_;
                *scale = asked_;
                return true;
            case Phase::Bisect:
                if (step_ >= kBisectionSteps || halted || !(hi_ > lo_ * (1.0 + kBisectionResolution))) {
                    phase_ = Phase::Done;
                    continue;
                }
                asked_ = 0.5 * (lo_ + hi_);
                *scale = asked_;
                return true;
            case Phase::Done:
                return false;
        }
    }
}

void ScaleWalk::Feed(bool ok) {
    // A success is kept only when it is larger than what the search has (the
    // rows may be at a larger scale than the ladder's first success).
    if (ok && (!haveBest_ || asked_ > best_)) {
        haveBest_ = true;
        best_ = asked_;
    }
    switch (phase_) {
        case Phase::Start:
            if (ok) {
                found_ = true;
                phase_ = Phase::Up;
                i_ = start_ - 1;
            } else {
                failedAbove_ = asked_;
                phase_ = Phase::Down;
                i_ = start_ + 1;
            }
            return;
        case Phase::Up:
            if (ok) {
                --i_;
            } else {
                failedAbove_ = asked_;
                phase_ = Phase::Bounds;
            }
            return;
        case Phase::Down:
            if (ok) {
                found_ = true;
                phase_ = Phase::Bounds;
            } else {
                failedAbove_ = asked_;
                ++i_;
            }
            return;
        case Phase::Reach:
            if (ok) lo_ = asked_;
            phase_ = Phase::Bisect;
            step_ = 0;
            return;
        case Phase::Bisect:
            (ok ? lo_ : hi_) = asked_;
            ++step_;
            return;
        case Phase::Bounds:
        case Phase::Done:
            return;
    }
}

}  // namespace vesk_uv::packing
