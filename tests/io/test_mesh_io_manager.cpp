/*
 * Runs the mesh import and export manager on small files written to a temporary directory. One
 * asset goes through a series of rejected, failing and successful loads, which checks error texts,
 * mesh ids, the diagnostic breadcrumb and that nothing of an earlier load remains. The id and
 * breadcrumb checks depend on the order of those calls. Further tests cover the format tables, the
 * refusal to export an empty mesh, and tangent recomputation through a mesh and through an asset.
 */
#include <gtest/gtest.h>

#include "diag/crash_logger_internal.h"
#include "io/export_options.h"
#include "io/mesh_finalize.h"
#include "io/mesh_io_manager.h"
#include "tests/support/mesh_builders.h"
#include "io_test_util.h"

using namespace vesk_uv::io;
using io_test::TempDir;
using io_test::WriteFile;

namespace {
const char* kTri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
}

// One test owns the id counter, so the sequence it sees is exact.
TEST(MeshIOManager, IdsExtensionsAndMessages) {
    TempDir dir;
    WriteFile(dir / "a.OBJ", kTri);
    WriteFile(dir / "broken.obj", "v 1 2 3\n");
    // Only the last extension counts, so this name is judged as .bak.
    WriteFile(dir / "x.obj.bak", kTri);
    WriteFile(dir / "noext", kTri);
    // In std::filesystem a name whose only dot comes first has no extension, which is why the
    // error for this file shows ''.
    WriteFile(dir / ".obj", kTri);
    WriteFile(dir / "m.STL", kTri);
    // A folder can carry a valid mesh extension, so the extension alone cannot rule it out.
    std::filesystem::create_directories(dir / "folder.obj");

    MeshIOManager mgr;
    ImportOptions opt = io_test::ShellOptions();
    MeshAsset asset;
    struct Reject {
        std::filesystem::path path;
        std::string error;
    };
    // The empty path has no extension either, yet its expected error is about existence, so the
    // existence check has to come before the extension check.
    const Reject rejects[] = {
        {dir / "x.obj.bak", "Unsupported mesh extension '.bak' (expected .fbx or .obj)"},
        {dir / "noext", "Unsupported mesh extension '' (expected .fbx or .obj)"},
        {dir / ".obj", "Unsupported mesh extension '' (expected .fbx or .obj)"},
        {dir / "m.STL", "Unsupported mesh extension '.stl' (expected .fbx or .obj)"},
        {dir / "folder.obj", "Not a mesh file but a folder: " + (dir / "folder.obj").string()},
        {dir / "missing.obj", "File does not exist: " + (dir / "missing.obj").string()},
        {"", "File does not exist: "},
    };
    // The same asset is used in each round, so every rejection must replace the previous error.
    for (const Reject& r : rejects) {
        EXPECT_FALSE(mgr.LoadMesh(r.path, opt, asset));
        EXPECT_EQ(asset.error, r.error);
        // rfind with position 0 is a prefix test. The condition reads: if the error starts with
        // "File", the format must be empty.
        EXPECT_TRUE(asset.format.empty() || r.error.rfind("File", 0) != 0);
    }
    // No id was drawn so far: the first read gets 1000, a failing read
    // inside the reader still uses one.
    EXPECT_FALSE(mgr.LoadMesh(dir / "broken.obj", opt, asset));
    EXPECT_EQ(asset.format, "obj");
    EXPECT_EQ(asset.error, "Loaded OBJ file contained no valid polygon geometry.");
    // Read just before the load, the cursor is the index of the breadcrumb about to be written. An
    // increase of exactly 1 shows that the load left a single one.
    const uint64_t crumbs_before = vesk_uv::diag::detail::BreadcrumbCursor();
    ASSERT_TRUE(mgr.LoadMesh(dir / "a.OBJ", opt, asset)) << asset.error;
    ASSERT_EQ(vesk_uv::diag::detail::BreadcrumbCursor(), crumbs_before + 1);
    vesk_uv::diag::detail::BreadcrumbData crumb;
    vesk_uv::diag::detail::ReadBreadcrumb(crumbs_before, &crumb);
    EXPECT_STREQ(crumb.category, "IO");
    // broken.obj used up 1000, so this load gets 1001. The format is lower case although the file
    // is named a.OBJ.
    EXPECT_STREQ(crumb.message, "LoadMesh begin fmt=obj id=1001");
    EXPECT_EQ(asset.mesh.mesh_id, 1001u);
    EXPECT_EQ(asset.source_path, dir / "a.OBJ");
    EXPECT_TRUE(asset.error.empty());
    EXPECT_FALSE(asset.messages.empty());

    // Loading again leaves nothing of the previous import behind.
    EXPECT_FALSE(mgr.LoadMesh(dir / "m.STL", opt, asset));
    EXPECT_TRUE(asset.messages.empty());
    EXPECT_TRUE(asset.materials.empty());
    EXPECT_EQ(asset.mesh.L, 0u);
    // Two loads reached the reader and took 1000 and 1001; the last rejection took no id.
    EXPECT_EQ(MeshIOManager::s_next_mesh_id.load(), 1002u);
}

TEST(MeshIOManager, TablesAndExportEntry) {
    MeshIOManager mgr;
    EXPECT_EQ(mgr.GetSupportedImportExtensions(), (std::vector<std::string>{".fbx", ".obj"}));
    EXPECT_EQ(mgr.GetSupportedExportFormats(), (std::vector<std::string>{"fbx", "fbxa", "obj"}));
    MeshAsset asset;
    std::string error;
    const ExportOptions opts;
    // A default asset has no geometry. The refusal shows in the return value and in the string
    // behind the last argument.
    EXPECT_FALSE(mgr.ExportMesh("/tmp/out.obj", asset, opts, nullptr, &error));
    EXPECT_EQ(error, "Cannot export an empty mesh.");
}

TEST(MeshIOManager, RecomputeTangentsFillsTheMeshsOwnArray) {
    // A quad whose UVs run along x: tangent (1, 0, 0), sign +1 at every corner.
    SharedMesh m = plyra::test::MakeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}},
                                         {0, 0, 1, 0, 1, 1, 0, 1});
    m.tangents.assign(3, 7.0f);  // stale and short
    MeshIOManager::RecomputeTangents(m);
    // Four loops of 4 floats make 16, so the 3 old values must be replaced, not kept or extended.
    ASSERT_EQ(m.tangents.size(), 4u * m.L);
    for (uint32_t l = 0; l < m.L; ++l)
        EXPECT_EQ((std::vector<float>(m.tangents.begin() + 4 * l, m.tangents.begin() + 4 * l + 4)),
                  (std::vector<float>{1, 0, 0, 1}));
    MeshAsset asset;
    // Only the copy in the asset loses its tangents, so m.tangents remains as the expected result
    // for the overload that takes an asset.
    asset.mesh = m;
    asset.mesh.tangents.clear();
    MeshIOManager::RecomputeTangents(asset);
    EXPECT_EQ(asset.mesh.tangents, m.tangents);
}
