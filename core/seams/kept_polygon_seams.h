#pragma once
// Polygons a seam run must leave as they are (those of locked islands). The
// run sees them as hidden, so no chart reaches into them; afterwards every
// edge inside them gets its seam state back, and a seam on their border is
// never taken away. So the run neither splits nor joins them: the islands
// they make are the ones they made before.

#include <cstdint>
#include <vector>

class SharedMesh;
class SelectionState;

struct KeptSeamPolygons {
    std::vector<uint8_t> polys;          // P bytes, 1 = kept; empty = none kept
    std::vector<uint8_t> seams_before;   // E bytes
    std::vector<uint8_t> hidden_before;  // the selection's own hidden mask
    uint32_t hidden_count_before = 0;
};

// Takes the seams and hides the kept polygons (`keep`, one byte per polygon)
// from the run. Returns false, and changes nothing, when none is kept.
bool HideKeptPolygonsFromSeamRun(const SharedMesh& mesh, SelectionState& selection, const std::vector<uint8_t>& keep,
                                 KeptSeamPolygons& kept);

// Gives the selection its hidden mask back and the edges of the kept
// polygons their seams (needs the selection's topology of `mesh`). Returns
// the number of edges whose seam state the run had changed.
uint32_t RestoreKeptPolygonSeams(SharedMesh& mesh, SelectionState& selection, const KeptSeamPolygons& kept);
