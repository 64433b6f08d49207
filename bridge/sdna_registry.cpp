#include "bridge/sdna_registry.h"

#include <cstring>

namespace vesk_uv::memory_bridge {

namespace {

constexpr uint32_t kMaxNames = 1000000;
constexpr uint32_t kMaxTypes = 1000000;
constexpr uint32_t kMaxStructs = 200000;

using E = MemoryBridgeError;

uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t LoadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Reads `count` NUL-terminated strings from `pos` on.
bool ReadStrings(const uint8_t* data, uint64_t size, uint64_t& pos, uint32_t count, std::vector<std::string>& out) {
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (pos >= size) return false;
        const void* nul = std::memchr(data + pos, 0, size - pos);
        if (!nul) return false;
        const uint64_t end = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - data);
        out.emplace_back(reinterpret_cast<const char*>(data + pos), end - pos);
        pos = end + 1;
    }
    return true;
}

// Rounds up to a multiple of 4 counted from the block start.
uint64_t Align4(uint64_t pos, uint64_t start) { return start + ((pos - start + 3) & ~uint64_t{3}); }

bool Tag(const uint8_t* data, uint64_t size, uint64_t pos, uint64_t need, const char* tag) {
    return pos <= size && size - pos >= need && std::memcmp(data + pos, tag, 4) == 0;
}

// F lies within a struct of size s and holds at least n bytes.
bool Fits(const SdnaFieldInfo& f, uint64_t s, uint64_t n) {
    return uint64_t{f.offset} + n <= s && f.size >= n && uint64_t{f.offset} + f.size <= s;
}

}  // namespace

std::string SdnaRegistry::StripNameDecorators(std::string_view d, bool& is_pointer, bool& is_array,
                                              uint32_t& array_length) {
    is_pointer = false;
    is_array = false;
    array_length = 1;
    size_t i = 0;
    while (i < d.size() && (d[i] == '*' || d[i] == '(')) {
        if (d[i] == '*') is_pointer = true;
        ++i;
    }
    const size_t start = i;
    while (i < d.size() && d[i] != '[' && d[i] != ')') ++i;
    std::string bare(d.substr(start, i - start));
    uint64_t length = 1;
    bool bad = false;
    while (i < d.size()) {
        const char c = d[i];
        if (c == ')') break;
        ++i;
        if (c != '[') continue;
        is_array = true;
        if (i >= d.size()) {  // "[" ends the name
            bad = true;
            break;
        }
        uint64_t dim = 0;
        bool digits = false;
        while (i < d.size() && d[i] >= '0' && d[i] <= '9') {
            digits = true;
            if (dim <= 0xFFFFFFFFull) dim = dim * 10 + static_cast<uint64_t>(d[i] - '0');
            ++i;
        }
        if (!digits || dim == 0 || dim > 0xFFFFFFFFull) bad = true;
        if (!bad) {
            length *= dim;
            if (length > 0xFFFFFFFFull) bad = true;
        }
        if (i < d.size()) ++i;  // the closing bracket
    }
    array_length = bad ? 0 : static_cast<uint32_t>(length);
    return bare;
}

