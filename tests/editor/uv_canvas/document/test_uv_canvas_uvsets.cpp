// UV sets across objects: naming, switching, deleting, moving, and the
// store-change-reload sequence that keeps the live UVs.

#include <gtest/gtest.h>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "tests/editor/editor_fixtures.h"

using namespace plyra::test;

namespace {

// Two objects, one island each, with one set "UVMap" each.
struct TwoObjectRig : EditorRig {
    // Starts from two separate quads and replaces the rig's object list with one object per quad.
    TwoObjectRig() : EditorRig({2, 1, 1}) {
        SharedMesh& m = Mesh();
        m.objects.clear();
        for (uint32_t k = 0; k < 2; ++k) {
            MeshObjectSlice o;
            o.name = k == 0 ? "A" : "B";
            // The quads share nothing, so each has 4 vertices, 4 corners and 4 edges of its own.
            // Object 1 starts at 4 in those arrays and at 1 among the polygons. The slices must
            // cover the mesh without overlap.
            o.vert_first = 4 * k, o.vert_count = 4;
            o.loop_first = 4 * k, o.loop_count = 4;
            o.poly_first = k, o.poly_count = 1;
            o.edge_first = 4 * k, o.edge_count = 4;
            m.objects.push_back(o);
        }
        // Runs after the slices are in place, because the default UV set of each object is made
        // from its range. The cache is rebuilt last, from the finished sets.
        m.EnsureDefaultObjectInitialized();
        m.RebuildLegacyUVChannelsCache();
    }
};

}  // namespace

TEST(UVCanvasUVSets, GeneratedNames) {
    EXPECT_EQ(NextNewUVSetName({"UVMap", "UVSet_2"}), "UVSet_3");
    // UVSet_2 is free here but is not handed out; the name goes past the highest number present.
    EXPECT_EQ(NextNewUVSetName({"UVMap", "UVSet_3"}), "UVSet_4");
    EXPECT_EQ(NextCopyUVSetName({"UVMap"}, "UVMap"), "UVMap_Copy");
    // The first copy carries no number, and counting starts at 2 when that name is taken.
    EXPECT_EQ(NextCopyUVSetName({"UVMap", "UVMap_Copy"}, "UVMap"), "UVMap_Copy_2");
    TwoObjectRig rig;
    rig.canvas->DuplicateUVSetByName("UVMap");
    rig.canvas->DuplicateUVSetByName("UVMap");
    EXPECT_EQ(rig.Mesh().GetAllUniqueUVSetNames(),
              (std::vector<std::string>{"UVMap", "UVMap_Copy", "UVMap_Copy_2"}));
    EXPECT_STREQ(rig.canvas->StatusText(), "Duplicated 'UVMap' -> 'UVMap_Copy_2'");
}

TEST(UVCanvasUVSets, StoreChangeReloadLosesNothingAndMovesTheRevisionOnce) {
    TwoObjectRig rig;
    SharedMesh& m = rig.Mesh();
    // An edit not yet stored in the sets.
    for (float& f : m.uvs) f += 0.25f;
    // The UVs as edited, which no set holds yet. The commands below must store them before they
    // change anything.
    const std::vector<float> edited = m.uvs;
    const uint64_t rev = m.uv_set_revision;
    // A null name asks for a generated one, which is UVSet_2 here.
    rig.canvas->AddNewEmptyUVChannel(nullptr);
    EXPECT_EQ(m.uv_set_revision, rev + 1);
    EXPECT_EQ(m.uvs, edited) << "the new set starts as a copy of the active one";
    EXPECT_STREQ(rig.canvas->StatusText(), "Created new UV Set -> 'UVSet_2'");
    // Written to the live array only. These values belong to UVSet_2, the active set, and survive
    // only if the switch stores them before it loads UVMap.
    for (float& f : m.uvs) f = 0.9f;
    rig.canvas->SwitchUVSetByName("UVMap");
    EXPECT_EQ(m.uv_set_revision, rev + 2);
    // UVMap comes back with the edit, so adding the new set had stored the live UVs in UVMap
    // first.
    EXPECT_EQ(m.uvs, edited);
    rig.canvas->SwitchUVSetByName("UVSet_2");
    for (float f : m.uvs) EXPECT_EQ(f, 0.9f);
    // Undo of the switch restores the active indices and the live UVs.
    rig.canvas->Undo();
    EXPECT_EQ(m.uvs, edited);
}

