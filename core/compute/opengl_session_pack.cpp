// Packing canvas of the OpenGL session: a square bit canvas (rows of whole
// 64-bit words, bit x % 32 of u32 word x / 32 per pixel), the variants'
// raw and dilated masks, the coarse-to-fine placement search and stamping.

#include <algorithm>
#include <cmath>

#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

namespace {

// Value of an unsuccessful search: position and variant are -1 and the found flag is 0.
constexpr ComputePackPlacement kNotFound{-1, -1, 1000000000, -1, 0, {0, 0, 0}};

// Rounds a row up to whole 64-bit words and then to a multiple of four of them, so the result is a
// multiple of eight u32 words. A side of 1000 needs 16 such words and gives 32; a side of 1100
// needs 18, is rounded to 20 and gives 40.
uint32_t WordsPerRow(int32_t side) {
    const uint32_t words64 = (uint32_t(side) + 63) / 64;
    return 2 * ((words64 + 3) / 4 * 4);
}

// A buffer without storage counts as cleared. The result comes from glGetError, which also reports
// errors raised earlier, so callers drain the error queue first or a stale error would look like a
// failed clear.
bool ClearWords(const GlProcs& p, GlBuffer& b) {
    if (b.id == 0) return true;
    const uint32_t zero = 0;
    p.glClearNamedBufferData(b.id, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    return p.glGetError() == GL_NO_ERROR;
}

// Needs a current context. The side and row width are recorded only after the buffer has been
// sized and zeroed, since the other canvas methods compute their sizes from these two fields.
bool InitCanvas(const GlProcs& p, OpenGLComputeSession& s, int32_t side) {
    if (side <= 0) return false;
    const uint32_t wpr = WordsPerRow(side);
    while (p.glGetError() != GL_NO_ERROR) {
    }
    if (!s.packCanvas.Resize(p, uint64_t(side) * wpr * 4) || !ClearWords(p, s.packCanvas)) return false;
    s.packCanvasSide = side;
    s.packCanvasWpr = wpr;
    return true;
}

}  // namespace

// Starts an empty canvas, dropping whatever was stamped before.
bool OpenGLComputeSession::PackInitCanvas(int32_t side) {
    if (side <= 0) return false;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    return scope.ok() && InitCanvas(ctx.procs, *this, side);
}

// Zeroes the bits but keeps the side and row width, so an existing canvas is required.
bool OpenGLComputeSession::PackClearCanvas() {
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok() || packCanvasSide < 1 || packCanvas.id == 0) return false;
    while (ctx.procs.glGetError() != GL_NO_ERROR) {
    }
    return ClearWords(ctx.procs, packCanvas);
}

// Replaces the whole canvas. The words must use the padded row layout of WordsPerRow: a side of
// 1000 takes 1000 * 32 = 32000 words. A shorter array is refused, and words beyond that total are
// ignored.
bool OpenGLComputeSession::PackUploadCanvas(const uint32_t* words, uint64_t wordCount) {
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    const uint64_t total = uint64_t(std::max(packCanvasSide, 0)) * packCanvasWpr;
    if (!scope.ok() || words == nullptr || packCanvas.id == 0 || packCanvasSide < 1 || wordCount < total) return false;
    return staging.UploadTo(ctx.procs, packCanvas, words, total * 4);
}

// Counterpart of PackUploadCanvas with the same layout, row padding included, so what is read here
// can be uploaded again unchanged.
bool OpenGLComputeSession::PackReadbackCanvas(uint32_t* words, uint64_t wordCount) {
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    const uint64_t total = uint64_t(std::max(packCanvasSide, 0)) * packCanvasWpr;
    if (!scope.ok() || words == nullptr || packCanvas.id == 0 || packCanvasSide < 1 || wordCount < total) return false;
    return staging.DownloadFrom(ctx.procs, packCanvas, words, total * 4);
}

