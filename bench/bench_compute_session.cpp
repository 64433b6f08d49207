// The solver, measure and packing ops of `plyra_bench compute` on the
// OpenGL compute session beside their CPU references:
//   tutte/solve: the session's mean-value Tutte system, pins on the
//     boundary, against Eigen SimplicialLDLT on the same system
//     (tutte_err: largest difference over the layout extent; solve_err:
//     relative L2 error);
//   lscm: two pins per island, against Eigen SimplicialLDLT on the conformal
//     energy (largest difference over the extent);
//   distortion: against EvaluateMeshDistortionAndFlips (percentage points;
//     agreement also needs equal flip counts);
//   pack: rasterised and dilated masks of the islands' outlines at three
//     angles against the packer's CPU rasteriser (differing words).

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench/bench_compute_session.h"
#include "bench/bench_registry.h"
#include "core/compute/opengl_compute_session.h"
#include "core/packing/pack_gpu_variants.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "tests/support/compute_meshes.h"
#include "tests/support/mesh_builders.h"

namespace plyra::bench {

namespace {

using vesk_uv::compute::ComputeMeshDesc;
using vesk_uv::compute::OpenGLComputeSession;
using plyra::test::ComputeMesh;

using Triplets = std::vector<Eigen::Triplet<double>>;

// The session's regularised mean-value edge weights of one triangle, for
// edges (0,1), (1,2), (2,0).
void TutteWeights(const ComputeMesh& m, uint32_t t, double w[3]) {
    w[0] = w[1] = w[2] = 0.01;
    const double a = m.ix00[t], b = m.ix01[t], c = m.ix10[t], d = m.ix11[t];
    const double det = a * d - b * c;
    if (!std::isfinite(det) || std::abs(det) <= 1e-24 || !(m.area[t] > 0.f)) return;
    const double p1x = d / det, p1y = -c / det, p2x = -b / det, p2y = a / det;
    const double e12x = p2x - p1x, e12y = p2y - p1y;
    const double l01 = std::max(std::hypot(p1x, p1y), 1e-8), l02 = std::max(std::hypot(p2x, p2y), 1e-8),
                 l12 = std::max(std::hypot(e12x, e12y), 1e-8);
    const double area2 = std::max(1e-12 * (l01 * l01 + l02 * l02 + l12 * l12), std::abs(p1x * p2y - p1y * p2x));
    const double th0 = std::clamp((l01 * l02 - (p1x * p2x + p1y * p2y)) / area2, 0.1, 10.0);
    const double th1 = std::clamp((l01 * l12 + (p1x * e12x + p1y * e12y)) / area2, 0.1, 10.0);
    const double th2 = std::clamp((l12 * l02 - (e12x * p2x + e12y * p2y)) / area2, 0.1, 10.0);
    const double mean = (l01 + l02 + l12) / 3.0;
    const double raw[3] = {0.5 * (th0 + th1) * std::clamp(mean / l01, 0.1, 10.0),
                           0.5 * (th1 + th2) * std::clamp(mean / l12, 0.1, 10.0),
                           0.5 * (th2 + th0) * std::clamp(mean / l02, 0.1, 10.0)};
    for (int k = 0; k < 3; ++k) w[k] = std::max(0.05, 0.90 * raw[k] + 0.10);
}

std::vector<uint8_t> BoundaryPins(const ComputeMesh& m) {
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int k = 0; k < 3; ++k) uses[{std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])}]++;
    }
    std::vector<uint8_t> pins(m.V(), 0);
    for (const auto& [e, n] : uses)
        if (n == 1) pins[e.first] = pins[e.second] = 3;
    return pins;
}

// Free unknowns of a per-wedge pin mask (bit `bit`), numbered in order.
std::vector<int> FreeIndex(const std::vector<uint8_t>& pins, uint8_t bit, int& count) {
    std::vector<int> idx(pins.size(), -1);
    count = 0;
    for (size_t i = 0; i < pins.size(); ++i)
        if (!(pins[i] & bit)) idx[i] = count++;
    return idx;
}

