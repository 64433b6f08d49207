/*
 * Runs the life of a 3D view: it makes and releases the renderer, takes in meshes and turns
 * settings into one of four shading presets. A mesh comes in through UpdateMesh, which copies it,
 * compares it with the remembered signature, drops state tied to the old one, uploads it and then
 * adjusts the camera. Init uploads whatever mesh is already held, so mesh and renderer may arrive
 * in either order. While a UV canvas is linked the view adopts the canvas's mesh pointer, so a
 * write to the mesh here is seen there too.
 */
#include "editor/viewport3d/viewport3d.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "core/selection/pick_caches.h"
#include "core/selection/selection_state.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "io/mesh_finalize.h"
#include "render/renderer.h"
#include "ui/settings/app_settings.h"

namespace render = vesk_uv::render;

namespace {

// Strict UTF-8 to wide text; any malformed, overlong or surrogate sequence
// gives an empty string. The locale-based path conversion would throw on
// such input (and under the C locale even on valid non-ASCII text).
std::wstring Utf8ToWideOrEmpty(const std::string& s) {
    std::wstring out;
    size_t i = 0;
    while (i < s.size()) {
        // The lead byte gives the length and the first bits. 0xC0 and 0xC1 could only begin
        // overlong forms and 0xF5 upwards would pass 0x10FFFF, so they end in the empty result, as
        // does a stray continuation byte.
        const auto b0 = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        int extra = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            extra = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            extra = 2;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            extra = 3;
        } else {
            return {};
        }
        // i + extra is the index of the sequence's last byte, so a text cut off in mid-character
        // is refused before it is read.
        if (extra > 0 && i + size_t(extra) >= s.size()) return {};
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((b & 0xC0) != 0x80) return {};
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, which is overlong, and
        // F4 90 80 80 to 0x110000, which is too large.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return {};
        if constexpr (sizeof(wchar_t) >= 4) {
            out.push_back(static_cast<wchar_t>(cp));
        } else if (cp >= 0x10000) {
            // With a two-byte wchar_t, higher code points need a surrogate pair: 0x1F600 less
            // 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
            out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
        i += size_t(extra) + 1;
    }
    return out;
}

}  // namespace

void Viewport3DBox::Add(const float* p) {
    // A non-finite coordinate would turn the whole box, and with it the
    // camera, into NaN; such points simply do not count.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return;
    for (int a = 0; a < 3; ++a) {
        min[a] = std::min(min[a], p[a]);
        max[a] = std::max(max[a], p[a]);
    }
    any = true;
}

void Viewport3DBox::Add(const Viewport3DBox& b) {
    // An empty box still holds its inverted start values; they are not points and must not set
    // any.
    if (!b.any) return;
    for (int a = 0; a < 3; ++a) {
        min[a] = std::min(min[a], b.min[a]);
        max[a] = std::max(max[a], b.max[a]);
    }
    any = true;
}

// Each chunk fills its own box and the boxes are merged afterwards on one thread, so the loop
// needs no lock. pos must hold 3 * n floats, and hidden is either null or n flags, nonzero meaning
// left out.
Viewport3DBox BoxOfPoints(const float* pos, size_t n, const uint8_t* hidden) {
    // Below this the team costs more than the scan.
    constexpr size_t kChunk = size_t(1) << 16;
    // Rounds up: 65537 points make two chunks, the second with a single point. With n = 0 there
    // are no chunks, and the one part kept stays empty.
    const int64_t chunks = int64_t((n + kChunk - 1) / kChunk);
    std::vector<Viewport3DBox> parts(size_t(std::max<int64_t>(chunks, 1)));
    RunViewLoop(kViewport3DMaxThreads, chunks > 1, [&] {
#pragma omp parallel for schedule(static) num_threads(kViewport3DMaxThreads) if (chunks > 1)
        for (int64_t c = 0; c < chunks; ++c) {
            Viewport3DBox& box = parts[size_t(c)];
            const size_t end = std::min(n, size_t(c + 1) * kChunk);
            for (size_t v = size_t(c) * kChunk; v < end; ++v)
                if (hidden == nullptr || !hidden[v]) box.Add(pos + 3 * v);
        }
    });
    Viewport3DBox box;
    for (const Viewport3DBox& part : parts) box.Add(part);
    return box;
}

