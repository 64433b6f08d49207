// FBX export: welding, faces, channels, materials and metadata of the
// scene, binary and ASCII files read back by Assimp and our reader, the
// null-record repair of binary files and thread-independent bytes.
#include <gtest/gtest.h>
#include <omp.h>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "io/export_options.h"
#include "io/fbx_binary.h"
#include "io/fbx_scene.h"
#include "io/export_prep.h"
#include "io/mesh_io_manager.h"
#include "io/fbx_reader.h"
#include "io_test_util.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::io;
namespace fs = std::filesystem;
using io_test::Slurp;
using io_test::TempDir;

namespace {

MeshAsset FileAsset() {
    MeshAsset a;
    a.source_path = "/somewhere/model.fbx";
    return a;
}

ExportOptions Fbx(MeshExportFormat f = MeshExportFormat::FbxBinary) {
    ExportOptions o;
    o.format = f;
    o.tangents = false;
    return o;
}

struct Exported {
    bool ok = false;
    std::string bytes, error;
    std::vector<std::string> messages;
};

Exported ExportTo(const fs::path& file, const SharedMesh& mesh, const MeshAsset& asset, const ExportOptions& opt) {
    Exported e;
    MeshIOManager mgr;
    e.ok = mgr.ExportMesh(file, mesh, asset, opt, &e.messages, &e.error);
    if (fs::is_regular_file(file)) e.bytes = Slurp(file);
    return e;
}

// The objects of a grid cut into column strips, each with the given sets.
void SplitIntoObjects(SharedMesh& m, uint32_t nx, uint32_t ny, uint32_t objects, uint32_t sets) {
    m.objects.clear();
    const uint32_t per = nx / objects;
    for (uint32_t k = 0; k < objects; ++k) {
        MeshObjectSlice o;
        o.name = "Strip" + std::to_string(k);
        o.vert_count = m.V;
        o.poly_first = k * per * ny;
        o.poly_count = per * ny;
        o.loop_first = 4 * o.poly_first;
        o.loop_count = 4 * o.poly_count;
        for (uint32_t s = 0; s < sets; ++s) {
            UVChannelData c;
            c.name = s == 0 ? "UVMap" : "Set" + std::to_string(s);
            c.uvs.assign(2ull * o.loop_count, 0.125f * float(s));
            o.uv_sets.push_back(c);
        }
        m.objects.push_back(o);
    }
    m.RebuildLegacyUVChannelsCache();
}

struct Scene {
    ExportPrep prep;
    std::vector<std::string> messages;
    std::unique_ptr<aiScene> scene;
};

std::unique_ptr<Scene> Build(const SharedMesh& m, const MeshAsset& asset, const ExportOptions& o) {
    auto s = std::make_unique<Scene>();
    MakeExportPrep(m, asset, o, s->prep);
    s->scene = BuildFbxScene(m, asset, s->prep, o, "/nonexistent", "stem", s->messages);
    return s;
}

void SetNormals(SharedMesh& m, float x, float y, float z) {
    MeshTopology3D* t = m.EditTopology();
    t->loop_normals.assign(3ull * m.L, 0.0f);
    for (uint32_t i = 0; i < m.L; ++i) t->loop_normals[3 * i] = x, t->loop_normals[3 * i + 1] = y, t->loop_normals[3 * i + 2] = z;
    m.SealTopology();
}

void SetMaterialIds(SharedMesh& m, std::vector<uint32_t> ids) {
    MeshTopology3D* t = m.EditTopology();
    t->poly_material_ids = std::move(ids);
    m.SealTopology();
}

uint64_t U64At(const std::string& b, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// A 7500 record: name, raw property bytes (one property), children, and
// the closing null record when asked.
std::string Record(size_t at, const std::string& name, const std::string& props,
                   const std::vector<std::string>& children, bool close) {
    (void)at;
    std::string r(25, '\0');
    const uint64_t nprops = props.empty() ? 0 : 1, plen = props.size();
    std::memcpy(&r[8], &nprops, 8);
    std::memcpy(&r[16], &plen, 8);
    r[24] = char(name.size());
    r += name + props;
    for (const std::string& c : children) r += c;
    if (close) r += std::string(25, '\0');
    return r;
}

// Fixes the end offsets of records laid out from `at` (recursively by the
// same layout the builder used).
std::string Tree(bool close) {
    // Top: A { B("x") C { D } }, E("y"); offsets filled below.
    auto place = [&](size_t at, const std::string& name, const std::string& props, auto children_fn) {
        std::string r = Record(at, name, props, {}, false);
        std::string kids = children_fn(at + r.size());
        r += kids;
        if (!kids.empty() && close) r += std::string(25, '\0');
        const uint64_t end = at + r.size();
        std::memcpy(&r[0], &end, 8);
        return r;
    };
    auto none = [](size_t) { return std::string(); };
    std::string out = std::string("Kaydara FBX Binary  ") + '\0' + '\x1a' + '\0';
    const uint32_t version = 7500;
    out.append(reinterpret_cast<const char*>(&version), 4);
    const std::string sx = std::string("S") + std::string("\x01\0\0\0x", 5);
    out += place(out.size(), "A", "", [&](size_t at) {
        std::string b = place(at, "B", sx, none);
        std::string c = place(at + b.size(), "C", "", [&](size_t at2) { return place(at2, "D", sx, none); });
        return b + c;
    });
    out += place(out.size(), "E", sx, none);
    if (close) out += std::string(25, '\0');
    out += "\xfa\xbc\xab\x09\xd0\xc8\xd4\x66\xb1\x76\xfb\x83\x1c\xf7\x26\x7e";
    return out;
}

}  // namespace

TEST(FbxBinary, NullRecordRepair) {
    const std::string fixed = Tree(true), broken = Tree(false);
    ASSERT_NE(fixed, broken);
    std::string b = broken, why;
    ASSERT_TRUE(RepairFbxNullRecords(b, &why)) << why;
    EXPECT_EQ(b, fixed);
    std::string f = fixed;
    ASSERT_TRUE(RepairFbxNullRecords(f, &why)) << why;
    EXPECT_EQ(f, fixed);  // a file that has its null records stays as it is
    for (std::string bad : {std::string("Kaydara"), std::string("not an fbx file at all, just text.........")}) {
        EXPECT_FALSE(RepairFbxNullRecords(bad, &why));
    }
    std::string cut = fixed.substr(0, 40);
    EXPECT_FALSE(RepairFbxNullRecords(cut, &why));
}

TEST(FbxBinary, NullRecordRepairRealignsTheFooter) {
    // The footer pads its id to a multiple of 16 of the file offset; the
    // repaired tree is longer, so the padding is worked out anew.
    const std::string id = "\xfa\xbc\xab\x09\xd0\xc8\xd4\x66\xb1\x76\xfb\x83\x1c\xf7\x26\x7e";
    std::string rest(4, '\0');
    const uint32_t version = 7500;
    rest.append(reinterpret_cast<const char*>(&version), 4);
    rest.append(120, '\0');
    rest += "\xf8\x5a\x8c\x6a\xde\xf5\xd9\x7e\xec\xe9\x0c\xe3\x75\x8f\x29\x0b";
    auto withFooter = [&](const std::string& tree) {
        std::string f = tree.substr(0, tree.size() - id.size()) + id;  // the tree ends with the id
        f.append(16 - f.size() % 16, '\0');
        return f + rest;
    };
    const std::string fixed = withFooter(Tree(true)), broken = withFooter(Tree(false));
    std::string b = broken, why;
    ASSERT_TRUE(RepairFbxNullRecords(b, &why)) << why;
    EXPECT_EQ(b, fixed);
    EXPECT_EQ(b.size() % 16, fixed.size() % 16);
    EXPECT_EQ(b.substr(b.size() - rest.size()), rest);
}

// Binary and ASCII files read back by Assimp and by our reader with the
// objects, channels, materials and axes we wrote.
TEST(FbxExport, BinaryAndAsciiReadBack) {
    TempDir dir;
    SharedMesh m = plyra::test::MakeGrid(4, 2);
    SplitIntoObjects(m, 4, 2, 2, 2);
    m.objects[1].material_index = 1;
    SetNormals(m, 0, 0, 1);
    MeshAsset asset = FileAsset();
    asset.materials.resize(2);
    asset.materials[0].name = "Red";
    asset.materials[1].name = "Blue";
    asset.materials[1].albedo_path = "tex/blue.png";
    struct Case {
        MeshExportFormat format;
        const char* id;
    };
    for (const Case c : {Case{MeshExportFormat::FbxBinary, "fbx"}, Case{MeshExportFormat::FbxAscii, "fbxa"}}) {
        SCOPED_TRACE(c.id);
        const fs::path file = dir / (std::string(c.id) + ".fbx");
        const Exported e = ExportTo(file, m, asset, Fbx(c.format));
        ASSERT_TRUE(e.ok) << e.error;
        EXPECT_EQ(e.messages.back(), "Exported '" + file.string() + "' using format '" + c.id +
                                         "' (2 mesh(es), 2 material(s))");
        std::string why;
        EXPECT_TRUE(ReadBackFbx(e.bytes.data(), e.bytes.size(), &why)) << why;
        Assimp::Importer imp;
        const aiScene* sc = imp.ReadFileFromMemory(e.bytes.data(), e.bytes.size(), 0, "fbx");
        ASSERT_NE(sc, nullptr) << imp.GetErrorString();
        ASSERT_EQ(sc->mNumMeshes, 2u);
        ASSERT_EQ(sc->mRootNode->mNumChildren, 2u);
        EXPECT_STREQ(sc->mRootNode->mChildren[0]->mName.C_Str(), "Strip0");
        EXPECT_STREQ(sc->mRootNode->mChildren[1]->mName.C_Str(), "Strip1");
        for (unsigned i = 0; i < 2; ++i) {
            const aiMesh* me = sc->mMeshes[i];
            EXPECT_EQ(me->mNumFaces, 4u);
            EXPECT_EQ(me->GetNumUVChannels(), 2u);
            EXPECT_TRUE(me->HasNormals());
        }
        ASSERT_GE(sc->mNumMaterials, 2u);
        std::map<std::string, std::string> textures;
        for (unsigned i = 0; i < sc->mNumMaterials; ++i) {
            aiString name, tex;
            sc->mMaterials[i]->Get(AI_MATKEY_NAME, name);
            if (sc->mMaterials[i]->GetTexture(aiTextureType_DIFFUSE, 0, &tex) == AI_SUCCESS) textures[name.C_Str()] = tex.C_Str();
        }
        EXPECT_EQ(textures["Blue"], "tex/blue.png");
        EXPECT_EQ(textures.count("Red"), 0u);
        int up = -1;
        ASSERT_NE(sc->mMetaData, nullptr);
        EXPECT_TRUE(sc->mMetaData->Get("UpAxis", up));
        EXPECT_EQ(up, 1);
        // The file keeps the welded positions: 10 per strip of 4 quads.
        if (c.format == MeshExportFormat::FbxAscii) {
            size_t at = 0;
            int found = 0;
            while ((at = e.bytes.find("Vertices: *", at)) != std::string::npos) {
                at += 11;
                EXPECT_EQ(std::stoi(e.bytes.substr(at)), 30);
                ++found;
            }
            EXPECT_EQ(found, 2);
        }
        MeshAsset back;
        ASSERT_TRUE(LoadFbxWithAssimp(file, io_test::ShellOptions(), back, 1)) << back.error;
        EXPECT_EQ(back.mesh.P, m.P);
        EXPECT_EQ(back.mesh.objects.size(), 2u);
        EXPECT_EQ(back.materials.size(), 2u);
    }
}

// A file that loses one null record fails the read-back check; binary
// bytes do not depend on the thread count (past the header's time stamp).
TEST(FbxExport, ReadBackCheckAndThreadIndependence) {
    TempDir dir;
    SharedMesh m = plyra::test::MakeGrid(100, 90, {.uvScale = 0.37f});  // 36,000 loops, 9,191 vertices
    SetNormals(m, 0.3f, 0, 1);
    std::string first;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        const Exported e = ExportTo(dir / "big.fbx", m, FileAsset(), Fbx());
        ASSERT_TRUE(e.ok) << e.error;
        const size_t header_end = size_t(U64At(e.bytes, 27));
        ASSERT_LT(header_end, e.bytes.size());
        if (first.empty()) first = e.bytes.substr(header_end);
        EXPECT_EQ(e.bytes.substr(header_end), first) << threads << " threads";
    }
    omp_set_num_threads(omp_get_num_procs());
    const std::string bytes = Slurp(dir / "big.fbx");
    std::string why;
    ASSERT_TRUE(ReadBackFbx(bytes.data(), bytes.size(), &why)) << why;
    // The header record holds nested records, so it ends with a null record.
    const size_t header_end = size_t(U64At(bytes, 27));
    ASSERT_EQ(bytes.substr(header_end - 25, 25), std::string(25, '\0'));
    const std::string damaged = bytes.substr(0, header_end - 25) + bytes.substr(header_end);
    EXPECT_FALSE(ReadBackFbx(damaged.data(), damaged.size(), &why));
    EXPECT_FALSE(why.empty());
}

