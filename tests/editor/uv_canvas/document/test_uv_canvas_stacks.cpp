// Stack groups and locks, similar-island tests, bake offsets, rigid fits and
// the edge-based alignment angle.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tests/editor/canvas_probe.h"
#include "core/solvers/straighten/island_similarity.h"
#include "editor/uv_canvas/document/rigid_alignment_2d.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "tests/editor/editor_fixtures.h"
#include "tests/editor/job_test_helpers.h"

using namespace plyra::test;

namespace {

// Replaces the whole selection: the mode goes to Island and earlier picks are dropped first, so
// the listed islands are the only ones the next command acts on.
void SelectIslands(EditorRig& rig, std::initializer_list<uint32_t> islands) {
    rig.selection.element_mode = SelectionElement::Island;
    rig.selection.DeselectAll();
    for (uint32_t i : islands) rig.selection.SelectIslandById(i, true);
}

// Island that holds polygon p right now.
uint32_t IslandOfPoly(const EditorRig& rig, uint32_t p) { return rig.selection.poly_island[p]; }

}  // namespace

// Follows group ids through overlap, erasure and removal. The order of the calls matters, because
// each step relies on the groups left by the one before.
TEST(UVCanvasStacks, GroupIdsAndRemovalFromOlderGroups) {
    // Six islands of one quad each, so island ids run from 0 to 5.
    EditorRig rig({6, 1, 1});
    UVCanvas& c = *rig.canvas;
    SelectIslands(rig, {3, 4});
    c.CreateStackGroupFromSelection(nullptr, true, false);
    ASSERT_EQ(DocOf(c).islands.stack_groups.size(), 1u);
    EXPECT_EQ(DocOf(c).islands.stack_groups[0].id, 1);
    EXPECT_EQ(DocOf(c).islands.stack_groups[0].name, "Stack Group #1 (2)");
    // Island 3 is already in group 1. An island belongs to one group at a time, so the new group
    // takes it and group 1 keeps only island 4.
    SelectIslands(rig, {3, 5});
    c.CreateStackGroupFromSelection("Second", true, false);
    ASSERT_EQ(DocOf(c).islands.stack_groups.size(), 2u);
    EXPECT_EQ(DocOf(c).islands.stack_groups[0].island_ids, std::vector<uint32_t>{4});
    EXPECT_EQ(DocOf(c).islands.stack_groups[1].island_ids, (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(c.FindIslandStackGroup(5), 2);
    // Island 0 was never grouped, and -1 is the answer for an island without a group.
    EXPECT_EQ(c.FindIslandStackGroup(0), -1);
    // An older group holding only islands of the new selection is erased.
    SelectIslands(rig, {4});
    // Group 1 holds just island 4, so taking that island empties it. The count stays at 2: group 2
    // moves to index 0 and the new group, with id 3, sits at index 1.
    c.CreateStackGroupFromSelection(nullptr, false, false);
    ASSERT_EQ(DocOf(c).islands.stack_groups.size(), 2u);
    EXPECT_EQ(DocOf(c).islands.stack_groups[1].id, 3);
    // Ids are never reused after a removal.
    c.RemoveStackGroup(3);
    SelectIslands(rig, {0});
    // Only group 2 is left at this point. Numbering by the highest id present plus one would give
    // 3 again, so the expected 4 shows that the counter outlives the removed group.
    c.CreateStackGroupFromSelection(nullptr, false, false);
    EXPECT_EQ(DocOf(c).islands.stack_groups.back().id, 4);
    rig.selection.DeselectAll();
    // With an empty selection the command only sets the status line.
    c.CreateStackGroupFromSelection(nullptr, true, false);
    EXPECT_STREQ(c.StatusText(), "Create Stack Group: Select 1 or more islands first");
}

TEST(UVCanvasStacks, GroupLockUnlocksSingleLocksToo) {
    EditorRig rig({3, 1, 1});
    UVCanvas& c = *rig.canvas;
    SelectIslands(rig, {0});
    // Island 0 gets a lock of its own before the group exists, so it ends up locked in two ways
    // once the locked group is made.
    c.ToggleLockSelectedIslandsTransformTD();
    SelectIslands(rig, {0, 1});
    c.CreateStackGroupFromSelection(nullptr, true, true);
    EXPECT_TRUE(c.IsIslandTransformLocked(0));
    EXPECT_TRUE(c.IsIslandTransformLocked(1));
    // The group toggle has to clear the single lock on island 0 as well. Clearing just the group's
    // lock would leave island 0 locked while island 1 is free.
    c.ToggleGroupLockTransformTD(DocOf(c).islands.stack_groups[0].id);
    EXPECT_FALSE(c.IsIslandTransformLocked(0));
    EXPECT_FALSE(c.IsIslandTransformLocked(1));
    // A mixed selection locks all, the next toggle unlocks all.
    SelectIslands(rig, {1});
    c.ToggleLockSelectedIslandsTransformTD();
    // Island 1 is locked and island 2 is not, which makes the selection mixed.
    SelectIslands(rig, {1, 2});
    c.ToggleLockSelectedIslandsTransformTD();
    EXPECT_STREQ(c.StatusText(), "Locked Transform & Texel Density on 2 island(s)");
    c.ToggleLockSelectedIslandsTransformTD();
    EXPECT_STREQ(c.StatusText(), "Unlocked Transform & Texel Density on 2 island(s)");
    EXPECT_FALSE(c.IsIslandTransformLocked(2));
}

TEST(UVCanvasStacks, LockFollowsItsIslandAcrossACutElsewhere) {
    // Three islands of 2 x 2 quads; lock the last, then cut the first in two:
    // the islands are renumbered, the lock stays on the same polygons.
    EditorRig rig({3, 1, 2});
    UVCanvas& c = *rig.canvas;
    // Each island has 2 x 2 = 4 polygons, so island 2 starts at polygon 2 * 4 = 8. Polygon numbers
    // survive a cut while island ids do not, so the test keeps the polygon and looks its island up
    // again after each change.
    const uint32_t lockedPoly = 8;  // first polygon of island 2
    SelectIslands(rig, {IslandOfPoly(rig, lockedPoly)});
    c.ToggleLockSelectedIslandsTransformTD();
    SelectIslands(rig, {IslandOfPoly(rig, 0)});
    c.CreateStackGroupFromSelection(nullptr, true, false);
    // Split island 0 along its middle row of edges (2 and 3).
    rig.selection.element_mode = SelectionElement::Edge;
    rig.selection.DeselectAll();
    rig.selection.SelectEdge(2, true);
    rig.selection.SelectEdge(3, true);
    c.CutAction();
    // Three islands, one of them cut in two, make four.
    ASSERT_EQ(rig.selection.island_polys.size(), 4u);
    const uint32_t now = IslandOfPoly(rig, lockedPoly);
    EXPECT_TRUE(c.IsIslandTransformLocked(now));
    // The lock must sit on one island alone, so a lock left behind under the old id 2 would be
    // caught here.
    for (uint32_t i = 0; i < 4; ++i)
        if (i != now) {
            EXPECT_FALSE(c.IsIslandTransformLocked(i)) << i;
        }
    ASSERT_EQ(DocOf(c).islands.stack_groups.size(), 1u);
    // The grouped island was cut in two, yet the group still has one member: the piece that
    // contains polygon 0.
    ASSERT_EQ(DocOf(c).islands.stack_groups[0].island_ids.size(), 1u);
    EXPECT_EQ(DocOf(c).islands.stack_groups[0].island_ids[0], IslandOfPoly(rig, 0));
    // Undo renumbers back; the lock still follows.
    c.Undo();
    // The island id is looked up afresh, since the value in now belongs to the numbering before
    // the undo.
    EXPECT_TRUE(c.IsIslandTransformLocked(IslandOfPoly(rig, lockedPoly)));
}

TEST(UVCanvasStacks, IsolateToggleAndPropagation) {
    EditorRig rig({3, 1, 1});
    UVCanvas& c = *rig.canvas;
    // Each island is one polygon, so island ids and polygon ids agree here. The group covers
    // polygons 0 and 2, and polygon 1 is the one left to hide.
    SelectIslands(rig, {0, 2});
    c.CreateStackGroupFromSelection(nullptr, true, false);
    const int32_t id = DocOf(c).islands.stack_groups[0].id;
    c.IsolateStackGroup(id);
    EXPECT_EQ(rig.selection.hidden_poly_count, 1u);
    EXPECT_STREQ(c.StatusText(), "Isolated 'Stack Group #1 (2)' (2 polygons visible)");
    // A second call with the id that is already isolated ends the isolation, shows everything and
    // resets the stored id to -1.
    c.IsolateStackGroup(id);
    EXPECT_EQ(rig.selection.hidden_poly_count, 0u);
    EXPECT_EQ(DocOf(c).islands.isolated_stack_group, -1);
    // Selecting one member in Island mode selects the linked stack.
    SelectIslands(rig, {2});
    // Island 2 was the only one picked. The sync adds its group partner, island 0, which shows up
    // as polygon 0 being selected.
    c.SyncSelectionTo3D();
    EXPECT_TRUE(rig.selection.IsPolySelected(0));
    // The same pick in Face mode must stay a single polygon, so the spread to the group depends on
    // the element mode.
    rig.selection.element_mode = SelectionElement::Face;
    rig.selection.DeselectAll();
    rig.selection.SelectPoly(2, true);
    c.SyncSelectionTo3D();
    EXPECT_FALSE(rig.selection.IsPolySelected(0));
}

// Checks each limit from both sides. Every case changes one measure of a common reference, so a
// failure points at a single limit.
TEST(UVCanvasStacks, SimilarityThresholdsAtEachLimit) {
    using uv_ops::IslandSimilaritySignature;
    IslandSimilaritySignature r;
    // The reference has L^2/A = 4 * 4 / 1 = 16, which is where the factor 16 in the cases below
    // comes from.
    r.poly_count = 100, r.vertex_count = 100, r.area_3d = 1.0, r.boundary_length_3d = 4.0;
    r.covariance_eigenvalues = {0.2, 0.3, 0.5};
    // The limits listed next are the ones that hold for this weight.
    const double w = 0.1;
    // Limits: counts 0.065, area 0.35, L^2/A 0.25, moments 0.18.
    struct Case {
        const char* what;
        // Writes one trial value into a copy of the reference. The value at lies just inside the
        // limit and must pass, while beyond lies just outside and must fail.
        std::function<void(IslandSimilaritySignature&, double)> set;
        double at, beyond;
    };
    // The compactness case sets L^2 to 16 * (1 - x) at area 1, so L^2/A falls by the fraction x:
    // 0.2499 stays within 0.25 and 0.2501 does not. The moments case shifts x from the last
    // eigenvalue to the first, which keeps their sum at 1 and changes two of them by x.
    const std::vector<Case> cases = {
        // 100 vs 94: 0.06 within 0.065; 100 vs 93: 0.07 beyond.
        {"polygons", [](IslandSimilaritySignature& s, double x) { s.poly_count = uint64_t(x); }, 94, 93},
        {"vertices", [](IslandSimilaritySignature& s, double x) { s.vertex_count = uint64_t(x); }, 94, 93},
        {"area",
         [](IslandSimilaritySignature& s, double x) {
             // An area of 0.651 against 1 differs by 0.349, just under 0.35, and 0.649 differs by
             // 0.351, just over it.
             s.area_3d = x;
             // The boundary has to shrink with the area, or the compactness limit could reject the
             // pair first. With L = sqrt(16 * x) the ratio L^2/A stays 16 * x / x = 16.
             s.boundary_length_3d = std::sqrt(16.0 * x);  // same compactness
         },
         0.651, 0.649},
        {"compactness",
         [](IslandSimilaritySignature& s, double x) { s.boundary_length_3d = std::sqrt(16.0 * (1 - x)); }, 0.2499,
         0.2501},
        {"moments",
         [](IslandSimilaritySignature& s, double x) { s.covariance_eigenvalues = {0.2 + x, 0.3, 0.5 - x}; }, 0.1799,
         0.1801},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        IslandSimilaritySignature at = r, beyond = r;
        k.set(at, k.at);
        k.set(beyond, k.beyond);
        EXPECT_TRUE(IslandsSimilar(r, at, w));
        EXPECT_FALSE(IslandsSimilar(r, beyond, w));
    }
    // Equal counts are required at or below 0.015.
    IslandSimilaritySignature one = r;
    // 101 against 100 is a difference of about 0.01. The relative limit lets it through at weight
    // 0.016, but at 0.015 the counts must match exactly.
    one.poly_count = 101;
    EXPECT_TRUE(IslandsSimilar(r, one, 0.016));
    EXPECT_FALSE(IslandsSimilar(r, one, 0.015));
    // A tolerance of 0 is raised to a floor, which is higher when the flag is set, and 9 is cut to
    // 0.5. The expected floors are floats widened to double, because 0.001f is not the same number
    // as the double 0.001 and the comparison allows only a few units in the last place.
    EXPECT_DOUBLE_EQ(SimilarityWeight(0.0f, false), double(0.001f));
    EXPECT_DOUBLE_EQ(SimilarityWeight(0.0f, true), double(0.05f));
    EXPECT_DOUBLE_EQ(SimilarityWeight(9.0f, true), 0.5);
    IslandSimilaritySignature empty;
    EXPECT_FALSE(IslandsSimilar(empty, r, w));
}

TEST(UVCanvasStacks, RigidFitRecoversAngleAndScaleWithoutReflecting) {
    // A fixed seed gives the same trials on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        // The angle covers the full turn from -pi to pi. The scale runs from 0.2 to 3.2, kept away
        // from 0, where all targets would fall on one point and no angle could be recovered.
        const double angle = d(rng) * std::numbers::pi, scale = 0.2 + std::fabs(d(rng)) * 3;
        const Eigen::Vector2d shift(d(rng), d(rng));
        Eigen::Matrix2d R;
        R << std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle);
        std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> pairs;
        for (int i = 0; i < 6; ++i) {
            const Eigen::Vector2d p(d(rng), d(rng));
            // The targets are an exact similarity of the sources, without noise, so the tolerances
            // below only have to absorb rounding.
            pairs.emplace_back(p, scale * R * p + shift);
        }
        const RigidAlignment2D a = ComputeRigidAlignment2D(pairs);
        EXPECT_NEAR(a.scale, scale, 1e-9);
        EXPECT_NEAR((a.rotation - R).norm(), 0.0, 1e-9);
        // The determinant separates a rotation, at +1, from a reflection, at -1.
        EXPECT_NEAR(a.rotation.determinant(), 1.0, 1e-12);
        // A mirrored target still gets a proper rotation.
        for (auto& pr : pairs) pr.second.x() = -pr.second.x();
        // Negating x in the targets makes the exact solution a reflection. The fit must then
        // settle for the best proper rotation, since a reflection would flip the island.
        EXPECT_NEAR(ComputeRigidAlignment2D(pairs).rotation.determinant(), 1.0, 1e-12);
    }
    // One pair fixes neither an angle nor a scale. The result stays neutral: scale 1 and a
    // centroid of (0, 0), not the pair's own target (2, 2).
    const RigidAlignment2D none = ComputeRigidAlignment2D({{Eigen::Vector2d(1, 1), Eigen::Vector2d(2, 2)}});
    EXPECT_EQ(none.scale, 1.0);
    EXPECT_EQ(none.target_centroid, Eigen::Vector2d(0, 0));
}

