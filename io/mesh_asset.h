#pragma once
// Records of one mesh import: the options that steer it, the imported asset
// (mesh, materials with decoded textures, one node record per object, the
// welded-vertex-to-loop index, the source file's conventions and messages),
// and the texture references the readers hand to texture resolution.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "io/texture_pixels.h"

namespace vesk_uv::io {

struct ImportOptions {
    float epsilon_a = 1e-5f;   // carried; no import step consults it
    float epsilon_b = 1e-6f;   // carried; no import step consults it
    uint8_t apply_node_transforms = 1;
    uint8_t convert_to_z_up = 1;
    uint8_t apply_unit_scale = 0;
    float scale = 1.0f;        // not greater than 0 counts as 1
    uint8_t load_textures = 1;
    uint8_t always_compute_tangents = 0;
    uint8_t keep_polygons = 1;
    uint32_t max_uv_sets = 0;  // 0: no limit
};

enum class TextureColorSpace : uint8_t { Linear = 0, SRGB = 1 };

inline const char* TextureColorSpaceName(TextureColorSpace cs) {
    return cs == TextureColorSpace::SRGB ? "sRGB" : "Linear";
}

struct DecodedTexture {
    std::string name;
    std::string source_path;
    std::string resolved_path;
    bool embedded = false;
    TextureColorSpace color_space = TextureColorSpace::SRGB;
    uint32_t width = 0;
    uint32_t height = 0;
    TexturePixels rgba8;  // width * height * 4, shared with the textures of the same image
};

struct MaterialAsset {
    std::string name = "Material";
    std::array<float, 4> base_color{0.8f, 0.8f, 0.8f, 1.0f};
    float roughness = 0.5f;
    float metallic = 0.0f;
    float normal_scale = 1.0f;
    uint8_t has_albedo_map = 0;
    uint8_t has_normal_map = 0;
    uint8_t normal_map_is_bump = 0;
    std::string albedo_path;
    std::string normal_map_path;
    DecodedTexture albedo;
    DecodedTexture normal_map;

    MaterialAsset() = default;
    MaterialAsset(MaterialAsset&&) noexcept = default;
    MaterialAsset& operator=(MaterialAsset&&) noexcept = default;
    MaterialAsset(const MaterialAsset&) = delete;
    MaterialAsset& operator=(const MaterialAsset&) = delete;
};

struct TextureLoadSlot {
    uint64_t material_index = 0;
    bool is_normal_map = false;
    std::string path;   // the reference exactly as the source file gives it
    std::string name;   // display name; empty when the source gives none
    TextureColorSpace color_space = TextureColorSpace::SRGB;
    const uint8_t* embedded_data = nullptr;  // not owned
    uint64_t embedded_size = 0;
};

struct SubMeshNodeInfo {
    std::string node_name;
    std::string mesh_name;
    uint32_t material_index = 0;
    std::array<float, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint32_t vert_first = 0;
    uint32_t vert_count = 0;
    uint32_t loop_first = 0;
    uint32_t loop_count = 0;
    uint32_t poly_first = 0;
    uint32_t poly_count = 0;
    uint32_t edge_first = 0;
    uint32_t edge_count = 0;
};

struct MeshAsset {
    SharedMesh mesh;
    std::vector<uint32_t> welded_vertex_offsets;
    std::vector<uint32_t> welded_vertex_loops;
    std::vector<SubMeshNodeInfo> sub_mesh_nodes;
    std::vector<MaterialAsset> materials;
    std::filesystem::path source_path;
    std::string format;
    float unit_scale_factor = 1.0f;  // the source unit in centimetres
    float applied_scale = 1.0f;
    uint8_t converted_to_z_up = 0;
    int32_t up_axis = 1;
    int32_t up_axis_sign = 1;
    int32_t front_axis = 2;
    int32_t front_axis_sign = 1;
    int32_t right_axis = 0;
    int32_t right_axis_sign = 1;
    std::vector<std::string> messages;
    std::string error;

    MeshAsset() = default;
    MeshAsset(MeshAsset&&) noexcept = default;
    MeshAsset& operator=(MeshAsset&&) noexcept = default;
    MeshAsset(const MeshAsset&) = delete;
    MeshAsset& operator=(const MeshAsset&) = delete;
};

// Options of the mesh exporter (io/export_options.h).
struct ExportOptions;

}  // namespace vesk_uv::io
