/*
 * Drives UndoManager through pushes, undo, redo, trimming and rollback on small grids. The history
 * keeps two kinds of step, full states and selection steps, in separate containers, and a timeline
 * for each side records their order. A full state is pushed before the edit it protects; a
 * selection step is pushed after the change, with a snapshot taken before it. Undo and Redo apply
 * one step and put the current state on the other side, unless the step belongs to another mesh. A
 * mark opened before an edit lets its pushes be taken back.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "core/history/undo_manager.h"
#include "core/selection/selection_state.h"
#include "tests/support/mesh_builders.h"

namespace {


// std::count returns a signed number; the cast lets it be compared with container sizes.
size_t CountKind(const std::deque<UndoTimelineKind>& t, UndoTimelineKind k) {
    return static_cast<size_t>(std::count(t.begin(), t.end(), k));
}

// The timeline holds just the kind of each step, with the data elsewhere, so the two can be paired
// up only while the counts agree. A trim or rollback that touched one and not the other would
// break this.
void ExpectInvariant(const UndoManager& h) {
    EXPECT_EQ(CountKind(h.undo_timeline, UndoTimelineKind::FullState), h.undo_states.size());
    EXPECT_EQ(CountKind(h.undo_timeline, UndoTimelineKind::SelectionStep),
              h.undo_selection_steps.size());
    EXPECT_EQ(CountKind(h.redo_timeline, UndoTimelineKind::FullState), h.redo_states.size());
    EXPECT_EQ(CountKind(h.redo_timeline, UndoTimelineKind::SelectionStep),
              h.redo_selection_steps.size());
}

// A snapshot that differs from any edge-mode selection.
SelectionUndoSnapshot FaceModeSnapshot() {
    SelectionUndoSnapshot s;
    // PushSelectionStep skips a snapshot that matches the current selection, so a test step needs
    // a difference; the mode alone is enough.
    s.mode = static_cast<int32_t>(SelectionElement::Face);
    return s;
}

TEST(UndoHistory, CapTable) {
    struct Case {
        int32_t max_history;
        uint64_t loops;
        size_t cap;
    };
    // The cap is the smaller of max_history and a limit set by the loop count: 20 from 500,000
    // loops, 12 from 2,000,000 and 6 from 10,000,000. A max_history of zero or less counts as 40,
    // so -3 with 600,000 loops gives min(40, 20) = 20, while a setting of 4 stays 4.
    const Case cases[] = {
        {40, 499'999, 40},    {40, 500'000, 20},     {40, 1'999'999, 20}, {40, 2'000'000, 12},
        {40, 9'999'999, 12},  {40, 10'000'000, 6},   {200, 100, 200},     {4, 600'000, 4},
        {0, 100, 40},         {-3, 600'000, 20},     {0, 10'000'000, 6},  {100, 499'999, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UndoManager::EffectiveCap(c.max_history, c.loops), c.cap)
            << c.max_history << " / " << c.loops;
}

TEST(UndoHistory, FullStatesTrimmedSelectionStepsSurvive) {
    SelectionState sel;  // empty edge-mode selection
    for (uint64_t loops : {600'000ull, 10'000'000ull, 9'999'999ull, 499'999ull}) {
        UndoManager h;
        // Pushed first, so it is the oldest entry on the timeline. A trim that simply dropped the
        // front entry would take it.
        h.PushSelectionStep(FaceModeSnapshot(), sel);
        const size_t cap = UndoManager::EffectiveCap(h.max_history, loops);
        // Pushes one state more than the cap, numbered in uvs[0]. With a cap of 6, states 0 to 6
        // go in and state 0 is trimmed, which leaves 1 at the front.
        for (size_t i = 0; i <= cap; ++i) {
            UndoState s;
            s.uvs = {static_cast<float>(i)};
            // The loop count is passed apart from the state, so a state with a single float can be
            // trimmed as if its mesh had millions of loops.
            h.PushCaptured(std::move(s), loops);
        }
        EXPECT_EQ(h.undo_states.size(), cap) << loops;
        EXPECT_EQ(h.undo_states.front().uvs[0], 1.0f) << "the oldest full state went first";
        ASSERT_EQ(h.undo_selection_steps.size(), 1u);
        EXPECT_EQ(h.undo_timeline.front(), UndoTimelineKind::SelectionStep);
        ExpectInvariant(h);
    }
}

TEST(UndoHistory, SelectionStepCapDropsOnlySelectionSteps) {
    UndoManager h;
    SelectionState sel;
    h.PushCaptured(UndoState{}, 10);
    // 65 steps against a limit of 64, numbered in poly_indices: step 0 goes and step 1 becomes the
    // front. The full state is older than all of them and must stay.
    for (int i = 0; i < 65; ++i) {
        SelectionUndoSnapshot s = FaceModeSnapshot();
        s.poly_indices = {static_cast<uint32_t>(i)};
        h.PushSelectionStep(s, sel);
    }
    EXPECT_EQ(h.undo_selection_steps.size(), 64u);
    EXPECT_EQ(h.undo_selection_steps.front().poly_indices[0], 1u);
    EXPECT_EQ(h.undo_states.size(), 1u);
    EXPECT_EQ(h.undo_timeline.front(), UndoTimelineKind::FullState);
    ExpectInvariant(h);
}

TEST(UndoHistory, SetMaxHistoryClampsAndTrims) {
    UndoManager h;
    // The limits of 4 and 200 are applied to the stored setting, so max_history shows the clamped
    // value.
    h.SetMaxHistory(1);
    EXPECT_EQ(h.max_history, 4);
    h.SetMaxHistory(1000);
    EXPECT_EQ(h.max_history, 200);
    // At a setting of 200 all ten states stay. Lowering it to 5 must trim at once, not at the next
    // push.
    for (int i = 0; i < 10; ++i) h.PushCaptured(UndoState{}, 10);
    h.SetMaxHistory(5);
    EXPECT_EQ(h.undo_states.size(), 5u);
    ExpectInvariant(h);
}

// A 3 x 2 grid has 6 quads, 24 loops and 48 UV floats. The selection is built from this mesh, so a
// test that swaps the mesh for another grid has to call BuildTopology again.
struct Scene {
    SharedMesh mesh;
    SelectionState sel;
    UVConstraintManager constraints;
    UndoManager history;

    Scene() {
        mesh = plyra::test::MakeGrid(3, 2, {.uvScale = 0.1f, .meshId = 1000, .defaultObject = true});
        sel.BuildTopology(mesh, false);
    }
};

TEST(UndoHistory, NothingToUndoOrRedo) {
    Scene s;
    // Starts as true so that the test can see the flag being written as false even when there is
    // nothing to undo.
    bool flag = true;
    EXPECT_FALSE(s.history.Undo(s.mesh, s.sel, &s.constraints, &flag));
    EXPECT_FALSE(flag);
    flag = true;
    EXPECT_FALSE(s.history.Redo(s.mesh, s.sel, &s.constraints, &flag));
    EXPECT_FALSE(flag);
    // The constraint manager and the flag are both optional.
    EXPECT_FALSE(s.history.Undo(s.mesh, s.sel, nullptr, nullptr));
}

TEST(UndoHistory, UnchangedSelectionAddsNoStepAndKeepsRedo) {
    Scene s;
    s.history.Push(s.mesh, s.sel, &s.constraints, false);
    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, &s.constraints, nullptr));
    ASSERT_EQ(s.history.redo_states.size(), 1u);
    // The snapshot equals the current selection, so no step is recorded. Emptying the redo side
    // here would lose redo states over a click that changed nothing.
    s.history.PushSelectionStep(SelectionUndoSnapshot::Capture(s.sel), s.sel);
    EXPECT_TRUE(s.history.undo_timeline.empty());
    EXPECT_EQ(s.history.redo_states.size(), 1u);

    // A real step empties the redo side.
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(s.sel);
    s.sel.SelectPoly(2, true);
    // The manager compares the older snapshot with the selection as it is now, so the change has
    // to be made before this call.
    s.history.PushSelectionStep(before, s.sel);
    EXPECT_EQ(s.history.undo_selection_steps.size(), 1u);
    EXPECT_TRUE(s.history.redo_states.empty());
    EXPECT_TRUE(s.history.redo_timeline.empty());
}

TEST(UndoHistory, RoundTripOfUVsSeamsPinsConstraintsAndSelection) {
    Scene s;
    s.mesh.pins.assign(s.mesh.L, 0);  // only zeros: not stored
    s.constraints.SetHardPin(3, 0.1f, 0.2f);
    s.sel.SelectPoly(1, true);
    const std::vector<float> uvs0 = s.mesh.uvs;
    const std::vector<uint8_t> seams0 = s.mesh.seams;
    const auto map0 = s.constraints.constraints;
    // Has to run before the edit: the UVs, seams, pins, constraints and selection copied here are
    // what Undo puts back.
    s.history.Push(s.mesh, s.sel, &s.constraints, false);
    EXPECT_TRUE(s.history.undo_states.back().pins.empty());

    // The edit.
    for (float& f : s.mesh.uvs) f += 0.5f;
    s.mesh.seams[4] = 1;
    s.mesh.pins[7] = 1;
    // The edit adds a constraint on loop 9 and removes the one on loop 3, so Undo has to replace
    // the whole map. Merging the old entries in would leave the soft pin behind.
    s.constraints.SetSoftPin(9, 0.3f, 0.3f, 2.0f);
    s.constraints.RemoveConstraint(3);
    s.sel.SelectPoly(1, false);
    s.sel.SelectPoly(4, true);
    const std::vector<float> uvs1 = s.mesh.uvs;
    const std::vector<uint8_t> seams1 = s.mesh.seams;
    const std::vector<uint8_t> pins1 = s.mesh.pins;
    const auto map1 = s.constraints.constraints;

    bool sel_only = true;
    uint64_t v = s.constraints.version;
    // Undo captures the edited state for the redo side before it applies the old one; without
    // that, Redo could not bring back uvs1 and pins1.
    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, &s.constraints, &sel_only));
    EXPECT_FALSE(sel_only);
    EXPECT_EQ(s.mesh.uvs, uvs0);
    EXPECT_EQ(s.mesh.seams, seams0);
    EXPECT_TRUE(s.mesh.pins.empty()) << "a zero-only pin vector comes back empty";
    EXPECT_EQ(s.constraints.constraints, map0);
    // The version goes up although the map is back to its earlier contents, so code that compares
    // versions still notices the change.
    EXPECT_GT(s.constraints.version, v);
    EXPECT_TRUE(s.sel.IsPolySelected(1));
    EXPECT_FALSE(s.sel.IsPolySelected(4));

    v = s.constraints.version;
    ASSERT_TRUE(s.history.Redo(s.mesh, s.sel, &s.constraints, &sel_only));
    EXPECT_FALSE(sel_only);
    EXPECT_EQ(s.mesh.uvs, uvs1);
    EXPECT_EQ(s.mesh.seams, seams1);
    EXPECT_EQ(s.mesh.pins, pins1);
    EXPECT_EQ(s.constraints.constraints, map1);
    EXPECT_GT(s.constraints.version, v);
    EXPECT_TRUE(s.sel.IsPolySelected(4));
    EXPECT_FALSE(s.sel.IsPolySelected(1));
    // Redo moves a full state back to the undo side, so the same edit can be undone again.
    EXPECT_EQ(s.history.undo_states.size(), 1u);
    EXPECT_TRUE(s.history.redo_states.empty());
    ExpectInvariant(s.history);
}

TEST(UndoHistory, HeldMaskSurvivesApply) {
    Scene s;
    // With no constraint manager the state holds an empty map. The Undo below is given a manager
    // and clears its map to match.
    s.history.Push(s.mesh, s.sel, nullptr, false);
    EXPECT_TRUE(s.history.undo_states.back().constraints.empty());
    s.constraints.SetHardPin(1, 0, 0);
    // The held mask has one entry per loop and lives beside the map. Applying a state replaces the
    // map and must leave the mask and its flag alone.
    s.constraints.held_loop_mask.assign(s.mesh.L, 1);
    s.constraints.has_held_loops = 1;
    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, &s.constraints, nullptr));
    EXPECT_TRUE(s.constraints.constraints.empty()) << "constraints added since are removed";
    EXPECT_EQ(s.constraints.has_held_loops, 1);
    EXPECT_EQ(s.constraints.held_loop_mask.size(), s.mesh.L);
}

TEST(UndoHistory, SelectionStepRestoresModeFullStepDoesNot) {
    Scene s;
    s.sel.SetElementMode(SelectionElement::Face, true);
    s.sel.SelectPoly(0, true);
    s.history.Push(s.mesh, s.sel, nullptr, false);
    // Taken after the full state was pushed and before the mode changes, so the timeline reads
    // full state, then selection step, and the first Undo meets the selection step.
    const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(s.sel);
    s.sel.SetElementMode(SelectionElement::Vertex, true);
    s.sel.SelectVert(3, true);
    s.history.PushSelectionStep(before, s.sel);

    bool sel_only = false;
    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, nullptr, &sel_only));
    EXPECT_TRUE(sel_only);
    EXPECT_EQ(s.sel.element_mode, SelectionElement::Face);
    EXPECT_TRUE(s.sel.IsPolySelected(0));
    EXPECT_FALSE(s.sel.IsVertSelected(3));

    // Sets a third mode by hand to tell the cases apart: a full state that restored its mode would
    // bring back Face, not Edge.
    s.sel.SetElementMode(SelectionElement::Edge, false);
    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, nullptr, &sel_only));
    EXPECT_FALSE(sel_only);
    EXPECT_EQ(s.sel.element_mode, SelectionElement::Edge);

    // Redo of both: the selection step comes back with its mode.
    ASSERT_TRUE(s.history.Redo(s.mesh, s.sel, nullptr, &sel_only));
    EXPECT_FALSE(sel_only);
    // Redo runs in the reverse order of the undos, so the selection step comes second. It holds
    // what the first Undo captured, Vertex mode with vertex 3 selected, and not the snapshot that
    // was pushed.
    ASSERT_TRUE(s.history.Redo(s.mesh, s.sel, nullptr, &sel_only));
    EXPECT_TRUE(sel_only);
    EXPECT_EQ(s.sel.element_mode, SelectionElement::Vertex);
    EXPECT_TRUE(s.sel.IsVertSelected(3));
    ExpectInvariant(s.history);
}

// Two objects of 3 quads each (a 6 x 1 grid split in two), each with two UV
// sets "UVMap" and "Second".
struct TwoObjects {
    SharedMesh mesh;
    SelectionState sel;
    UndoManager history;

    TwoObjects() {
        mesh = plyra::test::MakeGrid(6, 1, {.uvScale = 0.1f, .meshId = 1000, .defaultObject = true});
        mesh.objects.clear();
        for (uint32_t o = 0; o < 2; ++o) {
            MeshObjectSlice obj;
            obj.id = o;
            obj.name = o == 0 ? "A" : "B";
            // Both objects claim the whole vertex and edge range, while loops and polygons are
            // split: object 1 has loops 12 to 23 and polygons 3 to 5.
            obj.vert_first = 0;
            obj.vert_count = mesh.V;
            obj.loop_first = 12 * o;
            obj.loop_count = 12;
            obj.poly_first = 3 * o;
            obj.poly_count = 3;
            obj.edge_first = 0;
            obj.edge_count = mesh.E;
            for (int k = 0; k < 2; ++k) {
                UVChannelData set;
                set.name = k == 0 ? "UVMap" : "Second";
                // Two floats per loop make 24 floats for 12 loops, so object 1 copies floats 24 to
                // 47. The second set is then shifted by 2, which makes a mix-up of the sets
                // visible.
                set.uvs.assign(mesh.uvs.begin() + 24 * o, mesh.uvs.begin() + 24 * o + 24);
                if (k == 1)
                    for (float& f : set.uvs) f += 2.0f;
                set.is_render_set = k == 0;
                obj.uv_sets.push_back(set);
            }
            mesh.objects.push_back(obj);
        }
        mesh.RefreshObjectCache();
        mesh.RebuildLegacyUVChannelsCache();
        sel.BuildTopology(mesh, false);
    }

    // Switches object o to set k the way the editor does: keep the mesh UVs
    // in the old set, load the new one.
    void SwitchSet(uint32_t o, uint32_t k) {
        // The save must come before the index changes, because it writes into the set that is
        // active at that moment. The other way round, the old UVs would overwrite the new set and
        // the load would bring them straight back.
        mesh.SaveActiveUVsToActiveSets(true);
        mesh.objects[o].active_uv_set = k;
        mesh.LoadActiveUVsFromActiveSets();
    }
};

TEST(UndoHistory, MultiObjectActiveSetRoundTrip) {
    TwoObjects s;
    const std::vector<float> uvs0 = s.mesh.uvs;
    s.history.Push(s.mesh, s.sel, nullptr, false);
    // Refers into the state held by the history, so it must not be used after the Undo below takes
    // that state off.
    const UndoObjectSetState& rec = s.history.undo_states.back().objects[1];
    EXPECT_TRUE(rec.stores_active_set);
    EXPECT_FALSE(rec.stores_active_uvs) << "the mesh UVs already hold the active set";

    // The edit: object 1 switches to "Second" and moves its UVs there.
    s.SwitchSet(1, 1);
    // Shifts u of object 1's loops, floats 24, 26 and so on up to 46. The shift exists in the mesh
    // UVs alone, not yet in "Second".
    for (uint32_t l = 12; l < 24; ++l) s.mesh.uvs[2 * l] += 0.25f;
    const std::vector<float> uvs1 = s.mesh.uvs;

    // Undo has to write the mesh UVs into "Second" before it makes set 0 active and loads it, or
    // the shift of 0.25 would be lost.
    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, nullptr, nullptr));
    EXPECT_EQ(s.mesh.uvs, uvs0);
    EXPECT_EQ(s.mesh.objects[1].active_uv_set, 0u);
    // The edits of the set that was left are kept in it.
    const std::vector<float> second(uvs1.begin() + 24, uvs1.end());
    // Floats 24 to 47 of the edited UVs are object 1's part, now stored in the set that was left.
    EXPECT_EQ(s.mesh.objects[1].uv_sets[1].uvs, second);
    // The render flag is separate from the active set and stays on "UVMap" through the switch and
    // the undo.
    EXPECT_EQ(s.mesh.objects[1].uv_sets[0].is_render_set, 1);
    EXPECT_EQ(s.mesh.objects[1].uv_sets[1].is_render_set, 0);

    ASSERT_TRUE(s.history.Redo(s.mesh, s.sel, nullptr, nullptr));
    EXPECT_EQ(s.mesh.uvs, uvs1);
    EXPECT_EQ(s.mesh.objects[1].active_uv_set, 1u);
    EXPECT_EQ(s.mesh.objects[1].uv_sets[1].uvs, second);
}

TEST(UndoHistory, AllUVSetsRoundTrip) {
    TwoObjects s;
    const auto sets0 = s.mesh.objects[0].uv_sets;
    // The last argument asks for every UV set. The edit below adds a set and changes one that is
    // not active, which a state with just the active set could not take back.
    s.history.Push(s.mesh, s.sel, nullptr, true);
    EXPECT_TRUE(s.history.undo_states.back().objects[0].stores_all_sets);
    UVChannelData extra;
    extra.name = "Third";
    extra.uvs.assign(24, 0.5f);
    s.mesh.objects[0].uv_sets.push_back(extra);
    s.mesh.objects[0].uv_sets[1].uvs[0] = 42.0f;
    const auto sets1 = s.mesh.objects[0].uv_sets;

    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, nullptr, nullptr));
    ASSERT_EQ(s.mesh.objects[0].uv_sets.size(), 2u);
    EXPECT_EQ(s.mesh.objects[0].uv_sets[1].uvs, sets0[1].uvs);
    EXPECT_TRUE(s.history.redo_states.back().stores_all_uv_sets) << "redo captures all sets too";
    ASSERT_TRUE(s.history.Redo(s.mesh, s.sel, nullptr, nullptr));
    // The third set was not in the pushed state, so it can come back only from what Undo captured
    // for the redo side.
    ASSERT_EQ(s.mesh.objects[0].uv_sets.size(), 3u);
    EXPECT_EQ(s.mesh.objects[0].uv_sets[2].name, "Third");
    EXPECT_EQ(s.mesh.objects[0].uv_sets[1].uvs, sets1[1].uvs);
}

TEST(UndoHistory, StatesOfAnotherMeshAreDropped) {
    enum Change { NewId, MoreLoops, MoreEdges };
    // Each case changes one thing: a 3 x 2 grid with id 2000 keeps its counts, a 4 x 2 grid has 32
    // loops instead of 24 under the same id, and the last one keeps id and loops but not the edge
    // count. Each must be refused.
    for (Change change : {NewId, MoreLoops, MoreEdges}) {
        Scene s;
        s.constraints.SetHardPin(0, 0, 0);
        s.history.Push(s.mesh, s.sel, &s.constraints, false);
        // Two states, to show that a refused Undo drops one step and not the whole history.
        s.history.Push(s.mesh, s.sel, &s.constraints, false);
        // The topology is replaced: a new import with another id or size.
        if (change == NewId) s.mesh = plyra::test::MakeGrid(3, 2, {.uvScale = 0.1f, .meshId = 2000, .defaultObject = true});
        if (change == MoreLoops) s.mesh = plyra::test::MakeGrid(4, 2, {.uvScale = 0.1f, .meshId = 1000, .defaultObject = true});
        if (change == MoreEdges) {
            s.mesh.E += 1;  // same id and loops, one more edge
            s.mesh.seams.push_back(0);
        }
        // The extra edge changes a count and a seam entry while the polygons stay the same, so the
        // selection keeps the topology it has.
        if (change != MoreEdges) s.sel.BuildTopology(s.mesh, false);
        const std::vector<float> uvs = s.mesh.uvs;
        const std::vector<uint8_t> seams = s.mesh.seams;
        const uint64_t version = s.constraints.version;

        std::string message;
        bool sel_only = true;
        // The check must come before anything is written: UVs, seams and constraint version stay
        // as they were, and nothing goes to the redo side.
        EXPECT_FALSE(s.history.Undo(s.mesh, s.sel, &s.constraints, &sel_only, &message));
        EXPECT_FALSE(sel_only);
        EXPECT_NE(message.find("another mesh"), std::string::npos) << message;
        // The message names what differs; equal counts are not quoted as if
        // they were the reason.
        if (change == NewId) {
            EXPECT_NE(message.find("mesh id 1000, the mesh's is 2000"), std::string::npos) << message;
            EXPECT_EQ(message.find("loops"), std::string::npos) << message;
        } else {
            EXPECT_EQ(message.find("mesh id"), std::string::npos) << message;
            EXPECT_NE(message.find("loops"), std::string::npos) << message;
        }
        EXPECT_EQ(s.mesh.uvs, uvs);
        EXPECT_EQ(s.mesh.seams, seams);
        EXPECT_EQ(s.constraints.version, version);
        EXPECT_EQ(s.history.undo_states.size(), 1u) << "the mismatching state is gone";
        EXPECT_TRUE(s.history.redo_states.empty());
        ExpectInvariant(s.history);

        // A copy, since ApplyState is handed its state by move and the history's own must stay for
        // Clear. Called directly, ApplyState has to refuse a state of another mesh as well.
        UndoState other = s.history.undo_states.back();
        EXPECT_FALSE(UndoManager::ApplyState(std::move(other), s.mesh, s.sel, &s.constraints));
        EXPECT_EQ(s.mesh.uvs, uvs);

        s.history.Clear();
        EXPECT_TRUE(s.history.undo_states.empty());
        EXPECT_TRUE(s.history.undo_timeline.empty());
    }
}

TEST(UndoHistory, RedoStateOfAnotherMeshIsDropped) {
    Scene s;
    s.history.Push(s.mesh, s.sel, nullptr, false);
    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, nullptr, nullptr));
    ASSERT_EQ(s.history.redo_states.size(), 1u);
    // The redo state was captured with 24 loops and id 1000; this grid has 16 loops and id 3000.
    s.mesh = plyra::test::MakeGrid(2, 2, {.uvScale = 0.1f, .meshId = 3000, .defaultObject = true});
    s.sel.BuildTopology(s.mesh, false);
    const std::vector<float> uvs = s.mesh.uvs;
    std::string message;
    EXPECT_FALSE(s.history.Redo(s.mesh, s.sel, nullptr, nullptr, &message));
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(s.mesh.uvs, uvs);
    // A refused redo step goes from the container and the timeline alike, which keeps their counts
    // equal.
    EXPECT_TRUE(s.history.redo_states.empty());
    EXPECT_TRUE(s.history.redo_timeline.empty());
}

// An edit that fails part-way is taken back from the mark: its steps come
// off, the state before it goes back into the mesh, the redo side and the
// oldest steps it pushed out come back, in every order of its steps.
TEST(UndoHistory, MarkRollsBackAFailedEdit) {
    struct Case {
        const char* steps;  // f: a full state pushed, then the UVs moved; s: a selection step
        bool redo_before;   // the history has a redo side at the mark
        bool rolled_back;   // what RollBackToMark says
    };
    // An empty string pushes nothing, so there is nothing to take back and the answer is false,
    // with a redo side or without one.
    const Case cases[] = {
        {"", false, false}, {"", true, false},   {"f", false, true},  {"f", true, true},
        {"s", true, true},  {"fs", true, true},  {"sf", true, true},  {"fff", true, true},
        {"sfsf", false, true},
    };
    for (const Case& c : cases) {
        Scene s;
        // The grid's 24 loops are far below 500,000, so the cap is this setting itself.
        s.history.SetMaxHistory(UndoManager::kMinHistory);
        // A full history at its cap, so that the edit's pushes would drop its oldest steps.
        for (int i = 0; i < UndoManager::kMinHistory; ++i) {
            // Each push is followed by a shift of 1.0, so the stored states differ in their first
            // UV and can be told apart by it later.
            s.history.Push(s.mesh, s.sel, &s.constraints, false);
            for (float& f : s.mesh.uvs) f += 1.0f;
        }
        s.history.PushSelectionStep(FaceModeSnapshot(), s.sel);
        if (c.redo_before) {
            bool sel_only = false;
            // The first Undo takes the selection step and the second the newest full state. The
            // redo side then has one of each and the undo side is one full state below the cap, so
            // "fff" goes over it by two.
            ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, &s.constraints, &sel_only));
            ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, &s.constraints, &sel_only));
        }
        // This selection is in no step recorded so far, so the rollback has to get it from the
        // steps the edit itself pushes.
        s.sel.SelectPoly(2, true);
        const std::vector<float> uvs0 = s.mesh.uvs;
        const SelectionUndoSnapshot sel0 = SelectionUndoSnapshot::Capture(s.sel);
        const auto undo_timeline0 = s.history.undo_timeline;
        const auto redo_timeline0 = s.history.redo_timeline;
        std::vector<float> undo_first0;
        for (const UndoState& st : s.history.undo_states) undo_first0.push_back(st.uvs[0]);
        const size_t redo0 = s.history.redo_states.size();

        // Opened after the expected values are copied and before the first push, so the mark
        // covers exactly the edit's steps.
        s.history.OpenMark();
        uint32_t poly = 0;
        for (const char* k = c.steps; *k != '\0'; ++k) {
            if (*k == 'f') {
                // Each state holds the UVs from before its own shift. In "fff" the later two are
                // off by 0.25 and 0.5, so the rollback must go back to the first one.
                s.history.Push(s.mesh, s.sel, &s.constraints, false);
                for (float& f : s.mesh.uvs) f += 0.25f;
            } else {
                const SelectionUndoSnapshot before = SelectionUndoSnapshot::Capture(s.sel);
                const uint32_t p = poly++;
                // Flips polygon 0 in the first selection step and polygon 1 in the next. A flip
                // always differs from the snapshot before it, so the step is recorded and not
                // skipped.
                s.sel.SelectPoly(p, !s.sel.IsPolySelected(p));
                s.history.PushSelectionStep(before, s.sel);
            }
        }
        ASSERT_TRUE(s.history.MarkOpen());
        EXPECT_EQ(s.history.RollBackToMark(s.mesh, s.sel, &s.constraints), c.rolled_back) << c.steps;
        // The mark closes even when the rollback had nothing to take back.
        EXPECT_FALSE(s.history.MarkOpen());
        // An exact comparison is right here: the old floats are copied back, not worked out by
        // subtracting the shifts.
        EXPECT_EQ(s.mesh.uvs, uvs0) << c.steps;
        EXPECT_TRUE(sel0.Matches(s.sel)) << c.steps;
        EXPECT_EQ(s.history.undo_timeline, undo_timeline0) << c.steps;
        EXPECT_EQ(s.history.redo_timeline, redo_timeline0) << c.steps;
        std::vector<float> undo_first;
        for (const UndoState& st : s.history.undo_states) undo_first.push_back(st.uvs[0]);
        // Comparing the first UVs in order shows that the same oldest states are back in their
        // places, which a count alone would not.
        EXPECT_EQ(undo_first, undo_first0) << c.steps;
        EXPECT_EQ(s.history.redo_states.size(), redo0) << c.steps;
        ExpectInvariant(s.history);
    }
}

// An edit that goes through keeps what it did once the mark closes: the
// redo side is gone and the cap holds again.
TEST(UndoHistory, ClosedMarkKeepsTheEdit) {
    Scene s;
    s.history.SetMaxHistory(UndoManager::kMinHistory);
    // Push records a full state even if nothing changed since the last one, so these calls fill
    // the history to its cap. The Undo then leaves one state less, and one on the redo side.
    for (int i = 0; i < UndoManager::kMinHistory + 1; ++i) s.history.Push(s.mesh, s.sel, &s.constraints, false);
    bool sel_only = false;
    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, &s.constraints, &sel_only));
    s.history.OpenMark();
    s.history.Push(s.mesh, s.sel, &s.constraints, false);
    // The second push takes the undo side to one state over the cap; once CloseMark has run, the
    // count must be back at kMinHistory.
    s.history.Push(s.mesh, s.sel, &s.constraints, false);
    EXPECT_TRUE(s.history.redo_states.empty());
    s.history.CloseMark();
    EXPECT_EQ(s.history.undo_states.size(), size_t(UndoManager::kMinHistory));
    EXPECT_TRUE(s.history.redo_states.empty());
    EXPECT_FALSE(s.history.RollBackToMark(s.mesh, s.sel, &s.constraints)) << "no mark is open";
    ExpectInvariant(s.history);
}

// An undo since the mark leaves nothing to roll back to: the history is left as it is.
TEST(UndoHistory, MarkAfterUndoRollsNothingBack) {
    Scene s;
    s.history.Push(s.mesh, s.sel, &s.constraints, false);
    for (float& f : s.mesh.uvs) f += 1.0f;
    s.history.OpenMark();
    bool sel_only = false;
    // Takes off the step that was there when the mark was opened, so the edit has no pushed step
    // left to remove. The rollback answers false and must not touch the undone UVs or the redo
    // state.
    ASSERT_TRUE(s.history.Undo(s.mesh, s.sel, &s.constraints, &sel_only));
    const std::vector<float> uvs = s.mesh.uvs;
    EXPECT_FALSE(s.history.RollBackToMark(s.mesh, s.sel, &s.constraints));
    EXPECT_EQ(s.mesh.uvs, uvs);
    EXPECT_EQ(s.history.redo_states.size(), 1u);
    ExpectInvariant(s.history);
    // The next failed edit puts back the redo side it gave up, and only that.
    const std::vector<float> redo_uvs = s.history.redo_states.back().uvs;
    s.history.OpenMark();
    // This push empties the redo side, which is why redo_uvs was copied first; a reference into
    // the redo state would no longer be valid.
    s.history.Push(s.mesh, s.sel, &s.constraints, false);
    EXPECT_TRUE(s.history.redo_states.empty());
    EXPECT_TRUE(s.history.RollBackToMark(s.mesh, s.sel, &s.constraints));
    ASSERT_EQ(s.history.redo_states.size(), 1u);
    EXPECT_EQ(s.history.redo_states.back().uvs, redo_uvs);
    // The first push was undone earlier and the second came off with the rollback, so nothing is
    // left to undo.
    EXPECT_TRUE(s.history.undo_states.empty());
    ExpectInvariant(s.history);
}

}  // namespace
