// plyra_bench pack (--file F | --synthetic N [--seed S]) [--resolution 2048] [--padding 2]
//                  [--time-limit 10] [--rotation 0] [--threads T]
//   Packs the UV islands of F (or N generated islands: rectangles, L shapes,
//   strips and rings with holes) with the final pack and, on a fresh copy,
//   the draft pack, and judges both layouts the same way: fill (UV area
//   inside the tile), overlapping pixels on a 4096 pixel-centre raster,
//   corners outside the tile, the smallest gap between islands in texture
//   pixels, and the wall time.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "core/compute/compute_backend_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "core/selection/selection_state.h"
#include "io/mesh_io_manager.h"

namespace {

using namespace plyra::bench;

// Islands of unit cells, each with its own vertices, spread out in UV.
SharedMesh SyntheticIslands(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    auto t = std::make_shared<MeshTopology3D>();
    std::vector<float> uvs;
    for (int k = 0; k < count; ++k) {
        std::vector<std::pair<int, int>> cells;
        const int kind = int(rng() % 4);
        const int a = 1 + int(rng() % 4), b = 1 + int(rng() % 3);
        if (kind == 0) {
            for (int j = 0; j < b; ++j)
                for (int i = 0; i < a; ++i) cells.push_back({i, j});
        } else if (kind == 1) {  // L shape
            for (int i = 0; i <= a; ++i) cells.push_back({i, 0});
            for (int j = 1; j <= b; ++j) cells.push_back({0, j});
        } else if (kind == 2) {  // strip
            for (int i = 0; i < 6 + a * 3; ++i) cells.push_back({i, 0});
        } else {  // ring with a hole
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3 + a; ++i)
                    if (j != 1 || i == 0 || i == 2 + a) cells.push_back({i, j});
        }
        const double scale = 0.02 + 0.04 * double(rng() % 100) / 100.0;
        const double ox = 40.0 * k;
        std::vector<std::pair<std::pair<int, int>, int32_t>> ids;
        auto vid = [&](int i, int j) {
            for (auto& e : ids)
                if (e.first == std::make_pair(i, j)) return e.second;
            const int32_t id = int32_t(t->positions.size() / 3);
            t->positions.insert(t->positions.end(), {float(ox + i), float(j), 0.0f});
            ids.push_back({{i, j}, id});
            return id;
        };
        for (auto [i, j] : cells) {
            const int32_t q[4] = {vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)};
            t->poly_sizes.push_back(4);
            for (int32_t v : q) {
                t->loop_verts.push_back(v);
                uvs.push_back(float((t->positions[3 * v] - ox) * scale + 2.0 * k));
                uvs.push_back(float(t->positions[3 * v + 1] * scale));
            }
        }
    }
    for (size_t p = 0, l = 0; p < t->poly_sizes.size(); l += size_t(t->poly_sizes[p]), ++p)
        for (int c = 0; c < t->poly_sizes[p]; ++c) {
            t->edges.push_back(t->loop_verts[l + size_t(c)]);
            t->edges.push_back(t->loop_verts[l + size_t((c + 1) % t->poly_sizes[p])]);
        }
    SharedMesh m;
    m.V = uint32_t(t->positions.size() / 3);
    m.L = uint32_t(t->loop_verts.size());
    m.P = uint32_t(t->poly_sizes.size());
    m.E = uint32_t(t->edges.size() / 2);
    m.SetTopology(t);
    m.SealTopology();
    m.uvs = uvs;
    m.seams.assign(m.E, 0);
    return m;
}

struct Judged {
    double fill = 0.0;
    uint64_t overlapPx = 0;
    uint64_t outside = 0;
    double minGapPx = 1e30;
};

