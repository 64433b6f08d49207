#pragma once
// The automatic-seam verification suite, case by case. `--bench-autoseam`
// runs all twelve cases; a caller can run a chosen few (bit c - 1 of the
// mask selects case c) with the same banner, lines and summary.

#include <cstdint>

namespace vesk_uv {

inline constexpr uint32_t kAllSeamSuiteCases = 0xFFFu;

int RunAutoSeamBenchmarkCases(uint32_t case_mask);

}  // namespace vesk_uv
