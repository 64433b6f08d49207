// FBX fixtures are written at test time with Assimp's ASCII FBX exporter
// (its binary exporter writes files its own importer rejects), patched as
// text where a test needs other axes or units; real files come from
// Debian's assimp-testmodels package.
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <tuple>

#include "diag/user_paths.h"
#include "io/asset_transfer.h"
#include "io/mesh_io_manager.h"
#include "io/fbx_reader.h"
#include "io_test_util.h"
#include "platform/platform_io.h"

using namespace vesk_uv::io;
using io_test::TempDir;
using io_test::WriteFile;

namespace {

// One mesh of a test scene, which BuildFbx turns into an aiMesh. A field left at its default gives
// a mesh with one UV set, written normals and the first material, so a test states just what it
// varies.
struct MeshDesc {
    std::string name;
    std::vector<aiVector3D> verts;
    // Each inner list is one face, as indices into verts. The length is not checked, and a
    // two-entry list is how the tests make a face that is no polygon.
    std::vector<std::vector<unsigned>> faces;
    int uv_sets = 1;
    bool normals = true;
    // Index into SceneDesc::materials, copied to the aiMesh without a range check.
    unsigned material = 0;
};
struct NodeDesc {
    std::string name;
    aiMatrix4x4 transform;
    // Indices into SceneDesc::meshes. Two nodes may name the same mesh, which then appears once
    // under each of them.
    std::vector<unsigned> meshes;
};
struct SceneDesc {
    std::vector<MeshDesc> meshes;
    std::vector<NodeDesc> nodes;
    // Must hold at least one entry when embedded_png is set, because BuildFbx then attaches the
    // texture to material 0.
    std::vector<std::string> materials{"Mat"};
    std::string embedded_png;  // when set, material 0's albedo is "*0"
    // Pairs of (text to find, replacement), applied in order to the exported FBX text. A pair
    // whose text is not found fails the test, so a change in the exporter's formatting shows up
    // here and does not silently leave the default setting in place.
    std::vector<std::pair<std::string, std::string>> patches;
};

// Builds an aiScene by hand, exports it as ASCII FBX into memory, applies the text patches and
// returns the result. If the export fails, it records a test failure with the exporter's message
// and returns an empty string. Callers must pass consistent indices, as nothing here checks them.
std::string BuildFbx(const SceneDesc& desc) {
    // The scene owns all that is hung on it below: materials, textures, meshes and the node tree.
    // That is why the arrays are raw allocations with no matching delete, apart from the one
    // delete of the scene.
    aiScene* s = new aiScene();
    s->mRootNode = new aiNode("RootNode");
    s->mNumMaterials = static_cast<unsigned>(desc.materials.size());
    s->mMaterials = new aiMaterial*[s->mNumMaterials];
    for (unsigned i = 0; i < s->mNumMaterials; ++i) {
        s->mMaterials[i] = new aiMaterial();
        aiString n(desc.materials[i]);
        s->mMaterials[i]->AddProperty(&n, AI_MATKEY_NAME);
        // Red tells the materials apart: 0.1 for material 0, 0.2 for material 1. Blue lies above 1
        // so that a test can see the reader clamp it.
        aiColor3D c(0.1f * static_cast<float>(i + 1), 0.5f, 2.0f);
        s->mMaterials[i]->AddProperty(&c, 1, AI_MATKEY_COLOR_DIFFUSE);
    }
    if (!desc.embedded_png.empty()) {
        aiString t("*0");
        s->mMaterials[0]->AddProperty(&t, AI_MATKEY_TEXTURE_DIFFUSE(0));
        s->mNumTextures = 1;
        s->mTextures = new aiTexture*[1];
        aiTexture* tx = s->mTextures[0] = new aiTexture();
        tx->mWidth = static_cast<unsigned>(desc.embedded_png.size());
        // A height of 0 is Assimp's sign for a compressed image. The width then holds the size of
        // the data in bytes, not a number of pixels, and the format hint names the encoding.
        tx->mHeight = 0;
        auto* bytes = new unsigned char[desc.embedded_png.size()];
        std::memcpy(bytes, desc.embedded_png.data(), desc.embedded_png.size());
        tx->pcData = reinterpret_cast<aiTexel*>(bytes);
        std::strcpy(tx->achFormatHint, "png");
        tx->mFilename = "albedo.png";
    }
    s->mNumMeshes = static_cast<unsigned>(desc.meshes.size());
    s->mMeshes = new aiMesh*[s->mNumMeshes];
    for (unsigned i = 0; i < s->mNumMeshes; ++i) {
        const MeshDesc& ms = desc.meshes[i];
        aiMesh* m = s->mMeshes[i] = new aiMesh();
        m->mName = ms.name;
        // The flags are the same whatever faces the mesh has, so even a mesh of two-corner faces
        // is labelled as polygons.
        m->mPrimitiveTypes = aiPrimitiveType_POLYGON | aiPrimitiveType_TRIANGLE;
        m->mMaterialIndex = ms.material;
        m->mNumVertices = static_cast<unsigned>(ms.verts.size());
        m->mVertices = new aiVector3D[m->mNumVertices];
        std::copy(ms.verts.begin(), ms.verts.end(), m->mVertices);
        if (ms.normals) {
            m->mNormals = new aiVector3D[m->mNumVertices];
            // Normals are +Z whatever the geometry, so tests that check normals use faces lying in
            // a plane of constant z and running counter-clockwise seen from +Z.
            for (unsigned v = 0; v < m->mNumVertices; ++v) m->mNormals[v] = aiVector3D(0, 0, 1);
        }
        for (int set = 0; set < ms.uv_sets; ++set) {
            m->mTextureCoords[set] = new aiVector3D[m->mNumVertices];
            m->mNumUVComponents[set] = 2;
            // UVs follow from the position: u = x * (set + 1) / 4 and v = y / 4. At x = 1, set 0
            // has u = 0.25 and set 1 has u = 0.5, so a test can tell from a value which set it
            // came from.
            for (unsigned v = 0; v < m->mNumVertices; ++v)
                m->mTextureCoords[set][v] = aiVector3D(ms.verts[v].x * (set + 1) * 0.25f, ms.verts[v].y * 0.25f, 0);
        }
        m->mNumFaces = static_cast<unsigned>(ms.faces.size());
        m->mFaces = new aiFace[m->mNumFaces];
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
            m->mFaces[f].mNumIndices = static_cast<unsigned>(ms.faces[f].size());
            m->mFaces[f].mIndices = new unsigned[ms.faces[f].size()];
            std::copy(ms.faces[f].begin(), ms.faces[f].end(), m->mFaces[f].mIndices);
        }
    }
    std::vector<aiNode*> children;
    for (const NodeDesc& ns : desc.nodes) {
        aiNode* n = new aiNode(ns.name);
        n->mTransformation = ns.transform;
        n->mNumMeshes = static_cast<unsigned>(ns.meshes.size());
        n->mMeshes = new unsigned[ns.meshes.size()];
        std::copy(ns.meshes.begin(), ns.meshes.end(), n->mMeshes);
        children.push_back(n);
    }
    // Besides taking over the child pointers, addChildren sets the parent of each node. The local
    // vector may go away afterwards, since the root keeps its own array of pointers.
    s->mRootNode->addChildren(static_cast<unsigned>(children.size()), children.data());
    Assimp::Exporter ex;
    const aiExportDataBlob* blob = ex.ExportToBlob(s, "fbxa");
    // The blob belongs to the exporter, not to the scene, so the scene can be deleted before the
    // blob is read. The blob in turn is gone once ex is destroyed, which is why its bytes are
    // copied into text.
    delete s;
    EXPECT_NE(blob, nullptr) << ex.GetErrorString();
    if (!blob) return {};
    std::string text(static_cast<const char*>(blob->data), blob->size);
    for (const auto& [from, to] : desc.patches) {
        // The search starts from the top for each patch and replaces the first match alone. A
        // later patch therefore sees the text as changed by the earlier ones.
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// Unit square, counter-clockwise seen from +Z, which agrees with the normals BuildFbx writes.
// Corner 1 is the one with x = 1 and y = 0, and the UV and material tests recognise it by that.
const std::vector<aiVector3D> kQuad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// Scene with one mesh under one node. The names stay "QuadMesh" and "QuadNode" for other shapes
// too. Tests add further meshes from index 1 on, since index 0 is taken.
SceneDesc OneNode(std::vector<aiVector3D> verts, std::vector<std::vector<unsigned>> faces, aiMatrix4x4 t = {}) {
    SceneDesc s;
    s.meshes.push_back({"QuadMesh", std::move(verts), std::move(faces)});
    s.nodes.push_back({"QuadNode", t, {0}});
    return s;
}

// Base options for the tests. With the conversion to Z-up off, a Y-up file keeps its coordinates,
// so results can be compared directly with the positions put into the scene.
ImportOptions Opt() {
    ImportOptions o;
    o.convert_to_z_up = 0;
    return o;
}

struct Loaded {
    bool ok = false;
    MeshAsset asset;
};

// Writes the text to a file and runs the reader on it in this process. The asset is returned on
// failure too, so that tests can look at its error. A second call with the same directory and name
// replaces the file. The 7 is the mesh id, which QuadFannedOrKept expects to find in the result.
Loaded Load(const TempDir& dir, const std::string& text, const ImportOptions& o = Opt(), const std::string& name = "m.fbx") {
    WriteFile(dir / name, text);
    Loaded r;
    r.ok = LoadFbxWithAssimp(dir / name, o, r.asset, 7);
    return r;
}

// Resolves each polygon corner to its position, in corner order. Comparing these and not the
// vertex array keeps the tests independent of how welding numbers the vertices.
std::vector<aiVector3D> LoopPositions(const SharedMesh& m) {
    std::vector<aiVector3D> out;
    for (int32_t v : *m.loop_verts) out.emplace_back((*m.positions)[3 * v], (*m.positions)[3 * v + 1], (*m.positions)[3 * v + 2]);
    return out;
}

void ExpectPositions(const std::vector<aiVector3D>& got, const std::vector<aiVector3D>& want, const char* what) {
    // A fatal check leaves this function alone, not the calling test. It is needed because the
    // loop indexes want by the size of got.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-5f) << what << " loop " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-5f) << what << " loop " << i;
        EXPECT_NEAR(got[i].z, want[i].z, 1e-5f) << what << " loop " << i;
    }
}

// Write callback for stb_image_write, with ctx pointing to the std::string that collects the PNG.
// It appends, so the data may arrive in more than one piece.
void AppendBytes(void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

bool HasPrefix(const std::vector<std::string>& msgs, const std::string& p) {
    // Searching backwards from position 0 can match at the very start or not at all, which makes
    // rfind a prefix test. An empty list gives false.
    for (const auto& m : msgs)
        if (m.rfind(p, 0) == 0) return true;
    return false;
}

}  // namespace

TEST(FbxReader, QuadFannedOrKept) {
    TempDir dir;
    const std::string text = BuildFbx(OneNode(kQuad, {{0, 1, 2, 3}}));
    auto keep = Load(dir, text);
    // Fatal because the lines below dereference the mesh arrays, which a failed load may not have
    // filled.
    ASSERT_TRUE(keep.ok) << keep.asset.error;
    EXPECT_EQ(*keep.asset.mesh.poly_sizes, (std::vector<int32_t>{4}));
    ExpectPositions(LoopPositions(keep.asset.mesh), kQuad, "keep");
    EXPECT_EQ(keep.asset.mesh.V, 4u);
    EXPECT_EQ(keep.asset.mesh.E, 4u);
    EXPECT_EQ(keep.asset.mesh.mesh_id, 7u);
    EXPECT_TRUE(HasPrefix(keep.asset.messages, "Assimp loaded '" + (dir / "m.fbx").string() + "' (1 mesh(es), 1 material(s))"));

    ImportOptions fan = Opt();
    // With polygons not kept, the quad becomes a fan around its first corner: 0-1-2 and 0-2-3.
    fan.keep_polygons = 0;
    auto tri = Load(dir, text, fan);
    ASSERT_TRUE(tri.ok);
    EXPECT_EQ(*tri.asset.mesh.poly_sizes, (std::vector<int32_t>{3, 3}));
    ExpectPositions(LoopPositions(tri.asset.mesh), {kQuad[0], kQuad[1], kQuad[2], kQuad[0], kQuad[2], kQuad[3]}, "fan");
}

TEST(FbxReader, NegativeScaleReversesWinding) {
    TempDir dir;
    // Scale x by -1, then move by 5, so x becomes 5 - x: corner 0 lands at x = 5 and corner 1 at x
    // = 4. The negative determinant turns a counter-clockwise polygon into a clockwise one unless
    // its corners are reversed.
    aiMatrix4x4 mirror(aiVector3D(-1, 1, 1), aiQuaternion(), aiVector3D(5, 0, 0));
    const std::string text = BuildFbx(OneNode(kQuad, {{0, 1, 2, 3}}, mirror));
    auto on = Load(dir, text);
    ASSERT_TRUE(on.ok) << on.asset.error;
    auto X = [](const aiVector3D& p) { return aiVector3D(5 - p.x, p.y, p.z); };
    // The reversal keeps the first corner in place and runs the others backwards: 0, 1, 2, 3
    // becomes 0, 3, 2, 1.
    ExpectPositions(LoopPositions(on.asset.mesh), {X(kQuad[0]), X(kQuad[3]), X(kQuad[2]), X(kQuad[1])}, "mirrored");
    // The corner normals follow the mirror through the normal matrix: the
    // file's +Z stays +Z, so the reversed polygon still faces its normal.
    EXPECT_FLOAT_EQ((*on.asset.mesh.loop_normals)[2], 1.0f);
    EXPECT_FLOAT_EQ(on.asset.sub_mesh_nodes[0].transform[0], -1.0f);
    // The stored matrix runs row by row, so entry 0 is the x scale and entry 3 the x translation.
    EXPECT_FLOAT_EQ(on.asset.sub_mesh_nodes[0].transform[3], 5.0f);

    ImportOptions fan = Opt();
    fan.keep_polygons = 0;
    auto tri = Load(dir, text, fan);
    ASSERT_TRUE(tri.ok);
    // The fan is taken from the reversed polygon 0, 3, 2, 1, which gives 0-3-2 and 0-2-1. Both
    // triangles keep the corrected winding.
    ExpectPositions(LoopPositions(tri.asset.mesh), {X(kQuad[0]), X(kQuad[3]), X(kQuad[2]), X(kQuad[0]), X(kQuad[2]), X(kQuad[1])},
                    "mirrored fan");

    ImportOptions off = Opt();
    off.apply_node_transforms = 0;
    auto raw = Load(dir, text, off);
    ASSERT_TRUE(raw.ok);
    // Without node transforms there is no mirror to make up for, so the corner order stays as in
    // the file. The node record then holds an identity scale and not the file's -1.
    ExpectPositions(LoopPositions(raw.asset.mesh), kQuad, "no transforms");
    EXPECT_FLOAT_EQ(raw.asset.sub_mesh_nodes[0].transform[0], 1.0f);
}

TEST(FbxReader, WeldingPerNodeOnly) {
    TempDir dir;
    // Two triangles with their own corners; two share an edge, one corner is
    // at -0.0 against +0.0, one is close to another but not equal (the
    // ASCII fixture keeps six decimals, so "close" is 1e-6 here).
    const float next = 1.000001f;
    // The repeats are corner 3 (-0.0 equals corner 0) and corner 4 (equals corner 2). Corner 6 at
    // x = 1.000001 must stay apart from corner 1 at x = 1, since welding goes by equality and not
    // by a tolerance. That leaves 9 - 2 = 7 positions.
    SceneDesc s = OneNode({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-0.0f, 0, 0}, {1, 1, 0}, {0, 1, 0}, {next, 0, 0}, {2, 0, 0}, {2, 1, 0}},
                          {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
    // The second node uses the same mesh with an identity transform, so its positions equal those
    // of the first node exactly. Any welding across nodes would bring V below 14.
    s.nodes.push_back({"Second", aiMatrix4x4(), {0}});
    auto r = Load(dir, BuildFbx(s));
    ASSERT_TRUE(r.ok) << r.asset.error;
    const SharedMesh& m = r.asset.mesh;
    ASSERT_EQ(m.objects.size(), 2u);
    // 9 corners -> 7 distinct positions per node; nodes never weld together.
    EXPECT_EQ(m.objects[0].vert_count, 7u);
    EXPECT_EQ(m.objects[1].vert_count, 7u);
    EXPECT_EQ(m.objects[1].vert_first, 7u);
    EXPECT_EQ(m.V, 14u);
    EXPECT_EQ(m.objects[1].name, "Second");
    // The two joined triangles have 3 + 3 - 1 = 5 edges, and the third, which touches neither
    // after exact welding, adds 3.
    EXPECT_EQ(m.objects[0].edge_count, 8u);  // triangles 1 and 2 share their diagonal
}

TEST(FbxReader, LargeNodeWeldsLikeSmallOnes) {
    // A 120 x 100 grid of quads: 48,000 corners on 12,221 positions, above
    // the serial welding size, and the same for any thread count.
    SceneDesc s;
    MeshDesc ms{"Grid", {}, {}};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x) {
            const unsigned b = static_cast<unsigned>(ms.verts.size());
            // Each quad brings its own four corners, so an inner grid point occurs four times in
            // the file and has to be welded back into one.
            ms.verts.insert(ms.verts.end(), {aiVector3D(x, y, 0), aiVector3D(x + 1, y, 0), aiVector3D(x + 1, y + 1, 0), aiVector3D(x, y + 1, 0)});
            ms.faces.push_back({b, b + 1, b + 2, b + 3});
        }
    s.meshes.push_back(ms);
    s.nodes.push_back({"GridNode", aiMatrix4x4(), {0}});
    TempDir dir;
    const std::string text = BuildFbx(s);
    std::vector<MeshAsset> runs;
    const int saved = omp_get_max_threads();
    // The run with one thread is the reference for the run with six.
    for (int t : {1, 6}) {
        omp_set_num_threads(t);
        auto r = Load(dir, text);
        ASSERT_TRUE(r.ok);
        runs.push_back(std::move(r.asset));
    }
    omp_set_num_threads(saved);
    const SharedMesh& m = runs[0].mesh;
    EXPECT_EQ(m.V, 121u * 101u);
    // 120 edges in each of 101 rows and 121 in each of 100 columns: 12,120 + 12,100 = 24,220. An
    // unwelded point would leave doubled edges and a higher count.
    EXPECT_EQ(m.E, 120u * 101u + 121u * 100u);
    std::set<std::tuple<float, float, float>> distinct;
    for (uint32_t v = 0; v < m.V; ++v) distinct.insert({(*m.positions)[3 * v], (*m.positions)[3 * v + 1], (*m.positions)[3 * v + 2]});
    // The right V alone could hide one missed weld and one wrong one. No position occurring twice
    // rules that out.
    EXPECT_EQ(distinct.size(), m.V);
    // Exact comparison, order included: the numbering of vertices and edges must not depend on
    // which thread gets to a corner first.
    EXPECT_EQ(*runs[1].mesh.positions, *m.positions);
    EXPECT_EQ(*runs[1].mesh.loop_verts, *m.loop_verts);
    EXPECT_EQ(*runs[1].mesh.edges, *m.edges);
}

TEST(FbxReader, UvSets) {
    TempDir dir;
    SceneDesc two = OneNode(kQuad, {{0, 1, 2, 3}});
    two.meshes[0].uv_sets = 2;
    const std::string text = BuildFbx(two);
    auto r = Load(dir, text);
    ASSERT_TRUE(r.ok);
    const MeshObjectSlice& o = r.asset.mesh.objects[0];
    ASSERT_EQ(o.uv_sets.size(), 2u);
    EXPECT_EQ(o.uv_sets[0].name, "UV0");  // Assimp does not return FBX set names
    EXPECT_EQ(o.uv_sets[1].name, "UV1");
    EXPECT_EQ(o.uv_sets[0].is_render_set, 1);
    EXPECT_FLOAT_EQ(o.uv_sets[1].uvs[2], 0.5f);  // corner 1 at x = 1, set 1 scales u by 0.5
    // The mesh-level array carries the render set, here set 0: corner 1 has u = 0.25 where set 1
    // has 0.5. Index 2 is the u of the second corner, with two floats per corner.
    EXPECT_FLOAT_EQ(r.asset.mesh.uvs[2], 0.25f);
    EXPECT_EQ(r.asset.mesh.has_uvs, 1);
    EXPECT_EQ(r.asset.mesh.uv_channels.size(), 2u);

    ImportOptions one = Opt();
    one.max_uv_sets = 1;
    auto r1 = Load(dir, text, one);
    ASSERT_TRUE(r1.ok);
    EXPECT_EQ(r1.asset.mesh.objects[0].uv_sets.size(), 1u);

    SceneDesc none = OneNode(kQuad, {{0, 1, 2, 3}});
    none.meshes[0].uv_sets = 0;
    none.meshes[0].normals = false;
    auto r0 = Load(dir, BuildFbx(none));
    ASSERT_TRUE(r0.ok) << r0.asset.error;
    const MeshObjectSlice& o0 = r0.asset.mesh.objects[0];
    ASSERT_EQ(o0.uv_sets.size(), 1u);
    EXPECT_EQ(o0.uv_sets[0].name, "UV0");
    // A mesh without UVs still gets one set, with 4 corners * 2 floats all zero, so code that
    // reads uv_sets[0] has something to read. It is has_uvs = 0 that tells this filler from real
    // UVs.
    EXPECT_EQ(o0.uv_sets[0].uvs, std::vector<float>(8, 0.0f));
    EXPECT_EQ(r0.asset.mesh.has_uvs, 0);
    // Missing normals are generated: the quad faces +Z.
    EXPECT_NEAR((*r0.asset.mesh.loop_normals)[2], 1.0f, 1e-6f);
}

TEST(FbxReader, MaterialsPerFaceAndNames) {
    TempDir dir;
    SceneDesc s;
    s.materials = {"Red", "Blue"};
    // The two triangles split the quad. "A" has corners 0, 1, 2 and material 1 (Blue), "B" has
    // corners 0, 2, 3 and material 0 (Red). The material order is thus the reverse of the mesh
    // order, and mixing up the two indices would be noticed.
    s.meshes.push_back({"A", kQuad, {{0, 1, 2}}, 1, true, 1});
    s.meshes.push_back({"B", kQuad, {{0, 2, 3}}, 1, true, 0});
    // An empty node name, to check at the end of the test that objects get a name all the same.
    s.nodes.push_back({"", aiMatrix4x4(), {0, 1}});
    auto r = Load(dir, BuildFbx(s));
    ASSERT_TRUE(r.ok) << r.asset.error;
    ASSERT_EQ(r.asset.materials.size(), 2u);
    // Materials are matched by name, so the test does not depend on the order in which the reader
    // returns them.
    for (const MaterialAsset& mat : r.asset.materials) {
        // Diffuse (0.1 * (i + 1), 0.5, 2.0) in the file: blue clamped to 1.
        EXPECT_FLOAT_EQ(mat.base_color[0], mat.name == "Red" ? 0.1f : 0.2f) << mat.name;
        EXPECT_FLOAT_EQ(mat.base_color[2], 1.0f);
    }
    const SharedMesh& m = r.asset.mesh;
    ASSERT_EQ(m.P, 2u);
    // Each polygon carries the material of the mesh it came from.
    const auto& pos = *m.positions;
    uint64_t l = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        bool has_x1 = false;
        // Corner (1, 0) belongs to triangle "A" alone, so finding it marks the Blue polygon
        // whatever order the polygons come in. The counter l runs on across polygons, because
        // loop_verts is one flat list.
        for (int k = 0; k < (*m.poly_sizes)[p]; ++k, ++l) has_x1 |= pos[3 * (*m.loop_verts)[l]] == 1.0f && pos[3 * (*m.loop_verts)[l] + 1] == 0.0f;
        EXPECT_EQ(r.asset.materials[(*m.poly_material_ids)[p]].name, has_x1 ? "Blue" : "Red");
    }
    for (const MeshObjectSlice& o : m.objects) EXPECT_FALSE(o.name.empty());
}

