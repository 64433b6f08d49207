/*
 * Stands in for the render device and its 3D renderer without drawing: most renderer calls append
 * their name to a log and answer with success or a fixed value. The device hands its own log
 * pointer to each renderer it creates, so uploads and batch marks from both end up in one
 * sequence. Neither class owns the log, and it must outlive them, since even the renderer's
 * destructor writes to it. Some fields work the other way round and steer the answers:
 * `ensureTargetResult` and `noBudget` in the log, `make3d` on the device.
 */
#pragma once
// A recording 3D renderer and a device renderer that hands it out: every
// call lands in one shared log in order, so tests can check which uploads
// a view made and that upload batches stay balanced.

#include <memory>
#include <string>
#include <vector>

#include "render/renderer.h"
#include "render/renderer_3d.h"

namespace plyra::test {

// Plain data kept outside the renderer, so a test can still read `cleanups` and `destroyed` after
// a view has let its renderer go.
struct Render3DLog {
    std::vector<std::string> calls;
    int cleanups = 0;
    int destroyed = 0;
    // Goes up on begin and down on end, so it is 0 when the batches balance and negative after an
    // end with no begin. An end followed by a begin also comes to 0; the order in `calls` tells
    // the two apart.
    int batchDepth = 0;
    std::wstring normalMapPath;
    bool hasNormalMap = false;
    // The last RenderScene call's inputs.
    vesk_uv::render::SceneDrawArgs lastArgs;
    vesk_uv::render::ShadingMode lastMode = vesk_uv::render::ShadingMode::Shaded;
    int lastWidth = 0;
    int lastHeight = 0;
    bool ensureTargetResult = true;
    // One entry for each UpdateTangents call, in call order, so its size is also the number of
    // those calls.
    std::vector<int> tangentCounts;
    // Stays -1 until the first albedo upload, then holds 0 or 1, so "never uploaded" can be told
    // from "uploaded as not sRGB".
    int albedoSrgb = -1;
    // The import preview: shown (a mesh with vertices is taken) and the size asked for.
    bool previewShown = false;
    int previewWidth = -1, previewHeight = -1;
    bool noBudget = false;
    // Compares whole names and adds each result as 0 or 1. With the calls "UpdateSelection(polys)"
    // and "UpdateSelection", Count("UpdateSelection") is 1, because a shared prefix is no match.
    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == name;
        return n;
    }
};

