#include "bench/uv_view_bench_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bench/bench_mesh_steps.h"
#include "bench/bench_registry.h"
#include "tests/support/mesh_builders.h"

namespace plyra::bench {

bool LoadOrMakeUVViewBenchMesh(const BenchArgs& args, SharedMesh& out, std::string* error) {
    if (args.Has("file")) return LoadBenchMeshWithUVs(args.GetString("file", ""), out, error);
    bool ok = true;
    const int64_t n = args.GetInt("tris", 0, &ok);
    if (!ok || n < 200 || n > 40000000) {
        if (error) *error = "--tris takes a whole number from 200 to 40000000";
        return false;
    }
    const uint32_t side = uint32_t(std::max(10.0, std::round(std::sqrt(double(n) / 2.0))));
    out = plyra::test::MakeGrid(side, side);
    // Column and row c of the grid fall in block c * 16 / side: 16 blocks
    // a side for any side, not only for multiples of 16.
    const uint64_t kBlocks = 16;
    for (uint32_t q = 0; q < out.P; ++q) {
        const float bx = float(uint64_t(q % side) * kBlocks / side);
        const float by = float(uint64_t(q / side) * kBlocks / side);
        for (uint32_t k = 0; k < 4; ++k) {
            out.uvs[8 * size_t(q) + 2 * k] = out.uvs[8 * size_t(q) + 2 * k] * 0.98f + bx * 0.00125f;
            out.uvs[8 * size_t(q) + 2 * k + 1] = out.uvs[8 * size_t(q) + 2 * k + 1] * 0.98f + by * 0.00125f;
        }
    }
    return true;
}

}  // namespace plyra::bench