TEST(UVCanvasStacks, ShelvingTiles) {
    struct Case {
        int tile, dU, dV;
    };
    // UDIM tiles are numbered 1001 + u + 10 * v, so 1023 is 22 past the first tile and gives (2,
    // 2). 1150 gives the offset of tile 1099: 98 past the first, so (8, 9). 1000 and 1001 do not
    // lie past the first tile and both give (1, 0), so the duplicates still leave it.
    for (const Case& k : {Case{1000, 1, 0}, Case{1001, 1, 0}, Case{1023, 2, 2}, Case{1150, 8, 9}}) {
        int dU, dV;
        ShelveTileOffset(k.tile, dU, dV);
        EXPECT_EQ(dU, k.dU) << k.tile;
        EXPECT_EQ(dV, k.dV) << k.tile;
    }
    EditorRig rig({3, 1, 1});
    // Asked for 1000, the message names the tile that results, 1002, and its offset.
    rig.canvas->ShelveDuplicatesToUDIM(1000);
    EXPECT_STREQ(rig.canvas->StatusText(),
                 "UDIM Shelving: Dispatched stacked duplicates to Utility Tile UDIM 1002 (+1 U, +0 V)");
}

TEST(UVCanvasStacks, BakeOffsetsMoveSecondariesAndRestore) {
    EditorRig rig({3, 1, 1, 0.3f, 0.2f});
    UVCanvas& c = *rig.canvas;
    SelectIslands(rig, {0, 1, 2});
    c.CreateStackGroupFromSelection(nullptr, true, false);
    // A copy, taken before the move, to compare against after the restore.
    const std::vector<float> before = rig.Mesh().uvs;
    c.OffsetStackedDuplicates(1, 0);
    EXPECT_STREQ(c.StatusText(), "Bake Offset: Moved 2 secondary stacked island(s) by (+1 U, +0 V) outside [0, 1]");
    EXPECT_FLOAT_EQ(rig.Mesh().uvs[0], before[0]);
    // A quad has 4 corners of 2 floats, so index 8 is the U of the first corner of island 1.
    // Island 0, the first member of the group, stays in place, which leaves 3 - 1 = 2 islands to
    // move.
    EXPECT_FLOAT_EQ(rig.Mesh().uvs[8], before[8] + 1.0f);
    c.RestoreBakedOffsets();
    EXPECT_STREQ(c.StatusText(),
                 "Reverse Offset Restoration: Snapped 2 island(s) back to exact original coordinates in [0, 1]");
    for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(rig.Mesh().uvs[i], before[i], 1e-6f) << i;
    // The first restore used up the remembered offsets, so a second one finds nothing and cannot
    // shift the islands again.
    c.RestoreBakedOffsets();
    EXPECT_STREQ(c.StatusText(), "Restore Bake Offsets: No displaced islands in coordinate memory");
}

