// Blender's struct description: the block parser and its limits, the name
// decorations, the lookups and the Mesh layout with its alternative names.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bridge/sdna_registry.h"
#include "tests/bridge/sdna_test_blocks.h"

using namespace vesk_uv::memory_bridge;
using E = MemoryBridgeError;

namespace {

// The registry comes from the caller, so one registry can take several blocks in a row, as most
// tests here do. The default `ptr` of 8 describes a block saved with 64-bit pointers.
E Parse(SdnaRegistry& r, const std::string& bytes, uint32_t ptr = 8) {
    return r.ParseFromBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ptr);
}

// Takes the string by value, so the caller's intact block can be patched again for the next case.
// The value is copied bytewise because `at` need not be aligned; `at + 4` must lie within the
// string.
std::string WithU32At(std::string s, size_t at, uint32_t v) {
    std::memcpy(&s[at], &v, 4);
    return s;
}

}  // namespace

TEST(SdnaNames, DecorationsAreStripped) {
    // `length` is the product of the dimensions: 1 for a name without brackets, 16 for `[4][4]`.
    // It is 0 when no usable length comes out: an empty, unclosed or zero dimension, or a product
    // past 32 bits. Both 4294967296 and 65536 * 65536 are 2^32, one more than a uint32_t holds.
    struct Case {
        const char* decorated;
        const char* bare;
        bool pointer, array;
        uint32_t length;
    } cases[] = {
        {"*next", "next", true, false, 1},     {"co[3]", "co", false, true, 3},
        {"mat[4][4]", "mat", false, true, 16}, {"(*func)()", "func", true, false, 1},
        {"name[0]", "name", false, true, 0},   {"**pp", "pp", true, false, 1},
        {"x[", "x", false, true, 0},           {"y[]", "y", false, true, 0},
        {"z[4294967296]", "z", false, true, 0}, {"w[65536][65536]", "w", false, true, 0},
        {"plain", "plain", false, false, 1},   {"", "", false, false, 1},
    };
    for (const Case& c : cases) {
        // The outputs start with values that a plain name must change, and 99 is no case's length,
        // so an output left unwritten shows up as a mismatch.
        bool p = true, a = true;
        uint32_t n = 99;
        EXPECT_EQ(SdnaRegistry::StripNameDecorators(c.decorated, p, a, n), c.bare) << c.decorated;
        EXPECT_EQ(p, c.pointer) << c.decorated;
        EXPECT_EQ(a, c.array) << c.decorated;
        EXPECT_EQ(n, c.length) << c.decorated;
    }
}

TEST(SdnaParse, BlockLimitsAndMalformedBlocks) {
    SdnaRegistry r;
    EXPECT_EQ(r.ParseFromBuffer(nullptr, 100, 8), E::InvalidArgument);
    // The two sizes tell the checks apart: 31 bytes are refused as an argument before any search,
    // while 40 bytes are searched and hold no block.
    EXPECT_EQ(Parse(r, std::string(31, 'x')), E::InvalidArgument);
    EXPECT_EQ(Parse(r, std::string(40, 'x')), E::NotFound);

    sdna_test::Block b = sdna_test::OldStyleMesh();
    const std::string good = sdna_test::Encode(b);
    // The patches below count from here: 8 bytes of tags, the name count at `s + 8`, the first
    // name at `s + 12`.
    const size_t s = good.find("SDNANAME");
    EXPECT_EQ(Parse(r, good), E::Success);
    EXPECT_EQ(Parse(r, WithU32At(good, s + 8, 1000001)), E::OpenFailedOrMalformed);
    // Names that run to the end without a NUL.
    std::string open_names = good.substr(0, s + 12) + std::string(64, 'n');
    EXPECT_EQ(Parse(r, open_names), E::OpenFailedOrMalformed);
    // Every truncation of the block fails cleanly, none reads past the end.
    for (size_t cut = s + 8; cut < good.size() - 4; cut += 7) {
        // Which error a cut gives depends on where it falls, so only success is ruled out. The odd
        // step of 7 lets the cuts end at varying positions inside the 2-byte and 4-byte values.
        const E st = Parse(r, good.substr(0, cut));
        EXPECT_NE(st, E::Success) << cut;
    }
    // After the tag come the struct count at +4, the first struct's type index at +8 and its field
    // count at +10. Its first field follows with a type index at +12 and a name index at +14, 2
    // bytes each.
    const size_t strc = good.find("STRC");
    EXPECT_EQ(Parse(r, WithU32At(good, strc + 4, 200001)), E::OpenFailedOrMalformed);
    // A struct's type index past the types.
    std::string bad_type = good;
    // 32767 is far more than the types or names this small block holds, so the same value serves
    // both index checks.
    const uint16_t big = 0x7FFF;
    std::memcpy(&bad_type[strc + 8], &big, 2);
    EXPECT_EQ(Parse(r, bad_type), E::OpenFailedOrMalformed);
    // A field's name index past the names.
    std::string bad_name = good;
    std::memcpy(&bad_name[strc + 14], &big, 2);
    EXPECT_EQ(Parse(r, bad_name), E::OpenFailedOrMalformed);
}