TEST(FbxReader, UnitsAndAxes) {
    TempDir dir;
    // Three different coordinates in the first corner, so that a swapped axis or a wrong sign
    // changes the result.
    const std::vector<aiVector3D> tri = {{1, 2, 3}, {2, 2, 3}, {1, 3, 3}};
    // The closing newline pins the whole value: the pattern matches 1 but would not match a longer
    // number starting with 1. The leading quote keeps it from matching inside a longer property
    // name.
    const std::string usf = "\"UnitScaleFactor\", \"double\", \"Number\", \"\", 1\n";
    // One import setting with its expected outcome: the patches go into the file, z_up and unit
    // into the options, and the rest is compared with the loaded asset.
    struct Case {
        std::vector<std::pair<std::string, std::string>> patches;
        uint8_t z_up, unit;
        aiVector3D want;
        float unit_factor;
        int up_axis;
    };
    const std::string up = "\"UpAxis\", \"int\", \"Integer\", \"\", 1\n";
    const std::string front = "\"FrontAxis\", \"int\", \"Integer\", \"\", 2\n";
    const std::string fsign = "\"FrontAxisSign\", \"int\", \"Integer\", \"\", 1\n";
    const auto zup_file = std::vector<std::pair<std::string, std::string>>{
        {up, "\"UpAxis\", \"int\", \"Integer\", \"\", 2\n"},
        {front, "\"FrontAxis\", \"int\", \"Integer\", \"\", 1\n"},
        {fsign, "\"FrontAxisSign\", \"int\", \"Integer\", \"\", -1\n"}};
    // Y-up to Z-up maps (x, y, z) to (x, -z, y), so (1, 2, 3) becomes (1, -3, 2). The way back is
    // (x, z, -y), giving (1, 3, -2). Unit scaling multiplies by factor / 100: a factor of 1 turns
    // 1 into 0.01, and a factor of 100 leaves it at 1.
    const Case cases[] = {
        {{}, 0, 0, {1, 2, 3}, 1.0f, 1},
        {{}, 1, 0, {1, -3, 2}, 1.0f, 1},                                      // Y-up file to Z-up
        {{}, 0, 1, {0.01f, 0.02f, 0.03f}, 1.0f, 1},                           // centimetres
        {{{usf, "\"UnitScaleFactor\", \"double\", \"Number\", \"\", 100\n"}}, 0, 1, {1, 2, 3}, 100.0f, 1},  // metres
        {zup_file, 1, 0, {1, 2, 3}, 1.0f, 2},                                 // a Z-up file stays
        {zup_file, 0, 0, {1, 3, -2}, 1.0f, 2},                                // and converts to Y-up
    };
    for (const Case& c : cases) {
        SceneDesc s = OneNode(tri, {{0, 1, 2}});
        s.patches = c.patches;
        ImportOptions o = Opt();
        o.convert_to_z_up = c.z_up;
        o.apply_unit_scale = c.unit;
        auto r = Load(dir, BuildFbx(s), o);
        ASSERT_TRUE(r.ok) << r.asset.error;
        ExpectPositions({LoopPositions(r.asset.mesh)[0]}, {c.want}, "known point");
        // The asset reports the factor as it stands in the file, not the scale applied: the metres
        // case reports 100 while its positions are unchanged.
        EXPECT_FLOAT_EQ(r.asset.unit_scale_factor, c.unit_factor);
        EXPECT_EQ(r.asset.up_axis, c.up_axis);
        // Follows the option and not whether the axes had to be turned: it is 1 even for the file
        // that was Z-up already.
        EXPECT_EQ(r.asset.converted_to_z_up, c.z_up);
        // The winding is kept: the basis changes are rotations.
        const auto& n = *r.asset.mesh.loop_normals;
        // The file's normal (0, 0, 1) goes through the same maps as the positions: to (0, -1, 0)
        // for Y-up to Z-up, to (0, 1, 0) for Z-up to Y-up, and unchanged in the other cases.
        const aiVector3D file_normal = c.z_up && c.up_axis == 1 ? aiVector3D(0, -1, 0)
                                       : (!c.z_up && c.up_axis == 2) ? aiVector3D(0, 1, 0) : aiVector3D(0, 0, 1);
        EXPECT_NEAR(n[0], file_normal.x, 1e-6f);
        EXPECT_NEAR(n[1], file_normal.y, 1e-6f);
        EXPECT_NEAR(n[2], file_normal.z, 1e-6f);
    }
}