TEST(UVCanvasStacks, StackSimilarLaysCopiesOnTheReference) {
    EditorRig rig({4, 1, 2, 0.5f, 0.4f});
    UVCanvas& c = *rig.canvas;
    // Only the reference is selected. The command finds the other three islands by itself, so the
    // message counts 3 while the group has 4 members.
    SelectIslands(rig, {0});
    c.StackSimilarIslands(0.05f, true);
    EXPECT_STREQ(c.StatusText(), "Stacked 3 Similar Island(s) (Tol: 0.050) & Bundled into Stack Group");
    ASSERT_EQ(DocOf(c).islands.stack_groups.size(), 1u);
    EXPECT_EQ(DocOf(c).islands.stack_groups[0].island_ids, (std::vector<uint32_t>{0, 1, 2, 3}));
    // Each copy covers the reference's box (a square may land turned).
    auto box = [&](uint32_t island) {
        float lo = 1e9f, hi = -1e9f;
        // An island has 2 x 2 quads of 4 corners, 16 in all, so island 1 owns corners 16 to 31.
        // Only U is measured.
        for (uint32_t l = 16 * island; l < 16 * island + 16; ++l) {
            lo = std::min(lo, rig.Mesh().uvs[2 * l]);
            hi = std::max(hi, rig.Mesh().uvs[2 * l]);
        }
        return std::make_pair(lo, hi);
    };
    for (uint32_t i = 1; i < 4; ++i) {
        // The extents are compared and not the corners one by one, because a square fits on itself
        // at each quarter turn and the corner order may differ.
        EXPECT_NEAR(box(i).first, box(0).first, 1e-4f) << i;
        EXPECT_NEAR(box(i).second, box(0).second, 1e-4f) << i;
    }
}

