// Texel density (measure and apply) and the UDIM tile commands (move by
// tiles, scale to fill a tile).

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "core/selection/selection_shapes.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/uv_canvas/document/linked_view_3d.h"
#include "ui/settings/app_settings.h"
#include "ui/settings/settings_pages.h"

namespace {

bool Finite2(float u, float v) {
    // Comparing against the largest float rejects infinities, and NaN fails as well because every
    // comparison with NaN is false. One test per coordinate covers both cases.
    const float m = std::numeric_limits<float>::max();
    return std::fabs(u) <= m && std::fabs(v) <= m;
}

// Fan areas of one polygon: 3D (single-precision cross product, double
// accumulation) and UV.
void AddPolyAreas(const SharedMesh& mesh, uint32_t first, uint32_t count, double& a3d, double& auv) {
    if (count < 3) return;
    const std::vector<float>& pos = *mesh.positions;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const uint64_t nv = pos.size() / 3;
    const int32_t v0 = lv[first];
    // A bad first vertex drops the whole polygon, since each triangle of the fan starts there. The
    // caller must already have checked that first + count stays inside loop_verts and that the UV
    // array covers the same loops; neither is tested here.
    if (v0 < 0 || uint64_t(v0) >= nv) return;
    const float* p0 = &pos[3ull * v0];
    const float* uv = mesh.uvs.data();
    // The fan shares corner 0: a quad gives triangles (0,1,2) and (0,2,3). An out-of-range vertex
    // skips only the triangles that use it, and such a triangle adds to neither sum, so the 3D and
    // UV areas keep describing the same surface.
    for (uint32_t k = 1; k + 1 < count; ++k) {
        const int32_t v1 = lv[first + k], v2 = lv[first + k + 1];
        if (v1 < 0 || v2 < 0 || uint64_t(v1) >= nv || uint64_t(v2) >= nv) continue;
        const float* p1 = &pos[3ull * v1];
        const float* p2 = &pos[3ull * v2];
        const float ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
        const float bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
        const float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
        a3d += 0.5 * std::sqrt(double(cx) * cx + double(cy) * cy + double(cz) * cz);
        // Positions are looked up by vertex but UVs by loop corner, so a vertex on a UV seam can
        // have different coordinates in each polygon around it.
        const uint64_t l0 = first, l1 = first + k, l2 = first + k + 1;
        const float eu = uv[2 * l1] - uv[2 * l0], ev = uv[2 * l1 + 1] - uv[2 * l0 + 1];
        const float fu = uv[2 * l2] - uv[2 * l0], fv = uv[2 * l2 + 1] - uv[2 * l0 + 1];
        // The absolute value makes mirrored triangles count as positive area. Without it, flipped
        // and unflipped faces would cancel out in the sum.
        auv += 0.5 * std::fabs(double(eu * fv - ev * fu));
    }
}

// floor() of a finite mean as an int, clamped to the int range; false for a
// mean that is not finite.
bool TileOf(double mean, int32_t& out) {
    if (!std::isfinite(mean)) return false;
    const double f = std::floor(mean);
    // The clamp comes before the cast because converting a double outside the int range is
    // undefined. Using floor rather than plain truncation puts a mean of -0.25 in tile -1, not
    // tile 0.
    out = f <= double(INT_MIN) ? INT_MIN : (f >= double(INT_MAX) ? INT_MAX : int32_t(f));
    return true;
}

}  // namespace

void TexelResolution(const UVCanvas& canvas, uint32_t& w, uint32_t& h) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    if (doc.links.settings) {
        // The live settings win over the size stored in the document. Both paths raise each side
        // to at least 64, so callers can divide by the result.
        w = std::max<uint32_t>(doc.links.settings->bleed_texture_res, 64);
        h = std::max<uint32_t>(doc.links.settings->bleed_texture_res_y, 64);
    } else {
        w = std::max<uint32_t>(doc.texture.texture_width, 64);
        h = std::max<uint32_t>(doc.texture.texture_height, 64);
    }
}