bool SolveLdlt(int n, const Triplets& trip, const Eigen::VectorXd& rhs, Eigen::VectorXd& x) {
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(trip.begin(), trip.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(A);
    if (ldlt.info() != Eigen::Success) return false;
    x = ldlt.solve(rhs);
    return ldlt.info() == Eigen::Success;
}

// Tutte on the CPU: the same weights, each axis with its pins fixed.
bool CpuTutte(const ComputeMesh& m, const std::vector<uint8_t>& pins, std::vector<double>& u, std::vector<double>& v) {
    int n = 0;
    const std::vector<int> idx = FreeIndex(pins, 1, n);
    if (n == 0) return true;
    Triplets trip;
    Eigen::VectorXd bu = Eigen::VectorXd::Zero(n), bv = Eigen::VectorXd::Zero(n);
    for (uint32_t t = 0; t < m.T(); ++t) {
        double w[3];
        TutteWeights(m, t, w);
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = c[k], b = c[(k + 1) % 3];
            if (a == b) continue;
            for (auto [i, j] : {std::pair{a, b}, std::pair{b, a}}) {
                if (idx[i] < 0) continue;
                trip.emplace_back(idx[i], idx[i], w[k]);
                if (idx[j] >= 0) trip.emplace_back(idx[i], idx[j], -w[k]);
                else bu[idx[i]] += w[k] * u[j], bv[idx[i]] += w[k] * v[j];
            }
        }
    }
    Eigen::VectorXd xu, xv;
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(trip.begin(), trip.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(A);
    if (ldlt.info() != Eigen::Success) return false;
    xu = ldlt.solve(bu);
    xv = ldlt.solve(bv);
    for (size_t i = 0; i < idx.size(); ++i)
        if (idx[i] >= 0) u[i] = xu[idx[i]], v[i] = xv[idx[i]];
    return true;
}

// LSCM on the CPU: Dirichlet energy minus the signed area term over u and
// v together, pinned unknowns fixed.
bool CpuLscm(const ComputeMesh& m, const std::vector<uint8_t>& pins, std::vector<double>& u, std::vector<double>& v) {
    const size_t V = m.V();
    std::vector<uint8_t> both(2 * V);
    std::vector<double> x(2 * V);
    for (size_t i = 0; i < V; ++i)
        both[i] = pins[i] & 1 ? 1 : 0, both[V + i] = pins[i] & 2 ? 1 : 0, x[i] = u[i], x[V + i] = v[i];
    int n = 0;
    const std::vector<int> idx = FreeIndex(both, 1, n);
    Triplets trip;
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n);
    auto add = [&](size_t r, size_t c, double val) {
        if (idx[r] < 0) return;
        if (idx[c] >= 0) trip.emplace_back(idx[r], idx[c], val);
        else rhs[idx[r]] -= val * x[c];
    };
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        const double gx[3] = {-(double(m.ix00[t]) + m.ix10[t]), m.ix00[t], m.ix10[t]};
        const double gy[3] = {-(double(m.ix01[t]) + m.ix11[t]), m.ix01[t], m.ix11[t]};
        const double a = m.area[t];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double L = a * (gx[i] * gx[j] + gy[i] * gy[j]);
                const double C = a * (gx[i] * gy[j] - gx[j] * gy[i]);
                add(c[i], c[j], L);
                add(V + c[i], V + c[j], L);
                add(c[i], V + c[j], -C);
                add(V + c[i], c[j], C);
            }
    }
    Eigen::VectorXd sol;
    if (n > 0 && !SolveLdlt(n, trip, rhs, sol)) return false;
    for (size_t k = 0; k < 2 * V; ++k)
        if (idx[k] >= 0) x[k] = sol[idx[k]];
    for (size_t i = 0; i < V; ++i) u[i] = x[i], v[i] = x[V + i];
    return true;
}

double MaxDiffOverExtent(const std::vector<double>& au, const std::vector<double>& av, const std::vector<double>& bu,
                         const std::vector<double>& bv) {
    double diff = 0.0;
    for (size_t i = 0; i < au.size(); ++i)
        diff = std::max({diff, std::abs(au[i] - bu[i]), std::abs(av[i] - bv[i])});
    const auto [u0, u1] = std::minmax_element(bu.begin(), bu.end());
    const auto [v0, v1] = std::minmax_element(bv.begin(), bv.end());
    const double ext = std::max(*u1 - *u0, *v1 - *v0);
    return ext > 0 ? diff / ext : diff;
}

void Verdict(const std::string& op, double glMs, double cpuMs, double err, bool agree) {
    Out(op + "_gl_ms", glMs);
    Out(op + "_cpu_ms", cpuMs);
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", err);
    Out(op + "_err", std::string(text));
    Out(op + "_agree", agree ? 1 : 0);
}

}  // namespace

