#pragma once
// The pass every seam algorithm is followed by: each island that is still a
// closed surface (no border, no seam) among the polygons the run could
// change is opened with one short seam path along its sharpest edges; the
// selection's topology and the result's counts are then brought up to date.

#include <atomic>

#include "core/seams/auto_seam_config.h"

class SharedMesh;
class SelectionState;

// Then every chart of the active polygons is checked to be a disc (one
// border loop, genus 0): non-manifold edges become seams, and charts with
// handles or several border loops are cut (chart_disc_repair.h).
//
// Does nothing when the cancel flag is set. Adds one to `diskCuts` per
// opened island and fills the disc check's counts; recounts `seamEdges` and
// `finalIslands` when it cut. Returns the number of seam flags it set.
uint32_t RunSeamPostPass(SharedMesh& mesh, SelectionState& selection, const AutoSeamConfig& config,
                         const std::atomic<bool>* cancel, AutoSeamResult& result);
