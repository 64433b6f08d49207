// plyra_bench compute [--op all|prim|...] (--shape disc|islands --triangles N | --file F) [--threads T]
// Runs each compute op on OpenGL compute and on the CPU path in one run and
// prints backend=, shaders_ms=, upload_ms= and per op <op>_gl_ms=,
// <op>_cpu_ms=, <op>_err= and <op>_agree=. The "prim" op is the edge-key
// sort and the exclusive scan that a mesh upload runs on 6T directed-edge
// keys (GPU radix sort against std::stable_sort, GPU scan against
// std::exclusive_scan; err = number of differing entries). The session ops
// are in bench_compute_session.cpp.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_compute_session.h"
#include "bench/bench_registry.h"
#include "core/compute/compute_backend_manager.h"
#include "core/compute/gl_buffers.h"
#include "core/compute/gl_compute_context.h"
#include "core/compute/gl_primitives.h"
#include "core/compute/gl_shader_cache.h"

namespace {

using namespace vesk_uv::compute;
using namespace vesk_uv::compute::gl;

// Times a GPU sort and scan against the standard library on the same generated keys, then hands
// over to the session ops. MakeEdgeKeys fills this struct; RunCompute uploads its two arrays with
// an index array, sorts and scans on the GPU, reads the results back and compares them entry by
// entry with the CPU's. The steps build on each other: context, shaders, current scope, uploads,
// then the ops. The mesh chosen by the options goes to the session ops, while the key sort sees
// only grids of a similar triangle count.
struct EdgeKeys {
    std::vector<uint32_t> hi, lo;
    uint32_t wedges = 0;
};

// Directed edges (6 per triangle) of `islands` triangulated grids holding
// about `triangles` triangles in all.
EdgeKeys MakeEdgeKeys(uint32_t triangles, uint32_t islands) {
    EdgeKeys k;
    const uint32_t per = std::max<uint32_t>(2, triangles / islands);
    // A cell holds two triangles, so a grid has about sqrt(per / 2) cells a side, rounded down.
    // 10000 triangles in one island give side 70 and 9800 triangles; in 8 islands each gets 1250,
    // so side 25, and the total is exactly 10000.
    const uint32_t side = std::max<uint32_t>(1, uint32_t(std::sqrt(per / 2.0)));
    for (uint32_t isl = 0; isl < islands; ++isl) {
        // Ids of this island start after those of the earlier ones, so no two islands share a
        // vertex.
        const uint32_t base = k.wedges;
        auto id = [&](uint32_t x, uint32_t y) { return base + y * (side + 1) + x; };
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) {
                const uint32_t tris[2][3] = {{id(x, y), id(x + 1, y), id(x + 1, y + 1)},
                                             {id(x, y), id(x + 1, y + 1), id(x, y + 1)}};
                for (const auto& t : tris)
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t a = t[c], b = t[(c + 1) % 3];
                        // Both directions go in, so an edge between two triangles puts each of its
                        // directed keys in twice. These equal keys are what makes the order of the
                        // carried indices matter in the comparison later on.
                        k.hi.push_back(a), k.lo.push_back(b);
                        k.hi.push_back(b), k.lo.push_back(a);
                    }
            }
        k.wedges += (side + 1) * (side + 1);
    }
    return k;
}