// Builds a mask for every pair of cluster and angle. The first pass measures the variants, the
// host then lays the masks out back to back, and two more passes fill the raw masks and grow them.
// The dilated masks and metas stay in the session, where PackFindBestPlacement and
// PackStampVariant use them, so this has to run before either.
bool OpenGLComputeSession::PackRasterizeAndDilate(const ComputePackContoursDesc& desc, double unitsToGrid,
                                                  int32_t gridRes, int32_t paddingPx,
                                                  std::vector<ComputePackVariantMeta>& metas,
                                                  std::vector<uint32_t>* dilatedMasks) {
    metas.clear();
    // Written as a negated comparison so that a NaN scale is refused too.
    if (gridRes <= 0 || !(unitsToGrid > 0.0) || desc.cluster_count == 0 || desc.ring_count == 0 ||
        desc.point_count == 0 || desc.angle_count == 0 || desc.contour_points_xy == nullptr ||
        desc.contour_ring_offsets == nullptr || desc.cluster_ring_offsets == nullptr ||
        desc.allowed_angles_rad == nullptr)
        return false;
    // The offsets must stay inside the arrays the shaders walk.
    for (uint32_t c = 0; c < desc.cluster_count; ++c)
        if (desc.cluster_ring_offsets[c + 1] < desc.cluster_ring_offsets[c]) return false;
    // With the offsets shown to be non-decreasing, checking the last one bounds all of them.
    if (desc.cluster_ring_offsets[desc.cluster_count] > desc.ring_count) return false;
    for (uint32_t r = 0; r < desc.ring_count; ++r)
        if (desc.contour_ring_offsets[r + 1] < desc.contour_ring_offsets[r]) return false;
    if (desc.contour_ring_offsets[desc.ring_count] > desc.point_count) return false;
    const uint64_t variants64 = uint64_t(desc.cluster_count) * desc.angle_count;
    // Variant indices are 32-bit: 65536 clusters with 65536 angles would already be one too many.
    if (variants64 > 0xFFFFFFFFull) return false;
    const uint32_t V = uint32_t(variants64);

    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return false;
    const GlProcs& p = ctx.procs;
    // A canvas of the right side keeps its contents here; one of another side is replaced by an
    // empty canvas.
    if ((packCanvasSide != gridRes || packCanvas.id == 0) && !InitCanvas(p, *this, gridRes)) return false;
    const uint32_t bbox = Program(p, "pack_bbox.comp");
    const uint32_t raster = Program(p, "pack_rasterize.comp");
    const uint32_t dilate = Program(p, "pack_dilate.comp");
    if (bbox == 0 || raster == 0 || dilate == 0) return false;
    // The dilated masks are the ones both searched with and stamped, so each of two neighbours
    // contributes half of the padding. A padding of 8 gives a radius of 4 and 5 gives 2, while 3
    // or less, zero included, still gives 1.
    const int32_t r = paddingPx > 3 ? paddingPx / 2 : 1;
    const double scale = double(gridRes) * unitsToGrid;
    // One cosine and sine pair of doubles per angle, which is the 16 bytes per angle uploaded
    // below.
    std::vector<double> cosSin(size_t(desc.angle_count) * 2);
    for (uint32_t a = 0; a < desc.angle_count; ++a) {
        const double ang = double(desc.allowed_angles_rad[a]);
        cosSin[2 * a] = std::cos(ang);
        cosSin[2 * a + 1] = std::sin(ang);
    }
    if (!staging.UploadTo(p, packContourPts, desc.contour_points_xy, uint64_t(desc.point_count) * 8) ||
        !staging.UploadTo(p, packRingOff, desc.contour_ring_offsets, (uint64_t(desc.ring_count) + 1) * 4) ||
        !staging.UploadTo(p, packClusterOff, desc.cluster_ring_offsets, (uint64_t(desc.cluster_count) + 1) * 4) ||
        !staging.UploadTo(p, packCosSin, cosSin.data(), uint64_t(desc.angle_count) * 16) ||
        !packMetas.Resize(p, uint64_t(V) * sizeof(ComputePackVariantMeta)))
        return false;

    RunPass(p, bbox, {&packContourPts, &packRingOff, &packClusterOff, &packCosSin, &packMetas},
            {Uu("u_num_clusters", desc.cluster_count), Uu("u_num_angles", desc.angle_count),
             Ud("u_scale_to_grid", scale), Ui("u_grid_res", gridRes), Ui("u_r_px", r)},
            V, 128);

    // The host copy outlives this call, because PackStampVariant reads mask offsets and sizes from
    // it.
    packMetasHost.resize(V);
    if (!staging.DownloadFrom(p, packMetas, packMetasHost.data(), uint64_t(V) * sizeof(ComputePackVariantMeta)))
        return false;
    // Running sums place each mask right after the previous one: a first raw mask of 4 words by 10
    // rows puts the next at word 40. Variants with an empty mask take no space and get offset 0.
    uint64_t rawTotal = 0, maskTotal = 0;
    for (ComputePackVariantMeta& m : packMetasHost) {
        if (m.raw_words_per_row != 0 && m.words_per_row != 0 && m.raw_h >= 1 && m.dilated_h >= 1) {
            m.raw_word_offset = uint32_t(rawTotal);
            m.mask_word_offset = uint32_t(maskTotal);
            rawTotal += uint64_t(m.raw_words_per_row) * uint32_t(m.raw_h);
            maskTotal += uint64_t(m.words_per_row) * uint32_t(m.dilated_h);
        } else {
            m.raw_word_offset = 0;
            m.mask_word_offset = 0;
        }
    }
    // The sums only grow, so if the final totals fit in 32 bits, every offset narrowed in the loop
    // did as well.
    if (rawTotal > 0xFFFFFFFFull || maskTotal > 0xFFFFFFFFull) return false;
    packNumClusters = desc.cluster_count;
    packNumAngles = desc.angle_count;
    // The shaders take the mask offsets from this buffer, so the completed metas must go back
    // before rasterizing.
    if (!staging.UploadTo(p, packMetas, packMetasHost.data(), uint64_t(V) * sizeof(ComputePackVariantMeta)))
        return false;
    metas = packMetasHost;
    // Nothing to draw is still a success: the caller gets the metas and an empty mask list.
    if (rawTotal == 0 || maskTotal == 0) {
        if (dilatedMasks) dilatedMasks->clear();
        return true;
    }
    // Empties the error queue so that the clears below report only their own errors.
    while (p.glGetError() != GL_NO_ERROR) {
    }
    if (!packRawMasks.Resize(p, rawTotal * 4) || !packDilatedMasks.Resize(p, maskTotal * 4) ||
        !ClearWords(p, packRawMasks) || !ClearWords(p, packDilatedMasks)) {
        metas.clear();
        return false;
    }

    UsePass(p, raster, {&packContourPts, &packRingOff, &packClusterOff, &packCosSin, &packMetas, &packRawMasks},
            {Uu("u_total_variants", V), Uu("u_num_angles", desc.angle_count), Ud("u_scale_to_grid", scale)});
    Dispatch1DGrid2D(p, raster, V);
    // The dilation reads the raw masks written by this dispatch and must see them complete.
    StorageBarrier(p);

    UsePass(p, dilate, {&packMetas, &packRawMasks, &packDilatedMasks}, {Uu("u_total_variants", V), Ui("u_r_px", r)});
    Dispatch1DGrid2D(p, dilate, V);
    StorageBarrier(p);

    // The download is optional, as searching and stamping work from the GPU copy.
    if (dilatedMasks) {
        dilatedMasks->resize(size_t(maskTotal));
        if (!staging.DownloadFrom(p, packDilatedMasks, dilatedMasks->data(), maskTotal * 4)) {
            metas.clear();
            dilatedMasks->clear();
            return false;
        }
    }
    return true;
}

