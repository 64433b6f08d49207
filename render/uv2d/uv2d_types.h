#pragma once
// Plain records shared by the 2D UV-view renderer's CPU preparation and its
// graphics back end. "Loop" is a face corner throughout: triangles, wire
// lines and overlay records index loops and read their UVs from the loop UV
// buffer, so a UV-only change moves everything without rebuilding them.

#include <cfloat>
#include <cstdint>

#include "render/mesh_gpu_records.h"

namespace vesk_uv::render {

// One edge of an island border loop, made by the UV editor's border cache.
struct BorderLoopEdge {
    uint32_t loopStart = 0;  // loop at the edge's start
    uint32_t loopEnd = 0;    // the next corner of the same polygon
    uint8_t hole = 0;        // 1: open mesh boundary; 0: border between islands
};

// What the island fill shows.
enum UVOverlayMode : int {
    kUVOverlayShaded = 0,
    kUVOverlayStretch = 1,
    kUVOverlayTexelDensity = 2,
    kUVOverlayWinding = 3,
};

// Loop flag bits; the object index sits above them (flags >> 7).
enum LoopFlagBits : uint32_t {
    kLoopFlagSelected = 1,
    kLoopFlagFlipped = 2,
    kLoopFlagIslandBorder = 4,
    kLoopFlagMeshHole = 8,
    kLoopFlagHidden = 16,
    kLoopFlagLocked = 32,
    kLoopFlagTransformMask = 64,
};
inline constexpr uint32_t kLoopFlagObjectShift = 7;
inline constexpr uint32_t kMaxLoopFlagObject = 16383;

// A group of triangles or wire indices with the UV box of its contents.
struct UVGroupBounds {
    uint32_t first = 0;
    uint32_t count = 0;
    float minU = 0.0f, minV = 0.0f, maxU = 0.0f, maxV = 0.0f;
    bool valid = false;
};
// 65,536 consecutive triangles at most.
using TriChunk2D = UVGroupBounds;
// A cell of the wire grid; first and count are wire indices.
using WireCell2D = UVGroupBounds;

inline constexpr uint32_t kTrianglesPerChunk2D = 65536;
// The finer groups a frame culls with: 256 of them in a chunk.
inline constexpr uint32_t kTrianglesPerFineGroup2D = 256;
inline constexpr uint32_t kWireGridSide = 16;
inline constexpr uint32_t kWireOutsideCell = 256;
inline constexpr uint32_t kWireCellCount = 257;

// The visible UV rectangle of a view.
struct UVRect {
    float minU = 0.0f, maxU = 0.0f, minV = 0.0f, maxV = 0.0f;
};

}  // namespace vesk_uv::render