// The longest side. It means something only when any is set, as an untouched box has its minimum
// above its maximum.
float Viewport3DBox::MaxExtent() const {
    return std::max({max[0] - min[0], max[1] - min[1], max[2] - min[2]});
}

Viewport3D::Viewport3D(std::shared_ptr<SharedMesh> m) : mesh(std::move(m)) {
    if (!mesh) mesh = std::make_shared<SharedMesh>();
}

Viewport3D::~Viewport3D() {
    // A renderer still held here has GPU objects of its own; release them
    // rather than leaking them with the renderer.
    if (renderer) renderer->Cleanup();
}

void Viewport3D::Trace(const char* op) {
    constexpr size_t kMaxTrace = 256;
    // Dropping the oldest half at once means the shift is paid once in 128 calls, not on each call
    // after the trace fills up.
    if (call_log.size() >= kMaxTrace) call_log.erase(call_log.begin(), call_log.begin() + kMaxTrace / 2);
    call_log.emplace_back(op);
}

bool Viewport3D::Init(render::IRenderer* context) {
    Trace("Init");
    graphicsContext = context;
    // A renderer from an earlier Init belongs to the old context, so it is released even when the
    // new context is null.
    if (renderer) {
        renderer->Cleanup();
        renderer.reset();
    }
    if (context) renderer = context->CreateRenderer3D();
    if (renderer) renderer->SetFrameTriangleBudget(kFrameTriangleBudget);
    // Its frames hand the selection's lines when an image needs them.
    if (renderer) renderer->SetSelectionLinesOnRequest(true);
    if (renderer && mesh->V > 0) {
        renderer->UploadMesh(*mesh, false, selection);
        // The new renderer has received no Live Wire lines, so what was sent to an earlier one no
        // longer counts.
        liveWireSentValid = false;
        TakeSignature(*mesh);
        UpdateBordersVisuals();
    }
    if (renderer && settings && !settings->normal_map_path.empty()) {
        const std::wstring w = Utf8ToWideOrEmpty(settings->normal_map_path);
        // Reached only with a path that decoded; a malformed one leaves the normal map unloaded
        // and does not make Init fail.
        if (!w.empty()) renderer->LoadNormalMapFromFileW(w.c_str());
    }
    return renderer != nullptr;
}

void Viewport3D::Cleanup() {
    Trace("Cleanup");
    if (renderer) {
        // Moved out first, so the member is already null while the renderer shuts down, and the
        // object is destroyed at the end of this block.
        std::unique_ptr<render::IRenderer3D> r = std::move(renderer);
        r->Cleanup();
    }
    graphicsContext = nullptr;
    liveWireLinesUploaded = false;
    liveWireSentValid = false;
    hiddenPolyMask.clear();
    hiddenVertMask.clear();
    hiddenMaskActive = false;
    hiddenMaskVersion = 0;
    projectionDirty = occlusionDirty = true;
}

// UpdateMesh compares these values with the next mesh to tell new geometry from an edit of the
// same one. The topology pointer serves for identity only.
void Viewport3D::TakeSignature(const SharedMesh& m) {
    lastMeshId = m.mesh_id;
    lastVertexCount = m.V;
    lastLoopCount = m.L;
    lastPolyCount = m.P;
    lastEdgeCount = m.E;
    lastTopology = m.topology.get();
    lastUVSetRevision = m.uv_set_revision;
}

// Hover, path and waypoint values are indices into the old mesh and could lie out of range in the
// new one, so they return to -1. The per-vertex and per-polygon arrays go with them, and the dirty
// flags ask for projection and occlusion to be made again.
void Viewport3D::ResetPerMeshState() {
    hoverFace = hoverEdge = hoverVertex = -1;
    angleGroupSeed = -1;
    pathPreviewEdgeTarget = pathPreviewFaceTarget = -1;
    liveWireDragWaypoint = liveWireHoverWaypoint = liveWireInsertVertex = liveWireInsertLink = -1;
    liveWirePressedWaypoint = -1;
    angleGroupPolys.clear();
    pathPreviewEdges.clear();
    pathPreviewFaces.clear();
    liveWireHoverPathEdges.clear();
    liveWireHoverPathVerts.clear();
    projectedVerts.clear();
    projectedVertValid.clear();
    occlusionDepth.clear();
    polyFrontFacing.clear();
    hiddenPolyMask.clear();
    hiddenVertMask.clear();
    liveWireLinesUploaded = false;
    liveWireSentValid = false;
    hiddenMaskActive = false;
    hiddenMaskVersion = 0;
    projectionDirty = occlusionDirty = true;
}

