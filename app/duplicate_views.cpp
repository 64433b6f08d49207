// Duplicate 2D and 3D view records.
#include "app/duplicate_views.h"

#include <algorithm>
#include <cstdio>

#include "core/mesh/shared_mesh.h"
#include "diag/crash_logger.h"

namespace plyra::app {

bool g_request_spawn_2d = false;
bool g_request_spawn_3d = false;

namespace {

std::string Title(const char* format, int id) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, id, id);
    return buf;
}

}  // namespace

void SpawnDuplicateView2D(DuplicateViews& views, const SharedMesh& live_mesh) {
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("UI", "SpawnDuplicate2D id=%d (V=%u)", views.next_2d, live_mesh.V);
    const int id = views.next_2d++;
    views.views_2d.push_back({id, Title("2D UV View %d###2D_UV_%d", id), true});
}

void SpawnDuplicateView3D(DuplicateViews& views, const SharedMesh& live_mesh) {
    vesk_uv::diag::CrashLogger::RecordBreadcrumb("UI", "SpawnDuplicate3D id=%d (V=%u)", views.next_3d, live_mesh.V);
    const int id = views.next_3d++;
    views.views_3d.push_back({id, Title("3D View %d###3D_VP_%d", id), true});
}

void ServiceDuplicateViews(DuplicateViews& views, const SharedMesh& live_mesh) {
    if (g_request_spawn_2d) {
        g_request_spawn_2d = false;
        SpawnDuplicateView2D(views, live_mesh);
    }
    if (g_request_spawn_3d) {
        g_request_spawn_3d = false;
        SpawnDuplicateView3D(views, live_mesh);
    }
    std::erase_if(views.views_2d, [](const DuplicateView2D& v) { return !v.open; });
    std::erase_if(views.views_3d, [](const DuplicateView3D& v) { return !v.open; });
}

}  // namespace plyra::app
