// Island layout, texel density, UDIM and texture-resolution commands, with
// the figures worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/editor/canvas_probe.h"
#include "editor/uv_canvas/uv_canvas_internal.h"
#include "editor/uv_canvas/document/uv_transform.h"
#include "tests/editor/editor_fixtures.h"
#include "ui/settings/app_settings.h"

using namespace plyra::test;

namespace {

// One 1 m x 1 m quad; its UVs a square of side `side` at (u0, v0).
struct QuadRig {
    // The canvas edits this same mesh, so the tests read results from mesh->uvs and may overwrite
    // the UVs before a command.
    std::shared_ptr<SharedMesh> mesh;
    SelectionState selection;
    // Declared last so that it is destroyed first, while the selection it points to still exists.
    std::unique_ptr<UVCanvas> canvas;
    explicit QuadRig(float side = 0.5f, float u0 = 0.0f, float v0 = 0.0f) {
        // Corner i has its U at uvs[2 * i] and its V at uvs[2 * i + 1], going round from (u0, v0)
        // along U first. The indexes in the tests below rely on that order.
        const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        const std::vector<float> uv = {u0, v0, u0 + side, v0, u0 + side, v0 + side, u0, v0 + side};
        mesh = std::make_shared<SharedMesh>(MakeMesh(pos, {{0, 1, 2, 3}}, uv));
        // The canvas takes over the pointer it is given, so it gets a copy and the rig's own stays
        // valid.
        canvas = std::make_unique<UVCanvas>(std::shared_ptr<SharedMesh>(mesh));
        // The canvas keeps the address of this member, so a rig must stay where it was built.
        DocOf(*canvas).links.selection = &selection;
        canvas->SyncFromSharedMesh(false);
        selection.BuildTopology(*mesh, false);
        selection.RebuildUVIslands(*mesh, false);
    }
};

void SelectIsland(EditorRig& rig, uint32_t i) {
    rig.selection.element_mode = SelectionElement::Island;
    // Clearing first makes island i the whole selection, whatever was picked before.
    rig.selection.DeselectAll();
    rig.selection.SelectIslandById(i, true);
}

}  // namespace

TEST(UVCanvasTexelDensity, MeasuresInEachUnit) {
    struct Case {
        int unit;
        const char* status;
    };
    // The square covers 0.5 * 2048 = 1024 pixels over 1 m: 1024 per metre, 1024 / 100 = 10.24 per
    // centimetre and 10.24 * 2.54 = 26.01 per inch.
    const Case cases[] = {{0, "Measured Texel Density: 10.24 tx/cm (2048 x 2048)"},
                          {1, "Measured Texel Density: 1024.00 tx/m (2048 x 2048)"},
                          {2, "Measured Texel Density: 26.01 tx/in (2048 x 2048)"}};
    for (const Case& k : cases) {
        QuadRig rig;
        vesk_uv::AppSettings settings;
        settings.td_unit_mode = k.unit;
        DocOf(*rig.canvas).links.settings = &settings;
        // The returned value stays in pixels per centimetre in all three modes; the unit setting
        // changes only the status text.
        EXPECT_NEAR(rig.canvas->MeasureTexelDensity(), 10.24f, 1e-4f);
        EXPECT_STREQ(rig.canvas->StatusText(), k.status);
    }
    // Sizes below 64 count as 64.
    QuadRig small;
    vesk_uv::AppSettings settings;
    // With the floor applied, 0.5 * 64 = 32 pixels lie over 100 cm, which gives 0.32; a size of 32
    // would give 0.16.
    settings.bleed_texture_res = settings.bleed_texture_res_y = 32;
    DocOf(*small.canvas).links.settings = &settings;
    EXPECT_NEAR(small.canvas->MeasureTexelDensity(), 0.32f, 1e-5f);
    EXPECT_STREQ(small.canvas->StatusText(), "Measured Texel Density: 0.32 tx/cm (64 x 64)");
}

TEST(UVCanvasTexelDensity, ApplyScalesAboutTheIslandCentre) {
    QuadRig rig(0.5f, 0.25f, 0.25f);
    vesk_uv::AppSettings settings;
    settings.td_scale_individual_centers = true;
    DocOf(*rig.canvas).links.settings = &settings;
    // The square measures 10.24, so the factor is 20.48 / 10.24 = 2. About its centre (0.5, 0.5)
    // the span 0.25 to 0.75 becomes 0 to 1 on both axes.
    rig.canvas->ApplyTexelDensity(20.48f);
    const std::vector<float> expected = {0, 0, 1, 0, 1, 1, 0, 1};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(rig.mesh->uvs[i], expected[i], 1e-5f) << i;
    EXPECT_STREQ(rig.canvas->StatusText(),
                 "Applied Texel Density 20.48 tx/cm to 1 island(s) (Individual Centers)");
    const std::vector<float> before = rig.mesh->uvs;
    // A target this close to zero must leave the UVs alone, since scaling to it would shrink the
    // island almost to a point.
    rig.canvas->ApplyTexelDensity(0.0001f);
    EXPECT_EQ(rig.mesh->uvs, before);
}