TEST(FbxReader, EmbeddedPng) {
    // Four different pixels with differing channels, so flipped rows or swapped channels would not
    // compare equal.
    std::vector<unsigned char> px = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255};
    std::string png;
    stbi_write_png_to_func(AppendBytes, &png, 2, 2, 4, px.data(), 8);
    SceneDesc s = OneNode(kQuad, {{0, 1, 2, 3}});
    s.embedded_png = png;
    TempDir dir;
    const std::string text = BuildFbx(s);
    auto r = Load(dir, text);
    ASSERT_TRUE(r.ok) << r.asset.error;
    const MaterialAsset& m = r.asset.materials[0];
    EXPECT_EQ(m.has_albedo_map, 1);
    EXPECT_TRUE(m.albedo.embedded);
    EXPECT_EQ(m.albedo.width, 2u);
    EXPECT_EQ(m.albedo.rgba8, std::vector<uint8_t>(px.begin(), px.end()));
    EXPECT_TRUE(HasPrefix(r.asset.messages, "Decoded embedded compressed sRGB texture: "));

    ImportOptions no = Opt();
    // Same file, textures switched off: the import still succeeds and the albedo has no pixels.
    no.load_textures = 0;
    auto r2 = Load(dir, text, no);
    ASSERT_TRUE(r2.ok);
    EXPECT_TRUE(r2.asset.materials[0].albedo.rgba8.empty());
}

