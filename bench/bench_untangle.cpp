// plyra_bench untangle --size N [--threads T] [--config NAME]
//   Runs the procedural untangle corpus at about N triangles per island.
// plyra_bench untangle --file F [--threads T] [--config NAME]
//   Runs every UV island of a mesh, from its own UVs and from its planar
//   projection (a mesh without UVs: every connected piece, from its planar
//   projection).
// Per case the untangler's result is judged by the shared layout metrics and
// set beside a textbook Tutte embedding of the same island (boundary on a
// circle by arc length, uniform weights, Eigen's SimplicialLDLT).

#include <Eigen/Geometry>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "bench/bench_registry.h"
#include "bench/bench_uv_metrics.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "io/mesh_io_manager.h"
#include "tests/support/real_mesh_loader.h"
#include "tests/support/untangle_corpus.h"

namespace {

using namespace plyra::bench;
using plyra::testing::UntangleIsland;
using Layout = std::vector<Eigen::Vector2d>;

// A default Verdict reads as invalid with zero energy. RunCase reports exactly that when the Tutte
// reference cannot be built, so a tutte_sym_dirichlet of 0 beside tutte_valid 0 means no result,
// not a perfect one.
struct Verdict {
    bool valid = false;
    uint64_t floatFlipped = 0;
    double symDirichlet = 0.0;
};

// Judged on the layout as the mesh would store it (32-bit floats).
Verdict Judge(const UntangleIsland& m, const Layout& uv) {
    // The metrics take a polygon mesh with UVs per corner, so each triangle becomes a polygon of
    // three loops and a shared vertex has its UV written once per corner.
    std::vector<float> pos, uvs;
    std::vector<int32_t> loops, sizes;
    for (const auto& p : m.positions)
        for (int d = 0; d < 3; ++d) pos.push_back(float(p[d]));
    bool finite = true;
    uint64_t nonPositive = 0;
    for (size_t t = 0; t < m.i0.size(); ++t) {
        const uint32_t c[3] = {m.i0[t], m.i1[t], m.i2[t]};
        float q[3][2];
        for (int k = 0; k < 3; ++k) {
            loops.push_back(int32_t(c[k]));
            q[k][0] = float(uv[c[k]].x());
            q[k][1] = float(uv[c[k]].y());
            uvs.push_back(q[k][0]);
            uvs.push_back(q[k][1]);
            finite = finite && std::isfinite(q[k][0]) && std::isfinite(q[k][1]);
        }
        sizes.push_back(3);
        // The area is computed in double from the coordinates already rounded to float: a triangle
        // that is positive in the solver's doubles but collapses in storage counts as bad here.
        const double a = (double(q[1][0]) - q[0][0]) * (double(q[2][1]) - q[0][1]) -
                         (double(q[1][1]) - q[0][1]) * (double(q[2][0]) - q[0][0]);
        // Written as a negated comparison so that a NaN area counts too; a <= 0.0 would let it
        // pass.
        if (!(a > 0.0)) ++nonPositive;
    }
    UVMetricsInput in;
    in.positions = &pos;
    in.loopVerts = &loops;
    in.polySizes = &sizes;
    in.uvs = &uvs;
    const UVMetrics mm = ComputeUVMetrics(in);
    Verdict v;
    // Both counts look at the same triangles, so the larger is taken; a sum would count one bad
    // triangle twice.
    v.floatFlipped = std::max<uint64_t>(mm.flipped, nonPositive);
    v.valid = finite && mm.flipped == 0 && nonPositive == 0 && mm.boundaryCrossings == 0;
    v.symDirichlet = mm.symDirichlet;
    return v;
}

// Textbook Tutte embedding: the longest boundary loop on the unit circle by
// 3D arc length, every other vertex the plain mean of its neighbours.
bool TextbookTutte(const UntangleIsland& m, Layout& uv) {
    // Gives up when the boundary does not split into simple loops, since the circle needs one
    // ordered ring of vertices. Only the longest loop is pinned; vertices on other loops (holes)
    // stay free and are averaged like interior ones.
    std::vector<std::vector<uint32_t>> loops;
    if (!BijectiveUntangler::ExtractSimpleBoundaryLoops(m.n, m.boundary, loops)) return false;
    size_t best = 0;
    double bestLen = -1.0;
    for (size_t k = 0; k < loops.size(); ++k) {
        double len = 0.0;
        for (size_t j = 0; j < loops[k].size(); ++j)
            len += (m.positions[loops[k][(j + 1) % loops[k].size()]] - m.positions[loops[k][j]]).norm();
        if (len > bestLen) {
            bestLen = len;
            best = k;
        }
    }
    const auto& L = loops[best];
    std::vector<int> var(m.n, -1);
    std::vector<Eigen::Vector2d> fixedPos(m.n, Eigen::Vector2d::Zero());
    std::vector<uint8_t> fixed(m.n, 0);
    double acc = 0.0;
    for (size_t j = 0; j < L.size(); ++j) {
        // The angle is the share of the perimeter walked before this vertex. Edges of length 1, 2
        // and 1 give a perimeter of 4 and angles of 0, a quarter turn and three quarters. The
        // lower bound keeps a loop of zero length from dividing by zero.
        const double a = 6.283185307179586 * acc / std::max(bestLen, 1e-30);
        fixedPos[L[j]] = Eigen::Vector2d(std::cos(a), std::sin(a));
        fixed[L[j]] = 1;
        acc += (m.positions[L[(j + 1) % L.size()]] - m.positions[L[j]]).norm();
    }
    // Free vertices get consecutive matrix rows; pinned ones keep -1, which is how the assembly
    // below tells an unknown from a known position.
    int nv = 0;
    for (uint32_t v = 0; v < m.n; ++v)
        if (!fixed[v]) var[v] = nv++;
    // Keyed by the sorted vertex pair so that an edge shared by two triangles counts once.
    // Otherwise the edges inside the surface would weigh twice as much as those around a hole, and
    // the weights would no longer be uniform.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (size_t t = 0; t < m.i0.size(); ++t) {
        const uint32_t c[3] = {m.i0[t], m.i1[t], m.i2[t]};
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = std::min(c[k], c[(k + 1) % 3]), b = std::max(c[k], c[(k + 1) % 3]);
            if (a != b) edges[{a, b}] = 1;
        }
    }
    std::vector<Eigen::Triplet<double>> trip;
    Eigen::VectorXd bu = Eigen::VectorXd::Zero(nv), bv = Eigen::VectorXd::Zero(nv);
    std::vector<double> deg(size_t(nv), 0.0);
    for (const auto& [e, one] : edges) {
        const uint32_t a = e.first, b = e.second;
        // Each edge is visited from both ends, which keeps the matrix symmetric as LDLT needs. The
        // row of p reads degree * p - sum of free neighbours = sum of pinned neighbours, so a
        // pinned neighbour moves to the right-hand side.
        for (int s = 0; s < 2; ++s) {
            const uint32_t p = s ? b : a, q = s ? a : b;
            if (var[p] < 0) continue;
            deg[size_t(var[p])] += 1.0;
            if (var[q] >= 0) trip.emplace_back(var[p], var[q], -1.0);
            else {
                bu[var[p]] += fixedPos[q].x();
                bv[var[p]] += fixedPos[q].y();
            }
        }
    }
    // A free vertex without edges gets a 1 on the diagonal: its row would otherwise be empty and
    // the matrix singular. With a zero right-hand side it lands at the origin.
    for (int k = 0; k < nv; ++k) trip.emplace_back(k, k, deg[size_t(k)] > 0 ? deg[size_t(k)] : 1.0);
    Eigen::SparseMatrix<double> A(nv, nv);
    A.setFromTriplets(trip.begin(), trip.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(A);
    // With no free vertices the system is empty: the factorization status is ignored, both solves
    // are skipped and the layout is just the circle. Otherwise one factorization serves both
    // coordinates.
    if (nv > 0 && ldlt.info() != Eigen::Success) return false;
    const Eigen::VectorXd xu = nv > 0 ? Eigen::VectorXd(ldlt.solve(bu)) : Eigen::VectorXd();
    const Eigen::VectorXd xv = nv > 0 ? Eigen::VectorXd(ldlt.solve(bv)) : Eigen::VectorXd();
    uv.assign(m.n, Eigen::Vector2d::Zero());
    for (uint32_t v = 0; v < m.n; ++v) uv[v] = fixed[v] ? fixedPos[v] : Eigen::Vector2d(xu[var[v]], xv[var[v]]);
    return true;
}

