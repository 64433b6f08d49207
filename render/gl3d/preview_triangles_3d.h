#pragma once
// The triangles of a mesh's import preview in the 3D view: its polygons cut
// as the full upload cuts them (the same quad splits and ear clipping), as
// triples of corner indices, so that the preview draws from the mesh's own
// arrays (positions through the corners' vertices, corner normals) without
// corner streams. Optionally the vertices are clustered on a grid of cells
// (about a pixel at the preview's framing): every vertex of a cell is drawn
// at the cell's vertex nearest its centre, with the normal and UV of that
// vertex's first corner; triangles whose corners fall into fewer than three
// cells are left out, and the rest index a compact stream of one vertex per
// cell, which they share as the mesh's polygons share vertices. A million
// quads seen at a quarter of a pixel each then draw about as many triangles
// as the pixels they cover, with corners on the surface, so the picture
// keeps its shape and shading. API-independent and free of GL calls; the
// result never depends on the thread count.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/mesh/fresh_array.h"
#include "render/material_buckets.h"

class SharedMesh;

namespace vesk_uv::render {

// Polygons a chunk of the triangle pass holds: each chunk writes its
// triangles from the place its polygons' full triangle count gives, so the
// kept ones of a chunk follow each other and chunks leave gaps.
inline constexpr uint32_t kPreviewChunkPolys = 8192;
// Floats of a cell's vertex: position, normal, UV.
inline constexpr size_t kPreviewCellFloats = 8;

struct PreviewTriangles3D {
    // Corner triples (clustered: cell triples), chunk after chunk, with
    // gaps where triangles were left out; `chunks` says where each chunk's kept triangles lie
    // (start_index_loc and index_count; the other fields are zero).
    FreshArray<uint32_t> indices;
    std::vector<MeshletCullBounds> chunks;
    uint64_t triangles = 0;        // kept
    uint64_t sourceTriangles = 0;  // of the polygons, as the full upload cuts them
    uint64_t cornerCount = 0;      // corners the polygons cover
    bool clustered = false;
    // Clustered: per cell its position, normal and UV (kPreviewCellFloats;
    // the normal or UV zero when the mesh has none), in the order of the
    // cells' own vertices.
    FreshArray<float> cellVertices;
    uint64_t cells = 0;
};

// Working arrays of the clustering, kept between previews for their pages;
// reps[v] is the vertex that v is drawn at, cellOf[v] its compact cell.
struct PreviewClusterScratch {
    FreshArray<uint64_t> keys;
    FreshArray<uint64_t> firsts;
    FreshArray<uint32_t> reps;
    FreshArray<uint32_t> cellOf;
    FreshArray<uint32_t> firstCorner;
};

// The preview's triangles of `mesh`; `cell` > 0 clusters the vertices on a
// grid of that edge length (world units) anchored at the positions' box.
// False (out empty) when the mesh has nothing to draw: no polygons of three
// or more corners with valid vertices, missing arrays, or counts past the
// 32-bit index range.
bool BuildPreviewTriangles3D(const SharedMesh& mesh, float cell, PreviewTriangles3D& out,
                             PreviewClusterScratch& scratch);

}  // namespace vesk_uv::render
