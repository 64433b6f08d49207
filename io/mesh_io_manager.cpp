#include "io/mesh_io_manager.h"

#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "core/mesh/mesh_validation.h"
#include "diag/crash_logger.h"
#include "diag/user_paths.h"
#include "io/asset_transfer.h"
#include "io/mapped_file.h"
#include "io/mesh_finalize.h"
#include "io/fbx_reader.h"
#include "io/obj_reader.h"
#include "platform/platform_process.h"

namespace fs = std::filesystem;

namespace vesk_uv::io {

std::atomic<uint32_t> MeshIOManager::s_next_mesh_id{1000};

MeshIOManager::~MeshIOManager() = default;

namespace {

// Assimp asserts (and so aborts) or crashes on some damaged FBX files. The
// parse therefore runs in a short-lived child process of our own helper;
// its death becomes a failed import here instead of the end of this process.
bool LoadFbxInChildProcess(const fs::path& path, const ImportOptions& options, MeshAsset& asset, uint32_t id) {
    const fs::path helper = plyra::GetExecutableDir() / "plyra_fbx_child";
    const std::string helper_text = PathToUtf8(helper);
    if (!plyra::platform::IsExecutableFile(helper_text)) {
        // An installation without the helper still imports, unprotected.
        const bool ok = LoadFbxWithAssimp(path, options, asset, id);
        asset.messages.push_back("Warning: FBX read inside the application (import helper missing: " + helper_text +
                                 ")");
        return ok;
    }
    char scale[32];
    std::snprintf(scale, sizeof(scale), "%.9g", static_cast<double>(options.scale));
    const std::vector<std::string> argv = {
        helper_text, PathToUtf8(path), std::to_string(options.apply_node_transforms),
        std::to_string(options.convert_to_z_up), std::to_string(options.apply_unit_scale), scale,
        std::to_string(options.load_textures), std::to_string(options.always_compute_tangents),
        std::to_string(options.keep_polygons), std::to_string(options.max_uv_sets), std::to_string(id)};
    // The record is read as the child writes it, each array straight into
    // the received asset.
    bool ok = false, complete = false;
    MeshAsset received;
    const plyra::platform::ChildOutcome child = plyra::platform::RunChildReadingOutput(
        argv, [&](int fd) { complete = ReadMeshAsset(fd, ok, received); });
    const std::string where = " while reading " + PathToUtf8(path);
    if (!child.started) {
        asset.error = "Import failed: the FBX import helper could not be started (" + helper_text + ")";
        return false;
    }
    if (child.signaled) {
        asset.error = "Import failed: the FBX reader was ended by " + plyra::platform::DescribeSignal(child.signal) +
                      where;
        return false;
    }
    if (!child.exited || child.exit_code != 0) {
        asset.error = "Import failed: the FBX reader stopped with exit code " + std::to_string(child.exit_code) + where;
        return false;
    }
    if (!complete) {
        asset.error = "Import failed: the FBX reader's result was incomplete" + where;
        return false;
    }
    received.source_path = asset.source_path;
    received.format = asset.format;
    asset = std::move(received);
    // The record crossed a process boundary: its mesh passes the shared
    // topology check again before anyone else sees it.
    if (ok) {
        const vesk_uv::MeshValidationResult valid = vesk_uv::ValidateMeshTopology(asset.mesh);
        if (!valid.ok) {
            asset.error = valid.error + " (" + PathToUtf8(path) + ")";
            asset.mesh = SharedMesh();
            return false;
        }
    }
    return ok;
}

}  // namespace

bool MeshIOManager::LoadMesh(const fs::path& path, const ImportOptions& options, MeshAsset& asset) {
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
    const uint32_t id = s_next_mesh_id.fetch_add(1);
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("IO", "LoadMesh begin fmt=%s id=%u", asset.format.c_str(), id);
    // The readers keep their failures in asset.error; what escapes them
    // (allocation failure above all) becomes a failed load here instead of
    // reaching the caller's frame loop.
    try {
        // The readers check the raw mesh before finalising it (see
        // CompleteImport); a mesh that fails is not handed on.
        return fbx ? LoadFbxInChildProcess(path, options, asset, id) : LoadObjNative(path, options, asset, id);
    } catch (const std::bad_alloc&) {
        asset.error = "Import failed: out of memory while reading " + PathToUtf8(path);
    } catch (const std::exception& e) {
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

void MeshIOManager::RecomputeTangents(SharedMesh& mesh) { ComputeMeshTangents(mesh, mesh.tangents); }

void MeshIOManager::RecomputeTangents(MeshAsset& asset) { RecomputeTangents(asset.mesh); }

}  // namespace vesk_uv::io
