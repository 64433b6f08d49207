// plyra_bench solve: the multigrid solver against Eigen's conjugate gradients
// (diagonal preconditioner), Eigen's simplicial LDLT and CHOLMOD's supernodal
// Cholesky, on one matrix and right-hand side, all to relative residual 1e-8.
//   --grid N     2D 5-point Laplacian on N x N unknowns, one Dirichlet row
//   --mesh FILE  cotangent Laplacian of an imported mesh (OBJ or FBX), boundary
//                vertices fixed
//   --mg-only    skip the reference solvers (for scaling runs)
//   --rhs2       also time the two-right-hand-side solve

#include "bench/bench_registry.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "io/mesh_io_manager.h"
#include "platform/environment.h"
#include "platform/platform_system.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#if defined(PLYRA_HAVE_CHOLMOD)
#include <cholmod.h>
#endif

namespace {

using plyra::bench::Out;

// A square matrix in compressed rows: row i occupies rowPtr[i] up to rowPtr[i + 1] in cols and
// vals, and diagPos[i] is the index of its diagonal entry. CsrFromEdges leaves the columns of a
// row ascending and without duplicates, and stores both triangles of the symmetric matrix, so
// RunSolve can hand the same arrays over as compressed columns.
struct Csr {
    int32_t n = 0;
    std::vector<int32_t> rowPtr, cols, diagPos;
    std::vector<double> vals;
};

// Off-diagonal weight per undirected edge; rows get minus the weight off the
// diagonal and the sum of weights on it.
struct Edge {
    // The order of a and b does not matter, and a pair may occur in several edges; their weights
    // add up.
    int32_t a, b;
    double w;
};

// Counts the entries per row, scatters them into place, then sorts and compacts row by row.
// Endpoints must lie in [0, n), as they are used as indices unchecked. extraDiag is added to the
// diagonal, with missing tail values taken as zero.
Csr CsrFromEdges(int32_t n, std::vector<Edge>& edges, const std::vector<double>& extraDiag) {
    Csr m;
    m.n = n;
    // Starting at 1 reserves the slot of the diagonal, so a vertex without edges still gets a row
    // with one entry.
    std::vector<int32_t> count(size_t(n), 1);
    for (const Edge& e : edges) {
        ++count[size_t(e.a)];
        ++count[size_t(e.b)];
    }
    m.rowPtr.assign(size_t(n) + 1, 0);
    for (int32_t i = 0; i < n; ++i) m.rowPtr[size_t(i) + 1] = m.rowPtr[size_t(i)] + count[size_t(i)];
    struct Entry {
        int32_t c;
        double v;
    };
    std::vector<Entry> entries(size_t(m.rowPtr[size_t(n)]));
    // Next free slot of each row. The diagonal goes in last, which fills every row exactly up to
    // the start of the next one.
    std::vector<int32_t> cursor(m.rowPtr.begin(), m.rowPtr.end() - 1);
    std::vector<double> diag(extraDiag);
    diag.resize(size_t(n), 0.0);
    for (const Edge& e : edges) {
        // Both directions are written, which keeps the matrix symmetric.
        entries[size_t(cursor[size_t(e.a)]++)] = {e.b, -e.w};
        entries[size_t(cursor[size_t(e.b)]++)] = {e.a, -e.w};
        diag[size_t(e.a)] += e.w;
        diag[size_t(e.b)] += e.w;
    }
    for (int32_t i = 0; i < n; ++i) entries[size_t(cursor[size_t(i)]++)] = {i, diag[size_t(i)]};
    m.cols.resize(entries.size());
    m.vals.resize(entries.size());
    m.diagPos.resize(size_t(n));
    // Sort each row and merge duplicate edges.
    int32_t out = 0;
    // A second pointer array, because the loop still needs the old offsets to find the unmerged
    // rows while the compacted ones are written. It replaces m.rowPtr after the last row.
    std::vector<int32_t> newPtr(size_t(n) + 1, 0);
    for (int32_t i = 0; i < n; ++i) {
        auto b = entries.begin() + m.rowPtr[size_t(i)];
        auto e = entries.begin() + m.rowPtr[size_t(i) + 1];
        std::sort(b, e, [](const Entry& x, const Entry& y) { return x.c < y.c; });
        newPtr[size_t(i)] = out;
        for (auto it = b; it != e; ++it) {
            // The first test keeps an entry from merging into the last column of the previous row.
            // An edge given twice with weights 0.5 and 0.3 becomes one entry of -0.8; the diagonal
            // already holds both weights.
            if (out > newPtr[size_t(i)] && m.cols[size_t(out) - 1] == it->c) {
                m.vals[size_t(out) - 1] += it->v;
                continue;
            }
            if (it->c == i) m.diagPos[size_t(i)] = out;
            m.cols[size_t(out)] = it->c;
            m.vals[size_t(out)] = it->v;
            ++out;
        }
    }
    newPtr[size_t(n)] = out;
    m.rowPtr = std::move(newPtr);
    m.cols.resize(size_t(out));
    m.vals.resize(size_t(out));
    return m;
}

// Graph Laplacian of the N x N grid; unknown 0 is held by a penalty
// (a Dirichlet row), which makes the system positive definite.
Csr GridLaplacian(int32_t N) {
    const int32_t n = N * N;
    std::vector<Edge> edges;
    // The grid has 2N(N - 1) edges, so 2n slots are enough without growing.
    edges.reserve(size_t(2) * size_t(n));
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x) {
            const int32_t i = y * N + x;
            if (x + 1 < N) edges.push_back({i, i + 1, 1.0});
            if (y + 1 < N) edges.push_back({i, i + N, 1.0});
        }
    std::vector<double> extra(size_t(n), 0.0);
    // For N = 2 the edges are 0-1, 0-2, 1-3 and 2-3, each row has three entries, and the diagonal
    // reads 1e8 + 2, 2, 2, 2.
    extra[0] = 1e8;
    return CsrFromEdges(n, edges, extra);
}

