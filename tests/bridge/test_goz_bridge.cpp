// Import, write-back and the atomic writer on files in a private folder:
// the round trip keeps every byte but the UV chunk, refusals write nothing,
// failures leave the target and no temporary file, and a SubTool that
// changed on disk since the import is not overwritten.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "bridge/goz_atomic_writer.h"
#include "bridge/goz_bridge.h"
#include "core/mesh/mesh_validation.h"
#include "core/mesh/shared_mesh.h"
#include "platform/platform_file_info.h"
#include "tests/bridge/goz_test_files.h"

namespace fs = std::filesystem;
using namespace goz_test;
using vesk_uv::io::GoZAtomicWriter;
using vesk_uv::io::GoZBridge;
using vesk_uv::io::GoZImportOptions;

namespace {

struct Folder {
    fs::path dir = plyra::platform::MakePrivateTempFolder("goz_test.");
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path operator/(const char* name) const { return dir / name; }
};

GoZImportOptions Options(bool groups) {
    GoZImportOptions o;
    o.polygroups_to_seams = groups;
    return o;
}

bool HasSeam(const SharedMesh& m, int32_t a, int32_t b) {
    for (uint32_t e = 0; e < m.E; ++e) {
        const int32_t x = (*m.edges)[2 * e], y = (*m.edges)[2 * e + 1];
        if (((x == a && y == b) || (x == b && y == a)) && m.seams[e]) return true;
    }
    return false;
}

uint32_t SeamCount(const SharedMesh& m) {
    uint32_t n = 0;
    for (uint8_t s : m.seams) n += s != 0;
    return n;
}

// Bytes of the file with its UV chunk (tag 25001 at chunk starts from 32)
// cut out, and the UV chunk itself.
std::pair<Bytes, Bytes> SplitUV(const Bytes& f) {
    Bytes rest(f.begin(), f.begin() + 32), uv;
    size_t off = 32;
    while (off + 8 <= f.size()) {
        uint32_t tag, size;
        std::memcpy(&tag, f.data() + off, 4);
        std::memcpy(&size, f.data() + off + 4, 4);
        if (tag == 0) break;
        (tag == 25001 ? uv : rest).insert((tag == 25001 ? uv : rest).end(), f.begin() + off, f.begin() + off + size);
        off += size;
    }
    rest.insert(rest.end(), f.begin() + off, f.end());
    return {rest, uv};
}

}  // namespace

