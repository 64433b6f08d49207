/*
 * Feeds OBJ text to LoadObjNative and compares the mesh, messages and error it leaves in a
 * MeshAsset with expected values. Most tests go through LoadText, which writes the text into a
 * temporary folder, loads it and returns the success flag beside the asset; small helpers then
 * pick out loop vertices, polygon sizes and messages. Tests that need a chosen thread count, a
 * file changing under the reader or real models call the loader directly, and the last test works
 * on ScopedMappedFile alone. OBJ indices count from one and the mesh arrays from zero, so "f 1 2
 * 3" is expected as 0, 1, 2.
 */
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "io/mapped_file.h"
#include "io/obj_reader.h"
#include "io_test_util.h"

using namespace vesk_uv::io;
using io_test::TempDir;
using io_test::WriteFile;

namespace {

// The asset is kept on failure too, because the reason for the failure is read from its error
// field.
struct Loaded {
    bool ok = false;
    MeshAsset asset;
};

// Loads that share a folder and a name overwrite the same file, so a test must take what it needs
// from the returned asset and not from the disk. The mesh id 1234 is arbitrary; QuadKeptOrFanned
// checks that it arrives in the mesh.
Loaded LoadText(const TempDir& dir, const std::string& text, ImportOptions opt = io_test::ShellOptions(),
                const std::string& name = "model.obj") {
    WriteFile(dir / name, text);
    Loaded r;
    r.ok = LoadObjNative(dir / name, opt, r.asset, 1234);
    return r;
}

std::vector<int32_t> LoopVerts(const MeshAsset& a) { return *a.mesh.loop_verts; }
std::vector<int32_t> Sizes(const MeshAsset& a) { return *a.mesh.poly_sizes; }

// Matches a part of one message, so a test can name the words it cares about and leave out counts,
// paths or prefixes around them.
bool HasMessage(const MeshAsset& a, const std::string& part) {
    for (const std::string& m : a.messages)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

// A unit square, counter-clockwise seen from +Z, so a face over its corners in order has the
// normal (0, 0, 1). Vertices that a test appends start at number 5.
const char* kQuad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

}  // namespace

TEST(ObjReader, QuadKeptOrFanned) {
    TempDir dir;
    auto keep = LoadText(dir, std::string(kQuad) + "f 1 2 3 4\n");
    ASSERT_TRUE(keep.ok) << keep.asset.error;
    EXPECT_EQ(Sizes(keep.asset), (std::vector<int32_t>{4}));
    EXPECT_EQ(LoopVerts(keep.asset), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(keep.asset.mesh.mesh_id, 1234u);

    // With keep_polygons off, a face of n corners becomes n - 2 triangles that all start at its
    // first corner: the five corners 0 to 4 give (0,1,2), (0,2,3) and (0,3,4).
    ImportOptions fan = io_test::ShellOptions();
    fan.keep_polygons = 0;
    auto tri = LoadText(dir, std::string(kQuad) + "v 2 0 0\nf 1 2 3 4 5\n", fan);
    ASSERT_TRUE(tri.ok);
    EXPECT_EQ(Sizes(tri.asset), (std::vector<int32_t>{3, 3, 3}));
    EXPECT_EQ(LoopVerts(tri.asset), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

TEST(ObjReader, CornerFormsAndFaceEnds) {
    // Each case's face follows a plain quad. The quad owns loops 0 to 3, so the tested face starts
    // at loop 4, and the file still loads when that face is dropped. Empty sizes mean a dropped
    // face: in "f 1 2 x 3" reading stops at the x with two corners, and the 3 behind it is not
    // picked up.
    struct Case {
        const char* face;
        std::vector<int32_t> sizes;
        bool uv;        // loop 1 carries vt 2 = (0.25, 0.75)
        bool normal;    // loops carry vn 1 = (0, 0, -1)
    };
    const Case cases[] = {
        {"f 1 2 3", {3}, false, false},
        {"f 1/1 2/2 3/3", {3}, true, false},
        {"f 1//1 2//1 3//1", {3}, false, true},
        {"f 1/1/1 2/2/1 3/3/1", {3}, true, true},
        {"f 1/1/1\t2/2/1   3/3/1 # comment 4", {3}, true, true},
        {"f 1/1/ 2/2/ 3/3/", {3}, true, false},
        {"f 1 2 3 # 4", {3}, false, false},
        {"f 1 2", {}, false, false},
        {"f 1 2 x 3", {}, false, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string text = std::string(kQuad) +
                                 "vt 0 0\nvt 0.25 0.75\nvt 1 1\nvn 0 0 -2\nf 1 2 3 4\n" + c.face + "\n";
        auto r = LoadText(dir, text);
        ASSERT_TRUE(r.ok) << c.face;
        // The leading 4 is the quad that stands before every tested face.
        std::vector<int32_t> want{4};
        want.insert(want.end(), c.sizes.begin(), c.sizes.end());
        EXPECT_EQ(Sizes(r.asset), want) << c.face;
        // Without a second face there is no loop 5, and the reads below would run past the arrays.
        if (c.sizes.empty()) continue;
        const SharedMesh& m = r.asset.mesh;
        // The flag covers the whole mesh: one face with texture coordinates sets it, although the
        // quad has none.
        EXPECT_EQ(m.has_uvs, c.uv ? 1 : 0) << c.face;
        if (c.uv) {
            // Loop 5 is the second corner of the tested face. With two floats per loop its u sits
            // at 10 and its v at 11; with three floats per normal its z sits at 17.
            EXPECT_FLOAT_EQ(m.uvs[2 * 5], 0.25f) << c.face;
            EXPECT_FLOAT_EQ(m.uvs[2 * 5 + 1], 0.75f) << c.face;
        }
        const float nz = (*m.loop_normals)[3 * 5 + 2];
        // The first face has no vn: its normal comes from its corners (+Z);
        // vn 1 is normalised to (0, 0, -1).
        EXPECT_FLOAT_EQ(nz, c.normal ? -1.0f : 1.0f) << c.face;
    }
}

// Negative indices count back from the last vertex read: with three vertices, -3 is vertex 0 and
// -1 is vertex 2. The corners name texture coordinates that the file never defines, which costs
// the mesh its UVs and gives a message but does not drop the face.
TEST(ObjReader, NegativeIndicesAndUvFormWithoutVt) {
    TempDir dir;
    auto r = LoadText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3/1 -2/2 -1/3\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(LoopVerts(r.asset), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(r.asset.mesh.has_uvs, 0);
    EXPECT_TRUE(HasMessage(r.asset, "texture coordinates or normals"));
}

// A file above the single-range size, cut into 2 to 64 ranges by the thread
// count: each block defines three fresh vertices and a face with negative
// indices, so a range bound between the vertices and their face must
// resolve as a serial read would.
TEST(ObjReader, SameMeshForEverySplitAndThreadCount) {
    TempDir dir;
    std::ostringstream s;
    int blocks = 0;
    // Grows the text until it passes 700000 bytes and counts the blocks on the way, since their
    // number follows from the text length.
    for (int b = 0; s.tellp() < 700000; ++b, ++blocks) {
        // Each u is the block number divided by 1000, such as 1.234 for block 1234. It must fit
        // the stream's default six significant digits, or the comparison with b * 0.001 below
        // would fail; a block takes over 50 bytes, so b stays below 14000 here.
        s << "v " << b << " 0 0\nv " << b << " 1 0\nv " << b << " 0 1\nvt " << b * 0.001 << " 0.5\n";
        // Every seventh block opens an object between its vertices and its face, so the face
        // belongs to the new object while its negative indices reach back across the "o" line.
        if (b % 7 == 0) s << "o part" << b / 7 << "\n";
        s << "f -3/-1 -2/-1 -1/-1\n";
    }
    WriteFile(dir / "big.obj", s.str());
    std::vector<MeshAsset> results;
    const int saved = omp_get_max_threads();
    for (int threads : {1, 3, 8, 32}) {
        omp_set_num_threads(threads);
        MeshAsset a;
        ASSERT_TRUE(LoadObjNative(dir / "big.obj", io_test::ShellOptions(), a, 1));
        results.push_back(std::move(a));
    }
    // The loop ends at 32 threads, a setting that would otherwise carry over into the tests that
    // run after this one.
    omp_set_num_threads(saved);
    const MeshAsset& first = results[0];
    ASSERT_EQ(first.mesh.P, static_cast<uint32_t>(blocks));
    // Every triangle sits at its block's x with the three local corners.
    const auto& pos = *first.mesh.positions;
    // Vertices are looked up through the loops because the file has many objects and each gets its
    // own vertex copies; the test leaves their numbering free and checks the places they lead to.
    const auto& lv = *first.mesh.loop_verts;
    for (int b = 0; b < blocks; ++b) {
        for (int k = 0; k < 3; ++k) ASSERT_FLOAT_EQ(pos[3 * lv[3 * b + k]], static_cast<float>(b)) << b;
        // The second corner is the block's "v b 1 0" line, the only one of the three with y = 1,
        // so swapped corners would show here.
        ASSERT_FLOAT_EQ(pos[3 * lv[3 * b + 1] + 1], 1.0f);
        // A triangle has three loops of two floats, so the first u of block b is at 6 * b.
        ASSERT_FLOAT_EQ(first.mesh.uvs[6 * b], static_cast<float>(b * 0.001)) << b;
    }
    // Compares whole arrays for exact equality and not within a tolerance: the number of ranges
    // may not change a single value or the order of anything.
    for (size_t i = 1; i < results.size(); ++i) {
        const SharedMesh& m = results[i].mesh;
        EXPECT_EQ(*m.positions, pos);
        EXPECT_EQ(*m.loop_verts, lv);
        EXPECT_EQ(*m.poly_sizes, *first.mesh.poly_sizes);
        EXPECT_EQ(*m.edges, *first.mesh.edges);
        EXPECT_EQ(m.uvs, first.mesh.uvs);
        EXPECT_EQ(m.seams, first.mesh.seams);
        EXPECT_EQ(*m.loop_normals, *first.mesh.loop_normals);
        // Stops the test on a different object count, because the loop below indexes both lists
        // with the same number.
        ASSERT_EQ(m.objects.size(), first.mesh.objects.size());
        for (size_t o = 0; o < m.objects.size(); ++o) {
            EXPECT_EQ(m.objects[o].name, first.mesh.objects[o].name);
            EXPECT_EQ(m.objects[o].poly_first, first.mesh.objects[o].poly_first);
            EXPECT_EQ(m.objects[o].edge_first, first.mesh.objects[o].edge_first);
        }
    }
}

TEST(ObjReader, ZUpAndScale) {
    TempDir dir;
    const std::string text = "v 1 2 3\nv 2 2 3\nv 1 3 3\nvn 0 1 0\nf 1//1 2//1 3//1\n";
    ImportOptions z = io_test::ShellOptions();
    // Turning Y-up into Z-up maps (x, y, z) to (x, -z, y): the vertex (1, 2, 3) becomes (1, -3, 2)
    // and the normal (0, 1, 0) becomes (0, 0, 1). Normals have to turn with the positions. A
    // negative zero in the turned normal still compares equal to 0.
    z.convert_to_z_up = 1;
    auto r = LoadText(dir, text, z);
    ASSERT_TRUE(r.ok);
    const auto& p = *r.asset.mesh.positions;
    EXPECT_EQ((std::vector<float>(p.begin(), p.begin() + 3)), (std::vector<float>{1, -3, 2}));
    const auto& n = *r.asset.mesh.loop_normals;
    EXPECT_EQ((std::vector<float>(n.begin(), n.begin() + 3)), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(r.asset.converted_to_z_up, 1);

    // Scales of zero or below count as 1, and applied_scale reports the factor really used, not
    // the one asked for. With scale 2 the first vertex is (2, 4, 6), which floats hold exactly, so
    // the comparison needs no tolerance.
    for (float scale : {2.0f, 0.0f, -1.0f}) {
        ImportOptions o = io_test::ShellOptions();
        o.scale = scale;
        auto s = LoadText(dir, text, o);
        ASSERT_TRUE(s.ok);
        const float k = scale > 0 ? scale : 1.0f;
        const auto& q = *s.asset.mesh.positions;
        EXPECT_EQ((std::vector<float>(q.begin(), q.begin() + 3)), (std::vector<float>{k, 2 * k, 3 * k}));
        EXPECT_FLOAT_EQ(s.asset.applied_scale, k);
    }
}

TEST(ObjReader, FaceNormalFallback) {
    TempDir dir;
    // The second face runs over (0,0,0), (1,0,0) and (2,0,0), which lie on one line, so its
    // corners give no direction. The third mixes two corners that have a normal with one that has
    // none; the fallback works per corner, not per face. Its loops are 6, 7 and 8.
    auto r = LoadText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 2 0 0\nvn 1 0 0\nf 1 2 3\nf 1 2 4\nf 1//1 2//1 3\n");
    ASSERT_TRUE(r.ok);
    const auto& n = *r.asset.mesh.loop_normals;
    for (int l = 0; l < 3; ++l) EXPECT_FLOAT_EQ(n[3 * l + 2], 1.0f);           // counter-clockwise: +Z
    for (int l = 3; l < 6; ++l) EXPECT_FLOAT_EQ(n[3 * l + 2], 1.0f);           // zero area: (0, 0, 1)
    EXPECT_FLOAT_EQ(n[3 * 6], 1.0f);                                           // kept vn
    EXPECT_FLOAT_EQ(n[3 * 8 + 2], 1.0f);                                       // missing vn: face normal
    EXPECT_FLOAT_EQ(n[3 * 8], 0.0f);
}

TEST(ObjReader, ObjectsShareVerticesAndNames) {
    TempDir dir;
    // Without an "o" line the whole file is one object named after the file, here without the .obj
    // ending.
    auto one = LoadText(dir, std::string(kQuad) + "v 9 9 9\nf 1 2 3\n", io_test::ShellOptions(), "stem_name.obj");
    ASSERT_TRUE(one.ok);
    ASSERT_EQ(one.asset.mesh.objects.size(), 1u);
    const MeshObjectSlice& o = one.asset.mesh.objects[0];
    EXPECT_EQ(o.name, "stem_name");
    EXPECT_EQ(o.vert_count, 5u);  // every vertex of the file, used or not
    // A lone object gets this fixed colour; with several objects each colour is derived from the
    // object's id, as checked further down.
    EXPECT_EQ(o.color, (std::array<float, 4>{0.28f, 0.72f, 0.88f, 1.0f}));
    ASSERT_EQ(o.uv_sets.size(), 1u);
    EXPECT_EQ(o.uv_sets[0].name, "UV0");
    EXPECT_TRUE(HasMessage(one.asset, "Native OBJ loaded '"));
    EXPECT_TRUE(HasMessage(one.asset, "Import complete: 5 welded verts, 3 wedges/loops, 1 polys, 1 UV channel(s)"));

    // The second "o" has only blanks for a name and gets a generated one. "Empty" has no faces
    // before the next "o" and leaves no object behind, so four statements give three objects.
    auto two = LoadText(dir, std::string(kQuad) + "v 9 9 9\no A\nf 1 2 3\no \t\nf 1 3 4\no Empty\no C\nf 2 3 4\n");
    ASSERT_TRUE(two.ok);
    const SharedMesh& m = two.asset.mesh;
    ASSERT_EQ(m.objects.size(), 3u);
    EXPECT_EQ(m.objects[0].name, "A");
    EXPECT_EQ(m.objects[1].name, "Mesh_1");
    EXPECT_EQ(m.objects[2].name, "C");
    EXPECT_EQ(m.V, 9u);  // 3 + 3 + 3 copies, the unused vertex dropped
    // No vertex is shared between objects: file vertex 1 serves both A and the second object and
    // appears as mesh vertices 0 and 3.
    EXPECT_EQ(*m.loop_verts, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ((*m.positions)[3 * 3], 0.0f);  // object 2 starts again at file vertex 1
    for (const MeshObjectSlice& ob : m.objects) {
        float c[4];
        SharedMesh::AssignDistinctPastelColor(ob.id, c);
        EXPECT_EQ(ob.color, (std::array<float, 4>{c[0], c[1], c[2], c[3]}));
        EXPECT_EQ(ob.vert_count, 3u);
        // The edge between file vertices 1 and 3 lies in the first two objects and is counted in
        // both, since each object has its own copies of the end points. The third object's edges
        // therefore start at 6.
        EXPECT_EQ(ob.edge_count, 3u);
    }
    EXPECT_EQ(two.asset.sub_mesh_nodes.size(), 3u);
    EXPECT_EQ(two.asset.sub_mesh_nodes[2].edge_first, 6u);
}

TEST(ObjReader, MaterialWalk) {
    TempDir dir;
    // The order in the library sets the indices: red is 0 and blue is 1. "ghost" is in no library,
    // so its usemtl appends it as 2 with a grey colour.
    WriteFile(dir / "m.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    auto r = LoadText(dir, std::string("mtllib m.mtl\n") + kQuad +
                               "o A\nf 1 2 3\nusemtl blue\nf 1 3 4\nusemtl ghost\nf 2 3 4\no B\nf 1 2 4\nusemtl red\nf 1 2 3\n");
    ASSERT_TRUE(r.ok) << r.asset.error;
    ASSERT_EQ(r.asset.materials.size(), 3u);
    EXPECT_EQ(r.asset.materials[2].name, "ghost");
    EXPECT_EQ(r.asset.materials[2].base_color, (std::array<float, 4>{0.8f, 0.8f, 0.8f, 1.0f}));
    // The first face comes before any usemtl and gets index 0. A new "o" does not reset the
    // material, so the first face of B is still ghost (2) until "usemtl red" brings back 0.
    EXPECT_EQ(*r.asset.mesh.poly_material_ids, (std::vector<uint32_t>{0, 1, 2, 2, 0}));
    const auto& objs = r.asset.mesh.objects;
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(objs[0].material_name, "ghost");  // current when the next "o" came
    EXPECT_EQ(objs[1].material_name, "ghost");  // the material of its first polygon
}

// With neither a library nor a usemtl the list still holds one material, so the polygons' index 0
// points at an entry.
TEST(ObjReader, NoMaterialsGivesDefault) {
    TempDir dir;
    auto r = LoadText(dir, std::string(kQuad) + "f 1 2 3\n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.asset.materials.size(), 1u);
    EXPECT_EQ(r.asset.materials[0].name, "DefaultMaterial");
    EXPECT_EQ(r.asset.mesh.objects[0].material_name, "DefaultMaterial");
}

// Broken input: either a correct mesh with a message, or a clean failure;
// never shifted indices.
TEST(ObjReader, BrokenNumbersKeepTheNumbering) {
    struct Case {
        const char* bad_line;
        std::vector<float> second_vertex;
    };
    // A vertex line with bad numbers still takes up its number. 1e39 is beyond the largest float,
    // about 3.4e38, and becomes 0 as nan does, while the numbers behind them are still read. A
    // word that is no number ends the line, so "v 7 x 8" gives (7, 0, 0) and the 8 is lost.
    const Case cases[] = {
        {"v 1 2", {1, 2, 0}},
        {"v 1e39 5 6", {0, 5, 6}},
        {"v nan 5 6", {0, 5, 6}},
        {"v 7 x 8", {7, 0, 0}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto r = LoadText(dir, std::string("v 0 0 0\n") + c.bad_line + "\nv 1 0 0\nv 0 1 0\nvt 0.5\nvt 1 1\nf 1/2 3/2 4/1\n");
        ASSERT_TRUE(r.ok) << c.bad_line;
        const auto& p = *r.asset.mesh.positions;
        // Four vertices of three floats. Were the bad line left out, the face's 3 and 4 would name
        // the wrong vertex and a missing one instead of 2 and 3.
        ASSERT_EQ(p.size(), 12u) << c.bad_line;
        EXPECT_EQ((std::vector<float>(p.begin() + 3, p.begin() + 6)), c.second_vertex) << c.bad_line;
        EXPECT_EQ(LoopVerts(r.asset), (std::vector<int32_t>{0, 2, 3})) << c.bad_line;
        EXPECT_FLOAT_EQ(r.asset.mesh.uvs[4], 0.5f);  // the one-number vt keeps its place
        EXPECT_FLOAT_EQ(r.asset.mesh.uvs[5], 0.0f);
        EXPECT_TRUE(HasMessage(r.asset, "missing or unreadable numbers")) << c.bad_line;
    }
}

TEST(ObjReader, InvalidVertexIndicesDropTheFace) {
    // Zero is no index because counting starts at one, 9 lies behind the three vertices and -9
    // before the first. 2147483648 is one more than a signed 32-bit integer can hold.
    const char* faces[] = {"f 0 1 2", "f 1 2 9", "f -9 1 2", "f 1 2 2147483648"};
    for (const char* f : faces) {
        TempDir dir;
        auto r = LoadText(dir, std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") + f + "\nf 3 2 1\n");
        ASSERT_TRUE(r.ok) << f;
        EXPECT_EQ(Sizes(r.asset), (std::vector<int32_t>{3, 3})) << f;
        // The good faces on both sides of the bad one keep their order and indices: "f 3 2 1"
        // arrives as 2, 1, 0.
        EXPECT_EQ(LoopVerts(r.asset), (std::vector<int32_t>{0, 1, 2, 2, 1, 0})) << f;
        if (std::string(f) != "f 1 2 2147483648") {  // unreadable index: the face ends at two corners
            EXPECT_TRUE(HasMessage(r.asset, "Skipped 1 face(s) with invalid vertex indices")) << f;
        }
    }
    TempDir dir;
    // Vertex 4 does not exist in a file of three. With its only face dropped the load fails as a
    // whole instead of returning an empty mesh.
    auto all_bad = LoadText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n");
    EXPECT_FALSE(all_bad.ok);
    EXPECT_EQ(all_bad.asset.error, "Loaded OBJ file contained no valid polygon geometry.");
}

TEST(ObjReader, ShortAndCutFacesAreReported) {
    struct Case {
        const char* text;
        std::vector<int32_t> sizes;
        const char* message;  // part of the expected warning
    };
    const std::string v = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";
    // An unreadable index ends the face where it stands. With fewer than three corners before it
    // the face is skipped; with three or more it is kept and reported as cut short, so "f 2 4 3
    // 99999999999" stays a triangle.
    const Case cases[] = {
        {"f 1 2 3\nf 1 2\n", {3}, "Skipped 1 face(s) with fewer than 3 readable corners"},
        {"f 1 2 3\nf\nf \n", {3}, "Skipped 2 face(s) with fewer than 3 readable corners"},
        {"f 1 2 3\nf 1 2 99999999999\n", {3}, "Skipped 1 face(s) with fewer than 3 readable corners"},
        {"f 1 2 3\nf 2 4 3 99999999999\n", {3, 3}, "1 face(s) cut short at an unreadable corner index"},
        {"f 1 2 3\nf 2 4", {3}, "Skipped 1 face(s) with fewer than 3 readable corners"},  // cut-off last line
        // The file ends inside the last corner: it lost the fields its
        // siblings have, or ends in a bare slash.
        {"vt 0 0\nf 1 2 3\nf 2/1 4/1 3", {3}, "Skipped the last face: the file ends inside its last corner"},
        {"vt 0 0\nf 1 2 3\nf 2/1 4/1 3/", {3}, "Skipped the last face: the file ends inside its last corner"},
        {"vn 0 0 1\nf 1 2 3\nf 2//1 4//1 3//", {3}, "Skipped the last face: the file ends inside its last corner"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The text goes to the file as it stands, with no line end added, because several cases
        // depend on the file stopping inside its last line.
        auto r = LoadText(dir, v + c.text);
        ASSERT_TRUE(r.ok) << c.text;
        EXPECT_EQ(Sizes(r.asset), c.sizes) << c.text;
        EXPECT_TRUE(HasMessage(r.asset, c.message)) << c.text;
    }
    // A file cut at 60 %: the lost polygons are not passed over in silence.
    std::string full = v;
    for (int i = 0; i < 6; ++i) full += "f 1 2 3 4\n";
    TempDir dir;
    // Each face line is 10 characters long, so 32 characters behind the vertices are three whole
    // lines plus "f " of the fourth.
    auto r = LoadText(dir, full.substr(0, v.size() + 32));  // three whole lines and "f "
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Sizes(r.asset), (std::vector<int32_t>{4, 4, 4}));
    EXPECT_TRUE(HasMessage(r.asset, "Skipped 1 face(s) with fewer than 3 readable corners"));
}

TEST(ObjReader, NonFiniteTextureCoordinatesAreReported) {
    TempDir dir;
    // Two of the three corners use a coordinate that is not finite. The face stays, the corners
    // are counted in the message, and the UVs that reach the mesh have to be finite.
    auto r = LoadText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt nan 0\nvt 0 inf\nvt 0.5 0.5\nf 1/1 2/2 3/3\n");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(HasMessage(r.asset, "2 face corner(s) with a non-finite texture coordinate"));
    for (float x : r.asset.mesh.uvs) EXPECT_TRUE(std::isfinite(x));
}

TEST(ObjReader, MaterialLibrariesThatGiveNothingAreReported) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.mtl");
    WriteFile(dir / "empty.mtl", "");
    // Opening a pipe for reading waits until somebody writes to it. The loader has to look at the
    // kind of file first, or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe.mtl").c_str(), 0600), 0);
    auto r = LoadText(dir, std::string("mtllib folder.mtl\nmtllib empty.mtl\nmtllib pipe.mtl\n") + kQuad + "f 1 2 3\n");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(HasMessage(r.asset, "Warning: Material library is a folder, not a file: folder.mtl"));
    EXPECT_TRUE(HasMessage(r.asset, "Warning: Material library is empty: empty.mtl"));
    EXPECT_TRUE(HasMessage(r.asset, "Warning: Material library is not a regular file: pipe.mtl"));
}

TEST(ObjReader, FailuresAndLineEnds) {
    TempDir dir;
    auto empty = LoadText(dir, "");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.asset.error, "OBJ file is empty: " + (dir / "model.obj").string());
    auto only_v = LoadText(dir, "v 0 0 0\nv 1 0 0\n");
    EXPECT_FALSE(only_v.ok);
    EXPECT_EQ(only_v.asset.error, "Loaded OBJ file contained no valid polygon geometry.");
    MeshAsset missing;
    EXPECT_FALSE(LoadObjNative(dir / "nope.obj", io_test::ShellOptions(), missing, 1));
    EXPECT_EQ(missing.error, "Failed to open file: " + (dir / "nope.obj").string());

    // The usemtl comes after the only face, so M has to be listed although no polygon uses it. It
    // is also the last line, which shows that the final line end is understood in each of the
    // three forms.
    const std::string lf = "o A\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl M\n";
    std::string crlf, cr;
    for (char ch : lf) {
        if (ch == '\n') {
            crlf += "\r\n";
            cr += "\r";
        } else {
            crlf += ch;
            cr += ch;
        }
    }
    // The three loads write the same file name. The variables are initialised from left to right,
    // so each load reads the text it has just written.
    auto a = LoadText(dir, lf), b = LoadText(dir, crlf), c = LoadText(dir, cr);
    ASSERT_TRUE(a.ok && b.ok && c.ok) << c.asset.error;
    for (const Loaded* x : {&b, &c}) {
        EXPECT_EQ(*x->asset.mesh.positions, *a.asset.mesh.positions);
        EXPECT_EQ(x->asset.mesh.objects[0].name, "A");
        EXPECT_EQ(x->asset.materials.back().name, "M");
    }
}

TEST(ObjReader, MtllibListsMissingLibrariesAndLatin1Names) {
    TempDir dir;
    WriteFile(dir / "a.mtl", "newmtl A\n");
    WriteFile(dir / "b.mtl", "newmtl B\n");
    WriteFile(dir / "with blank.mtl", "newmtl W\n");
    // The byte e9 is Latin-1 and not valid UTF-8 in these places, so names must pass unchanged
    // through file lookup, material matching and messages. A hex escape takes in every hex digit
    // that follows; the characters behind each one here (".", "t", "x" and the line end) are none,
    // which keeps it to one byte.
    WriteFile(dir / "caf\xe9.mtl", "newmtl \xe9t\xe9\nmap_Kd t\xe9xture.png\n");
    // The blank in "a.mtl b.mtl" separates two libraries, while "with blank.mtl" is a single file
    // name that contains one. Both readings have to work.
    auto r = LoadText(dir, std::string("mtllib a.mtl b.mtl\nmtllib with blank.mtl\nmtllib gone.mtl\nmtllib caf\xe9.mtl\n") + kQuad +
                               "usemtl \xe9t\xe9\nf 1 2 3\n");
    ASSERT_TRUE(r.ok) << r.asset.error;
    std::vector<std::string> names;
    for (const auto& m : r.asset.materials) names.push_back(m.name);
    // Exactly four names: the missing library adds none, and the usemtl finds the Latin-1 material
    // instead of appending a fifth.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "W", "\xe9t\xe9"}));
    EXPECT_TRUE(HasMessage(r.asset, "Material library not found: gone.mtl"));
    EXPECT_TRUE(HasMessage(r.asset, "Warning: Referenced texture not found on disk: t\xe9xture.png"));
    EXPECT_EQ(r.asset.mesh.objects[0].material_name, "\xe9t\xe9");
}

// Random statements, numbers and index forms: every load either fails with
// a message or gives a mesh whose indices all point inside it.
TEST(ObjReader, RandomInputNeverBreaksTheMesh) {
    // The fixed seed gives the same 200 files on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    const char* tokens[] = {"v", "vt", "vn", "f", "o", "usemtl", "mtllib", "g", "#", "s", "1", "-1", "0", "2",
                            "3/1", "2//1", "-2/-1/-1", "4/", "1e39", "nan", "-inf", "0.5", "x", "/", "//", "\r", "\t"};
    const size_t nt = sizeof(tokens) / sizeof(tokens[0]);
    for (int file = 0; file < 200; ++file) {
        // Three good vertices come first, so that some of the random faces can resolve and the
        // checks on a loaded mesh get something to check.
        std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        const int lines = 5 + static_cast<int>(rng() % 40);
        for (int l = 0; l < lines; ++l) {
            const int words = 1 + static_cast<int>(rng() % 6);
            for (int w = 0; w < words; ++w) {
                text += tokens[rng() % nt];
                // One gap in five is left out, which glues words together, such as "f" and "1"
                // into "f1". One line in seven ends in a bare carriage return.
                text += (rng() % 5 == 0) ? "" : " ";
            }
            text += (rng() % 7 == 0) ? "\r" : "\n";
        }
        TempDir dir;
        auto r = LoadText(dir, text);
        if (!r.ok) {
            EXPECT_FALSE(r.asset.error.empty());
            continue;
        }
        const SharedMesh& m = r.asset.mesh;
        ASSERT_EQ(m.positions->size(), 3ull * m.V);
        uint64_t loops = 0;
        for (int32_t s : *m.poly_sizes) {
            ASSERT_GE(s, 3);
            loops += static_cast<uint64_t>(s);
        }
        ASSERT_EQ(loops, m.L);
        // The cast makes one comparison cover both ends: an index of -1 becomes 4294967295 and
        // fails like one that is too large.
        for (int32_t v : *m.loop_verts) ASSERT_LT(static_cast<uint32_t>(v), m.V);
        for (int32_t v : *m.edges) ASSERT_LT(static_cast<uint32_t>(v), m.V);
        ASSERT_EQ(m.uvs.size(), 2ull * m.L);
        ASSERT_EQ(m.loop_normals->size(), 3ull * m.L);
        for (float p : *m.positions) ASSERT_TRUE(std::isfinite(p));
        for (float n : *m.loop_normals) ASSERT_TRUE(std::isfinite(n));
    }
}

// Real files from Debian's assimp-testmodels: every one either loads into a
// consistent mesh or fails with a message; polygon counts agree with a
// plain count of the file's face statements.
TEST(ObjReader, DebianTestModels) {
    const std::filesystem::path root = "/usr/share/assimp/models/OBJ";
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "assimp-testmodels is not installed";
    // Counts the files that gave a mesh, so that a reader refusing everything with a message would
    // not pass.
    int loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.path().extension() != ".obj") continue;
        MeshAsset a;
        const bool ok = LoadObjNative(entry.path(), io_test::ShellOptions(), a, 1);
        if (!ok) {
            EXPECT_FALSE(a.error.empty()) << entry.path();
            continue;
        }
        ++loaded;
        const SharedMesh& m = a.mesh;
        uint64_t loops = 0;
        for (int32_t s : *m.poly_sizes) loops += static_cast<uint64_t>(s);
        EXPECT_EQ(loops, m.L) << entry.path();
        for (int32_t v : *m.loop_verts) ASSERT_LT(static_cast<uint32_t>(v), m.V) << entry.path();
        EXPECT_EQ(m.uvs.size(), 2ull * m.L);
        EXPECT_EQ(a.sub_mesh_nodes.size(), m.objects.size());
    }
    EXPECT_GE(loaded, 17);  // point, line and UTF-16 files hold no polygons for this reader
    MeshAsset spider;
    ASSERT_TRUE(LoadObjNative(root / "spider.obj", io_test::ShellOptions(), spider, 1)) << spider.error;
    EXPECT_GT(spider.materials.size(), 1u);
    EXPECT_EQ(spider.mesh.objects.size(), 1u);  // "g" groups are not objects
    MeshAsset spaces;
    ASSERT_TRUE(LoadObjNative(root / "space_in_material_name.obj", io_test::ShellOptions(), spaces, 1));
    ASSERT_EQ(spaces.materials.size(), 1u);
    // The name runs to the end of its line, blanks included.
    EXPECT_EQ(spaces.materials[0].name, "Hard Shiny Plastic White");
    EXPECT_FLOAT_EQ(spaces.materials[0].base_color[0], 0.141176f);
}

// Another program cutting the file while it is imported: the import either
// reads the whole file or fails with a message; it never faults (a mapped
// read used to die of a bus error).
TEST(ObjReader, FileCutWhileReadFailsCleanly) {
    TempDir dir;
    // Read by one thread, and (past 8 MiB) in pieces on the team.
    for (const int verts : {120000, 450000}) {
        std::string text;
        for (int i = 0; i < verts; ++i) text += "v " + std::to_string(i) + " 0.5 0.25\n";
        // The condition keeps i + 2 within the vertices: with 120000 of them the last face is
        // 119998 to 120000.
        for (int i = 1; i + 2 <= verts; i += 3)
            text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
        const auto path = dir / "cut.obj";
        int failed = 0, loaded = 0;
        for (int round = 0; round < 6; ++round) {
            WriteFile(path, text);
            std::atomic<bool> go{false};
            // The thread uses the flag, the path, the text and the round number by reference, so
            // it must be joined before any of them changes or goes away. It waits for the flag,
            // which keeps its start-up time out of the delay.
            std::thread cutter([&] {
                while (!go.load()) std::this_thread::yield();
                // The delay grows from 0 to 1000 microseconds over the six rounds, so the cut
                // lands at different points of the import.
                std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
                // The first quarter of the text holds vertex lines only. An import that opens the
                // file after the cut finds no polygons and has to fail with a message as well.
                std::filesystem::resize_file(path, text.size() / 4);
            });
            MeshAsset asset;
            go = true;
            const bool ok = LoadObjNative(path, io_test::ShellOptions(), asset, 1);
            // Joined before the result is looked at and before the next round writes the file
            // anew; otherwise the old cut could hit the new file, and destroying a running
            // std::thread ends the process.
            cutter.join();
            if (ok) {
                ++loaded;
            } else {
                ++failed;
                EXPECT_FALSE(asset.error.empty());
            }
        }
        // Timing decides how many rounds fail, so either outcome is accepted; reaching this line
        // without a fault is what counts.
        EXPECT_EQ(loaded + failed, 6);
    }
}

// A big file's block is kept for the next big file (its pages are written
// already), never for a small one, and a second file open at the same time
// gets a block of its own.
TEST(MappedFile, ABigFileIsReadIntoTheBlockTheLastOneLeft) {
    TempDir dir;
    // The second file is the smaller one, 10 MiB against 12, so it fits into the block that the
    // first one leaves.
    std::string first(size_t(12) << 20, 'a'), second(size_t(10) << 20, 'b');
    // Marks spaced by a little more or less than 4096 bytes drift through the pages, and their
    // values change from one to the next. A page that was missed, swapped or left over from the
    // other file shows in the comparison.
    for (size_t i = 0; i < first.size(); i += 4099) first[i] = char('c' + i % 7);
    for (size_t i = 0; i < second.size(); i += 4093) second[i] = char('k' + i % 5);
    WriteFile(dir / "first.bin", first);
    WriteFile(dir / "second.bin", second);
    WriteFile(dir / "small.bin", "v 0 0 0\n");
    std::string err;
    const uint8_t* kept = nullptr;
    {
        ScopedMappedFile f;
        ASSERT_TRUE(f.Open(dir / "first.bin", &err)) << err;
        ASSERT_EQ(f.size, first.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data), f.size), first);
        // Kept only to compare addresses; the bytes behind it are not read through this pointer
        // once f is gone.
        kept = f.data;
    }
    {
        ScopedMappedFile f, beside, small;
        ASSERT_TRUE(f.Open(dir / "second.bin", &err)) << err;
        EXPECT_EQ(f.data, kept);
        ASSERT_EQ(f.size, second.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data), f.size), second);
        // The kept block is in use by f at this point, so the same address here would mean that
        // two open files overwrite each other.
        ASSERT_TRUE(beside.Open(dir / "first.bin", &err)) << err;
        EXPECT_NE(beside.data, kept);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(beside.data), beside.size), first);
        ASSERT_TRUE(small.Open(dir / "small.bin", &err)) << err;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(small.data), small.size), "v 0 0 0\n");
    }
}
