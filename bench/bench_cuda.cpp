// plyra_bench cuda [--op all|upload|solve|lscm|tutte|slim|distortion|pack]
//                  (--shape disc|islands --triangles N | --file F) [--library real|emulated]
// Runs the GPU library's operations (the real library beside the executable,
// or the host-launcher build) and their CPU references in one run. Prints
// available=, reason=, device= and per op <op>_lib_ms=, <op>_cpu_ms=,
// <op>_gl_ms= (the OpenGL backend where it offers the op, else n/a),
// <op>_err= and <op>_agree=.
//   upload      readback of the uploaded UVs (err: largest difference)
//   solve       Tutte system at tolerance 1e-14 against Eigen SimplicialLDLT
//               (err: largest difference over the extent, agree below 1e-6)
//   lscm, tutte the solves at 1e-10 against the same factorisation (1e-5)
//   slim        10 steps (err: distortion after, agree: it fell, no flips);
//               with --file also 10 steps of the CPU SLIM on the mesh
//               (slim_cpu_ms, slim_cpu_distortion); always the same ten
//               steps done exactly with Eigen (slim_exact_distortion, and
//               slim_exact_diff: largest UV difference over the extent once
//               each island is moved onto the exact one rigidly)
//   distortion  the distortion figure against a double-precision host
//               evaluation with 2x2 SVDs (err in points, agree below 1e-3)
//   pack        rasterise and dilate against the packer's CPU rasteriser
//               (err: differing metas and mask words, agree when none)
// --file F: the triangles of F's polygons (fans), one wedge per vertex and
// UV, rest shapes from the 3D triangles, islands from F's UVs (a file
// without UVs is cut by the legacy seamer and unwrapped first); LSCM pins
// the two corners furthest apart in u of each island, Tutte puts each
// island's longest boundary loop on a circle.

#include <Eigen/Dense>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "core/compute/compute_backend_manager.h"
#include "core/compute/slim_cuda_runtime.h"
#include "core/packing/pack_gpu_variants.h"
#include "core/seams/auto_seamer.h"
#include "core/selection/selection_state.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "platform/platform_dynlib.h"
#include "tests/core/src/cuda/gpu_reference_solve.h"

