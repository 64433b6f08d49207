// Flipped-face navigation and the overlapping-polygon finder.

#include <algorithm>
#include <cmath>

#include "core/solvers/foldover/foldover_repair.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "editor/uv_canvas/document/linked_view_3d.h"

namespace {

// Cells per axis over the unit UV square, each 1/64 wide. Triangles outside the square are clamped
// into the rim cells, which therefore fill sooner.
constexpr int kGrid = 64;
// Bounds the pairwise work: a full cell of 512 costs at most 130816 comparisons, and one triangle
// more makes the cell count as dense.
constexpr size_t kMaxCellTriangles = 512;

// One triangle of a polygon's fan. The UVs are stored as u, v pairs; the bounds serve both to
// choose grid cells and to reject pairs cheaply.
struct FanTri {
    uint32_t poly, island;
    // Vertex numbers, used to recognise neighbours that share a corner.
    uint32_t v[3];
    float uv[6];
    float minU, maxU, minV, maxV;
};

// Twice the signed area of the triangle a, b, p: positive when p lies to the left of the direction
// a to b. For (0,0), (1,0), (0,1) it is 1.
float Cross(float ax, float ay, float bx, float by, float px, float py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Inside unless the three edge areas include one below -1e-6 and one above
// 1e-6: points on an edge count as inside.
bool PointInTri(const FanTri& t, float px, float py) {
    const float a = Cross(t.uv[0], t.uv[1], t.uv[2], t.uv[3], px, py);
    const float b = Cross(t.uv[2], t.uv[3], t.uv[4], t.uv[5], px, py);
    const float c = Cross(t.uv[4], t.uv[5], t.uv[0], t.uv[1], px, py);
    // Only mixed signs put the point outside, so the test works for mirrored triangles, whose
    // three areas are all negative inside.
    const bool neg = a < -1e-6f || b < -1e-6f || c < -1e-6f;
    const bool pos = a > 1e-6f || b > 1e-6f || c > 1e-6f;
    return !(neg && pos);
}

// Strict crossing: each edge's end points lie on opposite sides of the other
// edge's line, every area beyond 1e-6; touching or collinear edges do not
// count.
bool SegmentsCross(const float* p, const float* q, const float* r, const float* s) {
    const float d1 = Cross(r[0], r[1], s[0], s[1], p[0], p[1]);
    const float d2 = Cross(r[0], r[1], s[0], s[1], q[0], q[1]);
    const float d3 = Cross(p[0], p[1], q[0], q[1], r[0], r[1]);
    const float d4 = Cross(p[0], p[1], q[0], q[1], s[0], s[1]);
    auto strictOpposite = [](float x, float y) {
        return (x > 1e-6f && y < -1e-6f) || (x < -1e-6f && y > 1e-6f);
    };
    return strictOpposite(d1, d2) && strictOpposite(d3, d4);
}

// The centroids are tried first because the edge test misses coincident triangles, whose matching
// edges are collinear, and nested ones, whose edges never meet.
bool TrianglesOverlap(const FanTri& a, const FanTri& b) {
    const float ca[2] = {(a.uv[0] + a.uv[2] + a.uv[4]) / 3, (a.uv[1] + a.uv[3] + a.uv[5]) / 3};
    const float cb[2] = {(b.uv[0] + b.uv[2] + b.uv[4]) / 3, (b.uv[1] + b.uv[3] + b.uv[5]) / 3};
    if (PointInTri(b, ca[0], ca[1]) || PointInTri(a, cb[0], cb[1])) return true;
    // Every edge of one against every edge of the other.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (SegmentsCross(&a.uv[2 * i], &a.uv[2 * ((i + 1) % 3)], &b.uv[2 * j], &b.uv[2 * ((j + 1) % 3)]))
                return true;
    return false;
}

// Maps a coordinate to a cell index from 0 to 63: 0.5 gives 32, 1.0 gives 64 and is clamped to 63,
// -0.2 gives 0. The clamp comes before the conversion to int, which would be undefined for
// infinite or huge values.
int CellOf(float x) {
    if (!(x == x)) return 0;  // NaN lands in the first cell
    const double f = std::floor(double(x) * kGrid);
    return f < 0 ? 0 : (f > kGrid - 1 ? kGrid - 1 : int(f));
}

}  // namespace

// Splits polygons into fan triangles and flags inverted ones, sorts the triangles into grid cells,
// then compares pairs within each cell. A polygon is counted once, as inverted or else as
// overlapping, so the two counts add up to the number flagged. The mesh must have loop_verts; skip
// may be empty or shorter than the polygon count, and polygons past its end are searched.
OverlapSearchResult FindOverlappingPolygons(const SharedMesh& mesh, const SelectionState& sel,
                                            const std::vector<uint8_t>& skip) {
    OverlapSearchResult out;
    out.flagged.assign(mesh.P, 0);
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    std::vector<FanTri> tris;
    for (uint32_t p = 0; p < mesh.P && p + 1 < sel.poly_loop_offsets.size(); ++p) {
        if (p < skip.size() && skip[p]) continue;
        const uint32_t a = sel.poly_loop_offsets[p], b = sel.poly_loop_offsets[p + 1];
        // Leaves out polygons with fewer than three corners and those whose UVs are not all
        // present.
        if (b < a + 3 || 2ull * b > mesh.uvs.size()) continue;
        const uint32_t island = sel.GetPolyIsland(p);
        bool inverted = false;
        // The fan turns about the first corner: a quad with corners 0 to 3 gives (0,1,2) and
        // (0,2,3).
        for (uint32_t k = a + 1; k + 1 < b; ++k) {
            FanTri t;
            t.poly = p;
            t.island = island;
            const uint32_t c[3] = {a, k, k + 1};
            for (int j = 0; j < 3; ++j) {
                // A corner without a valid vertex number uses its own index instead.
                t.v[j] = c[j] < lv.size() && lv[c[j]] >= 0 ? uint32_t(lv[c[j]]) : c[j];
                t.uv[2 * j] = mesh.uvs[2ull * c[j]];
                t.uv[2 * j + 1] = mesh.uvs[2ull * c[j] + 1];
            }
            const float cross = (t.uv[2] - t.uv[0]) * (t.uv[5] - t.uv[1]) - (t.uv[3] - t.uv[1]) * (t.uv[4] - t.uv[0]);
            // Written as a negated comparison so that NaN counts as inverted, along with zero
            // area. One such triangle flags the whole polygon.
            if (!(cross > 1e-10f)) inverted = true;
            t.minU = std::min({t.uv[0], t.uv[2], t.uv[4]}), t.maxU = std::max({t.uv[0], t.uv[2], t.uv[4]});
            t.minV = std::min({t.uv[1], t.uv[3], t.uv[5]}), t.maxV = std::max({t.uv[1], t.uv[3], t.uv[5]});
            tris.push_back(t);
        }
        if (inverted) {
            out.flagged[p] = 1;
            ++out.inverted;
        }
    }
    std::vector<std::vector<uint32_t>> cells(size_t(kGrid) * kGrid);
    for (uint32_t i = 0; i < tris.size(); ++i) {
        const FanTri& t = tris[i];
        // A triangle goes into each cell its bounds touch, so one pair can meet in several cells;
        // the flags keep that from being counted twice.
        for (int y = CellOf(t.minV); y <= CellOf(t.maxV); ++y)
            for (int x = CellOf(t.minU); x <= CellOf(t.maxU); ++x) cells[size_t(y) * kGrid + x].push_back(i);
    }
    for (const std::vector<uint32_t>& cell : cells) {
        if (cell.size() < 2) continue;
        if (cell.size() > kMaxCellTriangles) {
            // Too dense to compare pairwise: counted, so that the caller can
            // say the search did not cover it.
            ++out.dense_cells;
            // Its triangles may still be compared in other cells they reach.
            continue;
        }
        for (size_t i = 0; i < cell.size(); ++i)
            for (size_t j = i + 1; j < cell.size(); ++j) {
                const FanTri& a = tris[cell[i]];
                const FanTri& b = tris[cell[j]];
                if (a.poly == b.poly) continue;
                if (a.minU > b.maxU || b.minU > a.maxU || a.minV > b.maxV || b.minV > a.maxV) continue;
                // Neighbours within an island touch at their common vertex by nature, so such
                // pairs are passed over. Across islands a common vertex says nothing about the UV
                // positions, and the pair is tested.
                if (a.island == b.island) {
                    bool shares = false;
                    for (int s = 0; s < 3 && !shares; ++s)
                        for (int r = 0; r < 3; ++r)
                            if (a.v[s] == b.v[r]) {
                                shares = true;
                                break;
                            }
                    if (shares) continue;
                }
                if (!TrianglesOverlap(a, b)) continue;
                for (uint32_t p : {a.poly, b.poly})
                    if (!out.flagged[p]) {
                        out.flagged[p] = 1;
                        ++out.overlapping;
                    }
            }
    }
    return out;
}

// Replaces the current selection with the flagged polygons and switches to face mode. The early
// return comes before the deselection, so a busy canvas or an empty mesh leaves the selection as
// it was.
void UVCanvas::SelectOverlappedPolygons() {
    SharedMesh& mesh = Mesh();
    if (IsEditBusy() || !doc_.links.selection || mesh.P == 0 || mesh.uvs.empty()) return;
    SelectionState& sel = *doc_.links.selection;
    sel.DeselectAll();
    sel.SetElementMode(SelectionElement::Face, true);
    std::vector<uint8_t> skip;
    const bool hidden = sel.hidden_poly_count != 0 && !sel.poly_hidden.empty();
    // With everything visible skip stays empty, which the search reads as nothing to leave out.
    if (hidden || !mesh.all_objects_visible) {
        skip.assign(mesh.P, 0);
        if (hidden) std::copy_n(sel.poly_hidden.begin(), std::min<size_t>(mesh.P, sel.poly_hidden.size()), skip.begin());
        for (const MeshObjectSlice& o : mesh.objects) {
            if (o.visible) continue;
            // Added in 64 bits and clamped to the polygon count, so an object's range cannot run
            // past the end of skip.
            const uint64_t end = std::min<uint64_t>(mesh.P, uint64_t(o.poly_first) + o.poly_count);
            for (uint64_t p = o.poly_first; p < end; ++p) skip[p] = 1;
        }
    }
    const OverlapSearchResult r = FindOverlappingPolygons(mesh, sel, skip);
    size_t selected = 0;
    for (uint32_t p = 0; p < mesh.P; ++p)
        if (r.flagged[p]) {
            sel.SelectPoly(p, true);
            ++selected;
        }
    MarkSelectionChanged();
    SyncSelectionTo3D();
    if (r.dense_cells > 0)
        SetStatus("Selected %zu Overlapped/Inverted Polygon(s) (%zu inverted/crushed, %zu overlapping; %zu dense "
                  "cell(s) not checked)",
                  selected, r.inverted, r.overlapping, r.dense_cells);
    else
        SetStatus("Selected %zu Overlapped/Inverted Polygon(s) (%zu inverted/crushed, %zu overlapping)", selected,
                  r.inverted, r.overlapping);
}

// Empties the list and marks the figures invalid; last_distortion keeps its old value, which the
// validity flag tells readers to disregard.
void UVCanvas::ClearFlippedFacesState() {
    doc_.figures.flipped_polys.clear();
    doc_.figures.last_flipped_count = 0;
    doc_.figures.flip_stats_valid = false;
    ResetFlippedFaceFocus(*this);
    doc_.figures.flip_overlay_flag = false;
    if (doc_.links.viewport3d) doc_.links.viewport3d->ClearFocusHighlight(true);
}

// The count comes from the list itself, not from last_flipped_count, which NoteRelaxFigures can
// change without touching the list.
UVCanvas::DistortionFigures UVCanvas::FlipFigures() const {
    return {doc_.figures.flip_stats_valid, doc_.figures.last_distortion, doc_.figures.flipped_polys.size()};
}

void TakeFlipStats(UVCanvas& canvas, vesk_uv::FoldoverRepairResult&& r) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.figures.last_flipped_count = r.flips_after;
    doc.figures.last_distortion = r.distortion_pct;
    doc.figures.flipped_polys = std::move(r.flipped_polys);
    doc.figures.flip_stats_valid = true;
    // Asked of the stored list, since r's own was moved from just above.
    RestartFlippedFaceNavigation(canvas, doc.figures.flipped_polys.empty());
}

// Updates the two numbers alone. The polygon list and its validity flag keep describing the last
// measurement that stored them.
void NoteRelaxFigures(UVCanvas& canvas, float distortion, uint32_t flips) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.figures.last_distortion = distortion;
    doc.figures.last_flipped_count = flips;
}

// Drops the list and count but keeps the validity flag and distortion, unlike
// ClearFlippedFacesState.
void ForgetFlippedPolys(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.figures.flipped_polys.clear();
    doc.figures.last_flipped_count = 0;
}

// Takes over a new list and declares the figures valid, without updating last_flipped_count or the
// distortion. Navigation is restarted after the list is in place, and an empty list also clears
// the 3D view's focus highlight.
void StoreFlippedPolys(UVCanvas& canvas, std::vector<uint32_t>&& flipped) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    doc.figures.flipped_polys = std::move(flipped);
    doc.figures.flip_stats_valid = true;
    RestartFlippedFaceNavigation(canvas, doc.figures.flipped_polys.empty());
    if (doc.figures.flipped_polys.empty() && doc.links.viewport3d) doc.links.viewport3d->ClearFocusHighlight(false);
}