class RecordingRenderer3D : public vesk_uv::render::IRenderer3D {
public:
    explicit RecordingRenderer3D(Render3DLog* l) : log(l) {}
    // Counts the destruction without calling Cleanup, so a renderer dropped with no cleanup shows
    // as `destroyed` 1 and `cleanups` 0.
    ~RecordingRenderer3D() override { ++log->destroyed; }
    Render3DLog* log;
    std::string name_;
    void Add(const char* c) { log->calls.emplace_back(c); }
    bool Init() override { return true; }
    void Cleanup() override {
        ++log->cleanups;
        Add("Cleanup");
    }
    // Both sizes must be positive even when the log's flag allows success: 0 x 600 fails. The call
    // leaves no entry in `calls`, so tests that compare the sequence need not expect it.
    bool EnsureRenderTarget(int w, int h) override { return log->ensureTargetResult && w > 0 && h > 0; }
    // Uploading a mesh takes the import preview down, as ClearImportPreview does, but without
    // logging that name.
    void UploadMesh(const SharedMesh&, bool, const SelectionState*) override {
        Add("UploadMesh");
        log->previewShown = false;
    }
    // An empty mesh is refused: the call and the size are still recorded, but the result is false
    // and a preview shown before counts as gone.
    bool ShowImportPreview(const SharedMesh& m, const Camera3D&, int w, int h,
                           const vesk_uv::render::SceneDrawArgs&) override {
        Add("ShowImportPreview");
        log->previewWidth = w;
        log->previewHeight = h;
        log->previewShown = m.V > 0;
        return log->previewShown;
    }
    void ClearImportPreview() override {
        Add("ClearImportPreview");
        log->previewShown = false;
    }
    bool ImportPreviewShown() const override { return log->previewShown; }
    void UpdateLocalUVBuffer(const std::vector<float>&, uint32_t) override { Add("UpdateLocalUVBuffer"); }
    void UpdateSeamBuffers(const SharedMesh&, const SelectionState*) override { Add("UpdateSeamBuffers"); }
    void UpdateUVCoordinatesFast(const std::vector<float>&, uint32_t, uint32_t, uint32_t) override {
        Add("UpdateUVCoordinatesFast");
    }
    void UpdateUVMetrics(const SharedMesh&, const SelectionState*, bool) override { Add("UpdateUVMetrics"); }
    // Shared UVs are never reported as fresh, so tests see what a view does when it cannot rely on
    // them.
    bool AreSharedUVsFreshThisFrame() const override { return false; }
    // Logged under a name of its own, so a test can tell which of the two overloads was used.
    void UpdateSelection(const std::vector<uint8_t>&) override { Add("UpdateSelection(polys)"); }
    void UpdateSelection(const SelectionState&, const SharedMesh&) override { Add("UpdateSelection"); }
    void UpdateIslandBorders(const std::vector<uint8_t>&, const SharedMesh&, const SelectionState*) override {
        Add("UpdateIslandBorders");
    }
    void UpdateLiveWireLines(const std::vector<uint32_t>&, const std::vector<uint32_t>&, const SharedMesh&,
                             const SelectionState*) override {
        Add("UpdateLiveWireLines");
    }
    // Each call overwrites the inputs of the one before; earlier draws survive only as names in
    // `calls`.
    void RenderScene(const Camera3D&, vesk_uv::render::ShadingMode mode, int w, int h,
                     const vesk_uv::render::SceneDrawArgs& a) override {
        Add("RenderScene");
        log->lastArgs = a;
        log->lastMode = mode;
        log->lastWidth = w;
        log->lastHeight = h;
    }
    vesk_uv::render::RenderTextureHandle GetRenderTargetTexture() const override { return 7; }
    bool UploadAlbedoRGBA8(const uint8_t*, uint32_t, uint32_t, const char*, bool srgb) override {
        Add("UploadAlbedoRGBA8");
        log->albedoSrgb = srgb ? 1 : 0;
        return true;
    }
    void ClearAlbedoTexture() override { Add("ClearAlbedoTexture"); }
    vesk_uv::render::RenderTextureHandle GetAlbedoTexture() const override { return 0; }
    vesk_uv::render::RenderTextureHandle GetAlbedoThumbnailTexture() const override { return 0; }
    uint32_t GetAlbedoWidth() const override { return 0; }
    uint32_t GetAlbedoHeight() const override { return 0; }
    const std::string& GetAlbedoName() const override { return name_; }
    bool UploadNormalMapRGBA8(const uint8_t*, uint32_t, uint32_t, const char*) override {
        Add("UploadNormalMapRGBA8");
        log->hasNormalMap = true;
        return true;
    }
    // A null path is stored as an empty string, because assigning a null pointer to a std::wstring
    // is undefined.
    bool LoadNormalMapFromFileW(const wchar_t* path) override {
        Add("LoadNormalMapFromFileW");
        log->normalMapPath = path ? path : L"";
        return true;
    }
    bool LoadNormalMapFromPath(const std::filesystem::path&) override {
        Add("LoadNormalMapFromPath");
        return true;
    }
    void ClearNormalMap() override { Add("ClearNormalMap"); }
    vesk_uv::render::RenderTextureHandle GetNormalMapTexture() const override { return log->hasNormalMap ? 9 : 0; }
    uint32_t GetNormalMapWidth() const override { return 0; }
    uint32_t GetNormalMapHeight() const override { return 0; }
    const std::string& GetNormalMapName() const override { return name_; }
    void SetMaterialBaseColor(float, float, float, float, bool) override { Add("SetMaterialBaseColor"); }
    void UpdateTangents(const std::vector<float>&, uint32_t n) override {
        Add("UpdateTangents");
        log->tangentCounts.push_back(static_cast<int>(n));
    }
    void UploadMaterialLibrary(const std::vector<vesk_uv::render::MaterialUploadEntry>& entries, int maxRes,
                               std::string*) override {
        Add("UploadMaterialLibrary");
        // Each upload replaces the list, so after two uploads only the names of the second remain.
        libraryNames.clear();
        for (const auto& e : entries) libraryNames.push_back(e.name);
        libraryMaxRes = maxRes;
    }
    void ClearMaterialLibrary() override { Add("ClearMaterialLibrary"); }
    // These two belong to the renderer and not to the log, so they must be read while it is alive.
    // `libraryMaxRes` keeps its starting value until the first upload.
    std::vector<std::string> libraryNames;
    int libraryMaxRes = -99;
    void MarkRenderTargetDirty() override { Add("MarkRenderTargetDirty"); }
    // The budget the view asks for, kept as a software rasteriser's
    // renderer keeps it unless `log->noBudget` (a GPU's, which keeps none).
    void SetFrameTriangleBudget(uint64_t t) override { budget_ = log->noBudget ? 0 : t; }
    uint64_t FrameTriangleBudget() const override { return budget_; }
    uint64_t budget_ = 0;
};

