/*
 * Straightens the selected UV islands into rectangles and can then relax them. The control path is
 * RectifyWithRelax: it validates the mesh, collects the editable selected polygons, groups them
 * into islands, and has each island that can be planned written straight into mesh.uvs. While
 * writing, RectifyState records which corners must hold still, both as constraints in a scratch
 * set for the relax and as plain values that are put back afterwards. The relax therefore has to
 * run between the constraint pass and the restore, and the copy into the stored UV sets comes
 * last. The UVRectifier entry points only supply the real relax and choose the constraint set.
 */
#include "core/solvers/rectify/rectify.h"

#include <algorithm>

#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "core/solvers/rectify/rectify_island.h"
#include "core/solvers/rectify/rectify_operation.h"
#include "core/solvers/rectify/rectify_relax.h"
#include "core/solvers/rectify/rectify_targets.h"
#include "core/solvers/rectify/rectify_topology.h"
#include "diag/crash_logger.h"

using namespace vesk_uv::rectify;

namespace {

// A corner whose UV is put back after the relax.
struct RectifiedBoundaryPin {
    uint32_t loop = 0;
    float u = 0.0f;
    float v = 0.0f;
};

// A corner whose one coordinate is put back after the relax: v on the bottom
// and top sides (horizontal), u on the left and right sides.
struct RectifiedSideSlide {
    uint32_t loop = 0;
    // Picks the float that is restored: 1 writes index 2 * loop + 1 (v), 0 writes index 2 * loop
    // (u).
    uint8_t horizontal = 0;
    float value = 0.0f;
};

// Working state of one run, shared by all its islands. The three references must outlive it. For
// each island WriteIsland comes before ApplySideConstraints, and RestoreAfterRelax runs once after
// the relax, since pins and slides pile up across islands.
struct RectifyState {
    SharedMesh& mesh;
    UVConstraintManager& scratch;
    UVConstraintManager& caller;
    bool keepConstraints = false;
    // Also holds the corners pinned in the mesh itself, with the UV they had on entry, so the
    // restore undoes any drift of those too.
    std::vector<RectifiedBoundaryPin> pins;
    std::vector<RectifiedSideSlide> slides;

    bool LoopPinned(uint32_t loop) const { return loop < mesh.pins.size() && mesh.pins[loop] != 0; }
    // The 64-bit product keeps a large loop index from wrapping: in 32 bits, loop 2^31 would give
    // offset 0 and pass the test.
    bool HasUV(uint32_t loop) const { return 2ull * loop + 1 < mesh.uvs.size(); }

    // The island's UVs from its layout, and the scratch pins that hold what
    // must not move during the relax.
    void WriteIsland(const RectifyTopology& topo, const TopoIsland& island, const IslandPlan& plan) {
        const IslandLayout& l = plan.layout;
        for (uint32_t i = 0; i < island.wedges.size(); ++i) {
            const TopoWedge& w = topo.wedges[island.wedges[i]];
            const float u = plan.pinned[i] ? w.u : static_cast<float>(l.targetU[i]);
            const float v = plan.pinned[i] ? w.v : static_cast<float>(l.targetV[i]);
            for (uint32_t loop : w.loops) {
                // The pin is tested per corner, not per wedge, so a pinned corner keeps its own UV
                // even where the rest of its wedge moves to the target.
                if (LoopPinned(loop)) {
                    const float cu = HasUV(loop) ? mesh.uvs[2ull * loop] : 0.0f;
                    const float cv = HasUV(loop) ? mesh.uvs[2ull * loop + 1] : 0.0f;
                    scratch.SetHardPin(loop, cu, cv);
                    pins.push_back({loop, cu, cv});
                } else if (HasUV(loop)) {
                    mesh.uvs[2ull * loop] = u;
                    mesh.uvs[2ull * loop + 1] = v;
                }
            }
        }
        // A grid layout is final in its interior as well, so every remaining corner is fixed for
        // the relax. This is why ApplySideConstraints leaves the scratch set alone for grids.
        if (l.grid) {
            for (uint32_t i = 0; i < island.wedges.size(); ++i) {
                for (uint32_t loop : topo.wedges[island.wedges[i]].loops) {
                    if (!LoopPinned(loop)) {
                        scratch.SetHardPin(loop, static_cast<float>(l.targetU[i]), static_cast<float>(l.targetV[i]));
                    }
                }
            }
        }
    }