TEST(FbxReader, Failures) {
    TempDir dir;
    auto empty = Load(dir, "");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.asset.error, "FBX file is empty: " + (dir / "m.fbx").string());
    auto junk = Load(dir, "this is not an FBX file at all\n");
    EXPECT_FALSE(junk.ok);
    // Just the prefix is compared, since the text after it comes from the library.
    EXPECT_EQ(junk.asset.error.rfind("Assimp failed to load '" + (dir / "m.fbx").string() + "': ", 0), 0u) << junk.asset.error;
    // A face with two corners survives the export and the parse, so the failure comes from the
    // reader finding no polygon and not from Assimp.
    SceneDesc degenerate = OneNode(kQuad, {{0, 1}});
    auto d = Load(dir, BuildFbx(degenerate));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.asset.error, "Loaded FBX file contained no valid polygon geometry.");
    // Next to a good node, a node of two-corner faces yields no object and
    // leaves no positions behind.
    SceneDesc mixed = OneNode(kQuad, {{0, 1}});
    mixed.meshes.push_back({"Good", kQuad, {{0, 1, 2}}});
    mixed.nodes.push_back({"GoodNode", aiMatrix4x4(), {1}});
    auto m = Load(dir, BuildFbx(mixed));
    ASSERT_TRUE(m.ok) << m.asset.error;
    ASSERT_EQ(m.asset.mesh.objects.size(), 1u);
    EXPECT_EQ(m.asset.mesh.objects[0].name, "GoodNode");
    // The triangle uses three of the four kQuad corners. The unused corner gives no vertex, and
    // neither does the degenerate node.
    EXPECT_EQ(m.asset.mesh.V, 3u);
}

