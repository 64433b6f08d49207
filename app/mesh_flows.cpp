// Mesh import and export, projects, GoZ, dropped files and textures.
#include "app/mesh_flows.h"

#include "core/selection/selection_shapes.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/import_report.h"
#include "app/window_chrome.h"
#include "diag/crash_logger.h"
#include "diag/user_paths.h"
#include "io/image_decode.h"
#include "io/mapped_file.h"
#include "io/project_file.h"
#include "io/project_materials.h"
#include "render/renderer.h"
#include "render/renderer_2d.h"
#include "render/renderer_3d.h"
#include "ui/settings/app_settings.h"

namespace plyra::app {

namespace fs = std::filesystem;
namespace io = vesk_uv::io;
using vesk_uv::diag::CrashLogger;
using vesk_uv::diag::LogLevel;

namespace {

// Counting whole nanoseconds before the division keeps the fraction of a millisecond: 1,234,567 ns
// gives 1.234567. The steady clock does not jump when the system time is changed, so an interval
// is never negative.
double MsSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()) /
           1e6;
}

std::string FileNameUtf8(const fs::path& p) { return plyra::PathToUtf8(p.filename()); }


// Works byte by byte on UTF-8, so the keys and extensions it is compared with have to be plain
// lower-case ASCII.
std::string LowerBytes(std::string s) {
    // The cast to unsigned char is required: a byte above 127 can be a negative char, and
    // std::tolower is undefined for negative values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The dot stays in the result, so comparisons elsewhere are written as ".fbx" and not "fbx".
// "Chair.FBX" gives ".fbx".
std::string GetLowerExtension(const fs::path& path) {
    return LowerBytes(plyra::PathToUtf8(path.extension()));
}

std::string MeshWindowTitle(const fs::path& path) {
    if (path.empty()) return kStandaloneTitle;
    return "Plyra - " + FileNameUtf8(path);
}

void ApplyMeshWindowTitle(ShellScene& scene, const fs::path& path) { scene.SetWindowTitle(MeshWindowTitle(path)); }

// ---- Import ---------------------------------------------------------------------

namespace {

// About what a triangle takes in a mesh file (an OBJ quad with its vertex
// and UV lines is about 100 bytes): only a hint of the mesh's size.
constexpr uintmax_t kFileBytesPerTriangle = 48;

// The read mesh made the live one: the scene's intake (topology, islands,
// both views' uploads and caches), the title, the notice.
void TakeImportedMesh(ShellScene& scene, io::MeshAsset&& asset, const fs::path& path) {
    // The geometry ends up in live_mesh alone. The asset's mesh is put back to an empty one after
    // each move, since a moved-from mesh has no guaranteed contents, and current_asset keeps only
    // what goes with the mesh, such as materials, messages and source path.
    SharedMesh mesh = std::move(asset.mesh);
    asset.mesh = SharedMesh{};
    scene.current_asset = std::move(asset);
    scene.current_asset.mesh = SharedMesh{};
    scene.last_folder = path.parent_path();
    // Forgetting the last target makes the next ExportMesh open the dialog; otherwise it would
    // write the new mesh over the file exported from the previous one.
    scene.last_export_path.clear();
    const std::string message = scene.ReplaceLiveMesh(std::move(mesh), false, true);
    ApplyMeshWindowTitle(scene, path);
    // Textures that were named but not found would leave the model grey
    // without a word: they are named in the notice.
    const std::string missing = MissingTexturesNote(scene.current_asset.messages);
    // A message returned by the replacement takes the place of the import summary, and the missing
    // textures are appended to either of them. Only a summary with nothing missing goes to the
    // plain status line.
    if (!message.empty()) {
        scene.ShowToast(missing.empty() ? message : message + "; " + missing, false, 5.5f);
        return;
    }
    // The counts come from the live mesh because the local one has been moved from by now.
    const SharedMesh& live = *scene.live_mesh;
    const std::string result = "Imported '" + FileNameUtf8(path) + "' (" + std::to_string(live.P) + " polys, " +
                               std::to_string(live.uv_channels.size()) + " UV ch, " +
                               std::to_string(scene.current_asset.materials.size()) + " mat)";
    if (!missing.empty()) {
        scene.ShowToast(result + "; " + missing, false, 6.0f);
        return;
    }
    scene.SetStatus(result);
}

// Both main views show the read mesh before the scene takes it; false (and
// neither shows it) when one of them can not.
bool ShowImportPreviews(ShellScene& scene, const SharedMesh& mesh) {
    if (!scene.view3d->ShowImportPreview(mesh)) return false;
    if (scene.canvas->ShowImportPreview(mesh)) return true;
    // Only the 3D view holds a preview at this point, so it is the only one to take back.
    scene.view3d->ClearImportPreview();
    return false;
}

}  // namespace

namespace {

// What the import does with a read file: a failure reported, a mesh made the
// live one (or shown first and left waiting, when it is big).
void TakeReadMesh(ShellScene& scene, bool ok, io::MeshAsset&& asset, const fs::path& path, double read_ms) {
    // The scene takes files in order: one still waiting goes in first.
    FinishPendingImport(scene);
    if (!ok) {
        // Only the messages and the error of the failed file are taken over. The materials and
        // source path still describe the mesh on screen, which a later export needs.
        scene.current_asset.messages = std::move(asset.messages);
        scene.current_asset.error = asset.error;
        CrashLogger::Log(LogLevel::Error, "IO", "ImportMesh failed (%s): %s", GetLowerExtension(path).c_str(),
                         asset.error.c_str());
        scene.ReportFailure("Import failed: " + (asset.error.empty() ? std::string("Unknown error") : asset.error));
        return;
    }
    // Set only for a read that succeeded; the time of the intake is kept apart, in
    // last_import_intake_ms, and only for imports that waited.
    scene.last_import_read_ms = read_ms;
    const SharedMesh& m = asset.mesh;
    CrashLogger::Log(LogLevel::Info, "IO", "Imported %s: V=%u P=%u L=%u E=%u Obj=%zu Mat=%zu UV=%zu in %.1f ms",
                     GetLowerExtension(path).c_str(), m.V, m.P, m.L, m.E, m.objects.size(), asset.materials.size(),
                     m.uv_channels.size(), read_ms);
    LogImportMessages(asset.messages);
    CrashLogger::SetActiveBridge("Standalone");
    CrashLogger::SetLastOperation("ImportMesh");
    // A mesh from a file has no GoZ origin: nothing to send back.
    scene.goz = io::GoZBridge{};

    // Done before the two routes part, so that the previews and the direct intake both get a
    // sealed mesh.
    asset.mesh.SealTopology();
    // A big mesh's intake takes a good part of a second: the views show the
    // mesh first, and the scene takes it with the frame after.
    if (asset.mesh.L >= scene.import_preview_min_loops) {
        // The previews go on reading this mesh after the function returns. On the heap its address
        // stays the same when the pointer moves into scene.pending_import; the asset parameter
        // would not live long enough.
        auto pending = std::make_unique<PendingImport>();
        pending->asset = std::move(asset);
        pending->path = path;
        if (ShowImportPreviews(scene, pending->asset.mesh)) {
            scene.pending_import = std::move(pending);
            scene.SetStatus("Importing '" + FileNameUtf8(path) + "'...");
            return;
        }
        // A view declined the preview, so the asset is taken back and goes through the direct
        // intake below in this same call.
        asset = std::move(pending->asset);
    }
    TakeImportedMesh(scene, std::move(asset), path);
}

// The time is worked out anew at each call, which is how the status line counts up: 2345 ms since
// the start reads as "2.3 s".
std::string ReadingStatus(const MeshRead& read) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f s",
                  static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - read.started)
                                          .count()) /
                      1000.0);
    return "Reading '" + FileNameUtf8(read.path) + "'... " + seconds + " (Esc cancels)";
}