    // Holds one side of the rectangle on its line: value is the shared v of a horizontal side or
    // the shared u of a vertical one. Corners pinned in the mesh are passed over, as WriteIsland
    // has already recorded them.
    void ApplySideConstraints(const RectifyTopology& topo, const TopoIsland& island, const IslandPlan& plan,
                              int side, bool horizontal, double value) {
        const RectSide& s = plan.corners.sides[side];
        const IslandLayout& l = plan.layout;
        const float fvalue = static_cast<float>(value);
        for (size_t k = 0; k < s.wedges.size(); ++k) {
            const uint32_t local = s.wedges[k];
            if (plan.pinned[local]) continue;
            // The first and last wedge of a side are rectangle corners. With five wedges, k = 0
            // and k = 4 are fixed in both coordinates, while k = 1 to 3 may slide along the side
            // unless the plan is elongated.
            const bool corner = k == 0 || k + 1 == s.wedges.size();
            const float tu = static_cast<float>(l.targetU[local]);
            const float tv = static_cast<float>(l.targetV[local]);
            for (uint32_t loop : topo.wedges[island.wedges[local]].loops) {
                if (LoopPinned(loop)) continue;
                if (corner || plan.elongated) {
                    pins.push_back({loop, tu, tv});
                    if (!l.grid) scratch.SetHardPin(loop, tu, tv);
                    if (keepConstraints) {
                        if (corner) {
                            caller.SetHardPin(loop, tu, tv);
                        } else {
                            // On an elongated island the inner side corners are fixed only for
                            // this run; the caller's set still receives the looser slide.
                            Slide(caller, loop, horizontal, fvalue);
                        }
                    }
                } else {
                    slides.push_back({loop, static_cast<uint8_t>(horizontal ? 1 : 0), fvalue});
                    if (!l.grid) Slide(scratch, loop, horizontal, fvalue);
                    if (keepConstraints) Slide(caller, loop, horizontal, fvalue);
                }
            }
        }
    }

    static void Slide(UVConstraintManager& set, uint32_t loop, bool horizontal, float value) {
        if (horizontal) {
            set.SetHorizontalSlide(loop, value, 10000.0f);
        } else {
            set.SetVerticalSlide(loop, value, 10000.0f);
        }
    }

    // Rewrites the held coordinates exactly, so the result does not depend on how closely the
    // relax kept to its constraints. A slide restores one coordinate and leaves the other where
    // the relax put it.
    void RestoreAfterRelax() {
        for (const RectifiedBoundaryPin& p : pins) {
            if (!HasUV(p.loop)) continue;
            mesh.uvs[2ull * p.loop] = p.u;
            mesh.uvs[2ull * p.loop + 1] = p.v;
        }
        for (const RectifiedSideSlide& s : slides) {
            if (!HasUV(s.loop) || LoopPinned(s.loop)) continue;
            mesh.uvs[2ull * s.loop + (s.horizontal ? 1 : 0)] = s.value;
        }
    }
};

// Copies the flat mesh.uvs back into the per-object active sets, or into the active channel when
// the mesh has no objects. An object with loop_first 10 and loop_count 4 takes floats 20 to 27. A
// slice reaching past mesh.uvs is resized but not copied.
void StoreUVSets(SharedMesh& mesh) {
    if (!mesh.objects.empty()) {
        for (MeshObjectSlice& o : mesh.objects) {
            if (o.active_uv_set >= o.uv_sets.size()) continue;
            UVChannelData& set = o.uv_sets[o.active_uv_set];
            set.uvs.resize(2ull * o.loop_count, 0.0f);
            const uint64_t end = 2ull * (static_cast<uint64_t>(o.loop_first) + o.loop_count);
            if (o.loop_count != 0 && end <= mesh.uvs.size()) {
                std::copy(mesh.uvs.begin() + 2ll * o.loop_first, mesh.uvs.begin() + static_cast<int64_t>(end),
                          set.uvs.begin());
            }
        }
        mesh.RebuildLegacyUVChannelsCache();
    } else if (mesh.active_uv_channel < mesh.uv_channels.size()) {
        mesh.uv_channels[mesh.active_uv_channel].uvs = mesh.uvs;
    }
}

}  // namespace

