// The transform preview on the GPU, in process: the editor's mirror, the
// renderer's rows and the CPU transform agree; begin and end leave the mesh
// alone; the selection mask moves whole selected polygons; a commit is one
// undo step ending in the host's transform action.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "editor_fixtures.h"
#include "render/uv2d/uv_view_constants_2d.h"

using namespace plyra::test;

namespace {

struct Case {
    const char* name;
    UVCanvas::LiveTransform t;
};

// The values are the move, the pivot, the angle and the scale, in the order the calls below pass
// them. "move" takes (0.5, 0.5) to (0.6, 0.25). Only "mirror" has a negative determinant, -1 * 1;
// the scale case has 2 * 0.5 = 1.
const Case kCases[] = {
    {"move", {0.1f, -0.25f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
    {"half turn", {0.0f, 0.0f, 0.3f, 0.2f, float(std::numbers::pi), 1.0f, 1.0f}},
    {"scale on the pivot", {0.0f, 0.0f, 0.45f, 0.2f, 0.0f, 2.0f, 0.5f}},
    {"mirror", {0.05f, 0.0f, 0.5f, 0.5f, 0.3f, -1.0f, 1.0f}},
    {"tile change", {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
};

// Entry l is loop l itself, so a position in this list is also a loop index. The tests depend on
// that when they read `initial[2 * l]`.
std::vector<uint32_t> AllLoops(const SharedMesh& m) {
    std::vector<uint32_t> loops(m.L);
    for (uint32_t l = 0; l < m.L; ++l) loops[l] = l;
    return loops;
}

// Packs u and v in list order: the pair at 2 * i belongs to `loops[i]`, whatever that loop's index
// is. Each entry must be below the mesh's L, and an empty list gives an empty result.
std::vector<float> InitialOf(const SharedMesh& m, const std::vector<uint32_t>& loops) {
    std::vector<float> out;
    for (uint32_t l : loops) out.insert(out.end(), {m.uvs[2 * l], m.uvs[2 * l + 1]});
    return out;
}

}  // namespace

TEST(GpuTransformPreview, MirrorRowsCpuTransformAndCommitAgree) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const UVCanvas::LiveTransform& t = c.t;
        // Two rigs with the same default mesh, so one `initial` serves both: one goes through
        // preview and commit, the other through the CPU transform.
        EditorRig gpu, cpu;
        const std::vector<uint32_t> loops = AllLoops(gpu.Mesh());
        const std::vector<float> initial = InitialOf(gpu.Mesh(), loops);
        gpu.canvas->BeginGpuTransformPreview(loops);
        gpu.canvas->UpdateGpuTransformPreview(t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        // The renderer's rows and the editor's map are one.
        vesk_uv::render::TransformPreview2D rows;
        vesk_uv::render::SetTransformPreviewRows(rows, true, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        const UVCanvas::PreviewMap m = gpu.canvas->CurrentPreviewMap();
        ASSERT_TRUE(m.active);
        // Exact equality, since both sides should hold the very same floats; a tolerance would
        // hide overlays drifting away from the drawn mesh.
        EXPECT_EQ(m.m00, rows.row0[0]);
        EXPECT_EQ(m.m01, rows.row0[1]);
        EXPECT_EQ(m.tx, rows.row0[2]);
        EXPECT_EQ(m.m10, rows.row1[0]);
        EXPECT_EQ(m.m11, rows.row1[1]);
        EXPECT_EQ(m.ty, rows.row1[2]);
        // Just the sign is compared, as it tells whether the map mirrors.
        EXPECT_EQ(m.det < 0, rows.row1[3] < 0);
        // Collected before the commit, because the commit ends the preview and the map would no
        // longer be active afterwards.
        std::vector<ImVec2> shown;
        for (uint32_t l : loops) shown.push_back(gpu.canvas->TransformPreviewUV(initial[2 * l], initial[2 * l + 1], l));
        EXPECT_EQ(gpu.Mesh().uvs, initial) << "the mesh waits for the commit";

        gpu.canvas->CommitGpuTransformToMesh(loops, initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy, true);
        cpu.canvas->ApplyLiveTransformLoops(loops, initial, t.tx, t.ty, t.pu, t.pv, t.theta, t.sx, t.sy);
        for (uint32_t l : loops) {
            float u = 0, v = 0;
            UVCanvas::ApplyTransformToPoint(t, initial[2 * l], initial[2 * l + 1], u, v);
            // The commit must match the preview to within float rounding. The CPU road and the
            // single-point transform may round in another order, so they get 2e-6.
            EXPECT_FLOAT_EQ(gpu.Mesh().uvs[2 * l], shown[l].x) << "commit = what the preview showed";
            EXPECT_FLOAT_EQ(gpu.Mesh().uvs[2 * l + 1], shown[l].y);
            EXPECT_NEAR(gpu.Mesh().uvs[2 * l], cpu.Mesh().uvs[2 * l], 2e-6f) << "commit = the CPU transform";
            EXPECT_NEAR(gpu.Mesh().uvs[2 * l + 1], cpu.Mesh().uvs[2 * l + 1], 2e-6f);
            EXPECT_NEAR(u, shown[l].x, 2e-6f);
            EXPECT_NEAR(v, shown[l].y, 2e-6f);
        }
        EXPECT_FALSE(gpu.canvas->CurrentPreviewMap().active) << "the commit ends the preview";
        // An absolute count works here because the rig is new for each case and the preview itself
        // records nothing.
        EXPECT_EQ(gpu.canvas->UndoHistory().undo_timeline.size(), 1u);
        EXPECT_EQ(gpu.LastAction(), uint32_t(PLYRA_ACTION_TRANSFORM));
        gpu.canvas->Undo();
        // Exact again: undo has to bring back the stored values, and applying the inverse
        // transform could miss them by a rounding error.
        EXPECT_EQ(gpu.Mesh().uvs, initial);
    }
}

TEST(GpuTransformPreview, BeginAndEndLeaveTheMeshAndCommitWithoutLoopsOnlyEnds) {
    EditorRig r;
    const std::vector<float> before = r.Mesh().uvs;
    r.canvas->BeginGpuTransformPreview({0, 1, 2, 3});
    EXPECT_TRUE(r.canvas->CurrentPreviewMap().active);
    r.canvas->EndGpuTransformPreviewCancel();
    EXPECT_FALSE(r.canvas->CurrentPreviewMap().active);
    EXPECT_TRUE(r.canvas->m_preview_loop_mask.empty());
    EXPECT_EQ(r.Mesh().uvs, before);

    r.canvas->BeginGpuTransformPreview({0, 1});
    // A real move is pending, so a commit that ignored its empty lists and used the preview's own
    // loops would show up in the UVs.
    r.canvas->UpdateGpuTransformPreview(0.5f, 0, 0, 0, 0, 1, 1);
    // Read after begin and update, so the check at the end covers the writes of the commit alone.
    const size_t writes = r.Writes();
    r.canvas->CommitGpuTransformToMesh({}, {}, 0.5f, 0, 0, 0, 0, 1, 1, true);
    EXPECT_FALSE(r.canvas->CurrentPreviewMap().active);
    EXPECT_EQ(r.Mesh().uvs, before);
    EXPECT_TRUE(r.canvas->UndoHistory().undo_timeline.empty());
    EXPECT_EQ(r.Writes(), writes);
}

TEST(GpuTransformPreview, MasksSelectionOrExplicitLoops) {
    // Whole islands with a renderer: the selected polygons, listed or not.
    EditorRig r;
    SelectionState& sel = r.selection;
    sel.SetElementMode(SelectionElement::Island, true);
    sel.SelectIsland(0, true);
    // No frame is drawn here to lower these two flags, so the test does it: the selection mask is
    // expected when no rebuild or selection upload is pending.
    r.canvas->m_gpu_rebuild_all = false;
    r.canvas->m_selection_upload_dirty = false;
    // Lists one corner although the whole island is selected, which makes the two kinds of mask
    // tell apart: corner 5 moves under the selection mask and stays under an explicit one.
    r.canvas->BeginGpuTransformPreview({0});
    r.canvas->UpdateGpuTransformPreview(1.0f, 0, 0, 0, 0, 1, 1);
    EXPECT_TRUE(r.canvas->m_preview_loop_mask.empty()) << "the selection mask";
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, 5).x, 1.2f) << "a selected corner not in the list";
    const uint32_t other = r.Mesh().L - 1;  // a corner of the unselected island
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, other).x, 0.2f);
    r.canvas->EndGpuTransformPreviewCancel();

    // A locked island, or no renderer: exactly the listed corners.
    r.canvas->m_locked_islands.insert(0);
    r.canvas->BeginGpuTransformPreview({0});
    EXPECT_EQ(r.canvas->m_preview_loop_mask.size(), r.Mesh().L);
    r.canvas->EndGpuTransformPreviewCancel();
    // Lifted before the renderer goes, so the missing renderer is the only reason left for the
    // explicit mask.
    r.canvas->m_locked_islands.clear();
    r.canvas->m_renderer2d.reset();
    // The second index lies far beyond the mesh's loops; begin has to skip it and not write past
    // the mask.
    r.canvas->BeginGpuTransformPreview({0, 99999});
    r.canvas->UpdateGpuTransformPreview(1.0f, 0, 0, 0, 0, 1, 1);
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, 0).x, 1.2f) << "the overlays still follow";
    // Island 0 is still selected, but corner 5 is not listed, so it stays at 0.2 where the
    // selection mask moved it to 1.2.
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, 5).x, 0.2f);
    EXPECT_FLOAT_EQ(r.canvas->TransformPreviewUV(0.2f, 0.3f, 99999).x, 0.2f) << "outside the mesh";
}
