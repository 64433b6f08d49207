#pragma once
// Bounds-checked reads of the mesh arrays the seam analysis walks. Every
// index that comes from a table is checked against the array it indexes, so
// a broken table skips an element instead of reading past an array.

#include <cstdint>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "core/seams/geometry/seam_vec.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

class SeamMeshView {
public:
    explicit SeamMeshView(const SharedMesh& mesh)
        : pos_(mesh.positions), lv_(mesh.loop_verts), edges_(mesh.edges), V_(mesh.V) {
        if (pos_ && pos_->size() / 3 < V_) V_ = uint32_t(pos_->size() / 3);
        if (!pos_) V_ = 0;
    }
    // Vertices with a stored position.
    uint32_t VertCount() const { return V_; }
    Vec3f Pos(uint32_t v) const {
        const float* p = pos_->data() + size_t(v) * 3;
        return {p[0], p[1], p[2]};
    }
    // Vertex of loop l, or kNone-like all ones when out of range.
    uint32_t LoopVert(uint32_t l) const {
        if (!lv_ || l >= lv_->size()) return 0xFFFFFFFFu;
        const int32_t v = (*lv_)[l];
        return v >= 0 && uint32_t(v) < V_ ? uint32_t(v) : 0xFFFFFFFFu;
    }
    bool CornersValid(uint32_t first, uint32_t end) const {
        for (uint32_t l = first; l < end; ++l)
            if (LoopVert(l) == 0xFFFFFFFFu) return false;
        return true;
    }
    // Position of the corner of loop l (valid corners only).
    Vec3f CornerPos(uint32_t l) const { return Pos(uint32_t((*lv_)[l])); }
    bool EdgeVerts(uint32_t e, uint32_t& a, uint32_t& b) const {
        if (!edges_ || size_t(e) * 2 + 1 >= edges_->size()) return false;
        const int32_t x = (*edges_)[size_t(e) * 2], y = (*edges_)[size_t(e) * 2 + 1];
        a = x >= 0 ? uint32_t(x) : 0xFFFFFFFFu;
        b = y >= 0 ? uint32_t(y) : 0xFFFFFFFFu;
        return true;
    }

private:
    const std::vector<float>* pos_;
    const std::vector<int32_t>* lv_;
    const std::vector<int32_t>* edges_;
    uint32_t V_;
};

// Triangles of a polygon with valid corners [first, end): a quad along its
// shorter diagonal (p0-p2 on a tie), anything else fanned from its first
// corner. add(a, b, c) receives each triangle.
template <typename Add>
void ForEachPolygonTriangle(const SeamMeshView& mv, uint32_t first, uint32_t end, Add&& add) {
    if (end - first == 4) {
        const Vec3f p0 = mv.CornerPos(first), p1 = mv.CornerPos(first + 1), p2 = mv.CornerPos(first + 2),
                    p3 = mv.CornerPos(first + 3);
        const Vec3f d13 = p3 - p1, d02 = p2 - p0;
        if (Dot(d13, d13) >= Dot(d02, d02)) {
            add(p0, p1, p2);
            add(p0, p2, p3);
        } else {
            add(p0, p1, p3);
            add(p1, p2, p3);
        }
        return;
    }
    const Vec3f p0 = mv.CornerPos(first);
    for (uint32_t l = first + 2; l < end; ++l) add(p0, mv.CornerPos(l - 1), mv.CornerPos(l));
}

// Corner ranges of polygons from the selection's polygon -> loop offsets.
class SeamPolyRanges {
public:
    SeamPolyRanges(const SelectionState& sel, uint32_t P) : off_(sel.poly_loop_offsets), P_(P) {}
    // False for a missing, empty or reversed range.
    bool Get(uint32_t p, uint32_t& first, uint32_t& end) const {
        if (p >= P_ || size_t(p) + 1 >= off_.size()) return false;
        first = off_[p];
        end = off_[size_t(p) + 1];
        return end > first;
    }

private:
    const std::vector<uint32_t>& off_;
    uint32_t P_;
};

}  // namespace vadura_didaru
