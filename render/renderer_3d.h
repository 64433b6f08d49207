#pragma once
// The 3D viewport renderer interface: the 3D view, the UV editor's channel
// inspector and the frame loop drive a renderer through it. A renderer owns
// the GPU state of one mesh and draws it into its own offscreen target,
// which the caller shows as an image through GetRenderTargetTexture.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class SharedMesh;
class SelectionState;
class Camera3D;

namespace vesk_uv {
struct AppSettings;
}

namespace vesk_uv::render {

// Opaque texture name the GUI can draw and RenderScene can take back; on
// OpenGL the texture name, zero-extended. 0 is none.
using RenderTextureHandle = uint64_t;

enum class ShadingMode : int {
    Shaded = 0,           // "Shaded"
    ShadedWireframe = 1,  // "Shaded + Wireframe"
    Wireframe = 2,        // "Wireframe Mode"
};

// One imported material for the per-material texture library. The pixel
// memory belongs to the caller and is read during the call only.
struct MaterialUploadEntry {
    std::string name;
    std::string albedo_path;
    const uint8_t* albedo_rgba = nullptr;
    uint32_t albedo_width = 0;
    uint32_t albedo_height = 0;
    bool albedo_srgb = true;
    std::string normal_path;
    const uint8_t* normal_rgba = nullptr;
    uint32_t normal_width = 0;
    uint32_t normal_height = 0;
    float base_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool use_base_color = false;
};

// The per-frame inputs of RenderScene after the camera, the shading mode
// and the target size, in their argument order.
struct SceneDrawArgs {
    bool showBordersAndHoles = false;     // open-mesh-hole and island-border lines
    int overlayMode = 0;                  // 0 none, 1 stretch, 2 texel density, 3 winding
    float targetTexelDensity = 10.24f;
    float textureResolution = 1024.0f;
    float stretchSensitivity = 1.0f;
    bool xray = false;                    // wire, lines and dots ignore depth
    const float* colMeshHoles = nullptr;  // 4 floats, or the theme's
    const float* colIslandBorder = nullptr;
    float seamWidth = 2.0f;
    float islandBorderWidth = 2.0f;
    float meshHoleWidth = 2.0f;
    float selectedEdgeWidth = 2.0f;
    float liveWireWidth = 2.0f;
    const AppSettings* settings = nullptr;
    RenderTextureHandle customTexture = 0;
    bool showSeams = true;
    bool showVertexDots = false;
    bool showSelectedVertexDots = false;
    float dpiScale = 1.0f;
};

class IRenderer3D {
public:
    virtual ~IRenderer3D() = default;

    virtual bool Init() = 0;
    virtual void Cleanup() = 0;
    virtual bool EnsureRenderTarget(int width, int height) = 0;

    virtual void UploadMesh(const SharedMesh& mesh, bool local_uv, const SelectionState* state) = 0;
    virtual void UpdateLocalUVBuffer(const std::vector<float>& uvs, uint32_t cornerCount) = 0;
    virtual void UpdateSeamBuffers(const SharedMesh& mesh, const SelectionState* state) = 0;
    // count UINT32_MAX writes every corner from first on.
    virtual void UpdateUVCoordinatesFast(const std::vector<float>& uvs, uint32_t cornerCount, uint32_t first,
                                         uint32_t count) = 0;
    virtual void UpdateUVMetrics(const SharedMesh& mesh, const SelectionState* state, bool uploadUVs) = 0;
    virtual bool AreSharedUVsFreshThisFrame() const = 0;
    virtual void UpdateSelection(const std::vector<uint8_t>& selectedPolys) = 0;
    virtual void UpdateSelection(const SelectionState& state, const SharedMesh& mesh) = 0;
    // With it on, a selection drawn inside the surface leaves its 3D lines
    // and dots unmade (a million edges' points are tens of milliseconds) until
    // an image without a surface needs them: the caller asks
    // SelectionLinesWanted before each RenderScene and hands the selection
    // to UpdateSelectionLines when it says so. Off, they are made with every
    // UpdateSelection.
    virtual void SetSelectionLinesOnRequest(bool) {}
    virtual bool SelectionLinesWanted(ShadingMode, bool xray) const {
        (void)xray;
        return false;
    }
    virtual void UpdateSelectionLines(const SelectionState& state, const SharedMesh& mesh) {
        (void)state;
        (void)mesh;
    }
    virtual void UpdateIslandBorders(const std::vector<uint8_t>& borderEdges, const SharedMesh& mesh,
                                     const SelectionState* state) = 0;
    virtual void UpdateLiveWireLines(const std::vector<uint32_t>& confirmedEdges,
                                     const std::vector<uint32_t>& previewEdges, const SharedMesh& mesh,
                                     const SelectionState* state) = 0;
    virtual void RenderScene(const Camera3D& camera, ShadingMode mode, int width, int height,
                             const SceneDrawArgs& args) = 0;
    virtual RenderTextureHandle GetRenderTargetTexture() const = 0;