TEST(FbxExport, WeldingAndFaces) {
    const ExportOptions o = Fbx();
    // A seamless grid welds to one vertex per mesh vertex.
    SharedMesh grid = plyra::test::MakeGrid(3, 2);
    SetNormals(grid, 0, 0, 1);
    auto s = Build(grid, FileAsset(), o);
    ASSERT_TRUE(s->scene);
    ASSERT_EQ(s->scene->mNumMeshes, 1u);
    EXPECT_EQ(s->scene->mMeshes[0]->mNumVertices, grid.V);
    EXPECT_STREQ(s->scene->mMeshes[0]->mName.C_Str(), "Mesh");
    // A UV seam at one corner splits its vertex; corners whose UVs round to
    // the same 1e-5 step still weld.
    // (Loop `inner` is one of four corners at the inner vertex 5.)
    uint32_t inner = 0;
    while ((*grid.loop_verts)[inner] != 5) ++inner;
    SharedMesh seam = grid;
    seam.uvs[2 * inner] += 0.25f;
    EXPECT_EQ(Build(seam, FileAsset(), o)->scene->mMeshes[0]->mNumVertices, grid.V + 1);
    SharedMesh near = grid;
    for (size_t i = 0; i < near.uvs.size(); i += 8) near.uvs[i] += 1e-7f;
    EXPECT_EQ(Build(near, FileAsset(), o)->scene->mMeshes[0]->mNumVertices, grid.V);
    // Normals taking part in the key: a flipped corner normal splits too.
    SharedMesh bent = grid;
    {
        MeshTopology3D* t = bent.EditTopology();
        t->loop_normals[3 * inner + 2] = -1.0f;
        bent.SealTopology();
    }
    EXPECT_EQ(Build(bent, FileAsset(), o)->scene->mMeshes[0]->mNumVertices, grid.V + 1);

    // A pentagon: kept whole, or fanned from its first corner.
    SharedMesh pent = plyra::test::MakeMesh({0, 0, 0, 1, 0, 0, 2, 1, 0, 1, 2, 0, 0, 1, 0}, {{0, 1, 2, 3, 4}});
    auto kept = Build(pent, FileAsset(), o);
    ASSERT_EQ(kept->scene->mMeshes[0]->mNumFaces, 1u);
    EXPECT_EQ(kept->scene->mMeshes[0]->mFaces[0].mNumIndices, 5u);
    EXPECT_EQ(kept->scene->mMeshes[0]->mPrimitiveTypes, unsigned(aiPrimitiveType_POLYGON));
    ExportOptions fan = o;
    fan.preserve_polygons = false;
    auto tri = Build(pent, FileAsset(), fan);
    const aiMesh* tm = tri->scene->mMeshes[0];
    ASSERT_EQ(tm->mNumFaces, 3u);
    const unsigned want[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
    for (unsigned f = 0; f < 3; ++f)
        for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(tm->mFaces[f].mIndices[c], want[f][c]) << f << " " << c;
    EXPECT_EQ(tm->mPrimitiveTypes, unsigned(aiPrimitiveType_TRIANGLE));
    // No normals in the mesh or switched off: none written.
    EXPECT_FALSE(kept->scene->mMeshes[0]->HasNormals());
    ExportOptions no_n = o;
    no_n.normals = false;
    EXPECT_FALSE(Build(grid, FileAsset(), no_n)->scene->mMeshes[0]->HasNormals());
    // A degenerate normal is written as (0, 0, 1).
    SharedMesh flat = pent;
    SetNormals(flat, 0, 0, 0);
    const aiVector3D n = Build(flat, FileAsset(), o)->scene->mMeshes[0]->mNormals[0];
    EXPECT_EQ(n, aiVector3D(0, 0, 1));
    // The axis turn and scale reach the positions.
    MeshAsset turned = FileAsset();
    turned.converted_to_z_up = 1;
    turned.applied_scale = 0.5f;
    SharedMesh one = plyra::test::MakeMesh({1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0, 1, 2}});
    EXPECT_EQ(Build(one, turned, o)->scene->mMeshes[0]->mVertices[0], aiVector3D(2, 6, -4));
    // Nothing to write.
    SharedMesh line = plyra::test::MakeMesh({0, 0, 0, 1, 0, 0}, {{0, 1}});
    EXPECT_FALSE(Build(line, FileAsset(), o)->scene);
    TempDir dir;
    const Exported e = ExportTo(dir / "none.fbx", line, FileAsset(), o);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.error, "No exportable polygons produced.");
    EXPECT_FALSE(fs::exists(dir / "none.fbx"));
}

