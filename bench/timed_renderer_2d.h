/*
 * Wraps a renderer it owns and passes calls straight through, with extra work only in Render2D.
 * That call reads the clock, draws, waits through the finish callback and adds the elapsed time to
 * a running total beside a count. The two Take methods hand out those totals and clear them, so a
 * benchmark reads them once per measured span. The totals have no lock, so drawing and taking must
 * not overlap on different threads.
 */
#pragma once
// A 2D renderer that forwards every call to a real one and times its image:
// each Render2D runs to the end of the GPU's work (the finish callback), so
// a benchmark can tell the editor's own frame work from drawing the image.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "render/renderer_2d.h"

namespace plyra::bench {

using vesk_uv::AppSettings;
using vesk_uv::render::BorderLoopEdge;
using vesk_uv::render::UVOverlayMode;

// Arguments and results pass through unchanged, so this can stand wherever an IRenderer2D is
// expected. When the interface gains a virtual method, add its forward here: a pure one leaves
// this class abstract, while one with a default body would run that default instead of the inner
// renderer's version.
class TimedRenderer2D final : public vesk_uv::render::IRenderer2D {
public:
    // Takes ownership of the inner renderer, which must not be null because the forwards
    // dereference it unchecked. The finish callback may be empty; Render2D then times only the
    // inner call itself.
    TimedRenderer2D(std::unique_ptr<vesk_uv::render::IRenderer2D> inner, std::function<void()> finish)
        : inner_(std::move(inner)), finish_(std::move(finish)) {}

    // Milliseconds spent drawing images since the last call, and how many.
    double TakeRenderMs() {
        // Reading clears the time but not the count. After draws of 4, 5 and 6 ms this returns 15,
        // and a second call returns 0. For a correct average, take both values with no Render2D in
        // between.
        const double ms = render_ms_;
        render_ms_ = 0.0;
        return ms;
    }
    // Clears only the count, independently of the time total.
    int TakeRenders() {
        const int n = renders_;
        renders_ = 0;
        return n;
    }