// The read goes to a worker; the scene is untouched until it is taken.
void StartMeshRead(ShellScene& scene, const fs::path& path, const io::ImportOptions& options,
                   io::FbxReaderBounds bounds) {
    // The worker, the cancel flag's user and the scene all refer to this one object. It is
    // allocated on the heap so that its address holds while ownership passes from here to
    // scene.mesh_read and, after a cancel, to cancelled_reads.
    auto read = std::make_unique<MeshRead>();
    read->path = path;
    read->started = std::chrono::steady_clock::now();
    // Has to be set before the lambda copies the bounds, or the worker would have no flag to
    // watch.
    bounds.cancel = &read->cancel;
    // The worker gets the bare reader and its own MeshRead and never touches the scene. The reader
    // therefore has to outlive every worker, the cancelled ones included.
    io::MeshIOManager* reader = scene.io.get();
    MeshRead* r = read.get();
    // Options and bounds are captured by value because this function returns while the worker
    // still runs.
    r->worker = std::thread([r, reader, options, bounds] {
        const auto t0 = std::chrono::steady_clock::now();
        r->ok = reader->LoadMesh(r->path, options, r->asset, bounds);
        r->read_ms = MsSince(t0);
        // This must stay the last write. The release store pairs with the acquire loads in
        // PollMeshRead, so whoever sees done as true also sees ok, asset and read_ms complete.
        r->done.store(true, std::memory_order_release);
    });
    CrashLogger::Log(LogLevel::Info, "IO", "Reading %s in the background", plyra::PathToUtf8(path).c_str());
    // Reading through r beside the running worker is allowed here: the status uses only path and
    // started, which were set before the thread began and are not written again.
    scene.SetStatus(ReadingStatus(*r));
    scene.mesh_read = std::move(read);
}

}  // namespace

