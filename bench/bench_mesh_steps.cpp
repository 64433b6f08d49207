/*
 * Prepares meshes for the benchmarks and carries them through charting, unwrapping, measuring,
 * export and subdivision. A SharedMesh is the state passed along: loading or generating fills it,
 * ChartBySeams replaces its seams and zeroes its UVs, UnwrapAll works along those seams, and the
 * layout measure and OBJ writer read the resulting UVs. Corner data runs in loop order: a
 * polygon's corners are consecutive in loop_verts, and loop l has its UVs at 2l and 2l + 1.
 */
#include "bench/bench_mesh_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "bench/bench_registry.h"
#include "core/mesh/mesh_validation.h"
#include "core/pipeline/auto_seam_command.h"
#include "core/pipeline/unwrap_command.h"
#include "core/selection/selection_state.h"
#include "io/mesh_io_manager.h"
#include "tests/support/mesh_builders.h"
#include "tests/support/pick_meshes.h"
#include "tests/support/real_mesh_loader.h"

namespace plyra::bench {

// err is written without a null test, so callers must pass a string. After a failed topology check
// out still holds the rejected mesh; use it only when the result is true.
bool LoadBenchMesh(const std::string& file, SharedMesh& out, std::string* err) {
    std::string ext = std::filesystem::path(file).extension().string();
    // tolower is undefined for most negative values, which a plain char can hold for non-ASCII
    // bytes.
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

bool LoadBenchMeshWithUVs(const std::string& file, SharedMesh& out, std::string* err) {
    if (!LoadBenchMesh(file, out, err)) return false;
    if (out.uvs.size() < 2ull * out.L) {
        *err = "the mesh has no UVs";
        return false;
    }
    return true;
}

bool ParseChartAlgorithm(const std::string& name, AlgorithmMode* algorithm) {
    if (name == "legacy") *algorithm = AlgorithmMode::Legacy;
    else if (name == "zidarozu") *algorithm = AlgorithmMode::ZidarOZU;
    else if (name == "rizovezadiz") *algorithm = AlgorithmMode::RizovezAdiz;
    else if (name == "deveradade") *algorithm = AlgorithmMode::DeveRadade;
    else return false;
    return true;
}

void ChartBySeams(SharedMesh& mesh, AlgorithmMode algorithm, int maxIslands) {
    mesh.seams.assign(mesh.E, 0);
    mesh.uvs.assign(2ull * mesh.L, 0.0f);
    SelectionState sel;
    // The program's AutoSeam command with the seams alone.
    vesk_uv::pipeline::AutoSeamCommandOptions options;
    options.seams.algorithm = algorithm;
    options.seams.maxIslands = maxIslands;
    options.seams.autoUnwrap = false;
    options.seams.autoPack = false;
    vesk_uv::pipeline::RunAutoSeamCommand(mesh, sel, options);
    // Drops whatever the command left in the UVs. has_uvs then marks an array of full size whose
    // values stay zero until an unwrap fills it.
    mesh.uvs.assign(2ull * mesh.L, 0.0f);
    mesh.has_uvs = 1;
}

// The seams must already be in the mesh. The selection's topology is built before the clock
// starts, so ms covers the command alone, and both outputs are written even when the command
// reports an error.
bool UnwrapAll(SharedMesh& mesh, SelectionState& sel, int slimIters, double* ms, uint32_t* invalidIslands) {
    sel.BuildTopology(mesh, false);
    // The program's Unwrap command with the window's settings.
    vesk_uv::pipeline::UnwrapCommandOptions options;
    options.relaxIterations = slimIters;
    const double t0 = NowMs();
    const vesk_uv::pipeline::CommandReport report = vesk_uv::pipeline::RunUnwrapCommand(mesh, sel, options);
    *ms = NowMs() - t0;
    if (invalidIslands) *invalidIslands = report.unwrap.invalidIslands;
    return report.error == vesk_uv::pipeline::CommandError::None;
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

// Nine significant digits bring a float back exactly. The longest number, such as -1.23456789e-38,
// takes 15 characters, so a v line needs at most 50 and fits buf.
bool WriteUnwrappedObj(const std::string& path, const SharedMesh& m) {
    std::ofstream f(path);
    if (!f) return false;
    char buf[96];
    for (uint32_t v = 0; v < m.V; ++v) {
        std::snprintf(buf, sizeof buf, "v %.9g %.9g %.9g\n", (*m.positions)[3 * v], (*m.positions)[3 * v + 1],
                      (*m.positions)[3 * v + 2]);
        f << buf;
    }
    // One texture coordinate per vertex and UV: corners that share both
    // share their `vt`, as the exporter writes them, so that a tool reading
    // the file finds the islands through the faces' (v, vt) pairs.
    const bool haveUvs = m.uvs.size() >= 2ull * m.L;
    std::vector<uint32_t> vt(m.L, 0);
    if (haveUvs) {
        // Holds the UVs as bit patterns, so equality agrees with the hash and a NaN still matches
        // itself.
        struct Key {
            int32_t v;
            uint32_t u, w;
            bool operator==(const Key& o) const { return v == o.v && u == o.u && w == o.w; }
        };
        struct KeyHash {
            size_t operator()(const Key& k) const {
                uint64_t h = uint64_t(uint32_t(k.v)) * 0x9E3779B97F4A7C15ull;
                h ^= (uint64_t(k.u) << 32 | k.w) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
                return size_t(h * 0xBF58476D1CE4E5B9ull);
            }
        };
        auto bits = [](float x) {
            uint32_t b = 0;
            if (x != 0.0f) std::memcpy(&b, &x, 4);  // both zeros are one value
            return b;
        };
        std::unordered_map<Key, uint32_t, KeyHash> number;
        number.reserve(m.L);
        for (uint32_t l = 0; l < m.L; ++l) {
            const Key k{(*m.loop_verts)[l], bits(m.uvs[2 * l]), bits(m.uvs[2 * l + 1])};
            // size() + 1 is taken before the insertion, so numbering starts at 1 as OBJ requires.
            // Corners with keys A, B, A get 1, 2, 1, and two vt lines are written.
            auto [it, fresh] = number.try_emplace(k, uint32_t(number.size() + 1));
            if (fresh) {
                std::snprintf(buf, sizeof buf, "vt %.9g %.9g\n", m.uvs[2 * l], m.uvs[2 * l + 1]);
                f << buf;
            }
            vt[l] = it->second;
        }
    }
    uint64_t loop = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        f << 'f';
        for (int32_t k = 0; k < (*m.poly_sizes)[p]; ++k, ++loop) {
            // OBJ counts vertices from 1: vertex 0 with vt 5 is written as 1/5.
            f << ' ' << (*m.loop_verts)[loop] + 1;
            if (haveUvs) f << '/' << vt[loop];
        }
        f << '\n';
    }
    return bool(f);
}

// Indexes the parent edges, cuts the polygons while noting which new edges lie on seams, then
// seals the tables and marks those seams by vertex pair. Original vertices keep their indices and
// new ones are appended. Polygons with fewer than three corners are left out.
SharedMesh SubdivideKeepingSeams(const SharedMesh& m) {
    // Gives one key for both directions: (7, 3) and (3, 7) both put 3 in the high half and 7 in
    // the low.
    auto edgeKey = [](int32_t a, int32_t b) {
        return (uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b));
    };
    std::unordered_map<uint64_t, uint32_t> parentEdge;
    for (uint32_t e = 0; e < m.E; ++e) parentEdge[edgeKey((*m.edges)[2 * e], (*m.edges)[2 * e + 1])] = e;
    auto t = std::make_shared<MeshTopology3D>();
    t->positions = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    const bool uv = m.uvs.size() >= 2ull * m.L;
    std::vector<float> uvs;
    // Midpoint vertex of each split edge, and the seam halves.
    std::unordered_map<uint64_t, int32_t> mid;
    std::vector<uint64_t> seamHalves;
    // Polygons that share an edge get the same midpoint, so the surface stays joined. A seam edge
    // 2-5 with midpoint 8 records 2-8 and 8-5 as vertex pairs, because the new edges have no
    // numbers yet.
    auto vertexAt = [&](int32_t a, int32_t b) {
        auto [it, fresh] = mid.try_emplace(edgeKey(a, b), int32_t(t->positions.size() / 3));
        if (fresh) {
            for (int c = 0; c < 3; ++c) t->positions.push_back(0.5f * (t->positions[3 * a + c] + t->positions[3 * b + c]));
            auto pe = parentEdge.find(edgeKey(a, b));
            if (pe != parentEdge.end() && pe->second < m.seams.size() && m.seams[pe->second]) {
                seamHalves.push_back(edgeKey(a, it->second));
                seamHalves.push_back(edgeKey(it->second, b));
            }
        }
        return it->second;
    };
    // The position index is shared but the UVs belong to the corner, so a midpoint on a seam can
    // have different UVs on its two sides.
    struct Corner {
        int32_t v;
        float u, w;
    };
    auto addPoly = [&](std::initializer_list<Corner> cs) {
        t->poly_sizes.push_back(int32_t(cs.size()));
        for (const Corner& c : cs) {
            t->loop_verts.push_back(c.v);
            uvs.push_back(c.u);
            uvs.push_back(c.w);
        }
    };
    size_t loop = 0;
    for (uint32_t p = 0; p < m.P; ++p) {
        const int32_t n = (*m.poly_sizes)[p];
        const int32_t* c = lv.data() + loop;
        auto U = [&](int32_t k) { return uv ? m.uvs[2 * (loop + size_t(k))] : 0.0f; };
        auto W = [&](int32_t k) { return uv ? m.uvs[2 * (loop + size_t(k)) + 1] : 0.0f; };
        // a and b are corner numbers within this polygon. Averaging its own UVs keeps neighbouring
        // islands from mixing.
        auto mean = [&](int32_t a, int32_t b) {
            return Corner{vertexAt(c[a], c[b]), 0.5f * (U(a) + U(b)), 0.5f * (W(a) + W(b))};
        };
        auto at = [&](int32_t k) { return Corner{c[k], U(k), W(k)}; };
        if (n == 3) {
            const Corner ab = mean(0, 1), bc = mean(1, 2), ca = mean(2, 0);
            addPoly({at(0), ab, ca});
            addPoly({ab, at(1), bc});
            addPoly({ca, bc, at(2)});
            addPoly({ab, bc, ca});
        } else if (n > 3) {
            float cx = 0, cy = 0, cz = 0, cu = 0, cw = 0;
            for (int32_t k = 0; k < n; ++k) {
                cx += t->positions[3 * c[k]];
                cy += t->positions[3 * c[k] + 1];
                cz += t->positions[3 * c[k] + 2];
                cu += U(k);
                cw += W(k);
            }
            // Taken before the insertion: 30 floats hold vertices 0 to 9, so the centre becomes
            // 10.
            const int32_t centre = int32_t(t->positions.size() / 3);
            t->positions.insert(t->positions.end(), {cx / float(n), cy / float(n), cz / float(n)});
            for (int32_t k = 0; k < n; ++k) {
                // Adding n - 1 avoids a negative remainder at k = 0. In a quad, k = 0 gives prev 3
                // and next 1: the child runs midpoint 3-0, corner 0, midpoint 0-1, centre.
                const int32_t prev = (k + n - 1) % n, next = (k + 1) % n;
                addPoly({mean(prev, k), at(k), mean(k, next), Corner{centre, cu / float(n), cw / float(n)}});
            }
        }
        // Advances past skipped polygons too, so the next one still reads its own corners; a
        // negative size counts as 0.
        loop += size_t(std::max(n, 0));
    }
    SharedMesh out = plyra::test::SealTables(std::move(t));
    std::unordered_map<uint64_t, uint32_t> childEdge;
    for (uint32_t e = 0; e < out.E; ++e) childEdge[edgeKey((*out.edges)[2 * e], (*out.edges)[2 * e + 1])] = e;
    for (uint64_t k : seamHalves) {
        auto it = childEdge.find(k);
        if (it != childEdge.end()) out.seams[it->second] = 1;
    }
    if (uv) {
        out.uvs = std::move(uvs);
        out.has_uvs = 1;
    }
    return out;
}

// With --file, --polys and --shape are not read. Without it --polys is required, since its default
// of 0 falls below the minimum of 100.
bool LoadOrMakePickBenchMesh(const BenchArgs& args, bool need_uvs, SharedMesh& out, std::string* error) {
    auto fail = [&](const char* message) {
        if (error) *error = message;
        return false;
    };
    if (args.Has("file")) {
        const std::string file = args.GetString("file", "");
        if (!(need_uvs ? LoadBenchMeshWithUVs(file, out, error) : LoadBenchMesh(file, out, error))) return false;
    } else {
        bool ok = true;
        const int64_t n = args.GetInt("polys", 0, &ok);
        if (!ok || n < 100 || n > 50000000) return fail("--polys takes a whole number from 100 to 50000000");
        const std::string shape = args.GetString("shape", "grid");
        if (shape != "grid" && shape != "sphere") return fail("--shape is sphere or grid");
        plyra::test::PickMeshOptions opt;
        opt.shape = shape == "sphere" ? 1 : 0;
        opt.island_cells = 64;
        out = plyra::test::MakePickMesh(uint32_t(n), opt);
    }
    if (out.P == 0 || !out.positions || out.positions->empty()) return fail("empty mesh");
    return true;
}

}  // namespace plyra::bench