const char* TexelUnit(const UVCanvas& canvas, float density, float& shown) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    // Densities are held in texels per centimetre throughout this code, and only the displayed
    // number is converted. A density of 10.24 shows as 1024 tx/m in mode 1 and about 26.01 tx/in
    // in mode 2; any other mode, or no settings, shows it unchanged.
    const int mode = doc.links.settings ? doc.links.settings->td_unit_mode : 0;
    if (mode == 1) {
        shown = density * 100.0f;
        return "tx/m";
    }
    if (mode == 2) {
        shown = density * 2.54f;
        return "tx/in";
    }
    shown = density;
    return "tx/cm";
}

float UVCanvas::MeasureTexelDensity() {
    const SharedMesh& mesh = Mesh();
    if (mesh.P == 0 || mesh.uvs.empty() || !mesh.positions || mesh.positions->empty()) return 0.0f;
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    const size_t lvSize = mesh.loop_verts->size();
    // Only selected polygons switch the measurement to the selection. With none selected, the
    // whole mesh is measured.
    const bool selected = doc_.links.selection && doc_.links.selection->selected_poly_count != 0;
    double a3d = 0.0, auv = 0.0;
    uint64_t offset = 0;
    for (uint32_t p = 0; p < mesh.P && p < sizes.size(); ++p) {
        const int32_t n = sizes[p];
        if (n <= 0) continue;
        const uint64_t first = offset;
        // Loops are stored polygon after polygon, so the offset must advance before any later test
        // can skip this one. With sizes 4, 3, 4 the third polygon starts at loop 7 whether or not
        // the first two were measured.
        offset += uint64_t(n);
        if (selected && !doc_.links.selection->IsPolySelected(p)) continue;
        if (n < 3 || first + n > lvSize || 2 * (first + n) > mesh.uvs.size()) continue;
        AddPolyAreas(mesh, uint32_t(first), uint32_t(n), a3d, auv);
    }
    // A zero 3D area would divide by zero below, and a zero UV area has no density to report. Both
    // return 0 and leave the status text alone.
    if (a3d <= 1e-12 || auv <= 1e-12) return 0.0f;
    uint32_t w, h;
    TexelResolution(*this, w, h);
    // The root of the area ratio is UV length per mesh unit, the root of w * h is the mean texture
    // side, and the division by 100 treats a mesh unit as a metre. At 2048 x 2048 with UV area a
    // quarter of the 3D area: 20.48 * 0.5 = 10.24 tx/cm.
    const float d = float(std::sqrt(double(w) * h) / 100.0 * std::sqrt(auv / a3d));
    float shown;
    const char* unit = TexelUnit(*this, d, shown);
    SetStatus("Measured Texel Density: %.2f %s (%u x %u)", shown, unit, w, h);
    return d;
}

// Visits the corners of the island's visible polygons with a valid range.
template <class F>
void ForVisibleIslandCorners(const UVCanvas& canvas, uint32_t island, F&& f) {
    const CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    const SharedMesh& mesh = canvas.Mesh();
    // The selection is dereferenced without a test, so callers must have checked the link first.
    const SelectionState& sel = *doc.links.selection;
    const size_t lvSize = mesh.loop_verts ? mesh.loop_verts->size() : 0;
    for (uint32_t p : sel.GetIslandPolys(island)) {
        // A polygon's end is the start of the next one in poly_loop_offsets, hence the need for
        // entry p + 1. Hidden polygons are left out, so they are neither measured nor scaled
        // through this visitor.
        if (p >= mesh.P || !IsPolyShown(mesh, doc.links.selection, p) || p + 1 >= sel.poly_loop_offsets.size()) continue;
        const uint32_t a = sel.poly_loop_offsets[p], b = sel.poly_loop_offsets[p + 1];
        if (b <= a || b > lvSize || 2ull * b > mesh.uvs.size()) continue;
        f(p, a, b);
    }
}

