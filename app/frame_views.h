#pragma once
// What the frame loop asks of the views (the main editor and 3D view and
// every duplicate) each iteration: whether they are busy or were drawn,
// their rendered-this-frame flags, and the UV-set resynchronisation.

#include <cstdint>

namespace plyra::app {

struct ShellScene;

// Work or timers in any editor, or a pointer interaction in any view.
// With the 2D windows not drawn, only the editors' background work counts.
bool ViewsBusy(const ShellScene& scene, bool main_2d_drawn);
// A view re-rendered its image this frame.
bool ViewsRendered(const ShellScene& scene);
void ResetViewsRenderedFlags(ShellScene& scene);
// The main views still hold uploads or a redraw of the last edit.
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