io::FbxReaderBounds FbxReaderBoundsOf(const ShellScene& scene) {
    io::FbxReaderBounds bounds;
    // Without settings the reader's default memory and time limits stay in force.
    if (scene.settings != nullptr) {
        // Gigabytes to bytes. The value is widened before the shift, since a limit of 4 gives
        // 4,294,967,296, which no longer fits in 32 bits.
        bounds.memory_limit_bytes = uint64_t(scene.settings->fbx_reader_memory_limit_gb) << 30;
        bounds.time_limit_s = scene.settings->fbx_reader_time_limit_s;
    }
    bounds.helper = scene.fbx_reader_helper;
    return bounds;
}

bool MeshReadRunning(const ShellScene& scene) { return scene.mesh_read != nullptr; }

void PollMeshRead(ShellScene& scene) {
    // Retired reads are looked at in each call, even when no read is current. Only those already
    // done are erased, so the join in their destruction has next to nothing to wait for and the
    // frame is not held up.
    auto& retired = scene.cancelled_reads;
    for (auto it = retired.begin(); it != retired.end();) {
        if ((*it)->done.load(std::memory_order_acquire)) it = retired.erase(it);  // joins
        else ++it;
    }
    if (!scene.mesh_read) return;
    // Until done is seen as true, the asset and the other results belong to the worker; here only
    // the path and the start time are used.
    if (!scene.mesh_read->done.load(std::memory_order_acquire)) {
        scene.SetStatus(ReadingStatus(*scene.mesh_read));
        return;
    }
    // Taken out of the scene before the result is handled, so that MeshReadRunning already answers
    // false while the mesh goes in and files waiting in the drop queue can follow.
    const std::unique_ptr<MeshRead> read = std::move(scene.mesh_read);
    // The worker sets done as its last step, so this join returns almost at once.
    read->worker.join();
    TakeReadMesh(scene, read->ok, std::move(read->asset), read->path, read->read_ms);
}

void CancelMeshRead(ShellScene& scene, bool report) {
    if (!scene.mesh_read) return;
    // Moving the read out frees scene.mesh_read for the next file at once, while the old worker is
    // still winding down. Its result is never taken, because PollMeshRead only waits for retired
    // reads to finish.
    std::unique_ptr<MeshRead> read = std::move(scene.mesh_read);
    read->cancel.store(true);
    CrashLogger::Log(LogLevel::Info, "IO", "Reading %s cancelled", plyra::PathToUtf8(read->path).c_str());
    if (report) scene.SetStatus("Import of '" + FileNameUtf8(read->path) + "' cancelled");
    // Its child ends at once; the worker is joined once it has seen that.
    scene.cancelled_reads.push_back(std::move(read));
}