int RunCompute(const plyra::bench::BenchArgs& args) {
    using plyra::bench::Out;
    if (!plyra::bench::ApplyThreadsOption(args)) return plyra::bench::Fail("bad --threads");
    bool ok = true;
    const uint32_t triangles = uint32_t(args.GetInt("triangles", 10000, &ok));
    const std::string shape = args.GetString("shape", "disc");
    const std::string op = args.GetString("op", "all");
    if (!ok || triangles == 0) return plyra::bench::Fail("bad --triangles");
    if (shape != "disc" && shape != "islands") return plyra::bench::Fail("--shape must be disc or islands");
    plyra::bench::SessionBenchMesh mesh;
    if (args.Has("file")) {
        std::string error;
        if (!plyra::bench::FileSessionMesh(args.GetString("file", ""), mesh, error)) return plyra::bench::Fail(error);
    } else {
        mesh = plyra::bench::HexSessionMesh(shape, triangles);
    }

    GLComputeContext& ctx = GLComputeContext::Instance();
    Out("backend", std::string(ComputeBackendManager::Instance().GetActiveBackendName()));
    Out("gl_context", ctx.initialized ? "OpenGL " + ctx.version + " (" + ctx.renderer + ")"
                                      : "unavailable: " + ctx.lastError);
    if (!ctx.initialized) return plyra::bench::Fail("no OpenGL compute context");
    const double t0 = plyra::bench::NowMs();
    std::string err;
    if (!PrecompileAllOpenGLComputeShaders(&err)) return plyra::bench::Fail(err);
    Out("shaders_ms", plyra::bench::NowMs() - t0);

    const EdgeKeys keys = MakeEdgeKeys(args.Has("file") ? mesh.m.T() : triangles, shape == "islands" ? 8 : 1);
    const uint32_t n = uint32_t(keys.hi.size());
    // Six keys per triangle: this is the count the grids really hold, which can differ from the
    // number asked for.
    Out("triangles", n / 6);
    Out("wedges", keys.wedges);
    // Ends as the smallest even bit count whose range exceeds the number of ids, at most 32. For
    // 5041 ids 2^12 = 4096 is too small, so the loop stops at 14.
    uint32_t bits = 2;
    while (bits < 32 && (1ull << bits) <= keys.wedges) bits += 2;

    // Lives until the function returns, so the Release calls further down still run inside it.
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return plyra::bench::Fail("compute context not usable");
    const GlProcs& p = ctx.procs;
    GlShaderCache& cache = GlShaderCache::Instance();
    GpuBuildScratch scratch;
    GlBuffer hi, lo, val, flags, scanned;
    GlPersistentBuffer staging;
    // Starts as 0 to n - 1 and travels with the keys, so after the sort val tells where each key
    // came from.
    std::vector<uint32_t> index(n);
    std::iota(index.begin(), index.end(), 0u);
    const double tu = plyra::bench::NowMs();
    if (!staging.UploadTo(p, hi, keys.hi.data(), uint64_t(n) * 4) ||
        !staging.UploadTo(p, lo, keys.lo.data(), uint64_t(n) * 4) ||
        !staging.UploadTo(p, val, index.data(), uint64_t(n) * 4) || !GlFenceWait(p))
        return plyra::bench::Fail("upload failed");
    Out("upload_ms", plyra::bench::NowMs() - tu);

    const bool wantPrim = op == "all" || op == "prim";
    if (wantPrim) {
        // GPU: sort the keys carrying their index, then scan a 0/1 flag per key.
        std::vector<uint32_t> ones(n);
        for (uint32_t i = 0; i < n; ++i) ones[i] = (keys.hi[i] + keys.lo[i]) & 1u;
        if (!flags.Upload(p, ones.data(), uint64_t(n) * 4)) return plyra::bench::Fail("upload failed");
        const double tg = plyra::bench::NowMs();
        const bool sorted = GpuRadixSort(p, cache, scratch, hi, lo, &val, n, bits, bits);
        const bool scanOk = GpuExclusiveScan(p, cache, scratch.scanAux[0], scratch.scanAux[1], flags, scanned, n);
        std::vector<uint32_t> gh(n), gl(n), gv(n), gs(n);
        const bool read = hi.Download(p, gh.data(), uint64_t(n) * 4) && lo.Download(p, gl.data(), uint64_t(n) * 4) &&
                          val.Download(p, gv.data(), uint64_t(n) * 4) &&
                          scanned.Download(p, gs.data(), uint64_t(n) * 4);
        // The span covers the sort, the scan and the four downloads, but not the upload of the
        // flags. It is printed before success is checked.
        Out("prim_gl_ms", plyra::bench::NowMs() - tg);
        if (!sorted || !scanOk || !read) return plyra::bench::Fail("GPU primitive failed");

        const double tc = plyra::bench::NowMs();
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return std::tie(keys.hi[a], keys.lo[a]) < std::tie(keys.hi[b], keys.lo[b]);
        });
        std::vector<uint32_t> cs(n);
        std::exclusive_scan(ones.begin(), ones.end(), cs.begin(), 0u);
        Out("prim_cpu_ms", plyra::bench::NowMs() - tc);
        uint64_t diff = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // A key counts once however many of its three parts differ, and a wrong scan entry
            // counts separately, so one index adds at most 2. Comparing gv with order also demands
            // that equal keys keep their input order, as stable_sort does.
            diff += gv[i] != order[i] || gh[i] != keys.hi[order[i]] || gl[i] != keys.lo[order[i]];
            diff += gs[i] != cs[i];
        }
        Out("prim_err", diff);
        Out("prim_agree", diff == 0 ? 1 : 0);
    }
    for (GlBuffer* b : {&hi, &lo, &val, &flags, &scanned}) b->Release(p);
    scratch.Release(p);
    staging.Release(p);
    // Any other op, "all" included, goes on to the session ops, whose result becomes the
    // command's.
    if (op == "prim") return 0;
    return plyra::bench::RunComputeSessionOps(op, mesh);
}

}  // namespace

PLYRA_BENCH_COMMAND("compute",
                    "[--op all|prim|solve|lscm|tutte|slim|distortion|pack] --shape disc|islands --triangles N "
                    "[--threads T]: compute ops on OpenGL compute beside the CPU path",
                    RunCompute);
