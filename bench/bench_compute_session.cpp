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
//   slim: ten SLIM iterations from the session's Tutte layout against the
//     CPU SlimOptimizer from the same start (relative energy difference,
//     positive when the GPU's energy is higher);
//   pack: rasterised and dilated masks of the islands' outlines at three
//     angles against the packer's CPU rasteriser (differing words).

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <array>
#include <map>
#include <memory>
#include <numeric>
#include <span>
#include <tuple>
#include <numbers>
#include <string>
#include <vector>

#include "bench/bench_compute_session.h"
#include "bench/bench_registry.h"
#include "core/compute/compute_backend_manager.h"
#include "core/compute/opengl_compute_session.h"
#include "core/mesh/poly_first_loops.h"
#include "core/packing/pack_gpu_variants.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/slim/slim_tier3_gpu.h"
#include "io/mesh_io_manager.h"
#include "tests/core/compute/cpu_test_compute.h"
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

// Wedges on an edge used once; an island without any (closed, from a
// file) gets its anchor, so that every island's system is definite.
std::vector<uint8_t> BoundaryPins(const ComputeMesh& m) {
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int k = 0; k < 3; ++k) uses[{std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])}]++;
    }
    std::vector<uint8_t> pins(m.V(), 0);
    for (const auto& [e, n] : uses)
        if (n == 1) pins[e.first] = pins[e.second] = 3;
    std::vector<uint8_t> pinned(m.islands, 0);
    for (uint32_t w = 0; w < m.V(); ++w) pinned[m.island[w]] |= pins[w];
    for (uint32_t i = 0; i < m.islands && i < m.anchor.size(); ++i)
        if (!pinned[i]) pins[m.anchor[i]] = 3;
    return pins;
}

// The longest boundary loop of every island laid on a circle of the
// island's radius about its centre, in the loop's order and by arc length,
// counter-clockwise as the triangles wind: a Tutte start without folds for
// islands shaped like a disc. Islands without a loop keep their anchor.
void LoopPins(const SessionBenchMesh& bm, std::vector<uint8_t>& pins, std::vector<double>& u,
              std::vector<double>& v) {
    const ComputeMesh& m = bm.m;
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int k = 0; k < 3; ++k) uses[{std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])}]++;
    }
    std::vector<uint32_t> next(m.V(), kNoWedge);
    for (uint32_t t = 0; t < m.T(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = c[k], b = c[(k + 1) % 3];
            if (uses[{std::min(a, b), std::max(a, b)}] == 1 && next[a] == kNoWedge) next[a] = b;
        }
    }
    auto dist = [&](uint32_t a, uint32_t b) {
        const double* p = m.pos.data();
        return std::hypot(p[3 * a] - p[3 * b], p[3 * a + 1] - p[3 * b + 1], p[3 * a + 2] - p[3 * b + 2]);
    };
    std::vector<std::vector<uint32_t>> best(m.islands);
    std::vector<double> bestLen(m.islands, 0.0);
    std::vector<uint8_t> seen(m.V(), 0);
    for (uint32_t s0 = 0; s0 < m.V(); ++s0) {
        if (next[s0] == kNoWedge || seen[s0]) continue;
        std::vector<uint32_t> loop;
        double len = 0.0;
        uint32_t w = s0;
        while (w != kNoWedge && !seen[w]) {
            seen[w] = 1;
            loop.push_back(w);
            if (next[w] != kNoWedge) len += dist(w, next[w]);
            w = next[w];
        }
        const uint32_t isl = m.island[s0];
        if (w == s0 && loop.size() >= 3 && len > bestLen[isl]) best[isl] = loop, bestLen[isl] = len;
    }
    pins.assign(m.V(), 0);
    u.assign(m.V(), 0.0);
    v.assign(m.V(), 0.0);
    for (uint32_t isl = 0; isl < m.islands; ++isl) {
        if (best[isl].empty()) {
            if (isl < m.anchor.size()) pins[m.anchor[isl]] = 3;
            continue;
        }
        double along = 0.0;
        const std::vector<uint32_t>& loop = best[isl];
        for (size_t k = 0; k < loop.size(); ++k) {
            const double a = 2.0 * std::numbers::pi * along / bestLen[isl];
            pins[loop[k]] = 3;
            u[loop[k]] = bm.cu[isl] + bm.radius[isl] * std::cos(a);
            v[loop[k]] = bm.cv[isl] + bm.radius[isl] * std::sin(a);
            along += dist(loop[k], loop[(k + 1) % loop.size()]);
        }
    }
}

