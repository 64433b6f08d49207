// plyra_bench subdivide --file F (--loop N | --midpoint N) --out OUT.obj
//   Imports the mesh, subdivides it N times (1 to 6; four times the
//   triangles each) and writes positions and polygons as an OBJ without
//   UVs: the dense test models of the scale benchmarks (a 3,732-triangle
//   model gives 239k, 955k and 3.8M triangles at 3, 4 and 5 levels). Loop's
//   scheme smooths the surface; midpoints keep its shape exactly (flat facets
//   stay flat, a quad becomes four), so a layout of the finer mesh can be as
//   good as the coarser one's.

#include <cstdio>
#include <memory>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "bench/loop_subdivision.h"

namespace {

using namespace plyra::bench;

bool WritePlainObj(const std::string& path, const SharedMesh& m) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return false;
    const std::vector<float>& p = *m.positions;
    for (uint32_t v = 0; v < m.V; ++v)
        std::fprintf(f.get(), "v %.7g %.7g %.7g\n", p[3 * v], p[3 * v + 1], p[3 * v + 2]);
    size_t loop = 0;
    for (uint32_t q = 0; q < m.P; ++q) {
        std::fputc('f', f.get());
        for (int32_t k = 0; k < (*m.poly_sizes)[q]; ++k, ++loop)
            std::fprintf(f.get(), " %d", (*m.loop_verts)[loop] + 1);
        std::fputc('\n', f.get());
    }
    return std::fflush(f.get()) == 0 && !std::ferror(f.get());
}

int RunSubdivide(const BenchArgs& args) {
    bool ok = true;
    const bool midpoint = args.Has("midpoint");
    const int64_t levels = args.GetInt(midpoint ? "midpoint" : "loop", 0, &ok);
    if (!ok || levels < 1 || levels > 6) return Fail("--loop or --midpoint takes a whole number from 1 to 6");
    const std::string file = args.GetString("file", ""), out = args.GetString("out", "");
    if (file.empty() || out.empty()) return Fail("give --file FILE and --out OUT.obj");
    SharedMesh mesh;
    std::string err;
    if (!LoadBenchMesh(file, mesh, &err)) return Fail(err);
    const double t0 = NowMs();
    for (int64_t k = 0; k < levels; ++k) mesh = midpoint ? SubdivideKeepingSeams(mesh) : LoopSubdivide(mesh);
    const double ms = NowMs() - t0;
    if (!WritePlainObj(out, mesh)) return Fail("cannot write " + out);
    Out("vertices", mesh.V);
    Out("triangles", mesh.P);
    Out("subdivide_ms", ms);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("subdivide", "--file F (--loop N | --midpoint N) --out OUT.obj", RunSubdivide);