void ImportMeshFile(ShellScene& scene, const fs::path& path) {
    if (path.empty()) return;
    // An import still waiting comes first: the scene takes files in order.
    FinishPendingImport(scene);
    // A read still running is for a file the user has moved on from.
    CancelMeshRead(scene, false);
    const io::ImportOptions options;
    // A file big enough for a preview: the 3D view starts what its preview
    // draws with beside the reading, so that the preview waits for none of it.
    std::error_code size_error;
    // The error_code form does not throw for a missing or unreadable file. It returns a huge value
    // in that case, so both uses of file_bytes check size_error first.
    const uintmax_t file_bytes = fs::file_size(path, size_error);
    // The preview limit counts loops, three to a triangle, hence the division by 3. With a limit
    // of 3,000,000 loops, a file of 48,000,000 bytes is guessed at 1,000,000 triangles and just
    // reaches it. A wrong guess only affects this preparation: TakeReadMesh decides on the real
    // loop count.
    if (!size_error && file_bytes / kFileBytesPerTriangle >= scene.import_preview_min_loops / 3)
        scene.view3d->PrepareForBigImport(file_bytes / kFileBytesPerTriangle);
    const io::FbxReaderBounds bounds = FbxReaderBoundsOf(scene);
    // Only FBX files go to the worker. An OBJ is read inside this call even with background reads
    // on, and the frame waits for it.
    if (scene.mesh_reads_in_background && GetLowerExtension(path) == ".fbx") {
        StartMeshRead(scene, path, options, bounds);
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    io::MeshAsset asset;
    const bool ok = scene.io->LoadMesh(path, options, asset, bounds);
    if (ok && !size_error) io::FitKeptReadBlock(file_bytes);
    // The background route reaches the same function through PollMeshRead, so failures, previews
    // and intake are handled alike in both.
    TakeReadMesh(scene, ok, std::move(asset), path, MsSince(t0));
}

void FinishPendingImport(ShellScene& scene) {
    if (!scene.pending_import) return;
    // Moved out first: the intake's own replacement must not see it waiting.
    std::unique_ptr<PendingImport> pending = std::move(scene.pending_import);
    // The previews read the waiting mesh, which the intake moves.
    scene.view3d->ClearImportPreview();
    scene.canvas->ClearImportPreview();
    // The clock starts after the previews are cleared, so the figure covers the intake alone.
    const auto t0 = std::chrono::steady_clock::now();
    TakeImportedMesh(scene, std::move(pending->asset), pending->path);
    scene.last_import_intake_ms = MsSince(t0);
}

void ImportMeshDialog(ShellScene& scene) {
    // The dialogs are callbacks that may be unset; without one the command does nothing.
    if (!scene.dialogs.open_mesh) return;
    const fs::path chosen = scene.dialogs.open_mesh(scene.last_folder);
    if (!chosen.empty()) ImportMeshFile(scene, chosen);
}

// ---- Export ---------------------------------------------------------------------

void ExportMeshToPath(ShellScene& scene, const fs::path& path, io::MeshExportFormat format) {
    if (path.empty()) return;
    // The export is refused, not queued: it has to be asked for again once the compute has ended.
    if (scene.ComputeBusy()) {
        scene.SetStatus("Cannot export while UV compute is running.");
        return;
    }
    const SharedMesh& live = *scene.live_mesh;
    // Having no mesh shows in the counts, not in the pointer, which is dereferenced without a
    // check.
    if (live.V == 0 || live.P == 0) {
        scene.SetStatus("Nothing to export: no mesh loaded.");
        return;
    }
    // A copy, so the format and UV set of this one export do not leak into the remembered options.
    // What is written is the channel active at this moment.
    io::ExportOptions options = scene.export_options;
    options.format = format;
    options.uv_set_index = live.active_uv_channel;
    std::vector<std::string> warnings;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = scene.io->ExportMesh(path, live, scene.current_asset, options, &warnings, &error);
    const double ms = MsSince(t0);
    // Warnings are kept for failed exports too, and are added after the messages already there.
    for (std::string& w : warnings) scene.current_asset.messages.push_back(std::move(w));
    // A failure returns before last_export_path and last_folder are updated, so the next
    // ExportMesh still aims at the last file that was written.
    if (!ok) {
        scene.current_asset.error = error;
        CrashLogger::Log(LogLevel::Error, "IO", "ExportMesh failed (%s): %s", GetLowerExtension(path).c_str(),
                         error.c_str());
        scene.ReportFailure("Export failed: " + (error.empty() ? std::string("Unknown error") : error));
        return;
    }
    CrashLogger::Log(LogLevel::Info, "IO", "Exported %s: V=%u P=%u L=%u in %.1f ms", GetLowerExtension(path).c_str(),
                     live.V, live.P, live.L, ms);
    CrashLogger::SetLastOperation("ExportMesh");
    scene.current_asset.error.clear();
    scene.last_export_path = path;
    scene.last_folder = path.parent_path();
    scene.SetStatus("Exported '" + FileNameUtf8(path) + "'");
}

// The last export's name wins and keeps its own extension. Next comes the source file's stem, so
// "chair.obj" offers "chair_uv.fbx", or "chair_uv.obj" when the format is Obj. Any other format,
// ByExtension included, gets ".fbx".
std::string DefaultExportFileName(const ShellScene& scene) {
    const bool obj = scene.export_options.format == io::MeshExportFormat::Obj;
    if (!scene.last_export_path.empty()) return FileNameUtf8(scene.last_export_path);
    if (!scene.current_asset.source_path.empty())
        return plyra::PathToUtf8(scene.current_asset.source_path.stem()) + "_uv" + (obj ? ".obj" : ".fbx");
    return obj ? "exported_mesh.obj" : "exported_mesh.fbx";
}

void ExportMeshWithDialog(ShellScene& scene) {
    if (!scene.HasMesh()) {
        scene.SetStatus("Nothing to export: no mesh loaded.");
        return;
    }
    if (!scene.dialogs.save_mesh) return;
    const std::string name = DefaultExportFileName(scene);
    // The folder follows the same preference as the name: beside the last export, else where the
    // last file was imported or exported.
    const fs::path folder = !scene.last_export_path.empty() ? scene.last_export_path.parent_path() : scene.last_folder;
    io::MeshExportFormat offered = scene.export_options.format;
    // The dialog is offered a concrete format. FBX binary agrees with the ".fbx" that
    // DefaultExportFileName gives for ByExtension.
    if (offered == io::MeshExportFormat::ByExtension) offered = io::MeshExportFormat::FbxBinary;
    const auto chosen = scene.dialogs.save_mesh(folder, name, offered);
    if (!chosen) return;
    // Remembered even when the export below is refused or fails.
    scene.export_options.format = chosen->format;
    ExportMeshToPath(scene, chosen->path, chosen->format);
}

void ExportMesh(ShellScene& scene) {
    // Writes over the last target without asking. That target is set only by a successful export
    // and cleared by each import or project load, so the first export of a mesh goes through the
    // dialog.
    if (!scene.last_export_path.empty())
        ExportMeshToPath(scene, scene.last_export_path, scene.export_options.format);
    else
        ExportMeshWithDialog(scene);
}

// ---- Projects ---------------------------------------------------------------------

bool LoadProjectIntoScene(ShellScene& scene, const fs::path& path, bool set_title) {
    // Read into a local mesh, so that a damaged file returns before anything in the scene is
    // changed.
    SharedMesh mesh;
    std::string error;
    io::ProjectMaterialNames material_names;
    if (!io::LoadUVProjectFile(mesh, path, &error, &material_names)) {
        CrashLogger::Log(LogLevel::Error, "IO", "Project load failed (%s): %s", plyra::PathToUtf8(path).c_str(),
                         error.c_str());
        // The user gets a fixed sentence; the detailed reason goes to the log only.
        scene.ReportFailure("Failed to load project file (corrupt or truncated file)");
        return false;
    }
    CrashLogger::Log(LogLevel::Info, "IO", "Loaded project (.plyra): V=%u P=%u L=%u E=%u", mesh.V, mesh.P, mesh.L,
                     mesh.E);
    // A project has no SubTool files to write back to, so the records of an earlier GoZ import
    // must not outlive it.
    scene.goz = io::GoZBridge{};
    scene.current_asset = io::MeshAsset{};
    // The file's material numbers come back as materials, so that an export
    // keeps which polygon has which material and the names the file holds.
    scene.current_asset.materials = io::ProjectMaterialSlots(mesh, material_names);
    scene.last_export_path.clear();
    scene.ReplaceLiveMesh(std::move(mesh), false);
    if (set_title) ApplyMeshWindowTitle(scene, path);
    return true;
}

void OpenProjectDialog(ShellScene& scene) {
    if (!scene.dialogs.open_project) return;
    const fs::path chosen = scene.dialogs.open_project(scene.last_folder);
    if (chosen.empty()) return;
    if (LoadProjectIntoScene(scene, chosen, false)) CrashLogger::SetLastOperation("OpenProject");
}

void SaveProjectDialog(ShellScene& scene) {
    if (!scene.dialogs.save_project) return;
    const auto chosen = scene.dialogs.save_project(scene.last_folder, "project.plyra");
    if (!chosen) return;
    std::string error;
    const SharedMesh& live = *scene.live_mesh;
    // The material names are stored along with the mesh because LoadProjectIntoScene rebuilds the
    // material slots from them.
    if (!io::SaveUVProjectFile(live, *chosen, &error, io::ProjectMaterialNamesOf(scene.current_asset.materials))) {
        // Said plainly: the user must not quit believing the project is saved.
        CrashLogger::Log(LogLevel::Error, "IO", "Project save failed (%s): %s", plyra::PathToUtf8(*chosen).c_str(),
                         error.c_str());
        scene.ReportFailure("Failed to save project file" + (error.empty() ? std::string() : ": " + error));
        return;
    }
    CrashLogger::Log(LogLevel::Info, "IO", "Saved project (.plyra): V=%u P=%u L=%u", live.V, live.P, live.L);
    CrashLogger::SetLastOperation("SaveProject");
    scene.SetStatus("Saved project '" + FileNameUtf8(*chosen) + "'");
}

// ---- GoZ ----------------------------------------------------------------------------

void ImportGoZFiles(ShellScene& scene, const std::vector<fs::path>& paths) {
    io::GoZImportOptions options;
    // Polygroups become seams only when settings exist and ask for it.
    options.polygroups_to_seams = scene.settings != nullptr && scene.settings->goz_polygroups_to_seams;
    options.convert_axes = true;
    SharedMesh mesh;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    // The bridge replaces its records only on success: import into a fresh
    // one so that a failure keeps the records of the scene still shown.
    io::GoZBridge bridge;
    bool ok = false;
    // No named files: import what ZBrush's object list posts.
    std::vector<fs::path> listed;
    if (paths.empty()) {
        const io::GoZStatus status = io::GoZBridge::QueryStatus();
        // Each way to fail leaves ok false: a missing GoZ folder gets its own text, and an
        // unreadable list or a failed import fills in error.
        if (status.pixologic_root.empty())
            error = std::string(io::kGoZFolderMissing) + ".";
        else if (io::GoZBridge::ReadObjectList(status.object_list_path, listed, &error))
            ok = bridge.ImportFromFiles(listed, mesh, options, &error);
    } else {
        ok = bridge.ImportFromFiles(paths, mesh, options, &error);
    }
    // Up to here only locals have changed, so returning leaves the mesh, the asset and the GoZ
    // records as they were.
    if (!ok) {
        const std::string why = error.empty() ? std::string("Unknown error") : error;
        CrashLogger::Log(LogLevel::Error, "GOZ", "ImportFromGoZ failed: %s", why.c_str());
        scene.ShowToast("ZBrush GoZ Import failed: " + why, true, 4.5f);
        return;
    }
    const double ms = MsSince(t0);
    // Counted before the bridge is moved into the scene, since the toast below still needs the
    // number.
    const size_t n = bridge.records().size();
    CrashLogger::Log(LogLevel::Info, "GOZ", "Imported GoZ mesh: V=%u P=%u L=%u E=%u SubTools=%zu in %.1f ms", mesh.V,
                     mesh.P, mesh.L, mesh.E, n, ms);
    CrashLogger::SetActiveBridge("ZBrush GoZ");
    CrashLogger::SetLastOperation("ImportGoZ");
    // SendUVsToZBrush depends on these records, so the bridge is kept for as long as this mesh is
    // the live one.
    scene.goz = std::move(bridge);
    scene.current_asset = io::MeshAsset{};
    scene.last_export_path.clear();
    scene.ReplaceLiveMesh(std::move(mesh), false);
    scene.SetWindowTitle("Plyra - [ZBrush GoZ Bridge]");
    scene.ShowToast("Loaded " + std::to_string(n) + " SubTool" + (n == 1 ? "" : "s") + " from ZBrush (GoZ)", false,
                    3.5f);
}

void SendUVsToZBrush(ShellScene& scene) {
    std::string error;
    // The records belong to the last GoZ import. Importing a mesh file or loading a project
    // replaces them with an empty bridge.
    if (!scene.goz.SendToZBrush(*scene.live_mesh, &error)) {
        scene.ReportFailure("Send to ZBrush failed: " + (error.empty() ? std::string("Unknown error") : error));
        return;
    }
    const size_t n = scene.goz.records().size();
    scene.ShowToast("Sent " + std::to_string(n) + " SubTool" + (n == 1 ? "" : "s") + " back to ZBrush", false, 3.5f);
}

void InstallGoZBridge(ShellScene& scene) {
    std::string error;
    if (!io::GoZBridge::InstallBridge(io::GoZBridge::GetCurrentExecutablePath(), &error)) {
        scene.ReportFailure("Install ZBrush Bridge failed: " + (error.empty() ? std::string("Unknown error") : error));
        return;
    }
    scene.ShowToast("Installed ZBrush GoZ Bridge (GoZApps\\Plyra). Select Plyra in ZBrush Preferences -> GoZ.", false,
                    4.5f);
}

// ---- Textures and drops ---------------------------------------------------------------

void ClearTextures(ShellScene& scene) {
    // Each view is checked by itself, so one without a renderer does not stop the other from being
    // cleared.
    if (scene.view3d->renderer) scene.view3d->renderer->ClearAlbedoTexture();
    if (scene.canvas->Renderer2D()) scene.canvas->ClearCustomTexture();
}

void LoadNormalMapDialog(ShellScene& scene) {
    if (!scene.dialogs.open_image) return;
    const fs::path path = scene.dialogs.open_image(scene.last_folder);
    vesk_uv::render::IRenderer3D* r3d = scene.view3d->renderer.get();
    // The renderer is looked at only after the dialog has closed. A cancelled choice and a view
    // without a renderer both end here without a message.
    if (path.empty() || r3d == nullptr) return;
    if (!r3d->LoadNormalMapFromPath(path)) {
        scene.SetStatus("Error: Failed to load normal map");
        return;
    }
    // Stored only after the renderer accepted the map, so a refused file leaves the previous path
    // in place.
    if (scene.settings != nullptr) scene.settings->normal_map_path = plyra::PathToUtf8(path);
    scene.view3d->RecomputeAndUploadTangents();
}

void ClearNormalMap(ShellScene& scene) {
    if (scene.view3d->renderer) scene.view3d->renderer->ClearNormalMap();
    // The stored path goes even when there is no renderer, so the map is not remembered as chosen.
    if (scene.settings != nullptr) scene.settings->normal_map_path.clear();
}

void RefreshViewsAfterTheme(ShellScene& scene) {
    UVCanvas& e = *scene.canvas;
    e.MarkUVsOnlyDirty(false, false);
    e.RequestRedraw();
    // The cached stamps belong to the 2D renderer, so there is nothing to drop until one exists.
    if (e.Renderer2D()) e.Renderer2D()->InvalidateSharedUVStamps();
    e.NotifyViewport3DUVMetricsDirty();
    SelectionShapes::Invalidate2D();
    // Last, after the metrics have been marked dirty and the cached selection shapes dropped.
    scene.view3d->UpdateUVMetrics(true);
}

bool IsNormalMapName(const fs::path& path) {
    // Lower-cased once, so the keys must be lower case. They match anywhere in the stem:
    // "Wall_NRM_2k.png" becomes "wall_nrm_2k" and is found by "_nrm". The extension and folder
    // names play no part.
    const std::string stem = LowerBytes(plyra::PathToUtf8(path.stem()));
    for (const char* key : {"normal", "_nrm", "_nor", "bump"})
        if (stem.find(key) != std::string::npos) return true;
    return false;
}

void LoadDroppedTexture(ShellScene& scene, const fs::path& path) {
    vesk_uv::render::IRenderer3D* r3d = scene.view3d->renderer.get();
    vesk_uv::render::IRenderer2D* r2d = scene.canvas->Renderer2D();
    // Without a 3D renderer a normal map does not stop here: it goes on as an ordinary image,
    // which the 2D canvas may still show.
    if (IsNormalMapName(path) && r3d != nullptr) {
        // Settings follow only a map the renderer took: a refused one must
        // not leave a path the next start would try again.
        if (!r3d->LoadNormalMapFromPath(path)) {
            CrashLogger::Log(LogLevel::Error, "IO", "Dropped normal map refused: %s", plyra::PathToUtf8(path).c_str());
            scene.SetStatus("Error: Failed to load normal map");
            return;
        }
        if (scene.settings != nullptr) {
            scene.settings->normal_map_path = plyra::PathToUtf8(path);
            // A mode of 0 is changed to 2 when a map is loaded; any other mode is the user's
            // choice and stays.
            if (scene.settings->normal_map_mode == 0) scene.settings->normal_map_mode = 2;
        }
        SharedMesh& live = *scene.live_mesh;
        // With no loops there are no tangents to build. Otherwise they are recomputed in the live
        // mesh first and then uploaded, one per loop.
        if (live.L > 0) {
            io::MeshIOManager::RecomputeTangents(live);
            r3d->UpdateTangents(live.tangents, live.L);
        }
        scene.SetStatus("Loaded Normal Map (Linear UNORM)");
        return;
    }
    vesk_uv::render::DecodedImageRGBA8 image;
    // An image that decodes without error but has no pixels counts as a failure, so the uploads
    // below never get an empty buffer.
    if (!vesk_uv::render::LoadImageFileRGBA8Path(path, image) || image.pixels.empty()) {
        scene.SetStatus("Error: Failed to decode dropped image");
        return;
    }
    const std::string name = image.name.empty() ? std::string("Albedo") : image.name;
    // Both uploads are tried whatever the first one gives, and a single success is enough to go
    // on.
    bool uploaded = false;
    if (r2d != nullptr && r2d->UploadRGBA8Texture(image.pixels.data(), image.width, image.height, name.c_str()))
        uploaded = true;
    if (r3d != nullptr && r3d->UploadAlbedoRGBA8(image.pixels.data(), image.width, image.height, name.c_str(), true))
        uploaded = true;
    // Success, and the display switched to the image, only when a view
    // holds it.
    if (!uploaded) {
        CrashLogger::Log(LogLevel::Error, "IO", "Dropped texture %s (%ux%u) reached no view", FileNameUtf8(path).c_str(),
                         image.width, image.height);
        scene.SetStatus("Error: Failed to upload dropped image");
        return;
    }
    if (scene.settings != nullptr) {
        scene.settings->show_texture_3d = true;
        scene.settings->texture_display_mode = 3;
    }
    scene.canvas->MarkDirty();
    if (r3d != nullptr) r3d->MarkRenderTargetDirty();
    scene.SetStatus("Loaded Albedo Texture (sRGB)");
}

// Decides by extension alone and does not open the file; a damaged file is found out by the loader
// it is sent to.
DropKind ClassifyDroppedFile(const fs::path& path) {
    const std::string ext = GetLowerExtension(path);
    if (ext == ".goz") return DropKind::GoZ;
    if (ext == ".fbx" || ext == ".obj") return DropKind::Mesh;
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tga" || ext == ".bmp" || ext == ".psd")
        return DropKind::Texture;
    if (ext == ".plyra" || ext == ".vkuv" || ext == ".vxu") return DropKind::Project;
    return DropKind::Ignored;
}

void HandleDroppedFiles(ShellScene& scene, std::vector<fs::path>& queue) {
    std::vector<fs::path> files;
    // The swap empties the caller's queue before any file is handled, so the loop runs over a list
    // that nothing else changes.
    files.swap(queue);
    for (size_t i = 0; i < files.size(); ++i) {
        // The files after one still being read wait for it, in their order.
        if (MeshReadRunning(scene)) {
            // Drop a.fbx, b.png and c.obj with background reads on: a.fbx starts a read, the check
            // at b.png sees it running, and b.png and c.obj go back into the queue for a later
            // call. They are put at the front, ahead of anything queued meanwhile.
            queue.insert(queue.begin(), files.begin() + static_cast<std::ptrdiff_t>(i), files.end());
            return;
        }
        const fs::path& p = files[i];
        switch (ClassifyDroppedFile(p)) {
            case DropKind::GoZ: ImportGoZFiles(scene, {p}); break;
            case DropKind::Mesh: ImportMeshFile(scene, p); break;
            case DropKind::Texture: LoadDroppedTexture(scene, p); break;
            case DropKind::Project: LoadProjectIntoScene(scene, p, true); break;
            case DropKind::Ignored:
                CrashLogger::Log(LogLevel::Info, "IO", "Dropped file ignored (unknown type): %s",
                                 plyra::PathToUtf8(p).c_str());
                break;
        }
    }
}

}  // namespace plyra::app
