// The packing canvas: a bit canvas in device memory, variant masks from
// island contours, the best-placement search and stamping.

#include <cmath>
#include <cstring>

#include "core/src/cuda/slim_cuda_host.h"
#include "core/src/cuda/slim_cuda_types.h"
#include "core/src/cuda/uvpack_bodies.h"

namespace slimcuda {

void ReleasePacking(Session* s) {
    for (CudaBuffer* b : {&s->d_pack_canvas, &s->d_pack_contour_pts, &s->d_pack_ring_off, &s->d_pack_cluster_off,
                          &s->d_pack_angles, &s->d_pack_metas, &s->d_pack_raw_masks, &s->d_pack_dilated_masks,
                          &s->d_pack_best_cand})
        b->Release(s->stream);
    s->h_pack_metas.clear();
    s->pack_side = 0;
    s->pack_u32_wpr = 0;
    s->pack_num_clusters = 0;
    s->pack_num_angles = 0;
}

namespace {

bool Sync(Session* s) { return SLIMCUDA_CHECK_AS(dev::StreamSync(s->stream), "cudaStreamSynchronize(s->stream)"); }

// Offsets must rise and end at the count they index into.
bool OffsetsValid(const uint32_t* off, uint32_t entries, uint32_t total) {
    for (uint32_t i = 0; i + 1 < entries; ++i)
        if (off[i] > off[i + 1]) return false;
    return off[entries - 1] == total;
}

// The contour arrays come from outside the library: their offsets are
// checked, and every point must be finite and stay within 2^30 pixels after
// any rotation and the grid scale, so the float-to-int conversions are exact.
bool ContoursValid(const ComputePackContoursDesc* d, double scaleToGrid) {
    if (!OffsetsValid(d->contour_ring_offsets, d->ring_count + 1, d->point_count)) return false;
    if (!OffsetsValid(d->cluster_ring_offsets, d->cluster_count + 1, d->ring_count)) return false;
    if (!std::isfinite(scaleToGrid)) return false;
    for (uint32_t k = 0; k < d->point_count; ++k) {
        const double x = d->contour_points_xy[2 * k], y = d->contour_points_xy[2 * k + 1];
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        if ((std::fabs(x) + std::fabs(y)) * scaleToGrid >= 1073741824.0) return false;
    }
    for (uint32_t a = 0; a < d->angle_count; ++a)
        if (!std::isfinite(d->allowed_angles_rad[a])) return false;
    return true;
}

}  // namespace
}  // namespace slimcuda

using namespace slimcuda;

