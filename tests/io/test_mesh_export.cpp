// Mesh export: the entry's checks and preparations, texture references,
// and the OBJ writer's text, deduplication and thread independence, with
// read-back through our reader and Assimp.
#include <gtest/gtest.h>
#include <omp.h>
#include <stb_image.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cmath>
#include <fstream>
#include <limits>

#include "io/export_options.h"
#include "io/export_prep.h"
#include "io/export_textures.h"
#include "io/mesh_io_manager.h"
#include "io/obj_reader.h"
#include "io_test_util.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::io;
namespace fs = std::filesystem;
using io_test::Slurp;
using io_test::TempDir;

namespace {

// Returns the lines that begin with `prefix`, in file order and without their newline; a last line
// with no newline counts too. The space in a prefix like "v " matters, as it keeps out "vt" and
// "vn" lines.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        at = end + 1;
    }
    return out;
}

// An asset that came from a file with no axis turn and no scale.
MeshAsset FileAsset() {
    // A source path that is not empty keeps the exporter from turning the axes. The file itself
    // need not exist.
    MeshAsset a;
    a.source_path = "/somewhere/model.obj";
    return a;
}

// The format is fixed here so that the file name does not decide it. Everything else stays at its
// default, which the tests then change one at a time.
ExportOptions ObjOptions() {
    ExportOptions o;
    o.format = MeshExportFormat::Obj;
    return o;
}

// What one export left behind. `obj` and `mtl` stay empty when there is no such file.
struct Exported {
    bool ok = false;
    std::string obj, mtl, error;
    std::vector<std::string> messages;
};

// Files are read back even when the export failed, and a file from an earlier export under the
// same name would be read too. Tests that reuse a name should therefore check `ok` before the
// text.
Exported ExportTo(const TempDir& dir, const SharedMesh& mesh, const MeshAsset& asset, const ExportOptions& opt,
                  const std::string& name = "out.obj") {
    Exported e;
    MeshIOManager mgr;
    e.ok = mgr.ExportMesh(dir / name, mesh, asset, opt, &e.messages, &e.error);
    // Some tests put a folder where the file should go, so plain existence would not be enough
    // before reading.
    if (fs::is_regular_file(dir / name)) e.obj = Slurp(dir / name);
    const fs::path mtl = dir / (fs::path(name).stem().string() + ".mtl");
    if (fs::is_regular_file(mtl)) e.mtl = Slurp(mtl);
    return e;
}

// All nine coordinates differ, so the first vertex line alone, "v 1 2 3" when unchanged, shows any
// scaling or axis swap. The UVs are one pair per corner.
SharedMesh OneTriangle() {
    return plyra::test::MakeMesh({1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0, 1, 2}}, {0.5f, 0.25f, 1, 0, 0, 1});
}

}  // namespace