// Flat arrays: three coordinates per vertex and three vertex indices per triangle.
struct TriMesh {
    std::vector<double> xyz;
    std::vector<int32_t> tris;
};

// Cotangent Laplacian (cotangents clamped to [-1e3, 1e3]) with every
// boundary vertex held by a penalty.
bool CotLaplacian(const TriMesh& mesh, Csr* out, std::string* err) {
    const int64_t nv = int64_t(mesh.xyz.size() / 3);
    // The upper bound also keeps the later cast of nv to int32_t lossless.
    if (nv <= 0 || nv > INT32_MAX / 8 || mesh.tris.empty()) {
        *err = "mesh has no usable triangles";
        return false;
    }
    std::vector<Edge> edges;
    edges.reserve(mesh.tris.size());
    std::vector<std::pair<uint64_t, int>> edgeUse;
    edgeUse.reserve(mesh.tris.size());
    auto P = [&](int32_t v, int c) { return mesh.xyz[size_t(v) * 3 + size_t(c)]; };
    for (size_t t = 0; t + 2 < mesh.tris.size(); t += 3) {
        const int32_t v[3] = {mesh.tris[t], mesh.tris[t + 1], mesh.tris[t + 2]};
        for (int c = 0; c < 3; ++c) {
            // Corner k lies opposite the edge i-j, and its angle gives that edge's weight. An edge
            // shared by two triangles is pushed once from each, and CsrFromEdges sums the two
            // halves.
            const int32_t i = v[c], j = v[(c + 1) % 3], k = v[(c + 2) % 3];
            double e1[3], e2[3];
            for (int d = 0; d < 3; ++d) {
                e1[d] = P(i, d) - P(k, d);
                e2[d] = P(j, d) - P(k, d);
            }
            const double dot = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
            const double cx = e1[1] * e2[2] - e1[2] * e2[1];
            const double cy = e1[2] * e2[0] - e1[0] * e2[2];
            const double cz = e1[0] * e2[1] - e1[1] * e2[0];
            const double cr = std::sqrt(cx * cx + cy * cy + cz * cz);
            // Dot over cross length is cosine over sine. A right isosceles triangle gives 0 at the
            // right angle and 1 at the other corners, so weights of 0 and 0.5. A triangle without
            // area gives 0 instead of a division by zero.
            double cot = cr > 1e-300 ? dot / cr : 0.0;
            cot = std::clamp(cot, -1e3, 1e3);
            edges.push_back({i, j, 0.5 * cot});
            // The smaller index goes into the upper half of the key, so both directions of an edge
            // match: 7-3 and 3-7 both give (3 << 32) | 7.
            const uint64_t a = uint64_t(std::min(i, j)), b = uint64_t(std::max(i, j));
            edgeUse.push_back({(a << 32) | b, 1});
        }
    }
    std::sort(edgeUse.begin(), edgeUse.end());
    std::vector<double> extra(size_t(nv), 0.0);
    // Sorting has put equal keys side by side, so each run is one edge and its length the number
    // of triangle sides on it. A run of one is a boundary edge.
    for (size_t s = 0; s < edgeUse.size();) {
        size_t e = s;
        while (e < edgeUse.size() && edgeUse[e].first == edgeUse[s].first) ++e;
        if (e - s == 1) {
            // Assigned, not added, so a vertex on several boundary edges gets the same penalty as
            // the others.
            extra[size_t(edgeUse[s].first >> 32)] = 1e8;
            extra[size_t(edgeUse[s].first & 0xFFFFFFFFu)] = 1e8;
        }
        s = e;
    }
    // With no vertex held, adding a constant to all unknowns would leave the product unchanged and
    // the matrix would be singular.
    bool anyFixed = false;
    for (double v : extra) anyFixed = anyFixed || v > 0.0;
    if (!anyFixed) extra[0] = 1e8;  // closed mesh: hold one vertex
    *out = CsrFromEdges(int32_t(nv), edges, extra);
    // Isolated vertices would leave empty rows: give them a unit diagonal.
    for (int32_t i = 0; i < out->n; ++i)
        if (out->vals[size_t(out->diagPos[size_t(i)])] == 0.0) out->vals[size_t(out->diagPos[size_t(i)])] = 1.0;
    return true;
}

