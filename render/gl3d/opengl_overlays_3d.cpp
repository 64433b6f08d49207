// Selection codes, selection lines and dots, seams, island borders, holes
// and live-wire paths of the OpenGL 3D renderer.
#include <algorithm>
#include <cmath>
#include <span>

#include "core/base/stream_hash.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_shapes.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"
#include "render/mask_bits.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/opengl_context.h"

namespace vesk_uv::render {

namespace {

// While polygons are hidden, an edge is visible when one of its corners
// lies in a polygon inside the mask that is not hidden.
bool IsEdgeVisibleToUser(uint32_t e, const SelectionState* s, const std::vector<uint8_t>& hidden) {
    // An empty mask means that nothing is hidden, and without a state there are no polygons to
    // look up, so the edge counts as visible in both cases.
    if (s == nullptr || hidden.empty()) return true;
    // Once a mask exists, an edge without a row of corners cannot show a visible polygon and is
    // treated as hidden.
    if (uint64_t(e) + 1 >= s->edge_loop_offsets.size()) return false;
    const uint32_t a = s->edge_loop_offsets[e], b = s->edge_loop_offsets[e + 1];
    for (uint32_t k = a; k < b && k < s->edge_loops.size(); ++k) {
        const uint32_t loop = s->edge_loops[k];
        if (loop >= s->loop_poly.size()) continue;
        const uint32_t p = s->loop_poly[loop];
        // One visible neighbour is enough: an edge between a hidden and a shown polygon stays
        // drawn.
        if (p < hidden.size() && hidden[p] == 0) return true;
    }
    return false;
}

// Returns false and leaves `out` untouched when the vertex is negative or its three floats are not
// all in the array. Callers use it as their only check of a vertex index against the positions.
bool PositionOf(const SharedMesh& m, int32_t v, float out[3]) {
    if (m.positions == nullptr || v < 0 || 3ull * uint64_t(v) + 2 >= m.positions->size()) return false;
    const float* p = m.positions->data() + 3 * size_t(v);
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    return true;
}

// Appends edge e as a segment when it passes the common filter.
bool AppendEdge(const SharedMesh& m, uint32_t e, const SelectionState* s, const std::vector<uint8_t>& hidden,
                std::vector<float>& out) {
    if (m.edges == nullptr || 2ull * e + 1 >= m.edges->size()) return false;
    if (!hidden.empty() && s != nullptr && !IsEdgeVisibleToUser(e, s, hidden)) return false;
    float a[3], b[3];
    // Both ends are looked up before anything is appended, so the list grows by six floats or not
    // at all, and its points stay paired as segments.
    if (!PositionOf(m, (*m.edges)[2 * size_t(e)], a) || !PositionOf(m, (*m.edges)[2 * size_t(e) + 1], b))
        return false;
    out.insert(out.end(), {a[0], a[1], a[2], b[0], b[1], b[2]});
    return true;
}

// Fills `parts` with fixed chunks of a list of `n` items, each chunk's
// points written by `emit(i, out)` for its items in order, on the team when
// there are several chunks: the parts joined are the same list at any
// thread count. The parts and their storage are kept for the next call.
template <class Emit>
void GatherPointParts(size_t n, std::vector<std::vector<float>>& parts, size_t floatsPerItem, Emit emit) {
    constexpr size_t kChunk = 32768;
    // Rounded up: 70,000 items make 3 chunks, the last with 4,464 items, and an empty list makes
    // none. The chunk size does not depend on the team, which keeps the joined list the same.
    const size_t chunks = (n + kChunk - 1) / kChunk;
    parts.resize(chunks);
    // A chunk's points are its allocation: one that runs out ends the
    // gathering (the UI thread refuses the frame) instead of the process.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static, 1) if (chunks > 1)
    for (int64_t k = 0; k < int64_t(chunks); ++k) outOfMemory.Run([&] {
        std::vector<float>& out = parts[size_t(k)];
        out.clear();
        const size_t from = size_t(k) * kChunk, to = std::min(n, from + kChunk);
        // Room for the case that every item passes: floatsPerItem is the most that one emit adds,
        // 6 for an edge and 3 for a dot.
        out.reserve(floatsPerItem * (to - from));
        for (size_t i = from; i < to; ++i) emit(i, out);
    });
    outOfMemory.ThrowIfRanOut();
}

// The empty list is static because a reference is returned, which callers hold while they gather.
const std::vector<uint32_t>& SelectedEdgesOf(const SelectionState& state) {
    static const std::vector<uint32_t> kNoItems;
    const bool edgeMode = state.element_mode == SelectionElement::Edge && state.selected_edge_count != 0;
    return edgeMode ? state.GetSelectedEdgeIndices() : kNoItems;
}

// Unlike the edges, selected vertices are taken in every element mode.
const std::vector<uint32_t>& SelectedVertsOf(const SelectionState& state) {
    static const std::vector<uint32_t> kNoItems;
    return state.selected_vert_count != 0 ? state.GetSelectedVertIndices() : kNoItems;
}

// The widened primitives GatherSelectionLines makes of a selection with
// nothing hidden, counted without making them: the edges AppendEdge takes
// and the dots with a position.
uint64_t CountSelectionLines(const SelectionState& state, const SharedMesh& mesh) {
    // One loop runs over both lists laid end to end: i below ne is an edge, and the rest are
    // vertices at i - ne. With 3 edges and 2 vertices, i = 4 is vertex 1 of its list.
    const std::vector<uint32_t>& edges = SelectedEdgesOf(state);
    const std::vector<uint32_t>& verts = SelectedVertsOf(state);
    const int64_t ne = int64_t(edges.size()), nv = int64_t(verts.size());
    const uint64_t edgeTable = mesh.edges != nullptr ? mesh.edges->size() : 0;
    uint64_t n = 0;
#pragma omp parallel for schedule(static) reduction(+ : n) if (ne + nv >= 65536)
    for (int64_t i = 0; i < ne + nv; ++i) {
        float p[3];
        if (i < ne) {
            const uint32_t e = edges[size_t(i)];
            // These tests have to match the ones in GatherSelectionLines and AppendEdge. The total
            // is compared with the same limit either way, so a difference would switch the drawing
            // method at another selection size.
            n += e < mesh.E && 2ull * e + 1 < edgeTable && PositionOf(mesh, (*mesh.edges)[2 * size_t(e)], p) &&
                         PositionOf(mesh, (*mesh.edges)[2 * size_t(e) + 1], p)
                     ? 1
                     : 0;
        } else {
            const uint32_t v = verts[size_t(i - ne)];
            n += v < mesh.V && PositionOf(mesh, int32_t(v), p) ? 1 : 0;
        }
    }
    return n;
}

// Counts points, not primitives: three floats each, so a segment counts as two.
uint64_t PointsIn(const std::vector<std::vector<float>>& parts) {
    uint64_t n = 0;
    for (const std::vector<float>& p : parts) n += p.size() / 3;
    return n;
}

// The mesh edge a triangle's side from corner `a` to corner `b` lies on, of
// a polygon with its `n` corners from `first` on: the edge of whichever
// corner the other follows; none (kNone) for a diagonal of the polygon.
uint32_t SideEdge(const SelectionState& s, uint32_t a, uint32_t b, uint32_t first, uint32_t n) {
    // The subtraction is unsigned, so a corner before `first` wraps to a huge number and fails the
    // range test below.
    const uint32_t ia = a - first, ib = b - first;
    uint32_t loop = SelectionState::kNone;
    // The corner after i is i + 1, or 0 after the last: no division a side.
    if (ia < n && ib < n) {
        // In a quad whose corners start at 10, the triangle 10, 11, 12 has its sides 10-11 and
        // 11-12 on the edges of corners 10 and 11. Side 12-10 follows in neither direction, so it
        // is the diagonal.
        if ((ia + 1 == n ? 0u : ia + 1) == ib) loop = a;
        else if ((ib + 1 == n ? 0u : ib + 1) == ia) loop = b;
    }
    return loop < s.loop_edge.size() ? s.loop_edge[loop] : SelectionState::kNone;
}

// The table holds two vertex indices an edge. Callers combine this with mesh.E, since the two can
// disagree.
uint64_t EdgeTableSize(const SharedMesh& m) { return m.edges != nullptr ? m.edges->size() / 2 : 0; }

// Every surface triangle with its three corners and its polygon's first
// corner and size, polygons side by side: the band's bits are written a
// triangle at a time, each by one thread.
template <class Polys, class Rest, class Fn>
void ForEachSurfaceTriangle(const std::vector<int32_t>& polySizes, const Polys& polys, const Rest& triRest, Fn&& fn) {
    const uint64_t T = triRest.size();
    const int64_t P = int64_t(std::min(polySizes.size(), polys.size()));
#pragma omp parallel for schedule(static) if (P >= 4096)
    for (int64_t p = 0; p < P; ++p) {
        const int32_t n = polySizes[size_t(p)];
        if (n < 3) continue;
        const uint32_t first = polys[size_t(p)].firstCorner, tb = polys[size_t(p)].triBase;
        // A polygon of n corners owns n - 2 triangles in a row from triBase: a pentagon has k = 0,
        // 1 and 2.
        for (uint32_t k = 0; k + 2 < uint32_t(n); ++k) {
            const uint64_t t = uint64_t(tb) + k;
            if (t >= T) break;
            const auto& r = triRest[size_t(t)];
            const uint32_t c[3] = {r.l0, r.l1, r.l2};
            fn(size_t(t), c, first, uint32_t(n));
        }
    }
}

}  // namespace

// The count is what decides how much is drawn, so it falls back to 0 when the buffer could not be
// filled. An empty list only sets the count and leaves the buffer alone.
void OpenGLRenderer3D::UploadLinePoints(GlBuffer& b, uint32_t& count, const std::vector<float>& points) {
    count = uint32_t(points.size() / 3);
    if (count == 0) return;
    if (!Store(b, uint64_t(count) * 12, points.data(), GL_DYNAMIC_DRAW)) count = 0;
}

// Sends the parts of GatherPointParts as one list without joining them in memory first.
void OpenGLRenderer3D::UploadLinePointParts(GlBuffer& b, uint32_t& count,
                                            const std::vector<std::vector<float>>& parts) {
    const uint64_t n = PointsIn(parts);
    count = uint32_t(n);
    if (n == 0) return;
    // A single part is already the whole list and can fill the buffer in one call.
    if (parts.size() == 1) {
        if (!Store(b, n * 12, parts[0].data(), GL_DYNAMIC_DRAW)) count = 0;
        return;
    }
    // The buffer is first made large enough for all parts, without contents, and the loop below
    // then writes each part behind the one before it.
    if (!Store(b, n * 12, nullptr, GL_DYNAMIC_DRAW)) {
        count = 0;
        return;
    }
    const auto& gl = context_->Window().Procs();
    uint64_t at = 0;
    for (const std::vector<float>& p : parts) {
        if (!p.empty()) gl.glNamedBufferSubData(b.name, GLintptr(at), GLsizeiptr(p.size() * 4), p.data());
        // The offset is in bytes: a part of 6 floats moves it on by 24.
        at += p.size() * 4;
    }
}

// Checks that the surface can show selection and wire by itself, and sizes the bits, one 16-bit
// entry per triangle. The triangle and index counts must agree with the shared triangles, because
// the entries are addressed by triangle number.
bool OpenGLRenderer3D::EnsureBandStorage() {
    if (shaders_.solidPlainBand == 0 || !shared_ || shared_->indexBuffer == 0 || pnBuf_.name == 0) return false;
    const uint64_t T = shared_->triRest.size();
    if (T == 0 || T != counts_.triangles || uint64_t(counts_.indices) != 3 * T ||
        !FitsStorageBlock(uint64_t(counts_.corners) * sizeof(PosNormVertex)) ||
        !FitsStorageBlock(uint64_t(counts_.indices) * 4) || !FitsStorageBlock(2 * T))
        return false;
    // Whole words: the surface reads two triangles' bits a word.
    const size_t n = size_t((T + 1) / 2 * 2);
    // A new size invalidates every entry, so the wire's bits must be built again too. At the same
    // size the old bits stay, and each of the two builders replaces only its own: 7 triangles take
    // 8 entries, or 16 bytes.
    if (bandBits_.size() != n) {
        bandBits_.assign(n, 0);
        bandWireBits_ = false;
    }
    return true;
}

// Bits 0 to 2 of an entry mark the triangle's selected sides, bits 3 to 5 its selected corners,
// and bits 6 to 8 belong to BuildWireBand. bandActive_ turns true only after the upload, so a
// failure sends the caller back to lines and dots.
bool OpenGLRenderer3D::BuildSelectionBand(const SelectionState& state, const SharedMesh& mesh) {
    bandActive_ = false;
    if (!EnsureBandStorage()) return false;
    const bool edges = state.element_mode == SelectionElement::Edge && state.selected_edge_count != 0;
    const bool verts = state.selected_vert_count != 0;
    // As IsEdgeSelected / IsVertSelected, read as bits: a million triangles
    // a selection change look them up at random.
    if (edges) PackMaskBits(state.edge_selected, bandEdgeSel_);
    if (verts) PackMaskBits(state.vert_selected, bandVertSel_);
    const std::span<const uint64_t> edgeSel(bandEdgeSel_), vertSel(bandVertSel_);
    // The limits come from the selection arrays that were packed, so an edge or vertex beyond them
    // reads as not selected.
    const uint64_t E = state.edge_selected.size(), V = state.vert_selected.size();
    const std::span<const int32_t> loopVerts =
        mesh.loop_verts != nullptr ? std::span<const int32_t>(*mesh.loop_verts) : std::span<const int32_t>();
    ForEachSurfaceTriangle(polySizes_, shared_->polys, shared_->triRest,
                           [&](size_t t, const uint32_t (&c)[3], uint32_t first, uint32_t n) {
                               uint16_t bits = 0;
                               for (int j = 0; j < 3; ++j) {
                                   if (edges) {
                                       // Side j runs from corner j to the next one, with side 2
                                       // closing back to corner 0. A diagonal yields kNone, which
                                       // the range test on the next line has to turn away.
                                       const uint32_t e = SideEdge(state, c[j], c[j == 2 ? 0 : j + 1], first, n);
                                       if (e < E && MaskBit(edgeSel, e)) bits |= uint16_t(1u << j);
                                   }
                                   if (verts && c[j] < loopVerts.size()) {
                                       // The same vertex is marked in every triangle that touches
                                       // it. With side 1 and corner 2 selected, the entry's low
                                       // bits are 2 + 32 = 34.
                                       const int32_t v = loopVerts[c[j]];
                                       if (v >= 0 && uint32_t(v) < V && MaskBit(vertSel, uint32_t(v)))
                                           bits |= uint16_t(8u << j);
                                   }
                               }
                               // The wire's bits stay.
                               bandBits_[t] = uint16_t((bandBits_[t] & 0x1C0u) | bits);
                           });
    if (!Store(bandBuf_, bandBits_.size() * 2, bandBits_.data(), GL_DYNAMIC_DRAW)) return false;
    bandActive_ = true;
    return true;
}

// The wire depends only on the polygons and their triangles, so its bits are built once and
// survive selection changes. BuildSelectionBand uploads them along with its own.
bool OpenGLRenderer3D::BuildWireBand() {
    if (!EnsureBandStorage()) return false;
    if (bandWireBits_) return true;
    ForEachSurfaceTriangle(polySizes_, shared_->polys, shared_->triRest,
                           [&](size_t t, const uint32_t (&c)[3], uint32_t first, uint32_t n) {
                               uint16_t bits = 0;
                               // A side joins corners next to each other in the polygon; a
                               // diagonal of its triangulation has no wire.
                               for (int j = 0; j < 3; ++j) {
                                   const uint32_t ia = c[j] - first, ib = c[j == 2 ? 0 : j + 1] - first;
                                   // The same neighbour test as in SideEdge, but without looking
                                   // up the edge, so no selection state is needed.
                                   if (ia < n && ib < n && ((ia + 1) % n == ib || (ib + 1) % n == ia))
                                       bits |= uint16_t(64u << j);
                               }
                               // The mask 0x3F keeps the six selection bits and replaces only bits
                               // 6 to 8.
                               bandBits_[t] = uint16_t((bandBits_[t] & 0x3Fu) | bits);
                           });
    if (!Store(bandBuf_, bandBits_.size() * 2, bandBits_.data(), GL_DYNAMIC_DRAW)) return false;
    // Set after the upload, so that a failed one is tried again at the next call.
    bandWireBits_ = true;
    return true;
}

bool OpenGLRenderer3D::WireInSurfaceFor(ShadingMode mode, const SceneDrawArgs& args) {
    // Edge indices come in pairs, so half of them is the number of edges. BuildWireBand stands
    // last in the test below because it does real work and uploads, which the cheap conditions
    // should rule out first.
    const uint64_t edges = uint64_t(counts_.edgeIndices) / 2;
    return mode == ShadingMode::ShadedWireframe && !args.xray && edges >= wireBandMinEdges_ &&
           2 * edges <= kThinWireIndices && BuildWireBand();
}

// Besides answering, this uploads selection lines that were gathered but held back, the first time
// an image needs them. It must therefore run before the line and dot counts are read for drawing.
bool OpenGLRenderer3D::SelectionInSurfaceFor(ShadingMode mode, const SceneDrawArgs& args) {
    // A wire-only image has no surface to draw them in; a see-through one
    // shows them behind the surface too.
    const bool inSurface = bandActive_ && mode != ShadingMode::Wireframe && !args.xray;
    if (!inSurface && bandLinesPending_) {
        UploadLinePointParts(selEdgeBuf_, counts_.selEdgePoints, selEdgeParts_);
        UploadLinePointParts(selectedDotBuf_, counts_.selectedDots, selDotParts_);
        // Cleared so that further images without a surface reuse the buffers until the selection
        // changes.
        bandLinesPending_ = false;
    }
    return inSurface;
}

// Rewrites only the selected bit of the stored codes from a plain polygon mask. It leaves hidden
// polygons, selected edges and vertices alone; the overload with a state handles those.
void OpenGLRenderer3D::UpdateSelection(const std::vector<uint8_t>& selectedPolys) {
    FinishImage();
    if (context_ == nullptr || !context_->Window().IsInitialized() || selBuf_.name == 0 || selCodes_.empty() ||
        polySizes_.empty() || !shared_)
        return;
    const int64_t P = int64_t(std::min(polySizes_.size(), shared_->polys.size()));
    const uint64_t C = selCodes_.size();
    int changed = 0;
#pragma omp parallel for schedule(static) reduction(| : changed) if (P >= 4096)
    for (int64_t p = 0; p < P; ++p) {
        const int32_t n = polySizes_[size_t(p)];
        if (n < 3) continue;
        // A polygon beyond the end of the mask counts as not selected.
        const int s = size_t(p) < selectedPolys.size() && selectedPolys[size_t(p)] != 0 ? 1 : 0;
        const uint64_t b = shared_->polys[size_t(p)].firstCorner;
        for (uint64_t j = b; j < b + uint64_t(n) && j < C; ++j) {
            const float v = selCodes_[j];
            // A negative code marks a hidden corner, and it stays hidden whatever the mask says.
            if (v < -0.5f) continue;
            // The lowest bit is cleared and set anew while the object index above it stays: 6
            // becomes 7 when selected, and 7 goes back to 6 when not.
            const float code = float((int(std::lround(std::max(v, 0.0f))) & ~1) | s);
            if (code != v) {
                selCodes_[j] = code;
                changed = 1;
            }
        }
    }
    // The whole code array is sent, but only if some code changed, so handing over the same mask
    // again costs no upload and no redraw.
    if (changed != 0 && context_->Window().MakeCurrent()) {
        context_->Window().Procs().glNamedBufferSubData(selBuf_.name, 0, GLsizeiptr(C * 4), selCodes_.data());
        dirty_ = true;
        selectionChanged_ = true;
    }
}

// Fills selEdgeParts_ and selDotParts_ on the CPU and uploads nothing. The return value is the
// number of segments plus dots, which UpdateSelection compares with its limit for drawing inside
// the surface.
uint64_t OpenGLRenderer3D::GatherSelectionLines(const SelectionState& state, const SharedMesh& mesh,
                                                const std::vector<uint8_t>& hidden) {
    auto vertexVisible = [&](uint32_t v) {
        if (hidden.empty()) return true;
        // While a mask exists, a vertex without a row of corners touches no visible polygon and
        // gets no dot.
        if (uint64_t(v) + 1 >= state.vert_loop_offsets.size()) return false;
        for (uint32_t k = state.vert_loop_offsets[v]; k < state.vert_loop_offsets[v + 1] && k < state.vert_loops.size();
             ++k) {
            const uint32_t loop = state.vert_loops[k];
            if (loop >= state.loop_poly.size()) continue;
            const uint32_t p = state.loop_poly[loop];
            if (p < hidden.size() && hidden[p] == 0) return true;
        }
        return false;
    };
    const std::vector<uint32_t>& selEdges = SelectedEdgesOf(state);
    GatherPointParts(selEdges.size(), selEdgeParts_, 6, [&](size_t i, std::vector<float>& out) {
        // An edge that fails the filter adds nothing, so a chunk can end up with fewer points than
        // it reserved.
        if (selEdges[i] < mesh.E) AppendEdge(mesh, selEdges[i], &state, hidden, out);
    });
    const std::vector<uint32_t>& selVerts = SelectedVertsOf(state);
    GatherPointParts(selVerts.size(), selDotParts_, 3, [&](size_t i, std::vector<float>& out) {
        const uint32_t v = selVerts[i];
        float p[3];
        if (v >= mesh.V || !PositionOf(mesh, int32_t(v), p) || !vertexVisible(v)) return;
        out.insert(out.end(), {p[0], p[1], p[2]});
    });
    // Two points make a segment and one point makes a dot: 10 edge points and 3 dots give 8.
    return PointsIn(selEdgeParts_) / 2 + PointsIn(selDotParts_);
}

bool OpenGLRenderer3D::SelectionLinesWanted(ShadingMode mode, bool xray) const {
    // As SelectionInSurfaceFor: an image without the surface draws them.
    return bandActive_ && bandLinesStale_ && (mode == ShadingMode::Wireframe || xray);
}

// Makes the lines that UpdateSelection only counted. They are marked pending and not uploaded
// here; SelectionInSurfaceFor does that, so this call has to come before it. Without stale lines
// it does nothing.
void OpenGLRenderer3D::UpdateSelectionLines(const SelectionState& state, const SharedMesh& mesh) {
    if (!bandLinesStale_) return;
    std::vector<uint8_t> hidden;
    BuildHiddenPolyMask(mesh, &state, hidden);
    GatherSelectionLines(state, mesh, hidden);
    bandLinesStale_ = false;
    bandLinesPending_ = true;
}

// Three steps follow: the polygon codes on every corner, the selected edges and vertices either as
// lines and dots or inside the surface, and the dots and edges that stay visible while polygons
// are hidden.
void OpenGLRenderer3D::UpdateSelection(const SelectionState& state, const SharedMesh& mesh) {
    FinishImage();
    if (context_ == nullptr || !context_->Window().IsInitialized() || selBuf_.name == 0 || selCodes_.empty() ||
        polySizes_.empty() || !shared_)
        return;
    std::vector<uint8_t> hidden;
    BuildHiddenPolyMask(mesh, &state, hidden);
    const std::vector<int32_t> objects = BuildPolyObjectIndices(mesh);
    // Polygon sizes and first corners come from two lists, so the shorter one limits the loop.
    const int64_t P = int64_t(std::min(polySizes_.size(), shared_->polys.size()));
    const uint64_t C = selCodes_.size();
    const std::span<const uint8_t> polySel(state.poly_selected);
    int changed = 0, hiddenChanged = 0;
#pragma omp parallel for schedule(static) reduction(| : changed, hiddenChanged) if (P >= 4096)
    for (int64_t p = 0; p < P; ++p) {
        const int32_t n = polySizes_[size_t(p)];
        if (n < 3) continue;
        float code;
        if (!hidden.empty() && size_t(p) < hidden.size() && hidden[size_t(p)] != 0) {
            // Hidden polygons lose their object and selection in the code. Both are worked out
            // again from the mesh and the state when the polygon is shown.
            code = -1.0f;
        } else {
            const bool selected = size_t(p) < polySel.size() && polySel[size_t(p)] != 0;
            // Object 3 gives 6, or 7 when selected. An empty object list stands for object 0
            // throughout, which gives 0 or 1.
            code = float(2 * (objects.empty() ? 0 : objects[size_t(p)]) + (selected ? 1 : 0));
        }
        const uint64_t b = shared_->polys[size_t(p)].firstCorner;
        for (uint64_t j = b; j < b + uint64_t(n) && j < C; ++j)
            if (!(selCodes_[j] == code)) {
                // Only a change across -0.5 means that the polygon was hidden or shown; a selected
                // bit or another object leaves the surface's coverage as it was.
                if ((selCodes_[j] < -0.5f) != (code < -0.5f)) hiddenChanged = 1;
                selCodes_[j] = code;
                changed = 1;
            }
    }
    // A polygon hidden or shown changes what covers the pixels.
    if (hiddenChanged != 0) reshade_.valid = false;
    if (changed != 0 && context_->Window().MakeCurrent())
        context_->Window().Procs().glNamedBufferSubData(selBuf_.name, 0, GLsizeiptr(C * 4), selCodes_.data());

    // Selected edges and vertices: their segments and dots, then drawn as
    // widened lines and dots while few, else inside the surface (their
    // buffers written only if a frame without a surface needs them). Where
    // the caller hands them on request and nothing is hidden, only counted
    // first: drawn in the surface, they are not made until asked for.
    const bool later = linesOnRequest_ && hidden.empty();
    // Both calls give the same number when nothing is hidden; the second also leaves the lists
    // filled.
    const uint64_t widened = later ? CountSelectionLines(state, mesh) : GatherSelectionLines(state, mesh, hidden);
    bandLinesStale_ = false;
    // The band is built only when the count reaches the limit. If it cannot be built, the
    // selection is drawn as lines and dots after all, however many there are.
    if (widened >= bandMinPrimitives_ && BuildSelectionBand(state, mesh)) {
        // With the counts at 0 the selection is not drawn a second time as lines on top of the
        // surface.
        counts_.selEdgePoints = counts_.selectedDots = 0;
        // Lists that were gathered wait for an upload (pending), and lists that were only counted
        // do not exist yet (stale). Exactly one of the two flags is set here.
        bandLinesPending_ = !later;
        bandLinesStale_ = later;
    } else {
        bandActive_ = bandLinesPending_ = false;
        // So far the primitives were only counted, so the lists must be made before the uploads
        // below read them.
        if (later) GatherSelectionLines(state, mesh, hidden);
        UploadLinePointParts(selEdgeBuf_, counts_.selEdgePoints, selEdgeParts_);
        UploadLinePointParts(selectedDotBuf_, counts_.selectedDots, selDotParts_);
    }
    std::vector<float> points;

    // What stays visible while polygons are hidden.
    bool anyHidden = false;
    // A mask can be present without hiding anything, so its entries are checked and not just its
    // size.
    for (uint8_t h : hidden) anyHidden = anyHidden || h != 0;
    if (!anyHidden) {
        // Forgetting the key and the flags makes the next hidden polygon rebuild the edge list
        // from scratch.
        visibleKey_ = 0;
        visibleDots_ = visibleEdges_ = false;
    } else {
        // Marks the vertices that at least one visible polygon uses, so a vertex shared by a
        // hidden and a shown polygon keeps its dot.
        std::vector<uint8_t> used(mesh.V, 0);
        // Polygon p needs the offsets p and p + 1, so a table of 101 offsets serves 100 polygons
        // and an empty one serves none.
        const uint32_t polyCount = uint32_t(std::min<uint64_t>(P, state.poly_loop_offsets.empty()
                                                                      ? 0
                                                                      : state.poly_loop_offsets.size() - 1));
        for (uint32_t p = 0; p < polyCount; ++p) {
            if (p < hidden.size() && hidden[p] != 0) continue;
            for (uint32_t l = state.poly_loop_offsets[p]; l < state.poly_loop_offsets[p + 1]; ++l) {
                if (mesh.loop_verts == nullptr || l >= mesh.loop_verts->size()) break;
                const int32_t v = (*mesh.loop_verts)[l];
                if (v >= 0 && uint32_t(v) < mesh.V) used[size_t(v)] = 1;
            }
        }
        // The key covers the mask and the mesh's polygon and edge counts. The edge list holds
        // vertex indices and no positions, so an unchanged key lets it be reused; the dots hold
        // positions and are made again at each call.
        StreamHash hiddenKey;
        hiddenKey.Value(uint64_t(mesh.P));
        hiddenKey.Value(uint64_t(mesh.E));
        hiddenKey.Bytes(hidden.data(), hidden.size());
        const uint64_t key = hiddenKey.Finish();
        points.clear();
        for (uint32_t v = 0; v < mesh.V; ++v) {
            float p[3];
            if (used[v] != 0 && PositionOf(mesh, int32_t(v), p)) points.insert(points.end(), {p[0], p[1], p[2]});
        }
        UploadLinePoints(visibleDotBuf_, counts_.visibleDots, points);
        visibleDots_ = true;
        if (key != visibleKey_ || !visibleEdges_) {
            std::vector<uint32_t> idx;
            const uint64_t E = std::min<uint64_t>(mesh.E, EdgeTableSize(mesh));
            for (uint32_t e = 0; e < E; ++e) {
                const int32_t a = (*mesh.edges)[2 * size_t(e)], b = (*mesh.edges)[2 * size_t(e) + 1];
                // An index outside the vertices would make the GPU fetch past the vertex buffer,
                // as in BuildEdgeStreams.
                if (a < 0 || b < 0 || uint32_t(a) >= mesh.V || uint32_t(b) >= mesh.V) continue;
                if (!IsEdgeVisibleToUser(e, &state, hidden)) continue;
                idx.push_back(uint32_t(a));
                idx.push_back(uint32_t(b));
            }
            // Counted in indices, two per edge, and set back to 0 if the upload fails so that
            // nothing is drawn from it.
            counts_.visibleEdgeIndices = uint32_t(idx.size());
            if (!idx.empty() && !Store(visibleEdgeBuf_, idx.size() * 4, idx.data(), GL_DYNAMIC_DRAW))
                counts_.visibleEdgeIndices = 0;
            visibleKey_ = key;
            visibleEdges_ = true;
        }
    }
    selectionValid_ = true;
    dirty_ = true;
    // Handed again unchanged (with the other updates of a view), it is no
    // reason for the lanes to draw the image at once.
    if (changed != 0 || &state != seenSelection_ || state.selection_revision != seenSelectionRevision_)
        selectionChanged_ = true;
    // Kept for the comparison above: the same state at the same revision, with no code changed,
    // does not count as a new selection next time.
    seenSelection_ = &state;
    seenSelectionRevision_ = state.selection_revision;
}

// Collects the seam edges as segments. The count is cleared first, so a mesh without seams or
// edges ends with no seam lines rather than the earlier ones.
void OpenGLRenderer3D::UpdateSeamBuffers(const SharedMesh& mesh, const SelectionState* state) {
    FinishImage();
    counts_.seamPoints = 0;
    if (context_ == nullptr || !context_->Window().IsInitialized() || mesh.V == 0 || mesh.E == 0 ||
        mesh.seams.empty() || EdgeTableSize(mesh) == 0)
        return;
    std::vector<uint8_t> hidden;
    BuildHiddenPolyMask(mesh, state, hidden);
    // The loop reads a seam flag and an edge for each e, so the shortest of the lists sets its
    // end.
    const uint64_t n = std::min<uint64_t>({mesh.E, mesh.seams.size(), EdgeTableSize(mesh)});
    std::vector<float> points;
    points.reserve(size_t(n / 8) * 3);
    for (uint32_t e = 0; e < n; ++e)
        if (mesh.seams[e] != 0) AppendEdge(mesh, e, state, hidden, points);
    UploadLinePoints(seamBuf_, counts_.seamPoints, points);
    dirty_ = true;
}

// Sorts each visible edge into holes, island borders or neither. Holes win over borders, and a
// border that is also a seam is left out here because UpdateSeamBuffers draws it.
void OpenGLRenderer3D::UpdateIslandBorders(const std::vector<uint8_t>& borderEdges, const SharedMesh& mesh,
                                           const SelectionState* state) {
    FinishImage();
    counts_.borderPoints = counts_.holePoints = 0;
    if (context_ == nullptr || !context_->Window().IsInitialized() || mesh.V == 0 || mesh.E == 0) return;
    std::vector<uint8_t> hidden;
    BuildHiddenPolyMask(mesh, state, hidden);
    const uint64_t n = std::min<uint64_t>(mesh.E, EdgeTableSize(mesh));
    // Fixed edge blocks, each gathering its own segments, joined in block
    // order: the same point lists as one pass in edge order. Small meshes
    // stay on one thread.
    constexpr int kBlocks = 64;
    const bool parallel = n >= 16384;
    // A single block still runs the same loop, so small and large meshes share one path.
    const int blocks = parallel ? kBlocks : 1;
    std::vector<std::vector<float>> blockBorder(static_cast<size_t>(blocks)), blockHoles(static_cast<size_t>(blocks));
    // A block's segments are its allocations: one that runs out ends the
    // gathering (the UI thread refuses the frame) instead of the process.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    for (int blk = 0; blk < blocks; ++blk) outOfMemory.Run([&] {
        // The blocks join without gaps: with 20,000 edges, block 0 covers 0 to 311 and block 1
        // covers 312 to 624.
        const uint64_t e0 = n * uint64_t(blk) / uint64_t(blocks), e1 = n * uint64_t(blk + 1) / uint64_t(blocks);
        std::vector<float>& border = blockBorder[size_t(blk)];
        std::vector<float>& holes = blockHoles[size_t(blk)];
        // Holds one edge at a time: AppendEdge filters it and looks up its points, and only then
        // is it decided which list receives them.
        std::vector<float> seg;
        for (uint64_t ei = e0; ei < e1; ++ei) {
            const uint32_t e = uint32_t(ei);
            seg.clear();
            if (!AppendEdge(mesh, e, state, hidden, seg)) continue;
            bool hole = false;
            if (state != nullptr) {
                // Each corner in an edge's row is one polygon side lying on it, so an edge with
                // one corner or none has an open side and counts as a hole. An edge without a row
                // keeps 0. Without a state no holes are found.
                uint32_t corners = 0;
                if (uint64_t(e) + 1 < state->edge_loop_offsets.size())
                    corners = state->edge_loop_offsets[e + 1] - state->edge_loop_offsets[e];
                hole = corners <= 1;
            }
            if (hole) {
                holes.insert(holes.end(), seg.begin(), seg.end());
            } else if (e < borderEdges.size() && borderEdges[e] != 0 &&
                       !(e < mesh.seams.size() && mesh.seams[e] != 0)) {
                border.insert(border.end(), seg.begin(), seg.end());
            }
        }
    });
    outOfMemory.ThrowIfRanOut();
    // There is at least one block, so its lists can be taken over without copying, and the others
    // are appended in block order.
    std::vector<float> border = std::move(blockBorder[0]), holes = std::move(blockHoles[0]);
    for (int blk = 1; blk < blocks; ++blk) {
        border.insert(border.end(), blockBorder[size_t(blk)].begin(), blockBorder[size_t(blk)].end());
        holes.insert(holes.end(), blockHoles[size_t(blk)].begin(), blockHoles[size_t(blk)].end());
    }
    UploadLinePoints(borderBuf_, counts_.borderPoints, border);
    UploadLinePoints(holeBuf_, counts_.holePoints, holes);
    dirty_ = true;
}