TEST(ExportEntry, ChecksFormatsScaleAxesAndDefaultObject) {
    TempDir dir;
    MeshIOManager mgr;
    std::string error;
    std::vector<std::string> messages;
    EXPECT_FALSE(mgr.ExportMesh("", OneTriangle(), FileAsset(), ObjOptions(), &messages, &error));
    EXPECT_EQ(error, "Empty export path.");
    EXPECT_EQ(messages.back(), "Error: Empty export path.");

    // Only the counts are set to zero while the arrays keep their data, so the check has to go by
    // L and V. Either one being zero is enough to refuse.
    SharedMesh no_loops = OneTriangle();
    no_loops.L = 0;
    SharedMesh no_verts = OneTriangle();
    no_verts.V = 0;
    for (const SharedMesh* m : {&no_loops, &no_verts}) {
        // The message list is optional: null is passed here and the error text still arrives.
        EXPECT_FALSE(mgr.ExportMesh(dir / "e.obj", *m, FileAsset(), ObjOptions(), nullptr, &error));
        EXPECT_EQ(error, "Cannot export an empty mesh.");
        EXPECT_FALSE(fs::exists(dir / "e.obj"));
    }

    // Format by extension: ".OBJ" goes to the OBJ writer, everything else to
    // binary FBX.
    struct FormatCase {
        MeshExportFormat format;
        const char* name;
        bool obj;
    };
    // An explicit format beats the name: "d.fbx" receives OBJ text and "e.obj" does not.
    const FormatCase formats[] = {
        {MeshExportFormat::ByExtension, "A.OBJ", true}, {MeshExportFormat::ByExtension, "b.fbx", false},
        {MeshExportFormat::ByExtension, "c.dae", false}, {MeshExportFormat::ByExtension, "noext", false},
        {MeshExportFormat::Obj, "d.fbx", true},          {MeshExportFormat::FbxAscii, "e.obj", false},
    };
    for (const FormatCase& c : formats) {
        ExportOptions o;
        o.format = c.format;
        std::vector<std::string> msgs;
        const bool ok = mgr.ExportMesh(dir / c.name, OneTriangle(), FileAsset(), o, &msgs, &error);
        // rfind at position 0 tests whether the file starts with the OBJ header. `ok` comes first
        // so that a file that was not written is not read.
        const bool wrote_obj = ok && Slurp(dir / c.name).rfind("# Plyra Streaming OBJ Exporter", 0) == 0;
        EXPECT_EQ(wrote_obj, c.obj) << c.name << " " << error;
    }
    EXPECT_EQ(DefaultExtForFormat(MeshExportFormat::Obj), ".obj");
    EXPECT_EQ(DefaultExtForFormat(MeshExportFormat::ByExtension), ".fbx");
    EXPECT_EQ(DefaultExtForFormat(MeshExportFormat::FbxAscii), ".fbx");

    // Scale: 1 / import scale (ignored when tiny) times the option (used
    // when positive).
    struct ScaleCase {
        float applied, option;
        const char* first_vertex;
    };
    // First row: 1 / 0.01 is 100, times 2 is 200, so (1, 2, 3) becomes 200 400 600. An import
    // scale of 1e-9 is treated as 1 instead of blowing the mesh up, and an option of 0 or -3 is
    // treated as 1 as well.
    const ScaleCase scales[] = {{0.01f, 2.0f, "v 200 400 600"}, {1e-9f, 1.0f, "v 1 2 3"},
                                {1.0f, 0.0f, "v 1 2 3"},        {1.0f, -3.0f, "v 1 2 3"},
                                {1.0f, 0.5f, "v 0.5 1 1.5"}};
    for (const ScaleCase& c : scales) {
        MeshAsset a = FileAsset();
        a.applied_scale = c.applied;
        ExportOptions o = ObjOptions();
        o.scale = c.option;
        const Exported e = ExportTo(dir, OneTriangle(), a, o);
        ASSERT_TRUE(e.ok) << e.error;
        EXPECT_EQ(Lines(e.obj, "v ")[0], c.first_vertex) << c.applied << " " << c.option;
    }

    // Axis turn: asked for by the import, or a mesh that came from no file,
    // whose message says so.
    MeshAsset turned = FileAsset();
    // The turn maps (x, y, z) to (x, z, -y), so (1, 2, 3) is written as 1 3 -2.
    turned.converted_to_z_up = 1;
    EXPECT_EQ(Lines(ExportTo(dir, OneTriangle(), turned, ObjOptions()).obj, "v ")[0], "v 1 3 -2");
    // A default asset has no source path, which alone triggers the same turn.
    const Exported fresh = ExportTo(dir, OneTriangle(), MeshAsset(), ObjOptions());
    EXPECT_EQ(Lines(fresh.obj, "v ")[0], "v 1 3 -2");
    EXPECT_NE(fresh.messages[0].find("Z up turned to Y up"), std::string::npos) << fresh.messages[0];
    // With y = 0 the turn produces -0, which must be written as plain "0".
    SharedMesh zero_y = plyra::test::MakeMesh({1, 0, 3, 0, 0, 0, 0, 1, 0}, {{0, 1, 2}});
    EXPECT_EQ(Lines(ExportTo(dir, zero_y, turned, ObjOptions()).obj, "v ")[0], "v 1 3 0");

    // No objects: one "Mesh" with "DefaultMaterial" over everything.
    const Exported def = ExportTo(dir, OneTriangle(), FileAsset(), ObjOptions());
    EXPECT_EQ(Lines(def.obj, "o "), std::vector<std::string>{"o Mesh"});
    EXPECT_EQ(Lines(def.obj, "usemtl "), std::vector<std::string>{"usemtl DefaultMaterial"});
    EXPECT_NE(def.mtl.find("newmtl DefaultMaterial\nKd 0.8 0.8 0.8\n"), std::string::npos);
    EXPECT_EQ(def.messages.back(),
              "Exported '" + (dir / "out.obj").string() + "' using native streaming OBJ writer (1 object(s), 3 welded verts)");
}

