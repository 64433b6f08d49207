// The export entry of the mesh manager: checks the request, picks the
// writer, and prepares what both writers share (objects, polygon starts,
// position scale, axis turn).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "io/export_options.h"
#include "io/export_prep.h"
#include "io/mapped_file.h"
#include "io/mesh_io_manager.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

// Everything but Obj gets ".fbx", so the two FBX formats share one extension and a file name alone
// can't tell them apart.
std::string DefaultExtForFormat(MeshExportFormat format) {
    return format == MeshExportFormat::Obj ? ".obj" : ".fbx";
}

namespace {

// The result is false in every case, so a caller can fail with a single return statement. The
// message list gets the text with an "Error: " prefix, while *error gets it bare.
bool Report(const std::string& text, std::vector<std::string>& messages, std::string* error) {
    if (error) *error = text;
    messages.push_back("Error: " + text);
    return false;
}

std::string LowerExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    // tolower is undefined for negative values, which bytes above 127 become where char is signed,
    // hence the cast.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

// Expects a fresh prep, because objects are appended to its list. The list holds pointers into
// mesh.objects, or to prep's own default_object when the mesh has none, so the mesh must outlive
// prep, and a copied prep would still point into the first one.
void MakeExportPrep(const SharedMesh& mesh, const MeshAsset& asset, const ExportOptions& options, ExportPrep& prep) {
    if (mesh.objects.empty()) {
        MeshObjectSlice& d = prep.default_object;
        d.id = 0;
        d.name = "Mesh";
        d.material_name = "DefaultMaterial";
        d.vert_count = mesh.V, d.loop_count = mesh.L, d.poly_count = mesh.P, d.edge_count = mesh.E;
        prep.objects.push_back(&d);
    } else {
        for (const MeshObjectSlice& o : mesh.objects) prep.objects.push_back(&o);
    }
    prep.poly_starts.resize(size_t(mesh.P) + 1);
    prep.poly_starts[0] = 0;
    const size_t sizes = mesh.poly_sizes ? mesh.poly_sizes->size() : 0;
    for (uint32_t p = 0; p < mesh.P; ++p) {
        // Polygons without a size entry, or with a size below 1, take no loops, which keeps the
        // starts from ever falling. Sizes 4, 0, 3 give starts 0, 4, 4, 7.
        const int32_t n = p < sizes ? (*mesh.poly_sizes)[p] : 0;
        prep.poly_starts[p + 1] = prep.poly_starts[p] + uint32_t(n < 1 ? 0 : n);
    }
    // Divides the import scale back out: an asset imported at 0.01 gets 100, and an option scale
    // of 2 makes that 200. An import scale near zero counts as 1, which avoids a division by zero.
    float s = std::fabs(asset.applied_scale) > 1e-8f ? 1.0f / asset.applied_scale : 1.0f;
    if (options.scale > 0.0f) s *= options.scale;
    prep.position_scale = s;
    prep.z_up_to_y_up = asset.converted_to_z_up != 0 || asset.source_path.empty();
}

bool MeshIOManager::ExportMesh(const fs::path& path, const SharedMesh& mesh, const MeshAsset& asset,
                               const ExportOptions& options, std::vector<std::string>* messages_in,
                               std::string* error) {
    std::vector<std::string> scratch;
    std::vector<std::string>& messages = messages_in ? *messages_in : scratch;
    if (path.empty()) return Report("Empty export path.", messages, error);
    if (mesh.V == 0 || mesh.P == 0 || mesh.L == 0) return Report("Cannot export an empty mesh.", messages, error);

    std::string id;
    switch (options.format) {
        case MeshExportFormat::FbxBinary: id = "fbx"; break;
        case MeshExportFormat::FbxAscii: id = "fbxa"; break;
        case MeshExportFormat::Obj: id = "obj"; break;
        // With no explicit format the extension decides, in any letter case: "a.OBJ" goes to the
        // OBJ writer and every other name to "fbx".
        default: id = LowerExtension(path) == ".obj" ? "obj" : "fbx"; break;
    }
    if (path.has_parent_path()) {
        std::error_code ec;
        // The error_code overload reports a failure without throwing; a filesystem_error would get
        // past the handler below, which takes bad_alloc only.
        fs::create_directories(path.parent_path(), ec);
    }

    try {
        ExportPrep prep;
        MakeExportPrep(mesh, asset, options, prep);
        const float s = prep.position_scale;
        // A mesh that did not come from a file (a loaded project keeps no
        // import axes or scale) is written under fixed rules: say which.
        if (asset.source_path.empty()) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "Positions written with Z up turned to Y up ((x, y, z) -> (x, z, -y)) and scale %g.",
                          static_cast<double>(s));
            messages.push_back(text);
        }
        if (id == "obj") return ExportObjStreaming(path, mesh, asset, prep, options, messages, error);
        return ExportFbx(path, mesh, asset, prep, options, id, messages, error);
    } catch (const std::bad_alloc&) {
        return Report("Not enough memory to export " + PathToUtf8(path), messages, error);
    }
}

}  // namespace vesk_uv::io