TEST(FbxReader, DebianTestModels) {
    const std::filesystem::path root = "/usr/share/assimp/models/FBX";
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "assimp-testmodels is not installed";
    MeshIOManager mgr;
    ImportOptions o = Opt();
    for (const char* name : {"box.fbx", "cubes_with_names.fbx", "cubes_nonames.fbx", "phong_cube.fbx",
                             "cubes_with_mirroring_and_pivot.fbx", "global_settings.fbx", "spider.fbx"}) {
        MeshAsset a;
        ASSERT_TRUE(mgr.LoadMesh(root / name, o, a)) << name << ": " << a.error;
        const SharedMesh& m = a.mesh;
        EXPECT_GT(m.P, 0u) << name;
        EXPECT_EQ(m.objects.size(), a.sub_mesh_nodes.size()) << name;
        EXPECT_EQ(m.uvs.size(), 2ull * m.L) << name;
        EXPECT_EQ(a.welded_vertex_offsets.size(), m.V + 1ull) << name;
        // The cast turns a negative index into a very large one, so one comparison covers both
        // ends of the range. A fatal check stops at the first bad index.
        for (int32_t v : *m.loop_verts) ASSERT_LT(static_cast<uint32_t>(v), m.V) << name;
        uint64_t loops = 0;
        for (int32_t s : *m.poly_sizes) loops += static_cast<uint64_t>(s);
        EXPECT_EQ(loops, m.L) << name;
    }
    MeshAsset named;
    ASSERT_TRUE(mgr.LoadMesh(root / "cubes_with_names.fbx", o, named));
    for (const auto& ob : named.mesh.objects) EXPECT_FALSE(ob.name.empty());
    // A box's 8 corners weld back from Assimp's per-corner vertices into a
    // closed surface: V - E + F = 2.
    MeshAsset box;
    ASSERT_TRUE(mgr.LoadMesh(root / "box.fbx", o, box));
    EXPECT_EQ(box.mesh.V, 8u);
    // The counts are cast to int because V - E is below zero here, for instance 8 - 12 for six
    // quads, and would wrap around in unsigned arithmetic.
    EXPECT_EQ(static_cast<int>(box.mesh.V) - static_cast<int>(box.mesh.E) + static_cast<int>(box.mesh.P), 2);
}