    bool Init() override { return inner_->Init(); }
    void Cleanup() override { inner_->Cleanup(); }
    bool EnsureRenderTarget(int w, int h) override { return inner_->EnsureRenderTarget(w, h); }
    void SetTransformPreview(bool a, float du, float dv, float pu, float pv, float th, float su, float sv) override {
        inner_->SetTransformPreview(a, du, dv, pu, pv, th, su, sv);
    }
    bool IsTransformPreviewActive() const override { return inner_->IsTransformPreviewActive(); }
    void SetTransformMaskLoops(const std::vector<uint32_t>& loops, bool sel) override {
        inner_->SetTransformMaskLoops(loops, sel);
    }
    void ClearTransformMask() override { inner_->ClearTransformMask(); }
    // Buffer updates like this one and those below are not timed here, so their cost stays in the
    // caller's share of the frame. Work the inner renderer puts off until Render2D is counted as
    // drawing instead.
    void Update2DOverlayBuffers(const SharedMesh& m, const SelectionState* s, const UVConstraintManager* c, bool i,
                                const float* r) override {
        inner_->Update2DOverlayBuffers(m, s, c, i, r);
    }
    void RebuildBuffers(const SharedMesh& m, const SelectionState* s, const std::vector<float>& light,
                        const std::vector<BorderLoopEdge>& e, float b, float w,
                        const std::unordered_set<uint32_t>* locked, bool quads, bool halo) override {
        inner_->RebuildBuffers(m, s, light, e, b, w, locked, quads, halo);
    }
    void UpdateSelection(const SelectionState* s, const SharedMesh& m, const std::vector<float>& light,
                         const std::unordered_set<uint32_t>* locked) override {
        inner_->UpdateSelection(s, m, light, locked);
    }
    void UpdateUVCoordinatesFast(const std::vector<float>& uvs, uint32_t n, uint32_t first, uint32_t count) override {
        inner_->UpdateUVCoordinatesFast(uvs, n, first, count);
    }
    // The caller gets the inner renderer's own pointer, with no copy in between, and EndUVWrite
    // reaches the same object.
    float* BeginUVWrite(uint32_t n) override { return inner_->BeginUVWrite(n); }
    void EndUVWrite(const std::vector<float>& uvs, uint32_t n, uint32_t first, uint32_t count) override {
        inner_->EndUVWrite(uvs, n, first, count);
    }
    // The long runs of bool and float parameters are matched by position alone. Two swapped
    // arguments of the same type would still compile, so keep the forwarded order identical to the
    // signature.
    void UpdateUVsOnly(const SharedMesh& m, const SelectionState* s, const std::vector<BorderLoopEdge>& e, float b,
                       float w, bool bc, bool q, bool h, bool g, bool k, bool u, uint32_t f, uint32_t n) override {
        inner_->UpdateUVsOnly(m, s, e, b, w, bc, q, h, g, k, u, f, n);
    }
    void TakeWorkBuiltBeside(const SharedMesh& m, const SelectionState* s, const std::vector<BorderLoopEdge>& e,
                             float b, bool q, bool h) override {
        inner_->TakeWorkBuiltBeside(m, s, e, b, q, h);
    }
    void AdvanceIdleWork(const SharedMesh& m, const SelectionState* s) override { inner_->AdvanceIdleWork(m, s); }
    void EnsureBorderQuadsUpToDate(const SharedMesh& m, const SelectionState* s, const std::vector<BorderLoopEdge>& e,
                                   float w) override {
        inner_->EnsureBorderQuadsUpToDate(m, s, e, w);
    }
    void EnsureHaloUpToDate(const SharedMesh& m, const SelectionState* s, const std::vector<BorderLoopEdge>& e,
                            float b) override {
        inner_->EnsureHaloUpToDate(m, s, e, b);
    }
    void MarkBordersDirty() override { inner_->MarkBordersDirty(); }
    void MarkHaloDirty() override { inner_->MarkHaloDirty(); }
    void InvalidateSharedUVStamps() override { inner_->InvalidateSharedUVStamps(); }
    void UpdateLiveRelaxOverlays(const SharedMesh& m, const SelectionState* s, const std::vector<BorderLoopEdge>& e,
                                 float b, float v, bool all, bool bs, bool hs, bool st, bool f) override {
        inner_->UpdateLiveRelaxOverlays(m, s, e, b, v, all, bs, hs, st, f);
    }
    void Render2D(const Camera2D& cam, int w, int h, UVOverlayMode mode, bool wire, bool borders, bool halo,
                  bool overlap, bool bounds, bool relief, float td, float res, float bleed, float blw, float bfo,
                  float wo, float ogo, float ibw, const AppSettings* s, float dpi) override {
        const double t0 = NowMs();
        inner_->Render2D(cam, w, h, mode, wire, borders, halo, overlap, bounds, relief, td, res, bleed, blw, bfo, wo,
                         ogo, ibw, s, dpi);
        // Graphics calls may return before the GPU has done the work, so the wait has to come
        // before the second clock read. If the call takes 2 ms and the wait 6 ms, 8 ms is added;
        // without the wait it would be 2 ms.
        if (finish_) finish_();
        // Both totals change only after the draw and the wait have returned, so an exception from
        // either leaves them as they were.
        render_ms_ += NowMs() - t0;
        ++renders_;
    }
    // Texture handles, sizes and names come from the inner renderer; the wrapper keeps no copies
    // that could go stale.
    uint64_t GetRenderTargetTexture() const override { return inner_->GetRenderTargetTexture(); }
    uint64_t GetCustomTexture() const override { return inner_->GetCustomTexture(); }
    uint64_t GetSymbolCheckerTexture() const override { return inner_->GetSymbolCheckerTexture(); }
    bool HasCustomTexture() const override { return inner_->HasCustomTexture(); }
    uint32_t GetCustomTextureWidth() const override { return inner_->GetCustomTextureWidth(); }
    uint32_t GetCustomTextureHeight() const override { return inner_->GetCustomTextureHeight(); }
    std::string GetCustomTextureName() const override { return inner_->GetCustomTextureName(); }
    bool UploadRGBA8Texture(const uint8_t* p, uint32_t w, uint32_t h, const char* n) override {
        return inner_->UploadRGBA8Texture(p, w, h, n);
    }
    bool LoadTextureFromFileW(const wchar_t* p) override { return inner_->LoadTextureFromFileW(p); }
    bool LoadTextureFromPath(const std::filesystem::path& p) override { return inner_->LoadTextureFromPath(p); }
    void ClearCustomTexture() override { inner_->ClearCustomTexture(); }
    uint32_t GetFlippedTriangleCount() const override { return inner_->GetFlippedTriangleCount(); }
    uint32_t GetOutOfBoundsIslandCount() const override { return inner_->GetOutOfBoundsIslandCount(); }
    vesk_uv::render::SharedUVInteropInfo GetSharedUVInteropInfo() override { return inner_->GetSharedUVInteropInfo(); }
    uint64_t PrepareExternalUVWrite(bool f) override { return inner_->PrepareExternalUVWrite(f); }
    void CompleteExternalUVWrite(uint64_t v) override { inner_->CompleteExternalUVWrite(v); }
    void MarkRenderTargetDirty() override { inner_->MarkRenderTargetDirty(); }
    // This flag is the inner renderer's and is separate from the count here: TakeRenders does not
    // clear it, and resetting it leaves the count alone.
    bool WasRenderedThisFrame() const override { return inner_->WasRenderedThisFrame(); }
    void ResetRenderedThisFrameFlag() override { inner_->ResetRenderedThisFrameFlag(); }

private:
    std::unique_ptr<vesk_uv::render::IRenderer2D> inner_;
    // Runs inside each Render2D, so whatever it captures by reference must stay alive as long as
    // drawing goes on.
    std::function<void()> finish_;
    // Sum of milliseconds since the last TakeRenderMs, covering both the draw and the wait.
    double render_ms_ = 0.0;
    int renders_ = 0;
};

}  // namespace plyra::bench
