/*
 * Turns the selection into a sorted list of polygons that may be edited.
 * CollectEditableSelectedPolys walks one selection source after another and passes candidates to a
 * Collector, which filters them, drops repeats and gathers the rest. The first source that leaves
 * the list non-empty ends the search, so a source whose polygons are all filtered out counts as no
 * selection and the next one is tried.
 */
#include "core/solvers/rectify/rectify_targets.h"

#include <algorithm>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::rectify {

namespace {

// The object whose loop range holds `loop`, by the same rule the mesh uses
// for polygon ranges; object 0 when none does.
uint32_t ObjectOfLoop(const SharedMesh& mesh, uint32_t loop) {
    const std::vector<MeshObjectSlice>& objs = mesh.objects;
    auto holds = [loop](const MeshObjectSlice& o) { return loop >= o.loop_first && loop - o.loop_first < o.loop_count; };
    if (objs.size() <= 4 || mesh.object_ranges_monotonic == 0) {
        for (size_t i = 0; i < objs.size(); ++i) {
            if (holds(objs[i])) return static_cast<uint32_t>(i);
        }
        return 0;
    }
    // Finds the first object that starts past the loop, then steps back to the candidate. With
    // five objects of ten loops starting at 0, 10, 20, 30 and 40, loop 25 lands on index 3 and
    // steps back to index 2, which holds it.
    auto it = std::upper_bound(objs.begin(), objs.end(), loop,
                               [](uint32_t l, const MeshObjectSlice& o) { return l < o.loop_first; });
    size_t idx = static_cast<size_t>(it - objs.begin());
    while (idx > 0) {
        --idx;
        // Empty objects can share a start with a neighbour, so they are stepped over; the first
        // non-empty one decides.
        if (objs[idx].loop_count == 0) continue;
        if (holds(objs[idx])) return static_cast<uint32_t>(idx);
        break;
    }
    return 0;
}

struct Collector {
    const SharedMesh& mesh;
    const SelectionState& sel;
    const ValidatedMeshPolys& layout;
    std::vector<uint8_t> taken;
    std::vector<uint32_t> out;

    void TryAddEditablePoly(uint32_t p) {
        if (p >= mesh.P) return;
        if (taken[p]) return;
        // Polygons the layout build left out have a corner count of 0 and end here too, so
        // firstLoop[p] below is read only for laid-out polygons.
        if (p >= layout.cornerCount.size() || layout.cornerCount[p] <= 2) return;
        if (p < sel.poly_hidden.size() && sel.poly_hidden[p]) return;
        if (p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p]) return;
        if (!mesh.all_objects_visible && !mesh.IsPolyVisible(p)) return;
        if (!mesh.objects.empty()) {
            const uint32_t owner = ObjectOfLoop(mesh, static_cast<uint32_t>(layout.firstLoop[p]));
            if (owner < mesh.objects.size() && mesh.objects[owner].locked) return;
        }
        for (const MeshObjectSlice& o : mesh.objects) {
            if (p >= o.poly_first && p - o.poly_first < o.poly_count && (o.locked || !o.visible)) return;
        }
        taken[p] = 1;
        out.push_back(p);
    }

    void TryAddLoopPoly(uint32_t l) {
        uint32_t p = 0;
        if (l < layout.loopPoly.size()) {
            // A loop without a polygon holds -1, which becomes 4294967295 here and fails the range
            // test below; it does not fall back to sel.loop_poly.
            p = static_cast<uint32_t>(layout.loopPoly[l]);
        } else if (l < sel.loop_poly.size()) {
            p = sel.loop_poly[l];
        }
        if (p < mesh.P) TryAddEditablePoly(p);
    }
};

}  // namespace

std::vector<uint32_t> CollectEditableSelectedPolys(const SharedMesh& mesh, const SelectionState& sel,
                                                   const ValidatedMeshPolys& layout) {
    if (!layout.valid) return {};
    if (sel.selected_poly_count == 0 && sel.selected_vert_count == 0 && sel.selected_edge_count == 0) return {};
    Collector c{mesh, sel, layout, std::vector<uint8_t>(mesh.P, 0), {}};
    const uint32_t P = mesh.P;
    // Sources such as islands may deliver polygons out of order, hence the sort; taken has already
    // kept repeats out. The list is moved away, so c is spent afterwards.
    auto done = [&] {
        std::sort(c.out.begin(), c.out.end());
        return std::move(c.out);
    };

    if (sel.selected_poly_count != 0) {
        c.out.reserve(static_cast<size_t>(std::min<uint64_t>(sel.selected_poly_count, P)));
        const uint64_t end = std::min<uint64_t>(P, sel.poly_selected.size());
        for (uint64_t p = 0; p < end; ++p) {
            if (sel.poly_selected[p]) c.TryAddEditablePoly(static_cast<uint32_t>(p));
        }
        if (!c.out.empty()) return done();
    }
    for (uint32_t i = 0; i < sel.island_polys.size(); ++i) {
        if (!sel.IsIslandSelected(i)) continue;
        for (uint32_t p : sel.GetIslandPolys(i)) c.TryAddEditablePoly(p);
    }
    if (!c.out.empty()) return done();
    for (uint32_t i = 0; i < mesh.objects.size(); ++i) {
        const MeshObjectSlice& o = mesh.objects[i];
        if (!sel.IsObjectSelected(i, mesh) || o.locked || !o.visible) continue;
        // Summed in 64 bits so that a large first plus count cannot wrap to a small end.
        const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(o.poly_first) + o.poly_count, P);
        for (uint64_t p = o.poly_first; p < end; ++p) c.TryAddEditablePoly(static_cast<uint32_t>(p));
    }
    if (!c.out.empty()) return done();
    for (uint32_t e = 0; e < sel.element_polys.size(); ++e) {
        if (!sel.IsElementSelected(e)) continue;
        for (uint32_t p : sel.GetElementPolys(e)) c.TryAddEditablePoly(p);
    }
    if (!c.out.empty()) return done();
    if (sel.selected_edge_count != 0 || sel.selected_vert_count != 0 || sel.selected_loop_count != 0) {
        for (uint32_t l = 0; l < mesh.L; ++l) {
            if (sel.IsLoopSelected(l) || sel.IsLoopEdgeSelected(l)) c.TryAddLoopPoly(l);
        }
        if (!c.out.empty()) return done();
    }
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    // Last source: each corner on a selected vertex brings in its polygon, so a vertex shared by
    // four quads yields all four if they pass the filters. The result may still be empty.
    if (sel.selected_vert_count != 0 && !lv.empty()) {
        const uint64_t end = std::min<uint64_t>(mesh.L, lv.size());
        for (uint64_t l = 0; l < end; ++l) {
            const int32_t v = lv[l];
            if (v >= 0 && sel.IsVertSelected(static_cast<uint32_t>(v))) c.TryAddLoopPoly(static_cast<uint32_t>(l));
        }
    }
    return done();
}

}  // namespace vesk_uv::rectify