void Viewport3D::MarkCanvasSelectionVisualsDirty() {
    if (canvas) canvas->MarkSelectionVisualsDirty();
}

void Viewport3D::UpdateMesh(const SharedMesh& src, bool keepView) {
    Trace("UpdateMesh");
    // The upload ends a preview; so does a view without a renderer.
    previewMesh = nullptr;
    // The canvas's mesh is adopted before the copy, so that src lands in the mesh both views share
    // and not in one the view is about to let go.
    if (canvas && canvas->MeshPtr() && canvas->MeshPtr() != mesh) mesh = canvas->MeshPtr();
    // The copy is taken before anything else changes, so a failed allocation
    // leaves the view on its previous mesh.
    if (&src != mesh.get()) *mesh = src;
    // Both this count and the newGeometry test need the old signature, so they come before
    // TakeSignature overwrites it.
    const uint32_t previousV = lastVertexCount;
    const SharedMesh& m = *mesh;
    const bool newGeometry = lastVertexCount == 0 || m.V != lastVertexCount || m.mesh_id != lastMeshId ||
                             m.topology.get() != lastTopology;
    TakeSignature(m);
    ResetPerMeshState();
    if (renderer) renderer->UploadMesh(m, false, selection);
    // The renderer has just been given the whole mesh, so a metrics refresh still pending is
    // dropped.
    uvMetricsDirty = false;
    UpdateBordersVisuals();
    if (renderer && selection) renderer->UpdateSelection(*selection, m);
    MarkCanvasSelectionVisualsDirty();

    const std::vector<float>* pos = m.positions;
    // Scene bounds, highlight and a running fly-to change only with new geometry; an update that
    // keeps id, vertex count and topology leaves them alone.
    if (newGeometry && m.V > 0 && pos && !pos->empty()) {
        flyActive = false;
        highlightFace = -1;
        highlightRemaining = 0.0f;
        // The count is held to the complete triples present, so a position array shorter than V is
        // not read past its end.
        const Viewport3DBox box = BoxOfPoints(pos->data(), std::min<size_t>(m.V, pos->size() / 3));
        if (box.any)
            camera.SetSceneBounds(box.min[0], box.max[0], box.min[1], box.max[1], box.min[2], box.max[2]);
    }
    if (!keepView) {
        // The first mesh is framed in full by FrameSelected; a later one goes through
        // CenterOrbitOnMesh instead.
        if (previousV == 0)
            FrameSelected();
        else
            CenterOrbitOnMesh();
    }
    // The pick hierarchy is made on a helper meanwhile, for the first press
    // or hover in this view (half the team: the upload's frame goes on).
    plyra_selection_detail::BuildBVHPickCacheAhead(m, std::max(1, omp_get_max_threads() / 2));
}

// Linking shares the canvas's mesh. Unlinking gives the view a mesh of its own, copied only if
// another owner still holds the present one, so later edits there do not reach this view.
void Viewport3D::SetUVCanvas(UVCanvas* c) {
    canvas = c;
    if (canvas) {
        if (canvas->MeshPtr()) mesh = canvas->MeshPtr();
        return;
    }
    if (!mesh)
        mesh = std::make_shared<SharedMesh>();
    else if (mesh.use_count() > 1)
        mesh = std::make_shared<SharedMesh>(*mesh);
}

bool Viewport3D::IsInteractiveDragActive() const {
    if (boxSelecting || selectionDragStarted || cameraLeftDrag || lassoSelecting) return true;
    if (liveWireDragWaypoint >= 0 || cameraDragButton >= 0) return true;
    return selection && selection->shape_tool == SelectionShape::Wire &&
           (selection->element_mode == SelectionElement::Vertex ||
            selection->element_mode == SelectionElement::Edge);
}