int RunComputeSessionOps(const std::string& op, const std::string& shape, uint32_t triangles) {
    auto want = [&](const char* name) { return op == "all" || op == name; };
    ComputeMesh m;
    const uint32_t islands = shape == "islands" ? 8 : 1;
    const int k = std::max(1, int(std::lround(std::sqrt(double(triangles) / islands / 6.0))));
    for (uint32_t i = 0; i < islands; ++i) plyra::test::AddHexPatch(m, k, 0.2 / k, 3.0 * k * i);
    Out("session_triangles", m.T());
    Out("session_wedges", m.V());
    const uint32_t V = m.V();

    auto session = std::make_unique<OpenGLComputeSession>();
    double t0 = NowMs();
    if (!session->UploadMesh(m.Desc())) return Fail("session upload failed");
    Out("session_upload_ms", NowMs() - t0);
    Out("session_colors", session->colorCount);

    if (want("tutte") || want("solve")) {
        const std::vector<uint8_t> pins = BoundaryPins(m);
        std::vector<double> u(V, 0.0), v(V, 0.0);
        for (uint32_t i = 0; i < V; ++i)
            if (pins[i]) {
                const uint32_t isl = m.island[i];
                const double a = std::atan2(m.v[i], m.u[i] - 3.0 * k * isl);
                u[i] = 3.0 * k * isl + k * std::cos(a), v[i] = k * std::sin(a);
            }
        t0 = NowMs();
        std::vector<double> gu(V), gv(V);
        const bool ok = session->SolveMvcTutte(pins.data(), u.data(), v.data(), 1e-10, 400) &&
                        session->ReadbackUVsF64(gu.data(), gv.data(), V);
        const double glMs = NowMs() - t0;
        t0 = NowMs();
        std::vector<double> cu = u, cv = v;
        const bool cpuOk = CpuTutte(m, pins, cu, cv);
        const double cpuMs = NowMs() - t0;
        if (!ok || !cpuOk) return Fail("tutte solve failed");
        const double err = MaxDiffOverExtent(gu, gv, cu, cv);
        if (want("tutte")) Verdict("tutte", glMs, cpuMs, err, err <= 1e-5);
        if (want("solve")) {
            double num = 0.0, den = 0.0;
            for (uint32_t i = 0; i < V; ++i) {
                num += (gu[i] - cu[i]) * (gu[i] - cu[i]) + (gv[i] - cv[i]) * (gv[i] - cv[i]);
                den += cu[i] * cu[i] + cv[i] * cv[i];
            }
            const double rel = den > 0 ? std::sqrt(num / den) : std::sqrt(num);
            Verdict("solve", glMs, cpuMs, rel, rel <= 1e-6);
        }
    }
    if (want("lscm")) {
        std::vector<uint8_t> pins(V, 0);
        std::vector<double> u(V, 0.0), v(V, 0.0);
        for (uint32_t isl = 0; isl < islands; ++isl) {
            uint32_t a = kNoWedge, b = kNoWedge;
            for (uint32_t i = 0; i < V; ++i) {
                if (m.island[i] != isl || m.v[i] != 0.f) continue;
                if (a == kNoWedge || m.u[i] < m.u[a]) a = i;
                if (b == kNoWedge || m.u[i] > m.u[b]) b = i;
            }
            pins[a] = pins[b] = 3;
            u[a] = m.u[a], v[a] = 0.0, u[b] = m.u[b], v[b] = 0.5;
        }
        t0 = NowMs();
        std::vector<double> gu(V), gv(V);
        const bool ok = session->SolveLSCM(pins.data(), u.data(), v.data(), 1e-10, 400) &&
                        session->ReadbackUVsF64(gu.data(), gv.data(), V);
        const double glMs = NowMs() - t0;
        t0 = NowMs();
        std::vector<double> cu = u, cv = v;
        const bool cpuOk = CpuLscm(m, pins, cu, cv);
        const double cpuMs = NowMs() - t0;
        if (!ok || !cpuOk) return Fail("lscm solve failed");
        const double err = MaxDiffOverExtent(gu, gv, cu, cv);
        Verdict("lscm", glMs, cpuMs, err, err <= 1e-5);
    }
    if (want("distortion")) {
        std::vector<float> u = m.u, v = m.v;
        for (float& x : v) x *= 0.5f;
        plyra::test::PolyList polys;
        std::vector<float> pos(m.pos.begin(), m.pos.end()), uvs;
        for (uint32_t t = 0; t < m.T(); ++t) {
            polys.push_back({int32_t(m.t0[t]), int32_t(m.t1[t]), int32_t(m.t2[t])});
            for (uint32_t w : {m.t0[t], m.t1[t], m.t2[t]}) uvs.push_back(u[w]), uvs.push_back(v[w]);
        }
        const SharedMesh mesh = plyra::test::MakeMesh(pos, polys, uvs);
        float pct = 0.f;
        uint32_t flips = 0;
        if (!session->SyncUVsToGpu(u.data(), v.data(), V)) return Fail("uv sync failed");
        t0 = NowMs();
        const bool ok = session->ComputeDistortion(pct, flips);
        const double glMs = NowMs() - t0;
        t0 = NowMs();
        const auto ref = vesk_uv::EvaluateMeshDistortionAndFlips(mesh, nullptr);
        const double cpuMs = NowMs() - t0;
        if (!ok) return Fail("distortion failed");
        const double err = std::abs(double(pct) - ref.distortion_pct);
        Verdict("distortion", glMs, cpuMs, err, err <= 1e-3 && flips == ref.flips_after);
    }
    if (want("pack")) {
        // One outline ring per island (its boundary edges in order of the
        // lattice angle about the island centre), scaled into a unit tile.
        std::vector<float> xy;
        std::vector<uint32_t> ringOff{0}, clusterOff{0};
        const std::vector<uint8_t> pins = BoundaryPins(m);
        const double unit = 1.0 / (3.0 * k * islands);
        for (uint32_t isl = 0; isl < islands; ++isl) {
            std::vector<std::pair<double, uint32_t>> ring;
            for (uint32_t i = 0; i < V; ++i)
                if (pins[i] && m.island[i] == isl)
                    ring.push_back({std::atan2(m.v[i], m.u[i] - 3.0 * k * isl), i});
            std::sort(ring.begin(), ring.end());
            for (auto [a, i] : ring)
                xy.push_back(float((m.u[i] - 3.0 * k * isl) * unit)), xy.push_back(float(m.v[i] * unit));
            ringOff.push_back(uint32_t(xy.size() / 2));
            clusterOff.push_back(uint32_t(ringOff.size() - 1));
        }
        const std::vector<float> angles = {0.f, 0.5f, float(std::numbers::pi / 2)};
        const vesk_uv::compute::ComputePackContoursDesc desc{
            islands, islands, uint32_t(xy.size() / 2), uint32_t(angles.size()), xy.data(), ringOff.data(),
            clusterOff.data(), angles.data()};
        std::vector<vesk_uv::compute::ComputePackVariantMeta> gm, cm;
        std::vector<uint32_t> gw, cw;
        t0 = NowMs();
        const bool ok = session->PackRasterizeAndDilate(desc, 1.0, 1024, 6, gm, &gw);
        const double glMs = NowMs() - t0;
        t0 = NowMs();
        const bool cpuOk = vesk_uv::packing::CpuPackRasterizeAndDilate(desc, 1.0, 1024, 6, cm, cw);
        const double cpuMs = NowMs() - t0;
        if (!ok || !cpuOk) return Fail("pack rasterisation failed");
        uint64_t diff = gm.size() != cm.size() ? 1 : 0;
        for (size_t i = 0; i < std::min(gm.size(), cm.size()); ++i) {
            const auto& g = gm[i];
            const auto& c = cm[i];
            if (g.dilated_w != c.dilated_w || g.dilated_h != c.dilated_h || g.words_per_row != c.words_per_row ||
                g.local_min_x != c.local_min_x || g.local_min_y != c.local_min_y) {
                ++diff;
                continue;
            }
            for (size_t w = 0; w < size_t(g.dilated_h) * g.words_per_row; ++w)
                diff += gw[g.mask_word_offset + w] != cw[c.mask_word_offset + w];
        }
        Verdict("pack", glMs, cpuMs, double(diff), diff == 0);
        vesk_uv::compute::ComputePackPlacement place{};
        t0 = NowMs();
        if (session->PackFindBestPlacement(0, 8, place)) Out("pack_find_gl_ms", NowMs() - t0);
    }
    if (want("slim")) Out("slim_gl", "unavailable");
    return 0;
}

}  // namespace plyra::bench