// One yardstick for every packer: island area in the tile, pixels claimed
// by two islands on a pixel-centre raster, and the smallest distance between
// corners and edges of different islands (islands near each other only).
Judged JudgeLayout(const SharedMesh& m, const SelectionState& sel, const std::vector<float>& uvs, int resolution) {
    Judged j;
    constexpr int R = 4096;
    std::vector<int32_t> owner(size_t(R) * R, -1);
    const auto& offs = sel.poly_loop_offsets;
    struct Seg { double x0, y0, x1, y1; };
    std::vector<std::vector<Seg>> segs(sel.island_polys.size());
    std::vector<std::array<double, 4>> box(sel.island_polys.size(), {1e30, 1e30, -1e30, -1e30});
    for (size_t i = 0; i < sel.island_polys.size(); ++i) {
        for (uint32_t p : sel.island_polys[i]) {
            if (size_t(p) + 1 >= offs.size()) continue;
            const uint32_t b = offs[p], e = offs[p + 1];
            for (uint32_t l = b; l < e; ++l) {
                const uint32_t n = l + 1 < e ? l + 1 : b;
                const double u = uvs[2 * l], v = uvs[2 * l + 1];
                if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) j.outside++;
                segs[i].push_back({u, v, uvs[2 * n], uvs[2 * n + 1]});
                box[i] = {std::min(box[i][0], u), std::min(box[i][1], v), std::max(box[i][2], u), std::max(box[i][3], v)};
            }
            for (uint32_t t = b + 1; t + 1 < e; ++t) {
                const double ax = uvs[2 * b], ay = uvs[2 * b + 1], bx = uvs[2 * t], by = uvs[2 * t + 1],
                             cx = uvs[2 * t + 2], cy = uvs[2 * t + 3];
                const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
                if (ax >= 0 && ax <= 1 && ay >= 0 && ay <= 1 && bx >= 0 && bx <= 1 && by >= 0 && by <= 1 && cx >= 0 &&
                    cx <= 1 && cy >= 0 && cy <= 1)
                    j.fill += 0.5 * std::fabs(area);
                if (area == 0) continue;
                const int x0 = std::max(0, int(std::floor(std::min({ax, bx, cx}) * R))),
                          x1 = std::min(R - 1, int(std::ceil(std::max({ax, bx, cx}) * R)));
                const int y0 = std::max(0, int(std::floor(std::min({ay, by, cy}) * R))),
                          y1 = std::min(R - 1, int(std::ceil(std::max({ay, by, cy}) * R)));
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        const double px = (x + 0.5) / R, py = (y + 0.5) / R;
                        const double w0 = (bx - px) * (cy - py) - (by - py) * (cx - px);
                        const double w1 = (cx - px) * (ay - py) - (cy - py) * (ax - px);
                        const double w2 = (ax - px) * (by - py) - (ay - py) * (bx - px);
                        const bool in = area > 0 ? (w0 >= 0 && w1 >= 0 && w2 >= 0) : (w0 <= 0 && w1 <= 0 && w2 <= 0);
                        if (!in) continue;
                        int32_t& o = owner[size_t(y) * R + x];
                        if (o < 0) o = int32_t(i);
                        else if (o != int32_t(i)) { j.overlapPx++; o = int32_t(i); }
                    }
            }
        }
    }
    auto pointSeg = [](double px, double py, const Seg& s) {
        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, L = dx * dx + dy * dy;
        const double t = L > 0 ? std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / L, 0.0, 1.0) : 0.0;
        return std::hypot(px - (s.x0 + t * dx), py - (s.y0 + t * dy));
    };
    double minGap = 1e30;
    const double reach = 16.0 / resolution;  // gaps beyond 16 texels do not matter
    for (size_t a = 0; a < segs.size(); ++a)
        for (size_t b = a + 1; b < segs.size(); ++b) {
            if (box[a][0] > box[b][2] + reach || box[b][0] > box[a][2] + reach || box[a][1] > box[b][3] + reach ||
                box[b][1] > box[a][3] + reach)
                continue;
            for (const Seg& s : segs[a])
                for (const Seg& t : segs[b])
                    minGap = std::min({minGap, pointSeg(s.x0, s.y0, t), pointSeg(t.x0, t.y0, s)});
        }
    j.minGapPx = std::min(minGap, reach) * resolution;
    return j;
}

void Report(const std::string& prefix, const Judged& j, double ms) {
    Out(prefix + "fill", j.fill);
    Out(prefix + "overlap_px", j.overlapPx);
    Out(prefix + "outside", j.outside);
    Out(prefix + "min_gap_px", j.minGapPx);
    Out(prefix + "ms", ms);
}

int RunPack(const BenchArgs& args) {
    if (!ApplyThreadsOption(args)) return Fail("bad --threads");
    bool ok = true;
    const std::string file = args.GetString("file", "");
    const int64_t synthetic = args.GetInt("synthetic", 0, &ok);
    const int64_t seed = args.GetInt("seed", 1, &ok);
    const int64_t res = args.GetInt("resolution", 2048, &ok);
    const int64_t pad = args.GetInt("padding", 2, &ok);
    const double limit = args.GetDouble("time-limit", 10.0, &ok);
    const int64_t rot = args.GetInt("rotation", 0, &ok);
    if (!ok || res < 32 || pad < 0 || limit < 0 || rot < 0 || rot > 3) return Fail("bad option value");
    if (args.Has("blender")) Out("blender", std::string("not run: no comparison runner on this machine"));
    SharedMesh mesh;
    if (!file.empty()) {
        vesk_uv::io::MeshIOManager io;
        vesk_uv::io::ImportOptions opt;
        opt.load_textures = 0;
        vesk_uv::io::MeshAsset asset;
        if (!io.LoadMesh(file, opt, asset)) return Fail(asset.error.empty() ? "import failed" : asset.error);
        mesh = std::move(asset.mesh);
    } else if (synthetic > 0 && synthetic <= 200000) {
        mesh = SyntheticIslands(int(synthetic), uint32_t(seed));
    } else {
        return Fail("give --file F or --synthetic N (1..200000)");
    }
    SelectionState sel;
    sel.BuildTopology(mesh, false);
    Out("islands", uint64_t(sel.island_polys.size()));
    Out("backend", std::string(vesk_uv::compute::ComputeBackendManager::Instance().GetActiveBackendName()));
    vesk_uv::packing::PackSettings st;
    st.resolutionX = st.resolutionY = uint32_t(res);
    st.paddingPx = uint32_t(pad);
    st.timeLimitSec = float(limit);
    st.rotationMode = vesk_uv::packing::RotationMode(rot);

    double t0 = NowMs();
    const vesk_uv::packing::PackResult fin = vesk_uv::packing::UVPacker::Pack(mesh, sel, {}, {}, st, nullptr);
    const double finalMs = NowMs() - t0;
    Out("final_success", int(fin.success));
    if (fin.success && fin.uvs.size() == mesh.uvs.size())
        Report("final_", JudgeLayout(mesh, sel, fin.uvs, int(res)), finalMs);
    Out("final_message", fin.message);

    SharedMesh draft = mesh;
    t0 = NowMs();
    const vesk_uv::packing::PackResult dr = vesk_uv::packing::UVPacker::DraftPack(draft, sel, {}, {}, st, nullptr);
    const double draftMs = NowMs() - t0;
    Out("draft_success", int(dr.success));
    Report("draft_", JudgeLayout(draft, sel, draft.uvs, int(res)), draftMs);
    return 0;
}

}  // namespace

PLYRA_BENCH_COMMAND("pack",
                    "(--file F | --synthetic N [--seed S]) [--resolution 2048] [--padding 2] [--time-limit 10] "
                    "[--rotation 0] [--threads T]",
                    RunPack);