// Shared closing step of ApplyTexelDensity and MoveUDIMOffset, to be called after the last UV
// write because it saves the active UVs and refreshes what depends on them. The pivot is flagged
// dirty before UpdateGizmoPivot runs.
void FinishIslandMove(UVCanvas& canvas) {
    CanvasDocumentState& doc = CanvasRecords::Doc(canvas);
    canvas.Mesh().SaveActiveUVsToActiveSets(false);
    if (canvas.LiveSlimActive()) canvas.ReinitLiveSlim();
    canvas.MarkUVsOnlyDirty(false, false);
    doc.targets.selected_loops_dirty = true;
    doc.targets.gizmo_pivot_dirty = true;
    canvas.UpdateGizmoPivot();
    if (doc.links.viewport3d) doc.links.viewport3d->UpdateUVMetrics(true);
    canvas.SyncSelectionTo3D();
}

void UVCanvas::ApplyTexelDensity(float target) {
    SharedMesh& mesh = Mesh();
    // Writing the test as !(target > 0.0001f) also turns away a NaN target, which target <=
    // 0.0001f would let through.
    if (IsEditBusy() || !doc_.links.selection || mesh.P == 0 || mesh.uvs.empty() || !(target > 0.0001f)) return;
    SelectionState& sel = *doc_.links.selection;
    // The code below addresses islands by index, so the list must be current before the loop. A
    // rebuild can renumber islands, which is why the state keyed by island is derived again right
    // after it.
    if (doc_.marks.uv_islands_dirty || sel.island_polys.empty()) {
        sel.RebuildUVIslands(mesh, false);
        doc_.marks.uv_islands_dirty = false;
        RederiveIslandKeyedState();
    }
    if (sel.island_polys.empty()) return;
    struct Record {
        uint32_t island;
        double a3d = 0, auv = 0, su = 0, sv = 0;
        uint64_t count = 0;
        // The bounds start inverted, so the first ordinary coordinate replaces both ends and an
        // island without finite corners still fails min <= max.
        float minU = 1e30f, maxU = -1e30f, minV = 1e30f, maxV = -1e30f;
    };
    const bool any = HasSelection(doc_.links.selection);
    std::vector<Record> records;
    double sum3d = 0, sumUV = 0;
    float gMinU = 1e30f, gMaxU = -1e30f, gMinV = 1e30f, gMaxV = -1e30f;
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
        if (IsIslandTransformLocked(i)) continue;
        Record r{i};
        // With nothing selected every unlocked island counts as touched. Otherwise one selected
        // visible polygon, loop or edge is enough to bring in the whole island.
        bool touched = !any;
        ForVisibleIslandCorners(*this, i, [&](uint32_t p, uint32_t a, uint32_t b) {
            if (!touched && sel.IsPolySelected(p)) touched = true;
            for (uint32_t l = a; l < b; ++l) {
                if (!touched && (sel.IsLoopSelected(l) || sel.IsLoopEdgeSelected(l))) touched = true;
                const float u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
                if (!Finite2(u, v)) continue;
                r.su += u, r.sv += v, ++r.count;
                r.minU = std::min(r.minU, u), r.maxU = std::max(r.maxU, u);
                r.minV = std::min(r.minV, v), r.maxV = std::max(r.maxV, v);
            }
            AddPolyAreas(mesh, a, b - a, r.a3d, r.auv);
        });
        if (!touched || r.count == 0) continue;
        sum3d += r.a3d, sumUV += r.auv;
        if (r.minU <= r.maxU && r.minV <= r.maxV) {
            gMinU = std::min(gMinU, r.minU), gMaxU = std::max(gMaxU, r.maxU);
            gMinV = std::min(gMinV, r.minV), gMaxV = std::max(gMaxV, r.maxV);
        }
        records.push_back(r);
    }
    if (records.empty()) return;
    uint32_t w, h;
    TexelResolution(*this, w, h);
    // This is the UV length per mesh unit that the target calls for, comparable with sqrt(auv /
    // a3d). A target of 20.48 at 2048 x 2048 gives 1.0; an island now at 0.5 therefore needs a
    // factor of 2.
    const double ratio = target / (std::sqrt(double(w) * h) / 100.0);
    const bool individual = doc_.links.settings && doc_.links.settings->td_scale_individual_centers;
    uint32_t counted = 0;
    // Scales about (pu, pv), which stays fixed: with a pivot of 0.5 and k = 2, u = 0.75 moves to
    // 1.0. It visits the same visible corners that were measured.
    auto scale = [&](const Record& r, float k, float pu, float pv) {
        ForVisibleIslandCorners(*this, r.island, [&](uint32_t, uint32_t a, uint32_t b) {
            for (uint32_t l = a; l < b; ++l) {
                mesh.uvs[2ull * l] = pu + (mesh.uvs[2ull * l] - pu) * k;
                mesh.uvs[2ull * l + 1] = pv + (mesh.uvs[2ull * l + 1] - pv) * k;
            }
        });
    };
    if (individual) {
        // Checked before PushUndo so that a call with nothing to scale leaves no undo step behind.
        const bool anyValid = std::any_of(records.begin(), records.end(), [](const Record& r) {
            return r.a3d > 1e-12 && r.auv > 1e-12 && r.count > 0;
        });
        if (!anyValid) return;
        PushUndo(false);
        for (const Record& r : records) {
            // Islands without usable area in 3D or UV have no density to correct. They keep their
            // UVs and are not counted in the status text.
            if (!(r.a3d > 1e-12 && r.auv > 1e-12 && r.count > 0)) continue;
            const float k = float(std::clamp(ratio / std::sqrt(r.auv / r.a3d), 0.0001, 10000.0));
            // The pivot is the mean of the finite corners, not the centre of the bounds, so
            // densely divided parts of an island pull it towards them.
            scale(r, k, float(r.su / double(r.count)), float(r.sv / double(r.count)));
            ++counted;
        }
    } else {
        if (sum3d <= 1e-12 || sumUV <= 1e-12 || gMinU > gMaxU || gMinV > gMaxV) return;
        PushUndo(false);
        // One factor from the summed areas, applied about the centre of the common bounds, keeps
        // the islands' relative sizes and spacing. The combined density reaches the target, while
        // single islands may still lie above or below it.
        const float k = float(std::clamp(ratio / std::sqrt(sumUV / sum3d), 0.0001, 10000.0));
        const float pu = (gMinU + gMaxU) * 0.5f, pv = (gMinV + gMaxV) * 0.5f;
        for (const Record& r : records) {
            scale(r, k, pu, pv);
            ++counted;
        }
    }
    FinishIslandMove(*this);
    if (counted > 0) NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM);
    float shown = target;
    const char* unit = "tx/cm";
    if (doc_.links.settings) unit = TexelUnit(*this, target, shown);
    SetStatus("Applied Texel Density %.2f %s to %u island(s) (%s)", shown, unit, counted,
              individual ? "Individual Centers" : "BBox Pivot");
}

