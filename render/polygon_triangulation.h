#pragma once
// The renderers cut polygons as every other part does (core/mesh).

#include "core/mesh/polygon_triangulation.h"

namespace vesk_uv::render {

using vesk_uv::ComputePolygonNewellNormal3D;
using vesk_uv::kExactEarClipMaxCorners;
using vesk_uv::TriangulatePolygon3D;
using vesk_uv::WriteQuadTriangles3D;

}  // namespace vesk_uv::render