TEST(FbxExport, ChannelsNamesAndMaterials) {
    const ExportOptions o = Fbx();
    // Ten sets with all channels on give eight, named after their sets.
    SharedMesh ten = plyra::test::MakeGrid(2, 1);
    SplitIntoObjects(ten, 2, 1, 1, 10);
    auto s = Build(ten, FileAsset(), o);
    const aiMesh* me = s->scene->mMeshes[0];
    EXPECT_EQ(me->GetNumUVChannels(), 8u);
    EXPECT_STREQ(me->GetTextureCoordsName(0)->C_Str(), "UVMap");
    EXPECT_STREQ(me->GetTextureCoordsName(7)->C_Str(), "Set7");
    EXPECT_FLOAT_EQ(me->mTextureCoords[3][0].x, 0.375f);

    // One channel by mesh-wide index: 5 names no channel, so the object's
    // active set (1) is written.
    SharedMesh two = plyra::test::MakeGrid(2, 1);
    SplitIntoObjects(two, 2, 1, 1, 2);
    two.objects[0].active_uv_set = 1;
    two.uvs.assign(2ull * two.L, 0.125f);  // the live UVs are the active set's
    ExportOptions one = o;
    one.all_uv_channels = false;
    one.uv_set_index = 5;
    auto s2 = Build(two, FileAsset(), one);
    ASSERT_EQ(s2->scene->mMeshes[0]->GetNumUVChannels(), 1u);
    EXPECT_STREQ(s2->scene->mMeshes[0]->GetTextureCoordsName(0)->C_Str(), "Set1");
    EXPECT_FLOAT_EQ(s2->scene->mMeshes[0]->mTextureCoords[0][0].x, 0.125f);

    // No sets and no live UVs: no texture coordinates.
    SharedMesh bare = plyra::test::MakeGrid(2, 1, {.uvs = false});
    bare.uvs.clear();
    EXPECT_EQ(Build(bare, FileAsset(), o)->scene->mMeshes[0]->GetNumUVChannels(), 0u);

    // Materials: off gives "DefaultMaterial" for all; an index beyond the
    // list uses material 0; an empty object name becomes "Mesh_" + k.
    SharedMesh grid = plyra::test::MakeGrid(4, 1);
    SplitIntoObjects(grid, 4, 1, 2, 1);
    grid.objects[0].material_index = 9;
    grid.objects[1].material_index = 1;
    grid.objects[1].name = "";
    MeshAsset asset = FileAsset();
    asset.materials.resize(2);
    asset.materials[0].name = "";
    asset.materials[1].name = "Blue";
    auto sm = Build(grid, asset, o);
    ASSERT_EQ(sm->scene->mNumMaterials, 2u);
    aiString name;
    sm->scene->mMaterials[0]->Get(AI_MATKEY_NAME, name);
    EXPECT_STREQ(name.C_Str(), "Material_0");
    EXPECT_EQ(sm->scene->mMeshes[0]->mMaterialIndex, 0u);
    EXPECT_EQ(sm->scene->mMeshes[1]->mMaterialIndex, 1u);
    EXPECT_STREQ(sm->scene->mMeshes[1]->mName.C_Str(), "Mesh_1");
    EXPECT_STREQ(sm->scene->mRootNode->mChildren[1]->mName.C_Str(), "Mesh_1");
    ExportOptions off = o;
    off.materials = false;
    auto so = Build(grid, asset, off);
    ASSERT_EQ(so->scene->mNumMaterials, 1u);
    so->scene->mMaterials[0]->Get(AI_MATKEY_NAME, name);
    EXPECT_STREQ(name.C_Str(), "DefaultMaterial");
    for (unsigned i = 0; i < so->scene->mNumMeshes; ++i) EXPECT_EQ(so->scene->mMeshes[i]->mMaterialIndex, 0u);
    int32_t up = 0;
    double unit = 0;
    EXPECT_TRUE(so->scene->mMetaData->Get("UpAxis", up));
    EXPECT_TRUE(so->scene->mMetaData->Get("UnitScaleFactor", unit));
    EXPECT_EQ(so->scene->mMetaData->mNumProperties, 7u);

    // Per-polygon materials inside one object: one mesh per material under
    // the object's node, each welded on its own.
    SharedMesh mixed = plyra::test::MakeGrid(4, 1);
    SplitIntoObjects(mixed, 4, 1, 1, 1);
    SetMaterialIds(mixed, {0, 1, 0, 1});
    auto sx = Build(mixed, asset, o);
    ASSERT_EQ(sx->scene->mNumMeshes, 2u);
    ASSERT_EQ(sx->scene->mRootNode->mNumChildren, 1u);
    EXPECT_EQ(sx->scene->mRootNode->mChildren[0]->mNumMeshes, 2u);
    EXPECT_EQ(sx->scene->mMeshes[0]->mNumFaces, 2u);
    EXPECT_EQ(sx->scene->mMeshes[1]->mMaterialIndex, 1u);
    EXPECT_STREQ(sx->scene->mMeshes[1]->mName.C_Str(), "Strip0_Blue");
    EXPECT_EQ(sx->scene->mMeshes[0]->mNumVertices, 8u);  // two separate quads
    TempDir dir;
    const Exported e = ExportTo(dir / "mixed.fbx", mixed, asset, o);
    ASSERT_TRUE(e.ok) << e.error;
    Assimp::Importer imp;
    const aiScene* back = imp.ReadFileFromMemory(e.bytes.data(), e.bytes.size(), 0, "fbx");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mNumMeshes, 2u);
}

