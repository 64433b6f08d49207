#pragma once
// Further 2D and 3D view windows on the same live mesh and selection. Each
// record is numbered from 2 (numbers are never reused); its window is
// identified by the part of the title from "###" on. A duplicate owns its
// editor or view (camera, display state, renderer, and for an editor its
// undo history, job and pack); the mesh, the selection and the settings are
// the main views' own.

#include <memory>
#include <string>
#include <vector>

#include "editor/uv_canvas/uv_canvas.h"
#include "editor/viewport3d/viewport3d.h"

namespace plyra::app {

struct ShellScene;

struct DuplicateView2D {
    int id = 0;
    std::string title;
    bool open = true;
    std::unique_ptr<UVCanvas> editor;
};

struct DuplicateView3D {
    int id = 0;
    std::string title;
    bool open = true;
    std::unique_ptr<Viewport3D> view;
};

struct DuplicateViews {
    int next_2d = 2;
    int next_3d = 2;
    std::vector<DuplicateView2D> views_2d;  // in creation order
    std::vector<DuplicateView3D> views_3d;
};

// Set by "Duplicate 2D UV View" / "Duplicate 3D Viewport"; the frame spawns
// one view for each and clears them.
extern bool g_request_spawn_2d;
extern bool g_request_spawn_3d;

void SpawnDuplicateView2D(ShellScene& scene);
void SpawnDuplicateView3D(ShellScene& scene);

// The spawn requests of one frame: the global ones and the main views' own,
// then the first duplicate of each kind whose own request is set (one per
// kind and frame).
void ServiceDuplicateRequests(ShellScene& scene);

// Ends a duplicate editor's work and releases its renderers on the UI
// thread: its job cancelled and joined, its pack stopped, then Cleanup. A
// record destroyed without this would join a pack it never asked to stop.
void RetireDuplicate(DuplicateView2D& v);
// The first half of that: job cancelled and joined, pack stopped (the
// shutdown stops every worker before it releases GPU objects).
void StopDuplicateWork(DuplicateView2D& v);
void RetireDuplicate(DuplicateView3D& v);

// Drops the records whose window was closed (the others keep their order).
void RemoveClosedDuplicates(DuplicateViews& views);

}  // namespace plyra::app
