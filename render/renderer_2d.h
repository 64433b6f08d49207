#pragma once
// The 2D UV-view renderer: draws the UV editor's canvas into an offscreen
// image the GUI shows. The device renderer hands instances out through
// CreateRenderer2D; the editor owns its instance and destroys it before the
// device renderer. Operations run on the UI thread, in the order the editor
// calls them each frame: buffer updates, overlays, EnsureRenderTarget, then
// Render2D.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/selection/camera2d.h"
#include "render/uv2d/uv2d_types.h"

class SharedMesh;
class SelectionState;
class UVConstraintManager;

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::render {

// How GPU compute may write UVs straight into the renderer's UV buffer.
enum SharedUVInteropKind : uint32_t {
    kSharedUVInteropNone = 0,
    kSharedUVInteropD3D12SharedResource = 1,  // kept for the Direct3D 12 slot
    kSharedUVInteropOpenGLBuffer = 2,
};

struct SharedUVInteropInfo {
    SharedUVInteropKind kind = kSharedUVInteropNone;
    void* sharedHandle = nullptr;
    void* sharedFenceHandle = nullptr;
    uint32_t glBuffer = 0;
    uint64_t sizeBytes = 0;
};

// The look an import preview is asked to match: it draws only the plain
// shaded fill (no overlay mode, texture, bounds warning or object colours).
struct ImportPreviewLook2D {
    UVOverlayMode mode = kUVOverlayShaded;
    bool boundsWarning = false;
    bool relief = true;
    const AppSettings* settings = nullptr;
};

class IRenderer2D {
public:
    virtual ~IRenderer2D() = default;

    virtual bool Init() = 0;
    virtual void Cleanup() = 0;
    // False for a non-positive size or a missing device; (re)creates the
    // targets when the size changed.
    virtual bool EnsureRenderTarget(int width, int height) = 0;

    virtual void SetTransformPreview(bool active, float dU, float dV, float pU, float pV, float angleRad, float sU,
                                     float sV) = 0;
    virtual bool IsTransformPreviewActive() const = 0;
    virtual void SetTransformMaskLoops(const std::vector<uint32_t>& loops, bool useSelectedFlag) = 0;
    virtual void ClearTransformMask() = 0;

    virtual void Update2DOverlayBuffers(const SharedMesh& mesh, const SelectionState* selection,
                                        const UVConstraintManager* constraints, bool islandMode,
                                        const float* viewRect) = 0;
    virtual void RebuildBuffers(const SharedMesh& mesh, const SelectionState* selection,
                                const std::vector<float>& polyLight, const std::vector<BorderLoopEdge>& borderEdges,
                                float bleedMarginUV, float islandBorderWidthPx,
                                const std::unordered_set<uint32_t>* lockedIslands, bool buildBorderQuads,
                                bool buildHalo) = 0;
    virtual void UpdateSelection(const SelectionState* selection, const SharedMesh& mesh,
                                 const std::vector<float>& polyLight,
                                 const std::unordered_set<uint32_t>* lockedIslands) = 0;
    virtual void UpdateUVCoordinatesFast(const std::vector<float>& uvs, uint32_t loopCount, uint32_t firstLoop,
                                         uint32_t count) = 0;
    // The renderer's copy of the UVs lent for writing in place, so that a
    // caller rewriting scattered loops stores each pair once into both
    // copies instead of re-sending the whole span between them. Begin gives
    // two floats per loop for all `loopCount` loops, or null when the copy
    // holds another count or cannot be lent (then nothing is to be ended);
    // End takes it back and counts as an upload of the loops [firstLoop,
    // firstLoop + count) of `uvs`, which the caller must have written into
    // both copies alike (count 0: nothing was written).
    virtual float* BeginUVWrite(uint32_t) { return nullptr; }
    virtual void EndUVWrite(const std::vector<float>&, uint32_t, uint32_t, uint32_t) {}
    virtual void UpdateUVsOnly(const SharedMesh& mesh, const SelectionState* selection,
                               const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                               float islandBorderWidthPx, bool bordersChanged, bool buildBorderQuads,
                               bool buildHalo, bool uvsOnGpu, bool keepIslandData, bool uvsUnchanged,
                               uint32_t firstLoop, uint32_t loopCount) = 0;
    // Once a frame, before the other updates: takes in what an earlier
    // UpdateUVsOnly left to be built beside the frames (a big mesh's
    // spatial groups), once it is built and its UVs still stand, with what
    // it would have done then; or starts that build again for UVs that have
    // moved since. Until then the view is drawn whole.
    virtual void TakeWorkBuiltBeside(const SharedMesh& mesh, const SelectionState* selection,
                                     const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                                     bool buildBorderQuads, bool buildHalo) = 0;
    // Once a frame, after the other updates: work the renderer does ahead
    // in frames that asked nothing else of it (none by default).
    virtual void AdvanceIdleWork(const SharedMesh&, const SelectionState*) {}
    virtual void EnsureBorderQuadsUpToDate(const SharedMesh& mesh, const SelectionState* selection,
                                           const std::vector<BorderLoopEdge>& borderEdges,
                                           float islandBorderWidthPx) = 0;
    virtual void EnsureHaloUpToDate(const SharedMesh& mesh, const SelectionState* selection,
                                    const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV) = 0;
    virtual void MarkBordersDirty() = 0;
    virtual void MarkHaloDirty() = 0;
    virtual void InvalidateSharedUVStamps() = 0;
    virtual void UpdateLiveRelaxOverlays(const SharedMesh& mesh, const SelectionState* selection,
                                         const std::vector<BorderLoopEdge>& borderEdges, float bleedMarginUV,
                                         float value, bool uploadAllUVs, bool bordersShown, bool haloShown,
                                         bool islandStatsDirty, bool flag) = 0;

    virtual void Render2D(const Camera2D& camera, int width, int height, UVOverlayMode mode, bool showWireframe,
                          bool showBorders, bool showBleedHalo, bool showOverlap, bool showBoundsWarning,
                          bool relief3D, float targetTexelDensity, float textureResolution, float bleedMarginUV,
                          float bleedLineWidthPx, float bleedFillOpacity, float wireframeOpacity,
                          float overlapGlowOpacity, float islandBorderWidthPx, const AppSettings* settings,
                          float dpiScale) = 0;

    virtual uint64_t GetRenderTargetTexture() const = 0;
    virtual uint64_t GetCustomTexture() const = 0;
    virtual uint64_t GetSymbolCheckerTexture() const = 0;
    virtual bool HasCustomTexture() const = 0;
    virtual uint32_t GetCustomTextureWidth() const = 0;
    virtual uint32_t GetCustomTextureHeight() const = 0;
    virtual std::string GetCustomTextureName() const = 0;
    virtual bool UploadRGBA8Texture(const uint8_t* pixels, uint32_t width, uint32_t height, const char* name) = 0;
    virtual bool LoadTextureFromFileW(const wchar_t* path) = 0;
    virtual bool LoadTextureFromPath(const std::filesystem::path& path) = 0;
    virtual void ClearCustomTexture() = 0;

    virtual uint32_t GetFlippedTriangleCount() const = 0;
    virtual uint32_t GetOutOfBoundsIslandCount() const = 0;

    virtual SharedUVInteropInfo GetSharedUVInteropInfo() = 0;
    // OpenGL: returns a fence (a GL sync object of the render context's share
    // group, as an integer; 0 when none) after the work that reads the UV
    // buffer; the writer waits for it before writing.
    virtual uint64_t PrepareExternalUVWrite(bool useFence) = 0;
    // OpenGL: value is the writer's fence after its writes (0: none); the
    // render context's queue waits for it before the next draw.
    virtual void CompleteExternalUVWrite(uint64_t value) = 0;
    virtual void MarkRenderTargetDirty() = 0;

    // Large changes drawn over several frames (see the OpenGL renderer);
    // while one is in progress the last whole image is shown.
    virtual void SetFrameTriangleBudget(uint64_t) {}
    // The budget kept (0: none, as on a GPU, which draws every change at once).
    virtual uint64_t FrameTriangleBudget() const { return 0; }
    virtual bool FrameInProgress() const { return false; }
    // The camera the shown image was drawn from, which may lag the one asked
    // for while a new image is in progress (the caller shows the old image
    // moved to where it belongs); false when nothing is shown.
    virtual bool ShownCamera(float& panX, float& panY, float& zoom) const {
        (void)panX, (void)panY, (void)zoom;
        return false;
    }
    virtual bool WasRenderedThisFrame() const { return false; }
    virtual void ResetRenderedThisFrameFlag() {}

    // A mesh read but not yet taken in: from the next Render2D its UV
    // layout's plain fill is drawn instead of the geometry held (nothing
    // of that geometry changes), until ClearImportPreview or the next
    // RebuildBuffers. `mesh` stays alive and unchanged until then; `relief`
    // shades each polygon by its 3D normal. False, nothing changed, where
    // the fill can not be drawn so or the look asked for is not the plain
    // fill (FrameInProgress holds while it is shown).
    virtual bool ShowImportPreview(const SharedMesh&, const ImportPreviewLook2D&) { return false; }
    virtual void ClearImportPreview() {}
    virtual bool ImportPreviewShown() const { return false; }
    // Draws a small preview once into a target of its own and throws it
    // away, so that the first real one does not pay for the programs' first
    // use (the software rasteriser compiles a program's code when it first
    // runs it); nothing shown changes.
    virtual void PrimeImportPreview() {}
};

}  // namespace vesk_uv::render