TEST(GoZImport, TwoSubToolsRangesIdsColoursAndValidation) {
    Folder d;
    WriteFile(d / "A.GoZ", QuadAndTriangle(true, "GoZMesh_A"));
    WriteFile(d / "B.GoZ", QuadAndTriangle(false, "B"));
    GoZBridge bridge;
    SharedMesh mesh;
    std::string error;
    ASSERT_TRUE(bridge.ImportFromFiles({d / "A.GoZ", d / "B.GoZ"}, mesh, Options(false), &error)) << error;
    EXPECT_TRUE(vesk_uv::ValidateMeshTopology(mesh).ok);
    EXPECT_EQ(mesh.V, 10u);
    EXPECT_EQ(mesh.L, 14u);
    EXPECT_EQ(mesh.P, 4u);
    ASSERT_EQ(mesh.objects.size(), 2u);
    EXPECT_EQ((*mesh.loop_verts)[7], 5) << "the second SubTool's corners point past the first's vertices";
    EXPECT_EQ(mesh.objects[1].vert_first, 5u);
    EXPECT_EQ(mesh.objects[1].loop_first, 7u);
    EXPECT_EQ(mesh.objects[1].poly_first, 2u);
    EXPECT_EQ(mesh.objects[1].edge_first, mesh.objects[0].edge_count);
    EXPECT_EQ(mesh.objects[0].id, 0u);
    EXPECT_EQ(mesh.objects[1].id, 1u);
    EXPECT_EQ(mesh.objects[0].material_name, "ZBrush_GoZ");
    EXPECT_EQ(mesh.objects[0].name, "A");
    float c1[4];
    SharedMesh::AssignDistinctPastelColor(1, c1);
    EXPECT_EQ(mesh.objects[1].color[0], c1[0]);
    EXPECT_EQ(mesh.objects[1].color[3], 1.0f);
    ASSERT_EQ(mesh.objects[0].uv_sets.size(), 1u);
    EXPECT_EQ(mesh.objects[0].uv_sets[0].name, "UVMap");
    EXPECT_GE(mesh.mesh_id, 900000u);
    const uint32_t firstId = mesh.mesh_id;

    // A failing third file keeps the old mesh and records.
    WriteFile(d / "C.GoZ", Join({Header(), End()}));
    EXPECT_FALSE(bridge.ImportFromFiles({d / "A.GoZ", d / "B.GoZ", d / "C.GoZ"}, mesh, Options(false), &error));
    EXPECT_EQ(error, "GoZ file missing vertices or faces: " + (d / "C.GoZ").string());
    EXPECT_EQ(mesh.mesh_id, firstId);
    EXPECT_EQ(bridge.records().size(), 2u);
    // A missing file names itself.
    EXPECT_FALSE(bridge.ImportFromFiles({d / "none.GoZ"}, mesh, Options(false), &error));
    EXPECT_EQ(error, "Failed to open GoZ file: " + (d / "none.GoZ").string());
    EXPECT_FALSE(bridge.ImportFromFiles({}, mesh, Options(false), &error));
    EXPECT_EQ(error, "No GoZ files provided.");
    // A later import takes a new id.
    ASSERT_TRUE(bridge.ImportFromFiles({d / "B.GoZ"}, mesh, Options(false), &error));
    EXPECT_GT(mesh.mesh_id, firstId);
    EXPECT_EQ(bridge.records().size(), 1u);
}

TEST(GoZImport, UVSeamToleranceAndPolyGroupSeams) {
    Folder d;
    // Two quads sharing edge (1, 4): UVs identical at the shared corners,
    // or moved by 0.0002 / 0.00005.
    auto twoQuads = [](float du, bool uvs, std::initializer_list<uint16_t> groups) {
        Bytes b = Join({Header(), Chunk(10001, Counted(6, {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0})),
                        Chunk(20001, Faces({0, 1, 4, 3, 1, 2, 5, 4}))});
        if (uvs) {
            b = Join({b, Chunk(25001, Counted(2, {0, 0, 0.5f, 0, 0.5f, 1, 0, 1, 0.5f + du, 0, 1, 0, 1, 1, 0.5f, 1}))});
        }
        return Join({b, Chunk(40001, Groups(groups)), End()});
    };
    struct Case { const char* what; float du; bool uvs; std::initializer_list<uint16_t> groups; bool option; uint32_t seams; };
    const Case cases[] = {
        {"same UVs", 0, true, {1, 1}, false, 0},
        {"0.0002 apart", 0.0002f, true, {1, 1}, false, 1},
        {"0.00005 apart", 0.00005f, true, {1, 1}, false, 0},
        {"no UVs, two groups, option", 0, false, {1, 2}, true, 1},
        {"no UVs, two groups, no option", 0, false, {1, 2}, false, 0},
        {"continuous UVs, two groups, option", 0, true, {1, 2}, true, 1},
        {"one group", 0, false, {3, 3}, true, 0},
    };
    for (const Case& c : cases) {
        WriteFile(d / "Q.GoZ", twoQuads(c.du, c.uvs, c.groups));
        GoZBridge bridge;
        SharedMesh mesh;
        std::string error;
        ASSERT_TRUE(bridge.ImportFromFiles({d / "Q.GoZ"}, mesh, Options(c.option), &error)) << c.what << error;
        EXPECT_EQ(SeamCount(mesh), c.seams) << c.what;
        if (c.seams) {
            EXPECT_TRUE(HasSeam(mesh, 1, 4)) << c.what;
        }
    }
}

