#pragma once
// The meeting point of the packer's masks and a compute session's packed
// masks: both conversions between IslandRasterVariant and
// ComputePackVariantMeta (32-bit mask words, two per 64-bit canvas word, the
// first the low half), and the CPU form of the session's rasterise-and-dilate
// call, against which GPU sessions can be checked.

#include <cstdint>
#include <vector>

#include "core/compute/uv_compute.h"
#include "core/packing/bit_grid_broadphase.h"

namespace vesk_uv::packing {

// Appends one variant's meta and mask words (rows of 2 * ceil(w / 64) words).
void AppendPackVariantMeta(const IslandRasterVariant& v, uint32_t clusterIdx, uint32_t angleIdx,
                           std::vector<compute::ComputePackVariantMeta>& metas, std::vector<uint32_t>& words);

// A meta with no usable mask (the angle does not fit).
compute::ComputePackVariantMeta EmptyPackVariantMeta(uint32_t clusterIdx, uint32_t angleIdx);

// Variants of `clusters` clusters from cluster-major metas; metas that are
// not usable are skipped. False when the meta count is not clusters x angles.
bool VariantsFromPackMetas(const std::vector<compute::ComputePackVariantMeta>& metas,
                           const std::vector<uint32_t>& words, const std::vector<float>& angles, size_t clusters,
                           std::vector<std::vector<IslandRasterVariant>>& out);

// Rasterises and dilates every cluster of desc at every angle on the CPU,
// exactly as the packer does; metas cluster-major.
bool CpuPackRasterizeAndDilate(const compute::ComputePackContoursDesc& desc, double scale, int32_t canvasSize,
                               int32_t paddingPx, std::vector<compute::ComputePackVariantMeta>& metas,
                               std::vector<uint32_t>& words);

}  // namespace vesk_uv::packing