extern "C" {

PLYRA_GPU_EXPORT int32_t SlimCuda_PackInitCanvas(SlimCudaSession session, int32_t side) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (side <= 0) return 0;
    const int32_t wpr = host::PackRowStrideU32(side);
    const uint64_t bytes = uint64_t(side) * uint64_t(wpr) * 4ull;
    if (!s->d_pack_canvas.Resize(bytes, s->stream)) return 0;
    s->pack_side = side;
    s->pack_u32_wpr = wpr;
    if (!SLIMCUDA_CHECK_AS(dev::Memset(s->d_pack_canvas.ptr, 0, bytes, s->stream),
                           "cudaMemsetAsync(s->d_pack_canvas.ptr, 0, bytes, s->stream)"))
        return 0;
    return Sync(s) ? 1 : 0;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_PackClearCanvas(SlimCudaSession session) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (s->pack_side <= 0 || s->d_pack_canvas.ptr == nullptr) return 0;
    const uint64_t bytes = uint64_t(s->pack_side) * uint64_t(s->pack_u32_wpr) * 4ull;
    if (!SLIMCUDA_CHECK_AS(dev::Memset(s->d_pack_canvas.ptr, 0, bytes, s->stream),
                           "cudaMemsetAsync(s->d_pack_canvas.ptr, 0, bytes, s->stream)"))
        return 0;
    return Sync(s) ? 1 : 0;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_PackUploadCanvas(SlimCudaSession session, const uint32_t* words,
                                                   uint64_t wordCount) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (words == nullptr || s->pack_side <= 0 || s->d_pack_canvas.ptr == nullptr) return 0;
    const uint64_t expected = uint64_t(s->pack_side) * uint64_t(s->pack_u32_wpr);
    if (wordCount < expected) return 0;
    if (!SLIMCUDA_CHECK_AS(
            dev::MemcpyH2D(s->d_pack_canvas.ptr, words, expected * sizeof(uint32_t), s->stream),
            "cudaMemcpyAsync(s->d_pack_canvas.ptr, words_u32, expected * sizeof(uint32_t), cudaMemcpyHostToDevice, "
            "s->stream)"))
        return 0;
    return Sync(s) ? 1 : 0;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_PackReadbackCanvas(SlimCudaSession session, uint32_t* words, uint64_t wordCount) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (words == nullptr || s->pack_side <= 0 || s->d_pack_canvas.ptr == nullptr) return 0;
    const uint64_t expected = uint64_t(s->pack_side) * uint64_t(s->pack_u32_wpr);
    if (wordCount < expected) return 0;
    if (!SLIMCUDA_CHECK_AS(
            dev::MemcpyD2H(words, s->d_pack_canvas.ptr, expected * sizeof(uint32_t), s->stream),
            "cudaMemcpyAsync(out_words_u32, s->d_pack_canvas.ptr, expected * sizeof(uint32_t), "
            "cudaMemcpyDeviceToHost, s->stream)"))
        return 0;
    return Sync(s) ? 1 : 0;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_PackRasterizeAndDilate(SlimCudaSession session, const ComputePackContoursDesc* desc,
                                                         double scale, int32_t gridRes, int32_t paddingPx,
                                                         ComputePackVariantMeta* metas, uint32_t metaCapacity,
                                                         uint32_t* maskWordCount) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (desc == nullptr || metas == nullptr || maskWordCount == nullptr || gridRes <= 0 || !(scale > 0.0)) return 0;
    if (desc->cluster_count == 0 || desc->ring_count == 0 || desc->point_count == 0 || desc->angle_count == 0)
        return 0;
    if (desc->contour_points_xy == nullptr || desc->contour_ring_offsets == nullptr ||
        desc->cluster_ring_offsets == nullptr || desc->allowed_angles_rad == nullptr)
        return 0;
    const uint64_t V64 = uint64_t(desc->cluster_count) * desc->angle_count;
    if (V64 > 0xFFFFFFFFull || metaCapacity < V64) return 0;
    const uint32_t V = uint32_t(V64);
    const double scale_to_grid = double(gridRes) * scale;
    if (!ContoursValid(desc, scale_to_grid)) return 0;
    dev::Stream st = s->stream;

    const int32_t wpr = host::PackRowStrideU32(gridRes);
    if (!s->d_pack_canvas.Resize(uint64_t(gridRes) * uint64_t(wpr) * 4ull, st)) return 0;
    s->pack_side = gridRes;
    s->pack_u32_wpr = wpr;

    const uint64_t pts_bytes = 8ull * desc->point_count, ring_bytes = 4ull * (desc->ring_count + 1ull),
                   cluster_bytes = 4ull * (desc->cluster_count + 1ull), ang_bytes = 4ull * desc->angle_count,
                   meta_bytes = 48ull * V;
    if (!s->d_pack_contour_pts.Resize(pts_bytes, st) || !s->d_pack_ring_off.Resize(ring_bytes, st) ||
        !s->d_pack_cluster_off.Resize(cluster_bytes, st) || !s->d_pack_angles.Resize(ang_bytes, st) ||
        !s->d_pack_metas.Resize(meta_bytes, st))
        return 0;
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyH2D(s->d_pack_contour_pts.ptr, desc->contour_points_xy, pts_bytes, st),
                           "cudaMemcpyAsync(s->d_pack_contour_pts.ptr, desc->contour_points_xy, pts_bytes, "
                           "cudaMemcpyHostToDevice, s->stream)") ||
        !SLIMCUDA_CHECK_AS(dev::MemcpyH2D(s->d_pack_ring_off.ptr, desc->contour_ring_offsets, ring_bytes, st),
                           "cudaMemcpyAsync(s->d_pack_ring_off.ptr, desc->contour_ring_offsets, ring_bytes, "
                           "cudaMemcpyHostToDevice, s->stream)") ||
        !SLIMCUDA_CHECK_AS(dev::MemcpyH2D(s->d_pack_cluster_off.ptr, desc->cluster_ring_offsets, cluster_bytes, st),
                           "cudaMemcpyAsync(s->d_pack_cluster_off.ptr, desc->cluster_ring_offsets, cluster_bytes, "
                           "cudaMemcpyHostToDevice, s->stream)") ||
        !SLIMCUDA_CHECK_AS(dev::MemcpyH2D(s->d_pack_angles.ptr, desc->allowed_angles_rad, ang_bytes, st),
                           "cudaMemcpyAsync(s->d_pack_angles.ptr, desc->allowed_angles_rad, ang_bytes, "
                           "cudaMemcpyHostToDevice, s->stream)"))
        return 0;

    const int32_t r_px = host::PackDilationRadius(paddingPx);
    K_PackComputeVariantMeta km{s->d_pack_contour_pts.As<float>(), s->d_pack_ring_off.As<uint32_t>(),
                                s->d_pack_cluster_off.As<uint32_t>(), s->d_pack_angles.As<float>(),
                                desc->angle_count, scale_to_grid, r_px, gridRes, s->d_pack_metas.As<Meta>()};
    dev::Launch(st, V, km, 128);
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    s->h_pack_metas.resize(V);
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(s->h_pack_metas.data(), s->d_pack_metas.ptr, meta_bytes, st),
                           "cudaMemcpyAsync(s->h_pack_metas.data(), s->d_pack_metas.ptr, meta_bytes, "
                           "cudaMemcpyDeviceToHost, s->stream)") ||
        !Sync(s))
        return 0;

    // Offsets in variant order, summed in 64 bits: a total beyond the 32-bit
    // word offsets of the metas is refused rather than wrapped.
    uint64_t raw_total = 0, dil_total = 0;
    uint32_t max_rows = 0, max_words = 0;
    for (Meta& m : s->h_pack_metas) {
        if (m.raw_words_per_row != 0 && m.words_per_row != 0 && m.raw_h > 0 && m.dilated_h > 0) {
            m.raw_word_offset = uint32_t(raw_total);
            m.mask_word_offset = uint32_t(dil_total);
            raw_total += uint64_t(m.raw_words_per_row) * uint64_t(m.raw_h);
            dil_total += uint64_t(m.words_per_row) * uint64_t(m.dilated_h);
            if (raw_total > 0xFFFFFFFFull || dil_total > 0xFFFFFFFFull) {
                s->h_pack_metas.clear();
                s->pack_num_clusters = 0;
                s->pack_num_angles = 0;
                return 0;
            }
            max_rows = std::max<uint32_t>(max_rows, uint32_t(m.raw_h));
            max_words = std::max<uint32_t>(max_words, m.words_per_row * uint32_t(m.dilated_h));
        } else {
            m.raw_word_offset = 0;
            m.mask_word_offset = 0;
        }
    }
    s->pack_num_clusters = desc->cluster_count;
    s->pack_num_angles = desc->angle_count;
    std::memcpy(metas, s->h_pack_metas.data(), meta_bytes);
    *maskWordCount = uint32_t(dil_total);
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyH2D(s->d_pack_metas.ptr, s->h_pack_metas.data(), meta_bytes, st),
                           "cudaMemcpyAsync(s->d_pack_metas.ptr, s->h_pack_metas.data(), meta_bytes, "
                           "cudaMemcpyHostToDevice, s->stream)"))
        return 0;
    if (raw_total == 0 && dil_total == 0) return Sync(s) ? 1 : 0;

    const uint64_t raw_bytes = raw_total * 4ull, dil_bytes = dil_total * 4ull;
    if (!s->d_pack_raw_masks.Resize(raw_bytes, st) || !s->d_pack_dilated_masks.Resize(dil_bytes, st)) return 0;
    if (!SLIMCUDA_CHECK_AS(dev::Memset(s->d_pack_raw_masks.ptr, 0, raw_bytes, st),
                           "cudaMemsetAsync(s->d_pack_raw_masks.ptr, 0, raw_bytes, s->stream)") ||
        !SLIMCUDA_CHECK_AS(dev::Memset(s->d_pack_dilated_masks.ptr, 0, dil_bytes, st),
                           "cudaMemsetAsync(s->d_pack_dilated_masks.ptr, 0, dil_bytes, s->stream)"))
        return 0;
    if (uint64_t(V) * max_rows > 0xFFFFFFFFull || uint64_t(V) * max_words > 0xFFFFFFFFull) return 0;
    K_PackRasterizeScanlines kr{s->d_pack_contour_pts.As<float>(), s->d_pack_ring_off.As<uint32_t>(),
                                s->d_pack_cluster_off.As<uint32_t>(), s->d_pack_angles.As<float>(), scale_to_grid,
                                s->d_pack_metas.As<Meta>(), max_rows, s->d_pack_raw_masks.As<uint32_t>()};
    dev::Launch(st, V * max_rows, kr, 128);
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    K_PackDilateMasks kd{s->d_pack_metas.As<Meta>(), max_words, r_px, s->d_pack_raw_masks.As<uint32_t>(),
                         s->d_pack_dilated_masks.As<uint32_t>()};
    dev::Launch(st, V * max_words, kd, 256);
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    return Sync(s) ? 1 : 0;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_PackReadbackDilatedMasks(SlimCudaSession session, uint32_t* words,
                                                           uint32_t wordCount) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (words == nullptr) return 0;
    if (wordCount == 0) return 1;
    if (s->d_pack_dilated_masks.ptr == nullptr || s->d_pack_dilated_masks.bytes < 4ull * wordCount) return 0;
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(words, s->d_pack_dilated_masks.ptr, size_t(wordCount) * 4, s->stream),
                           "cudaMemcpyAsync(out_words_u32, s->d_pack_dilated_masks.ptr, "
                           "static_cast<size_t>(word_count) * sizeof(uint32_t), cudaMemcpyDeviceToHost, s->stream)"))
        return 0;
    return Sync(s) ? 1 : 0;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_PackFindBestPlacement(SlimCudaSession session, uint32_t clusterIndex,
                                                        int32_t coarseStep, ComputePackPlacement* out) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (s->pack_side < 1 || s->pack_side > 4096 || out == nullptr || s->d_pack_canvas.ptr == nullptr ||
        s->d_pack_dilated_masks.ptr == nullptr || clusterIndex >= s->pack_num_clusters ||
        s->pack_num_angles == 0 || s->pack_num_angles > 4096)
        return 0;
    out->x = -1;
    out->y = -1;
    out->score = 1000000000;
    out->variant_index = -1;
    out->found = 0;
    std::memset(out->_pad0, 0, sizeof(out->_pad0));
    dev::Stream st = s->stream;
    if (!s->d_pack_best_cand.Resize(8, st)) return 0;
    const unsigned long long kSentinel = host::kPackSentinel;
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyH2D(s->d_pack_best_cand.ptr, &kSentinel, sizeof(kSentinel), st),
                           "cudaMemcpyAsync(s->d_pack_best_cand.ptr, &kSentinel, sizeof(unsigned long long), "
                           "cudaMemcpyHostToDevice, s->stream)"))
        return 0;
    const int32_t step = coarseStep < 2 ? 1 : coarseStep;
    const uint32_t n = uint32_t((s->pack_side + step - 1) / step);
    K_PackFindBestPlacement k{s->d_pack_canvas.As<uint32_t>(), s->pack_side, s->pack_u32_wpr,
                              s->d_pack_metas.As<Meta>(), s->d_pack_dilated_masks.As<uint32_t>(), clusterIndex,
                              s->pack_num_angles, step, n, s->d_pack_best_cand.As<unsigned long long>(), 0};
    for (const host::PackSearchLaunch& l : host::PackSearchLaunches(host::PackSearchBodyCount(n, s->pack_num_angles))) {
        k.first = l.first;
        dev::Launch(st, l.count, k, 256);
        if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    }
    unsigned long long h_best = 0;
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(&h_best, s->d_pack_best_cand.ptr, sizeof(h_best), st),
                           "cudaMemcpyAsync(&h_best, s->d_pack_best_cand.ptr, sizeof(unsigned long long), "
                           "cudaMemcpyDeviceToHost, s->stream)") ||
        !Sync(s))
        return 0;
    if (h_best == kSentinel) return 1;
    const host::PackKeyParts p = host::UnpackSearchKey(h_best);
    out->x = p.x;
    out->y = p.y;
    out->score = p.score;
    out->variant_index = int32_t(uint32_t(p.angle) + clusterIndex * s->pack_num_angles);
    out->found = 1;
    return 1;
}

PLYRA_GPU_EXPORT int32_t SlimCuda_PackStampVariant(SlimCudaSession session, uint32_t variantIndex, int32_t x,
                                                   int32_t y, bool unstamp) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (s->pack_side <= 0 || s->d_pack_canvas.ptr == nullptr || s->d_pack_dilated_masks.ptr == nullptr ||
        variantIndex >= s->h_pack_metas.size())
        return 0;
    const Meta& m = s->h_pack_metas[variantIndex];
    if (m.words_per_row == 0 || m.dilated_w <= 0 || m.dilated_h <= 0 || x < 0 || y < 0 ||
        int64_t(x) + m.dilated_w > s->pack_side || int64_t(y) + m.dilated_h > s->pack_side)
        return 0;
    K_PackStampVariant k{s->d_pack_canvas.As<uint32_t>(), s->pack_u32_wpr,
                         s->d_pack_dilated_masks.As<uint32_t>() + m.mask_word_offset, m.words_per_row, x, y, unstamp};
    dev::Launch(s->stream, m.words_per_row * uint32_t(m.dilated_h), k, 256);
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    return Sync(s) ? 1 : 0;
}

}  // extern "C"