TEST(GoZExport, RoundTripKeepsEveryByteButTheUVChunk) {
    Folder d;
    const Bytes withUV = QuadAndTriangle(true), noUV = QuadAndTriangle(false, "Plain");
    WriteFile(d / "A.GoZ", withUV);
    WriteFile(d / "B.GoZ", noUV);
    GoZBridge bridge;
    SharedMesh mesh;
    std::string error;
    ASSERT_TRUE(bridge.ImportFromFiles({d / "A.GoZ", d / "B.GoZ"}, mesh, Options(true), &error)) << error;

    // Unchanged UVs: every byte outside the UV chunk equal, the UV chunk of
    // the same size at the same place (1 - (1 - v) may round differently).
    ASSERT_TRUE(bridge.ExportToFiles(mesh, &error)) << error;
    const Bytes a1 = ReadFile(d / "A.GoZ");
    ASSERT_EQ(a1.size(), withUV.size());
    EXPECT_EQ(SplitUV(a1).first, SplitUV(withUV).first);
    // The second gains one UV chunk right after its face chunk.
    const Bytes b1 = ReadFile(d / "B.GoZ");
    ASSERT_EQ(b1.size(), noUV.size() + 2 * 32 + 16);
    const size_t faceEnd = 32 + (8 + 8 + 5) + (8 + 8 + 60) + (8 + 8 + 32);
    uint32_t tag;
    std::memcpy(&tag, b1.data() + faceEnd, 4);
    EXPECT_EQ(tag, 25001u);
    EXPECT_EQ(SplitUV(b1).first, noUV);

    // New UVs: only the UV chunk changes; a second export gives the same
    // layout (no second inserted chunk).
    mesh.uvs[0] = 0.125f;
    mesh.uvs[1] = 0.25f;
    mesh.uvs[2] = std::nanf("");
    mesh.uvs[3] = INFINITY;
    ASSERT_TRUE(bridge.ExportToFiles(mesh, &error)) << error;
    ASSERT_TRUE(bridge.ExportToFiles(mesh, &error)) << error;
    const auto [restA, uvA] = SplitUV(ReadFile(d / "A.GoZ"));
    EXPECT_EQ(restA, SplitUV(withUV).first);
    ASSERT_EQ(uvA.size(), 80u);
    float f[4];
    std::memcpy(f, uvA.data() + 16, 16);
    EXPECT_EQ(f[0], 0.125f);
    EXPECT_EQ(f[1], 0.75f);
    EXPECT_EQ(f[2], 0.0f) << "NaN u";
    EXPECT_EQ(f[3], 1.0f) << "infinite v";
    std::memcpy(f, uvA.data() + 72, 8);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 0.0f);
    EXPECT_EQ(ReadFile(d / "B.GoZ").size(), b1.size());
    EXPECT_FALSE(fs::exists(d / "A.GoZ.tmp"));
}

TEST(GoZExport, RefusalsWriteNothing) {
    Folder d;
    WriteFile(d / "A.GoZ", QuadAndTriangle(true));
    WriteFile(d / "B.GoZ", QuadAndTriangle(false, "Plain"));
    GoZBridge bridge;
    SharedMesh mesh;
    std::string error;
    EXPECT_FALSE(bridge.ExportToFiles(mesh, &error));
    EXPECT_EQ(error, "No active ZBrush GoZ session. Import from ZBrush first.");
    ASSERT_TRUE(bridge.ImportFromFiles({d / "A.GoZ", d / "B.GoZ"}, mesh, Options(false), &error));
    const Bytes a0 = ReadFile(d / "A.GoZ"), b0 = ReadFile(d / "B.GoZ");

    SharedMesh extra = mesh;
    extra.objects.push_back(extra.objects.back());
    EXPECT_FALSE(bridge.ExportToFiles(extra, &error));
    EXPECT_EQ(error, "Mesh SubTool count (3) does not match active ZBrush GoZ session (2).");

    SharedMesh counts = mesh;
    counts.objects[1].vert_count += 1;
    EXPECT_FALSE(bridge.ExportToFiles(counts, &error));
    EXPECT_EQ(error, "Topology mismatch on SubTool 'Plain': ZBrush requires identical vertex/face/loop counts to "
                     "preserve SubDivs.");

    // Same counts, but the quad and the triangle swapped sizes.
    SharedMesh layout = mesh;
    MeshTopology3D* t = layout.EditTopology();
    t->poly_sizes[2] = 3;
    t->poly_sizes[3] = 4;
    layout.SealTopology();
    EXPECT_FALSE(bridge.ExportToFiles(layout, &error));
    EXPECT_EQ(error, "Polygon layout changed on SubTool 'Plain' at face 0.");

    SharedMesh shortUVs = mesh;
    shortUVs.uvs.resize(4);
    EXPECT_FALSE(bridge.ExportToFiles(shortUVs, &error));
    EXPECT_EQ(error, "Mesh buffer out of bounds for SubTool 'Part'.");

    EXPECT_EQ(ReadFile(d / "A.GoZ"), a0);
    EXPECT_EQ(ReadFile(d / "B.GoZ"), b0);
}

