// The 2D window's caches that the editing commands keep current (the gizmo
// box and pivot, the per-polygon lighting), in the least form the commands
// need; the window's frame draws from them.

#include "editor/uv_canvas.h"

void UVCanvas::UpdateGizmoPivot() { CollectSelectedUVLoops(); }

void UVCanvas::UpdatePolyLightingCache() { m_poly_lighting_cache.assign(Mesh().P, 1.0f); }
