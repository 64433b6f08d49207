// Placements of the GPU library's packing canvas against the OpenGL
// session (llvmpipe here) and the packer's CPU bit canvas, on the same
// contours: a run of find-best-placement and stamp steps gives the same
// placements (position, score, variant) and the same canvas words in all
// three, at the exhaustive step and at a coarse one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

#include "core/compute/gl_compute_context.h"
#include "core/compute/opengl_compute_session.h"
#include "core/packing/bit_canvas.h"
#include "core/packing/pack_gpu_variants.h"
#include "tests/core/src/cuda/gpu_library_under_test.h"
#include "tests/core/src/cuda/gpu_pack_contours.h"

using namespace plyra_gpu_test;
using vesk_uv::compute::ComputePackContoursDesc;
using vesk_uv::compute::ComputePackPlacement;
using vesk_uv::compute::ComputePackVariantMeta;
using vesk_uv::packing::BitCanvas2D;

namespace {

// The mask of one meta as a CPU bit canvas (32-bit word 2k is the low half
// of 64-bit word k).
BitCanvas2D MaskOf(const ComputePackVariantMeta& m, const std::vector<uint32_t>& words) {
    BitCanvas2D b = BitCanvas2D::Zero(m.dilated_w, m.dilated_h);
    for (int y = 0; y < m.dilated_h; ++y)
        for (uint32_t k = 0; k < m.words_per_row; ++k) {
            const uint64_t w = words[m.mask_word_offset + size_t(y) * m.words_per_row + k];
            b.bits[size_t(y) * b.strideWords + k / 2] |= (k % 2) ? (w << 32) : w;
        }
    b.ComputeRowSpans();
    return b;
}

// The CPU canvas in the sessions' word layout.
std::vector<uint32_t> CanvasWords(const BitCanvas2D& c, uint32_t wpr) {
    std::vector<uint32_t> out(size_t(c.height) * wpr, 0u);
    for (int y = 0; y < c.height; ++y)
        for (uint32_t k = 0; k < wpr; ++k) {
            const uint64_t w = size_t(k / 2) < size_t(c.strideWords) ? c.bits[size_t(y) * c.strideWords + k / 2] : 0;
            out[size_t(y) * wpr + k] = uint32_t((k % 2) ? (w >> 32) : w);
        }
    return out;
}

// Best free place on the CPU canvas by the search rule of the GPU
// sessions: every free point of the step lattice refines over the window of
// step - 1 pixels around it (strictly better scores only, row by row), and
// the smallest (score, y, x, angle) of all wins; score = (115 y) / 100 + x.
ComputePackPlacement CpuBest(const BitCanvas2D& canvas, const std::vector<ComputePackVariantMeta>& metas,
                             const std::vector<BitCanvas2D>& masks, uint32_t cluster, uint32_t angles, int step) {
    ComputePackPlacement best{-1, -1, 1000000000, -1, 0, {0, 0, 0}};
    std::tuple<int, int, int, int> key{1 << 30, 0, 0, 0};
    const int side = canvas.width;
    for (uint32_t a = 0; a < angles; ++a) {
        const uint32_t v = cluster * angles + a;
        const ComputePackVariantMeta& m = metas[v];
        if (m.words_per_row == 0 || m.dilated_w > side || m.dilated_h > side) continue;
        for (int py = 0; py <= side - m.dilated_h; py += step)
            for (int px = 0; px <= side - m.dilated_w; px += step) {
                if (canvas.TestCollision(masks[v], px, py)) continue;
                int bx = px, by = py, bs = (115 * py) / 100 + px;
                for (int ry = std::max(0, py - (step - 1)); ry <= std::min(side - m.dilated_h, py + step - 1); ++ry)
                    for (int rx = std::max(0, px - (step - 1)); rx <= std::min(side - m.dilated_w, px + step - 1); ++rx) {
                        const int sc = (115 * ry) / 100 + rx;
                        if (sc < bs && !canvas.TestCollision(masks[v], rx, ry)) {
                            bs = sc;
                            bx = rx;
                            by = ry;
                        }
                    }
                const std::tuple<int, int, int, int> k{bs, by, bx, int(a)};
                if (k >= key) continue;
                key = k;
                best = {bx, by, bs, int(v), 1, {0, 0, 0}};
            }
    }
    return best;
}

auto Tie(const ComputePackPlacement& p) { return std::make_tuple(int(p.found), p.x, p.y, p.score, p.variant_index); }

}  // namespace

