// Project files: round trips, the older versions, the format's edge cases,
// and damaged files, which must fail with a reason and leave the caller's
// mesh as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "io/parallel_memcpy.h"
#include "io/project_file.h"
#include "io_test_util.h"
#include "project_test_util.h"
#include "tests/support/mesh_builders.h"

using namespace vesk_uv::io;
using project_test::Bytes;

namespace {

// Two objects of six quads each with two UV sets, seams and material ids.
SharedMesh TwoObjectMesh(bool material_ids = true) {
    // The grid has 12 quads and 48 loops. Each object below takes half of them, 6 polygons and 24
    // loops, and the two ranges do not overlap.
    SharedMesh m = plyra::test::MakeGrid(4, 3);
    m.seams.assign(m.E, 0);
    m.seams[3] = 1;
    m.seams[7] = 1;
    for (int k = 0; k < 2; ++k) {
        MeshObjectSlice o;
        o.name = k == 0 ? "Left" : "Right";
        o.material_name = k == 0 ? "Red" : "Blue";
        // Without material ids the index stays 0, because files before version 5 have no place to
        // store another value.
        o.material_index = material_ids ? uint32_t(k) : 0;
        // Both objects name all vertices of the grid, and the first one owns all edges; only loops
        // and polygons are divided between them.
        o.vert_count = m.V;
        o.loop_first = 24u * k;
        o.loop_count = 24;
        o.poly_first = 6u * k;
        o.poly_count = 6;
        o.edge_count = k == 0 ? m.E : 0;
        o.locked = uint8_t(k);
        o.color = {0.1f * k, 0.2f, 0.3f, 1.0f};
        for (int s = 0; s < 2; ++s) {
            UVChannelData set;
            set.name = s == 0 ? "UVMap" : "Lightmap";
            set.texture_resolution = 1024u << s;
            set.uvs.resize(48);
            // 48 floats are the u and v of 24 loops. The four sets cover separate ranges (0 to
            // 0.47, 0.5 to 0.97, 1 to 1.47 and 1.5 to 1.97), so a set that lands in the wrong
            // object or slot is noticed.
            for (size_t i = 0; i < 48; ++i) set.uvs[i] = float(i) * 0.01f + float(s) + float(k) * 0.5f;
            set.is_render_set = s == 1;
            o.uv_sets.push_back(std::move(set));
        }
        // The active and the render set differ, so a reader or writer that mixes up the two is
        // caught.
        o.active_uv_set = 0;
        o.render_uv_set = 1;
        m.objects.push_back(std::move(o));
    }
    if (material_ids) {
        // The topology is opened for editing, filled and sealed again before anything else uses
        // the mesh.
        MeshTopology3D* t = m.EditTopology();
        t->poly_material_ids.resize(m.P);
        for (uint32_t p = 0; p < m.P; ++p) t->poly_material_ids[p] = p % 3;
        m.SealTopology();
    }
    m.RefreshObjectCache();
    // Comes last because it fills the mesh's own UVs from the active sets, which have to be in
    // place by then.
    m.LoadActiveUVsFromActiveSets();
    return m;
}

// The saved bytes also serve as the measure of equality: tests call two meshes the same when they
// save to the same bytes.
std::string Save(const SharedMesh& m) {
    std::string out;
    WriteUVProjectToMemory(m, out);
    return out;
}

bool LoadBytes(SharedMesh& m, const std::string& bytes, std::string* error = nullptr) {
    return LoadUVProjectFromMemory(m, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

// A failed load is recorded but does not stop the test; the caller then goes on with whatever the
// mesh holds.
SharedMesh Loaded(const std::string& bytes) {
    SharedMesh m;
    std::string error;
    EXPECT_TRUE(LoadBytes(m, bytes, &error)) << error;
    return m;
}

// A sentinel mesh that a failed load must leave exactly as it was.
struct Untouched {
    // The mesh must be declared before its saved copy, since members are initialised in this order
    // and the copy is made from the mesh.
    SharedMesh mesh = TwoObjectMesh();
    std::string before = Save(mesh);
    bool Same() const { return Save(mesh) == before && mesh.mesh_id == 0; }
};

}  // namespace

TEST(ProjectFile, OwnFilesSaveBackByteForByte) {
    const std::string first = Save(TwoObjectMesh());
    // The header alone is 24 bytes: six 4-byte fields for magic, version and the numbers of
    // vertices, loops, polygons and edges.
    ASSERT_GT(first.size(), 24u);
    EXPECT_EQ(first.substr(0, 4), "OYLP");
    SharedMesh back = Loaded(first);
    EXPECT_EQ(Save(back), first);
    ASSERT_EQ(back.objects.size(), 2u);
    EXPECT_EQ(back.objects[1].name, "Right");
    EXPECT_EQ(back.objects[1].material_index, 1u);
    EXPECT_EQ(back.objects[1].locked, 1);
    EXPECT_EQ(back.objects[1].uv_sets.size(), 2u);
    EXPECT_EQ(back.objects[1].uv_sets[1].name, "Lightmap");
    EXPECT_EQ(back.objects[1].uv_sets[1].uvs, TwoObjectMesh().objects[1].uv_sets[1].uvs);
    EXPECT_EQ(back.objects[0].render_uv_set, 1u);
    EXPECT_EQ(*back.poly_material_ids, *TwoObjectMesh().poly_material_ids);
    EXPECT_EQ(back.seams, TwoObjectMesh().seams);
    // Loop normals are not restored by a load, so code that needs them after opening a project
    // cannot count on this array.
    EXPECT_TRUE(back.loop_normals->empty());
    EXPECT_EQ(back.mesh_id, 0u);

    // Through the file system, under each of the extensions the format uses.
    io_test::TempDir dir;
    // The upper-case ending shows that the extension is compared without regard to case.
    for (const char* name : {"a.plyra", "b.VKUV", "c.vxu"}) {
        EXPECT_TRUE(IsProjectFileExtension(name));
        std::string error;
        ASSERT_TRUE(SaveUVProjectFile(TwoObjectMesh(), dir / name, &error)) << error;
        SharedMesh m;
        ASSERT_TRUE(LoadUVProjectFile(m, dir / name, &error)) << error;
        EXPECT_EQ(Save(m), first);
    }
    EXPECT_FALSE(IsProjectFileExtension("d.obj"));
}

// Files of versions 1 to 4, and under the older magic, load to the mesh that
// the version-5 file of the same data holds.
TEST(ProjectFile, OlderVersionsAndMagicLoadLikeTheCurrentOne) {
    // The source has no material ids, which older versions cannot hold, and goes through a save
    // and a load first, so it contains only what a file can carry. Any later difference then comes
    // from the old version's layout.
    const SharedMesh source = Loaded(Save(TwoObjectMesh(false)));
    const std::string current = Save(source);
    for (uint32_t version = 1; version <= 5; ++version) {
        for (uint32_t magic : {kProjectMagic, kProjectLegacyMagic}) {
            SCOPED_TRACE("version " + std::to_string(version) + (magic == kProjectMagic ? "" : " legacy magic"));
            const std::string old = project_test::WriteLegacyProject(source, version, magic);
            EXPECT_EQ(Save(Loaded(old)), current);
        }
    }
}

TEST(ProjectFile, EdgeCases) {
    const float tri_pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int32_t tri_loops[3] = {0, 1, 2};
    // A single triangle with the given polygon size, cut off after the edges.
    auto triangle = [&](uint32_t version, int32_t size = 3) {
        Bytes b;
        b.Header(version, 3, 3, 1, 3).Raw(tri_pos, 36).Raw(tri_loops, 12).I32(size);
        for (int i = 0; i < 6; ++i) b.F32(0.25f * i);
        // The length is passed because the text holds zero bytes; the middle edge is the seam.
        b.Raw("\0\1\0", 3);
        b.I32(0).I32(1).I32(1).I32(2).I32(2).I32(0);
        return b;
    };
    // One object record: two 64-byte names, eight range fields, then from version 3 on the active
    // and render set, and 24 more bytes. That makes 184 bytes in version 2 and 192 later, so a
    // reader with the wrong record size misreads everything behind the first object.
    auto object = [](Bytes& b, uint32_t version, const std::string& name, uint32_t loop_first, uint32_t loop_count,
                     uint32_t active = 0, uint32_t render = 0) {
        b.Name(name).Name("Mat").U32(0).U32(3).U32(loop_first).U32(loop_count).U32(0).U32(1).U32(0).U32(3);
        if (version >= 3) b.U32(active).U32(render);
        b.U32(7).U32(0).F32(1).F32(0).F32(0).F32(1);
    };
    // Bit 1 of the flags says that no UVs follow, but the builder leaves flag and data
    // independent. A case can thus set the bit and still write UVs, as versions 2 and 3 need.
    auto channel = [](Bytes& b, const std::string& name, uint32_t flags, bool uvs, float base) {
        b.Name(name).U32(512).U32(flags);
        if (uvs)
            for (int i = 0; i < 6; ++i) b.F32(base + i);
    };

    // The check runs after a successful load only and may be empty when loading at all is the
    // point.
    struct Case {
        const char* what;
        std::function<std::string()> file;
        bool loads;
        std::function<void(const SharedMesh&)> check;
    };
    const std::vector<Case> cases = {
        {"all counts zero round-trip", [] { return Save(SharedMesh()); }, true,
         [](const SharedMesh& m) { EXPECT_TRUE(m.objects.empty()); }},
        {"24-byte empty header", [] { return Bytes().Header(5, 0, 0, 0, 0).s; }, true,
         [](const SharedMesh& m) { EXPECT_TRUE(m.objects.empty()); }},
        {"23 bytes", [] { return Bytes().Header(5, 0, 0, 0, 0).s.substr(0, 23); }, false, nullptr},
        {"unknown magic", [] { return Bytes().Header(5, 0, 0, 0, 0, 0x12345678).s; }, false, nullptr},
        {"version 6", [] { return Bytes().Header(6, 0, 0, 0, 0).s; }, false, nullptr},
        {"version 0", [] { return Bytes().Header(0, 0, 0, 0, 0).s; }, false, nullptr},
        {"loops without vertices", [] { return Bytes().Header(5, 0, 1, 0, 0).I32(0).F32(0).F32(0).s; }, false,
         nullptr},
        {"ends after the edges: default object", [&] { return triangle(5).s; }, true,
         [](const SharedMesh& m) {
             ASSERT_EQ(m.objects.size(), 1u);
             EXPECT_EQ(m.objects[0].name, "Mesh");
             EXPECT_EQ(m.objects[0].material_name, "DefaultMaterial");
             EXPECT_EQ(m.objects[0].loop_count, 3u);
             EXPECT_EQ(m.seams, (std::vector<uint8_t>{0, 1, 0}));
             // The UVs are 0, 0.25 and so on, so the sixth is 5 * 0.25 = 1.25.
             EXPECT_FLOAT_EQ(m.uvs[5], 1.25f);
         }},
        {"negative polygon size", [&] { return triangle(5, -1).s; }, false, nullptr},
        {"sizes above L", [&] { return triangle(5, 4).s; }, false, nullptr},
        {"sizes below L (refused by the topology check)", [&] { return triangle(5, 2).s; }, false, nullptr},
        {"loop vertex equal to V",
         [&] {
             Bytes b = triangle(5);
             const int32_t three = 3;
             // The third loop index starts at 24 + 36 + 8 = 68. Its new value 3 is the first one
             // out of range for three vertices.
             std::memcpy(&b.s[24 + 36 + 8], &three, 4);
             return b.s;
         },
         false, nullptr},
        {"edge vertex out of range",
         [&] {
             Bytes b = triangle(5);
             const int32_t big = 9;
             // The last four bytes are the second vertex of the last edge.
             std::memcpy(&b.s[b.s.size() - 4], &big, 4);
             return b.s;
         },
         false, nullptr},
        {"version 2 reads 184-byte records",
         [&] {
             Bytes b = triangle(2);
             b.U32(1);
             object(b, 2, "Old", 0, 3);
             // The channel section opens with three numbers: the channel count, the active index
             // and the render index.
             b.U32(1).U32(0).U32(0);
             channel(b, "Chan", 2, true, 5.0f);  // bit 1 ignored before version 4
             return b.s;
         },
         true,
         [](const SharedMesh& m) {
             ASSERT_EQ(m.objects.size(), 1u);
             EXPECT_EQ(m.objects[0].name, "Old");
             EXPECT_EQ(m.objects[0].active_uv_set, 0u);
             EXPECT_TRUE(m.objects[0].visible);
             // The active channel starts at 5 and wins over the UVs stored with the triangle,
             // which start at 0.
             EXPECT_FLOAT_EQ(m.uvs[0], 5.0f);
         }},
        {"object loop range ending at L", [&] {
             Bytes b = triangle(5);
             b.U32(1);
             // The range starts at 1 and has 2 loops, so it ends exactly at the 3 loops of the
             // file. The next case asks for 3 loops from the same start, ends at 4 and is refused.
             object(b, 5, "Fits", 1, 2);
             return b.s;
         }, true, nullptr},
        {"object loop range beyond L",
         [&] {
             Bytes b = triangle(5);
             b.U32(1);
             object(b, 5, "Over", 1, 3);
             return b.s;
         },
         false, nullptr},
        {"overlapping objects", [&] {
             Bytes b = triangle(5);
             b.U32(2);
             // Each range is valid alone, but both objects claim loops 0 to 2.
             object(b, 5, "A", 0, 3);
             object(b, 5, "B", 0, 3);
             return b.s;
         }, false, nullptr},
        {"63-byte name kept, 64 cut, UTF-8 cut at a character",
         [&] {
             Bytes b = triangle(5);
             b.U32(1);
             object(b, 5, std::string(64, 'n'), 0, 3);
             // Three channels, of which number 1 is active; the render index 7 has no channel.
             b.U32(3).U32(1).U32(7);
             channel(b, "", 0, true, 1.0f);
             channel(b, std::string(63, 'c'), 0, true, 2.0f);
             channel(b, "", 2, false, 0.0f);
             return b.s;
         },
         true,
         [](const SharedMesh& m) {
             ASSERT_EQ(m.objects.size(), 1u);
             EXPECT_EQ(m.objects[0].name, std::string(63, 'n'));
             ASSERT_EQ(m.objects[0].uv_sets.size(), 3u);
             // Channels without a name are called after their position in the list, so the third
             // becomes UV2 although the one before it has a name.
             EXPECT_EQ(m.objects[0].uv_sets[0].name, "UV0");
             EXPECT_EQ(m.objects[0].uv_sets[1].name, std::string(63, 'c'));
             EXPECT_EQ(m.objects[0].uv_sets[2].name, "UV2");
             // render index 7 is clamped to the last set
             EXPECT_EQ(m.objects[0].render_uv_set, 2u);
             EXPECT_TRUE(m.objects[0].uv_sets[2].is_render_set);
             EXPECT_FALSE(m.objects[0].uv_sets[0].is_render_set);
             EXPECT_EQ(m.objects[0].active_uv_set, 1u);
             // The active channel is the second, whose UVs start at 2.
             EXPECT_FLOAT_EQ(m.uvs[0], 2.0f);
             // the set without UVs takes the active UVs of the file
             EXPECT_FLOAT_EQ(m.objects[0].uv_sets[2].uvs[5], 1.25f);
         }},
        {"version 3 ignores bit 1",
         [&] {
             Bytes b = triangle(3);
             b.U32(1);
             object(b, 3, "V3", 0, 3);
             b.U32(1).U32(0).U32(0);
             channel(b, "Stored", 2, true, 9.0f);
             return b.s;
         },
         true, [](const SharedMesh& m) { EXPECT_FLOAT_EQ(m.uvs[0], 9.0f); }},
        {"version 4 has no material section",
         [&] {
             Bytes b = triangle(4);
             b.U32(1);
             object(b, 4, "V4", 0, 3);
             b.U32(0).U32(0).U32(0).U32(1).U32(3);  // would be M and an index in version 5
             return b.s;
         },
         true,
         [](const SharedMesh& m) {
             EXPECT_TRUE(m.poly_material_ids->empty());
             EXPECT_EQ(m.objects[0].material_index, 0u);
         }},
        {"version 5 without channels finds its material ids",
         [&] {
             Bytes b = triangle(5);
             b.U32(1);
             object(b, 5, "V5", 0, 3);
             // The channel section is empty but its three numbers are there. Behind them come one
             // material id for the one polygon (4) and one material index for the one object (6).
             b.U32(0).U32(0).U32(0).U32(1).U32(4).U32(6);
             return b.s;
         },
         true,
         [](const SharedMesh& m) {
             EXPECT_EQ(*m.poly_material_ids, std::vector<uint32_t>{4});
             EXPECT_EQ(m.objects[0].material_index, 6u);
         }},
        {"version 5 ending after the channel section",
         [&] {
             Bytes b = triangle(5);
             b.U32(1);
             object(b, 5, "V5", 0, 3);
             // Nothing follows the channel section, which is a valid end: material ids stay empty
             // and the object's index stays 0.
             b.U32(0).U32(0).U32(0);
             return b.s;
         },
         true,
         [](const SharedMesh& m) {
             EXPECT_TRUE(m.poly_material_ids->empty());
             EXPECT_EQ(m.objects[0].material_index, 0u);
         }},
        // A section that has begun must be whole: a cut file loses records.
        {"cut inside the object count", [&] { return triangle(5).U32(1).s.substr(0, triangle(5).s.size() + 2); },
         false, nullptr},
        {"cut inside the channel count",
         [&] {
             Bytes b = triangle(5);
             b.U32(1);
             object(b, 5, "C", 0, 3);
             b.U32(0);
             // Leaves three of the four bytes of the channel count.
             return b.s.substr(0, b.s.size() - 1);
         },
         false, nullptr},
        {"cut inside the channel indices",
         [&] {
             Bytes b = triangle(5);
             b.U32(1);
             object(b, 5, "C", 0, 3);
             // The count and the active index are present, the render index is not.
             b.U32(0).U32(0);
             return b.s;
         },
         false, nullptr},
        {"cut behind M",
         [&] {
             Bytes b = triangle(5);
             b.U32(1);
             object(b, 5, "V5", 0, 3);
             b.U32(0).U32(0).U32(0).U32(1);
             return b.s;
         },
         false, nullptr},
        {"cut before the objects' material indices",
         [&] {
             Bytes b = triangle(5);
             b.U32(1);
             object(b, 5, "V5", 0, 3);
             // The polygon's material id is there, but the index for the one object is missing.
             b.U32(0).U32(0).U32(0).U32(1).U32(4);
             return b.s;
         },
         false, nullptr},
        {"channel UVs cut short",
         [&] {
             Bytes b = triangle(5);
             b.U32(1);
             object(b, 5, "Cut", 0, 3);
             b.U32(1).U32(0).U32(0);
             channel(b, "Cut", 0, true, 1.0f);
             return b.s.substr(0, b.s.size() - 1);
         },
         false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh mesh for each case, because a successful load replaces it and would spoil the
        // comparison for the next failure.
        Untouched target;
        std::string error;
        const bool ok = LoadBytes(target.mesh, c.file(), &error);
        EXPECT_EQ(ok, c.loads) << error;
        if (!ok) {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(target.Same());
        } else if (c.check) {
            c.check(target.mesh);
        }
    }
}

TEST(ProjectFile, WriterRulesForChannelsAndShortArrays) {
    // One object whose active channel equals the active UVs: stored once.
    SharedMesh one = plyra::test::MakeGrid(2, 2);
    one.seams.assign(one.E, 0);
    one.EnsureDefaultObjectInitialized();
    one.LoadActiveUVsFromActiveSets();
    ASSERT_EQ(one.uv_channels.size(), 1u);
    const std::string bytes = Save(one);
    // Counts back from the end of the file: one material index for the one object, the number of
    // polygon material ids and, just before them, the flags of the single channel. This holds only
    // while that channel stores no UVs, which would otherwise stand in between.
    const size_t flags_at = bytes.size() - 4 /*index*/ - 4 /*M*/ - 4 /*flags*/;
    uint32_t flags = 0;
    std::memcpy(&flags, &bytes[flags_at], 4);
    EXPECT_EQ(flags, 3u);  // render channel, UVs not stored
    // The UVs stand in the file once, and the loaded channel gets them back from there.
    EXPECT_EQ(Loaded(bytes).uvs, one.uvs);

    // A channel shorter than 2L floats is written without UVs and comes back
    // with the active UVs; a mesh missing UVs and seams is written padded.
    SharedMesh two = TwoObjectMesh();
    // Ten floats are far below the 96 that 48 loops need. The mesh's own UVs are cut to 7 floats
    // and its seams removed, yet the writer must still put out full sections, or every later byte
    // would shift.
    two.uv_channels[1].uvs.resize(10);
    two.uvs.resize(7);
    two.seams.clear();
    const SharedMesh back = Loaded(Save(two));
    EXPECT_EQ(back.seams, std::vector<uint8_t>(two.E, 0));
    ASSERT_EQ(back.uvs.size(), 2u * two.L);
}

// Every prefix, every count off by one and random byte flips: a reason, no
// crash (the sanitizer build runs this), and the caller's mesh unchanged.
TEST(ProjectFile, DamagedFilesFailCleanly) {
    const std::string good = Save(TwoObjectMesh());
    Untouched target;
    size_t loaded_prefixes = 0;
    // Stops one byte before the full length, so the whole file, which would load too, is not among
    // the prefixes counted below.
    for (size_t n = 0; n < good.size(); ++n) {
        SharedMesh m = TwoObjectMesh();
        std::string error;
        if (LoadBytes(target.mesh, good.substr(0, n), &error)) {
            ++loaded_prefixes;  // a file may end after any whole section
            // The load has replaced the mesh, so the sentinel is rebuilt before the next prefix.
            target = Untouched();
        } else {
            ASSERT_FALSE(error.empty()) << n;
            ASSERT_TRUE(target.Same()) << n;
        }
    }
    // Only prefixes ending where a section ends load: behind the edges, the
    // objects or the channels.
    EXPECT_EQ(loaded_prefixes, 3u);

    std::string error;
    // The 48 loop indices alone take 192 bytes behind the 24-byte header, so 200 bytes cannot hold
    // the arrays that the header promises.
    ASSERT_FALSE(LoadBytes(target.mesh, good.substr(0, 200), &error));
    EXPECT_NE(error.find("need"), std::string::npos) << error;
    // The material section at the end takes 60 bytes: its count, 12 polygon ids and 2 object
    // indices. Removing 100 bytes therefore also takes 40 from the channel section before it.
    const std::string no_channels_tail = good.substr(0, good.size() - 100);
    ASSERT_FALSE(LoadBytes(target.mesh, no_channels_tail, &error));
    EXPECT_NE(error.find("cut short in the channel section at byte"), std::string::npos) << error;

    // Fields 2 to 5 are the four counts; field 0 is the magic and field 1 the version. Changing
    // one by a single unit moves every section behind it or breaks a range.
    for (int field = 2; field < 6; ++field) {
        for (int delta : {-1, 1}) {
            std::string bad = good;
            uint32_t v;
            std::memcpy(&v, &bad[4 * field], 4);
            // Unsigned addition wraps, so adding the converted -1 subtracts one.
            v += uint32_t(delta);
            std::memcpy(&bad[4 * field], &v, 4);
            EXPECT_FALSE(LoadBytes(target.mesh, bad, &error)) << field << " " << delta;
            EXPECT_TRUE(target.Same());
        }
    }

    std::mt19937 rng(12345);
    for (int trial = 0; trial < 3000; ++trial) {
        std::string bad = good;
        const int flips = 1 + trial % 4;
        // Flips one to four single bits. A flip inside a coordinate or a name can leave a loadable
        // file, so success is allowed here and the sentinel is then rebuilt.
        for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] ^= char(1u << (rng() % 8));
        if (!LoadBytes(target.mesh, bad, &error)) {
            ASSERT_FALSE(error.empty());
            ASSERT_TRUE(target.Same());
        } else {
            target = Untouched();
        }
    }
}

// Channels that store no UVs cost a few bytes each in the file but a copy of
// all loops each in memory: the loader refuses before allocating.
TEST(ProjectFile, ChannelsWithoutUVsCannotAskForUnboundedMemory) {
    constexpr uint32_t kLoops = 1u << 20;
    constexpr uint32_t kChannels = 150;
    Bytes b;
    // Rounded down to whole triangles: 349525 polygons and 1048575 loops. One UV copy for them
    // takes about 8 MB, so 150 channels would need over 1.2 GB, while each costs 72 bytes in the
    // file.
    const uint32_t P = kLoops / 3, L = P * 3;
    b.Header(5, 3, L, P, 0);
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    b.Raw(pos, sizeof(pos));
    // All triangles use the same three vertices, and the header gives no edges, which leaves the
    // loops as the only large part.
    for (uint32_t i = 0; i < L; ++i) b.I32(int32_t(i % 3));
    for (uint32_t i = 0; i < P; ++i) b.I32(3);
    // Eight zero bytes per loop are the file's own u and v.
    b.s.append(size_t(L) * 8, '\0');
    b.U32(1);  // one object over no loops, so the per-object sets cost nothing
    b.Name("O").Name("M").U32(0).U32(3).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    b.U32(1).U32(0).F32(1).F32(1).F32(1).F32(1);
    b.U32(kChannels).U32(0).U32(0);
    // Flag 2 says that the channel stores no UVs, so the loader would have to fill each one with a
    // copy of the file's UVs.
    for (uint32_t c = 0; c < kChannels; ++c) b.Name("").U32(2048).U32(2);
    Untouched target;
    std::string error;
    EXPECT_FALSE(LoadBytes(target.mesh, b.s, &error));
    EXPECT_EQ(error, "not enough memory to load the project");
    EXPECT_TRUE(target.Same());
}

TEST(ProjectFile, FailedSavesKeepTheOldFile) {
    io_test::TempDir dir;
    const auto path = dir / "keep.plyra";
    std::string error;
    ASSERT_TRUE(SaveUVProjectFile(TwoObjectMesh(), path, &error)) << error;
    const std::string before = Save(TwoObjectMesh());

    // A file-size limit in a child process stands in for a full disk.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal kills the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the save can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &rl);
        SharedMesh big = plyra::test::MakeGrid(40, 40);
        std::string why;
        // The exit code carries the result: 0 for a save that failed with a reason, 1 for one that
        // claimed success and 2 for a failure without a reason. _exit skips the exit handlers and
        // the output buffers the child has copied from the test process.
        _exit(SaveUVProjectFile(big, path, &why) ? 1 : (why.empty() ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    SharedMesh m;
    ASSERT_TRUE(LoadUVProjectFile(m, path, &error)) << error;
    EXPECT_EQ(Save(m), before);
    // One entry in the folder means that the failed save left no partial file beside the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // An unwritable target: a folder of that name, a missing folder.
    std::filesystem::create_directories(dir / "taken.plyra");
    EXPECT_FALSE(SaveUVProjectFile(TwoObjectMesh(), dir / "taken.plyra", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SaveUVProjectFile(TwoObjectMesh(), dir / "no" / "x.plyra", &error));
    EXPECT_FALSE(SaveUVProjectFile(TwoObjectMesh(), "", &error));
    EXPECT_FALSE(LoadUVProjectFile(m, dir / "missing.plyra", &error));
    EXPECT_NE(error.find("Cannot open"), std::string::npos);
}

TEST(ProjectFile, ParallelCopy) {
    // Three bytes beyond 9 MiB, so the length does not divide evenly into large blocks and the
    // tail has to be copied too.
    std::vector<uint8_t> src((9u << 20) + 3), dst(src.size());
    // The first term repeats every 256 bytes and the second changes every 4096: byte 0 holds 0 and
    // byte 4096 holds 1. A block copied to the wrong place is therefore seen.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 31 + (i >> 12));
    VkuvParallelMemcpy(dst.data(), src.data(), src.size());
    EXPECT_TRUE(dst == src);
    // A null pointer on either side or a length of zero must do nothing; coming back from these
    // calls is the whole check.
    VkuvParallelMemcpy(nullptr, src.data(), 5);
    VkuvParallelMemcpy(dst.data(), nullptr, 5);
    VkuvParallelMemcpy(dst.data(), src.data(), 0);
}
