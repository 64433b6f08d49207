#pragma once
// The AutoSeam command as the program runs it, whoever asks: automatic seams
// over the mesh (locked islands left as they are), then, as the seam
// settings' switches say, an unwrap along them (charts that would leave most
// of the tile empty may be cut further) and, when only part of the mesh was
// unwrapped, a draft pack of it around the rest (a whole-mesh unwrap packs
// inside itself). The report holds the seams' counts besides the unwrap's.
// Stopped inside, the seams and the unwrap each leave the mesh as they found
// it; a stop between stages keeps what the stages before did.

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "core/packing/uv_packer.h"
#include "core/pipeline/command_report.h"
#include "core/pipeline/unwrap_command.h"
#include "core/seams/auto_seam_config.h"

class SharedMesh;
class SelectionState;

namespace vesk_uv::pipeline {

// What the draft pack of a part needs beyond the mesh.
struct DraftPackInputs {
    // The pack's settings (the program's pack options, into free space).
    vesk_uv::packing::PackSettings settings;
    // Groups of islands stacked as one.
    std::vector<UVStackGroup> stackGroups;
    // Islands the pack leaves where they are.
    std::unordered_set<uint32_t> lockedIslands;
    // Numbers the two above again in the islands the seams and the unwrap
    // made (their numbers are of the islands before); empty: they stand.
    std::function<void(const SelectionState&, std::unordered_set<uint32_t>& lockedIslands,
                       std::vector<UVStackGroup>& stackGroups)>
        renumber;
};

struct AutoSeamCommandOptions {
    // The seam algorithm and its settings; `autoUnwrap` says whether an
    // unwrap follows, `autoPack` whether a part unwrapped is draft-packed.
    AutoSeamConfig seams;
    // One byte per polygon: the unwrap takes only these ("Selected Only");
    // empty: every polygon.
    std::vector<uint8_t> onlyPolygons;
    // SLIM post-relax iterations asked of the unwrap (below 1: no relax).
    int relaxIterations = 30;
    // Texture size, padding and hole rule of the placement and the draft pack.
    SmartBleedConfig texture;
    // Settings of the unwrap's relax.
    SlimHyperparameters relaxSettings = UnwrapRelaxSettings(true);
    // One byte per polygon, 1 = left as it is (a locked island): no seam cut
    // into it or taken from it, not flattened; empty: none.
    std::vector<uint8_t> keptPolygons;
    // The draft pack of a part.
    DraftPackInputs pack;
};

// Runs the command on `mesh` and `selection` (whose island tables it
// rebuilds). Returns what it did; `error` is None only when it ran to its
// end. The bar stands at 0.05 at the start; the seams take it to 0.4 before
// an unwrap (to 1 alone), the unwrap to 0.98 (to 0.9, then 0.92, before a
// draft pack), and it ends at 1.
CommandReport RunAutoSeamCommand(SharedMesh& mesh, SelectionState& selection, const AutoSeamCommandOptions& options,
                                 const CommandLinks& links = {}, const CommandHooks& hooks = {});

}  // namespace vesk_uv::pipeline