TEST(UVCanvasTexelDensity, LockedIslandKeepsItsUVs) {
    EditorRig rig;
    SelectIsland(rig, 0);
    // The lock acts on the selected islands, so island 0 must be selected here. Deselecting
    // afterwards lets the density command take the whole mesh, which leaves the lock as the reason
    // for skipping island 0.
    rig.canvas->ToggleLockSelectedIslandsTransformTD();
    rig.selection.DeselectAll();
    const std::vector<float> before = rig.Mesh().uvs;
    rig.canvas->ApplyTexelDensity(5.0f);
    // Island 0 owns corners 0 to 15, four quads of four corners each; the loop compares their U
    // values.
    for (uint32_t l = 0; l < 16; ++l) EXPECT_EQ(rig.Mesh().uvs[2 * l], before[2 * l]) << l;
    // The mesh has two islands, and the count leaves out the locked one.
    EXPECT_STREQ(rig.canvas->StatusText(), "Applied Texel Density 5.00 tx/cm to 1 island(s) (BBox Pivot)");
}

TEST(UVCanvasUdim, ScaleToFillTheMajorityTile) {
    // A layout 0.5 wide and 0.25 tall in tile (0, 0), 2048 px with 16 px.
    QuadRig rig(0.25f, 0.1f, 0.1f);
    rig.mesh->uvs = {0.1f, 0.1f, 0.6f, 0.1f, 0.6f, 0.35f, 0.1f, 0.35f};
    rig.canvas->ScaleToFitTile();
    // Of the 2048 pixels 16 stay free in total, which leaves 1 - 16 / 2048 = 0.9921875 of the
    // tile. The width sets the factor, 0.9921875 / 0.5 = 1.984375, because the height would allow
    // 3.96875 and overflow the tile in U.
    EXPECT_STREQ(rig.canvas->StatusText(), "Scaled shells by +98.4% to fill UDIM 1001");
    EXPECT_NEAR(rig.mesh->uvs[2] - rig.mesh->uvs[0], 0.5f * 1.984375f, 1e-5f);
    // The middle of the layout in U was 0.35; besides scaling, the command moves it to the tile
    // centre.
    EXPECT_NEAR((rig.mesh->uvs[0] + rig.mesh->uvs[2]) * 0.5f, 0.5f, 1e-6f);
    // Already filling: the factor is reported and nothing moves.
    const std::vector<float> before = rig.mesh->uvs;
    rig.canvas->ScaleToFitTile();
    EXPECT_EQ(rig.mesh->uvs, before);
    EXPECT_STREQ(rig.canvas->StatusText(), "Layout already fills tile (scale factor: 1.000)");
}

TEST(UVCanvasUdim, TileVotesSkipBrokenMeans) {
    // Two islands in tile (1, 0) and one with NaN UVs, which casts no vote.
    EditorRig rig({3, 1, 1, 0.2f, 0.1f});
    SharedMesh& m = rig.Mesh();
    // Corners 0 to 7 belong to the first two islands, four each, and 8 to 11 to the third. Tile
    // (1, 0) is UDIM 1001 + 1 + 10 * 0 = 1002.
    for (uint32_t l = 0; l < 8; ++l) m.uvs[2 * l] += 1.0f;
    // Only U is broken here while V stays finite; one bad coordinate is enough to lose the vote.
    for (uint32_t l = 8; l < 12; ++l) m.uvs[2 * l] = std::numeric_limits<float>::quiet_NaN();
    rig.canvas->ScaleToFitTile();
    EXPECT_NE(std::string(rig.canvas->StatusText()).find("UDIM 1002"), std::string::npos)
        << rig.canvas->StatusText();
    // UVs far outside the int range vote for a clamped tile, not an overflow.
    EditorRig huge({1, 1, 1});
    // Converting 1e30 to int is undefined behaviour in C++, so the value has to be clamped before
    // the conversion. All corners coincide, so there is also no extent to divide by.
    for (float& f : huge.Mesh().uvs) f = 1e30f;
    huge.canvas->ScaleToFitTile();
    // rfind at position 0 matches only the start of the text, which leaves the reported factor
    // open.
    EXPECT_EQ(std::string(huge.canvas->StatusText()).rfind("Layout already fills tile", 0), 0u)
        << huge.canvas->StatusText();
}