TEST(SdnaParse, FieldsOffsetsDuplicatesAndSizes) {
    sdna_test::Block b;
    b.types = sdna_test::BasicTypes();
    b.types.push_back({"Thing", 64});
    b.types.push_back({"Zero", 8});
    b.structs.push_back({"Thing",
                         {{"int", "a"}, {"float", "co[3]"}, {"int", "a"}, {"void", "*ptr"}, {"char", "tail[4]"}}});
    b.structs.push_back({"Thing", {{"int", "other"}}});  // a second struct of the name: the first wins
    SdnaRegistry r;
    ASSERT_EQ(Parse(r, sdna_test::Encode(b)), E::Success);
    EXPECT_EQ(r.FindStructSize("Thing").size, 64u) << "the TLEN size, not the field sum";
    EXPECT_EQ(r.FindField("Thing", "a").field.offset, 0u) << "the first of a name stays";
    const SdnaFieldInfo co = r.FindField("Thing", "co").field;
    EXPECT_EQ(co.offset, 4u);
    EXPECT_EQ(co.size, 12u);
    EXPECT_EQ(co.array_length, 3u);
    EXPECT_EQ(co.is_array, 1);
    // Offsets are plain running sums without alignment padding: 4 for `a`, 12 for `co` and 4 for
    // the second `a` put the pointer at 20, not at 24. Its width is the pointer size, not the size
    // of `void`.
    const SdnaFieldInfo ptr = r.FindField("Thing", "ptr").field;
    EXPECT_EQ(ptr.offset, 20u) << "the repeated field still advances the offsets";
    EXPECT_EQ(ptr.size, 8u);
    EXPECT_EQ(ptr.is_pointer, 1);
    EXPECT_EQ(r.FindField("Thing", "tail").field.offset, 28u);
    EXPECT_EQ(r.FindField("Thing", "other").status, E::FieldNotFound);
    EXPECT_EQ(r.FindField("Nothing", "a").status, E::StructNotFound);
    EXPECT_EQ(r.FindStructSize("Nothing").status, E::StructNotFound);
    const SdnaFieldResult miss = r.FindField("Thing", "A");
    EXPECT_EQ(miss.status, E::FieldNotFound) << "names are case-sensitive";
    // A failed lookup still carries a field with the default length of 1, so callers must go by
    // `status`.
    EXPECT_EQ(miss.field.array_length, 1u);
    // The order of the list decides, not the order in the struct: `tail` at 28 wins over `a` at 0.
    EXPECT_EQ(r.FindFirstMatchingField("Thing", {"nope", "tail", "a"}).field.offset, 28u);

    SdnaRegistry r4;
    ASSERT_EQ(Parse(r4, sdna_test::Encode(b), 4), E::Success);
    // With 4-byte pointers the field after the pointer moves from 28 to 20 + 4 = 24.
    EXPECT_EQ(r4.FindField("Thing", "ptr").field.size, 4u);
    EXPECT_EQ(r4.FindField("Thing", "tail").field.offset, 24u);
    SdnaRegistry r7;
    ASSERT_EQ(Parse(r7, sdna_test::Encode(b), 7), E::Success);
    EXPECT_EQ(r7.pointer_size(), 8u) << "any other pointer size counts as 8";

    // One field without a usable length fails the whole parse; it is not skipped.
    b.structs[0].fields.push_back({"int", "bad[0]"});
    EXPECT_EQ(Parse(r, sdna_test::Encode(b)), E::ModuleOrFieldSize);
    // Replaces the zero-length field, which would otherwise fail the parse by itself. The length
    // alone fits 32 bits; the product, 4,480,000,000, does not.
    b.structs[0].fields.back() = {"Thing", "huge[70000000]"};  // 64 * 7e7 bytes: past 32 bits
    EXPECT_EQ(Parse(r, sdna_test::Encode(b)), E::ModuleOrFieldSize);
}

