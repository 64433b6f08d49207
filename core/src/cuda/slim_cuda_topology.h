#pragma once
// Upload-time topology and the multigrid hierarchy, shared by the solvers.

#include <vector>

#include "core/src/cuda/slim_cuda_types.h"

namespace slimcuda {

// Grows the shared CUB scratch and returns it (null on failure).
void* GrowCubTemp(Session* s, size_t bytes);

// Exclusive sum over n uint32 values (in and out may alias).
bool ExclusiveScanU32(Session* s, const uint32_t* in, uint32_t* out, uint32_t n);

// Colours the graph (n nodes, CSR in row_ptr/col_idx) so that no neighbours
// share a colour, and renumbers it so that each colour is one range:
// perm[old] = new, inv_perm[new] = old, the CSR rewritten in new numbering.
bool ColorAndPermuteCsr(Session* s, uint32_t n, uint32_t nnz, CudaBuffer& row_ptr, CudaBuffer& col_idx,
                        uint32_t* perm, uint32_t* inv_perm, uint32_t& num_colors, std::vector<uint32_t>& offsets);

// Builds the aggregation hierarchy over the current fine system.
bool BuildMG(Session* s, int axisMode, bool pinsAsClass);

// Lays out the solver arena for `dirs` FCG directions.
bool LayoutSolverArena(Session* s, int dirs);

}  // namespace slimcuda
