// Hard split-normal edges: an edge whose two sides carry different imported
// normals at the same mesh vertex. Split normals only count as intent when
// the mesh also shades a fair share of its geometric creases smoothly;
// a fully faceted import splits every crease and says nothing.

#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/seams/analysis/imported_edge_masks.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/analysis/seam_mesh_access.h"
#include "core/selection/selection_state.h"

namespace vadura_didaru {

namespace {

Vec3f LoopNormal(const std::vector<float>& n, uint32_t l) {
    const float* p = n.data() + size_t(l) * 3;
    return Normalize(Vec3f{p[0], p[1], p[2]});
}

// Loop after l in its polygon [first, end), cyclically.
uint32_t NextCorner(uint32_t l, uint32_t first, uint32_t end) { return l + 1 < end ? l + 1 : first; }

}  // namespace

void DetectImportedHardNormalEdges(const SharedMesh& mesh, const SelectionState& selection,
                                   const PrecomputedHighMesh& pre, bool enabled, std::vector<uint8_t>& hardEdges) {
    const uint32_t E = pre.num_edges, P = pre.num_polys, L = pre.num_loops;
    hardEdges.assign(E, 0);
    if (!enabled || !mesh.loop_normals || mesh.loop_normals->size() < size_t(L) * 3) return;
    if (pre.edge_flags.size() < E || pre.edge_poly0.size() < E || pre.edge_poly1.size() < E) return;
    const std::vector<float>& normals = *mesh.loop_normals;
    const std::vector<uint32_t>& rowOff = selection.edge_loop_offsets;
    const std::vector<uint32_t>& rows = selection.edge_loops;
    const SeamPolyRanges ranges(selection, P);
    const SeamMeshView mv(mesh);

    std::vector<uint8_t> scratch(E, 0);
    struct Counts {
        uint64_t creased = 0, smooth = 0;
    };
    std::vector<Counts> parts(size_t(SeamBlockCount(E)));
    ForEachSeamBlock(E, [&](int64_t blk, int64_t begin, int64_t end) {
        Counts c;
        for (int64_t ei = begin; ei < end; ++ei) {
            const uint32_t e = uint32_t(ei);
            if (pre.edge_flags[e] & edge_flags::kShellMask) continue;
            const uint32_t p0 = pre.edge_poly0[e], p1 = pre.edge_poly1[e];
            if (p0 >= P || p1 >= P || pre.degenerate_poly[p0] || pre.degenerate_poly[p1]) continue;
            if (size_t(e) + 1 >= rowOff.size()) continue;
            uint32_t la = kNoId, lb = kNoId;
            for (uint32_t r = rowOff[e]; r < rowOff[size_t(e) + 1] && r < rows.size(); ++r) {
                const uint32_t l = rows[r];
                if (l >= L || l >= selection.loop_poly.size()) continue;
                const uint32_t lp = selection.loop_poly[l];
                if (la == kNoId && lp == p0) {
                    la = l;
                } else if (lb == kNoId && lp == p1 && l != la) {
                    lb = l;
                }
            }
            if (la == kNoId || lb == kNoId) continue;
            uint32_t f0 = 0, e0 = 0, f1 = 0, e1 = 0;
            if (!ranges.Get(p0, f0, e0) || !ranges.Get(p1, f1, e1) || e0 - f0 < 3 || e1 - f1 < 3) continue;
            if (la < f0 || la >= e0 || lb < f1 || lb >= e1 || e0 > L || e1 > L) continue;
            const Vec3f A0 = LoopNormal(normals, la), A1 = LoopNormal(normals, NextCorner(la, f0, e0));
            const Vec3f B0 = LoopNormal(normals, lb), B1 = LoopNormal(normals, NextCorner(lb, f1, e1));
            float a, b;
            if (mv.LoopVert(la) == mv.LoopVert(lb)) {
                a = Dot(A0, B0);
                b = Dot(A1, B1);
            } else {
                a = Dot(A0, B1);
                b = Dot(A1, B0);
            }
            const float m = std::min(a, b);
            const float d = Dot(pre.poly_normal[p0], pre.poly_normal[p1]);
            if (d < 0.9993f) {
                ++c.creased;
                // Smooth shading bends the normals across the crease much
                // less than the faces bend. Faceted normals on a slight crease
                // agree as closely as its faces do: that is the crease's
                // angle, not shading intent, and a finer faceted mesh has
                // ever more such creases.
                if (m >= 0.996f && 1.0f - m < 0.5f * (1.0f - d)) {
                    ++c.smooth;
                    continue;
                }
            }
            if (m < 0.965f) scratch[e] = 1;
        }
        parts[size_t(blk)] = c;
    });
    Counts total;
    for (const Counts& c : parts) {
        total.creased += c.creased;
        total.smooth += c.smooth;
    }
    if (total.creased == 0 || double(total.smooth) / double(total.creased) < 0.12) return;
    hardEdges.swap(scratch);
}

}  // namespace vadura_didaru