TEST(SdnaMeshLayout, NewAndOldNamesResolve) {
    SdnaRegistry r;
    ASSERT_EQ(Parse(r, sdna_test::Encode(sdna_test::NewStyleMesh())), E::Success);
    MeshDnaLayout l = r.ResolveMeshLayout();
    EXPECT_EQ(l.status, E::Success);
    EXPECT_EQ(l.mesh_size, 1400u);
    EXPECT_EQ(l.vertex_count_offset, 216u);
    EXPECT_EQ(l.corner_count_offset, 228u);
    EXPECT_EQ(l.face_offsets_offset, 232u);
    EXPECT_EQ(l.vertex_data_offset, 240u);
    // Corner data lies three custom data blocks after vertex data: 240 + 744 = 984.
    EXPECT_EQ(l.corner_data_offset, 240u + 3 * 248);
    EXPECT_EQ(l.attribute_storage_offset, 1232u);
    EXPECT_EQ(l.attribute_runtime_offset, 16u);
    EXPECT_EQ(l.active_uv_name_offset, 1256u);
    EXPECT_EQ(l.custom_data_size, 248u);
    EXPECT_EQ(l.layer_count_offset, 220u);
    // Here 0 is a real offset, the first member. An offset of 0 alone therefore doesn't tell a
    // missing field; the usable flags do.
    EXPECT_EQ(l.layer_array_offset, 0u);
    EXPECT_EQ(l.layer_size, 112u);
    EXPECT_EQ(l.layer_name_offset, 16u);
    EXPECT_EQ(l.layer_data_offset, 96u);
    EXPECT_EQ(l.custom_data_usable, 1);
    EXPECT_EQ(l.attribute_storage_usable, 1);
    EXPECT_EQ(l.layout_usable, 1);

    // Parsing into the same registry replaces the earlier block, so no offset of the new style may
    // survive in the checks below.
    ASSERT_EQ(Parse(r, sdna_test::Encode(sdna_test::OldStyleMesh())), E::Success);
    l = r.ResolveMeshLayout();
    EXPECT_EQ(l.status, E::Success);
    EXPECT_EQ(l.vertex_count_offset, 208u);
    EXPECT_EQ(l.face_count_offset, 216u);
    EXPECT_EQ(l.corner_count_offset, 220u);
    // Here 0 means that the field was not found. The layout still succeeds, since face offsets are
    // not required.
    EXPECT_EQ(l.face_offsets_offset, 0u);
    EXPECT_EQ(l.attribute_storage_offset, 0u);
    EXPECT_EQ(l.custom_data_usable, 1);

    sdna_test::Block only_face = sdna_test::OldStyleMesh();
    // Renames the face count in the Mesh struct; the same offset, 216, must now be found through
    // the alternative name.
    only_face.structs[2].fields[3].name = "totface";
    ASSERT_EQ(Parse(r, sdna_test::Encode(only_face)), E::Success);
    l = r.ResolveMeshLayout();
    EXPECT_EQ(l.status, E::Success);
    EXPECT_EQ(l.face_count_offset, 216u);
}

TEST(SdnaMeshLayout, IncompleteLayouts) {
    SdnaRegistry r;
    sdna_test::Block no_mesh = sdna_test::OldStyleMesh();
    // The Mesh is the last struct of the block.
    no_mesh.structs.pop_back();
    ASSERT_EQ(Parse(r, sdna_test::Encode(no_mesh)), E::Success);
    EXPECT_EQ(r.ResolveMeshLayout().status, E::StructNotFound);

    sdna_test::Block no_loops = sdna_test::OldStyleMesh();
    no_loops.structs[2].fields[4].name = "corners";
    ASSERT_EQ(Parse(r, sdna_test::Encode(no_loops)), E::Success);
    MeshDnaLayout l = r.ResolveMeshLayout();
    EXPECT_EQ(l.status, E::FieldNotFound);
    // The size is reported even when a required count is missing, but the vertex count's offset
    // stays 0 although that field is still there.
    EXPECT_EQ(l.mesh_size, 1680u);
    EXPECT_EQ(l.vertex_count_offset, 0u);

    // Only the attribute storage: custom data lacks its layer struct.
    sdna_test::Block attr_only = sdna_test::NewStyleMesh();
    attr_only.structs.erase(attr_only.structs.begin());
    ASSERT_EQ(Parse(r, sdna_test::Encode(attr_only)), E::Success);
    l = r.ResolveMeshLayout();
    EXPECT_EQ(l.status, E::Success);
    EXPECT_EQ(l.attribute_storage_usable, 1);
    EXPECT_EQ(l.custom_data_usable, 0);
    // An incomplete custom data path is cleared as a whole: the Mesh still has its vertex data
    // field, yet no offset is given for it.
    EXPECT_EQ(l.vertex_data_offset, 0u);
    EXPECT_EQ(l.custom_data_size, 0u);
    EXPECT_EQ(l.layer_size, 0u);

    // Neither path.
    sdna_test::Block neither = attr_only;
    // Index 1 because the copied block has already lost its first struct.
    neither.structs.erase(neither.structs.begin() + 1);  // AttributeStorage
    ASSERT_EQ(Parse(r, sdna_test::Encode(neither)), E::Success);
    l = r.ResolveMeshLayout();
    EXPECT_EQ(l.status, E::FieldNotFound);
    EXPECT_EQ(l.layout_usable, 0);
    EXPECT_EQ(l.attribute_storage_usable, 0);

    // A count field that does not fit the Mesh's TLEN size.
    sdna_test::Block small = sdna_test::OldStyleMesh();
    // The vertex count starts at 208 and needs 4 bytes, so it would end at 212, past 210. Parsing
    // doesn't compare fields with the struct's size; the misfit is refused only when the layout is
    // resolved.
    small.types.back().second = 210;
    ASSERT_EQ(Parse(r, sdna_test::Encode(small)), E::Success);
    EXPECT_EQ(r.ResolveMeshLayout().status, E::FieldNotFound);
}
