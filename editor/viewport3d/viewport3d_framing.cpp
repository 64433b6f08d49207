// Aiming the orbit camera of the 3D view: framing the visible mesh or the
// selection, re-centring the orbit, and the short fly-to onto one polygon.
#include <algorithm>
#include <cmath>
#include <span>

#include "core/mesh/poly_first_loops.h"
#include "core/selection/selection_state.h"
#include "editor/viewport3d/viewport3d.h"

// Turns the visible mesh, the selection or one polygon into a bounding box and aims the orbit
// camera at it. The free functions build per-polygon and per-vertex hidden masks and the box of
// what stays visible, and the class methods reuse them with the view's own mesh and selection.
// Framing and re-centring change the camera at once, while FocusOnFace only records start, goal
// and duration, and StepFlyTo must then be called with frame times to move the camera. When this
// mask builder returns false nothing is hidden, or the mesh has no polygons, and both masks are
// empty, so callers must not index them.
bool BuildVisibilityMasks(const SharedMesh& m, const SelectionState* selection, std::vector<uint8_t>& polyHidden,
                          std::vector<uint8_t>& vertHidden) {
    polyHidden.clear();
    vertHidden.clear();
    // Flags in poly_hidden count only while hidden_poly_count is above zero, so an array that is
    // all clear does not force the masks to be built.
    const bool selHidden = selection && !selection->poly_hidden.empty() && selection->hidden_poly_count > 0;
    bool objHidden = false;
    for (const MeshObjectSlice& o : m.objects) objHidden = objHidden || !o.visible;
    if (m.P == 0 || (!selHidden && !objHidden)) return false;
    polyHidden.assign(m.P, 0);
    if (selHidden) {
        const size_t n = std::min<size_t>(selection->poly_hidden.size(), m.P);
        for (size_t p = 0; p < n; ++p) polyHidden[p] = selection->poly_hidden[p] ? 1 : 0;
    }
    for (const MeshObjectSlice& o : m.objects) {
        if (o.visible) continue;
        const uint64_t b = std::min<uint64_t>(o.poly_first, m.P);
        // The end is summed in 64 bits so it cannot wrap before the clamp. With 12 polygons, a
        // hidden object starting at 10 with a count of 5 marks polygons 10 and 11.
        const uint64_t e = std::min<uint64_t>(uint64_t{o.poly_first} + o.poly_count, m.P);
        for (uint64_t p = b; p < e; ++p) polyHidden[p] = 1;
    }
    // A vertex is visible when a visible polygon uses it.
    vertHidden.assign(m.V, 1);
    if (m.poly_sizes && m.loop_verts) {
        const std::vector<int32_t>& sizes = *m.poly_sizes;
        const std::vector<int32_t>& lv = *m.loop_verts;
        size_t loop = 0;
        const size_t P = std::min<size_t>(m.P, sizes.size());
        for (size_t p = 0; p < P; ++p) {
            const int32_t s = sizes[p];
            if (s <= 0) continue;
            for (int32_t k = 0; k < s && loop + size_t(k) < lv.size(); ++k) {
                const int32_t v = lv[loop + size_t(k)];
                if (!polyHidden[p] && v >= 0 && uint32_t(v) < m.V) vertHidden[size_t(v)] = 0;
            }
            // Hidden polygons must advance the loop cursor too, otherwise the polygons after them
            // would read the wrong corners.
            loop += size_t(s);
        }
    }
    return true;
}

bool Viewport3D::BuildVisibilityMasks(std::vector<uint8_t>& polyHidden, std::vector<uint8_t>& vertHidden) const {
    return ::BuildVisibilityMasks(*mesh, selection, polyHidden, vertHidden);
}

// Dereferences m.positions, so callers check it first, as HasPositions does. If the masks leave no
// usable point, the box falls back to the whole mesh; a caller that already has that box can pass
// it as `all` to save the second scan.
Viewport3DBox VisibleVertexBox(const SharedMesh& m, const SelectionState* selection, const Viewport3DBox* all) {
    Viewport3DBox box;
    const std::vector<float>& pos = *m.positions;
    const size_t n = std::min<size_t>(m.V, pos.size() / 3);
    std::vector<uint8_t> polyHidden, vertHidden;
    if (BuildVisibilityMasks(m, selection, polyHidden, vertHidden)) box = BoxOfPoints(pos.data(), n, vertHidden.data());
    if (!box.any) box = all != nullptr ? *all : BoxOfPoints(pos.data(), n);
    return box;
}

Viewport3DBox Viewport3D::VisibleVertexBox() { return ::VisibleVertexBox(*mesh, selection); }

static bool HasPositions(const SharedMesh& m) { return m.V > 0 && m.positions && !m.positions->empty(); }

void Viewport3D::FrameAll() {
    if (!HasPositions(*mesh)) return;
    const Viewport3DBox box = VisibleVertexBox();
    // With no finite position at all the camera stays where it is.
    if (!box.any) return;
    camera.FocusOnBounds(box.min[0], box.max[0], box.min[1], box.max[1], box.min[2], box.max[2]);
}

