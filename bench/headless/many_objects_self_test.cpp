// The many-objects project self-test: 128 objects, 16 materials and 16 UV
// sets through a project save and reload, a legacy version-4 project, object
// isolation on the reloaded scene, material-grouped meshlets, the texture
// budget and normal-map downsampling.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/headless/headless_modes.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "io/project_file.h"
#include "platform/platform_file_info.h"
#include "platform/platform_io.h"
#include "render/image_downsample.h"
#include "render/material_buckets.h"

namespace vesk_uv {

namespace {

namespace pf = plyra::platform;

// BuildScene also uses literal slice sizes of 32 and 8 that follow from 8 quads of 4 corners per
// object, so changing kQuadsPerObject means changing those too.
constexpr uint32_t kObjects = 128, kQuadsPerObject = 8, kMaterials = 16, kUVSets = 16;

// Builds 1024 separate quads that share no vertices or edges. Vertices, loops and edges therefore
// number 4096 each and run in step, which lets one offset serve all three in every object slice.
// Material ids and UVs follow formulas of the indices, so the checks after the reload can compare
// against values worked out by hand.
SharedMesh BuildScene() {
    SharedMesh m;
    m.mesh_id = 999;
    const uint32_t quads = kObjects * kQuadsPerObject;
    m.V = m.L = m.E = quads * 4;
    m.P = quads;
    MeshTopology3D* t = m.EditTopology();
    t->positions.reserve(size_t(m.V) * 3);
    for (uint32_t i = 0; i < kObjects; ++i) {
        for (uint32_t q = 0; q < kQuadsPerObject; ++q) {
            // Objects start 2 units apart in x, and the last quad of each ends at 1.4 + 0.15 =
            // 1.55, so neighbours never overlap.
            const float x0 = std::fma(float(q), 0.2f, float(2 * i));
            const float y0 = float(q);
            const float p[12] = {x0, y0, 0, x0 + 0.15f, y0, 0, x0 + 0.15f, y0 + 0.5f, 0, x0, y0 + 0.5f, 0};
            t->positions.insert(t->positions.end(), p, p + 12);
            const int32_t base = int32_t((i * kQuadsPerObject + q) * 4);
            for (int k = 0; k < 4; ++k) {
                t->loop_verts.push_back(base + k);
                t->edges.push_back(base + k);
                t->edges.push_back(base + (k + 1) % 4);
            }
            t->poly_sizes.push_back(4);
            // Materials vary within an object and differ from its own material_index, so
            // per-polygon ids cannot be reproduced from the object's index alone.
            t->poly_material_ids.push_back((i + q) % kMaterials);
        }
    }
    m.seams.assign(m.E, 0);
    m.uv_channels.clear();
    for (uint32_t j = 0; j < kUVSets; ++j) {
        UVChannelData ch;
        ch.name = "UVSet_" + std::to_string(j);
        ch.is_render_set = j == 0 ? 1 : 0;
        ch.texture_resolution = 2048;
        ch.uvs.resize(size_t(m.L) * 2);
        for (uint32_t k = 0; k < m.L; ++k) {
            // Each set is shifted by 0.05 and the pattern repeats every 32 loops, the size of one
            // object. The first u of any object in set j is therefore 0.05 * j, or 0.75 for set
            // 15.
            const float u = std::fma(0.001f, float(k % 32), 0.05f * float(j));
            ch.uvs[2 * k] = u;
            ch.uvs[2 * k + 1] = u + 0.1f;
        }
        m.uv_channels.push_back(std::move(ch));
    }
    // The mesh-level uvs repeat channel 0, the one marked as render set and the one each object
    // selects below.
    m.uvs = m.uv_channels[0].uvs;
    m.has_uvs = 1;
    m.objects.clear();
    for (uint32_t i = 0; i < kObjects; ++i) {
        MeshObjectSlice o;
        o.id = i;
        o.name = "Obj_" + std::to_string(i);
        o.material_name = "Mat_" + std::to_string(i % kMaterials);
        o.material_index = i % kMaterials;
        // Offsets count elements, not array entries. Object 120 starts at loop 3840 and at polygon
        // 960.
        o.vert_first = o.loop_first = o.edge_first = 32 * i;
        o.vert_count = o.loop_count = o.edge_count = 32;
        o.poly_first = 8 * i;
        o.poly_count = 8;
        o.visible = 1;
        o.locked = 0;
        float rgba[4];
        SharedMesh::AssignDistinctPastelColor(i, rgba);
        o.color = {rgba[0], rgba[1], rgba[2], 1.0f};
        o.active_uv_set = o.render_uv_set = 0;
        for (const UVChannelData& ch : m.uv_channels) {
            UVChannelData s;
            s.name = ch.name;
            s.is_render_set = ch.is_render_set;
            s.texture_resolution = ch.texture_resolution;
            // Two floats per loop, so the bounds are doubled: object 120 takes floats 7680 up to,
            // but not including, 7744.
            s.uvs.assign(ch.uvs.begin() + 2 * o.loop_first, ch.uvs.begin() + 2 * (o.loop_first + o.loop_count));
            o.uv_sets.push_back(std::move(s));
        }
        m.objects.push_back(std::move(o));
    }
    m.SealTopology();
    m.RefreshObjectCache();
    return m;
}

// Sets neither material ids nor objects by hand and leaves the single object to the Ensure calls.
// RewriteAsVersion4 relies on this: its fixed cut of 8 bytes fits only a project with one object
// and an empty material-id list.
SharedMesh BuildLegacyQuad() {
    SharedMesh m;
    m.V = m.L = m.E = 4;
    m.P = 1;
    MeshTopology3D* t = m.EditTopology();
    t->positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    t->loop_verts = {0, 1, 2, 3};
    t->poly_sizes = {4};
    t->edges = {0, 1, 1, 2, 2, 3, 3, 0};
    m.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    m.seams.assign(4, 0);
    m.SealTopology();
    m.EnsureDefaultObjectInitialized();
    m.EnsurePerObjectUVSetsInitialized();
    m.RefreshObjectCache();
    return m;
}

// Turns a current project of the legacy quad into a version-4 file: the
// legacy magic and version up front, and the version-5 tail (a zero count of
// material ids and the one object's material index, 8 bytes) cut off. The
// file is opened in place without following a link.
bool RewriteAsVersion4(const std::filesystem::path& path) {
    const int fd = pf::OpenExistingFileForUpdate(path.c_str());
    if (fd == pf::kInvalidFile) return false;
    const int64_t size = pf::FileSizeOf(fd);
    const unsigned char head[8] = {0x56, 0x55, 0x4B, 0x56, 4, 0, 0, 0};  // 0x564B5556, then 4
    // The minimum of 16 keeps the 8 overwritten bytes and the 8 removed ones apart, and it also
    // rejects a negative size. The chain stops at the first failing step, so the file is shortened
    // only after the header was written in full; the descriptor is closed on either outcome.
    const bool ok =
        size >= 16 && pf::SeekTo(fd, 0) && pf::WriteAll(fd, head, sizeof head) && pf::TruncateFile(fd, size - 8);
    pf::CloseFile(fd);
    return ok;
}

// Returns the exit code so that a caller can print the reason and leave in one statement.
int Fail(const char* message) {
    std::fprintf(stderr, "[FAIL] --test-unlimited: %s\n", message);
    return 1;
}

// The run's own folder, private to this user (mode 0700, a fresh name), so
// no other user can plant or pre-create its files and parallel runs never
// meet; removed with everything in it when the run ends.
struct PrivateScratch {
    // Empty when the folder could not be created; the caller tests for that before building paths.
    // Keep a single owner: the struct can be copied, and the first copy destroyed would delete the
    // folder under the other.
    std::filesystem::path dir;
    PrivateScratch() : dir(pf::MakePrivateTempFolder("plyra_test_unlimited_")) {}
    ~PrivateScratch() {
        // The overload with an error code is used because a filesystem error thrown out of a
        // destructor would end the program.
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Like the two checks after it, returns null on success or the message for Fail. It follows the
// triangles through two stages: polygons are sorted into one triangle range per material, then
// those ranges are cut into meshlets. 10240 quads must give 20480 triangles.
const char* CheckMeshlets() {
    constexpr uint32_t kPolys = 10240;
    std::vector<int32_t> sizes(kPolys, 4);
    std::vector<uint32_t> ids(kPolys);
    // 7 and 16 have no common factor, so any 16 polygons in a row use each material once. Every
    // material gets 640 polygons, scattered as widely as possible, and the bucketing has to gather
    // them.
    for (uint32_t k = 0; k < kPolys; ++k) ids[k] = (7 * k + 3) % 16;
    std::vector<render::SharedCachedPoly> polys;
    uint32_t corners = 0, tris = 0;
    std::vector<render::MaterialTriRange> ranges;
    render::AssignMaterialBucketedPolyTriBases(kPolys, sizes.data(), ids.data(), kPolys, polys, corners, tris, ranges);
    if (tris != 20480) return "Material bucketed total tris != 20480";
    if (ranges.size() != 16) return "Expected 16 material tri ranges";
    for (uint32_t k = 0; k < kPolys; ++k) {
        // Ranges are looked up by material id, so this also expects range k to belong to material
        // k. The size check above keeps the index in bounds.
        const render::MaterialTriRange& r = ranges[ids[k]];
        const uint32_t t = polys[k].triBase;
        // Both triangles of the quad must fit, hence t + 2 against the end of the range.
        if (t < r.firstTri || t + 2 > r.firstTri + r.triCount)
            return "Polygon tri_base outside its material's contiguous triangle range";
    }
    std::vector<render::MaterialMeshletRange> meshlet_ranges;
    std::vector<render::MeshletCullBounds> meshlets;
    render::BuildMaterialGroupedMeshlets(ranges, meshlet_ranges, meshlets);
    if (meshlet_ranges.size() < 16) return "Material meshlet range not contiguous";
    // Running end of the meshlets seen so far. Each material must start exactly there, which rules
    // out gaps and overlaps between materials.
    uint32_t offset = 0;
    uint64_t all_tris = 0;
    for (uint32_t l = 0; l < 16; ++l) {
        const render::MaterialMeshletRange& mr = meshlet_ranges[l];
        if (mr.materialId != l || mr.firstMeshlet != offset) return "Material meshlet range not contiguous";
        uint64_t sum = 0;
        for (uint32_t i = mr.firstMeshlet; i < mr.firstMeshlet + mr.meshletCount; ++i) {
            // Tested before the element is read, since the range comes from the code under test.
            if (i >= meshlets.size()) return "Material meshlet range not contiguous";
            const render::MeshletCullBounds& b = meshlets[i];
            if (b.material_id != l || b.mat_meshlet_offset != mr.firstMeshlet)
                return "Meshlet material_id or mat_meshlet_offset mismatch";
            const uint32_t n = b.index_count / 3;
            if (n < 1 || n > 64) return "Meshlet triangle count out of [1..64]";
            sum += n;
        }
        // Compares with the count the meshlet range itself claims; the total after the loop ties
        // those claims back to the number of triangles produced by the first stage.
        if (sum != mr.triCount) return "Sum of material meshlet tris != material tri_count";
        all_tris += sum;
        offset += mr.meshletCount;
    }
    if (all_tris != tris) return "Global sum of meshlet tris != total tris";
    return nullptr;
}

// The second argument selects the mode: 0 lets the function choose a cap, -1 turns the cap off. In
// automatic mode the estimate must also fit the budget, so the right resolution alone does not
// pass.
const char* CheckTextureBudget() {
    const std::vector<render::TextureExtent> sixty(60, render::TextureExtent{4096, 4096});
    const std::vector<render::TextureExtent> hundred_twenty(120, render::TextureExtent{4096, 4096});
    render::TextureCapDecision d = render::ComputeVramSafeTextureResolutionCap(sixty, 0, 0x200000000ull);
    if (!d.downscaled || d.capPx != 2048 || d.budgetBytes < d.estimatedBytes)
        return "VRAM Auto budget failed for 60x4K on 8GB (expected auto-scale to 2048px)";
    // Twice the textures on half the memory is four times the load. Halving the side quarters the
    // texels, so the expected cap drops by exactly one step, from 2048 to 1024.
    d = render::ComputeVramSafeTextureResolutionCap(hundred_twenty, 0, 0x100000000ull);
    if (!d.downscaled || d.capPx != 1024 || d.budgetBytes < d.estimatedBytes)
        return "VRAM Auto budget failed for 120x4K on 4GB (expected auto-scale to 1024px)";
    d = render::ComputeVramSafeTextureResolutionCap(sixty, -1, 0x200000000ull);
    if (d.capPx != 0 || d.downscaled) return "VRAM Unlimited mode must not downscale";
    return nullptr;
}

// Shrinks a uniform map whose normals all point straight out. Averaging equal normals must leave
// them unchanged, so blue has to stay near 255, with a little room for rounding.
const char* CheckNormalMapDownsample() {
    std::vector<uint8_t> flat(size_t(128) * 128 * 4);
    for (size_t i = 0; i < flat.size(); i += 4) {
        flat[i] = 128;
        flat[i + 1] = 128;
        flat[i + 2] = 255;
        flat[i + 3] = 255;
    }
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> out;
    render::DownsampleRGBA8(flat.data(), 128, 128, 32, true, w, h, out);
    // The size 4096 is 32 * 32 * 4 bytes; it is tested before out[2] is read.
    if (w != 32 || h != 32 || out.size() != 4096 || out[2] <= 249) return "DownsampleRGBA8 normal map verification failed";
    return nullptr;
}

}  // namespace

int RunUnlimitedScalabilitySelfTest() {
    // Save and reload (version 5).
    const SharedMesh scene = BuildScene();
    // Lives until the function returns, so every early exit below still removes the folder.
    const PrivateScratch scratch;
    if (scratch.dir.empty()) return Fail("temp_directory_path failed");
    std::error_code ec;
    const std::filesystem::path v5 = scratch.dir / "plyra_test_unlimited_v5.plyra";
    if (!io::SaveUVProjectFile(scene, v5)) return Fail("SaveUVProjectFile failed for 128-object / 16-UV-set scene");
    SharedMesh loaded;
    const bool ok5 = io::LoadUVProjectFile(loaded, v5);
    // The file is deleted before the result is examined, so a failed load leaves nothing behind
    // either.
    std::filesystem::remove(v5, ec);
    if (!ok5) return Fail("LoadUVProjectFile failed on v5 .plyra");
    if (loaded.objects.size() != kObjects) return Fail("Loaded object count != 128");
    // Taken only after the object count is confirmed. The reference stays valid as long as nothing
    // resizes loaded.objects.
    const MeshObjectSlice& o120 = loaded.objects[120];
    if (o120.name != "Obj_120") return Fail("Obj_120 name mismatch after .plyra load");
    if (o120.uv_sets.size() != kUVSets) return Fail("Obj_120 UV set count != 16");
    if (o120.uv_sets[15].name != "UVSet_15") return Fail("Obj_120 UVSet_15 name mismatch");
    if (o120.uv_sets[15].uvs.empty() || std::fabs(o120.uv_sets[15].uvs[0] - 0.75f) > 0.0001f)
        return Fail("Obj_120 UVSet_15 coordinate mismatch");
    // Polygon 963 is quad 3 of object 120, since 120 * 8 + 3 = 963, and its material is (120 + 3)
    // % 16 = 11. The pointer and size tests must come first.
    if (loaded.poly_material_ids == nullptr || loaded.poly_material_ids->size() != loaded.P ||
        (*loaded.poly_material_ids)[963] != 11)
        return Fail("poly_material_ids not preserved across .plyra v5 save/load");
    if (o120.material_index != 8) return Fail("Obj_120 material_index not preserved across .plyra v5 save/load");

    // Legacy load (version 4).
    const std::filesystem::path v4 = scratch.dir / "plyra_test_legacy_v4.vkuv";
    if (!io::SaveUVProjectFile(BuildLegacyQuad(), v4)) return Fail("Failed saving temp file for v4 compat");
    if (!RewriteAsVersion4(v4)) {
        std::filesystem::remove(v4, ec);
        return Fail("Failed opening temp v4 compat file");
    }
    SharedMesh legacy;
    const bool ok4 = io::LoadUVProjectFile(legacy, v4);
    std::filesystem::remove(v4, ec);
    if (!ok4 || legacy.P != 1 || legacy.objects.size() != 1)
        return Fail("Legacy .vkuv v4 backward-compatibility load failed");

    // Objects on the reloaded scene.
    SelectionState sel;
    sel.BuildTopology(loaded, false);
    const uint32_t p120 = loaded.objects[120].poly_first, p0 = loaded.objects[0].poly_first;
    if (loaded.GetObjectForPoly(p120) != 120) return Fail("GetObjectForPoly(obj 120) mismatch");
    if (!loaded.all_objects_visible) return Fail("Expected all_objects_visible == true initially");
    // Visibility is written straight into the slices, so RefreshObjectCache has to run before
    // all_objects_visible or IsPolyVisible is asked again. The same holds when everything is shown
    // once more.
    for (size_t i = 0; i < loaded.objects.size(); ++i) loaded.objects[i].visible = i == 120 ? 1 : 0;
    loaded.RefreshObjectCache();
    if (loaded.all_objects_visible) return Fail("Expected all_objects_visible == false when isolating obj #120");
    if (!loaded.IsPolyVisible(p120)) return Fail("Expected obj #120 poly visible when isolated");
    if (loaded.IsPolyVisible(p0)) return Fail("Expected obj #0 poly hidden when obj #120 isolated");
    for (MeshObjectSlice& o : loaded.objects) o.visible = 1;
    loaded.RefreshObjectCache();
    if (!loaded.all_objects_visible) return Fail("Expected all_objects_visible == true after Show All");

    // Runs the checks in this order and stops at the first one that returns a message.
    for (const char* (*check)() : {CheckMeshlets, CheckTextureBudget, CheckNormalMapDownsample})
        if (const char* why = check()) return Fail(why);

    std::printf(
        "[PASS] --test-unlimited: 128 objects, 16 materials, 16 UV sets (.plyra v5 + .vkuv v4 compat, "
        "SelectionState #120, Material-Grouped Meshlets, VRAM 60x4K Auto-Budget) ALL PASSED!\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace vesk_uv
