#pragma once
// Further 2D and 3D view windows on the same live mesh and selection. Each
// record is numbered from 2 (numbers are never reused); its window is
// identified by the part of the title from "###" on. A record's editor or
// view object is absent until those objects exist; the window still lists
// the shared mesh it shows.

#include <string>
#include <vector>

class SharedMesh;

namespace plyra::app {

struct DuplicateView2D {
    int id = 0;
    std::string title;
    bool open = true;
};

struct DuplicateView3D {
    int id = 0;
    std::string title;
    bool open = true;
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

void SpawnDuplicateView2D(DuplicateViews& views, const SharedMesh& live_mesh);
void SpawnDuplicateView3D(DuplicateViews& views, const SharedMesh& live_mesh);

// Takes the spawn requests, then drops the records whose window was closed
// (the others keep their order).
void ServiceDuplicateViews(DuplicateViews& views, const SharedMesh& live_mesh);

}  // namespace plyra::app
