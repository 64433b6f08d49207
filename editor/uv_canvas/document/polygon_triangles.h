#pragma once
// The editor's solver commands cut polygons as the solvers do.

#include "core/mesh/polygon_triangles.h"
