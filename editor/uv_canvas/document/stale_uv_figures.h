#pragma once
// The figures the window reads from the UVs in the frames they are stale:
// the first tile's fill, the selection's coverage and the islands' texel
// densities.

struct StaleUVFigures {
    bool fill = false, coverage = false, densities = false;
    bool Any() const { return fill || coverage || densities; }
};
