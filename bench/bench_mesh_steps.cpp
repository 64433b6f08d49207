#include "bench/bench_mesh_steps.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/bench_registry.h"
#include "core/mesh/mesh_validation.h"
#include "core/selection/selection_state.h"
#include "core/solvers/slim/slim_optimizer.h"
#include "core/solvers/unwrap/conformal_unwrapper.h"
#include "io/mesh_io_manager.h"
#include "tests/support/real_mesh_loader.h"

namespace plyra::bench {

bool LoadBenchMesh(const std::string& file, SharedMesh& out, std::string* err) {
    std::string ext = std::filesystem::path(file).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".obj" || ext == ".fbx") {
        vesk_uv::io::MeshIOManager io;
        vesk_uv::io::ImportOptions opt;
        opt.load_textures = 0;
        vesk_uv::io::MeshAsset asset;
        if (!io.LoadMesh(file, opt, asset)) {
            *err = asset.error.empty() ? "import failed" : asset.error;
            return false;
        }
        out = std::move(asset.mesh);
        return true;
    }
    if (!plyra::test::LoadMeshThroughAssimp(file, out, err)) return false;
    const vesk_uv::MeshValidationResult v = vesk_uv::ValidateMeshTopology(out);
    if (!v.ok) {
        *err = v.error;
        return false;
    }
    return true;
}

bool UnwrapAll(SharedMesh& mesh, SelectionState& sel, int slimIters, double* ms) {
    sel.BuildTopology(mesh, false);
    SlimOptimizer opt;
    const double t0 = NowMs();
    const bool done = ConformalUnwrapper::Unwrap(mesh, sel, slimIters, SmartBleedConfig{}, nullptr, &opt, nullptr,
                                                 nullptr, nullptr);
    *ms = NowMs() - t0;
    return done;
}

UVMetrics MeasureLayout(const SharedMesh& m) {
    UVMetricsInput in;
    in.positions = m.positions;
    in.loopVerts = m.loop_verts;
    in.polySizes = m.poly_sizes;
    in.quadSplit = m.quad_split;
    in.uvs = &m.uvs;
    return ComputeUVMetrics(in);
}

bool WriteUnwrappedObj(const std::string& path, const SharedMesh& m) {
    std::ofstream f(path);
    if (!f) return false;
    char buf[96];
    for (uint32_t v = 0; v < m.V; ++v) {
        std::snprintf(buf, sizeof buf, "v %.7g %.7g %.7g\n", (*m.positions)[3 * v], (*m.positions)[3 * v + 1],
                      (*m.positions)[3 * v + 2]);
        f << buf;
    }
    for (uint32_t l = 0; l < m.L; ++l) {
        std::snprintf(buf, sizeof buf, "vt %.9g %.9g\n", m.uvs[2 * l], m.uvs[2 * l + 1]);
        f << buf;
    }
    uint64_t loop = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        f << 'f';
        for (int32_t k = 0; k < (*m.poly_sizes)[p]; ++k, ++loop)
            f << ' ' << (*m.loop_verts)[loop] + 1 << '/' << loop + 1;
        f << '\n';
    }
    return bool(f);
}

}  // namespace plyra::bench
