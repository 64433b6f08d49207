/*
 * Turns a description of types and structs into the bytes of an SDNA block, and supplies two ready
 * descriptions of a Mesh. A Block holds plain strings; Encode collects the field names, then
 * writes the four sections and replaces each name and type by its 16-bit index. Lengths are taken
 * from the type list as given and never summed from the fields, so whoever edits a struct must
 * keep its length in step by hand.
 */
#pragma once
// Builds SDNA blocks the way Blender lays them out (NAME, TYPE, TLEN, STRC,
// each aligned to 4 bytes from "SDNA"), for the registry's tests, its fuzz
// seeds and the fake plug-in peer.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sdna_test {

// The name carries its pointer star and array size, as in "*layers" or "name[64]", and is written
// as it stands.
struct Field {
    std::string type;
    std::string name;  // decorated
};

struct Struct {
    std::string type;
    std::vector<Field> fields;
};

// A type's position in the list is its index in the block, and its length must fit 16 bits.
struct Block {
    std::vector<std::pair<std::string, uint16_t>> types;  // name, length
    std::vector<Struct> structs;
    std::string prefix = "BLENDER-v400 image bytes before the block ";
};

inline void PutU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
inline void PutU16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }

// Nothing is validated, so a malformed Block still yields bytes.
inline std::string Encode(const Block& b) {
    std::vector<std::string> names;
    // Equal names share one entry: "pad" occurs in two structs of NewStyleMesh but is stored once.
    auto name_index = [&](const std::string& n) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == n) return static_cast<uint16_t>(i);
        names.push_back(n);
        return static_cast<uint16_t>(names.size() - 1);
    };
    // A type missing from the list does not fail: it is written as index 0xFFFF.
    auto type_index = [&](const std::string& t) {
        for (size_t i = 0; i < b.types.size(); ++i)
            if (b.types[i].first == t) return static_cast<uint16_t>(i);
        return static_cast<uint16_t>(0xFFFF);
    };
    // Called only to fill the table: NAME is written before STRC, so every name must be known by
    // then. The later calls just look indices up.
    for (const Struct& s : b.structs)
        for (const Field& f : s.fields) name_index(f.name);
    std::string out = b.prefix;
    // Padding is measured from here, not from the start of the buffer. The default prefix is 42
    // bytes long, so aligning on the whole buffer would put each section two bytes off.
    const size_t start = out.size();
    auto align = [&] {
        while ((out.size() - start) % 4) out.push_back('\0');
    };
    out += "SDNANAME";
    PutU32(out, static_cast<uint32_t>(names.size()));
    // The extra byte is the terminating zero that separates one name from the next.
    for (const std::string& n : names) out.append(n.c_str(), n.size() + 1);
    align();
    out += "TYPE";
    PutU32(out, static_cast<uint32_t>(b.types.size()));
    for (const auto& t : b.types) out.append(t.first.c_str(), t.first.size() + 1);
    align();
    // TLEN has no count of its own: its lengths run parallel to the TYPE entries, in the same
    // order.
    out += "TLEN";
    for (const auto& t : b.types) PutU16(out, t.second);
    align();
    out += "STRC";
    PutU32(out, static_cast<uint32_t>(b.structs.size()));
    for (const Struct& s : b.structs) {
        PutU16(out, type_index(s.type));
        PutU16(out, static_cast<uint16_t>(s.fields.size()));
        for (const Field& f : s.fields) {
            PutU16(out, type_index(f.type));
            PutU16(out, name_index(f.name));
        }
    }
    // No padding is needed before this: each struct head and each field takes four bytes, which
    // keeps STRC aligned.
    out += "ENDB";
    return out;
}

inline std::vector<std::pair<std::string, uint16_t>> BasicTypes() {
    return {{"char", 1}, {"short", 2}, {"int", 4}, {"float", 4}, {"void", 0}, {"ListBase", 16}};
}

// A Mesh of the newer kind: the *_num counts, face offsets, the four
// custom-data domains and the attribute storage.
inline Block NewStyleMesh() {
    Block b;
    b.types = BasicTypes();
    // The lengths assume 8-byte pointers: 16 bytes of ints, 64 of name, two more ints and three
    // pointers make 112.
    b.types.push_back({"CustomDataLayer", 112});
    b.types.push_back({"CustomData", 248});
    b.types.push_back({"AttributeStorage", 24});
    // Larger than the listed fields, which end at byte 1272; corners_num lies at 228 and
    // corner_data at 984.
    b.types.push_back({"Mesh", 1400});
    // Order matters: OldStyleMesh copies the first two structs by position, and a fuzz seed erases
    // the first.
    b.structs.push_back({"CustomDataLayer",
                         {{"int", "type"}, {"int", "offset"}, {"int", "flag"}, {"int", "active"},
                          {"char", "name[64]"}, {"int", "uid"}, {"int", "pad"}, {"void", "*layer"},
                          {"void", "*data"}, {"void", "*sharing_info"}}});
    b.structs.push_back({"CustomData",
                         {{"CustomDataLayer", "*layers"}, {"int", "typemap[53]"}, {"int", "totlayer"},
                          {"int", "maxlayer"}, {"int", "totsize"}, {"void", "*pool"}, {"void", "*external"}}});
    b.structs.push_back({"AttributeStorage", {{"void", "*dna_attributes"}, {"int", "dna_attributes_num"},
                                              {"int", "pad"}, {"void", "*runtime"}}});
    b.structs.push_back({"Mesh",
                         {{"char", "id[208]"},
                          {"void", "*adt"},
                          {"int", "verts_num"},
                          {"int", "edges_num"},
                          {"int", "faces_num"},
                          {"int", "corners_num"},
                          {"int", "*face_offset_indices"},
                          {"CustomData", "vert_data"},
                          {"CustomData", "edge_data"},
                          {"CustomData", "face_data"},
                          {"CustomData", "corner_data"},
                          {"AttributeStorage", "attribute_storage"},
                          {"char", "*active_uv_map_attribute"},
                          {"char", "*default_uv_map_attribute"}}});
    return b;
}

// A Mesh of the older kind: tot* counts, vdata..ldata, no face offsets.
inline Block OldStyleMesh() {
    Block b;
    b.types = BasicTypes();
    b.types.push_back({"CustomDataLayer", 112});
    b.types.push_back({"CustomData", 248});
    b.types.push_back({"Mesh", 1680});
    // The copies hold type names, not indices, so they stay valid although this type list differs:
    // Mesh is type 8 here and 9 in the newer block.
    b.structs.push_back(NewStyleMesh().structs[0]);
    b.structs.push_back(NewStyleMesh().structs[1]);
    b.structs.push_back({"Mesh",
                         {{"char", "id[208]"},
                          {"int", "totvert"},
                          {"int", "totedge"},
                          {"int", "totpoly"},
                          {"int", "totloop"},
                          {"CustomData", "vdata"},
                          {"CustomData", "edata"},
                          {"CustomData", "pdata"},
                          {"CustomData", "ldata"}}});
    return b;
}

}  // namespace sdna_test
