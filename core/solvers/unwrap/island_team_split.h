#pragma once
// Which high-poly islands the unwrap solves one at a time on the whole team
// and which side by side, one island per thread.

#include <cstddef>
#include <cstdint>
#include <vector>

// `sizes` are the islands' face counts, largest first; returns how many of
// the first ones are solved on the whole team. The split minimises an
// estimate of the wall time: an island on the team takes its size over the
// team's speed-up, and the islands side by side take as long as the largest
// of them or their share per thread, whichever is longer. A single island
// that holds a fair share of the work side by side would leave the rest of
// the team idle for most of the phase (one of 145,000 faces among ones of
// 25,000 to 51,000 kept seven of eight threads waiting for 15 s).
size_t IslandsSolvedOnTheTeam(const std::vector<uint64_t>& sizes, int team);
