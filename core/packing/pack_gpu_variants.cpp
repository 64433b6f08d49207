/*
 * Flattens bit masks into one array of 32-bit words plus a record of sizes and offsets per mask,
 * and rebuilds masks from those records. CpuPackRasterizeAndDilate walks the clusters and, within
 * each, the angles, and adds one record per pair, so record c * angles + j belongs to cluster c at
 * angle j; VariantsFromPackMetas finds its records by that position alone. A pair without a mask
 * therefore still gets an empty record to hold its place, which the way back skips.
 */
#include "core/packing/pack_gpu_variants.h"

#include <algorithm>

namespace vesk_uv::packing {

using compute::ComputePackVariantMeta;

// Every size stays zero from the value initialisation, and it is these zeros that
// VariantsFromPackMetas skips by.
ComputePackVariantMeta EmptyPackVariantMeta(uint32_t clusterIdx, uint32_t angleIdx) {
    ComputePackVariantMeta m{};
    m.cluster_idx = clusterIdx;
    m.angle_idx = angleIdx;
    return m;
}

void AppendPackVariantMeta(const IslandRasterVariant& v, uint32_t clusterIdx, uint32_t angleIdx,
                           std::vector<ComputePackVariantMeta>& metas, std::vector<uint32_t>& words) {
    ComputePackVariantMeta m = EmptyPackVariantMeta(clusterIdx, angleIdx);
    m.local_min_x = v.originX;
    m.local_min_y = v.originY;
    m.raw_w = v.rasterWidth;
    m.raw_h = v.rasterHeight;
    m.dilated_w = v.mask.width;
    m.dilated_h = v.mask.height;
    // Rounded up to whole 64-bit words: a mask 65 wide takes 2 of them, so 4 words of 32 bits per
    // row.
    const uint32_t w64 = uint32_t((v.mask.width + 63) / 64);
    m.words_per_row = 2 * w64;
    m.raw_words_per_row = 2 * uint32_t((v.rasterWidth + 63) / 64);
    // Taken before the rows are appended, so it is the index of this mask's first word.
    m.mask_word_offset = uint32_t(words.size());
    m.raw_word_offset = m.mask_word_offset;
    for (int32_t y = 0; y < v.mask.height; ++y)
        for (uint32_t w = 0; w < w64; ++w) {
            // The source row is found by the canvas's own stride, while the rows written are
            // packed at w64 words each.
            const uint64_t x = v.mask.bits[size_t(y) * v.mask.strideWords + w];
            words.push_back(uint32_t(x & 0xFFFFFFFFu));
            words.push_back(uint32_t(x >> 32));
        }
    metas.push_back(m);
}

bool VariantsFromPackMetas(const std::vector<ComputePackVariantMeta>& metas, const std::vector<uint32_t>& words,
                           const std::vector<float>& angles, size_t clusters,
                           std::vector<std::vector<IslandRasterVariant>>& out) {
    const size_t na = angles.size();
    if (na == 0 || metas.size() != clusters * na) return false;
    out.assign(clusters, {});
    for (size_t c = 0; c < clusters; ++c)
        for (size_t j = 0; j < na; ++j) {
            const ComputePackVariantMeta& m = metas[c * na + j];
            // A skipped angle leaves no gap in out[c], so a variant's index there is not its angle
            // index; angleRad tells which angle it is.
            if (m.words_per_row == 0 || m.dilated_w <= 0 || m.dilated_h <= 0 || m.raw_w <= 0 || m.raw_h <= 0) continue;
            // One past the last word the mask reads, in 64 bits so that a large row count cannot
            // wrap round and pass the test.
            const uint64_t need = uint64_t(m.words_per_row) * uint64_t(m.dilated_h) + m.mask_word_offset;
            if (need > words.size()) continue;
            IslandRasterVariant v;
            v.angleRad = angles[j];
            v.originX = m.local_min_x;
            v.originY = m.local_min_y;
            v.rasterWidth = m.raw_w;
            v.rasterHeight = m.raw_h;
            v.mask = BitCanvas2D::Zero(m.dilated_w, m.dilated_h);
            // The shorter of the two row lengths: surplus source words are dropped, and canvas
            // words without a source keep the zeros they were made with.
            const int32_t take = std::min<int32_t>(v.mask.strideWords, int32_t(m.words_per_row / 2));
            for (int32_t y = 0; y < m.dilated_h; ++y) {
                const uint32_t* src = words.data() + m.mask_word_offset + size_t(y) * m.words_per_row;
                uint64_t* dst = v.mask.bits.data() + size_t(y) * v.mask.strideWords;
                for (int32_t w = 0; w < take; ++w) dst[w] = uint64_t(src[2 * w]) | (uint64_t(src[2 * w + 1]) << 32);
            }
            v.mask.ComputeRowSpans();
            out[c].push_back(std::move(v));
        }
    return true;
}

bool CpuPackRasterizeAndDilate(const compute::ComputePackContoursDesc& d, double scale, int32_t canvasSize,
                               int32_t paddingPx, std::vector<ComputePackVariantMeta>& metas,
                               std::vector<uint32_t>& words) {
    metas.clear();
    words.clear();
    // Written as a negation so that a scale that is not a number is turned away too.
    if (!(scale > 0.0) || canvasSize <= 0 || d.cluster_count == 0 || d.angle_count == 0 || !d.contour_points_xy ||
        !d.contour_ring_offsets || !d.cluster_ring_offsets || !d.allowed_angles_rad)
        return false;
    const std::vector<float> angles(d.allowed_angles_rad, d.allowed_angles_rad + d.angle_count);
    BitGridScratch scratch;
    for (uint32_t c = 0; c < d.cluster_count; ++c) {
        PathsD paths;
        // The offset arrays hold one entry more than they have items: with offsets 0, 2, 5 cluster
        // 1 takes rings 2 to 4. A bad range ends the call with the records of earlier clusters
        // still in the outputs, so they are of use only after true.
        const uint32_t r0 = d.cluster_ring_offsets[c], r1 = d.cluster_ring_offsets[c + 1];
        if (r1 < r0 || r1 > d.ring_count) return false;
        for (uint32_t r = r0; r < r1; ++r) {
            const uint32_t p0 = d.contour_ring_offsets[r], p1 = d.contour_ring_offsets[r + 1];
            if (p1 < p0 || p1 > d.point_count) return false;
            PathD path;
            for (uint32_t p = p0; p < p1; ++p) path.push_back({d.contour_points_xy[2 * p], d.contour_points_xy[2 * p + 1]});
            paths.push_back(std::move(path));
        }
        for (uint32_t j = 0; j < d.angle_count; ++j) {
            // One angle per call, so that an empty result can be tied to angle j and given its
            // empty record.
            const std::vector<IslandRasterVariant> v =
                BitGridBroadphase::BuildRotationVariants(paths, {angles[j]}, scale, canvasSize, paddingPx, &scratch);
            if (v.empty()) metas.push_back(EmptyPackVariantMeta(c, j));
            else AppendPackVariantMeta(v[0], c, j, metas, words);
        }
    }
    return true;
}

}  // namespace vesk_uv::packing