// An unknown name returns false and leaves cfg as it was. The entries are positional, so their
// order must follow the field order of UntangleConfig; a field inserted there shifts the values
// here.
bool ConfigByName(const std::string& name, BijectiveUntangler::UntangleConfig& cfg) {
    static const std::map<std::string, BijectiveUntangler::UntangleConfig> k = {
        {"unwrapper", {30, 3, 0.0025, 10.0, false, false, false, true, true, false}},
        {"slim-start", {0, 3, 0.0025, 10.0, false, true, true, true, true, true}},
        {"whole-selection", {24, 3, 0.0025, 10.0, false, true, true, false, true, true}},
    };
    const auto it = k.find(name);
    if (it == k.end()) return false;
    cfg = it->second;
    return true;
}

// Totals over all cases of a run. invalidSuccesses counts results the untangler accepted but Judge
// rejects; changedFailures counts refusals that did not leave the input layout as it was. The disc
// counters cover only the islands marked discLike.
struct Summary {
    int cases = 0, successes = 0, invalidSuccesses = 0, changedFailures = 0;
    int discCases = 0, discSuccesses = 0;
};

void RunCase(const UntangleIsland& m, const BijectiveUntangler::UntangleConfig& cfg, Summary& s) {
    // The untangler works on a copy, so m.uv remains the reference for the unchanged-on-failure
    // check and the caller can use the island again. Judging stays outside both timed spans.
    Layout uv = m.uv;
    const double t0 = NowMs();
    const bool ok = BijectiveUntangler::UntangleAndRelaxScaffold(
        m.n, m.positions, m.i0, m.i1, m.i2, nullptr, nullptr, nullptr, nullptr, nullptr, m.boundary, uv, cfg);
    const double ms = NowMs() - t0;
    const Verdict v = Judge(m, uv);
    Layout tutte;
    const double t1 = NowMs();
    const bool tutteOk = TextbookTutte(m, tutte);
    const double tms = NowMs() - t1;
    const Verdict tv = tutteOk ? Judge(m, tutte) : Verdict{};
    Out("case", m.name);
    Out("triangles", uint64_t(m.Triangles()));
    Out("success", ok ? 1 : 0);
    Out("valid", v.valid ? 1 : 0);
    Out("float_flipped", v.floatFlipped);
    Out("untangle_ms", ms);
    Out("sym_dirichlet", v.symDirichlet);
    Out("tutte_valid", tv.valid ? 1 : 0);
    Out("tutte_ms", tms);
    Out("tutte_sym_dirichlet", tv.symDirichlet);
    ++s.cases;
    s.successes += ok;
    if (ok && !v.valid) ++s.invalidSuccesses;
    // Compared bit for bit, without a tolerance: a failed run must hand back exactly its input.
    // The size test comes first because memcmp reads uv.size() entries from both arrays.
    if (!ok && (uv.size() != m.uv.size() || std::memcmp(uv.data(), m.uv.data(), uv.size() * sizeof(uv[0])) != 0))
        ++s.changedFailures;
    if (m.discLike) {
        ++s.discCases;
        s.discSuccesses += ok;
    }
}