TEST(UVCanvasUVSets, EverySwitchClearsTheConstraints) {
    TwoObjectRig rig;
    rig.canvas->AddNewEmptyUVChannel("Second");
    // A pin and a running live relax both refer to the UVs of the active set, so neither may carry
    // over to another one.
    DocOf(*rig.canvas).constraints.SetHardPin(1, 0.0f, 0.0f);
    JobsOf(*rig.canvas).relax.live_slim_active = true;
    // Second became active when it was added, so going to channel 0 is a real switch.
    rig.canvas->SwitchUVChannel(0);
    EXPECT_EQ(DocOf(*rig.canvas).constraints.GetLoopConstraint(1), nullptr);
    EXPECT_FALSE(JobsOf(*rig.canvas).relax.live_slim_active);
    // The name already active everywhere: no undo step, no message.
    rig.canvas->SetStatus("kept");
    // Counted after the real switch, so that only a step added by the repeated one would show.
    const size_t steps = DocOf(*rig.canvas).undo.undo_timeline.size();
    rig.canvas->SwitchUVSetByName("UVMap");
    EXPECT_STREQ(rig.canvas->StatusText(), "kept");
    EXPECT_EQ(DocOf(*rig.canvas).undo.undo_timeline.size(), steps);
    // An index past the names does nothing.
    rig.canvas->SwitchUVChannel(2);
    // The names are UVMap and Second, at indices 0 and 1, so 2 is the first index past the end.
    EXPECT_STREQ(rig.canvas->StatusText(), "kept");
}

TEST(UVCanvasUVSets, DeleteActivatesTheNextSet) {
    TwoObjectRig rig;
    rig.canvas->AddNewEmptyUVChannel("S2");
    rig.canvas->AddNewEmptyUVChannel("S3");
    // Puts the active set in the middle of UVMap, S2, S3. Removing S2 moves S3 into its place at
    // index 1, and that set becomes active in both objects.
    rig.canvas->SwitchUVSetByName("S2");
    rig.canvas->RemoveActiveUVChannel();
    for (const MeshObjectSlice& o : rig.Mesh().objects) {
        ASSERT_EQ(o.uv_sets.size(), 2u);
        EXPECT_EQ(o.uv_sets[o.active_uv_set].name, "S3");
    }
    EXPECT_STREQ(rig.canvas->StatusText(), "Removed UV Set 'S2'");
    rig.canvas->DeleteUVSetByName("S3");  // the last set: the new last becomes active
    // UVMap is the last set left, and an object must keep at least one, so this call is refused.
    rig.canvas->DeleteUVSetByName("UVMap");
    EXPECT_STREQ(rig.canvas->StatusText(), "Cannot remove the only remaining UV Set");
}

TEST(UVCanvasUVSets, MovesKeepActiveAndRenderSets) {
    TwoObjectRig rig;
    rig.canvas->AddNewEmptyUVChannel("S2");
    rig.canvas->AddNewEmptyUVChannel("S3");
    // Makes UVMap the render set of object 0 while S3, the last one added, stays active. The two
    // indices now differ and can be followed separately.
    rig.canvas->SetObjectActiveRenderUVChannel(0, 0);
    const std::string active = rig.Mesh().GetCurrentActiveUVSetName();
    // The order goes from UVMap, S2, S3 to UVMap, S3, S2 and, after the next move, to S3, UVMap,
    // S2. The active index must go 2, 1, 0 and the render index 0, 0, 1 to stay on the same sets.
    rig.canvas->MoveGlobalUVSet("S3", true);
    rig.canvas->MoveActiveUVChannel(-1);
    for (const MeshObjectSlice& o : rig.Mesh().objects) EXPECT_EQ(o.uv_sets[o.active_uv_set].name, active);
    const MeshObjectSlice& a = rig.Mesh().objects[0];
    EXPECT_EQ(a.uv_sets[a.render_uv_set].name, "UVMap");
    // The flag in each set repeats the render index, so exactly the set at that index may carry
    // it.
    for (size_t i = 0; i < a.uv_sets.size(); ++i) EXPECT_EQ(a.uv_sets[i].is_render_set, i == a.render_uv_set);
    // The first set up: nothing moves, an undo step is still taken.
    const size_t steps = DocOf(*rig.canvas).undo.undo_timeline.size();
    const auto sets = rig.Mesh().objects[1].uv_sets.size();
    rig.canvas->MoveUVSetUp(1, 0);
    EXPECT_EQ(DocOf(*rig.canvas).undo.undo_timeline.size(), steps + 1);
    EXPECT_EQ(rig.Mesh().objects[1].uv_sets.size(), sets);
}