TEST(ExportTextures, ReferenceRules) {
    TempDir dir;
    std::vector<std::string> messages;
    DecodedTexture img;
    img.width = 3;
    img.height = 2;
    img.rgba8.Edit().resize(24);
    // The bytes run from 0 to 23 * 11 = 253, so none wraps around and all 24 differ. Together with
    // the uneven 3 by 2 size this exposes swapped rows, columns or channels.
    for (size_t i = 0; i < img.rgba8.size(); ++i) img.rgba8.Edit()[i] = uint8_t(i * 11);
    img.embedded = true;

    // Embedded: written beside the export, named bare, decoded back equal.
    EXPECT_EQ(MakeExportTextureRef(img, "", dir.path(), "scene_mat0_albedo", true, messages), "scene_mat0_albedo.png");
    EXPECT_EQ(messages.back(), "Extracted embedded texture to: " + (dir / "scene_mat0_albedo.png").string());
    int w = 0, h = 0, c = 0;
    // The last argument asks for four channels whatever the file holds, so the result can be
    // compared directly with the RGBA source.
    stbi_uc* px = stbi_load((dir / "scene_mat0_albedo.png").c_str(), &w, &h, &c, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 24), img.rgba8);
    stbi_image_free(px);

    // A "*0" reference to embedded data without writing: falls through to
    // the path text.
    EXPECT_EQ(MakeExportTextureRef(img, "*0", dir.path(), "x", false, messages), "*0");

    // A resolved path on disk wins over the reference text and no image is written. It is made
    // relative to the export folder, or left whole when that folder is empty.
    DecodedTexture on_disk;
    io_test::WriteFile(dir / "tex" / "wood.png", "png");
    on_disk.resolved_path = (dir / "tex" / "wood.png").string();
    EXPECT_EQ(MakeExportTextureRef(on_disk, "ignored", dir.path(), "x", true, messages), "tex/wood.png");
    EXPECT_EQ(MakeExportTextureRef(on_disk, "", fs::path(), "x", true, messages), on_disk.resolved_path);

    DecodedTexture none;
    // Backslashes become forward slashes so that the reference also works outside Windows.
    EXPECT_EQ(MakeExportTextureRef(none, "C:\\maps\\stone.png", dir.path(), "x", true, messages), "C:/maps/stone.png");
    // A line break inside the name would end the MTL line and turn the rest into a statement of
    // its own, here a second map_Kd. Both break characters become underscores, while spaces are
    // kept.
    EXPECT_EQ(MakeExportTextureRef(none, "evil\nmap_Kd x\r.png", dir.path(), "x", true, messages), "evil_map_Kd x_.png");
    EXPECT_EQ(MakeExportTextureRef(none, "", dir.path(), "x", true, messages), "");

    // Pixels held only in memory are written out like embedded ones, with a different message.
    // With writing off and no path text there is nothing to refer to, so the reference is empty.
    DecodedTexture memory = img;
    memory.embedded = false;
    EXPECT_EQ(MakeExportTextureRef(memory, "", dir.path(), "m_normal", true, messages), "m_normal.png");
    EXPECT_EQ(messages.back(), "Saved texture asset to: " + (dir / "m_normal.png").string());
    EXPECT_EQ(MakeExportTextureRef(memory, "", dir.path(), "m2", false, messages), "");

    DecodedTexture short_pixels = img;
    // 3 * 2 * 4 needs 24 bytes. One byte less is refused before any file is created, as the last
    // check shows.
    short_pixels.rgba8.Edit().resize(23);
    EXPECT_FALSE(SaveRGBA8ToPng(dir / "bad.png", short_pixels));
    EXPECT_FALSE(SaveRGBA8ToPng("", img));
    EXPECT_FALSE(fs::exists(dir / "bad.png"));
}