// Triangles of an imported mesh (polygons fanned from their first corner).
bool LoadTriMesh(const std::string& path, TriMesh* mesh, std::string* err) {
    vesk_uv::io::MeshIOManager io;
    vesk_uv::io::ImportOptions options;
    options.load_textures = 0;
    vesk_uv::io::MeshAsset asset;
    if (!io.LoadMesh(path, options, asset)) {
        *err = asset.error.empty() ? "cannot import '" + path + "'" : asset.error;
        return false;
    }
    const SharedMesh& m = asset.mesh;
    if (!m.positions || !m.loop_verts || !m.poly_sizes) {
        *err = "'" + path + "' holds no mesh";
        return false;
    }
    // Copied and widened to double, since the asset ends with this function.
    mesh->xyz.assign(m.positions->begin(), m.positions->end());
    const int64_t nv = int64_t(mesh->xyz.size() / 3);
    int64_t loop = 0;
    const int64_t loops = int64_t(m.loop_verts->size());
    for (const int32_t size : *m.poly_sizes) {
        // Tested before the corners are read; a negative size would also move the running offset
        // backwards.
        if (size < 0 || loop + size > loops) {
            *err = "'" + path + "': polygon sizes run past the corners";
            return false;
        }
        const int32_t* v = m.loop_verts->data() + loop;
        // A pentagon gives (0, 1, 2), (0, 2, 3) and (0, 3, 4); polygons with fewer than three
        // corners give nothing.
        for (int32_t k = 1; k + 1 < size; ++k) {
            const int32_t t[3] = {v[0], v[k], v[k + 1]};
            // Triangles with a repeated or out-of-range vertex are dropped, because CotLaplacian
            // indexes the coordinates without a check.
            bool okTri = t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
            for (const int32_t q : t) okTri = okTri && q >= 0 && q < nv;
            if (okTri) mesh->tris.insert(mesh->tris.end(), t, t + 3);
        }
        loop += size;
    }
    if (mesh->tris.empty()) {
        *err = "'" + path + "' holds no triangles";
        return false;
    }
    return true;
}

// Gives 0 when the query fails; a peak figure that subtracts it is then the whole process's.
double CurrentRssMb() {
    plyra::platform::ResidentMemory m;
    return plyra::platform::QueryResidentMemory(&m) ? double(m.current_bytes) / (1024.0 * 1024.0) : 0.0;
}

// Each solver's peak is its own.
void ResetPeakRss() { plyra::platform::ResetPeakResident(); }

// Computed afresh from the matrix and the solution, so it does not depend on the residual the
// solver reports. The floor on bb avoids 0 / 0 for a zero right-hand side.
double RelResidual(const Csr& A, const std::vector<double>& b, const std::vector<double>& x) {
    double rr = 0.0, bb = 0.0;
    for (int32_t i = 0; i < A.n; ++i) {
        double s = 0.0;
        for (int32_t k = A.rowPtr[size_t(i)]; k < A.rowPtr[size_t(i) + 1]; ++k)
            s += A.vals[size_t(k)] * x[size_t(A.cols[size_t(k)])];
        const double r = b[size_t(i)] - s;
        rr += r * r;
        bb += b[size_t(i)] * b[size_t(i)];
    }
    return std::sqrt(rr / std::max(bb, 1e-300));
}

void PrintSci(const char* key, double v) { std::printf("%s=%.3e\n", key, v); }

