#pragma once
// A UV editor wired as the shell wires it: the live mesh, the shared
// selection, a 3D view on the same mesh, the bridge server and a recording
// 2D renderer; each link can be left out.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/shm_server.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"
#include "editor_meshes.h"
#include "mesh_builders.h"
#include "render/renderer_2d.h"
#include "tests/support/bridge_rig.h"

namespace plyra::test {

class RecordingRenderer2D : public vesk_uv::render::IRenderer2D {
public:
    using BorderEdges = std::vector<vesk_uv::render::BorderLoopEdge>;
    std::vector<std::string>* log;
    explicit RecordingRenderer2D(std::vector<std::string>* out) : log(out) {}
    void InvalidateSharedUVStamps() override { log->emplace_back("InvalidateSharedUVStamps"); }
    void MarkBordersDirty() override { log->emplace_back("MarkBordersDirty"); }
    void MarkHaloDirty() override { log->emplace_back("MarkHaloDirty"); }
    bool UploadRGBA8Texture(const uint8_t*, uint32_t w, uint32_t h, const char* name) override {
        log->emplace_back("UploadRGBA8Texture " + std::to_string(w) + "x" + std::to_string(h) + " " +
                          std::string(name ? name : ""));
        custom_name = name ? name : "";
        custom_w = w, custom_h = h;
        return true;
    }
    // The custom texture it holds: the last upload until a clear.
    std::string custom_name;
    uint32_t custom_w = 0, custom_h = 0;
    // Whether the view drew an image in this frame, as a test sets it.
    bool renderedThisFrame = false;
    bool WasRenderedThisFrame() const override { return renderedThisFrame; }
    // Whether an image drawn over frames is still being drawn, as a test sets it.
    bool inProgress = false;
    bool FrameInProgress() const override { return inProgress; }
    // A software rasteriser's frame budget and a target, as a test sets
    // them (none by default), and the Render2D calls counted.
    uint64_t budget = 0;
    bool hasTarget = false;
    int renders = 0;
    uint64_t FrameTriangleBudget() const override { return budget; }
    // The rest records nothing.
    bool Init() override { return true; }
    void Cleanup() override {}
    bool EnsureRenderTarget(int, int) override { return hasTarget; }
    void SetTransformPreview(bool, float, float, float, float, float, float, float) override {}
    bool IsTransformPreviewActive() const override { return false; }
    void SetTransformMaskLoops(const std::vector<uint32_t>&, bool) override {}
    void ClearTransformMask() override {}
    void Update2DOverlayBuffers(const SharedMesh&, const SelectionState*, const UVConstraintManager*, bool,
                                const float*) override {}
    void RebuildBuffers(const SharedMesh&, const SelectionState*, const std::vector<float>&, const BorderEdges&, float,
                        float, const std::unordered_set<uint32_t>*, bool, bool) override {}
    void UpdateSelection(const SelectionState*, const SharedMesh&, const std::vector<float>&,
                         const std::unordered_set<uint32_t>*) override {}
    void UpdateUVCoordinatesFast(const std::vector<float>&, uint32_t, uint32_t, uint32_t) override {}
    void UpdateUVsOnly(const SharedMesh&, const SelectionState*, const BorderEdges&, float, float, bool, bool, bool,
                       bool, bool, bool, uint32_t, uint32_t) override {}
    void TakeWorkBuiltBeside(const SharedMesh&, const SelectionState*, const BorderEdges&, float, bool, bool) override {}
    void EnsureBorderQuadsUpToDate(const SharedMesh&, const SelectionState*, const BorderEdges&, float) override {}
    void EnsureHaloUpToDate(const SharedMesh&, const SelectionState*, const BorderEdges&, float) override {}
    void UpdateLiveRelaxOverlays(const SharedMesh&, const SelectionState*, const BorderEdges&, float, float,
                                 bool uploadAllUVs, bool, bool, bool islandStatsDirty, bool) override {
        log->emplace_back(std::string("UpdateLiveRelaxOverlays upload=") + (uploadAllUVs ? "1" : "0") +
                          " stats=" + (islandStatsDirty ? "1" : "0"));
    }
    void Render2D(const Camera2D&, int, int, vesk_uv::render::UVOverlayMode, bool, bool, bool, bool, bool, bool,
                  float, float, float, float, float, float, float, float, const vesk_uv::AppSettings*,
                  float) override {
        ++renders;
    }
    uint64_t GetRenderTargetTexture() const override { return hasTarget ? 5 : 0; }
    uint64_t GetCustomTexture() const override { return 0; }
    uint64_t GetSymbolCheckerTexture() const override { return 0; }
    bool HasCustomTexture() const override { return custom_w > 0 && custom_h > 0; }
    uint32_t GetCustomTextureWidth() const override { return custom_w; }
    uint32_t GetCustomTextureHeight() const override { return custom_h; }
    std::string GetCustomTextureName() const override { return custom_name; }
    bool LoadTextureFromFileW(const wchar_t*) override { return false; }
    bool LoadTextureFromPath(const std::filesystem::path&) override { return false; }
    void ClearCustomTexture() override {
        custom_name.clear();
        custom_w = custom_h = 0;
    }
    uint32_t GetFlippedTriangleCount() const override { return 0; }
    uint32_t GetOutOfBoundsIslandCount() const override { return 0; }
    vesk_uv::render::SharedUVInteropInfo GetSharedUVInteropInfo() override { return {}; }
    uint64_t PrepareExternalUVWrite(bool) override { return 0; }
    void CompleteExternalUVWrite(uint64_t) override {}
    void MarkRenderTargetDirty() override {}
};

struct EditorRig {
    std::shared_ptr<SharedMesh> mesh;
    SelectionState selection;
    std::unique_ptr<Viewport3D> view;
    ShmServer bridge{UniqueBridgeSuffix()};
    std::vector<std::string> renderer_log;
    std::unique_ptr<UVCanvas> canvas;