TEST(ObjExport, NumberText) {
    struct Case {
        float x;
        const char* text;
    };
    // The shorter of plain and exponent form is used, and plain wins a tie: "0.001" and "1e-03"
    // both take five characters, but "1e-04" beats "0.0001" and "1e+05" beats "100000". Negative
    // zero, NaN and infinity all become "0", so the file stays readable for parsers.
    const Case cases[] = {{0.5f, "0.5"},      {1.0f, "1"},
                          {0.001f, "0.001"},  {0.0001f, "1e-04"},
                          {10000.0f, "10000"}, {100000.0f, "1e+05"},
                          {-2.25f, "-2.25"},  {-0.0f, "0"},
                          {std::numeric_limits<float>::quiet_NaN(), "0"},
                          {-std::numeric_limits<float>::infinity(), "0"},
                          {0.1f, "0.1"}};
    for (const Case& c : cases) {
        std::string t;
        AppendFloat(t, c.x);
        EXPECT_EQ(t, c.text);
    }
    std::string u;
    AppendUInt(u, 0);
    u += ' ';
    AppendUInt(u, 4294967295u);
    EXPECT_EQ(u, "0 4294967295");
}

TEST(ObjExport, SharedCoordinatesNormalsAndCorners) {
    TempDir dir;
    // Two triangles: UVs differing only by a zero's sign or a NaN share one
    // "vt" line; zero, non-finite and (0, 0, 1) normals share one "vn".
    SharedMesh m = plyra::test::MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {{0, 1, 2}, {1, 3, 2, 0, 1}},
                                         {0.0f, 0.0f, -0.0f, 0.0f, std::nanf(""), -0.0f, 0.5f, 0.5f, 0.25f, 1.0f,
                                          0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f});
    {
        MeshTopology3D* t = m.EditTopology();
        // Eight corners, three for the triangle and five for the second polygon. Normals are
        // scaled to length 1 before they are compared, so (0, 0, 2) joins (0, 0, 1).
        t->loop_normals = {0, 0, 0,  0, 0, 1,  std::nanf(""), 0, 0,  0, 1, 0,  0, 0, 2,
                           0, 0, 1e-9f, 1, 0, 0, 0, 0, 1};
        m.SealTopology();
    }
    const Exported e = ExportTo(dir, m, FileAsset(), ObjOptions());
    ASSERT_TRUE(e.ok) << e.error;
    // The lines come in order of value, not of first use: 0.5 0.5 appears at an earlier corner
    // than 0.25 1 but is written after it.
    EXPECT_EQ(Lines(e.obj, "vt "), (std::vector<std::string>{"vt 0 0", "vt 0.25 1", "vt 0.5 0.5"}));
    EXPECT_EQ(Lines(e.obj, "vn "), (std::vector<std::string>{"vn 0 0 1", "vn 0 1 0", "vn 1 0 0"}));
    // Each corner is vertex/UV/normal, counted from 1. The second polygon starts at vertex index 1
    // with UV 0.5 0.5 and normal (0, 1, 0), hence 2/3/2.
    EXPECT_EQ(Lines(e.obj, "f "), (std::vector<std::string>{"f 1/1/1 2/1/1 3/1/1", "f 2/3/2 4/2/1 3/1/1 1/3/3 2/3/1"}));

    // Fans, no normals, no UVs, a vertex index out of range.
    ExportOptions o = ObjOptions();
    o.preserve_polygons = false;
    o.normals = false;
    SharedMesh plain = m;
    plain.has_uvs = 0;
    // The UV array no longer fits the corner count. With has_uvs at 0 the export must succeed and
    // write no "vt" lines.
    plain.uvs.resize(3);
    {
        MeshTopology3D* t = plain.EditTopology();
        // Index 9 is past the four vertices and is written as the first one. The second polygon
        // thus reads 1 4 3 1 2, and its fan from the first corner gives 1 4 3, 1 3 1 and 1 1 2.
        t->loop_verts[3] = 9;
        plain.SealTopology();
    }
    const Exported f = ExportTo(dir, plain, FileAsset(), o);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_TRUE(Lines(f.obj, "vt ").empty());
    EXPECT_TRUE(Lines(f.obj, "vn ").empty());
    EXPECT_EQ(Lines(f.obj, "f "), (std::vector<std::string>{"f 1 2 3", "f 1 4 3", "f 1 3 1", "f 1 1 2"}));
    o.normals = true;
    // With normals but no UVs the middle field stays empty, which OBJ writes as two slashes.
    EXPECT_EQ(Lines(ExportTo(dir, plain, FileAsset(), o).obj, "f ")[0], "f 1//1 2//1 3//1");
}

