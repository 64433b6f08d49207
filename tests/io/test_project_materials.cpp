// Material names through a project file: a mesh whose polygons use more
// materials than it has objects keeps every name, a damaged or missing
// name table loses only the names, and a project of a real model exports
// the model's materials by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "io/export_options.h"
#include "io/mesh_io_manager.h"
#include "io/project_file.h"
#include "io/project_materials.h"
#include "io_test_util.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::io;
namespace fs = std::filesystem;

namespace {

// One object of twelve quads whose polygons use five materials.
SharedMesh FiveMaterialMesh() {
    SharedMesh m = plyra::test::MakeGrid(4, 3);
    MeshObjectSlice o;
    o.name = "Body";
    o.material_name = "Skin";
    o.material_index = 0;
    o.vert_count = m.V;
    o.loop_count = m.L;
    o.poly_count = m.P;
    o.edge_count = m.E;
    m.objects.push_back(std::move(o));
    MeshTopology3D* t = m.EditTopology();
    t->poly_material_ids.resize(m.P);
    for (uint32_t p = 0; p < m.P; ++p) t->poly_material_ids[p] = p % 5;
    m.SealTopology();
    m.RefreshObjectCache();
    return m;
}

const ProjectMaterialNames kFive = {"Skin", "Eyes", "Legs", "Teeth", "Shell"};

bool Load(const std::string& bytes, SharedMesh& m, ProjectMaterialNames& names) {
    return LoadUVProjectFromMemory(m, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr, &names);
}

std::vector<std::string> SlotNames(const std::vector<MaterialAsset>& slots) {
    std::vector<std::string> out;
    for (const MaterialAsset& s : slots) out.push_back(s.name);
    return out;
}

}  // namespace

TEST(ProjectMaterials, EveryNameOfTheFileComesBack) {
    const SharedMesh mesh = FiveMaterialMesh();
    std::string plain, named;
    WriteUVProjectToMemory(mesh, plain);
    WriteUVProjectToMemory(mesh, named, kFive);
    // The table follows the format's last section: a reader that stops
    // there reads the same mesh.
    ASSERT_GT(named.size(), plain.size());
    EXPECT_EQ(named.compare(0, plain.size(), plain), 0);

    SharedMesh m;
    ProjectMaterialNames names;
    ASSERT_TRUE(Load(named, m, names));
    EXPECT_EQ(names, kFive);
    EXPECT_EQ(SlotNames(ProjectMaterialSlots(m, names)), kFive);

    // Without the table only the object's material has its name.
    ASSERT_TRUE(Load(plain, m, names));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(SlotNames(ProjectMaterialSlots(m, names)),
              (std::vector<std::string>{"Skin", "Material_1", "Material_2", "Material_3", "Material_4"}));
}

TEST(ProjectMaterials, ADamagedTableLosesOnlyTheNames) {
    const SharedMesh mesh = FiveMaterialMesh();
    std::string plain, named;
    WriteUVProjectToMemory(mesh, plain);
    WriteUVProjectToMemory(mesh, named, kFive);
    std::string wrongTag = named;
    wrongTag[plain.size()] ^= 0x55;
    std::string hugeCount = named;
    hugeCount[plain.size() + 7] = char(0x7F);
    const std::string cases[] = {named.substr(0, plain.size() + 3), named.substr(0, plain.size() + 8),
                                 named.substr(0, named.size() - 1), wrongTag, hugeCount};
    for (const std::string& bytes : cases) {
        SharedMesh m;
        ProjectMaterialNames names = {"left over"};
        ASSERT_TRUE(Load(bytes, m, names)) << bytes.size();
        EXPECT_TRUE(names.empty()) << bytes.size();
        ASSERT_EQ(m.P, mesh.P);
        EXPECT_EQ(*m.poly_material_ids, *mesh.poly_material_ids);
    }
    // Names longer than the field are cut as the objects' names are; more
    // names than the table holds keep the first ones.
    ProjectMaterialNames many(kProjectMaxMaterialNames + 5, std::string(100, 'x'));
    WriteUVProjectToMemory(mesh, named, many);
    SharedMesh m;
    ProjectMaterialNames names;
    ASSERT_TRUE(Load(named, m, names));
    ASSERT_EQ(names.size(), size_t(kProjectMaxMaterialNames));
    EXPECT_EQ(names.front(), std::string(63, 'x'));
}

// The spider of the test models has one object whose polygons use four of
// the five materials of its library: a project of it exports all five by
// name, each polygon with its own.
TEST(ProjectMaterials, AProjectOfTheSpiderExportsItsFiveMaterials) {
    const fs::path spider = "/usr/share/assimp/models/OBJ/spider.obj";
    if (!fs::exists(spider)) GTEST_SKIP() << "assimp-testmodels is not installed";
    MeshIOManager io;
    MeshAsset imported;
    ASSERT_TRUE(io.LoadMesh(spider, ImportOptions{}, imported)) << imported.error;
    const ProjectMaterialNames names = ProjectMaterialNamesOf(imported.materials);
    ASSERT_EQ(names.size(), 5u);

    io_test::TempDir dir;
    std::string error;
    ASSERT_TRUE(SaveUVProjectFile(imported.mesh, dir / "spider.plyra", &error, names)) << error;
    MeshAsset project;
    ProjectMaterialNames read;
    ASSERT_TRUE(LoadUVProjectFile(project.mesh, dir / "spider.plyra", &error, &read)) << error;
    EXPECT_EQ(read, names);
    project.materials = ProjectMaterialSlots(project.mesh, read);
    ASSERT_TRUE(io.ExportMesh(dir / "again.obj", project.mesh, project, ExportOptions{}, nullptr, &error)) << error;

    const std::string mtl = io_test::Slurp(dir / "again.mtl"), obj = io_test::Slurp(dir / "again.obj");
    std::set<std::string> declared, used, usedBefore;
    for (uint32_t id : *imported.mesh.poly_material_ids) usedBefore.insert(names.at(id));
    EXPECT_EQ(usedBefore.size(), 4u);
    EXPECT_EQ(*project.mesh.poly_material_ids, *imported.mesh.poly_material_ids);
    for (const std::string& n : names) {
        if (mtl.find("newmtl " + n + "\n") != std::string::npos) declared.insert(n);
        if (obj.find("usemtl " + n + "\n") != std::string::npos) used.insert(n);
    }
    EXPECT_EQ(declared.size(), 5u) << mtl;
    EXPECT_EQ(used, usedBefore);
    EXPECT_EQ(mtl.find("DefaultMaterial"), std::string::npos);
}