// Confirmed and preview edges go to separate buffers so they can be drawn apart. Both counts are
// cleared first, so an early return leaves no old path behind.
void OpenGLRenderer3D::UpdateLiveWireLines(const std::vector<uint32_t>& confirmedEdges,
                                           const std::vector<uint32_t>& previewEdges, const SharedMesh& mesh,
                                           const SelectionState* state) {
    FinishImage();
    counts_.liveWirePoints = counts_.livePreviewPoints = 0;
    if (context_ == nullptr || !context_->Window().IsInitialized() || mesh.V == 0 || EdgeTableSize(mesh) == 0)
        return;
    std::vector<uint8_t> hidden;
    BuildHiddenPolyMask(mesh, state, hidden);
    std::vector<float> points;
    // The edge numbers come from the caller; AppendEdge skips those outside the edge table and
    // those with only hidden polygons around them.
    for (uint32_t e : confirmedEdges) AppendEdge(mesh, e, state, hidden, points);
    UploadLinePoints(liveWireBuf_, counts_.liveWirePoints, points);
    // Emptied for the preview once the first upload has read it, and its storage is used again. An
    // empty preview simply leaves its count at 0.
    points.clear();
    for (uint32_t e : previewEdges) AppendEdge(mesh, e, state, hidden, points);
    UploadLinePoints(livePreviewBuf_, counts_.livePreviewPoints, points);
    dirty_ = true;
}

}  // namespace vesk_uv::render