    explicit EditorRig(const IslandGridOptions& o = {}, bool link = true) : EditorRig(MakeIslandGridPtr(o), link, nullptr) {}

    // A linked editor on a given mesh (one read from a file, say).
    explicit EditorRig(std::shared_ptr<SharedMesh> m) : EditorRig(std::move(m), true, nullptr) {}

    EditorRig(std::shared_ptr<SharedMesh> m, bool link, std::nullptr_t) {
        mesh = std::move(m);
        auto meshRef = mesh;
        canvas = std::make_unique<UVCanvas>(std::move(meshRef));
        if (!link) return;
        view = std::make_unique<Viewport3D>(mesh);
        CanvasLinks links = canvas->Links();
        links.selection = &selection;
        links.viewport3d = view.get();
        links.bridge = &bridge;
        canvas->Link(links);
        DescribeTakenPost(bridge, *mesh);
        canvas->AdoptRenderer2D(std::make_unique<RecordingRenderer2D>(&renderer_log));
        // The shell's first intake: topology, islands, stamps.
        canvas->SyncFromSharedMesh(true);
        selection.BuildTopology(*mesh, false);
        selection.RebuildUVIslands(*mesh, false);
    }

    SharedMesh& Mesh() { return *mesh; }
    // Write-backs so far: each one raises the header's host revision.
    size_t Writes() const { return static_cast<size_t>(bridge.GetHostToDccRevision()); }
    // The action code and UV-only flag of the last write-back, as the
    // plug-in reads them from the header.
    uint32_t LastAction() const { return bridge.header ? bridge.header->action : 0xFFFFFFFFu; }
    uint32_t LastUvsOnly() const { return bridge.header ? bridge.header->uvs_only : 0xFFFFFFFFu; }
    // Makes the next write-backs fail: the plug-in's mesh has no UV buffer.
    void FailWrites() {
        if (bridge.header) bridge.header->offset_uvs = 0;
    }
};

// A real hold of Space: down, frames until the worker has made `iterations`
// (or has nothing left to do), up, frames until the hold has landed.
// `pressed` runs once the key is down, before the first frame.
inline void HoldSpace(UVCanvas& c, int iterations, const std::function<void()>& pressed = {}) {
    c.StartSpacebarRelax();
    if (pressed) pressed();
    for (int i = 0; i < 60000 && c.RelaxFigures().hold_iterations_done < iterations && !c.RelaxFigures().hold_converged; ++i) {
        c.StepSpacebarRelax();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c.EndSpacebarRelax();
    for (int i = 0; i < 60000 && c.SpacebarRelaxBusy(); ++i) {
        c.PollAsyncCompute();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace plyra::test
