#pragma once
// The window part's functions beside UVCanvas' members: what the document and
// the jobs read of the 2D window and ask it to do, and the steps of the
// window's frame (drawing, input, pointer tools). Each takes the canvas,
// touches only the window's record (CanvasRecords::Win) and asks the other
// parts through their functions.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "editor/uv_canvas/canvas_records.h"

// --- what the other parts read of the window ---------------------------------
inline bool ShowHalo(const UVCanvas& canvas) { return CanvasRecords::Win(canvas).view.show_halo; }
inline bool JobRunningThisFrame(const UVCanvas& canvas) { return CanvasRecords::Win(canvas).view.job_running_frame; }
inline vesk_uv::render::IRenderer* RenderContext(const UVCanvas& canvas) {
    return CanvasRecords::Win(canvas).view.render_context;
}
inline const std::vector<float>& PolyLighting(const UVCanvas& canvas) {
    return CanvasRecords::Win(canvas).caches.poly_lighting_cache;
}
inline int32_t HoverEdge(const UVCanvas& canvas) { return CanvasRecords::Win(canvas).pointer.hover_edge; }
inline int32_t HoverLoop(const UVCanvas& canvas) { return CanvasRecords::Win(canvas).pointer.hover_loop; }
inline bool RelaxStrokeActive(const UVCanvas& canvas) { return CanvasRecords::Win(canvas).pointer.relax_stroke_active; }

// The corners a modal transform or gizmo drag moves now; null when none.
const std::vector<uint32_t>* LiveTransformLoops(const UVCanvas& canvas);
inline bool FlippedFaceFocusShown(const UVCanvas& canvas) {
    return CanvasRecords::Win(canvas).focus.flipped_focus_time_left > 0.0f || CanvasRecords::Win(canvas).focus.flipped_focus_animating;
}

// --- what the other parts ask the window to do -------------------------------
// The live-wire path and its preview are dropped.
void DropLiveWirePath(UVCanvas& canvas);

// The flipped-face highlight and its camera move stop; navigation
// starts again from the first flipped face (`none`: there is none).
void ResetFlippedFaceFocus(UVCanvas& canvas);
void RestartFlippedFaceNavigation(UVCanvas& canvas, bool none);

// The gizmo lets go of its handle without a commit or cancel of its own.
void ReleaseGizmoHandle(UVCanvas& canvas);

// --- the window's steps -----------------------------------------------------
void DrawToolbar(UVCanvas& canvas);
// The renderer's image shown at the view; with `draw` false the image shown
// last stays (see ImageWaitsForNextFrame).
void DrawRendererImage(UVCanvas& canvas, const ImVec2& origin, const ImVec2& size, bool draw = true);
// Whether this frame's image waits for the next because a change of this
// frame (`changeWaits`) reaches the renderer only then.
bool ImageWaitsForNextFrame(UVCanvas& canvas, const ImVec2& size, bool changeWaits);
void DrawInfoPanel(UVCanvas& canvas, const ImVec2& origin, const ImVec2& size);
void DrawCanvasBackground(UVCanvas& canvas, const ImVec2& origin, const ImVec2& size);
void DrawCanvasOverlays(UVCanvas& canvas, const ImVec2& origin, const ImVec2& size, bool hovered);
void DrawShellTDLabels(UVCanvas& canvas, const ImVec2& origin, float cx0, float cy0, float cx1, float cy1,
                       const float vis[4], bool hovered);
void DrawCanvasToolFeedback(UVCanvas& canvas, const ImVec2& origin, const ImVec2& size);
bool DrawProgressHud(UVCanvas& canvas, const char* windowId, const char* title, const char* timeText, const char* second,
                     float secondWidth, const char* percent, float progress, const char* buttonId,
                     const char* buttonLabel, const char* hint, bool disabled, const char* tooltip,
                     const ImVec2& canvasPos, const ImVec2& canvasSize);
float ButtonWidth(const char* label, const char* hint, float s);

// Input steps of the frame (pointer tools, shortcuts, lost releases).
void HandleLostRelease(UVCanvas& canvas);
bool CanvasInteractionActive(const UVCanvas& canvas, bool canvasActive);
void HandleCanvasShortcuts(UVCanvas& canvas, bool hovered);
void HandleCanvasTools(UVCanvas& canvas, const ImVec2& origin, bool hovered, bool active, bool clickTaken);
bool PressIsCameraClaimed(const UVCanvas& canvas);
void ClearHover(UVCanvas& canvas);
void ClearPointerGestures(UVCanvas& canvas);

// The frame's hover picks; false while a camera drag or wheel zoom owns
// the pointer, and in the frame whose press committed a transform (nothing
// else is picked or previewed then).
bool UpdateHover(UVCanvas& canvas, const ImVec2& pointerUV, bool hovered);
void ClickSelect(UVCanvas& canvas, const ImVec2& pointerUV);
void EndBoxSelection(UVCanvas& canvas, const ImVec2& origin);
void EndLassoSelection(UVCanvas& canvas);
void PaintSelect(UVCanvas& canvas, const ImVec2& pointerUV);
void HandlePointerSelection(UVCanvas& canvas, const ImVec2& origin, bool hovered);
void DrawPointerFeedback(UVCanvas& canvas, const ImVec2& origin);

// The box tool's seam snap at the mouse (13 px, sliding along seams)
// into the shared snap result; false when nothing is in reach.
bool SnapBoxCornerToSeam(UVCanvas& canvas, const ImVec2& mouse, const ImVec2& origin);

// The shortest-path and Planar Angle previews under the pointer, each
// recomputed only when its target changes.
void UpdatePathPreviews(UVCanvas& canvas);
void UpdateAnglePreview(UVCanvas& canvas, const ImVec2& pointerUV, bool gestureRunning);
void ClearPathPreviews(UVCanvas& canvas);

// Target Weld: the press picks the source edge and its target side, the
// drag tests the mouse against that side, the release welds over it.
void TargetWeldPress(UVCanvas& canvas, const ImVec2& pointerUV);
void TargetWeldDrag(UVCanvas& canvas);
void TargetWeldRelease(UVCanvas& canvas);
void ResetTargetWeld(UVCanvas& canvas);
void DrawEdgeHighlights(UVCanvas& canvas, ImDrawList* dl, const ImVec2& origin);
void DrawToolPreviews(UVCanvas& canvas, ImDrawList* dl, const ImVec2& origin);
void DrawBrushAndWeldFeedback(UVCanvas& canvas, ImDrawList* dl, const ImVec2& origin);
bool PolyShown(const UVCanvas& canvas, uint32_t poly);
void EndModalState(UVCanvas& canvas);
void FormatModalHud(UVCanvas& canvas);
void BuildIslandCachesBeside(UVCanvas& canvas, const std::function<void()>& here,
                             const std::function<void()>& alongside);
void ResetHover(UVCanvas& canvas);
void ResetLiveWire(UVCanvas& canvas);