// UV islands of a mesh: corners joined when they carry the same vertex and
// UV; island vertices are those (vertex, UV) wedges.
std::vector<UntangleIsland> FileIslands(const SharedMesh& mesh) {
    const auto& lv = *mesh.loop_verts;
    const auto& ps = *mesh.poly_sizes;
    // Union-find over corners. Corners of one wedge are joined first, then the corners of each
    // polygon, so two polygons end up in one island when they share at least one wedge, even if
    // only at a single point.
    std::vector<uint32_t> parent(mesh.L);
    for (uint32_t l = 0; l < mesh.L; ++l) parent[l] = l;
    // Halves the path while walking up, so later lookups get shorter without a second pass or
    // recursion.
    auto find = [&](uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    std::unordered_map<uint64_t, uint32_t> wedgeOf;
    // The UV enters by its bit pattern: at one vertex, coordinates that differ in the last bit
    // give separate wedges, and so do 0.0 and -0.0.
    auto wedgeKey = [&](uint32_t l) {
        uint32_t ub, vb;
        std::memcpy(&ub, &mesh.uvs[2ull * l], 4);
        std::memcpy(&vb, &mesh.uvs[2ull * l + 1], 4);
        return (uint64_t(uint32_t(lv[l])) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(ub) << 32 | vb);
    };
    std::vector<uint32_t> wedge(mesh.L);
    // The first corner seen with a key becomes the wedge's representative; later ones find it in
    // the map and take its index.
    for (uint32_t l = 0; l < mesh.L; ++l) {
        auto [it, fresh] = wedgeOf.emplace(wedgeKey(l), l);
        wedge[l] = it->second;
        parent[find(l)] = find(it->second);
    }
    std::vector<std::array<uint32_t, 3>> tris;
    uint64_t loop = 0;
    for (uint32_t p = 0; p < mesh.P; ++p) {
        const int32_t k = ps[p];
        // Fan from the first corner: a quad starting at corner 4 gives (4, 5, 6) and (4, 6, 7).
        // Polygons with fewer than three corners give no triangle.
        for (int32_t j = 1; j + 1 < k; ++j) {
            const uint32_t a = uint32_t(loop), b = uint32_t(loop + j), c = uint32_t(loop + j + 1);
            tris.push_back({a, b, c});
            parent[find(a)] = find(b);
            parent[find(b)] = find(c);
        }
        loop += uint64_t(std::max(k, 0));
    }
    // Grouping starts only after all joins, because a root can still change until then. The
    // ordered map makes island numbers follow the root index, so names stay the same from run to
    // run.
    std::map<uint32_t, UntangleIsland> byRoot;
    // One map serves all islands, since the corners of a wedge share a root and so a wedge lies in
    // exactly one island. The stored number is the vertex index within that island.
    std::unordered_map<uint32_t, uint32_t> local;
    for (const auto& t : tris) {
        UntangleIsland& isl = byRoot[find(t[0])];
        uint32_t id[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t w = wedge[t[k]];
            auto it = local.find(w);
            if (it == local.end()) {
                it = local.emplace(w, isl.n++).first;
                const uint32_t v = uint32_t(lv[t[k]]);
                isl.positions.push_back(Eigen::Vector3d((*mesh.positions)[3ull * v], (*mesh.positions)[3ull * v + 1],
                                                        (*mesh.positions)[3ull * v + 2]));
                isl.uv.push_back(Eigen::Vector2d(mesh.uvs[2ull * t[k]], mesh.uvs[2ull * t[k] + 1]));
            }
            id[k] = it->second;
        }
        plyra::testing::AddTri(isl, id[0], id[1], id[2]);
    }
    std::vector<UntangleIsland> out;
    int k = 0;
    for (auto& [root, isl] : byRoot) {
        isl.name = "island" + std::to_string(k++);
        plyra::testing::ComputeBoundary(isl);
        out.push_back(std::move(isl));
    }
    return out;
}

// Plain projection onto the plane of the area-weighted normal.
void ProjectPlanar(UntangleIsland& m) {
    // Each cross product is as long as twice its triangle's area, which gives the weighting. On a
    // closed surface the sum can cancel out; z then stands in as the normal.
    Eigen::Vector3d nrm = Eigen::Vector3d::Zero();
    for (size_t t = 0; t < m.i0.size(); ++t)
        nrm += (m.positions[m.i1[t]] - m.positions[m.i0[t]]).cross(m.positions[m.i2[t]] - m.positions[m.i0[t]]);
    if (nrm.norm() < 1e-30) nrm = Eigen::Vector3d(0, 0, 1);
    nrm.normalize();
    // The helper axis must not be nearly parallel to the normal, or the cross product would
    // vanish. The axes satisfy a1 x a2 = nrm, so triangles facing along the normal get positive UV
    // area. For a normal of +z, the point (2, 1, 0) maps to (-1, 2): turned, not mirrored.
    const Eigen::Vector3d h = std::abs(nrm.z()) < 0.9 ? Eigen::Vector3d(0, 0, 1) : Eigen::Vector3d(1, 0, 0);
    const Eigen::Vector3d a1 = h.cross(nrm).normalized(), a2 = nrm.cross(a1);
    for (uint32_t v = 0; v < m.n; ++v) m.uv[v] = Eigen::Vector2d(m.positions[v].dot(a1), m.positions[v].dot(a2));
}

// OBJ and FBX go through the application's import; anything else through
// Assimp directly.
bool IsImportFormat(const std::string& file) {
    std::string ext = std::filesystem::path(file).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".obj" || ext == ".fbx";
}

int RunUntangle(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("--threads takes a whole number");
    BijectiveUntangler::UntangleConfig cfg;
    const std::string cname = args.GetString("config", "unwrapper");
    if (!ConfigByName(cname, cfg)) return Fail("--config takes unwrapper, slim-start or whole-selection");
    Summary s;
    const std::string file = args.GetString("file", "");
    // --file takes precedence: when it is given, --size is not read.
    if (!file.empty()) {
        vesk_uv::io::MeshAsset asset;
        if (IsImportFormat(file)) {
            vesk_uv::io::MeshIOManager io;
            vesk_uv::io::ImportOptions opt;
            opt.load_textures = 0;
            if (!io.LoadMesh(file, opt, asset)) return Fail(asset.error.empty() ? "import failed" : asset.error);
        } else {
            // Other formats (OFF, PLY, STL scans) through Assimp, without UVs.
            std::string error;
            if (!plyra::test::LoadMeshThroughAssimp(file, asset.mesh, &error)) return Fail("cannot read " + file + ": " + error);
        }
        SharedMesh& mesh = asset.mesh;
        // A mesh without UVs (an OFF scan) is one island per connected piece,
        // run from its planar projection only.
        const bool ownUVs = mesh.uvs.size() >= 2ull * mesh.L;
        // With equal UVs everywhere a wedge depends on the vertex alone, so FileIslands joins
        // polygons through shared vertices and returns connected pieces.
        if (!ownUVs) mesh.uvs.assign(2ull * mesh.L, 0.0f);
        Out("file_uvs", ownUVs ? 1 : 0);
        // Taken by value because the projection overwrites the UVs and the name changes. The run
        // from the file's own UVs therefore has to come first.
        for (UntangleIsland isl : FileIslands(mesh)) {
            if (isl.Triangles() == 0) continue;
            if (ownUVs) RunCase(isl, cfg, s);
            ProjectPlanar(isl);
            isl.name += "+planar";
            RunCase(isl, cfg, s);
        }
    } else {
        bool ok = true;
        const int64_t size = args.GetInt("size", 1000, &ok);
        if (!ok || size < 10 || size > 2000000) return Fail("--size takes a whole number from 10 to 2000000");
        for (const auto& m : plyra::testing::UntangleCorpus(size_t(size))) RunCase(m, cfg, s);
    }
    Out("config", cname);
    // Without cases the success rate is 0, while without disc cases the disc rate is 1, so a set
    // that has none does not look like a failure. Failed cases do not alter the exit code; they
    // show only in these figures.
    Out("success_rate", s.cases ? double(s.successes) / s.cases : 0.0);
    Out("disc_success_rate", s.discCases ? double(s.discSuccesses) / s.discCases : 1.0);
    Out("invalid_successes", s.invalidSuccesses);
    Out("changed_failures", s.changedFailures);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("untangle", "(--size N | --file F) [--threads T] [--config unwrapper|slim-start|whole-selection]",
                    RunUntangle);
