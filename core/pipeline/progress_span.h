#pragma once
// How far a job's progress bar stands when one of its solvers reports step i
// of n: each solver call of a job owns a span [lo, lo + span] of the bar.

#include <algorithm>

struct JobProgressSpan {
    int default_count = 1;  // used when the solver reports no count
    float lo = 0.0f;
    float span = 1.0f;
};

// The bar's value for step `step` of `count`; `countUsed` gets the count the
// step was measured against (never below 1). Steps beyond the count give
// the top of the span, negative steps its start.
inline float JobProgressAt(const JobProgressSpan& s, int step, int count, int* countUsed = nullptr) {
    int n = count > 0 ? count : s.default_count;
    if (n < 1) n = 1;
    if (countUsed) *countUsed = n;
    const float f = std::clamp(static_cast<float>(step) / static_cast<float>(n), 0.0f, 1.0f);
    return s.lo + f * s.span;
}