MemoryBridgeError SdnaRegistry::ParseFromBuffer(const uint8_t* data, uint64_t size, uint32_t pointer_size) {
    names_.clear();
    types_.clear();
    type_lengths_.clear();
    structs_.clear();
    struct_index_.clear();
    pointer_size_ = pointer_size == 4 ? 4 : 8;
    if (!data || size < 32) return E::InvalidArgument;

    uint64_t s = size;
    for (uint64_t i = 0; i + 8 <= size; ++i) {
        if (data[i] == 'S' && std::memcmp(data + i, "SDNANAME", 8) == 0) {
            s = i;
            break;
        }
    }
    if (s == size) return E::NotFound;

    if (size - s < 12) return E::OpenFailedOrMalformed;
    const uint32_t name_count = LoadU32(data + s + 8);
    if (name_count > kMaxNames) return E::OpenFailedOrMalformed;
    uint64_t pos = s + 12;
    if (!ReadStrings(data, size, pos, name_count, names_)) return E::OpenFailedOrMalformed;

    pos = Align4(pos, s);
    if (!Tag(data, size, pos, 8, "TYPE")) return E::OpenFailedOrMalformed;
    const uint32_t type_count = LoadU32(data + pos + 4);
    if (type_count > kMaxTypes) return E::OpenFailedOrMalformed;
    pos += 8;
    if (!ReadStrings(data, size, pos, type_count, types_)) return E::OpenFailedOrMalformed;

    pos = Align4(pos, s);
    if (!Tag(data, size, pos, 4, "TLEN")) return E::OpenFailedOrMalformed;
    pos += 4;
    const uint64_t tlen_bytes = (2ull * type_count + 3) & ~uint64_t{3};
    if (size - pos < tlen_bytes) return E::OpenFailedOrMalformed;
    type_lengths_.resize(type_count);
    for (uint32_t i = 0; i < type_count; ++i) type_lengths_[i] = LoadU16(data + pos + 2ull * i);
    pos += tlen_bytes;

    if (!Tag(data, size, pos, 8, "STRC")) return E::OpenFailedOrMalformed;
    const uint32_t struct_count = LoadU32(data + pos + 4);
    if (struct_count > kMaxStructs) return E::OpenFailedOrMalformed;
    pos += 8;
    structs_.reserve(struct_count);
    for (uint32_t k = 0; k < struct_count; ++k) {
        if (size - pos < 4) return E::OpenFailedOrMalformed;
        const uint16_t type_index = LoadU16(data + pos);
        const uint16_t field_count = LoadU16(data + pos + 2);
        pos += 4;
        if (type_index >= type_count) return E::OpenFailedOrMalformed;
        if (size - pos < 4ull * field_count) return E::OpenFailedOrMalformed;
        SdnaStructInfo info;
        info.type_index = type_index;
        info.size = type_lengths_[type_index];
        info.name = types_[type_index];
        uint64_t running = 0;
        for (uint16_t f = 0; f < field_count; ++f, pos += 4) {
            const uint16_t ftype = LoadU16(data + pos);
            const uint16_t fname = LoadU16(data + pos + 2);
            if (ftype >= type_lengths_.size() || fname >= names_.size()) return E::OpenFailedOrMalformed;
            bool is_pointer = false, is_array = false;
            uint32_t length = 1;
            std::string bare = StripNameDecorators(names_[fname], is_pointer, is_array, length);
            if (length == 0) return E::ModuleOrFieldSize;
            const uint64_t element = is_pointer ? pointer_size_ : type_lengths_[ftype];
            const uint64_t field_size = element * length;
            if (field_size > 0xFFFFFFFFull || running + field_size > 0xFFFFFFFFull) return E::ModuleOrFieldSize;
            if (!bare.empty() && info.fields.find(bare) == info.fields.end()) {
                SdnaFieldInfo fi;
                fi.offset = static_cast<uint32_t>(running);
                fi.size = static_cast<uint32_t>(field_size);
                fi.type_index = ftype;
                fi.name_index = fname;
                fi.is_pointer = is_pointer ? 1 : 0;
                fi.is_array = is_array ? 1 : 0;
                fi.array_length = length;
                info.fields.emplace(std::move(bare), fi);
            }
            running += field_size;
        }
        struct_index_.try_emplace(info.name, static_cast<uint32_t>(structs_.size()));
        structs_.push_back(std::move(info));
    }
    return E::Success;
}

const SdnaStructInfo* SdnaRegistry::FindStruct(std::string_view name) const {
    const auto it = struct_index_.find(name);
    return it == struct_index_.end() ? nullptr : &structs_[it->second];
}

SdnaSizeResult SdnaRegistry::FindStructSize(std::string_view struct_name) const {
    const SdnaStructInfo* s = FindStruct(struct_name);
    if (!s) return {0, E::StructNotFound};
    return {s->size, E::Success};
}

SdnaFieldResult SdnaRegistry::FindField(std::string_view struct_name, std::string_view field_name) const {
    return FindFirstMatchingField(struct_name, {field_name});
}

SdnaFieldResult SdnaRegistry::FindFirstMatchingField(std::string_view struct_name,
                                                     std::initializer_list<std::string_view> field_names) const {
    const SdnaStructInfo* s = FindStruct(struct_name);
    if (!s) return {SdnaFieldInfo{}, E::StructNotFound};
    for (std::string_view n : field_names) {
        const auto it = s->fields.find(n);
        if (it != s->fields.end()) return {it->second, E::Success};
    }
    return {SdnaFieldInfo{}, E::FieldNotFound};
}

