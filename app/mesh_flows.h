#pragma once
// How content enters and leaves the running shell: mesh import and export,
// projects, GoZ, dropped files and textures. Every outcome is reported in the
// scene's status line (and the session log); nothing here throws or blocks
// beyond the dialogs.

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell_scene.h"
#include "io/export_options.h"

namespace plyra::app {

// The extension with its dot, every byte lower-cased; empty without one
// (also for "." and ".." and names whose only dot leads).
std::string GetLowerExtension(const std::filesystem::path& path);

// "Plyra - <file name>", or the standalone title for an empty path.
std::string MeshWindowTitle(const std::filesystem::path& path);
void ApplyMeshWindowTitle(ShellScene& scene, const std::filesystem::path& path);

// Reads an OBJ or FBX file and makes it the live mesh. A big mesh is shown
// by both main views first and left waiting in `scene.pending_import`: the
// frame loop takes it into the scene in the frame after the one that shows
// it (FinishPendingImport), before that frame's input. With
// `scene.mesh_reads_in_background` an FBX file is read on a worker instead
// and the call returns at once (PollMeshRead takes it on); a read still
// running is given up for the newer file.
void ImportMeshFile(ShellScene& scene, const std::filesystem::path& path);
// The FBX reader's bounds from the settings: memory, time, helper.
vesk_uv::io::FbxReaderBounds FbxReaderBoundsOf(const ShellScene& scene);
// A background read runs: arrivals that would replace the scene wait for it.
bool MeshReadRunning(const ShellScene& scene);
// Once a frame, before its input: a finished read is taken into the scene
// (or its failure reported), one still running shows its progress in the
// status line, and workers of cancelled reads that are done are joined.
void PollMeshRead(ShellScene& scene);
// Gives up the read in progress, if any: its child ends at once and the
// scene stays as it is. `report`: the status line says so.
void CancelMeshRead(ShellScene& scene, bool report);
// The waiting import, if any, taken into the scene now (the views' previews
// end with it). Any other replacement of the live mesh does this first.
void FinishPendingImport(ShellScene& scene);
// The open dialog, then ImportMeshFile; a cancelled dialog does nothing.
void ImportMeshDialog(ShellScene& scene);

// Writes the live mesh to `path` in `format`.
void ExportMeshToPath(ShellScene& scene, const std::filesystem::path& path, vesk_uv::io::MeshExportFormat format);
// The save dialog (default name and folder from the last export or import),
// then ExportMeshToPath in the chosen format, which is remembered.
void ExportMeshWithDialog(ShellScene& scene);
// The remembered target and format, else the dialog.
void ExportMesh(ShellScene& scene);
// The default file name the export dialog proposes.
std::string DefaultExportFileName(const ShellScene& scene);

// Reads a project file into the scene (replacing it); false (and the status
// line says so) when the file is damaged: the scene is then untouched.
bool LoadProjectIntoScene(ShellScene& scene, const std::filesystem::path& path, bool set_title);
void OpenProjectDialog(ShellScene& scene);
void SaveProjectDialog(ShellScene& scene);

// Imports the SubTools of the given GoZ files as the live mesh (with no
// files: those ZBrush's object list names).
void ImportGoZFiles(ShellScene& scene, const std::vector<std::filesystem::path>& paths);
// Registers the program in ZBrush's GoZ folder.
void InstallGoZBridge(ShellScene& scene);
// Writes the live UVs back into the SubTool files of the last GoZ import.
void SendUVsToZBrush(ShellScene& scene);

// A dropped or chosen image: decoded and checked; with no view renderer to
// receive it the result says so.
void LoadDroppedTexture(ShellScene& scene, const std::filesystem::path& path);
// The views' images gone: the 3D albedo and the 2D custom texture (each
// view only when it has a renderer).
void ClearTextures(ShellScene& scene);
// A normal map chosen in the image dialog for the 3D view; the settings keep
// its path and the tangents are rebuilt only when the renderer took it.
void LoadNormalMapDialog(ShellScene& scene);
void ClearNormalMap(ShellScene& scene);
// A theme or preset was applied: every view redraws its UVs in the new colours.
void RefreshViewsAfterTheme(ShellScene& scene);
// True when the image's file name names a normal or bump map.
bool IsNormalMapName(const std::filesystem::path& path);

enum class DropKind { Ignored, GoZ, Mesh, Texture, Project };
DropKind ClassifyDroppedFile(const std::filesystem::path& path);
// Takes every queued file in order of dropping (the queue is left empty).
void HandleDroppedFiles(ShellScene& scene, std::vector<std::filesystem::path>& queue);

}  // namespace plyra::app
