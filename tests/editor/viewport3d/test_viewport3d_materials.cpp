// Imported materials reaching the 3D renderer: which material previews,
// the library entries, usable texture slots, normal-map mode rules and the
// tangents uploaded with a normal map.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/viewport3d/viewport3d.h"
#include "io/mesh_asset.h"
#include "mesh_builders.h"
#include "tests/editor/recording_renderer_3d.h"
#include "ui/settings/app_settings.h"

using plyra::test::Render3DLog;
using plyra::test::RecordingDevice;
using plyra::test::RecordingRenderer3D;
using vesk_uv::io::MaterialAsset;

namespace {

// The byte count is given apart from the size so that a test can build a texture whose data does
// not match it. A full RGBA8 image needs w x h x 4 bytes, 16 for 2 x 2.
void Fill(vesk_uv::io::DecodedTexture& t, uint32_t w, uint32_t h, size_t bytes) {
    t.width = w;
    t.height = h;
    t.rgba8.Edit().assign(bytes, 128);
}

// Member order matters: the device holds a pointer to the log and the view is initialised with the
// device, so both are declared before the view and outlive it. The destructor body runs Cleanup()
// while all members, the settings included, are still alive.
struct MaterialRig {
    Render3DLog log;
    RecordingDevice device{&log};
    Viewport3D view{std::make_shared<SharedMesh>(plyra::test::MakeCube())};
    vesk_uv::AppSettings settings;
    MaterialRig() {
        view.settings = &settings;
        view.Init(&device);
        // Drops the calls made by Init, so the counts in the tests start at zero.
        log.calls.clear();
    }
    ~MaterialRig() { view.Cleanup(); }
    // The cast is unchecked and relies on RecordingDevice having supplied the renderer. Do not use
    // it after Cleanup().
    RecordingRenderer3D& R() { return *static_cast<RecordingRenderer3D*>(view.renderer.get()); }
};

}  // namespace