// ---------------------------------------------------------------------------
// The parse in a child process

namespace {

// The ASCII FBX of a quad whose material carries a property with a name of
// `name_length` characters.
std::string FbxWithLongMaterialProperty(size_t name_length) {
    SceneDesc s = OneNode(kQuad, {{0, 1, 2, 3}});
    std::string text = BuildFbx(s);
    const size_t mat = text.find("Material: ");
    // The search starts at the material because other blocks of the file have a property list too.
    // If no material is found, npos is carried over and the check below reports it.
    const size_t props = mat == std::string::npos ? mat : text.find("Properties70:  {", mat);
    EXPECT_NE(props, std::string::npos);
    if (props == std::string::npos) return text;
    const size_t open = text.find('{', props);
    // Inserted right after the opening brace, so the long name becomes the first entry of the
    // material's property list.
    text.insert(open + 1, "\n\t\t\tP: \"" + std::string(name_length, 'k') + "\", \"double\", \"Number\", \"\",1\n");
    return text;
}

}  // namespace

TEST(FbxChildProcess, SameAssetAsTheReaderInProcess) {
    // The manager runs the parse in this program. Checking for it first gives a clear failure when
    // it has not been built next to the test binary.
    ASSERT_TRUE(std::filesystem::exists(plyra::GetExecutableDir() / "plyra_fbx_child"));
    std::vector<unsigned char> px = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255};
    std::string png;
    stbi_write_png_to_func(AppendBytes, &png, 2, 2, 4, px.data(), 8);
    SceneDesc s = OneNode(kQuad, {{0, 1, 2, 3}});
    s.embedded_png = png;
    // The 2 is the number of UV sets. This object has two sets and the quad one, so the comparison
    // covers lists of different lengths as well as two polygon sizes.
    s.meshes.push_back({"Tri", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}}, 2});
    s.nodes.push_back({"TriNode", aiMatrix4x4(), {1}});
    TempDir dir;
    WriteFile(dir / "m.fbx", BuildFbx(s));
    ImportOptions o = Opt();
    // A scale with no exact float value, so its products show any loss of precision on the way
    // back from the child, as the comparisons below are exact.
    o.scale = 0.37f;
    o.always_compute_tangents = 1;
    // The reference result, read in this process. Its mesh id is the 7 passed here, while LoadMesh
    // takes no id, so the ids are not compared.
    MeshAsset direct;
    ASSERT_TRUE(LoadFbxWithAssimp(dir / "m.fbx", o, direct, 7));
    MeshIOManager mgr;
    MeshAsset viaChild;
    ASSERT_TRUE(mgr.LoadMesh(dir / "m.fbx", o, viaChild)) << viaChild.error;
    const SharedMesh &a = direct.mesh, &b = viaChild.mesh;
    EXPECT_EQ(*a.positions, *b.positions);
    EXPECT_EQ(*a.loop_verts, *b.loop_verts);
    EXPECT_EQ(*a.poly_sizes, *b.poly_sizes);
    EXPECT_EQ(*a.edges, *b.edges);
    EXPECT_EQ(*a.loop_normals, *b.loop_normals);
    EXPECT_EQ(*a.poly_material_ids, *b.poly_material_ids);
    EXPECT_EQ(*a.quad_split, *b.quad_split);
    EXPECT_EQ(std::tie(a.V, a.L, a.P, a.E), std::tie(b.V, b.L, b.P, b.E));
    EXPECT_EQ(a.uvs, b.uvs);
    EXPECT_EQ(a.tangents, b.tangents);
    EXPECT_EQ(a.seams, b.seams);
    EXPECT_EQ(a.has_uvs, b.has_uvs);
    ASSERT_EQ(a.objects.size(), b.objects.size());
    for (size_t i = 0; i < a.objects.size(); ++i) {
        EXPECT_EQ(a.objects[i].name, b.objects[i].name);
        EXPECT_EQ(a.objects[i].loop_count, b.objects[i].loop_count);
        EXPECT_EQ(a.objects[i].color, b.objects[i].color);
        ASSERT_EQ(a.objects[i].uv_sets.size(), b.objects[i].uv_sets.size());
        for (size_t k = 0; k < a.objects[i].uv_sets.size(); ++k) {
            EXPECT_EQ(a.objects[i].uv_sets[k].name, b.objects[i].uv_sets[k].name);
            EXPECT_EQ(a.objects[i].uv_sets[k].uvs, b.objects[i].uv_sets[k].uvs);
        }
    }
    EXPECT_EQ(a.uv_channels.size(), b.uv_channels.size());
    EXPECT_EQ(direct.welded_vertex_offsets, viaChild.welded_vertex_offsets);
    EXPECT_EQ(direct.welded_vertex_loops, viaChild.welded_vertex_loops);
    ASSERT_EQ(direct.materials.size(), viaChild.materials.size());
    EXPECT_EQ(direct.materials[0].name, viaChild.materials[0].name);
    EXPECT_EQ(direct.materials[0].base_color, viaChild.materials[0].base_color);
    EXPECT_EQ(direct.materials[0].albedo.rgba8, viaChild.materials[0].albedo.rgba8);
    ASSERT_EQ(direct.sub_mesh_nodes.size(), viaChild.sub_mesh_nodes.size());
    EXPECT_EQ(direct.sub_mesh_nodes[1].transform, viaChild.sub_mesh_nodes[1].transform);
    EXPECT_EQ(direct.applied_scale, viaChild.applied_scale);
    EXPECT_EQ(direct.up_axis, viaChild.up_axis);
    // Messages raised during the parse must travel back with the asset, in the same order and
    // wording.
    EXPECT_EQ(direct.messages, viaChild.messages);
    EXPECT_EQ(viaChild.source_path, dir / "m.fbx");
    EXPECT_EQ(viaChild.format, "fbx");

    // A failure inside the child comes back as the reader's own error.
    WriteFile(dir / "junk.fbx", "this is not an FBX file at all\n");
    MeshAsset junk;
    EXPECT_FALSE(mgr.LoadMesh(dir / "junk.fbx", o, junk));
    EXPECT_EQ(junk.error.rfind("Assimp failed to load '", 0), 0u) << junk.error;
}