    virtual bool UploadAlbedoRGBA8(const uint8_t* pixels, uint32_t width, uint32_t height, const char* name,
                                   bool srgb) = 0;
    virtual void ClearAlbedoTexture() = 0;
    virtual RenderTextureHandle GetAlbedoTexture() const = 0;
    virtual RenderTextureHandle GetAlbedoThumbnailTexture() const = 0;
    virtual uint32_t GetAlbedoWidth() const = 0;
    virtual uint32_t GetAlbedoHeight() const = 0;
    virtual const std::string& GetAlbedoName() const = 0;
    virtual bool UploadNormalMapRGBA8(const uint8_t* pixels, uint32_t width, uint32_t height,
                                      const char* name) = 0;
    virtual bool LoadNormalMapFromFileW(const wchar_t* path) = 0;
    virtual bool LoadNormalMapFromPath(const std::filesystem::path& path) = 0;
    virtual void ClearNormalMap() = 0;
    virtual RenderTextureHandle GetNormalMapTexture() const = 0;
    virtual uint32_t GetNormalMapWidth() const = 0;
    virtual uint32_t GetNormalMapHeight() const = 0;
    virtual const std::string& GetNormalMapName() const = 0;
    virtual void SetMaterialBaseColor(float r, float g, float b, float a, bool use) = 0;
    virtual void UpdateTangents(const std::vector<float>& tangents, uint32_t cornerCount) = 0;

    // The per-material texture library; renderers without one keep these.
    virtual void UploadMaterialLibrary(const std::vector<MaterialUploadEntry>& entries, int requestedMaxRes,
                                       std::string* status) {
        (void)entries;
        (void)requestedMaxRes;
        (void)status;
    }
    virtual void ClearMaterialLibrary() {}
    virtual size_t GetMaterialLibraryCount() const { return 0; }
    virtual uint32_t GetEffectiveMaterialMaxRes() const { return 0; }
    virtual size_t GetUniqueMaterialTextureCount() const { return 0; }

    virtual void MarkRenderTargetDirty() = 0;
    // Whether the last RenderScene drew; the frame loop resets it at the end
    // of every frame so that an idle view reads false.
    virtual bool WasRenderedThisFrame() const { return false; }
    virtual void ResetRenderedThisFrameFlag() {}
    // Above this many triangles a change seen from the same camera is drawn
    // over several frames, about this many primitives a frame, while the
    // last whole image stays shown (0: every image drawn at once).
    virtual void SetFrameTriangleBudget(uint64_t) {}
    // The budget in force (0: every change is drawn in one frame).
    virtual uint64_t FrameTriangleBudget() const { return 0; }
    // A budgeted image is being drawn: the frame loop keeps frames coming.
    virtual bool FrameInProgress() const { return false; }
    // With deferred images on, RenderScene may leave the image's surface
    // drawing on threads of its own and return; FinishImage completes the
    // image (every other call completes it first too). The frame loop
    // calls FinishImage before the image is shown.
    virtual void SetDeferredImages(bool) {}
    virtual void FinishImage() {}
    // The frame loop's call once the other views are drawn. A deferred
    // image that goes into a target of its own (a changed selection's)
    // may stay in flight over the next frames while the shown image stays
    // the last whole one; the first RenderScene after it is drawn shows
    // it, and any other call completes it first. Other deferred images are
    // completed here.
    virtual void EndFrameImages() { FinishImage(); }
    // A deferred image is still being drawn into its own target: the frame
    // loop keeps frames coming.
    virtual bool ImageInFlight() const { return false; }
    // The next image is drawn whole and is big enough to be worth drawing
    // beside the other views' work: a new mesh's first, or where the
    // renderer draws surfaces on threads of its own, a change of what the
    // shown image holds (a selection).
    virtual bool NewBigImageNext() const { return false; }

    // An import preview: `mesh` (read, not yet taken by the scene; alive and
    // unchanged until UploadMesh or ClearImportPreview) is shown as its lit
    // surface, and nothing else, by every RenderScene until then. Its
    // drawing starts here for `camera` at width x height, the size the
    // caller expects the next frame to have (0: not known; the next
    // RenderScene draws it). False: nothing changed.
    virtual bool ShowImportPreview(const SharedMesh& mesh, const Camera3D& camera, int width, int height,
                                   const SceneDrawArgs& args) {
        (void)mesh;
        (void)camera;
        (void)width;
        (void)height;
        (void)args;
        return false;
    }
    virtual void ClearImportPreview() {}
    virtual bool ImportPreviewShown() const { return false; }
    // Starts what a big surface of about `triangles` triangles is drawn
    // with, in the background, ahead of its first image.
    virtual void PrepareForBigSurface(uint64_t triangles) { (void)triangles; }
};

}  // namespace vesk_uv::render