TEST(UVCanvasAlign, EdgeAtHundredDegrees) {
    // The principal direction of a 100-degree edge reads as -80 degrees.
    const float theta = float(-80.0 * std::numbers::pi / 180.0);
    // Without the flag the edge turns by -10 to -90 degrees and stands upright. With the flag it
    // turns by 80 to 0 degrees and lies flat.
    EXPECT_NEAR(EdgeAlignmentAngle(theta, false) * 180.0 / std::numbers::pi, -10.0, 1e-4);
    EXPECT_NEAR(EdgeAlignmentAngle(theta, true) * 180.0 / std::numbers::pi, 80.0, 1e-4);
}

TEST(UVCanvasAlign, BorderAutoAlignToggles) {
    EditorRig rig({1, 1, 2});
    UVCanvas& c = *rig.canvas;
    c.AutoAlignIslandBordersHV(15.0f);
    const size_t added = DocOf(c).constraints.constraints.size();
    EXPECT_GT(added, 0u);
    // Each toggle relaxes the island as a background job, whose launch line
    // replaces the command's.
    ASSERT_TRUE(JobsOf(c).job.job_running.load());
    EXPECT_STREQ(c.StatusText(), "Relaxing SLIM... (Esc to cancel)");
    // The wait comes before the poll, which takes in the finished job. Both are done before the
    // next toggle, so that it does not meet a running edit.
    WaitJobDone(c);
    c.PollAsyncCompute();
    // The same call with the same argument removes the constraints that the first one added.
    c.AutoAlignIslandBordersHV(15.0f);
    EXPECT_TRUE(DocOf(c).constraints.constraints.empty());
    ASSERT_TRUE(JobsOf(c).job.job_running.load());
    WaitJobDone(c);
    c.PollAsyncCompute();
    EXPECT_FALSE(c.IsEditBusy());
}