namespace {

using namespace plyra::bench;
using namespace vesk_uv::compute;
using plyra_gpu_test::UploadMesh;

// The library's exports, bound by path (the bench needs no driver check: a
// real library without a device says so itself).
struct GpuLibrary {
    // The function pointers below point into this library, so they may be called only while it
    // stays open. RunCuda keeps the loader alive to its end and destroys the session first.
    plyra::platform::DynamicLibrary lib;
// Expands the entry point list into one null pointer member per export. The type comes from the
// global declaration through &::name, so a changed signature in the runtime header changes the
// member with it. The required flag is ignored here and in Load.
#define PLYRA_BENCH_ENTRY(name, required) decltype(&::name) name = nullptr;
    PLYRA_SLIM_CUDA_ENTRY_POINTS(PLYRA_BENCH_ENTRY)
#undef PLYRA_BENCH_ENTRY
    bool complete = false;
    // False means the file did not open or at least one export is missing; complete then stays
    // false. Since the required flag plays no part, even an entry the list marks as optional must
    // resolve, and no call below needs a null check of its own.
    bool Load(const std::string& path) {
        lib = plyra::platform::OpenLibraryAtPath(path.c_str());
        if (!lib.handle) return false;
        complete = true;
// Inside the struct the name is the member, so decltype(name) gives its pointer type, while #name
// gives the symbol string looked up. The && chain keeps complete false once any lookup has failed,
// yet the remaining names are still resolved.
#define PLYRA_BENCH_RESOLVE(name, required)                                                           \
    name = reinterpret_cast<decltype(name)>(plyra::platform::FindLibrarySymbol(lib, #name));         \
    complete = complete && name != nullptr;
        PLYRA_SLIM_CUDA_ENTRY_POINTS(PLYRA_BENCH_RESOLVE)
#undef PLYRA_BENCH_RESOLVE
        return complete;
    }
    ~GpuLibrary() { plyra::platform::CloseLibrary(lib); }
};

// Holds the first error the library reports and is not cleared afterwards. RunCuda reads it once,
// for the reason= line when no device can be used.
std::string g_lastError;
// Called by the library, so the signature must match its callback type. Later errors are dropped
// because the first is usually closest to the cause. A null expr or text becomes an empty string,
// as building a std::string from null is undefined.
void CaptureError(int32_t code, const char* text, const char*, int32_t, const char* expr, uint64_t, uint64_t) {
    if (g_lastError.empty())
        g_lastError = std::string(expr ? expr : "") + " err=" + std::to_string(code) + " (" + (text ? text : "") + ")";
}

void OutMs(const std::string& key, double ms) { Out(key, ms); }

std::vector<double> AsDouble(const std::vector<float>& f) { return std::vector<double>(f.begin(), f.end()); }

// Pins of a solve: LSCM two per island (first and last vertex of its first
// row), Tutte the island boundary on a circle.
void MakePins(const UploadMesh& m, uint32_t nx, uint32_t ny, uint32_t islands, bool tutte, std::vector<uint8_t>& pins,
              std::vector<double>& u, std::vector<double>& v) {
    // Vertices are numbered row by row, island after island, so island k starts at k * per. With
    // nx = ny = 71, per is 5041 and the first row of island 1 is 5041 to 5111.
    const uint32_t n = m.nw(), per = nx * ny;
    pins.assign(n, 0);
    u = AsDouble(m.u);
    v = AsDouble(m.v);
    for (uint32_t k = 0; k < islands; ++k) {
        if (!tutte) {
            // Two distinct pinned points fix the translation, rotation and scale that LSCM leaves
            // free. Each island gets the same two targets, so solved islands may overlap; that
            // does not matter, as results are compared vertex by vertex.
            pins[k * per] = pins[k * per + nx - 1] = 3;
            u[k * per] = 0.0;
            v[k * per] = 0.0;
            u[k * per + nx - 1] = double(nx - 1);
            v[k * per + nx - 1] = 0.5;
            continue;
        }
        // Walks the border once round without repeating a corner: first row, last column, last row
        // backwards, first column backwards. For a 3 x 3 island this gives 0, 1, 2, 5, 8, 7, 6, 3,
        // leaving only vertex 4 free.
        std::vector<uint32_t> ring;
        for (uint32_t i = 0; i < nx; ++i) ring.push_back(i);
        for (uint32_t j = 1; j < ny; ++j) ring.push_back(j * nx + nx - 1);
        // The decrement sits in the test because i is unsigned: the body sees nx - 2 down to 0,
        // and the loop stops before the wrapped value is used. The next loop does the same but
        // ends at row 1, as row 0 is already in the ring.
        for (uint32_t i = nx - 1; i-- > 0;) ring.push_back((ny - 1) * nx + i);
        for (uint32_t j = ny - 1; j-- > 1;) ring.push_back(j * nx);
        for (size_t r = 0; r < ring.size(); ++r) {
            const double a = 2.0 * M_PI * double(r) / double(ring.size());
            pins[k * per + ring[r]] = 1;
            // Circles have radius nx and centres 3 * nx apart, so neighbours keep a gap of nx. For
            // nx = 3, island 0 spans -3 to 3 in u and island 1 spans 6 to 12.
            u[k * per + ring[r]] = nx * std::cos(a) + 3.0 * nx * k;
            v[k * per + ring[r]] = nx * std::sin(a);
        }
    }
}

// The library's upload form of a real mesh; false with a message.
bool UploadFromFile(const std::string& file, SharedMesh& mesh, UploadMesh& m, std::string* err) {
    if (!LoadBenchMesh(file, mesh, err)) return false;
    // The UV array must hold two floats per loop; any other size counts as no UVs. Seams are then
    // generated from an empty set and the mesh unwrapped, so the code below always finds one UV
    // pair per loop.
    if (mesh.uvs.size() != 2ull * mesh.L) {
        mesh.seams.assign(mesh.E, 0);
        SelectionState seamSel;
        AutoSeamConfig cfg;
        cfg.algorithm = AlgorithmMode::Legacy;
        AutoSeamer::GenerateSeams(mesh, seamSel, cfg, nullptr, nullptr);
        mesh.uvs.assign(2ull * mesh.L, 0.0f);
        mesh.has_uvs = 1;
        SelectionState usel;
        double ms = 0;
        if (!UnwrapAll(mesh, usel, 8, &ms)) {
            *err = "unwrap failed";
            return false;
        }
    }
    SelectionState sel;
    // Must come after the unwrap: the polygon offsets and UV islands read below are taken from
    // this topology, and the islands depend on the final UVs.
    sel.BuildTopology(mesh, false);
    std::map<std::tuple<int32_t, uint32_t, uint32_t>, uint32_t> wedgeOf;
    std::vector<uint32_t> loopWedge(mesh.L);
    std::vector<uint32_t> islandOfWedge;
    for (uint32_t p = 0; p < mesh.P; ++p) {
        const uint32_t b = sel.poly_loop_offsets[p], e = sel.poly_loop_offsets[p + 1];
        for (uint32_t l = b; l < e; ++l) {
            uint32_t bu, bv;
            // The key uses the bit patterns of the floats, so corners merge only when their UVs
            // are exactly equal, and 0.0 and -0.0 stay apart. A vertex used at (0.1, 0.2) by two
            // polygons and at (0.7, 0.2) by a third yields two wedges.
            std::memcpy(&bu, &mesh.uvs[2ull * l], 4);
            std::memcpy(&bv, &mesh.uvs[2ull * l + 1], 4);
            const auto key = std::make_tuple((*mesh.loop_verts)[l], bu, bv);
            auto it = wedgeOf.find(key);
            if (it == wedgeOf.end()) {
                it = wedgeOf.emplace(key, uint32_t(m.u.size())).first;
                m.u.push_back(mesh.uvs[2ull * l]);
                m.v.push_back(mesh.uvs[2ull * l + 1]);
                // A wedge takes the island of the first polygon that reaches it. Polygons beyond
                // the end of poly_island fall back to island 0.
                islandOfWedge.push_back(p < sel.poly_island.size() ? sel.poly_island[p] : 0);
            }
            loopWedge[l] = it->second;
        }
    }
    const uint32_t islands = uint32_t(std::max<size_t>(1, sel.island_polys.size()));
    m.islands = islands;
    m.isl = islandOfWedge;
    m.anchor.assign(islands, 0);
    // The anchor is the lowest wedge index of its island. The separate flag is needed because 0 is
    // both the initial value and a valid wedge; an island without wedges keeps 0.
    std::vector<char> anchored(islands, 0);
    for (uint32_t w = 0; w < m.nw(); ++w)
        if (m.isl[w] < islands && !anchored[m.isl[w]]) {
            anchored[m.isl[w]] = 1;
            m.anchor[m.isl[w]] = w;
        }
    const auto& P = *mesh.positions;
    for (uint32_t p = 0; p < mesh.P; ++p) {
        const uint32_t b = sel.poly_loop_offsets[p], e = sel.poly_loop_offsets[p + 1];
        // Fans around the polygon's first loop: a quad with loops 8 to 11 gives (8, 9, 10) and (8,
        // 10, 11). Polygons with fewer than three loops give nothing.
        for (uint32_t k = b + 2; k < e; ++k) {
            const uint32_t c[3] = {b, k - 1, k};
            Eigen::Vector3d x[3];
            for (int i = 0; i < 3; ++i) {
                const int32_t v = (*mesh.loop_verts)[c[i]];
                x[i] = Eigen::Vector3d(P[3 * v], P[3 * v + 1], P[3 * v + 2]);
            }
            // The triangle laid flat: first edge along x.
            const Eigen::Vector3d e1 = x[1] - x[0], e2 = x[2] - x[0];
            const double l1 = e1.norm();
            // The flat layout divides by this length, so a triangle whose first edge has zero
            // length is left out. Writing the test as !(l1 > 0) also drops a NaN length.
            if (!(l1 > 0)) continue;
            // The third corner is the second edge split along and across the first. For edges (2,
            // 0, 0) and (1, 3, 0) it lands at (1, 3). The height is a norm and so never negative:
            // each rest triangle is counter-clockwise or flat, whatever its winding in 3D.
            const double pa[2] = {0, 0}, pb[2] = {l1, 0}, pc[2] = {e1.dot(e2) / l1, e1.cross(e2).norm() / l1};
            m.AddTriangle(loopWedge[c[0]], loopWedge[c[1]], loopWedge[c[2]], pa, pb, pc);
        }
    }
    // Here err stays empty on failure, unlike the returns above, and RunCuda supplies its own
    // message for that case.
    return m.nf() > 0;
}

// Pins of a solve on any mesh: LSCM the two wedges furthest apart in u of
// each island; Tutte each island's longest boundary loop on a circle.
void MakePinsForMesh(const UploadMesh& m, bool tutte, std::vector<uint8_t>& pins, std::vector<double>& u,
                     std::vector<double>& v) {
    const uint32_t n = m.nw();
    pins.assign(n, 0);
    u = AsDouble(m.u);
    v = AsDouble(m.v);
    if (!tutte) {
        // ~0u marks an island with no wedge seen yet. The comparisons are strict, so among equal u
        // the lowest wedge index wins.
        std::vector<uint32_t> lo(m.islands, ~0u), hi(m.islands, ~0u);
        for (uint32_t w = 0; w < n; ++w) {
            const uint32_t k = m.isl[w];
            if (lo[k] == ~0u || m.u[w] < m.u[lo[k]]) lo[k] = w;
            if (hi[k] == ~0u || m.u[w] > m.u[hi[k]]) hi[k] = w;
        }
        // The two pins keep their uploaded UVs, since u and v were copied above. An island whose
        // wedges all share one u has lo equal to hi and gets no pins.
        for (uint32_t k = 0; k < m.islands; ++k)
            if (lo[k] != ~0u && hi[k] != lo[k]) pins[lo[k]] = pins[hi[k]] = 3;
        return;
    }
    // Boundary: directed edges whose reverse no triangle has.
    std::map<std::pair<uint32_t, uint32_t>, int> count;
    for (uint32_t t = 0; t < m.nf(); ++t) {
        const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
        // Only the presence of a key is used later, not its count. Two triangles wound the same
        // way pass their shared edge in opposite directions, so an inner edge has both keys and a
        // border edge just one.
        for (int k = 0; k < 3; ++k) count[{c[k], c[(k + 1) % 3]}]++;
    }
    std::map<uint32_t, uint32_t> next;
    for (const auto& [e, c] : count)
        if (!count.count({e.second, e.first})) next[e.first] = e.second;
    std::vector<std::vector<uint32_t>> best(m.islands);
    std::vector<char> seen(n, 0);
    for (const auto& [start, unused] : next) {
        if (seen[start]) continue;
        std::vector<uint32_t> loop;
        // Follows the successors until the walk meets a wedge already seen, normally its own
        // start, or one without a successor. The seen marks outlive the walk, so each border wedge
        // joins one loop at most.
        for (uint32_t w = start; !seen[w]; ) {
            seen[w] = 1;
            loop.push_back(w);
            const auto it = next.find(w);
            if (it == next.end()) break;
            w = it->second;
        }
        // Longest means most wedges, not greatest length. Shorter loops of the island, such as
        // holes, stay unpinned and are solved as inner vertices.
        std::vector<uint32_t>& b = best[m.isl[start]];
        if (loop.size() > b.size()) b = std::move(loop);
    }
    for (uint32_t k = 0; k < m.islands; ++k) {
        const std::vector<uint32_t>& ring = best[k];
        // Fewer than three points enclose no area, so such an island stays unpinned. The others
        // get unit circles with centres 3 apart: a ring of four in island 1 goes to (4, 0), (3,
        // 1), (2, 0) and (3, -1).
        if (ring.size() < 3) continue;
        for (size_t r = 0; r < ring.size(); ++r) {
            const double a = 2.0 * M_PI * double(r) / double(ring.size());
            pins[ring[r]] = 1;
            u[ring[r]] = std::cos(a) + 3.0 * k;
            v[ring[r]] = std::sin(a);
        }
    }
}

// The distortion figure in double precision with Eigen's SVD.
double HostDistortion(const UploadMesh& m, const std::vector<double>& u, const std::vector<double>& v,
                      uint32_t& flips) {
    // Rest and UV areas are summed per island first, because the second pass scales each island's
    // UVs to its rest area. A uniformly enlarged island therefore counts as undistorted. The UV
    // sum uses absolute areas, so flipped triangles add to it rather than cancel.
    std::vector<double> rest(m.islands, 0.0), uva(m.islands, 0.0);
    double meanArea = 0.0;
    uint32_t cnt = 0;
    for (float a : m.area)
        if (a > 0) {
            meanArea += a;
            ++cnt;
        }
    for (uint32_t t = 0; t < m.nf(); ++t) {
        const uint32_t a = m.t0[t], b = m.t1[t], c = m.t2[t], k = m.isl[a];
        rest[k] += m.area[t];
        uva[k] += 0.5 * std::fabs((u[b] - u[a]) * (v[c] - v[a]) - (u[c] - u[a]) * (v[b] - v[a]));
    }
    double E = 0.0, A = 0.0;
    flips = 0;
    // One over the mean of the positive areas, so the weights average about 1 over those
    // triangles. Areas 1 and 3 give 2 / 4 = 0.5 and weights 0.5 and 1.5. Norm and weights are
    // rounded to float, while the sums stay in double.
    const double norm = cnt ? double(float(double(cnt) / meanArea)) : 1.0;
    for (uint32_t t = 0; t < m.nf(); ++t) {
        const uint32_t a = m.t0[t], b = m.t1[t], c = m.t2[t], k = m.isl[a];
        const double s = std::sqrt(rest[k] / std::max(uva[k], 1e-12));
        Eigen::Matrix2d e, X;
        // The columns are the two UV edges from the first corner. Multiplied by the triangle's
        // stored 2 x 2 matrix they give the Jacobian from rest shape to UV.
        e << s * (u[b] - u[a]), s * (u[c] - u[a]), s * (v[b] - v[a]), s * (v[c] - v[a]);
        X << m.ix00[t], m.ix01[t], m.ix10[t], m.ix11[t];
        const Eigen::Matrix2d J = e * X;
        const double w = double(float(m.area[t] * norm));
        double val;
        // A collapsed triangle, or one with a NaN determinant, also fails this test and counts as
        // flipped. It takes 50, the same cap as the worst unflipped triangle.
        if (!(J.determinant() > 0.0)) {
            val = 50.0;
            ++flips;
        } else {
            Eigen::JacobiSVD<Eigen::Matrix2d> svd(J);
            const double s1 = std::clamp(svd.singularValues()[0], 1e-4, 1e4);
            const double s2 = std::clamp(svd.singularValues()[1], 1e-4, 1e4);
            // Symmetric Dirichlet energy shifted so that an isometry gives 0. Singular values 2
            // and 0.5 give (4 + 0.25 + 0.25 + 4) / 4 - 1 = 1.125.
            val = std::clamp((s1 * s1 + s2 * s2 + 1 / (s1 * s1) + 1 / (s2 * s2)) / 4.0 - 1.0, 0.0, 50.0);
        }
        E += val * w;
        A += w;
    }
    const double ratio = std::clamp(E / A, 0.0, 50.0);
    // Maps the weighted mean to a percentage: 0 gives 0, 3 gives 50, and the cap of 50 gives about
    // 86, which is the highest figure possible.
    return 100.0 * (1.0 - 1.0 / std::sqrt(1.0 + ratio));
}

// Runs the callable once on the calling thread. Results leave through captured references, which
// is how callers time a call and keep its return value.
double Ms(const std::function<void()>& f) {
    const double t0 = NowMs();
    f();
    return NowMs() - t0;
}

// A missing library or device is reported as available=0 and still returns 0, so machines without
// a GPU do not fail. Once the ops run, only solve, lscm and tutte can turn the status to 1; the
// others just print their agree figure.
int RunCuda(const BenchArgs& args) {
    const std::string op = args.GetString("op", "all");
    const std::string shape = args.GetString("shape", "disc");
    const std::string which = args.GetString("library", "real");
    const std::string file = args.GetString("file", "");
    if (file.empty() && shape != "disc" && shape != "islands") return Fail("--shape must be disc or islands");
    if (which != "real" && which != "emulated") return Fail("--library must be real or emulated");
    bool ok = true;
    // Checked even with --file, because the pack op still derives its cluster count from this
    // number rather than from the mesh.
    const int64_t tris = args.GetInt("triangles", 10000, &ok);
    if (!ok || tris < 8 || tris > 50000000) return Fail("--triangles must be 8 .. 50000000");

#if defined(PLYRA_BENCH_EMULATED_GPU_LIBRARY)
    const std::string emulated = PLYRA_BENCH_EMULATED_GPU_LIBRARY;
#else
    const std::string emulated;
#endif
    const std::string path = which == "real" ? plyra::platform::ExecutableDirectory() + "libplyra_cuda.so" : emulated;
    Out("library", which);
    GpuLibrary L;
    if (path.empty() || !L.Load(path)) {
        Out("available", 0);
        Out("reason", "library not found or incomplete");
        return 0;
    }
    // Has to be set before the availability query, so that an error raised by the query itself can
    // be printed as the reason.
    L.SlimCuda_SetErrorCallback(&CaptureError);
    int32_t ma = 0, mi = 0;
    uint64_t freeB = 0;
    const bool available = L.SlimCuda_IsAvailable(&ma, &mi, &freeB) != 0;
    Out("available", available ? 1 : 0);
    Out("reason", available ? std::string("ok") : (g_lastError.empty() ? std::string("no usable device") : g_lastError));
    if (!available) return 0;
    SlimCudaDeviceInfo info{};
    L.SlimCuda_GetDeviceInfo(&info);
    Out("device", std::string(info.name) + " SM " + std::to_string(info.smMajor) + "." + std::to_string(info.smMinor));

    const uint32_t islands = shape == "islands" ? 16 : 1;
    const double perIsland = double(tris) / islands;
    // Vertices per side, from two triangles per grid cell: 10000 on one island gives sqrt(5000) =
    // 70.7, so 71. The minimum of 3 leaves at least one free vertex inside the Tutte ring.
    const uint32_t side = std::max<uint32_t>(3, uint32_t(std::sqrt(perIsland / 2.0)) + 1);
    SharedMesh mesh;
    UploadMesh m;
    if (file.empty()) {
        m = plyra_gpu_test::JitteredGrid(side, side, 11, islands);
    } else {
        std::string err;
        if (!UploadFromFile(file, mesh, m, &err)) return Fail(err.empty() ? "no triangles in the file" : err);
        Out("islands", uint64_t(m.islands));
    }
    Out("triangles", uint64_t(m.nf()));
    Out("vertices", uint64_t(m.nw()));
    const uint32_t n = m.nw();

    // Declared before the session made from it, so the session is destroyed first. When either is
    // null, the OpenGL columns print n/a and the rest of the run goes on.
    std::unique_ptr<IUVComputeBackend> glBackend = CreateOpenGLComputeBackend();
    // An OpenGL session of its own, wherever an OpenGL context exists.
    std::unique_ptr<IUVComputeSession> gl = glBackend ? glBackend->CreateSession() : nullptr;
    auto glCol = [&](const std::string& name, const std::function<bool(IUVComputeSession&)>& f) {
        if (!gl) {
            Out(name + "_gl_ms", "n/a");
            return;
        }
        bool done = false;
        const double ms = Ms([&] { done = f(*gl); });
        if (done)
            OutMs(name + "_gl_ms", ms);
        else
            Out(name + "_gl_ms", "n/a");
    };

    void* s = L.SlimCuda_CreateSession();
    if (s == nullptr) return Fail("session creation failed");
    const ComputeMeshDesc desc = m.Desc();
    auto want = [&](const char* name) { return op == "all" || op == name; };
    int status = 0;

    if (want("upload")) {
        int r = 0;
        const double lib = Ms([&] { r = L.SlimCuda_UploadMesh(s, &desc); });
        std::vector<float> fu(n), fv(n);
        const bool back = r && L.SlimCuda_ReadbackUVs(s, fu.data(), fv.data(), n);
        double err = 0.0;
        // Skipped when the upload or readback failed, which leaves err at 0. The agree line
        // therefore tests back as well.
        for (uint32_t i = 0; back && i < n; ++i)
            err = std::max({err, double(std::fabs(fu[i] - m.u[i])), double(std::fabs(fv[i] - m.v[i]))});
        // CPU: the adjacency from the same half-edge keys, sorted and made unique.
        const double cpu = Ms([&] {
            std::vector<uint64_t> keys;
            keys.reserve(6ull * m.nf());
            for (uint32_t t = 0; t < m.nf(); ++t) {
                const uint32_t c[3] = {m.t0[t], m.t1[t], m.t2[t]};
                for (int k = 0; k < 3; ++k) {
                    // The source vertex fills the high 32 bits, so sorting groups the neighbours
                    // of each vertex. Both directions of three edges make the six keys per
                    // triangle reserved above, and unique removes the repeats from shared edges.
                    keys.push_back((uint64_t(c[k]) << 32) | c[(k + 1) % 3]);
                    keys.push_back((uint64_t(c[(k + 1) % 3]) << 32) | c[k]);
                }
            }
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        });
        OutMs("upload_lib_ms", lib);
        OutMs("upload_cpu_ms", cpu);
        glCol("upload", [&](IUVComputeSession& g) { return g.UploadMesh(desc); });
        Out("upload_err", err);
        Out("upload_agree", (back && err == 0.0) ? 1 : 0);
    } else if (!L.SlimCuda_UploadMesh(s, &desc)) {
        return Fail("upload failed");
    }

    struct LinearOp {
        const char* name;
        bool tutte;
        double tol;
        double limit;
    };
    for (const LinearOp& lo : {LinearOp{"solve", true, 1e-14, 1e-6}, LinearOp{"lscm", false, 1e-10, 1e-5},
                               LinearOp{"tutte", true, 1e-10, 1e-5}}) {
        if (!want(lo.name)) continue;
        std::vector<uint8_t> pins;
        std::vector<double> u, v;
        if (file.empty()) MakePins(m, side, side, islands, lo.tutte, pins, u, v);
        else MakePinsForMesh(m, lo.tutte, pins, u, v);
        int r = 0;
        const double lib = Ms([&] {
            r = lo.tutte ? L.SlimCuda_SolveMvcTutte(s, pins.data(), u.data(), v.data(), lo.tol, 4000)
                         : L.SlimCuda_SolveLSCM(s, pins.data(), u.data(), v.data(), lo.tol, 4000);
        });
        std::vector<double> gu(n), gv(n), ru, rv;
        const bool back = r && L.SlimCuda_ReadbackUVs_F64(s, gu.data(), gv.data(), n);
        bool ref = false;
        const double cpu = Ms([&] { ref = plyra_gpu_test::ReferenceSolve(m, lo.tutte, pins, u, v, ru, rv); });
        // Starts huge so that a failed library or reference solve disagrees and sets the status.
        // Otherwise the largest difference is divided by the extent of the reference: 2e-6 on an
        // extent of 200 becomes 1e-8.
        double err = 1e300;
        if (back && ref) {
            err = 0.0;
            for (uint32_t i = 0; i < n; ++i) err = std::max({err, std::fabs(gu[i] - ru[i]), std::fabs(gv[i] - rv[i])});
            err /= std::max(plyra_gpu_test::Extent(ru, rv), 1e-300);
        }
        const std::string k = lo.name;
        OutMs(k + "_lib_ms", lib);
        OutMs(k + "_cpu_ms", cpu);
        glCol(k, [&](IUVComputeSession& g) {
            return lo.tutte ? g.SolveMvcTutte(pins.data(), u.data(), v.data(), lo.tol, 4000)
                            : g.SolveLSCM(pins.data(), u.data(), v.data(), lo.tol, 4000);
        });
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%.3e", err);
        Out(k + "_err", std::string(buf));
        Out(k + "_agree", err < lo.limit ? 1 : 0);
        if (err >= lo.limit) status = 1;
    }
    // Back to the uploaded start for the remaining ops.
    if (!L.SlimCuda_UploadMesh(s, &desc)) return Fail("upload failed");

    if (want("slim")) {
        float before = 0;
        uint32_t f0 = 0;
        if (!file.empty()) {
            // A real mesh's islands sit at their packed size: the rest
            // metric follows each island's UV area first, as the solver
            // backends do before SLIM steps.
            std::vector<double> u0 = AsDouble(m.u), v0 = AsDouble(m.v);
            L.SlimCuda_SyncUVsToGpu_F64(s, u0.data(), v0.data(), n, 1);
        }
        L.SlimCuda_ComputeDistortion(s, &before, &f0);
        // The ten iterations are repeated as literals in the CPU and exact runs below, and the
        // exact run also takes the prox and gauge weights from here. Change them together, or the
        // figures no longer describe the same work.
        ComputeSlimStepParams p{};
        p.max_iterations = 10;
        p.prox_weight = 1e-4;
        p.gauge_weight = 1e-4;
        p.pin_weight = 1e5;
        p.step_cap = 1.0;
        ComputeSlimStepResult r{};
        int okStep = 0;
        const double lib = Ms([&] { okStep = L.SlimCuda_SolveSLIM(s, &p, &r); });
        OutMs("slim_lib_ms", lib);
        if (file.empty()) {
            Out("slim_cpu_ms", "n/a");
        } else {
            // The CPU SLIM on the mesh itself, measured by the CPU measure.
            SharedMesh cpuMesh = mesh;
            SlimOptimizer opt;
            // Lists every polygon, so the optimizer works on the whole mesh. It changes cpuMesh
            // only; the distortion op later measures the untouched mesh.
            std::vector<uint32_t> all(cpuMesh.P);
            for (uint32_t p = 0; p < cpuMesh.P; ++p) all[p] = p;
            const double cpu = Ms([&] {
                opt.Initialize(cpuMesh, all);
                opt.Iterate(cpuMesh, 10, nullptr, SlimAxisMode::Both, false);
            });
            OutMs("slim_cpu_ms", cpu);
            Out("slim_cpu_distortion", double(vesk_uv::EvaluateMeshDistortionAndFlips(cpuMesh, nullptr).distortion_pct));
        }
        glCol("slim", [&](IUVComputeSession& g) {
            ComputeSlimStepResult gr{};
            return g.SolveSLIM(p, gr);
        });
        {
            // The same ten steps done exactly (one LDLT factorisation): the
            // library's steps follow them; where both raise the distortion,
            // the local/global step itself does on that mesh.
            UploadMesh ref = m;
            std::vector<double> ru = AsDouble(m.u), rv = AsDouble(m.v);
            if (!file.empty()) plyra_gpu_test::RescaleRestToUvArea(ref, ru, rv);
            uint32_t rf = 0;
            // -1 marks a figure that could not be computed. If the exact steps fail, the
            // difference stays -1 too.
            double refPct = -1.0, diff = -1.0;
            const double refMs = Ms([&] {
                if (plyra_gpu_test::ReferenceArapSteps(ref, ru, rv, 10, p.prox_weight, p.gauge_weight))
                    refPct = HostDistortion(ref, ru, rv, rf);
            });
            std::vector<double> gu(n), gv(n);
            // Reads the result of the SLIM steps, so it must run before the upload at the end of
            // this block replaces those UVs.
            if (refPct >= 0.0 && L.SlimCuda_ReadbackUVs_F64(s, gu.data(), gv.data(), n)) {
                diff = plyra_gpu_test::RigidMismatch(ref, ru, rv, gu, gv) /
                       std::max(1e-300, plyra_gpu_test::Extent(ru, rv));
            }
            OutMs("slim_exact_ms", refMs);
            Out("slim_exact_distortion", refPct);
            Out("slim_exact_flips", uint64_t(rf));
            char buf[32];
            std::snprintf(buf, sizeof(buf), "%.3e", diff);
            Out("slim_exact_diff", std::string(buf));
        }
        Out("slim_err", double(r.distortion_percent));
        Out("slim_distortion_before", double(before));
        Out("slim_flips_before", uint64_t(f0));
        Out("slim_flips_after", uint64_t(r.final_flip_count));
        Out("slim_accepted_iterations", int64_t(r.accepted_iterations));
        Out("slim_agree", (okStep && r.distortion_percent < before && r.final_flip_count == 0) ? 1 : 0);
        // Restores the starting UVs and rest shapes, because the distortion op compares the
        // library's state with a host figure computed from m.
        if (!L.SlimCuda_UploadMesh(s, &desc)) return Fail("upload failed");
    }

    if (want("distortion")) {
        float pct = 0;
        uint32_t flips = 0;
        int r = 0;
        const double lib = Ms([&] { r = L.SlimCuda_ComputeDistortion(s, &pct, &flips); });
        uint32_t hf = 0;
        double host = 0.0;
        const double cpu = Ms([&] { host = HostDistortion(m, AsDouble(m.u), AsDouble(m.v), hf); });
        OutMs("distortion_lib_ms", lib);
        OutMs("distortion_cpu_ms", cpu);
        glCol("distortion", [&](IUVComputeSession& g) {
            float gp = 0;
            uint32_t gf = 0;
            return g.ComputeDistortion(gp, gf);
        });
        // The difference is in percentage points. Agreement also needs exactly equal flip counts,
        // since one flipped triangle on a large mesh may move the percentage very little.
        const double err = std::fabs(double(pct) - host);
        Out("distortion_err", err);
        if (!file.empty())
            Out("distortion_cpu_measure_err",
                std::fabs(double(pct) - double(vesk_uv::EvaluateMeshDistortionAndFlips(mesh, nullptr).distortion_pct)));
        Out("distortion_agree", (r && err < 1e-3 && hf == flips) ? 1 : 0);
    }

    if (want("pack")) {
        // One star-shaped cluster per 100 triangles, four angles.
        const uint32_t clusters = std::max<uint32_t>(1, uint32_t(tris / 100));
        std::vector<float> pts;
        // Offset lists hold one entry more than they have items, starting at 0. A first star of 14
        // points makes ringOff {0, 14}, and with one ring per cluster clusterOff simply counts up.
        std::vector<uint32_t> ringOff{0}, clusterOff{0};
        plyra_gpu_test::Lcg rng{5};
        for (uint32_t c = 0; c < clusters; ++c) {
            const int k = 5 + int(rng.Next() * 6);
            const double r0 = 0.01 + 0.03 * rng.Next();
            // Points alternate between the outer radius and 0.45 of it, which makes a star with k
            // tips. For k = 5 that is ten points, 36 degrees apart. The fixed seed gives the same
            // stars on every run.
            for (int i = 0; i < 2 * k; ++i) {
                const double r = (i % 2) ? 0.45 * r0 : r0, a = i * M_PI / k;
                pts.push_back(float(r * std::cos(a)));
                pts.push_back(float(r * std::sin(a)));
            }
            ringOff.push_back(uint32_t(pts.size() / 2));
            clusterOff.push_back(c + 1);
        }
        std::vector<float> angles = {0.0f, 0.5f * float(M_PI), float(M_PI), 1.5f * float(M_PI)};
        ComputePackContoursDesc cd{};
        cd.cluster_count = clusters;
        cd.ring_count = clusters;
        cd.point_count = uint32_t(pts.size() / 2);
        cd.angle_count = 4;
        // The descriptor borrows these vectors, so they must not grow or go away until the OpenGL
        // run at the end of the block has used them.
        cd.contour_points_xy = pts.data();
        cd.contour_ring_offsets = ringOff.data();
        cd.cluster_ring_offsets = clusterOff.data();
        cd.allowed_angles_rad = angles.data();
        // One variant per cluster and angle: 10000 triangles give 100 clusters and 400 variants.
        const uint32_t V = clusters * 4;
        std::vector<ComputePackVariantMeta> gm(V), cm;
        std::vector<uint32_t> gw, cw;
        uint32_t words = 0;
        int r = 0;
        const double lib = Ms([&] {
            r = L.SlimCuda_PackRasterizeAndDilate(s, &cd, 1.0, 2048, 4, gm.data(), V, &words);
            // The word count is known only after rasterising, so the buffer is sized between the
            // two calls. The readback is part of the measured time, and its result replaces r, so
            // a failed readback also fails the comparison.
            gw.assign(words, 0u);
            if (r && words) r = L.SlimCuda_PackReadbackDilatedMasks(s, gw.data(), words);
        });
        bool cref = false;
        const double cpu = Ms([&] { cref = vesk_uv::packing::CpuPackRasterizeAndDilate(cd, 1.0, 2048, 4, cm, cw); });
        uint64_t diff = 0;
        if (!r || !cref || cm.size() != gm.size() || cw.size() != gw.size()) {
            // The largest 64-bit value stands for a comparison that could not be made, because a
            // step failed or the sizes differ. It cannot be mistaken for agreement, which is 0.
            diff = ~0ull;
        } else {
            for (uint32_t i = 0; i < V; ++i) {
                ComputePackVariantMeta a = cm[i], b = gm[i];
                a.raw_word_offset = b.raw_word_offset = 0;  // the library's own raw-mask layout
                // A variant adds one however many of its fields differ; each differing mask word
                // then adds one more.
                diff += std::memcmp(&a, &b, sizeof(ComputePackVariantMeta)) != 0;
            }
            for (size_t i = 0; i < cw.size(); ++i) diff += cw[i] != gw[i];
        }
        OutMs("pack_lib_ms", lib);
        OutMs("pack_cpu_ms", cpu);
        glCol("pack", [&](IUVComputeSession& g) {
            std::vector<ComputePackVariantMeta> metas;
            std::vector<uint32_t> masks;
            return g.PackRasterizeAndDilate(cd, 1.0, 2048, 4, metas, &masks);
        });
        Out("pack_err", diff);
        Out("pack_agree", diff == 0 ? 1 : 0);
    }
    // Goes through a pointer into the library, so it has to run before L is destroyed and closes
    // it.
    L.SlimCuda_DestroySession(s);
    return status;
}

}  // namespace

PLYRA_BENCH_COMMAND("cuda",
                    "cuda [--op all|upload|solve|lscm|tutte|slim|distortion|pack] (--shape disc|islands "
                    "--triangles N | --file F) [--library real|emulated]",
                    RunCuda);