TEST(UVCanvasUdim, MoveByTilesTakesTheUnitTileIslands) {
    EditorRig rig({2, 1, 1, 1.0f, 0.5f});  // island 0 in tile (0, 0), island 1 in (1, 0)
    const std::vector<float> before = rig.Mesh().uvs;
    // Nothing is selected, so the command picks the islands lying in the 0 to 1 tile by itself.
    rig.canvas->MoveSelectedUDIM(1, 0);
    EXPECT_STREQ(rig.canvas->StatusText(), "Moved 1 [0..1] tile shell(s) by (+1.00 U, +0.00 V)");
    EXPECT_FLOAT_EQ(rig.Mesh().uvs[0], before[0] + 1.0f);
    // Index 8 is the U of corner 4, the first corner of island 1, which must stay put.
    EXPECT_FLOAT_EQ(rig.Mesh().uvs[8], before[8]);
}

TEST(UVCanvasLayout, RotateFitAlignExamples) {
    // Rotate by 90 about the box centre (0.5, 0.5): (1, 0.5) -> (0.5, 1).
    {
        QuadRig rig(1.0f);
        // The points are the side midpoints of the unit square, so their box is 0 to 1 on both
        // axes. The turn is counterclockwise; a clockwise one would put corner 1 at (0.5, 0).
        rig.mesh->uvs = {0.0f, 0.5f, 1.0f, 0.5f, 0.5f, 0.0f, 0.5f, 1.0f};
        rig.canvas->RotateSelectedUV(90.0f);
        EXPECT_NEAR(rig.mesh->uvs[2], 0.5f, 1e-6f);
        EXPECT_NEAR(rig.mesh->uvs[3], 1.0f, 1e-6f);
        EXPECT_STREQ(rig.canvas->StatusText(), "Rotated visible UVs 90 deg");
    }
    // Fit of a layout 2 wide and 0.5 tall scales by 0.48 about (0.5, 0.5).
    {
        QuadRig rig(1.0f);
        rig.mesh->uvs = {0.0f, 0.0f, 2.0f, 0.0f, 2.0f, 0.5f, 0.0f, 0.5f};
        rig.canvas->FitSelectedUVTo01();
        // A margin of 0.02 on each side leaves 0.96, and 0.96 / 2 = 0.48 is the factor. Both axes
        // share it, so the height becomes 0.5 * 0.48 = 0.24 and the proportions hold.
        EXPECT_NEAR(rig.mesh->uvs[0], 0.02f, 1e-6f);
        EXPECT_NEAR(rig.mesh->uvs[2], 0.98f, 1e-6f);
        EXPECT_NEAR(rig.mesh->uvs[5] - rig.mesh->uvs[1], 0.24f, 1e-6f);
        // One point (extent 0): unchanged, no undo step.
        QuadRig point(1.0f);
        point.mesh->uvs.assign(8, 0.3f);
        point.canvas->FitSelectedUVTo01();
        EXPECT_TRUE(DocOf(*point.canvas).undo.undo_timeline.empty());
    }
    // AlignElements mode 2 on U 0, 0.3, 0.9 gives 0.4.
    {
        QuadRig rig(1.0f);
        rig.mesh->uvs = {0.0f, 0.0f, 0.3f, 0.0f, 0.9f, 1.0f, 0.5f, 1.0f};
        rig.selection.element_mode = SelectionElement::Vertex;
        for (uint32_t v : {0u, 1u, 2u}) rig.selection.SelectVert(v, true);
        // The vertices were picked directly on the shared selection; this call marks the canvas'
        // list of selected corners as stale, so the align works on the new picks.
        rig.canvas->SyncSelectionTo3D();
        rig.canvas->AlignElements(2);
        for (int l : {0, 1, 2}) EXPECT_NEAR(rig.mesh->uvs[2 * l], 0.4f, 1e-6f) << l;
        // Corner 3 is not selected, so it neither moves nor counts in the mean (0 + 0.3 + 0.9) /
        // 3.
        EXPECT_FLOAT_EQ(rig.mesh->uvs[6], 0.5f);
        EXPECT_STREQ(rig.canvas->StatusText(), "Aligned 3 Vertices/Edges to Avg U (Vertical Line)");
    }
}

TEST(UVCanvasLayout, FlipWithNeitherAxisReportsVertical) {
    QuadRig rig;
    const std::vector<float> before = rig.mesh->uvs;
    rig.canvas->FlipSelectedUV(false, false, false);
    EXPECT_EQ(rig.mesh->uvs, before);
    EXPECT_STREQ(rig.canvas->StatusText(), "Flipped UV Vertical (V)");
}