namespace vesk_uv::rectify {

// Returns the number of islands rectified; each early return of 0 comes before any UV is written.
// With slimIterations below 1 the relax and the restore are both skipped and the planned layout
// stands as written.
uint32_t RectifyWithRelax(SharedMesh& mesh, const SelectionState& sel, UVConstraintManager& constraints,
                          int slimIterations, bool keepConstraints, const RelaxFn& relax) {
    if (mesh.V == 0 || mesh.P == 0 || mesh.L == 0) return 0;
    if (mesh.poly_sizes->size() < mesh.P || mesh.loop_verts->size() < mesh.L || mesh.uvs.size() < 2ull * mesh.L) {
        return 0;
    }

    const ValidatedMeshPolys layout = BuildValidatedMeshPolys(mesh);
    const std::vector<uint32_t> targets = CollectEditableSelectedPolys(mesh, sel, layout);
    if (targets.empty()) return 0;
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("TOOL", "UVRectifier::Rectify start target_polys=%zu slim_iters=%d",
                                                 targets.size(), slimIterations);

    RectifyTopology topo;
    if (BuildRectifyTopology(mesh, layout, targets, topo) != TopologyStatus::Ok) return 0;

    UVConstraintManager scratch;
    // Aggregate initialisation: the values follow the member order of RectifyState, so reordering
    // its fields means changing this line.
    RectifyState state{mesh, scratch, constraints, keepConstraints, {}, {}};
    std::vector<uint32_t> localOf(topo.wedges.size(), kNone);
    std::vector<uint32_t> rectifiedPolys;
    uint32_t count = 0;
    for (const TopoIsland& island : topo.islands) {
        IslandPlan plan;
        // A skipped island leaves the loop before WriteIsland, so it adds no constraints, no
        // polygons to relax and nothing to the count.
        if (PlanIsland(mesh, layout, topo, island, localOf, plan) != IslandSkip::None) continue;
        state.WriteIsland(topo, island, plan);
        const IslandLayout& l = plan.layout;
        // Sides run bottom, right, top, left, and each index must be paired with its matching
        // bound and direction.
        state.ApplySideConstraints(topo, island, plan, 0, true, l.vmin);
        state.ApplySideConstraints(topo, island, plan, 1, false, l.umax);
        state.ApplySideConstraints(topo, island, plan, 2, true, l.vmax);
        state.ApplySideConstraints(topo, island, plan, 3, false, l.umin);
        rectifiedPolys.insert(rectifiedPolys.end(), island.polys.begin(), island.polys.end());
        ++count;
    }

    if (count > 0 && slimIterations >= 1) {
        // Only the rectified islands are relaxed: a skipped island (closed,
        // fully pinned, without a usable boundary) has no constraints in the
        // scratch set and must stay exactly as it was.
        std::sort(rectifiedPolys.begin(), rectifiedPolys.end());
        if (relax) relax(mesh, rectifiedPolys, scratch, slimIterations);
        state.RestoreAfterRelax();
    }
    if (count > 0) StoreUVSets(mesh);
    return count;
}

}  // namespace vesk_uv::rectify

uint32_t UVRectifier::Rectify(SharedMesh& mesh, const SelectionState& sel, UVConstraintManager& constraints,
                              int slimIterations, bool keepConstraints) {
    return RectifyWithRelax(mesh, sel, constraints, slimIterations, keepConstraints,
                            [](SharedMesh& m, const std::vector<uint32_t>& polys, UVConstraintManager& scratch,
                               int iterations) { RelaxRectifiedPolys(m, polys, scratch, iterations); });
}

// Without a caller's set, a local one takes its place and is dropped on return, so keepConstraints
// then has no lasting effect. The result is true when at least one island was rectified.
bool UVRectifier::Rectify(SharedMesh& mesh, const SelectionState& sel, int slimIterations,
                          UVConstraintManager* constraints, bool keepConstraints) {
    if (constraints) return Rectify(mesh, sel, *constraints, slimIterations, keepConstraints) > 0;
    UVConstraintManager local;
    return Rectify(mesh, sel, local, slimIterations, keepConstraints) > 0;
}
