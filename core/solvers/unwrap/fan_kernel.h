#pragma once
// The kernel of a corner's fan in a layout: the points where the corner can
// stand with every triangle about it turned the right way, each triangle
// (corner, a, b) asking that the corner lie to the left of its far side
// a -> b. The kernel is the intersection of those half-planes, convex, and
// its centroid lies inside it, as far from the sides as its shape allows.
// A corner that folds a triangle of its fan can be moved there in one step
// when the kernel is not empty, whatever its neighbours' spacing (a move
// towards their mean stops short of such a fold where they are spaced
// unevenly).

#include <span>

// One far side of a fan, from (ax, ay) to (bx, by).
struct FanSide {
    double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
};

// The centroid of the kernel of the fan whose far sides are `sides`, within
// the box that holds the sides' ends. False when the kernel has no inside
// (the fan cannot be mended by moving its corner), or a side is not finite.
bool FanKernelMiddle(std::span<const FanSide> sides, double& x, double& y);
