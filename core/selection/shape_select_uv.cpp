// Box, lasso and circle selection of polygons, loop edges and corners in UV
// space. Box and circle take their polygon candidates from the UV pick cache
// and fall back to a full scan when the cache refuses the rectangle; the full
// scans join their per-chunk lists in chunk order, so a result is the same
// list at any thread count.

#include <algorithm>
#include <cmath>

#include "core/selection/pick_caches.h"
#include "core/selection/selection_internal.h"

using namespace plyra_selection_detail;

namespace {


// Turns a box, circle or lasso into a list of indices: polygons, sides named by the loop they
// start at, or corners. A polygon or side query opens a ShapeFrame, shrinks its shape to a Rect
// and lets that Rect throw out far polygons before the exact test runs on what is left. Corner
// queries skip the frame and walk the UV array directly, using the cache just for the
// hidden-corner mask. Open or OpenCornerFrame must succeed first; otherwise the query returns an
// empty list.
struct Rect {
    // Starts inverted, so the first point folded in by LassoRect sets all four sides. With no
    // points it holds nothing.
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    // Borders count as inside. A NaN coordinate fails the comparisons and is outside.
    bool HoldsPoint(float u, float v) const { return x0 <= u && u <= x1 && y0 <= v && v <= y1; }
    bool MissesBox(const AABB2D& b) const { return x0 > b.max_x || b.min_x > x1 || y0 > b.max_y || b.min_y > y1; }
};

// Takes the corners in either order, so a drag from 0.8 back to 0.2 gives x0 = 0.2 and x1 = 0.8.
Rect BoxRect(float uA, float uB, float vA, float vB) {
    return {std::min(uA, uB), std::max(uA, uB), std::min(vA, vB), std::max(vA, vB)};
}
Rect LassoRect(const std::vector<ImVec2>& lasso) {
    Rect r;
    for (const ImVec2& p : lasso) {
        r.x0 = std::min(r.x0, p.x);
        r.x1 = std::max(r.x1, p.x);
        r.y0 = std::min(r.y0, p.y);
        r.y1 = std::max(r.y1, p.y);
    }
    return r;
}

// The frame shared by the polygon and edge selections: the mesh checks, the
// hidden mask and a cache that matches the mesh.
struct ShapeFrame {
    const SharedMesh& mesh;
    // Null until Open gets past the mesh check. Usable reads it, so it needs a successful Open.
    SpatialCache2D* cache = nullptr;
    std::vector<uint8_t> mask;
    bool useMask = false;

