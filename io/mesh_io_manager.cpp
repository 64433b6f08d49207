/*
 * Loads a mesh by checking the path, choosing a reader from the file extension and turning
 * exceptions derived from std::exception into a failed load with text in asset.error. The shorter
 * LoadMesh and ExportMesh overloads only fill in arguments and forward. FBX files go through a
 * child process and OBJ files are read directly, both under an id drawn from one counter shared by
 * all managers.
 */
#include "io/mesh_io_manager.h"

#include <exception>
#include <new>
#include <system_error>

#include "diag/crash_logger.h"
#include "io/fbx_child_read.h"
#include "io/mapped_file.h"
#include "io/mesh_finalize.h"
#include "io/obj_reader.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

// Atomic, so loads running at once on different threads draw different ids.
std::atomic<uint32_t> MeshIOManager::s_next_mesh_id{1000};

MeshIOManager::~MeshIOManager() = default;

bool MeshIOManager::LoadMesh(const fs::path& path, const ImportOptions& options, MeshAsset& asset) {
    return LoadMesh(path, options, asset, FbxReaderBounds{});
}

bool MeshIOManager::LoadMesh(const fs::path& path, const ImportOptions& options, MeshAsset& asset,
                             const FbxReaderBounds& fbx_bounds) {
    // Clears what an earlier load left, so a failed load can't show old data. The path argument
    // must not refer to asset.source_path, which is emptied here before path is read.
    asset = MeshAsset();
    asset.source_path = path;
    std::error_code ec;
    const fs::file_status st = path.empty() ? fs::file_status() : fs::status(path, ec);
    if (path.empty() || ec || !fs::exists(st)) {
        asset.error = "File does not exist: " + PathToUtf8(path);
        return false;
    }
    if (fs::is_directory(st)) {
        asset.error = "Not a mesh file but a folder: " + PathToUtf8(path);
        return false;
    }
    std::string ext = PathToUtf8(path.extension());
    // Lowers ASCII letters only, whatever the locale, and leaves the bytes of multi-byte UTF-8
    // characters alone.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool fbx = false;
    if (ext == ".fbx") {
        fbx = true;
        asset.format = "fbx";
    } else if (ext == ".obj") {
        asset.format = "obj";
    } else {
        asset.error = "Unsupported mesh extension '" + ext + "' (expected .fbx or .obj)";
        return false;
    }
    // Drawn after the checks, so a refused path uses up no id.
    const uint32_t id = s_next_mesh_id.fetch_add(1);
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("IO", "LoadMesh begin fmt=%s id=%u", asset.format.c_str(), id);
    // The readers keep their failures in asset.error; what escapes them
    // (allocation failure above all) becomes a failed load here instead of
    // reaching the caller's frame loop.
    try {
        // The readers check the raw mesh before finalising it (see
        // CompleteImport); a mesh that fails is not handed on.
        return fbx ? LoadFbxInChildProcess(path, options, asset, id, fbx_bounds)
                   : LoadObjNative(path, options, asset, id);
    } catch (const std::bad_alloc&) {
        asset.error = "Import failed: out of memory while reading " + PathToUtf8(path);
    } catch (const std::exception& e) {
        // Must follow the bad_alloc handler, since bad_alloc derives from std::exception and would
        // be caught here first.
        asset.error = std::string("Import failed: ") + e.what();
    }
    return false;
}

bool MeshIOManager::ExportMesh(const fs::path& path, const MeshAsset& asset, const ExportOptions& options,
                               std::vector<std::string>* warnings, std::string* error) {
    return ExportMesh(path, asset.mesh, asset, options, warnings, error);
}

std::vector<std::string> MeshIOManager::GetSupportedImportExtensions() const { return {".fbx", ".obj"}; }

std::vector<std::string> MeshIOManager::GetSupportedExportFormats() const { return {"fbx", "fbxa", "obj"}; }

// The mesh is both the input and the owner of the output array. Unlike the import step, this
// recomputes even when tangents of the right size are present.
void MeshIOManager::RecomputeTangents(SharedMesh& mesh) { ComputeMeshTangents(mesh, mesh.tangents); }

void MeshIOManager::RecomputeTangents(MeshAsset& asset) { RecomputeTangents(asset.mesh); }

}  // namespace vesk_uv::io
