#pragma once
// The export switches the shell keeps (one record, edited by the settings
// window) and the export formats with their default file extensions.

#include <cstdint>
#include <string>

namespace vesk_uv::io {

enum class MeshExportFormat : uint8_t {
    ByExtension = 0,  // ".obj" (any letter case) means OBJ, anything else binary FBX
    FbxBinary = 1,
    FbxAscii = 2,
    Obj = 3,
};

struct ExportOptions {
    MeshExportFormat format = MeshExportFormat::ByExtension;  // "Export Format"
    uint32_t uv_set_index = 0;    // mesh-wide channel written when all_uv_channels is off
    bool all_uv_channels = true;  // "All UV Channels"
    bool normals = true;          // "Normals"
    bool tangents = true;         // "Tangents" (FBX only)
    bool materials = true;        // "Materials"
    bool preserve_polygons = true;  // "Preserve Polygons"; off: fan triangles
    bool write_textures = true;   // texture images may be written as PNG files
    float scale = 1.0f;           // extra factor on positions, used when > 0
};

// ".obj" for OBJ, ".fbx" for every other value.
std::string DefaultExtForFormat(MeshExportFormat format);

}  // namespace vesk_uv::io