namespace {

// The numbers of the first ASCII array named `name` ("Vertices: *N {a: ...}"),
// read as floats by a correctly rounding parser.
std::vector<float> AsciiArray(const std::string& text, const std::string& name) {
    std::vector<float> out;
    const size_t at = text.find(name + ": *");
    if (at == std::string::npos) return out;
    size_t p = text.find("a:", at);
    const size_t end = text.find('}', at);
    if (p == std::string::npos || end == std::string::npos) return out;
    p += 2;
    while (p < end) {
        while (p < end && (text[p] == ' ' || text[p] == ',' || text[p] == '\n' || text[p] == '\t')) ++p;
        if (p >= end) break;
        float x = 0;
        const auto r = std::from_chars(text.data() + p, text.data() + end, x);
        if (r.ec != std::errc()) return {};
        out.push_back(x);
        p = size_t(r.ptr - text.data());
    }
    return out;
}

}  // namespace

// The ASCII file's arrays hold the shortest text of the very floats we wrote:
// tiny, huge and many-digit values included. Six fixed decimals turned 1e-7
// into 0, rounded the rest, and made the serialiser fail on 1e30.
TEST(FbxExport, AsciiArraysHoldTheShortestTextOfTheSameFloats) {
    TempDir dir;
    const std::vector<float> pos = {1e-7f, 0.1f,      5e19f,  1.0f / 3.0f, -123.456789f, 2.5e-12f,
                                    7.0f,  -3e-30f,   1e30f,  0.7654321f,  -0.0001234f,  42.0f};
    const std::vector<float> uvs = {1e-7f, 0.123456789f, 0.999999f, 3.3e-9f, 0.5f, 0.7071068f, 0.25f, 1e-3f};
    SharedMesh m = plyra::test::MakeMesh(pos, {{0, 1, 2, 3}}, uvs);
    const fs::path file = dir / "exact.fbx";
    const Exported e = ExportTo(file, m, FileAsset(), Fbx(MeshExportFormat::FbxAscii));
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(e.bytes.find("0.000000,"), std::string::npos) << "no six-decimal numbers remain";
    EXPECT_NE(e.bytes.find("5e+19"), std::string::npos);
    EXPECT_EQ(AsciiArray(e.bytes, "Vertices"), pos);
    EXPECT_EQ(AsciiArray(e.bytes, "UV"), uvs);
    // Assimp reads the file back; its number parser works in single
    // precision and may land one unit in the last place away.
    Assimp::Importer imp;
    const aiScene* sc = imp.ReadFileFromMemory(e.bytes.data(), e.bytes.size(), 0, "fbx");
    ASSERT_NE(sc, nullptr) << imp.GetErrorString();
    ASSERT_EQ(sc->mNumMeshes, 1u);
    const aiMesh* me = sc->mMeshes[0];
    ASSERT_EQ(me->mNumVertices, 4u);
    ASSERT_NE(me->mTextureCoords[0], nullptr);
    auto near = [](float got, float want) { return std::fabs(got - want) <= 2.0f * std::fabs(want) * 1.2e-7f; };
    for (unsigned i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(near(me->mVertices[i][k], pos[3 * i + k])) << i << " " << k;
        for (int k = 0; k < 2; ++k)
            EXPECT_TRUE(near(me->mTextureCoords[0][i][k], uvs[2 * i + k])) << i << " " << k;
    }
}