TEST(ObjExport, MaterialsObjectsAndUVSets) {
    TempDir dir;
    // Four quads in three objects; material ids switch inside the third.
    SharedMesh m = plyra::test::MakeGrid(4, 1);
    const uint32_t ids[4] = {0, 0, 1, 2};
    {
        MeshTopology3D* t = m.EditTopology();
        t->poly_material_ids.assign(ids, ids + 4);
        m.SealTopology();
    }
    const char* names[3] = {"First", "", "Third"};
    for (int k = 0; k < 3; ++k) {
        MeshObjectSlice o;
        o.name = names[k];
        o.vert_count = m.V;
        // The slices cover quads 0, 1 and 2 to 3. Each quad has four corners, so the loop ranges
        // are four times the quad ranges.
        o.poly_first = k == 2 ? 2 : uint32_t(k);
        o.poly_count = k == 2 ? 2 : 1;
        o.loop_first = 4 * o.poly_first;
        o.loop_count = 4 * o.poly_count;
        // Index 7 is past the three materials, and the first object ends up with material 0,
        // "Red_Paint". The second object's index 1 wins over its quad's id 0. The third follows
        // its quads' ids 1 and 2, giving "Blue" and then "Material_2".
        o.material_index = k == 0 ? 7 : 1;
        UVChannelData a, b;
        a.name = "UVMap";
        b.name = "Detail";
        // Only "Detail" gets coordinates of its own, all 0.75, so its output is easy to tell from
        // the grid's UVs. "UVMap" is the active set in all three objects and stays empty here.
        b.uvs.assign(o.loop_count * 2, 0.75f);
        if (k == 1) {  // "Detail" first in the second object, "UVMap" active
            std::swap(a, b);
            o.active_uv_set = 1;
        }
        o.uv_sets = {a, b};
        m.objects.push_back(o);
    }
    MeshObjectSlice empty;
    empty.name = "Empty";
    // An object without polygons must leave no "o" line in the file.
    m.objects.push_back(empty);
    // Called once all objects are in place, since the channel list read further down is built from
    // their UV sets.
    m.RebuildLegacyUVChannelsCache();
    MeshAsset asset = FileAsset();
    asset.materials.resize(3);
    asset.materials[0].name = "Red Paint";
    asset.materials[1].name = "Blue";
    asset.materials[2].name = "";
    asset.materials[2].albedo_path = "textures\\third.png";

    const Exported e = ExportTo(dir, m, asset, ObjOptions(), "scene.obj");
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(Lines(e.obj, "mtllib "), std::vector<std::string>{"mtllib scene.mtl"});
    // A nameless object is named after its position, as is a nameless material, and a space in a
    // material name becomes an underscore.
    EXPECT_EQ(Lines(e.obj, "o "), (std::vector<std::string>{"o First", "o Mesh_1", "o Third"}));
    EXPECT_EQ(Lines(e.obj, "usemtl "),
              (std::vector<std::string>{"usemtl Red_Paint", "usemtl Blue", "usemtl Blue", "usemtl Material_2"}));
    EXPECT_NE(e.mtl.find("newmtl Material_2\nKd 0.8 0.8 0.8\nPr 0.5\nPm 0\nmap_Kd textures/third.png\n"),
              std::string::npos)
        << e.mtl;
    // With all channels on each object writes its active set, which is the
    // live UVs: the grid's ten distinct corners.
    EXPECT_EQ(Lines(e.obj, "vt ").size(), 10u);

    // One channel by name: "Detail" is set 1 in two objects, set 0 in one.
    ExportOptions by_name = ObjOptions();
    by_name.all_uv_channels = false;
    ASSERT_EQ(m.uv_channels.size(), 2u);
    // The index refers to the mesh's channel list, whose order is not assumed here. The name found
    // there is looked up in each object, otherwise the second object, with its sets swapped, would
    // write the wrong coordinates.
    by_name.uv_set_index = m.uv_channels[0].name == "Detail" ? 0 : 1;
    const Exported d = ExportTo(dir, m, asset, by_name, "detail.obj");
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(Lines(d.obj, "vt "), std::vector<std::string>{"vt 0.75 0.75"});

    // An MTL file that cannot be created: no library lines, still written.
    fs::create_directories(dir / "blocked.mtl");
    const Exported b = ExportTo(dir, m, asset, ObjOptions(), "blocked.obj");
    ASSERT_TRUE(b.ok) << b.error;
    // A folder occupies the .mtl name. The "usemtl" lines go too, since their names would refer to
    // a library that does not exist.
    EXPECT_TRUE(Lines(b.obj, "mtllib").empty());
    EXPECT_TRUE(Lines(b.obj, "usemtl").empty());

    // Materials off.
    ExportOptions off = ObjOptions();
    off.materials = false;
    EXPECT_TRUE(Lines(ExportTo(dir, m, asset, off, "plain.obj").obj, "usemtl").empty());
}

