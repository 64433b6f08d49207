#include "app/operator_wiring.h"

#include "app/mesh_flows.h"
#include "app/shell_scene.h"
#include "ui/app_settings.h"
#include "ui/operator_registry.h"

namespace plyra::app {

ShellOperators::ShellOperators(ShellScene& scene)
    : canvas(*scene.canvas, [&scene] { scene.manual_sync_requested = true; }),
      view3d(*scene.view3d),
      selection(scene.selection, *scene.view3d) {}

void InitShellOperators(ShellScene& scene) {
    if (scene.settings == nullptr) return;
    scene.operators = std::make_unique<ShellOperators>(scene);
    vesk_uv::OperatorSearch::Init(scene.operators->canvas, scene.operators->view3d, scene.operators->selection,
                                  *scene.settings);
    vesk_uv::OperatorSearch::SetFileIOHandlers([&scene] { ImportMeshDialog(scene); },
                                               [&scene] { ExportMesh(scene); },
                                               [&scene] { ExportMeshWithDialog(scene); });
}

void ServeManualSyncRequest(ShellScene& scene) {
    if (!scene.manual_sync_requested || scene.ComputeBusy()) return;
    scene.manual_sync_requested = false;
    if (scene.bridge) scene.canvas->ApplyTransformToBlender(*scene.bridge);
    else scene.SetStatus("Sync to DCC: no live bridge is running.");
}

}  // namespace plyra::app