    explicit ShapeFrame(const SharedMesh& m) : mesh(m) {}
    // The mesh check comes before the mask and the cache are built from the mesh, and Ready is
    // asked last, after EnsureValid. On false the frame must not be used.
    bool Open(const SelectionState* sel) {
        if (!MeshUsable2D(mesh)) return false;
        useMask = BuildHiddenPolyMask(mesh, sel, mask);
        cache = &UVPickCache();
        cache->EnsureValid(mesh);
        return cache->Ready(mesh.P);
    }
    // Step-8 skips: hidden, fewer than 3 corners, corners past the arrays.
    bool Usable(uint32_t p, uint32_t& f, int32_t& n) const {
        // f and n are meaningful only on a true return: a hidden polygon leaves both unset.
        if (MaskHidden(mask, useMask, p)) return false;
        n = PolySizes(mesh)[p];
        if (n < 3) return false;
        f = cache->poly_first_loop[p];
        // Summed in 64 bits so that a damaged first loop cannot wrap: 4294967295 + 4 would come
        // out as 3 in 32 bits and pass the range check.
        const uint64_t end = uint64_t(f) + uint64_t(n);
        return end <= mesh.L && mesh.uvs.size() >= 2 * end;
    }
    float U(uint32_t l) const { return mesh.uvs[size_t(l) * 2]; }
    float V(uint32_t l) const { return mesh.uvs[size_t(l) * 2 + 1]; }
};

// Candidates of the rectangle through the cache, or the chunked full scan
// (boxes that miss the rectangle rejected first). emit(p, list) appends and
// only reads, so many candidates (a box over most of a big layout) are
// tested in chunks on the team and joined in candidate order.
template <typename Emit>
std::vector<uint32_t> CandidatesOrScan(ShapeFrame& f, const Rect& r, std::vector<uint32_t>& candidates,
                                       Emit&& emit) {
    // A rectangle over a quarter of the grid's cells or more holds most of
    // the layout: the scan tests every box on the team, where the gathering
    // walks the cells on this thread (the same hits, in polygon order).
    const SpatialGrid2D& g = f.cache->grid;
    bool wide = false;
    // A rectangle that lies off the grid keeps wide false, and its cell range is not asked for.
    if (g.HasCells() && r.x1 >= g.min_x && r.x0 <= g.max_x && r.y1 >= g.min_y && r.y0 <= g.max_y) {
        int cx0, cx1, cy0, cy1;
        g.GetCellRange(r.x0, r.x1, r.y0, r.y1, cx0, cx1, cy0, cy1);
        // The cell range includes both ends, hence the + 1: columns 2 to 5 and rows 1 to 3 make 4
        // x 3 = 12 cells, and 4 * 12 = 48 is compared with the cell count, which tests for a
        // quarter without a division.
        wide = 4 * uint64_t(cx1 - cx0 + 1) * uint64_t(cy1 - cy0 + 1) >= kGridCellCount;
    }
    // The workers reach the list through this reference, which names the calling thread's buffer;
    // naming a thread_local inside the lambda would give each worker its own instead.
    if (!wide && f.cache->GatherRectCandidates(r.x0, r.x1, r.y0, r.y1, f.mesh, candidates))
        return CollectInChunks(candidates.size(), 32767,
                               [&](uint64_t i, std::vector<uint32_t>& list) { emit(candidates[size_t(i)], list); });
    return CollectInChunks(f.mesh.P, 32767, [&](uint64_t p, std::vector<uint32_t>& list) {
        if (MaskHidden(f.mask, f.useMask, p) || r.MissesBox(f.cache->poly_boxes[size_t(p)])) return;
        emit(uint32_t(p), list);
    });
}

// One buffer for each query and thread, kept between calls so its storage can be reused. The
// returned lists are separate vectors.
thread_local std::vector<uint32_t> tl_box_candidates;
thread_local std::vector<uint32_t> tl_lasso_candidates;
thread_local std::vector<uint32_t> tl_circle_candidates;
thread_local std::vector<uint32_t> tl_box_edge_candidates;
thread_local std::vector<uint32_t> tl_circle_edge_candidates;

}  // namespace

// --- polygons ---------------------------------------------------------------

std::vector<uint32_t> SelectionShapes::BoxSelect2D(float uA, float uB, float vA, float vB, const SharedMesh& mesh,
                                                   const SelectionState* selection) {
    ShapeFrame f(mesh);
    if (!f.Open(selection)) return {};
    const Rect r = BoxRect(uA, uB, vA, vB);
    // A polygon counts when at least one corner lies in the box. A box drawn wholly inside a large
    // polygon, touching no corner, does not pick it.
    return CandidatesOrScan(f, r, tl_box_candidates, [&](uint32_t p, std::vector<uint32_t>& out) {
        uint32_t first;
        int32_t n;
        if (!f.Usable(p, first, n)) return;
        for (uint32_t l = first; l < first + uint32_t(n); ++l) {
            if (r.HoldsPoint(f.U(l), f.V(l))) {
                out.push_back(p);
                return;
            }
        }
    });
}

std::vector<uint32_t> SelectionShapes::CircleSelect2D(float cu, float cv, float radius, const SharedMesh& mesh,
                                                      const SelectionState* selection) {
    ShapeFrame f(mesh);
    if (!f.Open(selection)) return {};
    const Rect r{cu - radius, cu + radius, cv - radius, cv + radius};
    // Comparing squares avoids a root for each corner. With radius 5, a corner offset by (3, 4)
    // gives 9 + 16 = 25 <= 25 and counts.
    const float r2 = radius * radius;
    return CandidatesOrScan(f, r, tl_circle_candidates, [&](uint32_t p, std::vector<uint32_t>& out) {
        uint32_t first;
        int32_t n;
        if (!f.Usable(p, first, n)) return;
        for (uint32_t l = first; l < first + uint32_t(n); ++l) {
            const float du = f.U(l) - cu, dv = f.V(l) - cv;
            if (du * du + dv * dv <= r2) {
                out.push_back(p);
                return;
            }
        }
    });
}

