// plyra_bench slim (--shape disk|cap|cylinder|cone --triangles N | --file F) [--threads T]
//   [--base20-energy E]: E is the textbook SLIM's energy after 20 iterations
//   (its base_energy_20 from a full run); the textbook run is skipped and
//   slim_ms_to_base20 measured against E, for repeated timings. Either way
//   slim_phase_{local,solve,step,measure}_ms split our whole run (every
//   iteration, not only those up to the mark) by phase: local step with the
//   matrix and right-hand sides, global solve, step selection (line search),
//   write-back with the distortion measure.
// plyra_bench slim --tier 3 (--shape disk|islands --triangles N [--islands K] | --file F) [--per-island]
//   [--threads T]: the whole-selection tier forced on the CPU (see RunSlimTier3).
// Our per-island SLIM (Initialize / Iterate with a progress callback, default
// settings) against a textbook SLIM (per-triangle SVD, one sparse LDLT
// factorisation per iteration, one vertex held, flip-free maximum step and
// Armijo backtracking) from the same start: the boundary on a circle of the
// surface's area by arc length, the interior by a uniform Tutte solve. The
// rest shape of both is the 3D triangles scaled to the start's UV area. The
// energy E/(4A) is measured on float UVs by one routine, with the clock
// stopped. With --file, the file's UV seams give the islands; islands that
// are not discs are left out and counted, and each disc gets its own start
// and rest scale.

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "bench/bench_uv_metrics.h"
#include "bench/slim_shapes.h"
#include "core/solvers/slim/slim_optimizer.h"