TEST(GpuPackBackends, PlacementsAndCanvasesMatchTheCpuAndOpenGL) {
    GPU_LIBRARY_OR_SKIP();
    const auto& L = Lib();
    const bool haveGl = vesk_uv::compute::gl::GLComputeContext::Instance().initialized;
    const Contours c = MixedShapes(1.0f, {0.0f, float(std::numbers::pi / 2), 0.4f});
    const ComputePackContoursDesc d = c.Desc();
    const uint32_t A = d.angle_count, V = d.cluster_count * A;
    constexpr int S = 160, kPadding = 4;
    for (int step : {1, 3}) {
        SCOPED_TRACE(step);
        Session s;
        std::vector<ComputePackVariantMeta> lm(V), cm, gm;
        uint32_t words = 0;
        ASSERT_EQ(L.SlimCuda_PackRasterizeAndDilate(s, &d, 1.0, S, kPadding, lm.data(), V, &words), 1);
        ASSERT_EQ(L.SlimCuda_PackInitCanvas(s, S), 1);
        std::vector<uint32_t> cw;
        ASSERT_TRUE(vesk_uv::packing::CpuPackRasterizeAndDilate(d, 1.0, S, kPadding, cm, cw));
        std::vector<BitCanvas2D> masks;
        for (const ComputePackVariantMeta& m : cm) masks.push_back(MaskOf(m, cw));
        BitCanvas2D cpu = BitCanvas2D::Zero(S, S);
        vesk_uv::compute::OpenGLComputeSession gl;
        std::vector<uint32_t> gw;
        if (haveGl) {
            ASSERT_TRUE(gl.PackRasterizeAndDilate(d, 1.0, S, kPadding, gm, &gw));
            ASSERT_TRUE(gl.PackInitCanvas(S));
        }
        const uint32_t wpr = uint32_t(2 * BitCanvas2D::StrideFor(S));
        int placed = 0;
        // Every cluster in turn, eight times: the canvas fills up and the
        // last ones find no place.
        const int total = 8 * int(d.cluster_count);
        for (uint32_t round = 0; round < uint32_t(total); ++round) {
            const uint32_t k = round % d.cluster_count;
            SCOPED_TRACE(round);
            ComputePackPlacement lp{};
            ASSERT_EQ(L.SlimCuda_PackFindBestPlacement(s, k, step, &lp), 1);
            const ComputePackPlacement cp = CpuBest(cpu, cm, masks, k, A, step);
            EXPECT_EQ(Tie(lp), Tie(cp));
            if (haveGl) {
                ComputePackPlacement gp{};
                ASSERT_TRUE(gl.PackFindBestPlacement(k, step, gp));
                EXPECT_EQ(Tie(gp), Tie(lp));
            }
            if (!lp.found) continue;
            ++placed;
            ASSERT_EQ(L.SlimCuda_PackStampVariant(s, uint32_t(lp.variant_index), lp.x, lp.y, false), 1);
            cpu.Stamp(masks[size_t(lp.variant_index)], lp.x, lp.y);
            if (haveGl) {
                ASSERT_TRUE(gl.PackStampVariant(uint32_t(lp.variant_index), lp.x, lp.y, false));
            }
        }
        std::vector<uint32_t> lc(size_t(S) * wpr);
        ASSERT_EQ(L.SlimCuda_PackReadbackCanvas(s, lc.data(), lc.size()), 1);
        EXPECT_EQ(lc, CanvasWords(cpu, wpr));
        if (haveGl) {
            ASSERT_EQ(gl.packCanvasWpr, wpr);
            std::vector<uint32_t> gc(lc.size());
            ASSERT_TRUE(gl.PackReadbackCanvas(gc.data(), gc.size()));
            EXPECT_EQ(gc, lc);
        }
        EXPECT_GE(placed, int(d.cluster_count) * 2) << "the fixture leaves room for two rounds";
        EXPECT_LT(placed, total) << "the canvas must run out of room";
    }
    if (!haveGl) GTEST_SKIP() << "compared with the CPU canvas only: no OpenGL context";
}