std::vector<uint32_t> SelectionShapes::LassoSelect2D(const std::vector<ImVec2>& lasso, const SharedMesh& mesh,
                                                     const SelectionState* selection) {
    if (lasso.size() < 3) return {};
    ShapeFrame f(mesh);
    if (!f.Open(selection)) return {};
    const Rect r = LassoRect(lasso);
    return CandidatesOrScan(f, r, tl_lasso_candidates, [&](uint32_t p, std::vector<uint32_t>& out) {
        uint32_t first;
        int32_t n;
        if (!f.Usable(p, first, n)) return;
        float su = 0.0f, sv = 0.0f;
        for (uint32_t l = first; l < first + uint32_t(n); ++l) {
            su += f.U(l);
            sv += f.V(l);
        }
        // The mean of the corners stands for the polygon: (0,0), (2,0), (2,2), (0,2) give (1,1).
        // It lies within the corners' bounds, so polygons whose box misses the lasso's rectangle
        // can be dropped beforehand.
        const float mu = su / float(n), mv = sv / float(n);
        if (r.HoldsPoint(mu, mv) && PointInPolygon2D(mu, mv, lasso)) out.push_back(p);
    });
}

// --- loop edges ---------------------------------------------------------------

namespace {

// Appends every side f + k of polygon p for which rule(A, B) holds.
template <typename Rule>
void EmitSides(const ShapeFrame& f, uint32_t p, std::vector<uint32_t>& out, Rule&& rule) {
    uint32_t first;
    int32_t n;
    if (!f.Usable(p, first, n)) return;
    for (int32_t k = 0; k < n; ++k) {
        // The modulo closes the polygon: with first = 20 and n = 4, side k = 3 runs from loop 23
        // to loop 20. The side is reported as its start loop, so an edge shared by two polygons
        // can appear twice under different loops.
        const uint32_t a = first + uint32_t(k), b = first + uint32_t((k + 1) % n);
        if (rule(f.U(a), f.V(a), f.U(b), f.V(b))) out.push_back(a);
    }
}

}  // namespace

std::vector<uint32_t> SelectionShapes::BoxSelectEdges2D(float uA, float uB, float vA, float vB,
                                                        const SharedMesh& mesh, const SelectionState* selection) {
    ShapeFrame f(mesh);
    if (!f.Open(selection)) return {};
    const Rect r = BoxRect(uA, uB, vA, vB);
    return CandidatesOrScan(f, r, tl_box_edge_candidates, [&](uint32_t p, std::vector<uint32_t>& out) {
        EmitSides(f, p, out, [&](float au, float av, float bu, float bv) {
            return SegmentIntersectsRect2D(au, av, bu, bv, r.x0, r.y0, r.x1, r.y1);
        });
    });
}

std::vector<uint32_t> SelectionShapes::CircleSelectEdges2D(float cu, float cv, float radius,
                                                           const SharedMesh& mesh, const SelectionState* selection) {
    ShapeFrame f(mesh);
    if (!f.Open(selection)) return {};
    const Rect r{cu - radius, cu + radius, cv - radius, cv + radius};
    return CandidatesOrScan(f, r, tl_circle_edge_candidates, [&](uint32_t p, std::vector<uint32_t>& out) {
        EmitSides(f, p, out, [&](float au, float av, float bu, float bv) {
            // A side can pass through the circle with both ends outside, so the distance goes to
            // the segment. Such a side also enters the circle's square, so the candidates suffice.
            return DistPointToSegment2D(cu, cv, au, av, bu, bv) <= radius;
        });
    });
}

std::vector<uint32_t> SelectionShapes::LassoSelectEdges2D(const std::vector<ImVec2>& lasso, const SharedMesh& mesh,
                                                          const SelectionState* selection) {
    if (lasso.size() < 3) return {};
    ShapeFrame f(mesh);
    if (!f.Open(selection)) return {};
    const Rect r = LassoRect(lasso);
    std::vector<uint32_t> result;
    auto inLasso = [&](float u, float v) { return r.HoldsPoint(u, v) && PointInPolygon2D(u, v, lasso); };
    for (uint32_t p = 0; p < mesh.P; ++p) {
        if (r.MissesBox(f.cache->poly_boxes[p])) continue;
        EmitSides(f, p, result, [&](float au, float av, float bu, float bv) {
            // One of three points inside settles it, which leaves the crossing test to sides with
            // none inside.
            if (inLasso((au + bu) * 0.5f, (av + bv) * 0.5f) || inLasso(au, av) || inLasso(bu, bv)) return true;
            const Rect side = BoxRect(au, bu, av, bv);
            if (side.x0 > r.x1 || side.x1 < r.x0 || side.y0 > r.y1 || side.y1 < r.y0) return false;
            // Needed for a side that crosses the lasso between the tested points: from (0,0) to
            // (10,0) through a lasso spanning x 2 to 3, the ends and the midpoint (5,0) are all
            // outside.
            return SegmentIntersectsPolygon2D(au, av, bu, bv, lasso);
        });
    }
    return result;
}

