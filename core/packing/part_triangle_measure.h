#pragma once
// What the test of whether a part's triangles reach past its outline reads
// from them: their mapped area, whether they turn both ways, and the box of
// the part's corners. A large part is measured in pieces of its polygons side
// by side; the pieces join into exactly what one pass in polygon order gives.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

class SharedMesh;
class SelectionState;

namespace vesk_uv::packing {

struct PackPolygonFilter;

struct PartTriangleMeasure {
    // Each triangle's area in UV units, added in triangle order.
    double area = 0.0;
    // Some triangle turns counter-clockwise / clockwise.
    bool positive = false, negative = false;
    // The corners' box on the 1e7 grid (no corner that is not a number).
    double lowX = std::numeric_limits<double>::infinity(), lowY = lowX;
    double highX = -std::numeric_limits<double>::infinity(), highY = highX;
};

// Measures polys[0, count) mapped by the similarity t (x = t0 u + t1 v + t2,
// y = t3 u + t4 v + t5): the triangles as the cover test maps them onto the
// grid, the corners as its box test does. Each triangle's area is added to
// m.area, or appended to `areas` when that is given (a piece after a part's
// first: its areas are added once the pieces before it are).
void MeasurePartTriangles(const SharedMesh& mesh, const SelectionState& sel, const PackPolygonFilter& filter,
                          const uint32_t* polys, size_t count, const float* t, PartTriangleMeasure& m,
                          std::vector<double>* areas);

// Joins the measure of the piece that follows (its areas listed in `areas`)
// onto `into`.
void JoinPartTriangleMeasure(PartTriangleMeasure& into, const PartTriangleMeasure& next,
                             const std::vector<double>& areas);

}  // namespace vesk_uv::packing