// Tests the cluster at all its angles on a grid of canvas positions coarseStep apart. False means
// the search could not run; true with the found flag at 0 means it ran and nothing fitted. The
// canvas is only examined, so the caller still has to stamp the result.
bool OpenGLComputeSession::PackFindBestPlacement(uint32_t clusterIndex, int32_t coarseStep,
                                                 ComputePackPlacement& out) {
    out = kNotFound;
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok() || packCanvas.id == 0 || packCanvasSide < 1 || packDilatedMasks.id == 0 ||
        clusterIndex >= packNumClusters || packNumAngles == 0)
        return false;
    const GlProcs& p = ctx.procs;
    const uint32_t find = Program(p, "pack_find_best.comp");
    const uint32_t reduce = Program(p, "pack_reduce_best.comp");
    if (find == 0 || reduce == 0) return false;
    while (p.glGetError() != GL_NO_ERROR) {
    }
    // All bits set stands for no score yet and is the largest unsigned value. The same value in
    // the reduced result means no placement.
    const uint32_t none = 0xFFFFFFFFu;
    if (!packBestScore.Resize(p, 4)) return false;
    p.glClearNamedBufferData(packBestScore.id, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &none);
    if (p.glGetError() != GL_NO_ERROR) return false;
    const uint32_t step = uint32_t(std::max(coarseStep, 1));
    // A side of 1000 with a step of 4 has 250 cells per axis, covered by 16 groups of 16. With 8
    // angles that makes 8 * 16 * 16 = 2048 groups, each with its own 16-byte record in packWgBest.
    const uint32_t cells = CeilDivU(uint32_t(packCanvasSide), step);
    const uint32_t G = CeilDivU(cells, 16);
    const uint64_t groups = uint64_t(packNumAngles) * G * G;
    const GLComputeContext& c = ctx;
    // Angles form the third dispatch dimension, so their number must respect the device limit for
    // it.
    if (c.maxComputeWorkGroupCount[2] > 0 && packNumAngles > uint32_t(c.maxComputeWorkGroupCount[2])) return false;
    if (!packWgBest.Resize(p, groups * 16) || !packBestOut.Resize(p, 16)) return false;

    UsePass(p, find, {&packMetas, &packDilatedMasks, &packCanvas, &packBestScore, &packWgBest},
            {Uu("u_cluster_idx", clusterIndex), Uu("u_num_angles", packNumAngles), Ui("u_grid_res", packCanvasSide),
             Uu("u_canvas_u32_wpr", packCanvasWpr), Ui("u_coarse_step", int32_t(step))});
    p.glDispatchCompute(G, G, packNumAngles);
    StorageBarrier(p);

    // A single work group reduces the per-group records to one of four words: score, y, x and
    // angle.
    UsePass(p, reduce, {&packWgBest, &packBestOut}, {Uu("u_count", uint32_t(groups))});
    p.glDispatchCompute(1, 1, 1);
    // The buffer update bit is needed because the result is read back through a buffer transfer,
    // not by another shader.
    p.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    uint32_t best[4] = {};
    if (!staging.DownloadFrom(p, packBestOut, best, 16)) return false;
    if (best[0] == 0xFFFFFFFFu) return true;
    // Variants are numbered cluster by cluster: cluster 3 with 8 angles and best angle 5 gives 3 *
    // 8 + 5 = 29. PackStampVariant expects this same index.
    if (best[3] < packNumAngles) {
        out.x = int32_t(best[2]);
        out.y = int32_t(best[1]);
        out.score = int32_t(best[0]);
        out.variant_index = int32_t(clusterIndex * packNumAngles + best[3]);
        out.found = 1;
    }
    return true;
}

