// The relax brush: one dab moves the UV vertices under a circle a little
// towards an as-rigid-as-possible layout of their 3D triangles, with a smooth
// falloff to the rim, never flipping a triangle and never moving a pinned,
// locked, held or constrained vertex. Works only on the polygons near the
// brush and re-uploads only the changed corner ranges.

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/document/polygon_triangles.h"
#include "editor/uv_canvas/uv_canvas.h"

namespace {

// One movable UV point that stands for the corners in the touched polygons which share a mesh
// vertex, an island and a UV. Moving the point moves its corners together, so the layout doesn't
// tear between them. `sum` keeps the starting UVs while `position` changes with each iteration,
// which lets the write-back tell how far the point went.
struct WeldedUVVert {
    uint32_t vertex = 0;
    uint32_t island = 0;
    double sum[2] = {0.0, 0.0};
    double position[2] = {0.0, 0.0};
    double falloff = 0.0;
    // A fixed point is not moved, but its triangles still pull on their free vertices, so it acts
    // as an anchor.
    bool fixed = false;
    // A held axis is set to `held_u` or `held_v`, while the other axis stays free to relax.
    bool hold_v = false, hold_u = false;
    double held_u = 0.0, held_v = 0.0;
    std::vector<uint32_t> corners;
};

// A triangle of welded points; `w` indexes the welded list, not mesh vertices. x1, x2 and y2 are
// lengths in 3D units.
struct BrushTriangle {
    std::array<uint32_t, 3> w{};
    uint32_t island = 0;
    // Rest shape in its own frame: (0, 0), (x1, 0), (x2, y2); then scaled to
    // the island's UV size.
    double x1 = 0, x2 = 0, y2 = 0;
    // `r` is the rest shape in UV units, filled only once the island's totals are known. w01, w12
    // and w20 weigh the edges between those corners.
    double r[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    double w01 = 0, w12 = 0, w20 = 0;
    // -1 when the island's touched triangles are mirrored overall, so that a signed area times
    // `sign` is positive for a triangle facing the island's way.
    double sign = 1.0;
};

// Totals over the triangles built for this dab, not over the whole island, so scale and
// orientation are local to the brush.
struct IslandScaleStats {
    double area3d = 0.0, uv_area = 0.0, uv_signed = 0.0;
};

// Scratch reused from dab to dab, one set per thread.
struct BrushScratch {
    std::vector<uint32_t> candidates;
    std::vector<uint32_t> changed;
    std::vector<UVCanvas::FastUVDirtyRange> ranges;
};
thread_local BrushScratch t_brush_scratch;

// Half the cross product of two edges: positive when a, b, c run counterclockwise, negative when
// they run clockwise, zero when they lie on a line.
double SignedArea(const double a[2], const double b[2], const double c[2]) {
    return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

double ClampedHalfCot(double ax, double ay, double bx, double by) {
    // Half the cotangent of the angle between two edge vectors.
    const double dot = ax * bx + ay * by;
    // The floor keeps the division finite when the two edges are parallel.
    const double cross = std::max(std::abs(ax * by - ay * bx), 2.0 * 1e-14);
    // An angle of 90 degrees or more has a zero or negative cotangent; raising it to 0.05 keeps
    // the weights positive, so their sum can be divided by. For 45 degrees, with edges (1, 0) and
    // (1, 1), the result is 0.5.
    return std::clamp(0.5 * dot / cross, 0.05, 50.0);
}

// Corner ranges with gaps of up to `gap` corners merged.
void MergeRanges(const std::vector<uint32_t>& sorted, uint64_t gap, std::vector<UVCanvas::FastUVDirtyRange>& out,
                 uint64_t& covered) {
    // `sorted` must be ascending and hold at least one entry, as front() is read without a check.
    out.clear();
    covered = 0;
    uint64_t first = sorted.front(), last = sorted.front();
    for (size_t i = 1; i < sorted.size(); ++i) {
        // With gap 2048, corners 10, 11 and 3000 give {10, 2} and {3000, 1}, since 3000 lies past
        // 11 + 2048. With gap 8192 they give the single range {10, 2991}. The sum is done in 64
        // bits, so it can't wrap.
        if (sorted[i] <= last + gap) {
            last = sorted[i];
            continue;
        }
        out.push_back({uint32_t(first), uint32_t(last - first + 1)});
        // Counts the unchanged corners swallowed by merged gaps too, so it measures what would be
        // uploaded rather than what changed.
        covered += last - first + 1;
        first = last = sorted[i];
    }
    out.push_back({uint32_t(first), uint32_t(last - first + 1)});
    covered += last - first + 1;
}

}  // namespace

void UVCanvas::ApplyRelaxBrush(float centerU, float centerV, float radiusF, float strengthF, bool holdBorders) {
    SharedMesh& mesh = Mesh();
    if (IsJobBusy() || !Selection() || mesh.uvs.empty() || mesh.P == 0 || mesh.L == 0) return;
    // Written as a negated comparison so that a NaN radius is turned away as well.
    if (mesh.uvs.size() < 2ull * mesh.L || !(radiusF > 1e-6f)) return;
    SelectionState& sel = *Selection();
    // Island numbers must be current before anything below: they decide what is locked, which
    // corners weld together and which triangles share a scale.
    if (UVIslandsStale(*this) || sel.island_polys.empty()) RebuildUVIslandsNow(*this);
    if (holdBorders && (CacheStale(*this, CanvasCache::IslandBorders) || LoopOnBorder(*this).size() != mesh.L))
        UpdateIslandBorderCache();
    const uint32_t L = mesh.L, P = mesh.P;
    // This refers to the live array, so it holds the starting layout only until step 8 writes to
    // mesh.uvs.
    const std::vector<float>& uvs = mesh.uvs;
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<int32_t>& loopVerts = *mesh.loop_verts;
    const std::vector<uint32_t>& offsets = sel.poly_loop_offsets;
    BrushScratch& scratch = t_brush_scratch;

    // 1. Candidates from the UV pick cache.
    scratch.candidates.clear();
    std::span<const uint32_t> firstLoops;
    // The box reaches 1.6 radii from the centre and only narrows the search; the exact circle test
    // on corners follows in step 2.
    SelectionShapes::QueryRectUV(centerU - 1.6f * radiusF, centerU + 1.6f * radiusF, centerV - 1.6f * radiusF,
                                 centerV + 1.6f * radiusF, mesh, scratch.candidates, firstLoops, &sel);
    std::vector<uint32_t>& cand = scratch.candidates;
    std::sort(cand.begin(), cand.end());
    cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
    if (cand.empty()) return;
    const double radius = radiusF, cu = centerU, cv = centerV;
    const double r2 = radius * radius;
    double strength = strengthF;

    // A polygon without an island entry gets kAllOnes, which then serves as an island number of
    // its own.
    auto islandOf = [&](uint32_t p) { return p < sel.poly_island.size() ? sel.poly_island[p] : kAllOnes; };
    // Fails for polygons with fewer than three corners, and clips the end to L so that corner
    // indices stay within the UV array.
    auto polyRange = [&](uint32_t p, uint32_t& b, uint32_t& e) {
        if (p + 1 >= offsets.size()) return false;
        b = offsets[p];
        e = std::min(offsets[p + 1], L);
        return e >= b + 3;
    };
    auto finiteUV = [&](uint32_t l) { return std::isfinite(uvs[2ull * l]) && std::isfinite(uvs[2ull * l + 1]); };
    auto vertexOf = [&](uint32_t l) -> int64_t {
        const int32_t v = l < loopVerts.size() ? loopVerts[l] : -1;
        return v >= 0 && uint32_t(v) < mesh.V ? v : -1;
    };
    // Compares squared distances, so 1e-12 means the corners lie at most 1e-6 apart in UV.
    auto near12 = [&](uint32_t a, uint32_t b) {
        const double du = double(uvs[2ull * a]) - uvs[2ull * b], dv = double(uvs[2ull * a + 1]) - uvs[2ull * b + 1];
        return du * du + dv * dv <= 1e-12;
    };

    // 2. Touched polygons: unlocked, with a corner inside the circle, plus
    // the polygons around those corners' UV vertices.
    std::vector<uint32_t> touched;
    const std::unordered_set<uint32_t>& locked = LockedIslands();
    for (uint32_t p : cand) {
        if (p >= P) continue;
        const uint32_t island = islandOf(p);
        if (locked.count(island)) continue;
        uint32_t b, e;
        if (!polyRange(p, b, e)) continue;
        bool inside = false;
        for (uint32_t l = b; l < e; ++l) {
            if (!finiteUV(l)) continue;
            const double du = uvs[2ull * l] - cu, dv = uvs[2ull * l + 1] - cv;
            if (du * du + dv * dv >= r2) continue;
            inside = true;
            const int64_t v = vertexOf(l);
            if (v < 0 || uint64_t(v) + 1 >= sel.vert_loop_offsets.size()) continue;
            // Walks the corners of the same mesh vertex to bring in its other polygons, even ones
            // the query did not return. Without them, their corners at this UV would stay behind
            // when the vertex moves, and its triangle fan would be incomplete. Corners across a
            // seam differ in island or UV and are left out.
            for (uint32_t k = sel.vert_loop_offsets[size_t(v)]; k < sel.vert_loop_offsets[size_t(v) + 1]; ++k) {
                const uint32_t other = sel.vert_loops[k];
                if (other >= L || !finiteUV(other)) continue;
                const uint32_t q = other < sel.loop_poly.size() ? sel.loop_poly[other] : kAllOnes;
                if (q < P && islandOf(q) == island && near12(l, other)) touched.push_back(q);
            }
        }
        if (inside) touched.push_back(p);
    }
    // A polygon is pushed once for each matching corner. Left in, duplicates would add its corners
    // and triangles several times over.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    if (touched.empty()) return;

    // 3. Welded UV vertices: corners of one vertex and island at one UV.
    std::vector<WeldedUVVert> welded;
    // The key packs the vertex into the high 32 bits and the island into the low ones. An entry
    // can list several welds, because a vertex may sit at different UVs within one island.
    std::unordered_map<uint64_t, std::vector<uint32_t>> groups;
    std::unordered_map<uint32_t, uint32_t> cornerWeld;
    for (uint32_t p : touched) {
        uint32_t b, e;
        if (!polyRange(p, b, e)) continue;
        const uint32_t island = islandOf(p);
        for (uint32_t l = b; l < e; ++l) {
            const int64_t v = vertexOf(l);
            if (v < 0 || !finiteUV(l)) continue;
            std::vector<uint32_t>& g = groups[(uint64_t(v) << 32) | island];
            uint32_t found = kAllOnes;
            for (uint32_t w : g)
                if (near12(welded[w].corners.front(), l)) {
                    found = w;
                    break;
                }
            if (found == kAllOnes) {
                found = uint32_t(welded.size());
                WeldedUVVert nw;
                nw.vertex = uint32_t(v);
                nw.island = island;
                nw.position[0] = uvs[2ull * l];
                nw.position[1] = uvs[2ull * l + 1];
                welded.push_back(std::move(nw));
                g.push_back(found);
            }
            // The reference is taken after the push_back above, which may reallocate the vector
            // and move its elements.
            WeldedUVVert& w = welded[found];
            w.sum[0] += uvs[2ull * l];
            w.sum[1] += uvs[2ull * l + 1];
            w.corners.push_back(l);
            cornerWeld[l] = found;
        }
    }

    // 4. Falloff and fixing.
    const bool lookups = !Constraints().constraints.empty() || Constraints().has_held_loops;
    // The size check is what allows the border array to be indexed by corner below.
    const bool maskReady = holdBorders && LoopOnBorder(*this).size() == L;
    size_t free = 0;
    for (WeldedUVVert& w : welded) {
        const double n = double(w.corners.size());
        // Replaces the first corner's UV with the mean of the welded corners, which can differ
        // slightly.
        w.position[0] = w.sum[0] / n;
        w.position[1] = w.sum[1] / n;
        const double d = std::hypot(w.position[0] - cu, w.position[1] - cv);
        if (d >= radius) {
            w.fixed = true;
            w.falloff = 0.0;
        } else {
            const double t = std::max(0.0, 1.0 - d / radius);
            // Smoothstep: 1 at the centre, 0.5 at half the radius, and 0.028 at nine tenths of it,
            // with zero slope at the rim so the edge of the dab doesn't show a crease.
            w.falloff = t * t * (3.0 - 2.0 * t);
        }
        // One pinned, hard-pinned or held border corner fixes the whole point, since its corners
        // move as one.
        for (uint32_t l : w.corners) {
            if (maskReady && LoopOnBorder(*this)[l]) w.fixed = true;
            if (l < mesh.pins.size() && mesh.pins[l]) w.fixed = true;
            if (!lookups) continue;
            const UVVertexConstraint* c = Constraints().GetLoopConstraint(l);
            if (!c) continue;
            if (c->type == UVConstraintType::HardPin) {
                w.fixed = true;
            } else if (c->type == UVConstraintType::HorizontalSlide) {
                w.hold_v = true;
                w.held_v = c->v;
            } else if (c->type == UVConstraintType::VerticalSlide) {
                w.hold_u = true;
                w.held_u = c->u;
            }
        }
        if (!w.fixed) ++free;
    }
    if (free == 0) return;

    // 5. Triangles with their rest shapes and cotangent weights.
    std::vector<BrushTriangle> tris;
    std::unordered_map<uint32_t, IslandScaleStats> stats;
    auto addTri = [&](uint32_t la, uint32_t lb, uint32_t lc) {
        // Corners with no valid vertex or with non-finite UVs were not welded, so triangles that
        // use them are dropped here.
        const auto ia = cornerWeld.find(la), ib = cornerWeld.find(lb), ic = cornerWeld.find(lc);
        if (ia == cornerWeld.end() || ib == cornerWeld.end() || ic == cornerWeld.end()) return;
        const uint32_t wa = ia->second, wb = ib->second, wc = ic->second;
        // Two corners welded into one point leave no UV area to fit.
        if (wa == wb || wb == wc || wa == wc) return;
        const uint32_t va = welded[wa].vertex, vb = welded[wb].vertex, vc = welded[wc].vertex;
        if (3ull * std::max({va, vb, vc}) + 2 >= pos.size()) return;
        double pa[3], pb[3], pc[3];
        for (int k = 0; k < 3; ++k) {
            pa[k] = pos[3ull * va + k];
            pb[k] = pos[3ull * vb + k];
            pc[k] = pos[3ull * vc + k];
        }
        const double e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        const double x1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        // Negated so that NaN positions fail too; x1 is divided by below.
        if (!(x1 >= 1e-12)) return;
        const double nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                               e1[0] * e2[1] - e1[1] * e2[0]};
        const double nlen = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        if (!(nlen >= 1e-14)) return;
        BrushTriangle t;
        t.w = {wa, wb, wc};
        t.island = welded[wa].island;
        t.x1 = x1;
        // Lays the 3D triangle flat with its first edge on the x axis. For (0,0,0), (2,0,0),
        // (1,3,0): x1 = 2, x2 = 2 / 2 = 1, the normal's length is 6 and y2 = 6 / 2 = 3. y2 is
        // positive here whatever the UV orientation.
        t.x2 = (e2[0] * e1[0] + e2[1] * e1[1] + e2[2] * e1[2]) / x1;
        t.y2 = nlen / x1;
        // Rest angles: at vertex 2 (edge 0-1), vertex 0 (edge 1-2), vertex 1 (edge 2-0).
        const double p0[2] = {0, 0}, p1[2] = {t.x1, 0}, p2[2] = {t.x2, t.y2};
        t.w01 = ClampedHalfCot(p0[0] - p2[0], p0[1] - p2[1], p1[0] - p2[0], p1[1] - p2[1]);
        t.w12 = ClampedHalfCot(p1[0] - p0[0], p1[1] - p0[1], p2[0] - p0[0], p2[1] - p0[1]);
        t.w20 = ClampedHalfCot(p2[0] - p1[0], p2[1] - p1[1], p0[0] - p1[0], p0[1] - p1[1]);
        const double det = SignedArea(welded[wa].position, welded[wb].position, welded[wc].position) * 2.0;
        IslandScaleStats& s = stats[t.island];
        s.area3d += 0.5 * nlen;
        // Absolute areas set the scale, so flipped triangles don't cancel others out; the signed
        // sum beside it decides the orientation by majority of area.
        s.uv_area += 0.5 * std::abs(det);
        s.uv_signed += 0.5 * det;
        tris.push_back(t);
    };
    for (uint32_t p : touched) {
        uint32_t b, e;
        if (!polyRange(p, b, e)) continue;
        ForEachPolygonTriangle(mesh, p, b, e - b, addTri);
    }
    // 6. Rest shapes at the island's UV scale and orientation.
    for (BrushTriangle& t : tris) {
        const IslandScaleStats& s = stats[t.island];
        // Areas grow with the square of length, hence the root: a UV area of 1 over a 3D area of 4
        // gives 0.5. This needs the finished totals, so it can't be done while triangles are being
        // added. Near-zero areas fall back to 1.
        const double scale = s.area3d > 1e-14 && s.uv_area > 1e-14 ? std::sqrt(s.uv_area / s.area3d) : 1.0;
        t.sign = s.uv_signed < 0.0 ? -1.0 : 1.0;
        t.r[0][0] = 0.0;
        t.r[0][1] = 0.0;
        t.r[1][0] = scale * t.x1;
        t.r[1][1] = 0.0;
        t.r[2][0] = scale * t.x2;
        // Mirrors the rest shape for a mirrored island. The fit in step 7 finds a rotation only
        // and could not turn an unmirrored shape onto it.
        t.r[2][1] = t.sign * scale * t.y2;
    }