// The same bytes for any thread count, below and above every parallel
// threshold; read back by our reader and by Assimp with the same counts.
TEST(ObjExport, ThreadIndependentAndReadBack) {
    TempDir dir;
    struct Size {
        uint32_t nx, ny;
    };
    // 200 quads with 800 corners, then 18200 quads with 72800 corners.
    for (const Size sz : {Size{20, 10}, Size{140, 130}}) {
        SharedMesh m = plyra::test::MakeGrid(sz.nx, sz.ny, {.uvScale = 0.37f});
        {
            MeshTopology3D* t = m.EditTopology();
            t->loop_normals.resize(3ull * m.L);
            // The remainders by 5 and 3 combine to only 15 different normals spread over all
            // corners, so equal ones turn up in every thread's share and must still merge into one
            // numbering.
            for (uint32_t i = 0; i < m.L; ++i) {
                t->loop_normals[3 * i] = float(i % 5) * 0.1f;
                t->loop_normals[3 * i + 1] = float(i % 3) * 0.2f;
                t->loop_normals[3 * i + 2] = 1.0f;
            }
            m.SealTopology();
        }
        std::string first;
        // The single-threaded run comes first and sets the reference. Both runs use the same file
        // name because the "mtllib" line depends on it.
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            const Exported e = ExportTo(dir, m, FileAsset(), ObjOptions(), "grid.obj");
            ASSERT_TRUE(e.ok) << e.error;
            if (first.empty()) first = e.obj;
            EXPECT_EQ(e.obj, first) << sz.nx << " at " << threads << " threads";
        }
        // The thread count is a setting that outlasts the loop, so it is put back before reading
        // and before other tests.
        omp_set_num_threads(omp_get_num_procs());

        MeshAsset back;
        ASSERT_TRUE(LoadObjNative(dir / "grid.obj", io_test::ShellOptions(), back, 1)) << back.error;
        EXPECT_EQ(back.mesh.V, m.V);
        EXPECT_EQ(back.mesh.P, m.P);
        ASSERT_EQ(back.mesh.uvs.size(), m.uvs.size());
        // Exact equality is intended: the shortest text that identifies a float reads back as the
        // same float.
        for (size_t i = 0; i < m.uvs.size(); ++i) ASSERT_EQ(back.mesh.uvs[i], m.uvs[i]) << i;

        Assimp::Importer importer;
        // Flags 0 turn off post-processing. Triangulation would split the quads and the face count
        // would no longer equal P.
        const aiScene* scene = importer.ReadFile((dir / "grid.obj").string(), 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        ASSERT_EQ(scene->mNumMeshes, 1u);
        EXPECT_EQ(scene->mMeshes[0]->mNumFaces, m.P);
        EXPECT_TRUE(scene->mMeshes[0]->HasTextureCoords(0));
        EXPECT_TRUE(scene->mMeshes[0]->HasNormals());
    }
}