TEST(FbxChildProcess, AnAbortingParseFailsTheImportOnly) {
    // A material property name too long for the library's material keys
    // trips an assertion inside the parse.
    TempDir dir;
    // Assimp's aiString has room for 1024 bytes, and a name of 1100 characters does not fit.
    WriteFile(dir / "abort.fbx", FbxWithLongMaterialProperty(1100));
    MeshIOManager mgr;
    MeshAsset asset;
    EXPECT_FALSE(mgr.LoadMesh(dir / "abort.fbx", Opt(), asset));
    EXPECT_EQ(asset.error.rfind("The FBX reader was ended by SIGABRT", 0), 0u) << asset.error;
    EXPECT_NE(asset.error.find((dir / "abort.fbx").string()), std::string::npos);
    // This process is still here, and the next import works.
    WriteFile(dir / "good.fbx", BuildFbx(OneNode(kQuad, {{0, 1, 2, 3}})));
    // The same manager is used again, so this also shows that the aborted child left it usable.
    MeshAsset good;
    EXPECT_TRUE(mgr.LoadMesh(dir / "good.fbx", Opt(), good)) << good.error;
}

TEST(FbxReader, NonFinitePositionsAreReadAsZeroWithAWarning) {
    // Finite in the file, out of the float range after the scale.
    SceneDesc s = OneNode({{0, 0, 0}, {1e10f, 0, 0}, {1e10f, 1e10f, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    TempDir dir;
    ImportOptions o = Opt();
    o.scale = 1e30f;
    auto r = Load(dir, BuildFbx(s), o);
    ASSERT_TRUE(r.ok) << r.asset.error;
    for (float x : *r.asset.mesh.positions) EXPECT_TRUE(std::isfinite(x));
    EXPECT_TRUE(HasPrefix(r.asset.messages, "Warning: 3 non-finite vertex coordinate(s)"));
}

TEST(FbxChildProcess, AnIncompleteRecordIsRefused) {
    TempDir dir;
    auto r = Load(dir, BuildFbx(OneNode(kQuad, {{0, 1, 2, 3}})));
    ASSERT_TRUE(r.ok);
    std::string record;
    SerializeMeshAsset(true, r.asset, record);
    bool ok = false;
    MeshAsset back;
    ASSERT_TRUE(DeserializeMeshAsset(record, ok, back));
    EXPECT_TRUE(ok);
    EXPECT_EQ(*back.mesh.positions, *r.asset.mesh.positions);
    // A child that died while writing leaves a record without its end.
    for (size_t cut : {size_t(0), size_t(9), record.size() / 2, record.size() - 1}) {
        MeshAsset partial;
        // A marker value: a refused record must leave the caller's asset as it was, with no
        // half-read fields.
        partial.error = "untouched";
        EXPECT_FALSE(DeserializeMeshAsset(record.substr(0, cut), ok, partial)) << cut;
        EXPECT_EQ(partial.error, "untouched");
    }
    // A count that runs past the end is refused, not allocated (the first
    // count follows the magic, the length and the success byte).
    std::string bad = record;
    // Bytes 17 to 24 hold the first count. All bits set make the largest 64-bit value, which would
    // wrap if it were multiplied by an element size before being compared with the bytes left.
    std::memset(&bad[17], 0xFF, 8);
    MeshAsset huge;
    EXPECT_FALSE(DeserializeMeshAsset(bad, ok, huge));
    std::string longer = record;
    std::memset(&longer[8], 0x7F, 8);  // a length beyond the bytes there are
    EXPECT_FALSE(DeserializeMeshAsset(longer, ok, huge));
}

// The record as the child writes it to its pipe and the parent reads it:
// straight from and into the arrays, the same bytes as the in-memory form.
TEST(FbxChildProcess, StreamedRecordMatchesTheInMemoryOne) {
    TempDir dir;
    auto r = Load(dir, BuildFbx(OneNode(kQuad, {{0, 1, 2, 3}})));
    ASSERT_TRUE(r.ok);
    std::string record;
    SerializeMeshAsset(true, r.asset, record);
    const std::string path = (dir.path() / "record.bin").string();
    // A plain file takes the place of the pipe, as both are read and written through a descriptor.
    // A negative value means the file could not be created.
    const int out = plyra::platform::CreateFileForWrite(path.c_str());
    ASSERT_GE(out, 0);
    ASSERT_TRUE(WriteMeshAsset(true, r.asset, out));
    plyra::platform::CloseFile(out);
    std::vector<uint8_t> written;
    ASSERT_TRUE(plyra::platform::ReadWholeFile(path, written, nullptr));
    EXPECT_EQ(std::string(written.begin(), written.end()), record);

    // Writes the bytes to the file and reads them back through the descriptor version of the
    // reader. The checks inside are non-fatal ones because a fatal check cannot be used in a
    // function that returns a value.
    auto readBack = [&](const std::string& bytes, bool& ok, MeshAsset& back) {
        // The path is used again for each record, and the cut ones are shorter than the whole one
        // before them. The test relies on the old contents being dropped, as leftover bytes would
        // complete a cut record.
        const int w = plyra::platform::CreateFileForWrite(path.c_str());
        EXPECT_TRUE(plyra::platform::WriteAll(w, bytes.data(), bytes.size()));
        plyra::platform::CloseFile(w);
        const int in = plyra::platform::OpenFileForRead(path.c_str());
        // The size passed is one more than the file holds, so it is above zero even for the empty
        // record and a cut record runs into the end of the file first.
        const bool got = ReadMeshAsset(in, bytes.size() + 1, ok, back);
        plyra::platform::CloseFile(in);
        return got;
    };
    bool ok = false;
    MeshAsset back;
    ASSERT_TRUE(readBack(record, ok, back));
    EXPECT_TRUE(ok);
    EXPECT_EQ(*back.mesh.positions, *r.asset.mesh.positions);
    EXPECT_EQ(*back.mesh.loop_verts, *r.asset.mesh.loop_verts);
    EXPECT_EQ(back.mesh.uvs, r.asset.mesh.uvs);
    // Cut short anywhere: refused, the asset untouched.
    for (size_t cut : {size_t(0), size_t(12), record.size() / 3, record.size() - 1}) {
        MeshAsset partial;
        partial.error = "untouched";
        EXPECT_FALSE(readBack(record.substr(0, cut), ok, partial)) << cut;
        EXPECT_EQ(partial.error, "untouched");
    }
}
