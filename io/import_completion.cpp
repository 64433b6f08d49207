/*
 * Gives mesh readers a common start and finish: one call opens the source file, the reader fills
 * the asset, and a last call checks and completes it, with failures returned as false and their
 * text left in asset.error.
 */
#include "io/import_completion.h"

#include "core/mesh/mesh_validation.h"
#include "io/mapped_file.h"
#include "io/mesh_finalize.h"
#include "io/texture_resolve.h"

namespace vesk_uv::io {

bool OpenModelFile(const std::filesystem::path& path, const char* kind, ScopedMappedFile& file, MeshAsset& asset) {
    std::string err;
    if (!file.Open(path, &err)) {
        asset.error = err;
        return false;
    }
    if (file.size == 0 || file.data == nullptr) {
        asset.error = std::string(kind) + " file is empty: " + PathToUtf8(path);
        return false;
    }
    return true;
}

std::filesystem::path ModelFolder(const std::filesystem::path& model_path) {
    std::filesystem::path folder = model_path.parent_path();
    // A bare name such as "model.obj" has an empty parent, so "." makes its references start from
    // the current directory.
    if (folder.empty()) folder = ".";
    return folder;
}

bool CompleteImport(const std::filesystem::path& model_path, const ImportOptions& options,
                    const std::vector<TextureLoadSlot>& slots, MeshAsset& asset) {
    SetMeshCountsFromArrays(asset.mesh);
    const MeshValidationResult valid = ValidateMeshTopology(asset.mesh);
    if (!valid.ok) {
        asset.error = valid.error + " (" + PathToUtf8(model_path) + ")";
        asset.mesh = SharedMesh();
        return false;
    }
    FinalizeLoadedMeshAsset(options, asset);
    // Nothing here checks the outcome of texture loading, so once the topology check passes the
    // import returns true.
    ResolveAndDecodeMaterialTextures(ModelFolder(model_path), options.load_textures != 0, slots, asset.materials,
                                     asset.messages);
    return true;
}

}  // namespace vesk_uv::io
