/*
 * Builds two lists for the UV overlay: segments between pairs of loops, each with a width and a
 * colour, and markers of six vertices each. Both name loops by number; UVs are read here only to
 * cull dots and to drop doubled ones. Segments come in a fixed order, selected edges first and
 * constraint segments after them, so the selected ones form a run at the front whose length the
 * caller can ask for. Corner dots likewise come before constraint markers. The stamps that find
 * doubled dots live in a scratch object the caller keeps from one build to the next.
 */
#include "render/uv2d/overlay_buffers_2d.h"

#include <algorithm>
#include <cmath>

#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "platform/platform_large_buffer.h"

namespace vesk_uv::render {

// Clamps each channel to 0..1, rounds it to the nearest of 256 steps and puts the first channel in
// the lowest byte: {1, 0.5, 0, 1} gives the bytes 255, 128, 0, 255, or 0xFF0080FF. A NaN fails
// both comparisons and becomes 0.
uint32_t PackColorRGBA8(const float c[4]) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const float v = c[k];
        uint32_t b = 0;
        if (v >= 1.0f)
            b = 255;
        else if (v > 0.0f)
            b = uint32_t(v * 255.0f + 0.5f);
        out |= b << (8 * k);
    }
    return out;
}

namespace {

void PushSegment(OverlayEdgeList& out, uint32_t a, uint32_t b, float width, uint32_t color) {
    out.resize(out.size() + 1);
    out.data()[out.size() - 1] = {a, b, width, color};
}

// The six corners form a square of two triangles that share the diagonal from (-1, -1) to (1, 1).
// The radius is stored as given, sign included.
void PushMarker(std::vector<OverlayMarkerVertex>& out, uint32_t loop, uint32_t style, float radius) {
    static const float kCorners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : kCorners) out.push_back({loop, c[0], c[1], style, radius});
}

// The rectangle is ordered least u, most u, least v, most v, with its borders inside; a NaN
// coordinate is outside. Nothing is bounds-checked, so callers first make sure that the UVs cover
// every loop.
bool InRect(const float* uv, uint32_t loop, const float* r) {
    const float u = uv[2 * size_t(loop)], v = uv[2 * size_t(loop) + 1];
    return u >= r[0] && u <= r[1] && v >= r[2] && v <= r[3];
}

// The constraint type as its number, 0 for none.
int TypeOf(const UVConstraintManager& c, uint32_t loop) {
    const UVVertexConstraint* k = c.GetLoopConstraint(loop);
    return k != nullptr ? int(k->type) : 0;
}

}  // namespace