namespace {

using namespace plyra::bench;
using Vec2 = Eigen::Vector2d;

// Rest data of the triangulated surface: per triangle its corners, the
// inverse of its rest edge matrix and its area, scaled to the start's area.
struct Rest {
    std::vector<std::array<int32_t, 3>> tris;
    std::vector<Eigen::Matrix2d> inv;
    std::vector<double> area;
    double total = 0.0;
};

Rest MakeRest(const slim_shapes::Surface& s, const std::vector<Vec2>& start) {
    Rest r;
    double a3 = 0.0, auv = 0.0;
    for (const auto& p : s.polys)
        for (size_t k = 1; k + 1 < p.size(); ++k) r.tris.push_back({p[0], p[k], p[k + 1]});
    for (const auto& t : r.tris) {
        const Eigen::Vector3d e1 = s.points[t[1]] - s.points[t[0]], e2 = s.points[t[2]] - s.points[t[0]];
        a3 += 0.5 * e1.cross(e2).norm();
        const Vec2 f1 = start[t[1]] - start[t[0]], f2 = start[t[2]] - start[t[0]];
        auv += 0.5 * std::abs(f1.x() * f2.y() - f1.y() * f2.x());
    }
    const double k = std::sqrt(auv / a3);
    for (const auto& t : r.tris) {
        const Eigen::Vector3d e1 = s.points[t[1]] - s.points[t[0]], e2 = s.points[t[2]] - s.points[t[0]];
        const double l1 = e1.norm();
        const Eigen::Vector3d x = e1 / l1;
        const Eigen::Vector3d y = (e2 - e2.dot(x) * x).normalized();
        Eigen::Matrix2d M;
        M << k * l1, k * e2.dot(x), 0.0, k * e2.dot(y);
        r.inv.push_back(M.inverse());
        r.area.push_back(0.5 * std::abs(M.determinant()));
        r.total += r.area.back();
    }
    return r;
}

// E / (4 A) of a layout rounded to float; the one yardstick of both solvers.
double EnergyRatio(const Rest& r, const std::vector<Vec2>& x) {
    double E = 0.0;
    for (size_t t = 0; t < r.tris.size(); ++t) {
        Eigen::Matrix2d D;
        for (int c = 0; c < 2; ++c) {
            const Vec2 p0(float(x[r.tris[t][0]].x()), float(x[r.tris[t][0]].y()));
            const Vec2 p(float(x[r.tris[t][c + 1]].x()), float(x[r.tris[t][c + 1]].y()));
            D.col(c) = p - p0;
        }
        const Eigen::Matrix2d J = D * r.inv[t];
        const double det = J.determinant();
        if (!(det > 0.0)) return std::numeric_limits<double>::infinity();
        E += r.area[t] * (J.squaredNorm() + J.inverse().squaredNorm());
    }
    return E / (4.0 * r.total);
}

// The rests of several islands as one, their corners shifted by `offsets`.
Rest ConcatRests(const std::vector<Rest>& parts, const std::vector<int32_t>& offsets) {
    Rest r;
    for (size_t i = 0; i < parts.size(); ++i) {
        for (const auto& t : parts[i].tris) r.tris.push_back({t[0] + offsets[i], t[1] + offsets[i], t[2] + offsets[i]});
        r.inv.insert(r.inv.end(), parts[i].inv.begin(), parts[i].inv.end());
        r.area.insert(r.area.end(), parts[i].area.begin(), parts[i].area.end());
        r.total += parts[i].total;
    }
    return r;
}

// A mesh's UV islands as triangle surfaces over their corners welded by
// vertex and UV; polygons sharing a welded corner belong to one island.
std::vector<slim_shapes::Surface> UVIslandSurfaces(const SharedMesh& m) {
    const auto& lv = *m.loop_verts;
    const auto& ps = *m.poly_sizes;
    std::vector<uint32_t> first(m.P + 1, 0);
    for (uint32_t p = 0; p < m.P; ++p) first[p + 1] = first[p] + uint32_t(std::max(ps[p], 0));
    std::map<std::tuple<int32_t, float, float>, uint32_t> wedgeOf;
    std::vector<uint32_t> wedge(m.L);
    for (uint32_t l = 0; l < m.L; ++l)
        wedge[l] = wedgeOf.emplace(std::make_tuple(lv[l], m.uvs[2 * l], m.uvs[2 * l + 1]), uint32_t(wedgeOf.size()))
                       .first->second;
    std::vector<uint32_t> parent(m.P);
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    std::vector<int64_t> polyOfWedge(wedgeOf.size(), -1);
    for (uint32_t p = 0; p < m.P; ++p)
        for (uint32_t l = first[p]; l < first[p + 1]; ++l) {
            int64_t& q = polyOfWedge[wedge[l]];
            if (q < 0) q = p;
            else parent[find(p)] = find(uint32_t(q));
        }
    std::map<uint32_t, size_t> islandOf;
    std::vector<slim_shapes::Surface> out;
    std::vector<std::map<uint32_t, int32_t>> local;
    for (uint32_t p = 0; p < m.P; ++p) {
        if (first[p + 1] - first[p] < 3) continue;
        const auto [it, fresh] = islandOf.emplace(find(p), out.size());
        if (fresh) {
            out.emplace_back();
            local.emplace_back();
        }
        slim_shapes::Surface& s = out[it->second];
        std::vector<int32_t> poly;
        for (uint32_t l = first[p]; l < first[p + 1]; ++l) {
            const auto [w, added] = local[it->second].emplace(wedge[l], int32_t(s.points.size()));
            if (added) {
                const float* x = &(*m.positions)[3ull * uint32_t(lv[l])];
                s.points.emplace_back(x[0], x[1], x[2]);
            }
            poly.push_back(w->second);
        }
        // Fanned into triangles, so that both solvers relax the same ones.
        for (size_t k = 1; k + 1 < poly.size(); ++k) s.polys.push_back({poly[0], poly[k], poly[k + 1]});
    }
    return out;
}

// A disc: one boundary loop and Euler characteristic 1.
bool IsDisc(const slim_shapes::Surface& s) {
    std::map<std::pair<int32_t, int32_t>, int> edges;
    for (const auto& p : s.polys)
        for (size_t k = 0; k < p.size(); ++k) {
            const int32_t a = p[k], b = p[(k + 1) % p.size()];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    for (const auto& [e, n] : edges)
        if (n > 2) return false;
    return int64_t(s.points.size()) - int64_t(edges.size()) + int64_t(s.polys.size()) == 1;
}

// Textbook SLIM on the same rest data.
class BaselineSlim {
public:
    BaselineSlim(const Rest& r, std::vector<Vec2> x) : r_(r), x_(std::move(x)), n_(int(x_.size())) {
        for (size_t t = 0; t < r_.tris.size(); ++t) {
            // Gradient rows of the three corner hat functions.
            const Eigen::Matrix2d& M = r_.inv[t];
            G_.push_back({Vec2(-(M(0, 0) + M(1, 0)), -(M(0, 1) + M(1, 1))), Vec2(M(0, 0), M(0, 1)), Vec2(M(1, 0), M(1, 1))});
        }
    }
    const std::vector<Vec2>& X() const { return x_; }

    double Energy(const std::vector<Vec2>& x) const {
        double E = 0.0;
        for (size_t t = 0; t < r_.tris.size(); ++t) {
            const Eigen::Matrix2d J = Jac(x, t);
            const double det = J.determinant();
            if (!(det > 0.0)) return std::numeric_limits<double>::infinity();
            E += r_.area[t] * (J.squaredNorm() + J.inverse().squaredNorm());
        }
        return E;
    }

    void Step() {
        const size_t F = r_.tris.size();
        std::vector<Eigen::Triplet<double>> trip;
        trip.reserve(F * 144 + 2);
        Eigen::VectorXd b = Eigen::VectorXd::Zero(2 * n_);
        for (size_t t = 0; t < F; ++t) {
            const Eigen::Matrix2d J = Jac(x_, t);
            Eigen::JacobiSVD<Eigen::Matrix2d> svd(J, Eigen::ComputeFullU | Eigen::ComputeFullV);
            Eigen::Matrix2d U = svd.matrixU(), V = svd.matrixV();
            Vec2 s = svd.singularValues();
            if ((U * V.transpose()).determinant() < 0) {
                U.col(1) = -U.col(1);
                s(1) = -s(1);
            }
            const Eigen::Matrix2d R = U * V.transpose();
            Vec2 w;
            for (int k = 0; k < 2; ++k) {
                const double sk = std::max(std::abs(s(k)), 1e-8);
                w(k) = std::sqrt(1.0 + 1.0 / sk + 1.0 / (sk * sk) + 1.0 / (sk * sk * sk));
            }
            const Eigen::Matrix2d W = U * w.asDiagonal() * U.transpose();
            const Eigen::Matrix2d WR = W * R;
            // Rows r = W J[:, c] - W R[:, c], unknowns u of the corners then v.
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 2; ++k) {
                    int idx[6];
                    double coef[6];
                    for (int j = 0; j < 3; ++j) {
                        idx[j] = r_.tris[t][j];
                        idx[j + 3] = r_.tris[t][j] + n_;
                        coef[j] = W(k, 0) * G_[t][j](c);
                        coef[j + 3] = W(k, 1) * G_[t][j](c);
                    }
                    const double a = r_.area[t];
                    for (int i = 0; i < 6; ++i) {
                        b(idx[i]) += a * coef[i] * WR(k, c);
                        for (int j = 0; j < 6; ++j) trip.emplace_back(idx[i], idx[j], a * coef[i] * coef[j]);
                    }
                }
        }
        const double pin = 1e8 * r_.total;
        trip.emplace_back(0, 0, pin);
        trip.emplace_back(n_, n_, pin);
        b(0) += pin * x_[0].x();
        b(n_) += pin * x_[0].y();
        Eigen::SparseMatrix<double> A(2 * n_, 2 * n_);
        A.setFromTriplets(trip.begin(), trip.end());
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(A);
        const Eigen::VectorXd sol = ldlt.solve(b);
        std::vector<Vec2> d(n_);
        for (int i = 0; i < n_; ++i) d[i] = Vec2(sol(i), sol(i + n_)) - x_[i];
        // Flip-free maximum step, then Armijo backtracking.
        double tmax = 1.0 / 0.8;
        for (const auto& tri : r_.tris) {
            const Vec2 e1 = x_[tri[1]] - x_[tri[0]], e2 = x_[tri[2]] - x_[tri[0]];
            const Vec2 f1 = d[tri[1]] - d[tri[0]], f2 = d[tri[2]] - d[tri[0]];
            const double a = f1.x() * f2.y() - f1.y() * f2.x();
            const double bb = e1.x() * f2.y() - e1.y() * f2.x() + f1.x() * e2.y() - f1.y() * e2.x();
            const double c = e1.x() * e2.y() - e1.y() * e2.x();
            double root = std::numeric_limits<double>::infinity();
            if (std::abs(a) < 1e-30) {
                if (bb < 0) root = -c / bb;
            } else {
                const double disc = bb * bb - 4 * a * c;
                if (disc >= 0) {
                    const double q = std::sqrt(disc);
                    for (double rt : {(-bb - q) / (2 * a), (-bb + q) / (2 * a)})
                        if (rt > 0) root = std::min(root, rt);
                }
            }
            tmax = std::min(tmax, root);
        }
        double tStep = 0.8 * tmax;
        const double E0 = Energy(x_);
        const double slope = Slope(d);
        std::vector<Vec2> trial(n_);
        for (int k = 0; k < 40; ++k) {
            for (int i = 0; i < n_; ++i) trial[i] = x_[i] + tStep * d[i];
            const double E1 = Energy(trial);
            if (E1 <= E0 + 1e-4 * tStep * slope) {
                x_.swap(trial);
                return;
            }
            tStep *= 0.5;
        }
    }

private:
    Eigen::Matrix2d Jac(const std::vector<Vec2>& x, size_t t) const {
        Eigen::Matrix2d J = Eigen::Matrix2d::Zero();
        for (int j = 0; j < 3; ++j) J += x[r_.tris[t][j]] * G_[t][j].transpose();
        return J;
    }
    // Directional derivative of the energy along d.
    double Slope(const std::vector<Vec2>& d) const {
        double s = 0.0;
        for (size_t t = 0; t < r_.tris.size(); ++t) {
            const Eigen::Matrix2d J = Jac(x_, t), dJ = Jac(d, t);
            const Eigen::Matrix2d Jit = J.inverse().transpose();
            const Eigen::Matrix2d g = 2.0 * r_.area[t] * (J - Jit * Jit.transpose() * Jit);
            s += (g.array() * dJ.array()).sum();
        }
        return s;
    }
    const Rest& r_;
    std::vector<Vec2> x_;
    int n_;
    std::vector<std::array<Vec2, 3>> G_;
};

std::vector<Vec2> MeshLayout(const SharedMesh& m) {
    std::vector<Vec2> x(m.V, Vec2::Zero());
    for (uint32_t l = 0; l < m.L; ++l) x[(*m.loop_verts)[l]] = Vec2(m.uvs[2 * l], m.uvs[2 * l + 1]);
    return x;
}

uint64_t Flips(const SharedMesh& m) {
    UVMetricsInput in;
    in.positions = m.positions;
    in.loopVerts = m.loop_verts;
    in.polySizes = m.poly_sizes;
    in.uvs = &m.uvs;
    return ComputeUVMetrics(in).flipped;
}

struct Trace {
    double setupMs = 0.0;
    std::vector<double> ratio;  // after iteration k (index k - 1)
    std::vector<double> ms;     // elapsed solve time after iteration k
};

int ConvergeIters(const Trace& t, double start) {
    double prev = start;
    for (size_t k = 0; k < t.ratio.size(); ++k) {
        if (std::abs(prev - t.ratio[k]) < 1e-4 * std::abs(prev)) return int(k + 1);
        prev = t.ratio[k];
    }
    return int(t.ratio.size());
}

void OutEnergy(const std::string& key, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    Out(key, std::string(buf));
}

double At(const std::vector<double>& v, size_t k) { return v.empty() ? 0.0 : v[std::min(k, v.size()) - 1]; }

// Tier 3 forced on the CPU, from the same start and measured with the same
// energy routine; with --per-island the same selection and start also run
// through the per-island tiers in the same process.
// The disc-shaped UV islands of a file, each with its own Tutte start and
// rest scale, laid into one surface.
struct FileSelection {
    slim_shapes::Surface surf;
    std::vector<Vec2> start;
    std::vector<Rest> rests;
    std::vector<std::vector<Vec2>> starts;
    std::vector<int32_t> offsets;
    size_t skipped = 0;
};
bool LoadFileSelection(const std::string& file, FileSelection& out, std::string& err) {
    SharedMesh loaded;
    if (!LoadBenchMesh(file, loaded, &err)) return false;
    if (loaded.uvs.size() < 2ull * loaded.L) return err = "the file holds no UVs", false;
    for (float u : loaded.uvs)
        if (!std::isfinite(u)) return err = "the file holds non-finite UVs", false;
    for (slim_shapes::Surface& isl : UVIslandSurfaces(loaded)) {
        if (!IsDisc(isl)) {
            ++out.skipped;
            continue;
        }
        std::vector<Vec2> st = slim_shapes::TutteStart(isl);
        if (st.empty()) {
            ++out.skipped;
            continue;
        }
        out.offsets.push_back(int32_t(out.surf.points.size()));
        for (auto poly : isl.polys) {
            for (int32_t& v : poly) v += out.offsets.back();
            out.surf.polys.push_back(std::move(poly));
        }
        out.surf.points.insert(out.surf.points.end(), isl.points.begin(), isl.points.end());
        out.start.insert(out.start.end(), st.begin(), st.end());
        out.rests.push_back(MakeRest(isl, st));
        out.starts.push_back(std::move(st));
    }
    if (out.rests.empty()) return err = "the file has no disc-shaped UV island", false;
    return true;
}

// Tier 3 forced on the CPU, from the same start and measured with the same
// energy routine; with --per-island the same selection and start also run
// through the per-island tiers in the same process.
int RunSlimTier3(const BenchArgs& args) {
    bool ok = true;
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    const bool perIsland = args.Has("per-island");
    slim_shapes::Surface surf;
    std::vector<Vec2> start;
    Rest rest;
    size_t K = 1, skipped = 0;
    const std::string file = args.GetString("file", "");
    if (!file.empty()) {
        if (args.Has("shape") || args.Has("triangles") || args.Has("islands"))
            return Fail("--file takes the place of --shape, --triangles and --islands");
        FileSelection sel;
        std::string err;
        if (!LoadFileSelection(file, sel, err)) return Fail(err);
        surf = std::move(sel.surf);
        start = std::move(sel.start);
        rest = ConcatRests(sel.rests, sel.offsets);
        K = sel.rests.size();
        skipped = sel.skipped;
    } else {
        const std::string shapeName = args.GetString("shape", "disk");
        if (shapeName != "disk" && shapeName != "disc" && shapeName != "islands")
            return Fail("--shape is disk or islands for --tier 3, or give --file F");
        const int64_t tris = args.GetInt("triangles", 250000, &ok);
        if (!ok || tris < 50 || tris > 20000000) return Fail("--triangles takes a whole number from 50 to 20000000");
        const int64_t islandsArg = args.GetInt("islands", shapeName == "islands" ? 1000 : 1, &ok);
        if (!ok || islandsArg < 1 || islandsArg > 1000000 || tris / islandsArg < 50)
            return Fail("--islands takes a whole number from 1 with at least 50 triangles per island");
        K = shapeName == "islands" ? size_t(islandsArg) : 1;
        // K copies of one surface, side by side in 3D and in UV.
        const slim_shapes::Surface one =
            slim_shapes::MakeSurface(K == 1 ? slim_shapes::Shape::Disc : slim_shapes::Shape::Cap,
                                     slim_shapes::Faces::Triangles, uint64_t(tris) / K);
        const std::vector<Vec2> oneStart = slim_shapes::TutteStart(one);
        if (oneStart.empty()) return Fail("the shape has no single boundary");
        const int side = int(std::ceil(std::sqrt(double(K))));
        for (size_t k = 0; k < K; ++k) {
            const int32_t off = int32_t(surf.points.size());
            const Eigen::Vector3d shift(3.0 * double(k % side), 3.0 * double(k / side), 0.0);
            const Vec2 uvShift(3.0 * double(k % side), 3.0 * double(k / side));
            for (const auto& p : one.points) surf.points.push_back(p + shift);
            for (const auto& uv : oneStart) start.push_back(uv + uvShift);
            for (auto poly : one.polys) {
                for (int32_t& v : poly) v += off;
                surf.polys.push_back(std::move(poly));
            }
        }
        rest = MakeRest(surf, start);
    }
    Out("tier", 3);
    Out("triangles", uint64_t(rest.tris.size()));
    Out("islands", uint64_t(K));
    if (!file.empty()) Out("skipped_islands", uint64_t(skipped));
    OutEnergy("start_energy", EnergyRatio(rest, start));

    // Runs `iters` iterations one call at a time; records E/(4A) after each
    // with the clock stopped.
    auto run = [&](SlimOptimizer& opt, SharedMesh& mesh, int iters, Trace& t, double stopAt) {
        double t0 = NowMs();
        opt.Initialize(mesh, {});
        t.setupMs = NowMs() - t0;
        double solveMs = 0.0;
        for (int k = 0; k < iters; ++k) {
            t0 = NowMs();
            opt.Iterate(mesh, 1, nullptr, SlimAxisMode::Both, false);
            solveMs += NowMs() - t0;
            t.ratio.push_back(EnergyRatio(rest, MeshLayout(mesh)));
            t.ms.push_back(solveMs);
            if (t.ratio.back() <= stopAt) break;
        }
        return opt.initialized;
    };

    Trace pi;
    double goal = -1.0;
    if (perIsland) {
        SharedMesh mesh = slim_shapes::ToMesh(surf, start);
        SlimOptimizer opt;
        opt.params.gpuTier3Enabled = false;
        opt.params.cpuTier3MinTriangles = 0xFFFFFFFFu;
        if (!run(opt, mesh, 20, pi, -1.0)) return Fail("the per-island optimiser did not prepare");
        goal = 1.005 * At(pi.ratio, 20);
    }

    SharedMesh mesh = slim_shapes::ToMesh(surf, start);
    SlimOptimizer opt;
    opt.params.gpuTier3Enabled = false;
    opt.params.cpuTier3MinTriangles = 0;
    Trace t3;
    if (!run(opt, mesh, 20, t3, -1.0)) return Fail("the tier-3 optimiser did not prepare");
    if (!opt.tier3.active) return Fail("tier 3 was not prepared");
    Out("setup_ms", t3.setupMs);
    const double msPerIter = t3.ms.empty() ? 0.0 : t3.ms.back() / double(t3.ms.size());
    Out("ms_per_iter", msPerIter);
    Out("ns_per_tri_iter", msPerIter * 1e6 / double(rest.tris.size()));
    OutEnergy("energy_10", At(t3.ratio, 10));
    OutEnergy("energy_20", At(t3.ratio, 20));
    Out("flips", Flips(mesh));
    if (perIsland) {
        OutEnergy("per_island_energy_20", goal / 1.005);
        const double piMs = pi.setupMs + At(pi.ms, 20);
        Out("per_island_ms", piMs);
        // Iterations of tier 3 (from the 20 above on, up to 200) until it
        // matches the per-island energy.
        double reach = -1.0;
        for (size_t k = 0; k < t3.ratio.size() && reach < 0.0; ++k)
            if (t3.ratio[k] <= goal) reach = t3.setupMs + t3.ms[k];
        if (reach < 0.0) {
            SharedMesh m2 = slim_shapes::ToMesh(surf, start);
            SlimOptimizer o2;
            o2.params.gpuTier3Enabled = false;
            o2.params.cpuTier3MinTriangles = 0;
            Trace t;
            run(o2, m2, 200, t, goal);
            if (!t.ratio.empty() && t.ratio.back() <= goal) reach = t.setupMs + t.ms.back();
        }
        Out("tier3_ms_to_match", reach);
        Out("speedup", reach > 0.0 ? piMs / reach : 0.0);
    }
    Out("peak_rss_mb", PeakRssMb());
    return 0;
}

int RunSlim(const BenchArgs& args) {
    bool ok = true;
    if (args.Has("tier")) {
        const int64_t tierArg = args.GetInt("tier", 0, &ok);
        if (!ok || tierArg != 3) return Fail("--tier takes 3 (the per-island tiers are the default case)");
        return RunSlimTier3(args);
    }
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    const bool givenBase = args.Has("base20-energy");
    const double givenBase20 = args.GetDouble("base20-energy", 0.0, &ok);
    if (givenBase && (!ok || !std::isfinite(givenBase20) || !(givenBase20 > 0.0)))
        return Fail("--base20-energy takes a positive number");
    // The islands to relax: one shape, or the disc islands of a file.
    std::vector<slim_shapes::Surface> islands;
    size_t skipped = 0;
    const std::string file = args.GetString("file", "");
    if (!file.empty()) {
        SharedMesh loaded;
        std::string err;
        if (!LoadBenchMesh(file, loaded, &err)) return Fail(err);
        if (loaded.uvs.size() < 2ull * loaded.L) return Fail("the file holds no UVs");
        for (float u : loaded.uvs)
            if (!std::isfinite(u)) return Fail("the file holds non-finite UVs");
        for (slim_shapes::Surface& isl : UVIslandSurfaces(loaded)) {
            if (IsDisc(isl)) islands.push_back(std::move(isl));
            else ++skipped;
        }
        if (islands.empty()) return Fail("the file has no disc-shaped UV island");
    } else {
        slim_shapes::Shape shape;
        if (!slim_shapes::ParseShape(args.GetString("shape", "disk"), shape))
            return Fail("--shape is disk, cap, cylinder or cone, or give --file F");
        const int64_t tris = args.GetInt("triangles", 20000, &ok);
        if (!ok || tris < 50 || tris > 20000000) return Fail("--triangles takes a whole number from 50 to 20000000");
        islands.push_back(slim_shapes::MakeSurface(shape, slim_shapes::Faces::Triangles, uint64_t(tris)));
    }
    // Each island's start and rest; then all of them as one surface.
    slim_shapes::Surface surf;
    std::vector<Vec2> start;
    std::vector<Rest> rests;
    std::vector<std::vector<Vec2>> starts;
    std::vector<int32_t> offsets;
    for (const slim_shapes::Surface& isl : islands) {
        std::vector<Vec2> st = slim_shapes::TutteStart(isl);
        if (st.empty()) {
            ++skipped;
            continue;
        }
        offsets.push_back(int32_t(surf.points.size()));
        for (auto poly : isl.polys) {
            for (int32_t& v : poly) v += offsets.back();
            surf.polys.push_back(std::move(poly));
        }
        surf.points.insert(surf.points.end(), isl.points.begin(), isl.points.end());
        start.insert(start.end(), st.begin(), st.end());
        rests.push_back(MakeRest(isl, st));
        starts.push_back(std::move(st));
    }
    if (rests.empty()) return Fail("the shape has no single boundary");
    const Rest rest = ConcatRests(rests, offsets);
    const double e0 = EnergyRatio(rest, start);
    Out("triangles", uint64_t(rest.tris.size()));
    Out("islands", uint64_t(rests.size()));
    Out("skipped_islands", uint64_t(skipped));

    constexpr int kMinIters = 50, kMaxIters = 200;
    auto done = [&](const Trace& t) {
        const int k = int(t.ratio.size());
        if (k >= kMaxIters) return true;
        if (k < kMinIters) return false;
        const double prev = k >= 2 ? t.ratio[k - 2] : e0;
        return std::abs(prev - t.ratio[k - 1]) < 1e-4 * std::abs(prev) || ConvergeIters(t, e0) < k;
    };

    // Ours.
    SharedMesh mesh = slim_shapes::ToMesh(surf, start);
    Trace ours;
    SlimOptimizer opt;
    double t0 = NowMs();
    opt.Initialize(mesh, {});
    ours.setupMs = NowMs() - t0;
    if (!opt.initialized) return Fail("the optimiser did not prepare");
    Out("tier", int(opt.tier));
    OutEnergy("start_energy", e0);
    double solveMs = 0.0;
    t0 = NowMs();
    auto progress = [&](int, int, float) {
        solveMs += NowMs() - t0;
        ours.ratio.push_back(EnergyRatio(rest, MeshLayout(mesh)));
        ours.ms.push_back(solveMs);
        const bool stop = done(ours);
        t0 = NowMs();
        return !stop;
    };
    while (!done(ours)) {
        const size_t before = ours.ratio.size();
        opt.Iterate(mesh, kMaxIters - int(before), progress, SlimAxisMode::Both, false);
        if (ours.ratio.size() == before || opt.lastConverged) break;
    }
    const uint64_t ourFlips = Flips(mesh);
    const std::string ourHash = UVBitsHash(mesh.uvs);

    auto printPhases = [&] {
        const SlimOptimizer::PhaseMs ph = opt.PhaseTimes();
        Out("slim_phase_local_ms", ph.local);
        Out("slim_phase_solve_ms", ph.solve);
        Out("slim_phase_step_ms", ph.step);
        Out("slim_phase_measure_ms", ph.measure);
    };
    auto reachOf = [&](double goal) {
        for (size_t k = 0; k < ours.ratio.size(); ++k)
            if (ours.ratio[k] <= goal) return ours.setupMs + ours.ms[k];
        return -1.0;
    };
    if (givenBase) {
        Out("slim_setup_ms", ours.setupMs);
        OutEnergy("slim_energy_20", At(ours.ratio, 20));
        Out("slim_ms_per_iter", ours.ms.empty() ? 0.0 : ours.ms.back() / double(ours.ms.size()));
        Out("slim_flips", ourFlips);
        Out("slim_uv_hash", ourHash);
        OutEnergy("base_energy_20", givenBase20);
        Out("slim_ms_to_base20", reachOf(1.005 * givenBase20));
        printPhases();
        return 0;
    }

    // Baseline, one solver per island (each holds one of its vertices).
    Trace base;
    t0 = NowMs();
    std::vector<BaselineSlim> baselines;
    baselines.reserve(rests.size());
    for (size_t i = 0; i < rests.size(); ++i) baselines.emplace_back(rests[i], starts[i]);
    base.setupMs = NowMs() - t0;
    solveMs = 0.0;
    std::vector<Vec2> baseX = start;
    while (!done(base)) {
        t0 = NowMs();
        for (BaselineSlim& b : baselines) b.Step();
        solveMs += NowMs() - t0;
        for (size_t i = 0; i < baselines.size(); ++i)
            std::copy(baselines[i].X().begin(), baselines[i].X().end(), baseX.begin() + offsets[i]);
        base.ratio.push_back(EnergyRatio(rest, baseX));
        base.ms.push_back(solveMs);
    }
    SharedMesh baseMesh = slim_shapes::ToMesh(surf, baseX);

    auto print = [&](const char* p, const Trace& t, uint64_t flips) {
        const std::string s = p;
        Out(s + "setup_ms", t.setupMs);
        OutEnergy(s + "energy_10", At(t.ratio, 10));
        OutEnergy(s + "energy_20", At(t.ratio, 20));
        OutEnergy(s + "energy_50", At(t.ratio, 50));
        Out(s + "ms_per_iter", t.ms.empty() ? 0.0 : t.ms.back() / double(t.ms.size()));
        Out(s + "flips", flips);
        const int ci = ConvergeIters(t, e0);
        Out(s + "converge_iters", ci);
        Out(s + "converge_ms", t.setupMs + At(t.ms, size_t(ci)));
    };
    print("base_", base, Flips(baseMesh));
    print("slim_", ours, ourFlips);
    Out("slim_uv_hash", ourHash);
    const double reach = reachOf(1.005 * At(base.ratio, 20));
    Out("slim_ms_to_base20", reach);
    printPhases();
    Out("speedup_base20", reach > 0.0 ? (base.setupMs + At(base.ms, 20)) / reach : 0.0);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("slim",
                    "(--shape disk|cap|cylinder|cone --triangles N | --file F) [--threads T] [--base20-energy E] | --tier 3 (--shape disk|islands "
                    "--triangles N [--islands K] | --file F) [--per-island] [--threads T]",
                    RunSlim);
