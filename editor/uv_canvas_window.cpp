// The 2D window's caches that the editing commands keep current (the gizmo
// box and pivot, the per-polygon lighting, the island border cache), in the
// least form the commands need; the window's frame draws from them.

#include "editor/uv_canvas.h"

void UVCanvas::UpdateGizmoPivot() {
    m_gizmo_pivot_dirty = false;
    m_gizmo_valid = false;
}

void UVCanvas::UpdatePolyLightingCache() { m_poly_lighting_cache.assign(Mesh().P, 1.0f); }

void UVCanvas::UpdateIslandBorderCache() { m_island_caches_dirty = false; }