TEST(GoZExport, FileChangedSinceImportIsNotOverwritten) {
    Folder d;
    WriteFile(d / "A.GoZ", QuadAndTriangle(true));
    GoZBridge bridge;
    SharedMesh mesh;
    std::string error;
    ASSERT_TRUE(bridge.ImportFromFiles({d / "A.GoZ"}, mesh, Options(false), &error));
    // ZBrush saves the SubTool again (same counts, new geometry).
    Bytes resaved = QuadAndTriangle(true);
    resaved[32 + 8 + 8 + 8 + 8 + 8 + 8 + 8] ^= 0x40;
    resaved.push_back(0);
    WriteFile(d / "A.GoZ", resaved);
    EXPECT_FALSE(bridge.ExportToFiles(mesh, &error));
    EXPECT_EQ(error, "GoZ file changed since import; import again: " + (d / "A.GoZ").string());
    EXPECT_EQ(ReadFile(d / "A.GoZ"), resaved);
}

TEST(GoZAtomicWriter, BufferingAndDirectWrites) {
    Folder d;
    const std::vector<uint8_t> five(5u << 20, 5), three(3u << 20, 3), two(2u << 20, 2);
    GoZAtomicWriter w;
    ASSERT_TRUE(w.Open(d / "big.GoZ"));
    const fs::path temp = w.temp_path();
    EXPECT_EQ(temp.parent_path(), d.dir);
    EXPECT_EQ(temp.filename().string().rfind("big.GoZ.tmp", 0), 0u);
    EXPECT_TRUE(fs::exists(temp));
    ASSERT_TRUE(w.Write(five.data(), five.size()));
    EXPECT_EQ(w.bytes_in_file(), five.size()) << "5 MiB goes straight to the file";
    EXPECT_EQ(w.pending_bytes(), 0u);
    ASSERT_TRUE(w.Write(three.data(), three.size()));
    EXPECT_EQ(w.pending_bytes(), three.size());
    ASSERT_TRUE(w.Write(two.data(), two.size()));
    EXPECT_EQ(w.bytes_in_file(), five.size() + three.size()) << "3 MiB flushed before the 2 MiB";
    EXPECT_EQ(w.pending_bytes(), two.size());
    std::string error;
    ASSERT_TRUE(w.Commit(&error)) << error;
    EXPECT_EQ(fs::file_size(d / "big.GoZ"), (10u << 20));
    EXPECT_FALSE(fs::exists(temp));
}

