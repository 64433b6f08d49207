#pragma once
// Lane widths for a relax pass's large islands from what their passes have
// cost so far, where sizes alone misjudge them: of a 3.8M-triangle body's
// two largest islands (545k and 446k vertices) the smaller one runs its
// border guard's extra trials and solves every pass from the twelfth on,
// and on three threads beside five its lane ended the passes half as late
// again as the larger one's (12.1 s against 8.0 s over 30 passes). Every
// island gives the same bits on any team, so the widths set the speed only.

#include <vector>

namespace slim_detail {

// A lane's cost of one pass, carried from pass to pass: the island's wall
// time on its lane times the square root of the lane's width (the solves
// scale about so, SolveLaneWidths), averaged with what the passes before
// left (half each), so that one pass slowed by the machine does not move
// the lanes by itself. `carried` is 0 before the island's first pass.
double CarriedLaneCost(double carried, double wallMs, int width);

// The widths for the large islands whose carried costs are `costs` (one
// lane each, in the order given), as SolveLaneWidths deals threads out by
// size; {} where any cost is not known yet (0, or not finite) or there
// are too few islands or threads for lanes of their own.
std::vector<int> MeasuredLaneWidths(const std::vector<double>& costs, int team);

}  // namespace slim_detail
