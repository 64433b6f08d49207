#pragma once
// How far each cluster may grow in the individual enlargement.
//
// The layout's distortion is judged after one global scale, triangle by
// triangle: a cluster grown by b lies b times off the others' texel density,
// and its triangles land in the upper tail once they are more than the
// hundredth that a 99th percentile leaves above it. Midpoint refinement keeps
// every cluster's share of the triangles, so a budget on that share gives the
// same caps on a finer mesh of the same surface, while which clusters find
// room to grow is a matter of the packing's luck. The smallest clusters, which
// fill the gaps best, take the full factor while their triangles stay within
// the budget; the others grow by at most a factor whose energy stays close to
// an even texel density.

#include <cstdint>
#include <vector>

#include "core/packing/cluster_builder.h"

namespace vesk_uv::packing {

// The share of all clusters' triangles that may grow by the full factor: half
// the hundredth above a 99th percentile.
inline constexpr double kFullEnlargeTriangleShare = 0.005;
// The factor beyond that budget: an even cluster grown so lies at
// 2 b^2 + 2 / b^2 = 4.35 against 4 at the common density, within the tail an
// even layout has anyway, and keeps most of the fill that growth gives (on
// meshes of tens to hundreds of islands the fill fell by at most 0.008
// against the full factor for all, where 1.2 lost up to 0.011).
inline constexpr double kSharedEnlargeFactor = 1.23;

// Where the clusters' triangles were measured (MacroCluster::stretch), the
// caps by share are lowered where they would lift the layout's tail: the
// growth of a cluster moves each of its triangles' energies along a known
// curve, so the triangles each cap takes over a line just above the common
// scale's 99th percentile are counted. Where they are more than the
// triangles lying between the percentile and the line (which may cross it
// with the percentile still under it), the clusters that take most over it
// for the fill they give are held to the largest step that takes none,
// while the area given up stays within kEnlargeTailAreaShare of the
// layout's. The caps never pass the caps by share: growing further than
// those raised the mean on bodies of many islands. A small island of
// mildly stretched triangles grown by the full factor held a good part of a
// 9.9k-triangle body's worst percent (its p99 4.52 before the pack, 4.63
// after; 4.54 with these caps, the fill 0.734 -> 0.732), and an eye island
// of 114 triangles a 3.7k-triangle body's (4.93 -> 4.64).

// How far above the 99th percentile of the common scale the growth may take
// it, as a share of it; never below the energy of an even cluster at the
// full factor, which no cap by share then takes over it.
inline constexpr double kEnlargeTailRise = 0.01;
// The factors a cap is chosen from: this many even steps of area factor
// from 1 to fmax^2.
inline constexpr int kEnlargeCapSteps = 32;
// The UV area, as a share of the layout's, that lowering caps below the
// caps by share may take from the growth.
inline constexpr double kEnlargeTailAreaShare = 0.005;
// The growth of the layout's UV area the caps are weighed against at most,
// as a share: growing, the clusters take the common scale down against the
// surface for all (their fill rose by 2.4 to 6.2 % on nine meshes of 6k to
// 20k triangles, for lack of room mostly less than their caps allowed).
inline constexpr double kEnlargeGrowthGuess = 0.03;
// The halvings of the search for that growth.
inline constexpr int kEnlargeGrowthHalvings = 6;
// Measured triangles from which the clusters are measured on threads.
inline constexpr size_t kEnlargeCapsThreadedFrom = 65536;

// The 99th percentile of the measured triangles' energies at the common
// scale (all clusters' UV area given their surface); 0 with none measured.
double EnlargeTailLine(const std::vector<MacroCluster>& clusters);

// A cluster's triangles against a line (q: the area factor the common scale
// gives the cluster frame), for area factors b of its growth in [from, to]:
// each lies above the line below `low` and past `high` (both sorted), or,
// `always`, at every such factor.
struct TailRoots {
    std::vector<float> low, high;
    int64_t always = 0;
};
TailRoots ClusterTailRoots(const MacroCluster& c, double q, double line, double from, double to);
// Its triangles above the line at area factor b (in [from, to]).
int64_t TrianglesAboveAt(const TailRoots& r, double b);
// For each step j of `steps` up to fmax (index 0: no growth), how many of
// the triangles lie above the line at that step's factor times `shrink` (the
// area factor the layout's growth leaves the common scale at), less those
// that did at the common scale.
std::vector<int64_t> TailCrossingsFromRoots(const TailRoots& r, double fmax, int steps, double shrink);
// The same from the cluster.
std::vector<int64_t> ClusterTailCrossings(const MacroCluster& c, double q, double line, double fmax, int steps,
                                          double shrink = 1.0);

// One cap per cluster, at most its cap by share: with measured triangles,
// the caps by share held back where they take the tail up (see above), the
// layout's own growth counted; without, the caps by share.
// With `reached` (one factor per cluster: how far each grew under the caps
// by share), the area a held cap takes from the share is counted from that
// growth, not from its cap: a cluster that found no room to grow takes
// none when held, and leaves the share to those that did grow. The order
// of the holds and the triangles each saves stay those of the caps.
std::vector<double> ClusterEnlargeCaps(const std::vector<MacroCluster>& clusters, double fmax,
                                       const std::vector<double>* reached = nullptr);
// The caps by share: smallest area first (ties by index), fmax while the
// triangles so capped stay within kFullEnlargeTriangleShare, then
// min(fmax, kSharedEnlargeFactor); without triangles to go by, fmax for all.
std::vector<double> ClusterEnlargeCapsByShare(const std::vector<MacroCluster>& clusters, double fmax);

}  // namespace vesk_uv::packing