// Writes the dilated mask of a variant into the canvas with its corner at x, y, or takes it out
// again when unstamp is set. The index refers to the metas of the latest PackRasterizeAndDilate
// call.
bool OpenGLComputeSession::PackStampVariant(uint32_t variantIndex, int32_t x, int32_t y, bool unstamp) {
    GLComputeContext& ctx = GLComputeContext::Instance();
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok() || packCanvas.id == 0 || packCanvasSide < 1 || packDilatedMasks.id == 0 ||
        variantIndex >= packMetasHost.size())
        return false;
    const ComputePackVariantMeta& m = packMetasHost[variantIndex];
    // The side is held in 64 bits and the sums below are too, so a large x or y cannot wrap around
    // and pass the test. The mask has to lie wholly inside: on a side of 1000, a mask 100 wide may
    // start at 900 but not at 901.
    const int64_t S = packCanvasSide;
    if (m.words_per_row == 0 || m.dilated_w <= 0 || m.dilated_h <= 0 || x < 0 || y < 0 ||
        int64_t(x) + m.dilated_w > S || int64_t(y) + m.dilated_h > S)
        return false;
    const GlProcs& p = ctx.procs;
    const uint32_t prog = Program(p, "pack_stamp.comp");
    if (prog == 0) return false;
    // The pass covers one item per mask word, rows times words per row.
    RunPass(p, prog, {&packDilatedMasks, &packCanvas},
            {Uu("u_mask_word_offset", m.mask_word_offset), Uu("u_mask_wpr", m.words_per_row),
             Uu("u_dil_h", uint32_t(m.dilated_h)), Uu("u_canvas_u32_wpr", packCanvasWpr), Ui("u_gx", x),
             Ui("u_gy", y), Uu("u_unstamp", unstamp ? 1u : 0u)},
            uint32_t(m.dilated_h) * m.words_per_row);
    return true;
}

}  // namespace vesk_uv::compute