// Files of the Debian test models: imported, exported, read back equal.
TEST(ObjExport, DebianTestModelsRoundTrip) {
    const fs::path root = "/usr/share/assimp/models/OBJ";
    if (!fs::exists(root)) GTEST_SKIP() << "assimp-testmodels is not installed";
    TempDir dir;
    int done = 0;
    for (const char* name : {"box.obj", "spider.obj", "concave_polygon.obj", "cube_usemtl.obj", "number_formats.obj"}) {
        MeshAsset a;
        // A model that is missing or does not load is passed over; the count at the end demands
        // that at least three of the five went through.
        if (!LoadObjNative(root / name, io_test::ShellOptions(), a, 1)) continue;
        // Keeps the exporter from turning the axes, which would break the comparison of positions
        // below.
        a.source_path = root / name;
        SCOPED_TRACE(name);
        const Exported e = ExportTo(dir, a.mesh, a, ObjOptions(), std::string("rt_") + name);
        ASSERT_TRUE(e.ok) << e.error;
        MeshAsset b;
        ASSERT_TRUE(LoadObjNative(dir / (std::string("rt_") + name), io_test::ShellOptions(), b, 1)) << b.error;
        EXPECT_EQ(b.mesh.P, a.mesh.P);
        EXPECT_EQ(b.mesh.L, a.mesh.L);
        EXPECT_EQ(b.mesh.objects.size(), a.mesh.objects.size());
        // The sizes are asserted first so that a mismatch is reported as a count before the
        // contents are compared value by value.
        ASSERT_EQ(b.mesh.positions->size(), a.mesh.positions->size());
        EXPECT_EQ(*b.mesh.positions, *a.mesh.positions);
        EXPECT_EQ(*b.mesh.loop_verts, *a.mesh.loop_verts);
        ++done;
    }
    EXPECT_GE(done, 3);
}

// A folder under the output name makes opening the file fail even for root, which a read-only
// folder would not. The failure must return the reason, repeat it as the last message and leave
// the neighbouring file untouched.
TEST(ObjExport, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    io_test::WriteFile(dir / "keep.obj", "old");
    fs::create_directories(dir / "taken.obj");
    const Exported e = ExportTo(dir, OneTriangle(), FileAsset(), ObjOptions(), "taken.obj");
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.error.rfind("Failed to open OBJ file for writing: ", 0), 0u) << e.error;
    EXPECT_EQ(e.messages.back(), "Error: " + e.error);
    EXPECT_EQ(Slurp(dir / "keep.obj"), "old");
}