TEST(Viewport3DMaterials, PreviewIsTheFirstMaterialWithAnyImage) {
    MaterialRig rig;
    std::vector<MaterialAsset> mats(3);
    mats[0].name = "A";
    mats[1].name = "B";
    // A has no image at all, so B at index 1 is the first candidate, with nothing but a normal
    // map. C's albedo comes too late to be previewed.
    Fill(mats[1].normal_map, 2, 2, 16);
    mats[1].normal_map_path = "/tmp/b_normal.png";
    mats[2].name = "C";
    Fill(mats[2].albedo, 2, 2, 16);
    // Starts non-empty so that the check below proves a successful call clears an old message.
    std::string status = "stale";
    rig.view.ApplyMaterialAssets(mats, &status);
    EXPECT_TRUE(status.empty());
    EXPECT_EQ(rig.R().libraryNames, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(rig.R().libraryMaxRes, rig.settings.texture_preview_max_res);
    // B previews: its normal map is uploaded and the albedo cleared.
    EXPECT_EQ(rig.log.Count("UploadNormalMapRGBA8"), 1u);
    EXPECT_EQ(rig.log.Count("UploadAlbedoRGBA8"), 0u);
    EXPECT_GE(rig.log.Count("ClearAlbedoTexture"), 1u);
    // The display mode looks at the whole list, not just at the previewed material: B has no
    // albedo, yet C's is enough for mode 3.
    EXPECT_EQ(rig.settings.texture_display_mode, 3) << "C has an albedo";
    EXPECT_TRUE(rig.settings.show_texture_3d);
    EXPECT_EQ(rig.settings.normal_map_mode, 2);
    EXPECT_EQ(rig.settings.normal_map_path, "/tmp/b_normal.png");
}

TEST(Viewport3DMaterials, UsableSlotsAndColourSpace) {
    struct Case {
        const char* name;
        uint32_t w, h;
        size_t bytes;
        vesk_uv::io::TextureColorSpace cs;
        bool uploads;
        int srgb;
    };
    // A 4 x 4 image needs 4 x 4 x 4 = 64 bytes, so 60 is too short and the slot counts as empty.
    // An srgb of -1 means that no upload was recorded; otherwise it is the flag passed with it.
    const Case cases[] = {
        {"4x4 with 60 bytes is no albedo", 4, 4, 60, vesk_uv::io::TextureColorSpace::SRGB, false, -1},
        {"zero width", 0, 4, 64, vesk_uv::io::TextureColorSpace::SRGB, false, -1},
        {"sRGB byte 1", 4, 4, 64, vesk_uv::io::TextureColorSpace::SRGB, true, 1},
        {"byte 2 is not sRGB", 4, 4, 64, static_cast<vesk_uv::io::TextureColorSpace>(2), true, 0},
        {"linear", 4, 4, 64, vesk_uv::io::TextureColorSpace::Linear, true, 0},
    };
    for (const Case& c : cases) {
        MaterialRig rig;
        MaterialAsset m;
        Fill(m.albedo, c.w, c.h, c.bytes);
        m.albedo.color_space = c.cs;
        rig.view.ApplyMaterialAsset(&m);
        EXPECT_EQ(rig.log.Count("UploadAlbedoRGBA8"), c.uploads ? 1u : 0u) << c.name;
        // An unusable albedo is cleared, not skipped, so a texture from an earlier material cannot
        // stay on the model.
        EXPECT_EQ(rig.log.Count("ClearAlbedoTexture"), c.uploads ? 0u : 1u) << c.name;
        EXPECT_EQ(rig.log.albedoSrgb, c.srgb) << c.name;
        EXPECT_EQ(rig.settings.texture_display_mode, c.uploads ? 3 : 0) << c.name;
    }
}

TEST(Viewport3DMaterials, NormalMapModeAndTangents) {
    // Mode 1 stays 1, mode 0 becomes 2.
    for (int mode : {0, 1}) {
        // A fresh rig for each mode, because applying the material changes the setting and adds to
        // the log.
        MaterialRig rig;
        rig.settings.normal_map_mode = mode;
        MaterialAsset m;
        Fill(m.normal_map, 2, 2, 16);
        rig.view.ApplyMaterialAsset(&m);
        EXPECT_EQ(rig.settings.normal_map_mode, mode == 0 ? 2 : 1);
        ASSERT_EQ(rig.log.tangentCounts.size(), 1u);
        // The recorded count is the number of tangents, one for each of the mesh's L entries, and
        // not the number of floats, which is 4 x L.
        EXPECT_EQ(rig.log.tangentCounts[0], static_cast<int>(rig.view.mesh->L));
    }
    // Importer tangents of exactly 4 x L floats are uploaded as they are.
    MaterialRig rig;
    const uint32_t L = rig.view.mesh->L;
    // A tangent of 0.25 in each component is not of unit length (3 x 0.0625 = 0.1875 for the
    // squared xyz), so recomputed tangents would not pass for these.
    rig.view.mesh->tangents.assign(size_t(4) * L, 0.25f);
    MaterialAsset m;
    Fill(m.normal_map, 2, 2, 16);
    rig.view.ApplyMaterialAsset(&m);
    EXPECT_EQ(rig.view.mesh->tangents, std::vector<float>(size_t(4) * L, 0.25f));
    EXPECT_EQ(rig.log.Count("UpdateTangents"), 1u);
}

TEST(Viewport3DMaterials, ClearingKeepsTheNormalMapPath) {
    MaterialRig rig;
    rig.settings.normal_map_path = "/tmp/keep.png";
    rig.settings.normal_map_mode = 1;
    std::string status = "x";
    // An empty list is a valid input: it clears the library and the textures and reports no error.
    rig.view.ApplyMaterialAssets({}, &status);
    EXPECT_TRUE(status.empty());
    EXPECT_EQ(rig.log.Count("ClearMaterialLibrary"), 1u);
    EXPECT_EQ(rig.log.Count("ClearAlbedoTexture"), 1u);
    EXPECT_EQ(rig.log.Count("ClearNormalMap"), 1u);
    EXPECT_EQ(rig.log.Count("SetMaterialBaseColor"), 1u);
    // The path and mode are the user's settings and survive, although the texture itself was
    // cleared from the renderer.
    EXPECT_EQ(rig.settings.normal_map_path, "/tmp/keep.png");
    EXPECT_EQ(rig.settings.normal_map_mode, 1);

    // Null clears albedo, normal map and colour; without a renderer nothing.
    rig.log.calls.clear();
    rig.view.ApplyMaterialAsset(nullptr);
    // Comparing the whole list fixes the order as well and shows that a null material leaves the
    // library alone.
    EXPECT_EQ(rig.log.calls,
              (std::vector<std::string>{"ClearAlbedoTexture", "ClearNormalMap", "SetMaterialBaseColor"}));
    // From here the view has no renderer, and the three calls below must return without reaching
    // one. The rig's destructor runs Cleanup() a second time, so it has to bear being repeated.
    rig.view.Cleanup();
    // Cleanup may log calls of its own, which would spoil the final check for an empty log.
    rig.log.calls.clear();
    MaterialAsset m;
    Fill(m.albedo, 2, 2, 16);
    rig.view.ApplyMaterialAsset(&m);
    rig.view.RecomputeAndUploadTangents();
    rig.view.ClearMaterialTextures();
    EXPECT_TRUE(rig.log.calls.empty());
}
