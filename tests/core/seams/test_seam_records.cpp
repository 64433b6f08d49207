// The seam records and the active/protected polygon mask.

#include <gtest/gtest.h>

#include "core/seams/active_poly_mask.h"
#include "core/seams/auto_seam_config.h"
#include "tests/core/seams/seam_fixtures.h"

namespace {

using namespace seam_test;

// Pins the default seam settings, the rule that turns placement and biases into one number, the
// zeroed result record and the mask of polygons a seam run may touch. The mask cases each build a
// fresh four-quad strip, change locks, visibility or selection, and compare the returned mask,
// mostly with the count and the protection flag too. Those two outputs are shared by the blocks of
// that test, so each call has to overwrite what the one before left.
TEST(AutoSeamConfig, Defaults) {
    const AutoSeamConfig c;
    EXPECT_EQ(c.algorithm, AlgorithmMode::ZidarOZU);
    EXPECT_EQ(c.mode, AutoSeamMode::SmartAuto);
    EXPECT_EQ(c.placement, 0.0f);
    EXPECT_FLOAT_EQ(c.distortionTol, 0.65f);
    EXPECT_FLOAT_EQ(c.straightness, 0.65f);
    EXPECT_TRUE(c.symmetry);
    EXPECT_FALSE(c.cutMaterials);
    EXPECT_TRUE(c.hardNormals);
    EXPECT_EQ(c.hardCreaseDeg, 45.0f);
    EXPECT_EQ(c.planarTolDeg, 4.0f);
    EXPECT_TRUE(c.cutCylinders);
    EXPECT_EQ(c.ridgeBias, 5.0f);
    EXPECT_EQ(c.valleyBias, 5.0f);
    EXPECT_EQ(c.smoothRings, 1);
    EXPECT_EQ(c.coneDeg, 150.0f);
    EXPECT_EQ(c.barrierGain, 4.0f);
    EXPECT_FLOAT_EQ(c.minAreaFraction, 0.005f);
    EXPECT_EQ(c.minFaces, 4);
    EXPECT_EQ(c.maxIslands, 0);
    EXPECT_TRUE(c.featureSnap);
    EXPECT_TRUE(c.snapLoops);
    EXPECT_FALSE(c.preserveSeams);
    EXPECT_TRUE(c.autoUnwrap);
    EXPECT_TRUE(c.autoPack);
    EXPECT_FALSE(c.selectedOnly);
    EXPECT_EQ(c.featureScale, 1.0f);
    EXPECT_FLOAT_EQ(c.clusterWeight, 0.25f);
    EXPECT_FLOAT_EQ(c.dissolveTolerance, 0.12f);
    EXPECT_FLOAT_EQ(c.ribbonThreshold, 0.18f);
    EXPECT_FLOAT_EQ(c.waistRatio, 4.5f);
    EXPECT_TRUE(c.quadFeatures);
    EXPECT_TRUE(c.occlusionEnabled);
    // The numeric values and one-byte sizes are pinned as well, so reordering the enumerators or
    // widening the underlying type fails here.
    EXPECT_EQ(uint8_t(AlgorithmMode::Legacy), 3);
    EXPECT_EQ(uint8_t(AutoSeamMode::Organic), 2);
    EXPECT_EQ(sizeof(AlgorithmMode), 1u);
    EXPECT_EQ(sizeof(AutoSeamMode), 1u);
}

TEST(AutoSeamConfig, EffectivePlacementBias) {
    struct Case {
        // Inputs in the order they are assigned below, then the bias that must come out.
        float placement, ridge, valley, expected;
    };
    // A placement beyond about 1e-4 wins over the biases and is clamped to -1..1, so 3 gives 1 and
    // -7 gives -1. Otherwise the result is the ridge bias minus the valley bias, over 20: 15 and 5
    // give 0.5. 1e-4 still counts as zero, while 2e-4 is returned as it stands.
    const Case cases[] = {
        {0.5f, 5, 5, 0.5f},   {0.5f, 20, 0, 0.5f},  {3.0f, 5, 5, 1.0f},   {-7.0f, 5, 5, -1.0f},
        {0.0f, 15, 5, 0.5f},  {0.0f, 0, 0, 0.0f},   {1e-4f, 15, 5, 0.5f}, {-1e-4f, 5, 15, -0.5f},
        {2e-4f, 15, 5, 2e-4f}, {0.0f, 20, 0, 1.0f}, {0.0f, 5e-5f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        AutoSeamConfig cfg;
        cfg.placement = c.placement;
        cfg.ridgeBias = c.ridge;
        cfg.valleyBias = c.valley;
        // The comparison allows only a few units in the last place, so the 5e-5 ridge case needs a
        // real zero; the plain quotient 2.5e-6 would fail.
        EXPECT_FLOAT_EQ(cfg.GetEffectivePlacementBias(), c.expected)
            << "placement " << c.placement << " biases " << c.ridge << "/" << c.valley;
    }
}

TEST(AutoSeamResult, FreshRecordIsAllZero) {
    // A const object with no initializer compiles only if the record supplies its own defaults.
    const AutoSeamResult r;
    EXPECT_EQ(r.initialIslands + r.finalIslands + r.mergedSmall + r.prunedDeadEnds + r.diskCuts + r.snapped +
                  r.seamEdges + r.workingFaces + r.ribbonCollapses + r.cutEdges + r.yamabeSplits,
              0u);
    EXPECT_EQ(r.maxChartDistortion, 0.0f);
    EXPECT_EQ(r.symmetryMatch, 0.0f);
    EXPECT_EQ(r.symmetryPlane, 0.0f);
    EXPECT_EQ(r.symmetryAxis + r.symmetryDetected + r.usedProxy, 0);
}

// A 4 x 1 strip of quads in two objects: polygons 0-1 and 2-3.
struct MaskFixture {
    SharedMesh mesh = FlatGrid(4, 1);
    SelectionState sel;
    MaskFixture() {
        mesh.objects.resize(2);
        mesh.objects[0].poly_first = 0;
        mesh.objects[0].poly_count = 2;
        mesh.objects[1].poly_first = 2;
        mesh.objects[1].poly_count = 2;
        // The object table was just written by hand, so its cache is refreshed before the topology
        // is built from the mesh.
        mesh.RefreshObjectCache();
        sel.BuildTopology(mesh, true);
    }
    // saved may be null, but count and prot are dereferenced and must not be. The mask starts
    // empty, so the builder has to size it.
    std::vector<uint8_t> Run(bool selectedOnly, const std::vector<uint8_t>* saved, uint32_t* count, bool* prot) {
        std::vector<uint8_t> active;
        vadura_didaru::BuildActiveAndProtectedPolyMask(mesh, sel, selectedOnly, saved, active, *count, *prot);
        return active;
    }
};

TEST(ActivePolyMask, ProtectionAndSelection) {
    uint32_t count = 0;
    // Starts as true so that the first case shows the flag being cleared, not merely left alone.
    bool prot = true;
    {
        MaskFixture f;
        EXPECT_EQ(f.Run(false, nullptr, &count, &prot), (std::vector<uint8_t>{1, 1, 1, 1}));
        EXPECT_EQ(count, 4u);
        EXPECT_FALSE(prot);
    }
    {  // A locked object protects its range.
        MaskFixture f;
        // The lock is set after the fixture refreshed the object cache, and no refresh follows, so
        // the builder has to notice it without one.
        f.mesh.objects[1].locked = 1;
        EXPECT_EQ(f.Run(false, nullptr, &count, &prot), (std::vector<uint8_t>{1, 1, 0, 0}));
        EXPECT_EQ(count, 2u);
        EXPECT_TRUE(prot);
    }
    {  // A hidden object, also through the owner lookup; a range past P is clipped.
        MaskFixture f;
        f.mesh.objects[0].visible = 0;
        // The range starts at 2 and would run to 102 in a mesh of four polygons; the mask must
        // still have four entries.
        f.mesh.objects[1].poly_count = 100;
        f.mesh.RefreshObjectCache();
        f.sel.SyncObjectVisibility(f.mesh);
        EXPECT_EQ(f.Run(false, nullptr, &count, &prot), (std::vector<uint8_t>{0, 0, 1, 1}));
        EXPECT_TRUE(prot);
    }
    {  // Hidden polygons.
        MaskFixture f;
        f.sel.poly_hidden[1] = 1;
        // The flag was written directly, so the counter beside it is kept in step by hand.
        f.sel.hidden_poly_count = 1;
        EXPECT_EQ(f.Run(false, nullptr, &count, &prot), (std::vector<uint8_t>{1, 0, 1, 1}));
        EXPECT_EQ(count, 3u);
        EXPECT_TRUE(prot);
    }
    {  // Selected-only takes the selection; without selectedOnly it is ignored.
        MaskFixture f;
        f.sel.SelectPoly(2, true);
        EXPECT_EQ(f.Run(true, nullptr, &count, &prot), (std::vector<uint8_t>{0, 0, 1, 0}));
        EXPECT_EQ(count, 1u);
        // Unselected polygons are inactive but not protected, so the flag stays false although
        // only one of four is active.
        EXPECT_FALSE(prot);
        EXPECT_EQ(f.Run(false, nullptr, &count, &prot), (std::vector<uint8_t>{1, 1, 1, 1}));
    }
    {  // A saved selection wins over the live one, but only for a selected-only run.
        MaskFixture f;
        f.sel.SelectPoly(2, true);
        const std::vector<uint8_t> saved = {1, 0, 0, 0};
        EXPECT_EQ(f.Run(true, &saved, &count, &prot), (std::vector<uint8_t>{1, 0, 0, 0}));
        EXPECT_EQ(f.Run(false, &saved, &count, &prot), (std::vector<uint8_t>{1, 1, 1, 1}));
        const std::vector<uint8_t> empty;
        // An empty saved mask counts as none, and the live selection of polygon 2 applies.
        EXPECT_EQ(f.Run(true, &empty, &count, &prot), (std::vector<uint8_t>{0, 0, 1, 0}));
    }
    {  // A selection of protected polygons only is dropped; a short mask reads as 0 past its end.
        MaskFixture f;
        f.mesh.objects[0].locked = 1;
        // Both saved polygons are locked, so nothing selected remains and the run falls back to
        // every unprotected polygon, 2 and 3.
        const std::vector<uint8_t> saved = {1, 1};
        EXPECT_EQ(f.Run(true, &saved, &count, &prot), (std::vector<uint8_t>{0, 0, 1, 1}));
        const std::vector<uint8_t> shortMask = {0, 0, 1};
        EXPECT_EQ(f.Run(true, &shortMask, &count, &prot), (std::vector<uint8_t>{0, 0, 1, 0}));
    }
    {  // No polygons.
        SharedMesh empty;
        SelectionState s;
        // The stale entry, like the count of 1 and the raised flag from the block above, must be
        // gone after a call on an empty mesh.
        std::vector<uint8_t> active = {7};
        vadura_didaru::BuildActiveAndProtectedPolyMask(empty, s, true, nullptr, active, count, prot);
        EXPECT_TRUE(active.empty());
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(prot);
    }
}

}  // namespace
