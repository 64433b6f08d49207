#pragma once
// What the export entry prepares for both writers: the objects to write,
// the polygon start table, the position scale and the axis turn, and the UV
// set each object contributes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "io/export_options.h"
#include "io/mesh_asset.h"

namespace vesk_uv::io {

struct ExportPrep {
    std::vector<const MeshObjectSlice*> objects;  // all objects, in order
    MeshObjectSlice default_object;               // used when the mesh has none
    std::vector<uint32_t> poly_starts;            // P + 1 entries
    float position_scale = 1.0f;
    bool z_up_to_y_up = false;
};

// Fills `prep` for the mesh: its objects (one default object over the
// whole mesh when it has none), polygon starts, position scale (1 / the
// import scale when that is not tiny, times the option when positive) and
// the axis turn (asked for by the import, or a mesh from no file).
// `prep` must stay where it is while used: objects may point into it.
void MakeExportPrep(const SharedMesh& mesh, const MeshAsset& asset, const ExportOptions& options, ExportPrep& prep);

// The set an object contributes when only one is written: the object's
// first set named like the mesh-wide channel `options.uv_set_index`, else
// its active set. With all_uv_channels on, the active set.
uint32_t ChosenUVSet(const SharedMesh& mesh, const MeshObjectSlice& object, const ExportOptions& options);

// Number text of the OBJ and MTL files: the shortest text that reads back
// as the same float ("0" for zeros, infinities and NaN), plain decimals.
void AppendFloat(std::string& text, float x);
void AppendUInt(std::string& text, uint32_t n);

// Writes the mesh as OBJ (and MTL with textures when materials are on).
bool ExportObjStreaming(const std::filesystem::path& path, const SharedMesh& mesh, const MeshAsset& asset,
                        const ExportPrep& prep, const ExportOptions& options, std::vector<std::string>& messages,
                        std::string* error);

// Writes the mesh as binary ("fbx") or ASCII ("fbxa") FBX.
bool ExportFbx(const std::filesystem::path& path, const SharedMesh& mesh, const MeshAsset& asset,
               const ExportPrep& prep, const ExportOptions& options, const std::string& exporter_id,
               std::vector<std::string>& messages, std::string* error);

}  // namespace vesk_uv::io