    // 7. Three Jacobi iterations.
    strength = std::clamp(strength, 0.01, 1.0);
    std::vector<std::vector<uint32_t>> incident(welded.size());
    for (uint32_t i = 0; i < tris.size(); ++i)
        for (uint32_t w : tris[i].w) incident[w].push_back(i);
    const size_t W = welded.size();
    std::vector<double> start(2 * W), target(2 * W), weight(W), areaStart(tris.size());
    // Returns a pointer to the live position, so triArea sees trial moves at once. `welded` must
    // not grow from here on.
    auto posOf = [&](uint32_t w) { return welded[w].position; };
    auto triArea = [&](const BrushTriangle& t) {
        return SignedArea(posOf(t.w[0]), posOf(t.w[1]), posOf(t.w[2])) * t.sign;
    };
    for (int iter = 0; iter < 3; ++iter) {
        // Snapshot for the safety pass, taken before any point moves in this iteration.
        for (size_t w = 0; w < W; ++w) {
            start[2 * w] = welded[w].position[0];
            start[2 * w + 1] = welded[w].position[1];
        }
        for (size_t i = 0; i < tris.size(); ++i) areaStart[i] = triArea(tris[i]);
        std::fill(target.begin(), target.end(), 0.0);
        std::fill(weight.begin(), weight.end(), 0.0);
        // Targets for all points are gathered from the same positions before the first one moves,
        // so they don't depend on the order of the points.
        for (const BrushTriangle& t : tris) {
            const double* p[3] = {posOf(t.w[0]), posOf(t.w[1]), posOf(t.w[2])};
            const double we[3] = {t.w01, t.w12, t.w20};  // edge (k, k+1)
            // Sums of the weighted products of current and rest edges, from which the best
            // rotation is read.
            double s00 = 0, s01 = 0, s10 = 0, s11 = 0;
            for (int k = 0; k < 3; ++k) {
                const int j = (k + 1) % 3;
                const double rx = t.r[k][0] - t.r[j][0], ry = t.r[k][1] - t.r[j][1];
                const double px = p[k][0] - p[j][0], py = p[k][1] - p[j][1];
                s00 += we[k] * px * rx;
                s01 += we[k] * px * ry;
                s10 += we[k] * py * rx;
                s11 += we[k] * py * ry;
            }
            // (c, s) is the cosine and sine of the best-fit rotation, up to length. A rest edge
            // (1, 0) now lying along (0, 1) gives s10 > 0 and the rest zero, so c = 0 and s = 1
            // after normalizing: a quarter turn.
            double c = s00 + s11, s = s10 - s01;
            const double len = std::hypot(c, s);
            // No direction stands out, for example when the UV triangle has collapsed to a point,
            // so no rotation is applied.
            if (len < 1e-15) {
                c = 1.0;
                s = 0.0;
            } else {
                c /= len;
                s /= len;
            }
            for (int k = 0; k < 3; ++k) {
                for (int side = 0; side < 2; ++side) {
                    // Edge (k, j) with j the next or the previous vertex.
                    const int j = side == 0 ? (k + 1) % 3 : (k + 2) % 3;
                    // The weights are stored by an edge's first vertex. For k = 0 and the previous
                    // vertex j = 2, the edge is 2-0 and its weight is we[2], which is w20.
                    const double w = side == 0 ? we[k] : we[j];
                    const double rx = t.r[k][0] - t.r[j][0], ry = t.r[k][1] - t.r[j][1];
                    // Each neighbour proposes a place for vertex k: its own position plus the
                    // rotated rest edge from it to k.
                    target[2 * t.w[k]] += w * (p[j][0] + c * rx - s * ry);
                    target[2 * t.w[k] + 1] += w * (p[j][1] + s * rx + c * ry);
                    weight[t.w[k]] += w;
                }
            }
        }
        for (size_t wi = 0; wi < W; ++wi) {
            WeldedUVVert& w = welded[wi];
            // Points with no usable triangle have zero weight and would divide by zero.
            if (w.fixed || !(weight[wi] > 1e-12)) continue;
            double tu = target[2 * wi] / weight[wi], tv = target[2 * wi + 1] / weight[wi];
            if (!std::isfinite(tu) || !std::isfinite(tv)) continue;
            if (w.hold_u) tu = w.held_u;
            if (w.hold_v) tv = w.held_v;
            // Even at full strength in the centre, a point goes at most 65% of the way to its
            // target per iteration.
            const double alpha = std::min(0.65, std::max(0.0, strength * w.falloff));
            if (!(alpha > 1e-6)) continue;
            double su = alpha * (tu - w.position[0]), sv = alpha * (tv - w.position[1]);
            const double slen = std::hypot(su, sv);
            // Caps the step at a quarter of the radius and keeps its direction.
            if (slen > 0.25 * radius) {
                su *= 0.25 * radius / slen;
                sv *= 0.25 * radius / slen;
            }
            const double old[2] = {w.position[0], w.position[1]};
            bool accepted = false;
            // Tries the full step, then half, then a quarter, and takes the first that keeps the
            // incident triangles facing the right way.
            for (double f : {1.0, 0.5, 0.25}) {
                // A held coordinate is put straight on its line rather than blended, so f shortens
                // only the free axis.
                w.position[0] = w.hold_u ? w.held_u : old[0] + f * su;
                w.position[1] = w.hold_v ? w.held_v : old[1] + f * sv;
                bool ok = std::isfinite(w.position[0]) && std::isfinite(w.position[1]);
                for (uint32_t ti = 0; ok && ti < incident[wi].size(); ++ti) {
                    const uint32_t t = incident[wi][ti];
                    // Triangles already flipped or flat when the iteration began are not tested;
                    // otherwise they would block the moves that could unfold them.
                    if (!(areaStart[t] > 1e-12)) continue;
                    const double a = triArea(tris[t]);
                    ok = std::isfinite(a) && a > 1e-13;
                }
                if (ok) {
                    accepted = true;
                    break;
                }
            }
            if (!accepted) {
                w.position[0] = old[0];
                w.position[1] = old[1];
            }
        }
        // Safety pass: a triangle the Jacobi moves together flipped goes
        // back to where the iteration started.
        for (size_t i = 0; i < tris.size(); ++i) {
            if (!(areaStart[i] > 1e-12)) continue;
            const double a = triArea(tris[i]);
            if (std::isfinite(a) && a > 1e-13) continue;
            for (uint32_t w : tris[i].w) {
                welded[w].position[0] = start[2 * w];
                welded[w].position[1] = start[2 * w + 1];
            }
        }
    }