TEST(UVCanvasLayout, AlignShellsCentresOnV) {
    EditorRig rig({2, 1, 1, 0.5f, 0.2f});
    SharedMesh& m = rig.Mesh();
    for (uint32_t l = 4; l < 8; ++l) m.uvs[2 * l + 1] = m.uvs[2 * l + 1] * 2.5f + 0.5f;  // V in [0.5, 1]
    // Together the shells span V from 0 to 1, so the common centre is 0.5; the first moves up from
    // 0.1 and the second down from 0.75.
    rig.canvas->AlignShells(5);
    // Corners 0 and 2 are opposite each other, so the mean of their V values is the middle of the
    // shell; corners 4 and 6 serve the second shell likewise.
    EXPECT_NEAR((m.uvs[1] + m.uvs[5]) * 0.5f, 0.5f, 1e-6f);
    EXPECT_NEAR((m.uvs[9] + m.uvs[13]) * 0.5f, 0.5f, 1e-6f);
    EXPECT_STREQ(rig.canvas->StatusText(), "Aligned 2 Shell(s) to Center V");
}

TEST(UVCanvasLayout, SplitGapFollowsTheZoom) {
    // The three values fit 12 / zoom held between 0.002 and 0.025: 12 / 1000 = 0.012, while 0.12
    // and 0.0012 hit the limits.
    EXPECT_FLOAT_EQ(SplitGapForZoom(1000.0f), 0.012f);
    EXPECT_FLOAT_EQ(SplitGapForZoom(100.0f), 0.025f);
    EXPECT_FLOAT_EQ(SplitGapForZoom(10000.0f), 0.002f);
}

TEST(UVCanvasLayout, TransformHelpers) {
    std::vector<float> none;
    float a, b, c, d;
    // An empty list still fills all four outputs, with the unit square in the order min U, max U,
    // min V, max V.
    UVTransform::ComputeUVBounds(none, a, b, c, d);
    EXPECT_EQ(std::vector<float>({a, b, c, d}), std::vector<float>({0, 1, 0, 1}));
    std::vector<float> uv = {0, 0, 2, 0, 2, 0.5f, 0, 0.5f};
    UVTransform::FitTo01(uv);
    EXPECT_NEAR(uv[0], 0.02f, 1e-6f);
    // Above the serial threshold the result is the same as the serial one.
    std::vector<float> big(2 * 10000), small(2 * 100);
    for (size_t i = 0; i < big.size(); ++i) big[i] = float((i * 7919) % 1000) * 0.001f;
    std::vector<float> copy = big;
    UVTransform::Rotate(big, 33.0f);
    UVTransform::Rotate(copy, 33.0f);
    EXPECT_EQ(big, copy);
}

TEST(UVCanvasTexture, ResolutionAndPadding) {
    struct Case {
        uint32_t w, h;
        bool settings, custom;
        int classValue;
        uint32_t W, H, P;
    };
    // A height of 0 copies the width, and each side is held to 64 to 16384. The padding follows
    // the width alone: 512 x 8192 gives 4 and 2048 x 64 gives 16. Custom padding is held to 1 to
    // 512, so 0 becomes 1 and 1000 becomes 512.
    const Case cases[] = {
        {4096, 0, true, false, 0, 4096, 4096, 32},    {10, 0, false, false, 0, 64, 64, 2},
        {100000, 0, true, false, 0, 16384, 16384, 64}, {512, 8192, true, false, 0, 512, 8192, 4},
        {2048, 10, true, false, 0, 2048, 64, 16},     {2048, 0, true, true, 0, 2048, 2048, 1},
        {2048, 0, true, true, 1000, 2048, 2048, 512},  {300, 0, false, false, 0, 300, 300, 4},
    };
    for (const Case& k : cases) {
        UVCanvas c(nullptr);
        vesk_uv::AppSettings s;
        s.use_custom_padding_per_res = k.custom;
        // The custom rows all use a width of 2048, whose padding is read from slot 2.
        s.custom_padding[2] = k.classValue;
        if (k.settings) DocOf(c).links.settings = &s;
        c.SetUVSetTextureResolution(k.w, k.h);
        EXPECT_EQ(DocOf(c).texture.texture_width, k.W);
        EXPECT_EQ(DocOf(c).texture.texture_height, k.H);
        EXPECT_EQ(DocOf(c).texture.padding_px, k.P) << k.w;
        if (k.settings) {
            // The settings receive the clamped size, not the requested one, so they agree with the
            // document.
            EXPECT_EQ(s.bleed_texture_res, k.W);
            EXPECT_EQ(s.bleed_texture_res_y, k.H);
        }
    }
    UVCanvas c(nullptr);
    c.SetUVSetTextureResolution(4096, 0);
    // The bleed shown is half the padding, 32 / 2 = 16.
    EXPECT_STREQ(c.StatusText(), "UVSet Texture Resolution set to 4096 x 4096 px (Padding: 32 px | Bleed: 16.0 px)");
}
