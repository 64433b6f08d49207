// The island pass.
#include "render/uv2d/island_pass_2d.h"

#include <algorithm>
#include <cmath>

#include "core/base/chunk_gather.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"
#include "render/uv2d/loop_flags_2d.h"

namespace vesk_uv::render {

namespace {

constexpr int64_t kParallelPolys = 16384;
// Polygons per chunk of the sums (fixed, so the sums are the same at any
// thread count).
constexpr int64_t kPolyChunk = 8192;

// The summed areas of consecutive polygons of one island.
struct IslandRun {
    uint32_t island;
    double area3d, areaUV;
};

uint32_t Corners(const SharedMesh& mesh, uint32_t p) {
    if (mesh.poly_sizes == nullptr || p >= mesh.poly_sizes->size()) return 0;
    const int32_t n = (*mesh.poly_sizes)[p];
    return n > 0 ? uint32_t(n) : 0u;
}

}  // namespace

uint32_t IslandDepthKey(uint32_t island) {
    const uint32_t h = (island + 1u) * 2654435761u;
    return h % 65000u + 1u;
}

float TileOriginOf(double mean) {
    if (mean >= -0.25 && mean <= 1.25) return 0.0f;
    return float(std::floor(mean));
}

uint32_t PackLoopAttr2D(float tileU, float tileV, uint32_t depthKey) {
    const auto byteOf = [](float t) {
        return uint32_t(std::clamp<long>(std::lround(t), -128, 127) + 128);
    };
    return byteOf(tileU) | (byteOf(tileV) << 8) | (depthKey << 16);
}

IslandPassResult2D RunIslandPass2D(const SharedMesh& mesh, const SelectionState* selection,
                                   std::span<const uint32_t> firstLoops, std::span<const uint32_t> firstTri,
                                   std::vector<TriGpuRestData>& tris, std::vector<float>& loopFlags,
                                   std::vector<uint32_t>& packed, IslandTiles2D& tiles, bool refreshIslands) {
    IslandPassResult2D res;
    const int64_t P = int64_t(std::min({uint64_t(mesh.P), uint64_t(firstLoops.size()), uint64_t(firstTri.size())}));
    const bool hasIslands = selection != nullptr && !selection->island_polys.empty();
    const uint32_t S = hasIslands ? uint32_t(selection->island_polys.size()) : 1u;
    res.islandCount = S;
    const std::vector<float>& uv = mesh.uvs;
    auto uvAt = [&](uint64_t l, double& u, double& v) {
        if (2 * l + 1 >= uv.size()) return false;
        u = uv[2 * l];
        v = uv[2 * l + 1];
        return true;
    };

    if (refreshIslands || tiles.tileU.size() != S || tiles.tileV.size() != S) {
        tiles.tileU.assign(S, 0.0f);
        tiles.tileV.assign(S, 0.0f);
        if (hasIslands) {
            for (uint32_t i = 0; i < S; ++i) {
                const auto& polys = selection->island_polys[i];
                const size_t step = polys.size() < 256 ? 1 : polys.size() / 256;
                double su = 0, sv = 0;
                uint64_t n = 0;
                for (size_t k = 0; k < polys.size(); k += step) {
                    const uint32_t p = polys[k];
                    if (p >= uint64_t(P)) continue;
                    double u, v;
                    if (!uvAt(firstLoops[p], u, v)) continue;
                    su += u;
                    sv += v;
                    ++n;
                }
                if (n == 0) continue;
                tiles.tileU[i] = TileOriginOf(su / double(n));
                tiles.tileV[i] = TileOriginOf(sv / double(n));
            }
        }
    }

    // Each fixed chunk of polygons sums its islands' areas into runs of
    // consecutive polygons of one island (an island's polygons mostly lie
    // together, so a chunk holds a few runs); the runs are added up in chunk
    // order afterwards. The chunks do not depend on the thread count, and no
    // table over the polygons is written (fresh pages of three of them cost
    // the calling thread more than the sums).
    // An island's tile bytes and depth key, made once per island instead of
    // once per polygon.
    std::vector<uint32_t> islandTileBits(S), islandKeys(S);
    for (uint32_t i = 0; i < S; ++i) {
        islandTileBits[i] = PackLoopAttr2D(tiles.tileU[i], tiles.tileV[i], 0);
        islandKeys[i] = IslandDepthKey(i);
    }
    const int64_t chunks = int64_t(FixedChunks(size_t(P), size_t(kPolyChunk)));
    std::vector<std::vector<IslandRun>> runs(static_cast<size_t>(chunks));
    int flipped = 0, outside = 0, flagsChanged = 0, packedChanged = 0, trisChanged = 0;
    const uint64_t L = loopFlags.size();
    // A chunk's runs are its allocations: one that runs out ends the pass
    // (the UI thread refuses the frame) instead of the process.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static) reduction(+ : flipped, outside) \
    reduction(| : flagsChanged, packedChanged, trisChanged) if (P >= kParallelPolys)
    for (int64_t k = 0; k < chunks; ++k) outOfMemory.Run([&] {
        std::vector<IslandRun>& chunkRuns = runs[size_t(k)];
        const int64_t end = std::min<int64_t>(P, (k + 1) * kPolyChunk);
        for (int64_t pi = k * kPolyChunk; pi < end; ++pi) {
            const uint32_t p = uint32_t(pi);
            const uint32_t n = Corners(mesh, p);
            if (n < 3) continue;
            uint32_t island = hasIslands ? selection->GetPolyIsland(p) : 0u;
            if (island >= S) island = 0;
            bool hidden = false;
            if (selection != nullptr && selection->hidden_poly_count != 0 && p < selection->poly_hidden.size())
                hidden = selection->poly_hidden[p] != 0;
            if (!hidden) hidden = !mesh.IsPolyVisible(p);

            double signedArea = 0, absArea = 0, lenSq = 0, a3 = 0;
            const uint64_t t0 = firstTri[p];
            for (uint64_t t = t0; t < t0 + (n - 2) && t < tris.size(); ++t) {
                TriGpuRestData& tr = tris[t];
                if (tr.island_id != island) {
                    tr.island_id = island;
                    trisChanged = 1;
                }
                double u0, v0, u1, v1, u2, v2;
                if (uvAt(tr.l0, u0, v0) && uvAt(tr.l1, u1, v1) && uvAt(tr.l2, u2, v2)) {
                    const double d1x = u1 - u0, d1y = v1 - v0, d2x = u2 - u0, d2y = v2 - v0;
                    const double det = d1x * d2y - d2x * d1y;
                    signedArea += det * 0.5;
                    absArea += std::abs(det) * 0.5;
                    lenSq += d1x * d1x + d1y * d1y + d2x * d2x + d2y * d2y;
                }
                a3 += tr.area_3d;
            }
            if (chunkRuns.empty() || chunkRuns.back().island != island) chunkRuns.push_back({island, 0.0, 0.0});
            chunkRuns.back().area3d += a3;
            chunkRuns.back().areaUV += absArea;
            const bool isFlipped = lenSq <= 1e-30 || signedArea <= -1e-9 * lenSq || std::abs(signedArea) <= 1e-12 * lenSq;
            if (isFlipped && !hidden) ++flipped;

            const float tu = tiles.tileU[island], tv = tiles.tileV[island];
            // The polygon takes its island's tile bytes and, refreshed, its depth key.
            const uint32_t tileBits = islandTileBits[island];
            const uint32_t islandKey = islandKeys[island];
            const uint64_t f = firstLoops[p];
            bool out = false;
            for (uint64_t l = f; l < f + n && l < L; ++l) {
                double u, v;
                if (uvAt(l, u, v) && (u < tu || u > tu + 1.0 || v < tv || v > tv + 1.0)) out = true;
                const float old = loopFlags[l];
                const uint32_t bits = LoopFlagBitsOf(old);
                const uint32_t want = isFlipped ? (bits | kLoopFlagFlipped) : (bits & ~uint32_t(kLoopFlagFlipped));
                if (want != bits) {
                    loopFlags[l] = PackLoopFlagValue(want, old - std::floor(old));
                    flagsChanged = 1;
                }
                if (l < packed.size()) {
                    const uint32_t key = refreshIslands ? islandKey : (packed[l] >> 16);
                    const uint32_t value = tileBits | (key << 16);
                    if (packed[l] != value) {
                        packed[l] = value;
                        packedChanged = 1;
                    }
                }
            }
            if (out && !hidden) ++outside;
        }
    });
    outOfMemory.ThrowIfRanOut();
    // Island sums: the runs in chunk order.
    std::vector<double> s3(S, 0.0), suv(S, 0.0);
    for (const std::vector<IslandRun>& chunkRuns : runs)
        for (const IslandRun& r : chunkRuns) {
            s3[r.island] += r.area3d;
            suv[r.island] += r.areaUV;
        }
    res.islandNorms.resize(S);
    for (uint32_t i = 0; i < S; ++i)
        res.islandNorms[i] = (s3[i] > 1e-12 && suv[i] > 1e-12) ? float(s3[i] / suv[i]) : 1.0f;
    res.flippedCount = flipped;
    res.outOfTileCount = outside;
    res.loopFlagsChanged = flagsChanged != 0;
    res.packedChanged = packedChanged != 0;
    res.triIslandsChanged = trisChanged != 0;
    return res;
}

}  // namespace vesk_uv::render
