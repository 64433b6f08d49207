#pragma once
// Helpers shared by the selection state's source files only. Not part of the
// public interface of the selection library.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "platform/platform_large_buffer.h"

namespace plyra_selection_detail {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Raw storage for one index per item, kept between builds on its thread:
// never cleared (every slot in use is written before it is read), a big
// block's pages first written by the team.
// A table or scratch kept from a larger mesh is let go when this mesh needs
// less than half of it (and it is large): reused storage saves the page
// faults of a rebuild at the same size, but after a big mesh the editor
// would otherwise hold that mesh's tables for the rest of the session.
constexpr size_t kKeptStorageMinBytes = size_t(64) << 10;
inline bool KeptStorageOversized(size_t capacity, size_t needed, size_t itemBytes) {
    return capacity / 2 > needed && capacity * itemBytes >= kKeptStorageMinBytes;
}
template <class T>
void LetGoIfOversized(std::vector<T>& v, size_t needed) {
    if (KeptStorageOversized(v.capacity(), needed, sizeof(T))) std::vector<T>().swap(v);
}
// A table of rows (the islands' polygons) counts its rows' storage too: a
// table assigned from another reuses its rows, and the row of a large
// mesh's main island kept its room through every smaller mesh after it
// (13 MB after a four-million-triangle job).
template <class T>
void LetGoIfOversized(std::vector<std::vector<T>>& v, size_t needed) {
    size_t items = v.capacity() * sizeof(std::vector<T>) / sizeof(T);
    for (const std::vector<T>& row : v) items += row.capacity();
    if (KeptStorageOversized(items, needed, sizeof(T))) std::vector<std::vector<T>>().swap(v);
}

struct IndexScratch {
    std::unique_ptr<uint32_t[]> items;
    size_t capacity = 0;
    uint32_t* Reserve(size_t n) {
        if (n > capacity || KeptStorageOversized(capacity, n, sizeof(uint32_t))) {
            items.reset();
            capacity = 0;
            items = std::make_unique_for_overwrite<uint32_t[]>(n);
            capacity = n;
            if (n * sizeof(uint32_t) >= plyra::platform::kTeamTouchMinBytes)
                plyra::platform::TouchPagesWithTeam(items.get(), n * sizeof(uint32_t));
        }
        return items.get();
    }
    void LetGoIfOversized(size_t n) {
        if (!KeptStorageOversized(capacity, n, sizeof(uint32_t))) return;
        items.reset();
        capacity = 0;
    }
};
// Squared UV distance below which two corners count as the same UV point
// (the 32-bit float just below 1e-8).
constexpr float kUVMatchTolSq = 9.999999e-9f;

inline const std::vector<float>& Positions(const SharedMesh& m) {
    static const std::vector<float> empty;
    return m.positions ? *m.positions : empty;
}
inline const std::vector<int32_t>& LoopVerts(const SharedMesh& m) {
    static const std::vector<int32_t> empty;
    return m.loop_verts ? *m.loop_verts : empty;
}
inline const std::vector<int32_t>& PolySizes(const SharedMesh& m) {
    static const std::vector<int32_t> empty;
    return m.poly_sizes ? *m.poly_sizes : empty;
}
inline const std::vector<int32_t>& Edges(const SharedMesh& m) {
    static const std::vector<int32_t> empty;
    return m.edges ? *m.edges : empty;
}

// True when the three coordinates of vertex v lie inside the position array.
inline bool HasPosition(const std::vector<float>& pos, int64_t v) {
    return v >= 0 && static_cast<uint64_t>(v) * 3u + 2u < pos.size();
}
inline Vec3 PositionOf(const std::vector<float>& pos, uint64_t v) {
    return {pos[v * 3], pos[v * 3 + 1], pos[v * 3 + 2]};
}
// True when corner l has both UV floats.
inline bool HasUV(const SharedMesh& m, uint64_t l) { return l * 2u + 1u < m.uvs.size(); }

// Squared UV distance with the rounding the island tolerance is defined by:
// dv*dv rounded first, then du*du fused onto it.
inline float UVDistSq(float du, float dv) { return std::fmaf(du, du, dv * dv); }
// Two corner UVs match when their squared distance is not greater than the
// tolerance; a NaN distance counts as a match.
inline bool UVMatch(const SharedMesh& m, uint32_t a, uint32_t b) {
    const float du = m.uvs[size_t(a) * 2] - m.uvs[size_t(b) * 2];
    const float dv = m.uvs[size_t(a) * 2 + 1] - m.uvs[size_t(b) * 2 + 1];
    return !(UVDistSq(du, dv) > kUVMatchTolSq);
}

// UV test of two corners a and b of one edge with successors na and nb.
inline bool EdgeUVsMatch(const SharedMesh& m, const SelectionState& s, uint32_t a, uint32_t b,
                         uint32_t na, uint32_t nb) {
    if (s.loop_vert[a] == s.loop_vert[b]) return UVMatch(m, a, b) && UVMatch(m, na, nb);
    return UVMatch(m, a, nb) && UVMatch(m, na, b);
}

enum class RangeKind { Vert, Loop, Poly, Edge };

inline void RangeOf(const MeshObjectSlice& o, RangeKind k, uint32_t& first, uint32_t& count) {
    switch (k) {
        case RangeKind::Vert: first = o.vert_first; count = o.vert_count; break;
        case RangeKind::Loop: first = o.loop_first; count = o.loop_count; break;
        case RangeKind::Poly: first = o.poly_first; count = o.poly_count; break;
        default: first = o.edge_first; count = o.edge_count; break;
    }
}

// Owner object of element i over the given range kind: kNone with no objects,
// otherwise an object index (0 when no range holds i).
uint32_t FindOwner(const SharedMesh& mesh, RangeKind kind, uint32_t i);
// Owner exists and is locked.
bool InLockedObject(const SharedMesh& mesh, RangeKind kind, uint32_t i);
bool IsEdgeLocked(const SharedMesh& mesh, uint32_t edge);
bool IsIslandLocked(const SharedMesh& mesh, const SelectionState& sel, uint32_t island);

// Weld building blocks (island stitching and in-place seam snapping).
float ComputePolySignedUVArea(const SharedMesh& mesh, const SelectionState& sel, uint32_t poly);
bool StitchIslandComponentsAlongEdges(SharedMesh& mesh, const SelectionState& sel,
                                      const std::vector<uint32_t>& edges, uint32_t stay_label,
                                      uint32_t move_label, uint32_t stay_island,
                                      uint32_t move_island, std::vector<uint32_t>& labels);
bool SnapInternalSeamEdgePairs(SharedMesh& mesh, const SelectionState& sel,
                               const std::vector<InternalSeamEdgePair>& pairs);

// Unit normal of the polygon formed by corner_count consecutive corners from
// first_loop; (0, 0, 1) when it cannot be computed.
Vec3 ComputePolyUnitNormal(const SharedMesh& mesh, uint32_t first_loop, int32_t corner_count);

// Union-find finishing step shared by islands and elements.
void FinalizeUnionFindComponents(uint32_t n, std::vector<uint32_t>& parent,
                                 std::vector<std::vector<uint32_t>>& components);

// Weld and split finish: store UVs into the active sets, rebuild islands.
void FinishUVEdit(SharedMesh& mesh, SelectionState& sel);

}  // namespace plyra_selection_detail