TEST(UVCanvasUVSets, ClearAndCopyByChannel) {
    TwoObjectRig rig;
    rig.canvas->AddDuplicateUVChannel(nullptr);  // UVMap_Copy, active
    // The copy is active and equal to UVMap, so these values stand for both sets.
    const std::vector<float> original = rig.Mesh().uvs;
    // Channel 1 is the active one, so clearing it must show in the live UVs at once and not only
    // in the stored set.
    rig.canvas->ClearUVChannel(1);
    for (float f : rig.Mesh().uvs) EXPECT_EQ(f, 0.0f);
    // Channel 0 was not cleared and serves as the source. The target is active, so the live UVs
    // are refreshed too.
    rig.canvas->CopyUVChannelTo(0, 1);
    EXPECT_EQ(rig.Mesh().uvs, original);
    EXPECT_STREQ(rig.canvas->StatusText(), "Copied UVs from 'UVMap' to 'UVMap_Copy'");
}

TEST(UVCanvasUVSets, RenamingToAPresentNameIsRefusedAndLosesNothing) {
    TwoObjectRig rig;
    SharedMesh& m = rig.Mesh();
    rig.canvas->AddNewEmptyUVChannel(nullptr);  // "UVSet_2" in both objects
    ASSERT_EQ(m.GetAllUniqueUVSetNames(), (std::vector<std::string>{"UVMap", "UVSet_2"}));
    const size_t steps = rig.canvas->UndoHistory().undo_timeline.size();
    const uint64_t rev = m.uv_set_revision;
    // Two sets with one name in an object could not be told apart by the commands that find a set
    // by name, so the rename is refused before anything is changed or recorded.
    rig.canvas->RenameGlobalUVSet("UVSet_2", "UVMap");
    EXPECT_STREQ(rig.canvas->StatusText(), "Rename UV Set: 'UVMap' already exists");
    EXPECT_EQ(m.GetAllUniqueUVSetNames(), (std::vector<std::string>{"UVMap", "UVSet_2"}));
    EXPECT_EQ(m.uv_set_revision, rev);
    EXPECT_EQ(rig.canvas->UndoHistory().undo_timeline.size(), steps) << "no undo step for a refusal";
    // The same rule for a single object: index 1 of object 0 is UVSet_2, and UVMap is already at
    // index 0.
    rig.canvas->RenameUVSetOnObject(0, 1, "UVMap");
    EXPECT_STREQ(rig.canvas->StatusText(), "Rename UV Set: 'UVMap' already exists");
    EXPECT_EQ(m.objects[0].uv_sets[1].name, "UVSet_2");
    // A free name still renames; renaming a set to its own name is no change.
    rig.canvas->RenameGlobalUVSet("UVSet_2", "Detail");
    EXPECT_EQ(m.GetAllUniqueUVSetNames(), (std::vector<std::string>{"UVMap", "Detail"}));
    // The name is present, but it belongs to the set being renamed, so this must not be refused as
    // a duplicate.
    rig.canvas->RenameUVSetOnObject(0, 1, "Detail");
    EXPECT_EQ(m.objects[0].uv_sets[1].name, "Detail");
}

TEST(UVCanvasUVSets, AMoveSwapsOnlyInObjectsWhereTheSetCanMove) {
    // A holds UVMap then Y, B holds Y then UVMap: the rows read UVMap, Y.
    TwoObjectRig rig;
    rig.canvas->AddNewEmptyUVChannel("Y");
    // Moves Y up in object 1 only, so the two objects now hold the same names in opposite orders.
    rig.canvas->MoveUVSetUp(1, 1);
    auto names = [&](size_t k) {
        std::vector<std::string> out;
        for (const auto& set : rig.Mesh().objects[k].uv_sets) out.push_back(set.name);
        return out;
    };
    ASSERT_EQ(names(0), (std::vector<std::string>{"UVMap", "Y"}));
    ASSERT_EQ(names(1), (std::vector<std::string>{"Y", "UVMap"}));
    // The common list takes names in the order they first appear, starting with object 0, so it
    // follows A and not B.
    EXPECT_EQ(rig.Mesh().GetAllUniqueUVSetNames(), (std::vector<std::string>{"UVMap", "Y"}));
    // Up on Y swaps in A only; B's Y is already first.
    rig.canvas->MoveGlobalUVSet("Y", true);
    EXPECT_EQ(names(0), (std::vector<std::string>{"Y", "UVMap"}));
    // Swapping the same rows in B without looking at its own order would have put UVMap first
    // there.
    EXPECT_EQ(names(1), (std::vector<std::string>{"Y", "UVMap"}));
    // A's order changed, and the common list changes with it.
    EXPECT_EQ(rig.Mesh().GetAllUniqueUVSetNames(), (std::vector<std::string>{"Y", "UVMap"}));
}