TEST(GoZAtomicWriter, FailuresLeaveTheTargetAndNoTemp) {
    Folder d;
    // A failing rename (the target became a folder meanwhile): the target is
    // as it was and the temp is gone.
    {
        GoZAtomicWriter w;
        ASSERT_TRUE(w.Open(d / "T.GoZ"));
        const fs::path temp = w.temp_path();
        ASSERT_TRUE(w.Write("abc", 3));
        fs::create_directory(d / "T.GoZ");
        WriteFile(d / "T.GoZ" / "inside", {1});
        std::string error;
        EXPECT_FALSE(w.Commit(&error));
        EXPECT_EQ(error, "Failed replacing GoZ file atomically: " + (d / "T.GoZ").string());
        EXPECT_TRUE(fs::is_directory(d / "T.GoZ"));
        EXPECT_TRUE(fs::exists(d / "T.GoZ" / "inside"));
        EXPECT_FALSE(fs::exists(temp));
    }
    // An abandoned writer removes its temp and leaves the old file.
    WriteFile(d / "K.GoZ", {9, 9});
    fs::path abandoned;
    {
        GoZAtomicWriter w;
        ASSERT_TRUE(w.Open(d / "K.GoZ"));
        abandoned = w.temp_path();
        ASSERT_TRUE(w.Write("new", 3));
    }
    EXPECT_EQ(ReadFile(d / "K.GoZ"), (Bytes{9, 9}));
    EXPECT_FALSE(fs::exists(abandoned));
    // A link planted at the old fixed temp name is neither followed nor
    // touched: the temp name is the writer's own.
    WriteFile(d / "victim", {7});
    fs::create_symlink(d / "victim", d / "L.GoZ.tmp");
    std::string error;
    EXPECT_TRUE(vesk_uv::io::WriteTextFileUtf8(d / "L.GoZ", "x", &error)) << error;
    EXPECT_EQ(ReadFile(d / "victim"), (Bytes{7}));
    EXPECT_TRUE(fs::is_symlink(d / "L.GoZ.tmp"));
    EXPECT_EQ(ReadFile(d / "L.GoZ"), (Bytes{'x'}));
    // Another file at the old fixed name is left alone; the target's mode is
    // kept; an empty text gives an empty file.
    WriteFile(d / "M.txt", {1, 2, 3});
    fs::permissions(d / "M.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    WriteFile(d / "M.txt.tmp", {4});
    ASSERT_TRUE(vesk_uv::io::WriteTextFileUtf8(d / "M.txt", "", &error)) << error;
    EXPECT_EQ(fs::file_size(d / "M.txt"), 0u);
    EXPECT_EQ(fs::status(d / "M.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(ReadFile(d / "M.txt.tmp"), (Bytes{4}));
}

// Two write-backs of one file at the same time: each has its own temp file,
// and the target ends as one of them, whole.
TEST(GoZAtomicWriter, ConcurrentWritesDoNotShareATemp) {
    Folder d;
    const std::vector<uint8_t> a(1u << 20, 'a'), b(1u << 20, 'b');
    GoZAtomicWriter wa, wb;
    ASSERT_TRUE(wa.Open(d / "S.GoZ"));
    ASSERT_TRUE(wb.Open(d / "S.GoZ"));
    EXPECT_NE(wa.temp_path(), wb.temp_path());
    ASSERT_TRUE(wa.Write(a.data(), a.size()));
    ASSERT_TRUE(wb.Write(b.data(), b.size()));
    std::string error;
    ASSERT_TRUE(wa.Commit(&error)) << error;
    EXPECT_EQ(ReadFile(d / "S.GoZ"), Bytes(a.begin(), a.end()));
    ASSERT_TRUE(wb.Commit(&error)) << error;
    EXPECT_EQ(ReadFile(d / "S.GoZ"), Bytes(b.begin(), b.end()));
}

TEST(GoZSelfTest, PassesAndABrokenWriteBackFails) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(GoZBridge::RunSelfTest(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[GoZ Test] PASS: 32-byte header"), std::string::npos) << out;

    vesk_uv::io::SetGoZSelfTestFault("uv-flip");
    testing::internal::CaptureStdout();
    EXPECT_EQ(GoZBridge::RunSelfTest(), 1);
    out = testing::internal::GetCapturedStdout();
    vesk_uv::io::SetGoZSelfTestFault("");
    EXPECT_EQ(out, "[GoZ Test] FAIL: SubTool 1 UV values mismatch (u0=0.1250 v0=0.2500 pad=0.0000,0.0000).\n");
}
