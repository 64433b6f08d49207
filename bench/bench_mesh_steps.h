#pragma once
// The steps the mesh benchmarks share: import (OBJ/FBX through the program's
// importer, other formats such as OFF through Assimp) with the topology
// check, the unwrap, the layout measure and the unwrapped OBJ.

#include <cstdint>
#include <string>

#include "bench/bench_uv_metrics.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/auto_seam_config.h"

class SelectionState;

namespace plyra::bench {

class BenchArgs;

// False with a message when the file cannot be read or fails the topology check.
bool LoadBenchMesh(const std::string& file, SharedMesh& out, std::string* error);
// LoadBenchMesh, refusing a mesh without UVs (the editor and view benches
// draw, pick and edit them).
bool LoadBenchMeshWithUVs(const std::string& file, SharedMesh& out, std::string* error);
// The mesh of the picking and view benches: --file F (which must have UVs
// when `need_uvs`), or the generated pick mesh of --polys N polygons (100 to
// 50,000,000) of --shape grid or sphere, in islands of 64 x 64 cells. False
// with a message for a bad option, an unreadable file or an empty mesh.
bool LoadOrMakePickBenchMesh(const BenchArgs& args, bool need_uvs, SharedMesh& out, std::string* error);
// The seam algorithm of a --charts name (legacy, zidarozu, rizovezadiz,
// deveradade); false for any other name.
bool ParseChartAlgorithm(const std::string& name, AlgorithmMode* algorithm);
// Replaces the mesh's seams by the program's own for `algorithm`, at most
// `maxIslands` charts when it is above 0, and clears the UVs, so that the
// islands of a following unwrap are the charts.
void ChartBySeams(SharedMesh& mesh, AlgorithmMode algorithm, int maxIslands);
// Unwraps every polygon along the current seams with the program's Unwrap
// command (the window's settings but for the relax iterations); `ms`
// receives the time and `invalidIslands` (may be null) the islands the
// unwrap reports as still flipped or crossed.
bool UnwrapAll(SharedMesh& mesh, SelectionState& sel, int slimIters, double* ms, uint32_t* invalidIslands = nullptr);
UVMetrics MeasureLayout(const SharedMesh& mesh);
bool WriteUnwrappedObj(const std::string& path, const SharedMesh& mesh);
// One level of subdivision that keeps the charts: triangles into four by
// their edge midpoints, other polygons into quads around their centroid;
// the UVs of the new corners are the means of their polygon's corners and
// both halves of a seam edge stay seams.
SharedMesh SubdivideKeepingSeams(const SharedMesh& mesh);

}  // namespace plyra::bench
