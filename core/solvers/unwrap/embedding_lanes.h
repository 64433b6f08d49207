#pragma once
// The lanes that embed the large islands side by side: one island per
// thread, but the largest on two threads each. Each embedding is one solve
// on one island, so the phase lasts as long as its largest island's solve
// on one thread unless that island takes more than one thread; a second
// thread speeds such a solve up more than a third would.

#include <cstdint>
#include <vector>

// `sizes` are the islands' sizes, largest first. Lanes of two threads for
// the first islands that hold more than a thread's share of the work (at
// most one per four threads of the team), then lanes of one thread; never
// more lanes than islands, and the widths add up to the team: threads left
// over widen the lanes of the largest islands.
std::vector<int> EmbeddingLaneWidths(const std::vector<uint64_t>& sizes, int team);