MeshDnaLayout SdnaRegistry::ResolveMeshLayout() const {
    MeshDnaLayout out;
    const uint64_t P = pointer_size_;
    const SdnaSizeResult mesh = FindStructSize("Mesh");
    if (mesh.status != E::Success || mesh.size == 0) {
        out.status = E::StructNotFound;
        return out;
    }
    out.mesh_size = mesh.size;
    const uint64_t S = mesh.size;

    const SdnaFieldResult counts[4] = {
        FindFirstMatchingField("Mesh", {"verts_num", "totvert"}),
        FindFirstMatchingField("Mesh", {"edges_num", "totedge"}),
        FindFirstMatchingField("Mesh", {"faces_num", "totpoly", "totface"}),
        FindFirstMatchingField("Mesh", {"corners_num", "totloop"}),
    };
    for (const SdnaFieldResult& c : counts) {
        if (c.status != E::Success || !Fits(c.field, S, 4)) {
            MeshDnaLayout incomplete;
            incomplete.mesh_size = out.mesh_size;
            incomplete.status = E::FieldNotFound;
            return incomplete;
        }
    }
    out.vertex_count_offset = counts[0].field.offset;
    out.edge_count_offset = counts[1].field.offset;
    out.face_count_offset = counts[2].field.offset;
    out.corner_count_offset = counts[3].field.offset;

    const SdnaFieldResult face_offsets = FindFirstMatchingField("Mesh", {"face_offset_indices", "poly_offset_indices"});
    if (face_offsets.status == E::Success && Fits(face_offsets.field, S, P))
        out.face_offsets_offset = face_offsets.field.offset;

    const SdnaFieldResult storage = FindField("Mesh", "attribute_storage");
    if (storage.status == E::Success) {
        const SdnaSizeResult storage_size = FindStructSize("AttributeStorage");
        const SdnaFieldResult runtime = FindField("AttributeStorage", "runtime");
        const uint64_t so = storage.field.offset, ss = storage_size.size, fs = storage.field.size;
        if (storage_size.status == E::Success && ss != 0 && so + ss <= S && ss <= fs && so + fs <= S &&
            runtime.status == E::Success && Fits(runtime.field, ss, P)) {
            out.attribute_storage_offset = storage.field.offset;
            out.attribute_runtime_offset = runtime.field.offset;
            out.attribute_storage_usable = (so + runtime.field.offset + P <= S) ? 1 : 0;
        }
    }

    const SdnaFieldResult active_uv = FindFirstMatchingField("Mesh", {"active_uv_map_attribute", "default_uv_map_attribute"});
    if (active_uv.status == E::Success && Fits(active_uv.field, S, P)) out.active_uv_name_offset = active_uv.field.offset;

    const SdnaFieldResult domains[4] = {
        FindFirstMatchingField("Mesh", {"vert_data", "vdata"}),
        FindFirstMatchingField("Mesh", {"edge_data", "edata"}),
        FindFirstMatchingField("Mesh", {"face_data", "pdata"}),
        FindFirstMatchingField("Mesh", {"corner_data", "ldata"}),
    };
    const SdnaSizeResult cd = FindStructSize("CustomData");
    const SdnaFieldResult totlayer = FindField("CustomData", "totlayer");
    const SdnaFieldResult layers = FindField("CustomData", "layers");
    const SdnaSizeResult layer = FindStructSize("CustomDataLayer");
    const SdnaFieldResult ltype = FindField("CustomDataLayer", "type");
    const SdnaFieldResult lname = FindField("CustomDataLayer", "name");
    const SdnaFieldResult ldata = FindField("CustomDataLayer", "data");
    bool cd_ok = cd.status == E::Success && cd.size != 0;
    for (const SdnaFieldResult& d : domains) {
        const uint64_t o = d.field.offset, fs = d.field.size;
        cd_ok = cd_ok && d.status == E::Success && o + cd.size <= S && cd.size <= fs && o + fs <= S;
    }
    cd_ok = cd_ok && totlayer.status == E::Success && Fits(totlayer.field, cd.size, 4) &&
            layers.status == E::Success && Fits(layers.field, cd.size, P) && layer.status == E::Success &&
            layer.size >= 64 && ltype.status == E::Success && Fits(ltype.field, layer.size, 4) &&
            lname.status == E::Success && Fits(lname.field, layer.size, 64) && ldata.status == E::Success &&
            Fits(ldata.field, layer.size, P);

    if (cd_ok) {
        out.vertex_data_offset = domains[0].field.offset;
        out.edge_data_offset = domains[1].field.offset;
        out.face_data_offset = domains[2].field.offset;
        out.corner_data_offset = domains[3].field.offset;
        out.custom_data_size = cd.size;
        out.layer_count_offset = totlayer.field.offset;
        out.layer_array_offset = layers.field.offset;
        out.layer_size = layer.size;
        out.layer_type_offset = ltype.field.offset;
        out.layer_name_offset = lname.field.offset;
        out.layer_data_offset = ldata.field.offset;
        out.custom_data_usable = 1;
        out.layout_usable = 1;
        out.status = E::Success;
    } else if (out.attribute_storage_usable) {
        out.layout_usable = 1;
        out.status = E::Success;
    } else {
        out.attribute_storage_usable = 0;
        out.layout_usable = 0;
        out.status = E::FieldNotFound;
    }
    return out;
}

}  // namespace vesk_uv::memory_bridge
