#pragma once
// What the frame loop asks of the views (the main editor and 3D view and
// every duplicate) each iteration: whether they are busy or were drawn,
// their rendered-this-frame flags, and the UV-set resynchronisation.

#include <cstdint>
#include <vector>

#include "app/popup_click.h"

namespace plyra::app {

struct ShellScene;

// Work or timers in any editor, or a pointer interaction in any view. An
// editor whose window is not drawn (the shell GUI is off, its panel hidden
// or behind another in full screen) counts with its background work only.
bool ViewsBusy(const ShellScene& scene, bool shell_drawn);
// The pointer rested on a view's image item in the last frame (which the
// frame loop does not count as a hovered widget: only its moves need frames).
bool ViewCanvasHovered(const ShellScene& scene);
// The drawing surfaces of the views drawn in the last frame (their windows
// and image rectangles).
std::vector<ClickSurface> ViewSurfaces(const ShellScene& scene);
// A view re-rendered its image this frame.
bool ViewsRendered(const ShellScene& scene);
void ResetViewsRenderedFlags(ShellScene& scene);
// At the start of a frame that will be drawn: the editors' timers move on
// by `dt` seconds and their redraw requests count as served by this frame,
// so the loop can idle again once nothing new is asked.
void AdvanceViewTimers(ShellScene& scene, float dt);
// Any view (the main ones or a duplicate) still holds uploads or a redraw
// of the last edit.
bool ViewsHoldUploads(const ShellScene& scene);

// The live mesh's UV-set revision and mesh id at the last check.
struct UVSetSyncState {
    uint64_t revision = ~uint64_t{0};
    uint32_t mesh_id = 0xFFFFFFFFu;
};
// After the UV sets changed underneath the views (a new revision or another
// mesh id), every view that has not seen that state re-reads it.
void ResyncUVSets(ShellScene& scene, UVSetSyncState& st);

}  // namespace plyra::app