// Free unknowns of a per-wedge pin mask (bit `bit`), numbered in order.
std::vector<int> FreeIndex(const std::vector<uint8_t>& pins, uint8_t bit, int& count) {
    std::vector<int> idx(pins.size(), -1);
    count = 0;
    for (size_t i = 0; i < pins.size(); ++i)
        if (!(pins[i] & bit)) idx[i] = count++;
    return idx;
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

// LSCM on the CPU: the CPU test session's conformal energy over u and v
// together, pinned unknowns fixed, solved by a sparse factorisation.
bool CpuLscm(const ComputeMesh& m, const std::vector<uint8_t>& pins, std::vector<double>& u, std::vector<double>& v) {
    plyra::testing::CpuComputeFaults faults;
    plyra::testing::CpuComputeCounters counters;
    plyra::testing::CpuTestComputeSession cpu(&faults, &counters);
    const ComputeMeshDesc desc = m.Desc();
    return cpu.UploadMesh(desc) && cpu.SolveLSCM(pins.data(), u.data(), v.data(), 1e-12, 1) &&
           cpu.ReadbackUVsF64(u.data(), v.data(), m.V());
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

// The session's rest data in the caller's wedge order.
struct SlimRest {
    std::vector<std::array<uint32_t, 3>> tris;
    std::vector<std::array<double, 5>> rest;  // ix00, ix01, ix10, ix11, area
};

SlimRest DownloadRest(OpenGLComputeSession& s) {
    SlimRest r;
    auto& ctx = vesk_uv::compute::gl::GLComputeContext::Instance();
    vesk_uv::compute::gl::GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return r;
    std::vector<vesk_uv::compute::TriRest> tr(s.triCount);
    if (!s.TriRestBuf.Download(ctx.procs, tr.data(), uint64_t(tr.size()) * sizeof(vesk_uv::compute::TriRest)))
        return r;
    for (const auto& t : tr) {
        r.tris.push_back({s.solveToWedge[t.v0], s.solveToWedge[t.v1], s.solveToWedge[t.v2]});
        r.rest.push_back({t.ix00, t.ix01, t.ix10, t.ix11, t.area});
    }
    return r;
}

// Area-weighted symmetric Dirichlet energy over 4 (1 at isometry); an
// inverted triangle counts as infinite.
double SymmetricDirichletRatio(const SlimRest& r, const std::vector<double>& u, const std::vector<double>& v) {
    double sd = 0.0, area = 0.0;
    for (size_t t = 0; t < r.tris.size(); ++t) {
        const auto [a, b, c] = r.tris[t];
        const auto& q = r.rest[t];
        const double e1x = u[b] - u[a], e1y = v[b] - v[a], e2x = u[c] - u[a], e2y = v[c] - v[a];
        const double j00 = e1x * q[0] + e2x * q[2], j01 = e1x * q[1] + e2x * q[3];
        const double j10 = e1y * q[0] + e2y * q[2], j11 = e1y * q[1] + e2y * q[3];
        const double det = j00 * j11 - j01 * j10;
        if (!(q[4] > 0.0)) continue;
        if (!(det > 0.0)) return INFINITY;
        sd += q[4] * (j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11) * (1.0 + 1.0 / (det * det));
        area += q[4];
    }
    return area > 0.0 ? sd / (4.0 * area) : 0.0;
}

// Islands without an inverted triangle in the layout.
std::vector<uint8_t> FlipFreeIslands(const SlimRest& r, const std::vector<double>& u, const std::vector<double>& v,
                                     const std::vector<uint32_t>& island, uint32_t islands) {
    std::vector<uint8_t> keep(islands, 1);
    for (size_t t = 0; t < r.tris.size(); ++t) {
        const auto [a, b, c] = r.tris[t];
        const auto& q = r.rest[t];
        if (!(q[4] > 0.0)) continue;
        const double e1x = u[b] - u[a], e1y = v[b] - v[a], e2x = u[c] - u[a], e2y = v[c] - v[a];
        const double j00 = e1x * q[0] + e2x * q[2], j01 = e1x * q[1] + e2x * q[3];
        const double j10 = e1y * q[0] + e2y * q[2], j11 = e1y * q[1] + e2y * q[3];
        if (!(j00 * j11 - j01 * j10 > 0.0)) keep[island[a]] = 0;
    }
    return keep;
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

SessionBenchMesh HexSessionMesh(const std::string& shape, uint32_t triangles) {
    SessionBenchMesh b;
    const uint32_t islands = shape == "islands" ? 8 : 1;
    const int k = std::max(1, int(std::lround(std::sqrt(double(triangles) / islands / 6.0))));
    for (uint32_t i = 0; i < islands; ++i) {
        plyra::test::AddHexPatch(b.m, k, 0.2 / k, 3.0 * k * i);
        b.cu.push_back(3.0 * k * i), b.cv.push_back(0.0), b.radius.push_back(k);
    }
    return b;
}

bool FileSessionMesh(const std::string& path, SessionBenchMesh& out, std::string& error) {
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::ImportOptions opt;
    opt.load_textures = 0;
    vesk_uv::io::MeshAsset asset;
    if (!io.LoadMesh(path, opt, asset)) {
        error = asset.error.empty() ? "import failed" : asset.error;
        return false;
    }
    const SharedMesh& mesh = asset.mesh;
    if (mesh.uvs.size() < 2ull * mesh.L) {
        error = "the file holds no UVs";
        return false;
    }
    // One wedge per (vertex, UV) pair.
    std::map<std::tuple<int32_t, float, float>, uint32_t> wedgeOf;
    std::vector<uint32_t> loopWedge(mesh.L);
    ComputeMesh& m = out.m;
    for (uint32_t l = 0; l < mesh.L; ++l) {
        const int32_t vtx = (*mesh.loop_verts)[l];
        const float u = mesh.uvs[2 * l], v = mesh.uvs[2 * l + 1];
        if (vtx < 0 || uint32_t(vtx) >= mesh.V || !std::isfinite(u) || !std::isfinite(v)) {
            error = "the file has a broken corner";
            return false;
        }
        auto [it, fresh] = wedgeOf.try_emplace({vtx, u, v}, m.V());
        if (fresh) {
            const std::vector<float>& P = *mesh.positions;
            m.pos.insert(m.pos.end(), {double(P[3 * vtx]), double(P[3 * vtx + 1]), double(P[3 * vtx + 2])});
            m.u.push_back(u), m.v.push_back(v);
        }
        loopWedge[l] = it->second;
    }
    // Fan triangles of every polygon whose 3D and UV corners are not degenerate.
    std::vector<std::array<uint32_t, 3>> tris;
    std::vector<uint32_t> firstScratch;
    const std::span<const uint32_t> firstLoop = vesk_uv::PolyFirstLoops(mesh, firstScratch);
    for (uint32_t poly = 0; poly < mesh.P; ++poly) {
        const uint32_t first = firstLoop[poly], n = uint32_t((*mesh.poly_sizes)[poly]);
        for (uint32_t c = 1; c + 1 < n; ++c) {
            const uint32_t a = loopWedge[first], b = loopWedge[first + c], d = loopWedge[first + c + 1];
            const double* P = m.pos.data();
            const double e1[3] = {P[3 * b] - P[3 * a], P[3 * b + 1] - P[3 * a + 1], P[3 * b + 2] - P[3 * a + 2]};
            const double e2[3] = {P[3 * d] - P[3 * a], P[3 * d + 1] - P[3 * a + 1], P[3 * d + 2] - P[3 * a + 2]};
            const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                         cz = e1[0] * e2[1] - e1[1] * e2[0];
            if (a == b || b == d || a == d || std::sqrt(cx * cx + cy * cy + cz * cz) <= 1e-12) continue;
            tris.push_back({a, b, d});
        }
    }
    if (tris.empty()) {
        error = "the file has no triangles";
        return false;
    }
    // Islands: components of triangles joined by a side. A wedge where
    // two of them only touch (a hinge) is split, one copy per component:
    // joined at one wedge the pieces could turn about it at no cost, and
    // the conformal and Tutte systems would have no unique solution.
    std::vector<uint32_t> parent(tris.size());
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> sideOwner;
    for (uint32_t t = 0; t < tris.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = tris[t][k], b = tris[t][(k + 1) % 3];
            auto [it, fresh] = sideOwner.try_emplace({std::min(a, b), std::max(a, b)}, t);
            if (!fresh) parent[find(t)] = find(it->second);
        }
    const ComputeMesh flat = m;
    m = ComputeMesh{};
    std::map<uint32_t, uint32_t> islandOf;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> copyOf;  // (component, wedge) -> wedge
    for (auto& t : tris) {
        const uint32_t root = find(uint32_t(&t - tris.data()));
        auto [isl, freshIsland] = islandOf.try_emplace(root, uint32_t(islandOf.size()));
        for (uint32_t& w : t) {
            auto [it, fresh] = copyOf.try_emplace({root, w}, m.V());
            if (fresh) {
                m.pos.insert(m.pos.end(), flat.pos.begin() + 3 * w, flat.pos.begin() + 3 * w + 3);
                m.u.push_back(flat.u[w]), m.v.push_back(flat.v[w]);
                m.island.push_back(isl->second);
                if (freshIsland) m.anchor.push_back(it->second), freshIsland = false;
            }
            w = it->second;
        }
    }
    m.islands = uint32_t(islandOf.size());
    for (const auto& t : tris) m.AddTri(t[0], t[1], t[2]);
    out.cu.assign(m.islands, 0.0), out.cv.assign(m.islands, 0.0), out.radius.assign(m.islands, 0.0);
    std::vector<double> count(m.islands, 0.0);
    for (uint32_t w = 0; w < m.V(); ++w) out.cu[m.island[w]] += m.u[w], out.cv[m.island[w]] += m.v[w], ++count[m.island[w]];
    for (uint32_t i = 0; i < m.islands; ++i) out.cu[i] /= count[i], out.cv[i] /= count[i];
    for (uint32_t w = 0; w < m.V(); ++w) {
        const uint32_t i = m.island[w];
        out.radius[i] = std::max(out.radius[i], std::hypot(m.u[w] - out.cu[i], m.v[w] - out.cv[i]));
    }
    for (double& r : out.radius) r = std::max(r, 1e-6);
    return true;
}

int RunComputeSessionOps(const std::string& op, const SessionBenchMesh& bm) {
    auto want = [&](const char* name) { return op == "all" || op == name; };
    const ComputeMesh& m = bm.m;
    const uint32_t islands = m.islands;
    Out("session_triangles", m.T());
    Out("session_wedges", m.V());
    Out("session_islands", islands);
    const uint32_t V = m.V();
    const double rmax = *std::max_element(bm.radius.begin(), bm.radius.end());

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
                const double a = std::atan2(m.v[i] - bm.cv[isl], m.u[i] - bm.cu[isl]);
                u[i] = bm.cu[isl] + bm.radius[isl] * std::cos(a), v[i] = bm.cv[isl] + bm.radius[isl] * std::sin(a);
            }
        t0 = NowMs();
        std::vector<double> gu(V), gv(V);
        const bool ok = session->SolveMvcTutte(pins.data(), u.data(), v.data(), 1e-10, 400) &&
                        session->ReadbackUVsF64(gu.data(), gv.data(), V);
        const double glMs = NowMs() - t0;
        Out("tutte_gl_iterations", session->lastSolveIterations);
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
                if (m.island[i] != isl) continue;
                if (a == kNoWedge || m.u[i] < m.u[a]) a = i;
                if (b == kNoWedge || m.u[i] > m.u[b]) b = i;
            }
            if (a == b) {
                // No spread in u: the island keeps its UVs.
                for (uint32_t i = 0; i < V; ++i)
                    if (m.island[i] == isl) pins[i] = 3, u[i] = m.u[i], v[i] = m.v[i];
                continue;
            }
            pins[a] = pins[b] = 3;
            u[a] = m.u[a], v[a] = m.v[a], u[b] = m.u[b], v[b] = m.v[b] + 0.5 * bm.radius[isl] / std::max(1.0, rmax);
        }
        t0 = NowMs();
        std::vector<double> gu(V), gv(V);
        const bool ok = session->SolveLSCM(pins.data(), u.data(), v.data(), 1e-10, 400) &&
                        session->ReadbackUVsF64(gu.data(), gv.data(), V);
        const double glMs = NowMs() - t0;
        Out("lscm_gl_iterations", session->lastSolveIterations);
        char residual[32];
        std::snprintf(residual, sizeof residual, "%.3e", session->lastSolveResidual);
        Out("lscm_gl_residual", std::string(residual));
        t0 = NowMs();
        std::vector<double> cu = u, cv = v;
        const bool cpuOk = CpuLscm(m, pins, cu, cv);
        const double cpuMs = NowMs() - t0;
        if (!ok || !cpuOk) return Fail("lscm solve failed");
        const double err = MaxDiffOverExtent(gu, gv, cu, cv);
        Verdict("lscm", glMs, cpuMs, err, err <= 1e-5);
    }
    if (want("distortion")) {
        // A Tutte or LSCM solve rescales each island's rest shapes to its
        // new UV area, which reweights the islands in the measure: the
        // measure runs on the mesh as uploaded, as the CPU one does.
        if (!session->UploadMesh(m.Desc())) return Fail("session upload failed");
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
        Out("distortion_gl_flips", flips);
        Out("distortion_cpu_flips", ref.flips_after);
        Verdict("distortion", glMs, cpuMs, err, err <= 1e-3 && flips == ref.flips_after);
    }
    if (want("pack")) {
        // One outline ring per island (its boundary edges in order of the
        // lattice angle about the island centre), scaled into a unit tile.
        std::vector<float> xy;
        std::vector<uint32_t> ringOff{0}, clusterOff{0};
        const std::vector<uint8_t> pins = BoundaryPins(m);
        const double unit = 1.0 / (3.0 * rmax * islands);
        for (uint32_t isl = 0; isl < islands; ++isl) {
            std::vector<std::pair<double, uint32_t>> ring;
            for (uint32_t i = 0; i < V; ++i)
                if (pins[i] && m.island[i] == isl)
                    ring.push_back({std::atan2(m.v[i] - bm.cv[isl], m.u[i] - bm.cu[isl]), i});
            std::sort(ring.begin(), ring.end());
            for (auto [a, i] : ring)
                xy.push_back(float((m.u[i] - bm.cu[isl]) * unit)), xy.push_back(float((m.v[i] - bm.cv[isl]) * unit));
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
    if (want("slim")) {
        // Both start from the session's Tutte layout (the longest boundary
        // loop of each island on a circle), whose rest shapes it has scaled
        // to the islands' UV areas; ten iterations each, measured by one
        // host routine on that rest data.
        std::vector<uint8_t> pins;
        std::vector<double> u, v;
        LoopPins(bm, pins, u, v);
        std::vector<double> su(V), sv(V);
        if (!session->SolveMvcTutte(pins.data(), u.data(), v.data(), 1e-10, 400) ||
            !session->ReadbackUVsF64(su.data(), sv.data(), V))
            return Fail("slim start failed");
        // The Tutte pins stay in the session: the SLIM run is unpinned.
        const vesk_uv::compute::ComputeConstraintDesc none{V, 0, nullptr, nullptr, nullptr};
        if (!session->UpdateConstraints(none)) return Fail("slim constraints failed");
        SlimRest rest = DownloadRest(*session);
        if (rest.tris.empty()) return Fail("slim rest download failed");
        // Islands whose start is already inverted (the loop on a circle
        // folds an island with holes) have no finite energy and would hold
        // back the other islands' steps: both solvers run on the others.
        const std::vector<uint8_t> keep = FlipFreeIslands(rest, su, sv, m.island, islands);
        const uint32_t measured = uint32_t(std::count(keep.begin(), keep.end(), uint8_t(1)));
        Out("slim_islands_measured", measured);
        if (measured == 0) return Fail("no island has a flip-free start");
        ComputeMesh kept;
        std::unique_ptr<OpenGLComputeSession> keptSession;
        if (measured < islands) {
            std::vector<uint32_t> wedgeOf(V, kNoWedge), islandOf(islands, kNoWedge);
            std::vector<double> ku, kv;
            for (uint32_t w = 0; w < V; ++w) {
                if (!keep[m.island[w]]) continue;
                if (islandOf[m.island[w]] == kNoWedge) islandOf[m.island[w]] = kept.islands++, kept.anchor.push_back(kept.V());
                wedgeOf[w] = kept.V();
                kept.pos.insert(kept.pos.end(), m.pos.begin() + 3 * w, m.pos.begin() + 3 * w + 3);
                kept.u.push_back(float(su[w])), kept.v.push_back(float(sv[w]));
                kept.island.push_back(islandOf[m.island[w]]);
                ku.push_back(su[w]), kv.push_back(sv[w]);
            }
            for (uint32_t t = 0; t < m.T(); ++t)
                if (keep[m.island[m.t0[t]]]) kept.AddTri(wedgeOf[m.t0[t]], wedgeOf[m.t1[t]], wedgeOf[m.t2[t]]);
            keptSession = std::make_unique<OpenGLComputeSession>();
            const vesk_uv::compute::ComputeConstraintDesc noPins{kept.V(), 0, nullptr, nullptr, nullptr};
            // The rest shapes scaled to the islands' UV areas, as after the Tutte solve.
            if (!keptSession->UploadMesh(kept.Desc()) ||
                !keptSession->SyncUVsToGpuF64(ku.data(), kv.data(), kept.V(), 1) ||
                !keptSession->UpdateConstraints(noPins))
                return Fail("slim sub-mesh upload failed");
            rest = DownloadRest(*keptSession);
            su = std::move(ku), sv = std::move(kv);
        }
        const ComputeMesh& sm = measured < islands ? kept : m;
        OpenGLComputeSession& ss = measured < islands ? *keptSession : *session;
        const uint32_t SV = sm.V();
        const double e0 = SymmetricDirichletRatio(rest, su, sv);
        Out("slim_start_energy", e0);
        // The step takes the CPU optimiser's own settings, mapped as the
        // whole-selection solver maps them for the session: hand-picked
        // values (a proximal weight the CPU run does not have) would
        // compare two different optimisations.
        const SlimHyperparameters hp{};
        vesk_uv::compute::ComputeSlimStepParams prm = slim_tier3::SlimStepParamsFrom(hp);
        // Ten iterations, none stopped early, no step cap.
        prm.max_iterations = 10;
        prm.schedule_flags = 1;
        prm.step_cap = 1.0;
        vesk_uv::compute::ComputeSlimStepResult res{};
        t0 = NowMs();
        std::vector<double> gu(SV), gv(SV);
        const bool ok = ss.SolveSLIM(prm, res) && ss.ReadbackUVsF64(gu.data(), gv.data(), SV);
        const double glMs = NowMs() - t0;
        if (!ok) return Fail("slim step failed");
        Out("slim_gl_accepted", res.accepted_iterations);
        Out("slim_gl_flips", res.final_flip_count);

        // The CPU solver on a mesh of the same triangles and start.
        plyra::test::PolyList polys;
        std::vector<float> pos(sm.pos.begin(), sm.pos.end()), uvs;
        for (uint32_t t = 0; t < sm.T(); ++t) {
            polys.push_back({int32_t(sm.t0[t]), int32_t(sm.t1[t]), int32_t(sm.t2[t])});
            for (uint32_t w : {sm.t0[t], sm.t1[t], sm.t2[t]}) uvs.push_back(float(su[w])), uvs.push_back(float(sv[w]));
        }
        SharedMesh mesh = plyra::test::MakeMesh(pos, polys, uvs);
        auto& manager = vesk_uv::compute::ComputeBackendManager::Instance();
        const auto mode = manager.GetMode();
        manager.SetMode(vesk_uv::compute::kComputeBackendModeCuda);  // no device: the CPU path
        t0 = NowMs();
        SlimOptimizer opt;
        opt.Initialize(mesh, {});
        if (opt.initialized) opt.Iterate(mesh, 10, nullptr, SlimAxisMode::Both, false);
        const double cpuMs = NowMs() - t0;
        manager.SetMode(mode);
        if (!opt.initialized) return Fail("cpu slim did not prepare");
        std::vector<double> cu(SV, 0.0), cv(SV, 0.0);
        const std::vector<float>& out = mesh.uvs;
        for (uint32_t t = 0; t < sm.T(); ++t) {
            const uint32_t c[3] = {sm.t0[t], sm.t1[t], sm.t2[t]};
            for (int k = 0; k < 3; ++k) cu[c[k]] = out[6 * t + 2 * k], cv[c[k]] = out[6 * t + 2 * k + 1];
        }
        const double eg = SymmetricDirichletRatio(rest, gu, gv), ec = SymmetricDirichletRatio(rest, cu, cv);
        Out("slim_gl_energy", eg);
        Out("slim_cpu_energy", ec);
        // An energy that is not finite on either side is no agreement.
        const bool finite = std::isfinite(eg) && std::isfinite(ec) && ec > 0.0;
        const double err = finite ? (eg - ec) / ec : INFINITY;
        Verdict("slim", glMs, cpuMs, err, finite && err <= 0.02 && res.final_flip_count == 0);
    }
    return 0;
}

}  // namespace plyra::bench