void UVCanvas::MoveSelectedUDIM(int tilesU, int tilesV) { MoveUDIMOffset(float(tilesU), float(tilesV)); }

void UVCanvas::MoveUDIMOffset(float dU, float dV) {
    SharedMesh& mesh = Mesh();
    if (IsEditBusy() || !doc_.links.selection || mesh.uvs.empty() || mesh.L == 0 || mesh.P == 0) return;
    // An offset of practically zero returns before any island work or undo step.
    if (std::fabs(dU) <= 1e-7f && std::fabs(dV) <= 1e-7f) return;
    SelectionState& sel = *doc_.links.selection;
    if (doc_.marks.uv_islands_dirty || sel.island_polys.empty()) {
        sel.RebuildUVIslands(mesh, false);
        doc_.marks.uv_islands_dirty = false;
        RederiveIslandKeyedState();
    }
    if (sel.island_polys.empty()) return;
    const bool any = HasSelection(doc_.links.selection);
    std::vector<uint32_t> targets;
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
        if (IsIslandTransformLocked(i)) continue;
        bool hit = false;
        double su = 0, sv = 0;
        uint64_t n = 0;
        for (uint32_t p : sel.GetIslandPolys(i)) {
            if (p >= mesh.P || !IsPolyShown(mesh, doc_.links.selection, p) || p + 1 >= sel.poly_loop_offsets.size()) continue;
            if (any && sel.IsPolySelected(p)) hit = true;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l) {
                if (2ull * l + 1 >= mesh.uvs.size()) continue;
                if (any) {
                    if (!hit && (sel.IsLoopSelected(l) || sel.IsLoopEdgeSelected(l))) hit = true;
                } else {
                    su += mesh.uvs[2ull * l], sv += mesh.uvs[2ull * l + 1], ++n;
                }
            }
        }
        // With no selection, the targets are the islands whose mean corner lies in the first tile,
        // with a small tolerance at its border. An island reaching from 0.8 to 1.1 with its mean
        // at 0.95 moves; one with its mean at 1.3 stays.
        if (!any && n > 0) {
            const float mu = float(su / double(n)), mv = float(sv / double(n));
            hit = mu >= -0.0001f && mu <= 1.0001f && mv >= -0.0001f && mv <= 1.0001f;
        }
        if (hit) targets.push_back(i);
    }
    if (targets.empty()) {
        SetStatus(any ? "UDIM Move: no unlocked selected shells" : "UDIM Move: no unlocked shells inside [0, 1] tile");
        return;
    }
    PushUndo(false);
    for (uint32_t i : targets)
        for (uint32_t p : sel.GetIslandPolys(i)) {
            // Same visibility and range tests as in the scan above, so only corners that were
            // considered there are shifted.
            if (p >= mesh.P || !IsPolyShown(mesh, doc_.links.selection, p) || p + 1 >= sel.poly_loop_offsets.size()) continue;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l) {
                if (2ull * l + 1 >= mesh.uvs.size()) continue;
                mesh.uvs[2ull * l] += dU;
                mesh.uvs[2ull * l + 1] += dV;
            }
        }
    FinishIslandMove(*this);
    NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM);
    SetStatus("Moved %zu %s by (%+.2f U, %+.2f V)", targets.size(), any ? "selected shell(s)" : "[0..1] tile shell(s)",
              dU, dV);
}