TEST(UVCanvasSnap, SharedEdgeStackLaysTheCutPieceOnItsNeighbour) {
    // Two quads sharing the edge 1-4, cut apart: the second piece sits turned
    // by 90 degrees and at half size elsewhere in UV.
    const PolyList polys = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    // Six vertices on a flat 3 x 2 grid: 0, 1, 2 along y = 0 and 3, 4, 5 along y = 1.
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    // Piece B (corners of 1, 2, 5, 4) turned by 90 degrees about (0.7, 0.7).
    const std::vector<float> uvs = {0, 0, .4f, 0, .4f, .4f, 0, .4f, .7f, .5f, .7f, .7f, .5f, .7f, .5f, .5f};
    // Corners 0 to 3 belong to the first quad and 4 to 7 to the second. Vertex 1 is therefore
    // corner 1 and corner 4, and vertex 4 is corner 2 and corner 7, which are the pairs compared
    // at the end.
    auto mesh = std::make_shared<SharedMesh>(MakeMesh(pos, polys, uvs));
    SelectionState sel;
    UVCanvas c{std::shared_ptr<SharedMesh>(mesh)};
    DocOf(c).links.selection = &sel;
    c.SyncFromSharedMesh(false);
    // The seam is marked before the topology and the islands are built, so that both see the cut.
    mesh->seams[FindEdge(*mesh, 1, 4)] = 1;
    sel.BuildTopology(*mesh, false);
    sel.RebuildUVIslands(*mesh, false);
    ASSERT_EQ(sel.island_polys.size(), 2u);
    sel.element_mode = SelectionElement::Island;
    sel.SelectIslandById(0, true);
    sel.SelectIslandById(1, true);
    // Edge 1-4 is 0.4 long in the first piece, from (0.4, 0) to (0.4, 0.4), and 0.2 long in the
    // second. The second piece must therefore double in size as well as turn and move, which takes
    // its 0.2 wide far side to 0.4 + 0.4 = 0.8.
    c.SnapSharedEdgeModularStack();
    EXPECT_STREQ(c.StatusText(), "Shared-Edge Modular Stacked 1 piece(s) along common boundary interface");
    // The shared corners coincide: vertex 1 and vertex 4 on both sides.
    EXPECT_NEAR(mesh->uvs[2 * 4], mesh->uvs[2 * 1], 1e-5f);
    EXPECT_NEAR(mesh->uvs[2 * 4 + 1], mesh->uvs[2 * 1 + 1], 1e-5f);
    EXPECT_NEAR(mesh->uvs[2 * 7], mesh->uvs[2 * 2], 1e-5f);
    EXPECT_NEAR(mesh->uvs[2 * 7 + 1], mesh->uvs[2 * 2 + 1], 1e-5f);
    // The far side follows the fit: vertex 2 lands at (0.8, 0).
    EXPECT_NEAR(mesh->uvs[2 * 5], 0.8f, 1e-5f);
    EXPECT_NEAR(mesh->uvs[2 * 5 + 1], 0.0f, 1e-5f);
}