// Moves only the orbit target, to the middle of the visible box; FrameAll hands the camera the
// whole box instead. A box from 2 to 6 on one axis puts the target at 4.
void Viewport3D::CenterOrbitOnMesh() {
    if (!HasPositions(*mesh)) return;
    const Viewport3DBox box = VisibleVertexBox();
    if (!box.any) return;
    camera.SetTarget((box.min[0] + box.max[0]) * 0.5f, (box.min[1] + box.max[1]) * 0.5f,
                     (box.min[2] + box.max[2]) * 0.5f);
}

// Gathers the points of selected vertices, edges and polygons into one box, so a mixed selection
// is framed as a whole. Hidden elements and bad indices are skipped, and an empty result falls
// back to FrameAll.
void Viewport3D::FrameSelected() {
    const SharedMesh& m = *mesh;
    if (!HasPositions(m)) return;
    if (!selection || (selection->selected_poly_count == 0 && selection->selected_vert_count == 0 &&
                       selection->selected_edge_count == 0)) {
        FrameAll();
        return;
    }
    std::vector<uint8_t> polyHidden, vertHidden;
    const bool masked = BuildVisibilityMasks(polyHidden, vertHidden);
    const std::vector<float>& pos = *m.positions;
    const size_t nv = std::min<size_t>(m.V, pos.size() / 3);
    // Takes a 64-bit value so that unsigned vertex ids and signed loop entries can share one test,
    // with negative entries rejected. The mask is consulted only when `masked` is set, because it
    // is empty otherwise.
    auto vertOk = [&](int64_t v) {
        return v >= 0 && size_t(v) < nv && !(masked && size_t(v) < vertHidden.size() && vertHidden[size_t(v)]);
    };
    Viewport3DBox box;
    for (uint32_t v : selection->GetSelectedVertIndices())
        if (vertOk(v)) box.Add(pos.data() + 3 * size_t(v));
    if (m.edges) {
        const std::vector<int32_t>& ed = *m.edges;
        for (uint32_t e : selection->GetSelectedEdgeIndices()) {
            // Edges are stored as vertex pairs, so edge 3 reads entries 6 and 7; an id whose
            // second entry lies past the end is skipped.
            if (2 * size_t(e) + 1 >= ed.size()) continue;
            const int32_t a = ed[2 * size_t(e)], b = ed[2 * size_t(e) + 1];
            if (!vertOk(a) || !vertOk(b)) continue;
            box.Add(pos.data() + 3 * size_t(a));
            box.Add(pos.data() + 3 * size_t(b));
        }
    }
    if (m.loop_verts) {
        const std::vector<int32_t>& lv = *m.loop_verts;
        std::vector<uint32_t> scratch;
        const std::vector<uint32_t>& offs = selection->poly_loop_offsets;
        // The selection's offsets are used only if they match this mesh's polygon count plus one
        // closing entry. Otherwise the first loops come from the mesh, and the polygon size
        // supplies the end of the range.
        const bool useOffsets = offs.size() == size_t(m.P) + 1;
        const std::span<const uint32_t> first = useOffsets ? std::span<const uint32_t>() : vesk_uv::PolyFirstLoops(m, scratch);
        for (uint32_t p : selection->GetSelectedPolyIndices()) {
            if (p >= m.P || (masked && polyHidden[p])) continue;
            size_t b = 0, e = 0;
            if (useOffsets) {
                b = offs[p];
                e = offs[size_t(p) + 1];
            } else if (p < first.size() && m.poly_sizes && p < m.poly_sizes->size()) {
                b = first[p];
                e = b + size_t(std::max(0, (*m.poly_sizes)[p]));
            }
            for (size_t l = b; l < e && l < lv.size(); ++l)
                if (vertOk(lv[l])) box.Add(pos.data() + 3 * size_t(lv[l]));
        }
    }
    // Reached when everything selected is hidden or out of range.
    if (!box.any) {
        FrameAll();
        return;
    }
    if (box.MaxExtent() < 1e-5f) {
        // A single point: frame a little of its surroundings, scaled to the mesh.
        Viewport3DBox all;
        for (size_t v = 0; v < nv; ++v) all.Add(pos.data() + 3 * v);
        const float dx = all.max[0] - all.min[0], dy = all.max[1] - all.min[1], dz = all.max[2] - all.min[2];
        float pad = 0.03f * std::sqrt(dx * dx + dy * dy + dz * dz);
        // The negated comparison also catches NaN. A mesh diagonal of 10 gives a pad of 0.3, while
        // a diagonal of 0.2 gives 0.006 and is raised to 0.01, so the box always gains some size.
        if (!(pad > 0.01f)) pad = 0.01f;
        for (int a = 0; a < 3; ++a) {
            box.min[a] -= pad;
            box.max[a] += pad;
        }
    }
    camera.FocusOnBounds(box.min[0], box.max[0], box.min[1], box.max[1], box.min[2], box.max[2]);
}

