#pragma once
// Reader of Blender's struct description (SDNA): the field names, type
// names, type sizes and per-struct field lists that every Blender executable
// carries. The memory bridge resolves the layout of Blender's Mesh from it
// instead of using fixed offsets, so that struct layouts of different
// Blender versions are read alike.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk_uv::memory_bridge {

// One-byte status of every memory-bridge operation; 0 is success. Values
// mean different things to different operations (see each one).
enum class MemoryBridgeError : uint8_t {
    Success = 0,
    InvalidArgument = 1,       // process id 0; SDNA buffer missing or under 32 bytes
    NotFound = 2,              // no Blender process; no "SDNANAME" in the buffer
    OpenFailedOrMalformed = 3, // opening the process failed; malformed SDNA block
    ModuleOrFieldSize = 4,     // module query failed; array length 0 or a size past 32 bits
    StructNotFound = 5,        // also: no parsable SDNA in the process image
    FieldNotFound = 6,         // also: Mesh layout incomplete
    NotAttached = 7,
    RemoteReadFailed = 8,
    NotSupported = 9,
    LayoutFailed = 10,
    MissingMeshData = 11,
    Inconsistent = 12,
    ArenaFailed = 13,
    NegativeCount = 14,
    AnchorFailed = 15,
};

struct SdnaFieldInfo {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint16_t type_index = 0;
    uint16_t name_index = 0;
    uint8_t is_pointer = 0;
    uint8_t is_array = 0;
    uint32_t array_length = 1;
};

struct SdnaStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using SdnaFieldMap = std::unordered_map<std::string, SdnaFieldInfo, SdnaStringHash, std::equal_to<>>;

struct SdnaStructInfo {
    uint16_t type_index = 0;
    uint32_t size = 0;
    std::string name;
    SdnaFieldMap fields;  // by bare field name; the first field of a name wins
};

struct SdnaSizeResult {
    uint32_t size = 0;
    MemoryBridgeError status = MemoryBridgeError::Success;
};

struct SdnaFieldResult {
    SdnaFieldInfo field;
    MemoryBridgeError status = MemoryBridgeError::Success;
};

// Where the fields of Blender's Mesh, of its attribute storage and of its
// custom-data layers lie; byte offsets inside the struct named.
struct MeshDnaLayout {
    uint32_t mesh_size = 0;
    uint32_t vertex_count_offset = 0;
    uint32_t edge_count_offset = 0;
    uint32_t face_count_offset = 0;
    uint32_t corner_count_offset = 0;
    uint32_t face_offsets_offset = 0;       // 0 = absent
    uint32_t attribute_storage_offset = 0;  // 0 = absent or unusable
    uint32_t active_uv_name_offset = 0;     // 0 = absent
    uint32_t vertex_data_offset = 0;
    uint32_t edge_data_offset = 0;
    uint32_t face_data_offset = 0;
    uint32_t corner_data_offset = 0;
    uint32_t attribute_runtime_offset = 0;
    uint32_t custom_data_size = 0;
    uint32_t layer_count_offset = 0;
    uint32_t layer_array_offset = 0;
    uint32_t layer_size = 0;
    uint32_t layer_type_offset = 0;
    uint32_t layer_name_offset = 0;
    uint32_t layer_data_offset = 0;
    uint8_t attribute_storage_usable = 0;
    uint8_t custom_data_usable = 0;
    uint8_t layout_usable = 0;
    MemoryBridgeError status = MemoryBridgeError::Success;
};

class SdnaRegistry {
public:
    // Replaces the content with the SDNA block found in [data, data + size).
    // 0 success; 1 no buffer or under 32 bytes; 2 no "SDNANAME"; 3 malformed;
    // 4 a field of array length 0 or a size past 32 bits. A failed parse
    // keeps what it read up to the failure.
    MemoryBridgeError ParseFromBuffer(const uint8_t* data, uint64_t size, uint32_t pointer_size);

    // "*next" -> next (pointer), "co[3]" -> co (array of 3), "mat[4][4]" ->
    // mat (16), "(*func)()" -> func (pointer). A malformed or zero dimension
    // gives array length 0.
    static std::string StripNameDecorators(std::string_view decorated, bool& is_pointer, bool& is_array,
                                           uint32_t& array_length);

    SdnaSizeResult FindStructSize(std::string_view struct_name) const;
    SdnaFieldResult FindField(std::string_view struct_name, std::string_view field_name) const;
    // The first of the names, in list order, that the struct has.
    SdnaFieldResult FindFirstMatchingField(std::string_view struct_name,
                                           std::initializer_list<std::string_view> field_names) const;
    MeshDnaLayout ResolveMeshLayout() const;

    const std::vector<std::string>& names() const { return names_; }
    const std::vector<std::string>& types() const { return types_; }
    const std::vector<uint16_t>& type_lengths() const { return type_lengths_; }
    const std::vector<SdnaStructInfo>& structs() const { return structs_; }
    uint32_t pointer_size() const { return pointer_size_; }

private:
    const SdnaStructInfo* FindStruct(std::string_view name) const;

    std::vector<std::string> names_;
    std::vector<std::string> types_;
    std::vector<uint16_t> type_lengths_;
    std::vector<SdnaStructInfo> structs_;
    std::unordered_map<std::string, uint32_t, SdnaStringHash, std::equal_to<>> struct_index_;
    uint32_t pointer_size_ = 8;
};

}  // namespace vesk_uv::memory_bridge