// --- corners --------------------------------------------------------------------

namespace {

// Corner selections: the mesh checks, the cache (for the first loops) and
// the hidden-corner mask.
bool OpenCornerFrame(const SharedMesh& mesh, const SelectionState* sel, std::vector<uint8_t>& mask, bool& useMask) {
    if (mesh.L == 0 || mesh.uvs.size() < 2ull * mesh.L) return false;
    SpatialCache2D& c = UVPickCache();
    if (mesh.P > 0 && PolySizes(mesh).size() >= mesh.P) c.EnsureValid(mesh);
    static const std::vector<uint32_t> kNoTable;
    // If EnsureValid was skipped above, the cache may still describe another mesh. Its first-loop
    // table is passed on only when id, counts and table size all match; otherwise the mask builder
    // gets an empty table.
    const bool tableFits = c.valid && c.mesh_id == mesh.mesh_id && c.poly_count == mesh.P &&
                           c.loop_count == mesh.L && c.poly_first_loop.size() == mesh.P;
    useMask = BuildHiddenLoopMaskLocal(mesh, sel, tableFits ? c.poly_first_loop : kNoTable, mask);
    return true;
}

}  // namespace

std::vector<uint32_t> SelectionShapes::BoxSelectVertices2D(float uA, float uB, float vA, float vB,
                                                           const SharedMesh& mesh, const SelectionState* selection) {
    std::vector<uint8_t> mask;
    bool useMask = false;
    if (!OpenCornerFrame(mesh, selection, mask, useMask)) return {};
    const Rect r = BoxRect(uA, uB, vA, vB);
    // Reads corners straight from the UV array, so indices come out ascending, and corners of
    // different polygons that lie on the same UV point are each returned.
    return CollectInChunks(mesh.L, 65535, [&](uint64_t l, std::vector<uint32_t>& out) {
        if (MaskHidden(mask, useMask, l)) return;
        if (r.HoldsPoint(mesh.uvs[size_t(l) * 2], mesh.uvs[size_t(l) * 2 + 1])) out.push_back(uint32_t(l));
    });
}

std::vector<uint32_t> SelectionShapes::LassoSelectVertices2D(const std::vector<ImVec2>& lasso,
                                                             const SharedMesh& mesh, const SelectionState* selection) {
    if (lasso.size() < 3) return {};
    std::vector<uint8_t> mask;
    bool useMask = false;
    if (!OpenCornerFrame(mesh, selection, mask, useMask)) return {};
    const Rect r = LassoRect(lasso);
    std::vector<uint32_t> out;
    for (uint32_t l = 0; l < mesh.L; ++l) {
        if (MaskHidden(mask, useMask, l)) continue;
        const float u = mesh.uvs[size_t(l) * 2], v = mesh.uvs[size_t(l) * 2 + 1];
        if (r.HoldsPoint(u, v) && PointInPolygon2D(u, v, lasso)) out.push_back(l);
    }
    return out;
}

std::vector<uint32_t> SelectionShapes::CircleSelectVertices2D(float cu, float cv, float radius,
                                                              const SharedMesh& mesh,
                                                              const SelectionState* selection) {
    std::vector<uint8_t> mask;
    bool useMask = false;
    if (!OpenCornerFrame(mesh, selection, mask, useMask)) return {};
    const float r2 = radius * radius;
    std::vector<uint32_t> out;
    for (uint32_t l = 0; l < mesh.L; ++l) {
        if (MaskHidden(mask, useMask, l)) continue;
        const float du = mesh.uvs[size_t(l) * 2] - cu, dv = mesh.uvs[size_t(l) * 2 + 1] - cv;
        // Rejects by axis before the squares. A negative radius is stopped here too, as no
        // absolute value is at or below it, although r2 would be positive.
        if (std::fabs(du) > radius || std::fabs(dv) > radius) continue;
        if (du * du + dv * dv <= r2) out.push_back(l);
    }
    return out;
}