// The frame tests limit this to a view drawn lately: one last rendered in frame 41 still counts in
// frame 42 but not in 43, so a hidden view does not report work for ever.
bool Viewport3D::ImageInProgress() const {
    if (ImportPreviewShown()) return true;
    // A selection change waits for the next frame of a view that is drawn.
    if (SelectionVisualsPending() && renderedFrame + 1 >= ImGui::GetFrameCount()) return true;
    // An image that waited for the UV view's comes in the next frame.
    if (waitedForUVViewFrame >= 0 && waitedForUVViewFrame + 1 >= ImGui::GetFrameCount()) return true;
    return renderer && (renderer->FrameInProgress() || renderer->ImageInFlight()) &&
           renderedFrame + 1 >= ImGui::GetFrameCount();
}

// Reads the preset back from the settings. The overlay is asked first, since a heatmap hides the
// texture choice; -1 means an overlay that has no preset, which ShadingPresetLabel names itself.
int Viewport3D::GetShadingPreset() const {
    if (!settings) return overlayMode == 1 ? 2 : 3;
    const int effective = (settings->sync_3d_overlay && canvas) ? canvas->OverlayMode() : overlayMode;
    if (effective == 1) return 2;
    if (effective == 2 || effective == 3) return -1;
    if (!settings->show_texture_3d) return 3;
    // With overlay and texture out of the way, modes above 2 give preset 0, modes 1 and 2 give
    // preset 1, and the rest fall to 3.
    if (settings->texture_display_mode > 2) return 0;
    if (settings->texture_display_mode >= 1) return 1;
    return 3;
}

const char* Viewport3D::ShadingPresetName(int preset) {
    static constexpr const char* kNames[4] = {"Textured + Normal", "UV Checker", "Stretch Heatmap", "Solid Wireframe"};
    // The clamp keeps the index in range but turns -1 into the first name, so callers test for -1
    // beforehand.
    return kNames[std::clamp(preset, 0, 3)];
}

const char* Viewport3D::ShadingPresetLabel() const {
    const int preset = GetShadingPreset();
    if (preset >= 0) return ShadingPresetName(preset);
    // settings cannot be null here: without settings GetShadingPreset returns 2 or 3 and the line
    // above has already returned.
    const int effective = (settings->sync_3d_overlay && canvas) ? canvas->OverlayMode() : overlayMode;
    return effective == 2 ? "Texel Heatmap" : "Winding Heatmap";
}

void Viewport3D::SetShadingPreset(int preset) {
    if (preset < 0 || preset > 3) preset = 3;
    shadingMode = preset == 3 ? render::ShadingMode::ShadedWireframe : render::ShadingMode::Shaded;
    overlayMode = preset == 2 ? 1 : 0;
    if (settings) {
        // With the overlays tied, GetShadingPreset reads the canvas's value, so the canvas must
        // change too or the new preset would not read back.
        if (settings->sync_3d_overlay && canvas) canvas->SetOverlayMode(preset == 2 ? 1 : 0);
        switch (preset) {
        case 0:
            settings->show_texture_3d = true;
            settings->texture_display_mode = 3;
            // Switched on only when a map is loaded and the mode is 0; a mode already chosen is
            // kept.
            if (renderer && renderer->GetNormalMapTexture() != 0 && settings->normal_map_mode == 0)
                settings->normal_map_mode = 2;
            break;
        case 1:
            settings->show_texture_3d = true;
            // Modes 1 and 2 both read back as this preset, so a choice between them survives.
            if (settings->texture_display_mode != 1 && settings->texture_display_mode != 2)
                settings->texture_display_mode = 2;
            break;
        case 2:
            // The texture settings stay as they were, because the overlay decides before they are
            // looked at.
            break;
        default:
            settings->show_texture_3d = false;
            break;
        }
    }
    // Tangents are computed afresh into the mesh before they are sent, and an empty mesh is
    // skipped.
    if (preset == 0 && renderer && mesh->L > 0 && mesh->P > 0) {
        vesk_uv::io::ComputeMeshTangents(*mesh, mesh->tangents);
        renderer->UpdateTangents(mesh->tangents, mesh->L);
    }
    // No refresh is left waiting: the heatmap gets its metrics straight away below, and the other
    // presets go without.
    uvMetricsDirty = false;
    if (preset == 2 && renderer) renderer->UpdateUVMetrics(*mesh, selection, false);
}