// Without stopFlight only the highlighted polygon is dropped and a running flight goes on. With it
// the camera stays wherever the flight had brought it.
void Viewport3D::ClearFocusHighlight(bool stopFlight) {
    highlightFace = -1;
    if (!stopFlight) return;
    highlightRemaining = 0.0f;
    flyActive = false;
}

// Prepares a flight to the polygon and starts its highlight; on any early return the previous
// flight and highlight remain as they were.
void Viewport3D::FocusOnFace(uint32_t poly, float seconds) {
    Trace("FocusOnFace");
    const SharedMesh& m = *mesh;
    if (m.P == 0 || !m.positions || m.positions->empty() || !m.loop_verts || m.loop_verts->empty() || poly >= m.P)
        return;
    const std::vector<int32_t>& lv = *m.loop_verts;
    size_t b = 0, e = 0;
    bool found = false;
    if (selection && selection->poly_loop_offsets.size() > size_t(poly) + 1) {
        b = selection->poly_loop_offsets[poly];
        e = selection->poly_loop_offsets[size_t(poly) + 1];
        found = b < e && e <= m.L && e - b > 2;
    }
    // Without a usable offset pair the start is the sum of all earlier polygon sizes. For sizes 4,
    // 3, 4 polygon 2 covers loops 7 up to but not including 11. Negative sizes count as zero.
    if (!found) {
        if (!m.poly_sizes || poly >= m.poly_sizes->size()) return;
        const std::vector<int32_t>& sizes = *m.poly_sizes;
        b = 0;
        for (uint32_t p = 0; p < poly; ++p) b += size_t(std::max(0, sizes[p]));
        e = b + size_t(std::max(0, sizes[poly]));
    }
    if (e - b < 3 || e > lv.size()) return;
    const std::vector<float>& pos = *m.positions;
    Viewport3DBox box;
    for (size_t l = b; l < e; ++l) {
        const int32_t v = lv[l];
        if (v >= 0 && 3 * size_t(v) + 2 < pos.size()) box.Add(pos.data() + 3 * size_t(v));
    }
    if (!box.any) return;
    const float dx = box.max[0] - box.min[0], dy = box.max[1] - box.min[1], dz = box.max[2] - box.min[2];
    const float h = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    // The distance grows with the polygon's box. A flat 1 by 1 square has h of about 0.707 and s
    // of about 5.66, which gives a distance of about 10.2.
    const float s = 8.0f * h;
    float d = 0.0f;
    if (!camera.hasSceneBounds) {
        d = std::min(1.8f * std::max(s, 0.01f), 1000.0f);
    } else {
        const float r = std::max(camera.sceneRadius, 0.001f);
        // A tiny polygon in a known scene is not approached closer than the scene radius allows:
        // with r = 10 the floor is 1.8 * 0.05 = 0.09. The clamp below limits the far side to 80
        // radii or 1000, whichever is larger.
        d = 1.8f * std::max({s, 0.005f * r, 0.001f});
        d = std::clamp(d, std::max(0.002f * r, 1e-4f), std::max(80.0f * r, 1000.0f));
    }
    // The start is read from the live camera, so a new call during a flight continues from the
    // present view without a jump.
    flyFromTarget = camera.target;
    flyToTarget = Vec3{(box.min[0] + box.max[0]) * 0.5f, (box.min[1] + box.max[1]) * 0.5f,
                       (box.min[2] + box.max[2]) * 0.5f};
    flyFromDistance = camera.distance;
    flyToDistance = d;
    flyElapsed = 0.0f;
    flyDuration = 0.28f;
    flyActive = true;
    highlightFace = static_cast<int32_t>(poly);
    highlightDuration = std::max(seconds, 0.25f);
    highlightRemaining = highlightDuration;
}

void Viewport3D::StepFlyTo(float dt) {
    if (!flyActive) return;
    // A camera drag by the user ends the flight on the spot, so the two do not fight over the
    // camera.
    if (cameraDragButton >= 0 || cameraLeftDrag) {
        flyActive = false;
        return;
    }
    if (!(dt > 0.0f)) dt = 0.0f;
    // A step counts for at most 0.1 s. After a long stall the 0.28 s flight still takes at least
    // three steps instead of jumping to its goal.
    flyElapsed += std::min(dt, 0.1f);
    const float t = std::clamp(flyElapsed / std::max(flyDuration, 0.01f), 0.0f, 1.0f);
    const float u = 1.0f - t;
    // Cubic ease-out: halfway in time, t = 0.5, the camera has already covered 0.875 of the way.
    // At t = 1 the factor is exactly 1, so the flight ends on its goal.
    const float e = 1.0f - u * u * u;
    camera.SetTarget(flyFromTarget + (flyToTarget - flyFromTarget) * e);
    camera.SetDistance(flyFromDistance + e * (flyToDistance - flyFromDistance));
    if (t >= 1.0f) flyActive = false;
}
