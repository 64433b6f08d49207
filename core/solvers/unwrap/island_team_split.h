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

// How many lanes solve the islands that go on the team: each lane is a team
// of its own, of a share of the threads, taking the next island (largest
// first) as it comes free. Every loop of a solve on a narrower team waits
// for fewer threads, which counts most while other programs hold some of
// the cores, and a step a solve runs on one thread leaves the others of its
// lane idle instead of the whole team. One lane (the islands in turn on the
// whole team) below 8 threads or with fewer than two such islands; else
// lanes of about three threads, at most one per island (the solves of one
// island gain little from a fourth thread: on a 1.2M-triangle charted mesh
// at 8 threads, three lanes took 18 s where two took 25 s).
int IslandLanes(size_t onTeam, int team);
// The threads of each of `lanes` lanes of a team of `team`: even shares, the
// first lanes one more while some are left.
std::vector<int> LaneWidths(int team, int lanes);
// The threads of one lane an item for items of the given weights (largest
// first) on a team of `team`: one thread each, each thread more to the lane
// of the most weight per thread (the first of equals). One thread each when
// there are at least as many items as threads (then only the first `team`
// get lanes).
std::vector<int> LaneWidthsByWeight(const std::vector<double>& weights, int team);
// As LaneWidthsByWeight, for work that speeds up about as the root of its
// lane's width (steps on one thread between the loops on the team): each
// thread more to the lane of the most weight over the root of its width.
std::vector<int> LaneWidthsByRootSpeedUp(const std::vector<double>& weights, int team);