// Enlarges the target islands together by one factor, so their arrangement is kept, and centres
// them in the tile where most of them lie.
void UVCanvas::ScaleToFitTile() {
    SharedMesh& mesh = Mesh();
    if (IsEditBusy() || mesh.uvs.empty() || mesh.P == 0 || !doc_.links.selection) return;
    SelectionState& sel = *doc_.links.selection;
    const bool any = HasSelection(doc_.links.selection);
    std::vector<uint32_t> targets;
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
        if (IsIslandTransformLocked(i)) continue;
        if (any) {
            const auto& polys = sel.GetIslandPolys(i);
            // A selected polygon is what qualifies an island here; with no selection, every
            // unlocked island takes part.
            if (std::none_of(polys.begin(), polys.end(), [&](uint32_t p) { return sel.IsPolySelected(p); }))
                continue;
        }
        targets.push_back(i);
    }
    if (targets.empty()) {
        SetStatus("Scale to Fit: No unlocked islands to scale");
        return;
    }
    struct Vote {
        int32_t u, v;
        uint32_t votes;
    };
    // Each island casts one vote, for the tile holding its mean corner, so a large island weighs
    // no more than a small one.
    std::vector<Vote> votes;
    float minU = 1e9f, maxU = -1e9f, minV = 1e9f, maxV = -1e9f;
    // There is no visibility test here, unlike in the other commands: hidden polygons of a target
    // island are measured and scaled with the rest.
    auto forCorners = [&](uint32_t island, auto&& f) {
        for (uint32_t p : sel.GetIslandPolys(island)) {
            if (p >= mesh.P || p + 1 >= sel.poly_loop_offsets.size()) continue;
            for (uint32_t l = sel.poly_loop_offsets[p]; l < sel.poly_loop_offsets[p + 1]; ++l)
                if (2ull * l + 1 < mesh.uvs.size()) f(l);
        }
    };
    for (uint32_t i : targets) {
        double su = 0, sv = 0;
        uint64_t n = 0;
        forCorners(i, [&](uint32_t l) {
            const float u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
            su += u, sv += v, ++n;
            minU = std::min(minU, u), maxU = std::max(maxU, u);
            minV = std::min(minV, v), maxV = std::max(maxV, v);
        });
        int32_t tu, tv;
        // A mean that is not finite (broken UVs) casts no vote.
        if (n == 0 || !TileOf(su / double(n), tu) || !TileOf(sv / double(n), tv)) continue;
        auto it = std::find_if(votes.begin(), votes.end(), [&](const Vote& x) { return x.u == tu && x.v == tv; });
        if (it == votes.end())
            votes.push_back({tu, tv, 1});
        else
            ++it->votes;
    }
    if (votes.empty()) {
        SetStatus("Scale to Fit: No valid UVs to scale");
        return;
    }
    // Ties go to the lower u, then the lower v, so the result does not depend on island order.
    // With two votes each for tiles (1, 0) and (0, 1), tile (0, 1) wins.
    Vote best = votes.front();
    for (const Vote& x : votes)
        if (x.votes > best.votes || (x.votes == best.votes && (x.u < best.u || (x.u == best.u && x.v < best.v))))
            best = x;
    // Half the padding is kept free at each border, expressed in UV units of the texture width;
    // zero padding counts as one pixel. Padding 8 at width 1024 gives a margin of 0.0039 and a
    // span of 0.9922.
    const float margin = float(doc_.texture.padding_px == 0 ? 1 : doc_.texture.padding_px) * 0.5f / float(std::max<uint32_t>(doc_.texture.texture_width, 64));
    const float span = 1.0f - 2.0f * margin;
    // The smaller factor is taken so that the longer side still fits. Bounds 0.4 wide and 0.25
    // high allow about 2.48 and 3.97, so 2.48 is used. The 0.0001 minimum prevents division by
    // zero for a flat layout.
    const float f = std::min(span / std::max(maxV - minV, 0.0001f), span / std::max(maxU - minU, 0.0001f));
    // Only a real enlargement goes on; every other factor, NaN included, leaves before the undo
    // step and the UV writes.
    if (!(f > 1.0001f)) {
        SetStatus("Layout already fills tile (scale factor: %.3f)", f);
        return;
    }
    PushUndo(false);
    const float cu = (minU + maxU) * 0.5f, cv = (minV + maxV) * 0.5f;
    // The centre of the common bounds lands on the centre of the winning tile, for example (1.5,
    // 0.5) for tile (1, 0).
    const float ou = float(best.u) + 0.5f, ov = float(best.v) + 0.5f;
    for (uint32_t i : targets)
        forCorners(i, [&](uint32_t l) {
            mesh.uvs[2ull * l] = (mesh.uvs[2ull * l] - cu) * f + ou;
            mesh.uvs[2ull * l + 1] = (mesh.uvs[2ull * l + 1] - cv) * f + ov;
        });
    MarkDirty();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateBordersVisuals();
    SyncSelectionTo3D();
    if (doc_.links.viewport3d) doc_.links.viewport3d->UpdateUVMetrics(true);
    NotifyBridgeActionCommitted(PLYRA_ACTION_TRANSFORM);
    // UDIM numbers run ten tiles per row from 1001, so tile (1, 2) is 1022. The sum is done in
    // long long because TileOf can return values at the ends of the int range.
    const long long udim = 1001LL + best.u + 10LL * best.v;
    SetStatus("Scaled shells by +%.1f%% to fill UDIM %lld", (f - 1.0f) * 100.0f, udim);
}

// Refreshes the document's own copy of the texture settings. ScaleToFitTile reads width and
// padding from it, and TexelResolution falls back to it when no settings are linked. Without
// settings the earlier values stay. Sizes are copied as they are; the minimum of 64 is applied
// where they are read.
void UVCanvas::CopyFrameSettings() {
    const vesk_uv::AppSettings* s = doc_.links.settings;
    if (!s) return;
    doc_.texture.texture_width = s->bleed_texture_res;
    doc_.texture.texture_height = s->bleed_texture_res_y;
    doc_.texture.target_texel_density = s->target_texel_density;
    doc_.texture.padding_px = vesk_uv::ui::ActivePaddingPx(*s);
}