// Builds one system and runs the solvers on it in turn. Multigrid goes first because each ratio_
// figure divides a reference time by its setup plus solve time; above 1 means multigrid was
// faster. If both --grid and --mesh are given, --grid wins.
int RunSolve(const plyra::bench::BenchArgs& args) {
    using plyra::bench::Fail;
    using plyra::bench::NowMs;
    bool ok = true;
    Csr A;
    if (args.Has("grid")) {
        const int64_t N = args.GetInt("grid", 0, &ok);
        // At N = 20000 the matrix has 5N² - 4N = 1,999,920,000 entries, which still fits the
        // int32_t row offsets.
        if (!ok || N < 2 || N > 20000) return Fail("--grid takes a whole number from 2 to 20000");
        A = GridLaplacian(int32_t(N));
    } else if (args.Has("mesh")) {
        const std::string path = args.GetString("mesh", "");
        if (path.empty()) return Fail("--mesh takes a file name");
        TriMesh mesh;
        std::string err;
        if (!LoadTriMesh(path, &mesh, &err)) return Fail(err);
        if (!CotLaplacian(mesh, &A, &err)) return Fail(err);
    } else {
        return Fail("give --grid N or --mesh FILE");
    }
    const bool mgOnly = args.Has("mg-only");
    // Stops the iterative solvers; the direct ones take no tolerance.
    const double tol = 1e-8;
    const int32_t n = A.n;
    // Deterministic right-hand side in [-1, 1].
    std::vector<double> b(static_cast<size_t>(n));
    // The seed must not be zero, since shifts and xors would keep it at zero. Being fixed, it
    // gives the same right-hand side on every run.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (double& v : b) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The shift keeps the top 53 bits, as many as a double holds exactly. Scaling by 2 / 2^53
        // gives [0, 2), so a shifted value of 2^52 ends up as 0.
        v = double(state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
    // Spinning OpenMP workers make fork-join timings collapse on a machine
    // shared with other jobs; print the policy the figures were taken with.
    const char* wait = plyra::platform::GetEnv("OMP_WAIT_POLICY");
    Out("omp_wait_policy", std::string(wait ? wait : "default"));
    Out("unknowns", int64_t(n));
    Out("nonzeros", int64_t(A.rowPtr[size_t(n)]));

    // Multigrid.
    double mgTotal = 0.0;
    {
        // Taken before the solver exists, so the peak reported is growth over the matrix and
        // vectors already held.
        const double base = CurrentRssMb();
        ResetPeakRss();
        auto mg = std::make_unique<SlimGalerkinMG>();
        const double t0 = NowMs();
        mg->Build(n, A.rowPtr.data(), A.cols.data(), A.diagPos.data(), A.vals.data(), true);
        const double t1 = NowMs();
        std::vector<double> x(size_t(n), 0.0);
        double res = 0.0;
        const int iters = mg->SolveFCG1(A.rowPtr.data(), A.cols.data(), A.diagPos.data(),
                                        A.vals.data(), b.data(), x.data(), 1000, tol, true, &res);
        const double t2 = NowMs();
        // Read before the two-sided solve below, which would otherwise count towards this peak.
        const double peak = plyra::bench::PeakRssMb() - base;
        Out("mg_levels", int64_t(mg->levels.size()));
        Out("mg_setup_ms", t1 - t0);
        Out("mg_solve_ms", t2 - t1);
        Out("mg_iters", iters);
        PrintSci("mg_residual", RelResidual(A, b, x));
        Out("mg_peak_mb", peak);
        Out("mg_hierarchy_mb", double(mg->MemoryBytes()) / (1024.0 * 1024.0));
        mgTotal = t2 - t0;
        if (args.Has("rhs2")) {
            // The reversed vector is a second, equally repeatable right-hand side. Both solutions
            // start again from zero, and the hierarchy built above is reused, so mg2_solve_ms
            // contains no setup.
            std::vector<double> b2(b.rbegin(), b.rend());
            std::vector<double> x1(size_t(n), 0.0), x2(size_t(n), 0.0);
            const double t3 = NowMs();
            const int it2 = mg->SolveFCG2(A.rowPtr.data(), A.cols.data(), A.diagPos.data(),
                                          A.vals.data(), b.data(), b2.data(), x1.data(), x2.data(),
                                          1000, tol, true, &res);
            const double t4 = NowMs();
            Out("mg2_solve_ms", t4 - t3);
            Out("mg2_iters", it2);
            // The worse of the two systems is reported.
            PrintSci("mg2_residual", std::max(RelResidual(A, b, x1), RelResidual(A, b2, x2)));
        }
    }
    if (mgOnly) return 0;

    using RowMat = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
    using ColMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
    // A view of b, not a copy, so b must not be resized while the reference solvers run.
    const Eigen::Map<const Eigen::VectorXd> bv(b.data(), n);
    {
        // The copy into Eigen's own matrix is made before the clock starts.
        const RowMat M = Eigen::Map<const RowMat>(n, n, A.rowPtr[size_t(n)], A.rowPtr.data(),
                                                  A.cols.data(), A.vals.data());
        const double t0 = NowMs();
        // Naming both triangles makes Eigen use the full stored matrix, which with row-major
        // storage lets it run the product on several threads.
        Eigen::ConjugateGradient<RowMat, Eigen::Lower | Eigen::Upper, Eigen::DiagonalPreconditioner<double>> cg;
        cg.setTolerance(tol);
        cg.setMaxIterations(100000);
        cg.compute(M);
        Eigen::VectorXd x = cg.solve(bv);
        const double t1 = NowMs();
        Out("eigen_cg_ms", t1 - t0);
        Out("eigen_cg_iters", int64_t(cg.iterations()));
        Out("ratio_cg", (t1 - t0) / mgTotal);
    }
    {
        // Here the baseline precedes the matrix copy, so the peak includes M as well as the
        // factor.
        const double base = CurrentRssMb();
        ResetPeakRss();
        // Rows of a symmetric matrix are its columns.
        ColMat M = Eigen::Map<const ColMat>(n, n, A.rowPtr[size_t(n)], A.rowPtr.data(),
                                            A.cols.data(), A.vals.data());
        const double t0 = NowMs();
        // Only the lower triangle is read, and the AMD ordering permutes the unknowns to limit
        // fill-in. Ordering, factorisation and solve are timed together, as multigrid's setup and
        // solve are in mgTotal.
        Eigen::SimplicialLDLT<ColMat, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
        ldlt.compute(M);
        Eigen::VectorXd x = ldlt.solve(bv);
        const double t1 = NowMs();
        Out("eigen_ldlt_ms", t1 - t0);
        Out("eigen_ldlt_peak_mb", plyra::bench::PeakRssMb() - base);
        Out("ratio_ldlt", (t1 - t0) / mgTotal);
    }
#if defined(PLYRA_HAVE_CHOLMOD)
    {
        const double base = CurrentRssMb();
        ResetPeakRss();
        cholmod_common c;
        cholmod_start(&c);
        // Forces the supernodal method instead of letting CHOLMOD choose by the matrix.
        c.supernodal = CHOLMOD_SUPERNODAL;
        cholmod_sparse S{};
        S.nrow = size_t(n);
        S.ncol = size_t(n);
        S.nzmax = size_t(A.rowPtr[size_t(n)]);
        // S borrows the arrays of A, so it is not freed through CHOLMOD, and A must outlive its
        // use.
        S.p = A.rowPtr.data();
        S.i = A.cols.data();
        S.x = A.vals.data();
        S.stype = -1;  // lower triangle of each column
        S.itype = CHOLMOD_INT;
        S.xtype = CHOLMOD_REAL;
        S.dtype = CHOLMOD_DOUBLE;
        // Holds because CsrFromEdges sorts each row and closes the gaps left by merging.
        S.sorted = 1;
        S.packed = 1;
        cholmod_dense* B = cholmod_zeros(size_t(n), 1, CHOLMOD_REAL, &c);
        std::copy(b.begin(), b.end(), static_cast<double*>(B->x));
        const double t0 = NowMs();
        cholmod_factor* L = cholmod_analyze(&S, &c);
        cholmod_factorize(&S, L, &c);
        cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, &c);
        const double t1 = NowMs();
        // On failure only the status is printed; the cholmod_ figures are left out and the cleanup
        // below still runs.
        if (c.status != CHOLMOD_OK || !X) {
            std::fprintf(stderr, "cholmod status %d\n", c.status);
        } else {
            Out("cholmod_ms", t1 - t0);
            Out("cholmod_peak_mb", plyra::bench::PeakRssMb() - base);
            Out("ratio_cholmod", (t1 - t0) / mgTotal);
        }
        // These objects belong to the workspace c, so they are released before cholmod_finish. The
        // free calls accept null handles, which covers a failed solve.
        cholmod_free_dense(&X, &c);
        cholmod_free_dense(&B, &c);
        cholmod_free_factor(&L, &c);
        cholmod_finish(&c);
    }
#else
    std::fprintf(stderr, "cholmod not available in this build\n");
#endif
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("solve", "--grid N | --mesh FILE [--threads T] [--mg-only] [--rhs2]", RunSolve);