TEST(UVCanvasAlign, StraightenNeedsATargetAndStraightensAStrip) {
    // Six quads in a row have 7 vertices on each long side, hence the % 7 below. Vertex 8 gives 8
    // % 7 = 1, which is odd, and is lifted by 0.05; vertex 9 gives 2 and stays.
    auto mesh = std::make_shared<SharedMesh>(MakeGrid(6, 1));
    // A bent strip in UV: every second row of corners lifted a little.
    for (uint32_t l = 0; l < mesh->L; ++l) mesh->uvs[2 * l + 1] += 0.05f * float(((*mesh->loop_verts)[l] % 7) % 2);
    SelectionState sel;
    UVCanvas c{std::shared_ptr<SharedMesh>(mesh)};
    DocOf(c).links.selection = &sel;
    c.SyncFromSharedMesh(false);
    sel.BuildTopology(*mesh, false);
    sel.RebuildUVIslands(*mesh, false);
    // Nothing is selected yet, so the command refuses and must not leave an undo step behind.
    c.StraightenSelectedShell();
    EXPECT_STREQ(c.StatusText(), "Straighten: Select an island, face patch, or guide edge chain first");
    EXPECT_TRUE(DocOf(c).undo.undo_timeline.empty());
    sel.element_mode = SelectionElement::Face;
    for (uint32_t p = 0; p < mesh->P; ++p) sel.SelectPoly(p, true);
    c.StraightenSelectedShell();
    const std::string status = c.StatusText();
    // rfind with position 0 matches only at the start, so this checks the beginning of the message
    // and leaves the rest open.
    EXPECT_EQ(status.rfind("Straightened 1 island(s)", 0), 0u) << status;
    EXPECT_EQ(DocOf(c).marks.renderer_dirty_bits & 0xF, 0xFu);
    // The refused call added nothing and the successful one added a single step.
    EXPECT_EQ(DocOf(c).undo.undo_timeline.size(), 1u);
}
