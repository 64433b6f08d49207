// Readers whose work grows with a count in the file must grow linearly: a
// line of many library names, or many normal-map statements for one
// material, once cost time quadratic in that count. The sizes are such that
// the quadratic forms take many minutes and the linear ones a few seconds;
// the suite's time limit on this program is what catches a relapse.
#include <gtest/gtest.h>

#include <string>

#include "io/mtl_reader.h"
#include "io/obj_reader.h"
#include "io_test_util.h"

using namespace vesk_uv::io;
using io_test::TempDir;
using io_test::WriteFile;

TEST(ReaderScale, ManyLibraryNamesOnOneLine) {
    constexpr int kNames = 400000;
    TempDir dir;
    std::string obj = "mtllib";
    for (int i = 0; i < kNames; ++i) obj += " m" + std::to_string(i);
    // One name twice: read (and reported) once.
    obj += " m7\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n";
    WriteFile(dir / "model.obj", obj);
    WriteFile(dir / "m7", "newmtl seven\nKd 0 1 0\n");
    MeshAsset asset;
    ASSERT_TRUE(LoadObjNative(dir / "model.obj", io_test::ShellOptions(), asset, 1)) << asset.error;
    size_t missing = 0;
    for (const std::string& m : asset.messages) missing += m.rfind("Warning: Material library not found: ", 0) == 0;
    EXPECT_EQ(missing, size_t(kNames - 1));
    ASSERT_EQ(asset.materials.size(), 1u);
    EXPECT_EQ(asset.materials[0].name, "seven");
}

TEST(ReaderScale, ManyNormalMapStatementsForOneMaterial) {
    constexpr int kCount = 400000;
    TempDir dir;
    std::string mtl;
    mtl.reserve(size_t(kCount) * 50);
    for (int i = 0; i < kCount; ++i) mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd missing.png\n";
    for (int i = 0; i < kCount; ++i) mtl += "norm n" + std::to_string(i) + ".png\n";
    WriteFile(dir / "a.mtl", mtl);
    std::vector<MaterialAsset> materials;
    std::unordered_map<std::string, uint32_t> map;
    std::vector<TextureLoadSlot> slots;
    ParseMtlFile(dir / "a.mtl", materials, map, slots);
    ASSERT_EQ(materials.size(), size_t(kCount));
    // Every albedo slot, and one normal-map slot holding the last name.
    ASSERT_EQ(slots.size(), size_t(kCount) + 1);
    EXPECT_TRUE(slots.back().is_normal_map);
    EXPECT_EQ(slots.back().material_index, uint64_t(kCount - 1));
    std::string last = "n";  // appended: a literal prepended to a temporary trips -Wrestrict at -O3
    last += std::to_string(kCount - 1);
    last += ".png";
    EXPECT_EQ(slots.back().path, last);
}
