/*
 * Connects the operators, the search and the tool shelf to one running scene. InitShellOperators
 * builds the operator targets and hands out callbacks that lead into the mesh flows, while a
 * manual sync only raises a flag that ServeManualSyncRequest acts on later. The callbacks hold the
 * scene by reference, so it must outlive them.
 */
#include "app/operator_wiring.h"

#include "app/mesh_flows.h"
#include "app/shell_commands.h"
#include "app/shell_scene.h"
#include "ui/settings/app_settings.h"
#include "ui/operators/operator_registry.h"
#include "ui/shelf/tool_shelf.h"

namespace plyra::app {

ShellView3DTargets::ShellView3DTargets(ShellScene& scene)
    : vesk_uv::View3DOperatorTargets(*scene.view3d), scene_(scene) {}

void ShellView3DTargets::UpdateSelectionVisuals() {
    // Visits the duplicate 3D views too, so that all of them show the same selection.
    ForEachView3D(scene_, [](Viewport3D& v, DuplicateView3D*) { v.UpdateSelectionVisuals(); });
}

ShellOperators::ShellOperators(ShellScene& scene)
    : canvas(*scene.canvas, [&scene] { scene.manual_sync_requested = true; }),
      view3d(scene),
      selection(scene.selection, *scene.view3d),
      tools{canvas, view3d, scene.selection, {}, {}, {}} {
    tools.auto_sync_enabled = [&scene] { return scene.bridge && scene.bridge->IsAutoSyncEnabled(); };
    tools.set_auto_sync = [&scene](bool on) {
        if (scene.bridge) scene.bridge->SetAutoSyncEnabled(on);
    };
    // Gives 0 without a connection, passes 1 and 2 through and turns any other kind into 3, so a
    // kind of 7 comes out as 3.
    tools.connected_host_kind = [&scene]() -> int {
        if (!scene.bridge || !scene.bridge->connected) return 0;
        const uint32_t kind = scene.bridge->host_kind;
        return kind == 1 || kind == 2 ? static_cast<int>(kind) : 3;
    };
}

// The search was given references to this object's members; the destructor body runs before they
// are destroyed.
ShellOperators::~ShellOperators() { vesk_uv::OperatorSearch::Reset(); }

void InitShellOperators(ShellScene& scene) {
    if (scene.settings == nullptr) return;
    scene.operators = std::make_unique<ShellOperators>(scene);
    // Comes after the assignment, because destroying an earlier ShellOperators there resets the
    // search.
    vesk_uv::OperatorSearch::Init(scene.operators->canvas, scene.operators->view3d, scene.operators->selection,
                                  *scene.settings);
    vesk_uv::OperatorSearch::SetFileIOHandlers([&scene] { ImportMeshDialog(scene); },
                                               [&scene] { ExportMesh(scene); },
                                               [&scene] { ExportMeshWithDialog(scene); });
    vesk_uv::ToolShelf::MeshIOBridge io;
    io.asset = &scene.current_asset;
    io.context = &scene;
    io.on_import_mesh = [&scene] { ImportMeshDialog(scene); };
    io.on_export_mesh = [&scene] { ExportMesh(scene); };
    io.on_export_mesh_as = [&scene] { ExportMeshWithDialog(scene); };
    io.on_load_albedo = [&scene] { RunShellCommand(scene, "load_texture"); };
    io.on_clear_albedo = [&scene] { ClearTextures(scene); };
    io.on_load_normal_map = [&scene] { LoadNormalMapDialog(scene); };
    io.on_clear_normal_map = [&scene] { ClearNormalMap(scene); };
    io.on_recompute_tangents = [&scene] { scene.view3d->RecomputeAndUploadTangents(); };
    vesk_uv::ToolShelf::SetMeshIOBridge(io);
}

void ServeManualSyncRequest(ShellScene& scene) {
    // While a compute runs the flag stays up, so the request is delayed and not lost.
    if (!scene.manual_sync_requested || scene.ComputeBusy()) return;
    scene.manual_sync_requested = false;
    if (scene.bridge) scene.canvas->ApplyTransformToBlender(*scene.bridge);
    else scene.SetStatus("Sync to DCC: no live bridge is running.");
}

}  // namespace plyra::app