// Suppressing leaves only the selected edges' segments. Without a selection only constraint
// markers can come out, since segments and corner dots need its loop tables.
void BuildOverlayLists2D(const SharedMesh& mesh, const SelectionState* sel, const UVConstraintManager* constraints,
                         bool suppress, const float* rect, const OverlayColors2D& colors, OverlayDedup2D& dedup,
                         OverlayEdgeList& edges, std::vector<OverlayMarkerVertex>& markers, size_t* selectedEdges,
                         bool selectedRun) {
    edges.clear();
    markers.clear();
    // Set before the early return, so the count also fits the empty list of a mesh without loops.
    if (selectedEdges != nullptr) *selectedEdges = 0;
    const uint32_t L = mesh.L;
    if (L == 0) return;
    std::vector<uint32_t> sortedConstraints;
    if (constraints != nullptr && !constraints->constraints.empty()) {
        sortedConstraints.reserve(constraints->constraints.size());
        // Sorting by loop number makes the order of the output independent of the container's own
        // order.
        for (const auto& kv : constraints->constraints) sortedConstraints.push_back(kv.first);
        std::sort(sortedConstraints.begin(), sortedConstraints.end());
    }
    if (sel != nullptr) {
        std::vector<uint8_t> mask;
        const bool useMask = BuildHiddenPolyMask(mesh, sel, mask);
        // A corner past the end of the polygon table is judged by polygon 0, and a polygon past
        // the end of the mask is shown.
        auto shown = [&](uint32_t c) {
            if (!useMask) return true;
            const uint32_t p = c < sel->loop_poly.size() ? sel->loop_poly[c] : 0;
            return !(p < mask.size() && mask[p] != 0);
        };
        auto nextOf = [&](uint32_t c) { return c < sel->loop_next.size() ? sel->loop_next[c] : c; };
        const SelectionElement mode = sel->element_mode;
        if (selectedRun && mode == SelectionElement::Edge && sel->selected_edge_count > 0) {
            // The selected edges' segments in edge order. A big selection is
            // taken in fixed chunks on the team: each chunk counts its
            // segments, then writes them at its place in the list, so the
            // list is the same at any thread count.
            const std::vector<uint32_t>& ids = sel->GetSelectedEdgeIndices();
            // An edge gives one segment for each of its loops that is selected and shown, so an
            // edge between two polygons can give two or none. The counting and the writing pass
            // both go through here, and must, as the places in the list hold only if both meet the
            // same segments.
            auto eachSegment = [&](uint32_t e, auto&& emit) {
                for (uint32_t c : sel->GetEdgeLoops(e)) {
                    if (c >= L || !sel->IsLoopEdgeSelected(c) || !shown(c)) continue;
                    const uint32_t n = nextOf(c);
                    if (n >= L) continue;
                    emit(c, n);
                }
            };
            constexpr size_t kChunk = 16384;
            // Rounded up: 40,000 edges make three chunks, the last of 7,232. Up to 16,384 edges
            // stay on the calling thread.
            const size_t chunks = (ids.size() + kChunk - 1) / kChunk;
            if (chunks < 2) {
                for (uint32_t e : ids)
                    eachSegment(e, [&](uint32_t c, uint32_t n) { PushSegment(edges, c, n, 1.0f, colors.wireSelected); });
            } else {
                std::vector<size_t> at(chunks + 1, 0);
#pragma omp parallel for schedule(static, 1)
                for (int64_t k = 0; k < int64_t(chunks); ++k) {
                    size_t n = 0;
                    const size_t end = std::min(ids.size(), size_t(k + 1) * kChunk);
                    for (size_t i = size_t(k) * kChunk; i < end; ++i) eachSegment(ids[i], [&](uint32_t, uint32_t) { ++n; });
                    // Stored one slot up, so that the running sum below turns counts into starting
                    // places: counts 5, 0, 7 become 0, 5, 5, 12, the last being the total.
                    at[size_t(k) + 1] = n;
                }
                for (size_t k = 0; k < chunks; ++k) at[k + 1] += at[k];
                // The list is empty here: a new block's pages are first
                // written by the team; the records are written below.
                const size_t base = edges.size(), total = at[chunks];
                if (base == 0)
                    plyra::platform::ReserveFreshLargeFitted(edges, total, plyra::platform::FirstTouch::Team);
                else
                    plyra::platform::ReserveLarge(edges, base + total);
                // The list gets its full size before the team starts, because the threads write
                // through plain pointers that a later growth could leave dangling.
                edges.resize(base + total);
#pragma omp parallel for schedule(static, 1)
                for (int64_t k = 0; k < int64_t(chunks); ++k) {
                    OverlayEdgeRecord* out = edges.data() + base + at[size_t(k)];
                    const size_t end = std::min(ids.size(), size_t(k + 1) * kChunk);
                    const uint32_t color = colors.wireSelected;
                    for (size_t i = size_t(k) * kChunk; i < end; ++i)
                        eachSegment(ids[i], [&](uint32_t a, uint32_t b) { *out++ = {a, b, 1.0f, color}; });
                }
            }
        }
        // Taken before the constraint segments are appended, so it counts the selected run alone.
        if (selectedEdges != nullptr) *selectedEdges = edges.size();
        if (!suppress) {
            for (uint32_t u : sortedConstraints) {
                if (u >= L || !shown(u)) continue;
                const int w = TypeOf(*constraints, u);
                const uint32_t v = nextOf(u);
                if (v >= L) continue;
                const int x = TypeOf(*constraints, v);
                if (x == 0) continue;
                uint32_t color = 0;
                bool draw = true;
                // Both ends must be constrained. Type 3 next to 1 or 3 takes the first colour,
                // type 4 next to 1 or 4 the second; 1 next to 1, 3 next to 4 and pairs with any
                // other type draw nothing.
                if ((w == 3 && (x == 1 || x == 3)) || (w == 1 && x == 3))
                    color = colors.constraintH;
                else if ((w == 1 && x == 4) || (w == 4 && (x == 1 || x == 4)))
                    color = colors.constraintV;
                else
                    draw = false;
                if (draw) PushSegment(edges, u, v, 0.92f, color);
            }
            const bool fullUVs = mesh.uvs.size() >= 2 * size_t(L);
            auto selectedCorners = [&]() {
                // A large mesh's selected corners are bounded like its other
                // dots: those in the view rectangle when there is one, and
                // at most kOverlaySelectedWalkMax (a whole selection's dots
                // cover the layout and would cost seconds a build). Outside
                // vertex mode, where the sides' segments show the selection,
                // more than that draw none rather than a scatter of them.
                const bool rectOnly = rect != nullptr && L > kOverlayRectWalkMinLoops && fullUVs;
                uint32_t made = 0;
                if (sel->selected_vert_count > 0) {
                    std::vector<uint32_t> corners;
                    for (uint32_t v : sel->GetSelectedVertIndices()) {
                        // Tested between vertices, so the last vertex taken may carry the list a
                        // little past the cap.
                        if (corners.size() >= kOverlaySelectedWalkMax) break;
                        for (uint32_t c : sel->GetVertLoops(v)) {
                            if (c >= L || !sel->IsLoopSelected(c) || !shown(c)) continue;
                            if (rectOnly && !InRect(mesh.uvs.data(), c, rect)) continue;
                            corners.push_back(c);
                        }
                    }
                    // The corners are gathered first because only the finished walk tells whether
                    // the cap was reached; markers already pushed would have to be taken back.
                    if (corners.size() >= kOverlaySelectedWalkMax && mode != SelectionElement::Vertex) corners.clear();
                    for (uint32_t c : corners) PushMarker(markers, c, kMarkerSelectedCorner, 3.0f);
                } else if (sel->selected_loop_count > 0) {
                    for (uint32_t c = 0; c < L && made < kOverlaySelectedWalkMax; ++c) {
                        if (!sel->IsLoopSelected(c) || !shown(c)) continue;
                        if (rectOnly && !InRect(mesh.uvs.data(), c, rect)) continue;
                        PushMarker(markers, c, kMarkerSelectedCorner, 3.0f);
                        ++made;
                    }
                }
            };
            if (mode == SelectionElement::Face) {
                // no corner markers
            } else if (mode == SelectionElement::Vertex && L <= kOverlayAllDotsMaxLoops) {
                // A mesh this small gets a dot for every shown corner, without culling or a search
                // for doubles.
                for (uint32_t c = 0; c < L; ++c) {
                    if (!shown(c)) continue;
                    if (sel->IsLoopSelected(c))
                        PushMarker(markers, c, kMarkerSelectedCorner, 3.0f);
                    else
                        PushMarker(markers, c, kMarkerCornerDot, 2.0f);
                }
            } else if (mode == SelectionElement::Vertex && rect != nullptr && fullUVs) {
                // Starting again from zeroed stamps keeps an old stamp from matching a new number,
                // and the increment below from overflowing.
                if (dedup.counter == -1 || dedup.counter == INT32_MAX) {
                    std::fill(dedup.stamp.begin(), dedup.stamp.end(), 0);
                    dedup.counter = 0;
                }
                // A new number makes all earlier stamps stale at once, without clearing an entry
                // per vertex in each build.
                ++dedup.counter;
                dedup.stamp.resize(mesh.V, 0);
                dedup.uv.resize(2 * size_t(mesh.V), 0.0f);
                dedup.culled.clear();
                const std::vector<int32_t>* lv = mesh.loop_verts;
                bool overflow = false;
                for (uint32_t c = 0; c < L; ++c) {
                    // Selected corners are left out here because selectedCorners() adds them
                    // afterwards.
                    if (!InRect(mesh.uvs.data(), c, rect) || !shown(c) || sel->IsLoopSelected(c)) continue;
                    const int32_t v = (lv != nullptr && c < lv->size()) ? (*lv)[c] : -1;
                    if (v >= 0 && uint32_t(v) < mesh.V) {
                        const float u0 = mesh.uvs[2 * size_t(c)], v0 = mesh.uvs[2 * size_t(c) + 1];
                        // A corner within 1e-5 of its vertex's first kept position is dropped:
                        // 0.500001 after 0.5 goes, 0.6 stays. Only that first position is
                        // remembered. Corners without a valid vertex skip the test and are kept.
                        if (dedup.stamp[size_t(v)] == dedup.counter) {
                            const float du = u0 - dedup.uv[2 * size_t(v)], dv = v0 - dedup.uv[2 * size_t(v) + 1];
                            if (du * du + dv * dv <= 1e-10f) continue;
                        } else {
                            dedup.stamp[size_t(v)] = dedup.counter;
                            dedup.uv[2 * size_t(v)] = u0;
                            dedup.uv[2 * size_t(v) + 1] = v0;
                        }
                    }
                    dedup.culled.push_back(c);
                    // Tested after the push, so exactly kOverlayCulledDotsMax dots are still
                    // drawn; one more and none are.
                    if (dedup.culled.size() > kOverlayCulledDotsMax) {
                        overflow = true;
                        break;
                    }
                }
                if (!overflow)
                    for (uint32_t c : dedup.culled) PushMarker(markers, c, kMarkerCornerDot, -2.0f);
                dedup.culled.clear();
                selectedCorners();
            } else {
                selectedCorners();
            }
        }
    }
    // Outside the selection's branch, so constraints are marked without a selection too. Above the
    // limit no marker is drawn, rather than the first few.
    if (!suppress && constraints != nullptr && !sortedConstraints.empty() &&
        sortedConstraints.size() <= kOverlayConstraintMarkersMax) {
        for (uint32_t u : sortedConstraints) {
            if (u >= L) continue;
            const int t = TypeOf(*constraints, u);
            // The style is the type plus one, so types 1 to 4 become styles 2 to 5; other types
            // get no marker.
            if (t >= 1 && t <= 4) PushMarker(markers, u, uint32_t(t + 1), 3.5f);
        }
    }
}

}  // namespace vesk_uv::render