class RecordingDevice : public vesk_uv::render::IRenderer {
public:
    explicit RecordingDevice(Render3DLog* l) : log(l) {}
    Render3DLog* log;
    std::string err;
    // Set to false, it makes CreateRenderer3D return null, which lets a test follow a view that
    // gets no renderer.
    bool make3d = true;
    vesk_uv::render::RendererBackendKind GetBackendKind() const override {
        return vesk_uv::render::RendererBackendKind{};
    }
    // Kept as a member because GetBackendName returns a pointer into it; changing the string may
    // invalidate a pointer taken earlier.
    std::string backend_name = "recording";
    const char* GetBackendName() const override { return backend_name.c_str(); }
    const std::string& GetLastInitError() const override { return err; }
    bool Init(void*, int, int) override { return true; }
    void Cleanup() override {}
    bool ResizeSwapChain(int, int) override { return true; }
    void WaitForGpuIdle() override {}
    bool BeginFrame() override { return true; }
    bool EndFrameAndPresent(ImDrawData*, const float*, bool) override { return true; }
    void PresentSwapChainOnly(bool) override {}
    void BeginUploadBatch() override {
        ++log->batchDepth;
        log->calls.emplace_back("BeginUploadBatch");
    }
    void EndUploadBatch() override {
        --log->batchDepth;
        log->calls.emplace_back("EndUploadBatch");
    }
    bool InitImGuiBackend(void*) override { return true; }
    void ShutdownImGuiBackend() override {}
    void ImGuiNewFrame() override {}
    void InvalidateImGuiDeviceObjects() override {}
    bool CreateImGuiDeviceObjects() override { return true; }
    void GetRenderTargetImGuiUVs(float& a, float& b, float& c, float& d) const override {
        a = 0;
        b = 1;
        c = 1;
        d = 0;
    }
    std::unique_ptr<vesk_uv::render::IRenderer3D> CreateRenderer3D() override {
        if (!make3d) return nullptr;
        // A new renderer on the same log each time, so the record runs on when a view replaces its
        // renderer.
        return std::make_unique<RecordingRenderer3D>(log);
    }
    std::unique_ptr<vesk_uv::render::IRenderer2D> CreateRenderer2D() override { return nullptr; }
    // The drawing paths the device reports (a software rasteriser's, say).
    vesk_uv::render::RasterPaths paths;
    vesk_uv::render::RasterPaths Paths() const override { return paths; }
};

}  // namespace plyra::test