    // 8. Write back.
    scratch.changed.clear();
    size_t smoothed = 0;
    for (WeldedUVVert& w : welded) {
        if (w.fixed) continue;
        const double u = w.position[0], v = w.position[1];
        // The bound lies below the largest float, about 3.4e38, so the conversion below can't
        // overflow to infinity.
        if (!std::isfinite(u) || !std::isfinite(v) || std::abs(u) > 3.0e38 || std::abs(v) > 3.0e38) continue;
        const double first[2] = {w.sum[0] / double(w.corners.size()), w.sum[1] / double(w.corners.size())};
        // Corners of each free point are written even if it did not move, which also gives corners
        // that were only nearly equal the same UV.
        for (uint32_t l : w.corners) {
            mesh.uvs[2ull * l] = float(u);
            mesh.uvs[2ull * l + 1] = float(v);
            scratch.changed.push_back(l);
        }
        if (std::hypot(u - first[0], v - first[1]) > 1e-9) ++smoothed;
    }
    if (scratch.changed.empty()) return;
    SelectionShapes::RefreshLocalUVEdit(touched, mesh);

    // 9. Dirty ranges: merge gaps, widen until there are few ranges.
    std::vector<uint32_t>& changed = scratch.changed;
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    uint64_t gap = 2048, covered = 0;
    MergeRanges(changed, gap, scratch.ranges, covered);
    // Each round multiplies the gap by four, reaching at most 2097152. It stops once 128 or fewer
    // ranges remain, or once they cover half of all corners and splitting no longer pays.
    for (int widen = 0; widen < 5 && scratch.ranges.size() > 128 && 2 * covered < L; ++widen) {
        gap *= 4;
        MergeRanges(changed, gap, scratch.ranges, covered);
    }
    if (scratch.ranges.size() == 1 || 2 * covered >= L) {
        // One span from the first to the last changed corner, both included.
        MarkUVsFastDirtySpan(*this, {changed.front(), changed.back() - changed.front() + 1});
    } else {
        MarkUVsFastDirtyRanges(true, scratch.ranges);
    }

    // 10. The live overlay refresh, thinned on large meshes.
    static uint64_t s_relax_brush_metrics_tick = 0;
    if (P <= 100000) {
        ++s_relax_brush_metrics_tick;
        if (P <= 50000 || s_relax_brush_metrics_tick % 4 == 0) {
            MarkLiveOverlaysStale(*this, false);
        }
    }
    SetLiveStatus("Relax Brush: %zu welded UV vertices smoothed%s", smoothed, holdBorders ? " (Borders Held)" : "");
}
