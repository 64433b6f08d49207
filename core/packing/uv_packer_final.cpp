#include <omp.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <cmath>
#include <cstdio>

#include "core/mesh/shared_mesh.h"
#include "core/packing/cluster_builder.h"
#include "core/packing/pack_mesh_access.h"
#include "core/packing/polygon_extractor.h"
#include "core/packing/scale_solver.h"
#include "core/packing/uv_packer.h"
#include "core/packing/move_guard.h"
#include "core/packing/placed_corners.h"
#include "core/selection/selection_state.h"
#include "diag/crash_logger.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv::packing {

namespace {

struct PlacedIslandWork {
    uint32_t islandIndex = 0;
    float tx = 0.0f, ty = 0.0f, cosScale = 1.0f, sinScale = 0.0f;
    // The island's individual enlargement beyond the common scale.
    float boost = 1.0f;
};

constexpr size_t kParallelIslandLoops = 4096;

std::vector<uint32_t> PlacedIslands(const std::vector<PlacedIslandWork>& work) {
    std::vector<uint32_t> out;
    out.reserve(work.size());
    for (const PlacedIslandWork& w : work) out.push_back(w.islandIndex);
    return out;
}

// Shelf layout of the islands' boxes when the search found none: keeps off
// the fixed clusters' boxes and shrinks until every island fits.
bool ShelfFallback(const std::vector<IslandPolygon>& islands, const std::vector<PlacedCluster>& fixed, double pad,
                   int udimU, int udimV, std::vector<PlacedIslandWork>& work, std::vector<double>* cxs,
                   std::vector<double>* cys) {
    const size_t n = islands.size();
    std::vector<double> w(n), h(n), cx(n), cy(n);
    double A = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const IslandPolygon& I = islands[i];
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        const size_t m = std::min({I.loops.size(), I.localX.size(), I.localY.size()});
        for (size_t k = 0; k < m; ++k) {
            x0 = std::min(x0, double(I.localX[k])); x1 = std::max(x1, double(I.localX[k]));
            y0 = std::min(y0, double(I.localY[k])); y1 = std::max(y1, double(I.localY[k]));
        }
        if (m == 0) { x0 = x1 = y0 = y1 = 0.0; }
        w[i] = x1 - x0 > 1e-4 ? x1 - x0 : 1e-4;
        h[i] = y1 - y0 > 1e-4 ? y1 - y0 : 1e-4;
        cx[i] = 0.5 * (x0 + x1);
        cy[i] = 0.5 * (y0 + y1);
        A += w[i] * h[i];
    }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return h[a] > h[b]; });
    double s = std::min(1.0, std::sqrt(0.85 / std::max(A, 1e-6)));
    const double usable = std::max(0.1, 1.0 - 2.0 * pad);
    for (size_t i = 0; i < n; ++i) {
        if (w[i] * s > usable) s = usable / w[i];
        if (h[i] * s > usable) s = usable / h[i];
    }
    struct Box { double x0, y0, x1, y1; };
    std::vector<Box> obstacles;
    for (const PlacedCluster& f : fixed)
        if (f.maxX > f.minX && f.maxY > f.minY) obstacles.push_back({f.minX, f.minY, f.maxX, f.maxY});
    for (int attempt = 0; attempt < 64; ++attempt, s *= 0.8) {
        work.clear();
        double x = pad, y = pad, rowH = 0.0;
        bool ok = true;
        for (size_t i : order) {
            const double sw = s * w[i], sh = s * h[i];
            bool placed = false;
            while (!placed) {
                if (x + sw > 1.0 - pad) {
                    x = pad;
                    y += pad + std::max(rowH, 1e-4);
                    rowH = 0.0;
                }
                if (y + sh > 1.0 - pad) break;
                double next = -1.0;
                // The padding holds on every side of a fixed box, not only
                // beside it in the row.
                for (const Box& o : obstacles)
                    if (x < o.x1 + pad && x + sw + pad > o.x0 && y < o.y1 + pad && y + sh + pad > o.y0)
                        next = std::max(next, o.x1 + pad);
                if (next < 0.0) placed = true;
                else x = std::max(next, x + 1e-6);
            }
            if (!placed) { ok = false; break; }
            PlacedIslandWork e;
            e.islandIndex = uint32_t(i);
            e.tx = float(x + sw / 2 + udimU - s * cx[i]);
            e.ty = float(y + sh / 2 + udimV - s * cy[i]);
            e.cosScale = float(s);
            e.sinScale = 0.0f;
            work.push_back(e);
            x += pad + sw;
            rowH = std::max(rowH, sh);
        }
        if (ok) {
            *cxs = cx;
            *cys = cy;
            return true;
        }
        if (s < 1e-6) break;
    }
    work.clear();
    return false;
}

// The transforms of the islands a solve placed, and the work of laying
// their corners (fixed clusters stay where they are).
void PlaceFromSolve(const ScaleSolveResult& sr, const std::vector<MacroCluster>& clusters,
                    const std::vector<IslandPolygon>& islands, size_t N, int udimU, int udimV,
                    std::vector<IslandTransform>& transforms, std::vector<PlacedIslandWork>& work) {
    for (size_t pi = 0; pi < sr.placements.size(); ++pi) {
        const PlacedCluster& p = sr.placements[pi];
        if (p.isFixed || p.clusterIndex >= clusters.size()) continue;
        const std::vector<ClusterMember>& members =
            pi < sr.members.size() && !sr.members[pi].empty() ? sr.members[pi] : clusters[p.clusterIndex].members;
        if (members.empty()) continue;
        const float s = float(p.scale) * float(sr.scale);
        const double cr = std::cos(p.rotationRad), sn = std::sin(p.rotationRad);
        for (const ClusterMember& m : members) {
            if (m.islandIndex >= islands.size()) continue;
            const IslandPolygon& I = islands[m.islandIndex];
            const double th = p.rotationRad + m.rotationRad;
            const double ox = double(s) * m.offsetX, oy = double(s) * m.offsetY;
            const float tx = float(cr * ox - sn * oy + p.tx) + float(udimU);
            const float ty = float(sn * ox + cr * oy + p.ty) + float(udimV);
            if (I.islandId < N) {
                const double S = double(I.scale) * s;
                transforms[I.islandId] = {float(S * std::cos(th + I.preRotationRad)),
                                          float(S * std::sin(th + I.preRotationRad)), I.pivotU, I.pivotV, tx, ty};
            }
            work.push_back({m.islandIndex, tx, ty, float(std::cos(th)) * s, float(std::sin(th)) * s, float(p.scale)});
        }
    }
}

// Stacked islands move with their owner: their transform is the owner's
// placement after the member's map into the owner's frame (both are
// similarities), about the owner's pivot. Then every placed island's corners
// (and its stacked copies') are laid into `uvs`.
// What the last laying of a result needs to keep every island's triangles
// the way they ran: the polygons' loops and the gap between islands (tile
// units), into half of which an island may grow.
struct LayGuard {
    const SelectionState& selection;
    PackPolygonFilter filter;
    double gap = 0.0;
};

// The islands a move still turned a triangle of, and those whose border
// sides it made meet (none without a guard).
struct LaidIslands {
    size_t turned = 0, crossed = 0;
    size_t guarded = 0, grown = 0;
    uint64_t grownPolys = 0;
    double mostGrow = 1.0;
};

LaidIslands LayPlacedIslands(const SharedMesh& mesh, const std::vector<IslandPolygon>& islands, size_t N,
                        std::vector<PlacedIslandWork>& work, std::vector<IslandTransform>& transforms,
                        std::vector<float>& uvs, const LayGuard* guard = nullptr) {
    size_t turned = 0, crossed = 0;
    std::vector<GuardedWrite> verdicts(guard ? work.size() : 0);
    auto image = [](const PlacedIslandWork& w, float x, float y, float* u, float* v) {
        *u = w.cosScale * x - w.sinScale * y + w.tx;
        *v = w.sinScale * x + w.cosScale * y + w.ty;
    };
    if (guard) {
        // Each island laid alone first; one whose triangles a rounding turned
        // over grows about its centre (the island's transform with it)
        // before its stacked copies follow.
        const uint32_t L = uint32_t(std::min<size_t>(mesh.L, uvs.size() / 2));
        // One island laid and checked; 1 in `turnedOne` / `crossedOne` when
        // nothing mended it.
        auto layOne = [&](size_t wi, size_t& turnedOne, size_t& crossedOne) {
            PlacedIslandWork& w = work[wi];
            const IslandPolygon& I = islands[w.islandIndex];
            const size_t n = std::min({I.loops.size(), I.localX.size(), I.localY.size()});
            if (n == 0) return;
            float x0 = I.localX[0], x1 = x0, y0 = I.localY[0], y1 = y0;
            for (size_t k = 1; k < n; ++k) {
                x0 = std::min(x0, I.localX[k]); x1 = std::max(x1, I.localX[k]);
                y0 = std::min(y0, I.localY[k]); y1 = std::max(y1, I.localY[k]);
            }
            const double scale = std::hypot(double(w.cosScale), double(w.sinScale));
            const double extent = scale * std::max(double(x1) - x0, double(y1) - y0);
            const double mostGrow = extent > 0.0 ? 1.0 + 0.45 * guard->gap / extent : 1.0;
            float zu, zv;
            image(w, 0.5f * (x0 + x1), 0.5f * (y0 + y1), &zu, &zv);
            const PlacedIslandWork placedAt = w;
            double grow = 1.0, shiftU = 0.0, shiftV = 0.0;
            const GuardedWrite kept = WriteWithoutTurning(
                mesh, guard->selection, guard->filter, I.polys, mesh.uvs.data(), uvs.data(), L, mostGrow,
                kTileFloatStep * std::max(1.0, std::fabs(double(zu)) + std::fabs(double(zv))),
                [&](double g, double du, double dv) {
                    PlacedIslandWork at = placedAt;
                    at.cosScale = float(g * placedAt.cosScale);
                    at.sinScale = float(g * placedAt.sinScale);
                    at.tx = float(g * placedAt.tx + (1.0 - g) * zu + du);
                    at.ty = float(g * placedAt.ty + (1.0 - g) * zv + dv);
#pragma omp parallel for schedule(static) if (n >= kParallelIslandLoops && !omp_in_parallel())
                    for (int64_t k = 0; k < int64_t(n); ++k) {
                        const uint64_t d = I.loops[size_t(k)];
                        if (2 * d + 1 < uvs.size())
                            image(at, I.localX[size_t(k)], I.localY[size_t(k)], &uvs[2 * d], &uvs[2 * d + 1]);
                    }
                    w = at;
                    grow = g;
                    shiftU = du;
                    shiftV = dv;
                });
            turnedOne += kept.turned ? 1 : 0;
            crossedOne += kept.crossed ? 1 : 0;
            verdicts[wi] = kept;
            if ((grow != 1.0 || shiftU != 0.0 || shiftV != 0.0) && I.islandId < N) {
                IslandTransform& t = transforms[I.islandId];
                t.cosScale = float(grow * t.cosScale);
                t.sinScale = float(grow * t.sinScale);
                t.tx = float(grow * t.tx + (1.0 - grow) * zu + shiftU);
                t.ty = float(grow * t.ty + (1.0 - grow) * zv + shiftV);
            }
        };
        // An island that holds a third of the corners or more is checked
        // with the team on its triangles (the checks cut it into chunks of
        // their own), one after another; the rest side by side, each on one
        // thread, the largest first so that none is left to the end alone.
        // Most of an island's check runs on one thread even with the team
        // (its border and the contacts along it), so islands side by side
        // keep more threads busy. Every island's writes and verdict are its
        // own, so the order changes nothing.
        constexpr size_t kLaidAloneFrom = 65536;
        size_t allLoops = 0;
        for (const PlacedIslandWork& w : work) allLoops += islands[w.islandIndex].loops.size();
        std::vector<size_t> alone, together;
        for (size_t wi = 0; wi < work.size(); ++wi) {
            const size_t loops = islands[work[wi].islandIndex].loops.size();
            const bool big = loops >= kLaidAloneFrom && 3 * loops >= allLoops;
            (big && work.size() > 1 ? alone : together).push_back(wi);
        }
        std::stable_sort(together.begin(), together.end(), [&](size_t a, size_t b) {
            return islands[work[a].islandIndex].loops.size() > islands[work[b].islandIndex].loops.size();
        });
        for (size_t wi : alone) layOne(wi, turned, crossed);
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (together.size() > 1) reduction(+ : turned, crossed)
        for (int64_t k = 0; k < int64_t(together.size()); ++k) outOfMemory.Run([&] {
            layOne(together[size_t(k)], turned, crossed);
        });
        outOfMemory.ThrowIfRanOut();
    }
    for (const PlacedIslandWork& e : work) {
        const IslandPolygon& I = islands[e.islandIndex];
        for (const StackInstance& si : I.stackMembers) {
            if (si.islandId >= N) continue;
            const double cs = e.cosScale, sn = e.sinScale;
            const float* t = si.transform;
            const double m00 = cs * t[0] - sn * t[3], m10 = sn * t[0] + cs * t[3];
            const double m01 = cs * t[1] - sn * t[4], m11 = sn * t[1] + cs * t[4];
            const double cu = cs * t[2] - sn * t[5] + e.tx, cv = sn * t[2] + cs * t[5] + e.ty;
            const double pu = I.pivotU, pv = I.pivotV;
            transforms[si.islandId] = {float(m00), float(m10), I.pivotU, I.pivotV,
                                       float(m00 * pu + m01 * pv + cu), float(m10 * pu + m11 * pv + cv)};
        }
    }
    // A guarded island's own corners are in place already, with any needle
    // apex the guard raised: laying them again from the outline's frame
    // would lower it back. Its stacked copies follow it here.
    const bool ownLoopsLaid = guard != nullptr;
    auto apply = [&](const PlacedIslandWork& w, bool parallel) {
        const IslandPolygon& I = islands[w.islandIndex];
        const size_t n = ownLoopsLaid ? 0 : std::min({I.loops.size(), I.localX.size(), I.localY.size()});
#pragma omp parallel for schedule(static) if (parallel && n >= kParallelIslandLoops)
        for (int64_t k = 0; k < int64_t(n); ++k) {
            const uint64_t d = I.loops[size_t(k)];
            if (2 * d + 1 >= uvs.size()) continue;
            image(w, I.localX[size_t(k)], I.localY[size_t(k)], &uvs[2 * d], &uvs[2 * d + 1]);
        }
        for (const StackInstance& si : I.stackMembers)
            for (uint32_t o : si.loops) {
                if (2ull * o + 1 >= mesh.uvs.size() || 2ull * o + 1 >= uvs.size()) continue;
                const float u = mesh.uvs[2ull * o], v = mesh.uvs[2ull * o + 1];
                const float* t = si.transform;
                image(w, t[0] * u + t[1] * v + t[2], t[3] * u + t[4] * v + t[5], &uvs[2ull * o], &uvs[2ull * o + 1]);
            }
    };
    if (work.size() == 1) {
        apply(work[0], true);
    } else {
        plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t i = 0; i < int64_t(work.size()); ++i) outOfMemory2.Run([&] { apply(work[size_t(i)], false); });
        outOfMemory2.ThrowIfRanOut();
    }
    LaidIslands laid{turned, crossed};
    for (size_t wi = 0; wi < verdicts.size(); ++wi) {
        const GuardedWrite& g = verdicts[wi];
        laid.guarded += g.wrongAsPlaced ? 1 : 0;
        if (g.grow == 1.0) continue;
        ++laid.grown;
        laid.grownPolys += islands[work[wi].islandIndex].polys.size();
        laid.mostGrow = std::max(laid.mostGrow, g.grow);
    }
    return laid;
}

// The draft layout of the islands the final pack would move, at the tile's
// scale: what a final pack keeps at worst when its time runs out (or it is
// stopped) before its search has a layout as good. Empty UVs when the
// draft finds no room.
struct DraftFloor {
    std::vector<float> uvs;
    std::vector<IslandTransform> transforms;
    float fill = 0.0f;
    float texelDensity = 0.0f;
    size_t moved = 0;
};

DraftFloor LayDraftFloor(const SharedMesh& mesh, const SelectionState& selection,
                         const std::vector<UVStackGroup>& stackGroups, const std::unordered_set<uint32_t>& lockedIslands,
                         const PackSettings& settings) {
    DraftFloor floor;
    SharedMesh copy = mesh.MakePackSnapshot();
    if (copy.uvs.size() < mesh.uvs.size()) return floor;
    PackSettings s = settings;
    s.maximizeFill = true;
    const PackResult r = UVPacker::DraftPack(copy, selection, stackGroups, lockedIslands, s, nullptr);
    if (!r.success) return floor;
    // Every island moved as a whole (turned, scaled, shifted): its transform
    // is the similarity that takes its corners there, fitted about their
    // centre.
    const size_t N = selection.island_polys.size();
    floor.transforms.assign(N, IslandTransform{});
    const auto& offsets = selection.poly_loop_offsets;
    for (size_t i = 0; i < N; ++i) {
        double pu = 0.0, pv = 0.0, qu = 0.0, qv = 0.0, n = 0.0;
        bool moved = false;
        auto eachLoop = [&](auto&& fn) {
            for (uint32_t p : selection.island_polys[i]) {
                if (size_t(p) + 1 >= offsets.size()) continue;
                for (uint32_t l = offsets[p]; l < offsets[p + 1]; ++l)
                    if (2ull * l + 1 < mesh.uvs.size()) fn(l);
            }
        };
        eachLoop([&](uint32_t l) {
            pu += mesh.uvs[2ull * l];
            pv += mesh.uvs[2ull * l + 1];
            qu += copy.uvs[2ull * l];
            qv += copy.uvs[2ull * l + 1];
            n += 1.0;
            moved = moved || mesh.uvs[2ull * l] != copy.uvs[2ull * l] || mesh.uvs[2ull * l + 1] != copy.uvs[2ull * l + 1];
        });
        if (!moved || n == 0.0) continue;
        ++floor.moved;
        pu /= n, pv /= n, qu /= n, qv /= n;
        double dot = 0.0, cross = 0.0, norm = 0.0;
        eachLoop([&](uint32_t l) {
            const double x = mesh.uvs[2ull * l] - pu, y = mesh.uvs[2ull * l + 1] - pv;
            const double X = copy.uvs[2ull * l] - qu, Y = copy.uvs[2ull * l + 1] - qv;
            dot += x * X + y * Y;
            cross += x * Y - y * X;
            norm += x * x + y * y;
        });
        const double c = norm > 0.0 ? dot / norm : 1.0, sn = norm > 0.0 ? cross / norm : 0.0;
        floor.transforms[i] = {float(c), float(sn), float(pu), float(pv), float(qu), float(qv)};
    }
    floor.uvs = std::move(copy.uvs);
    floor.fill = r.fill;
    floor.texelDensity = r.texelDensity;
    return floor;
}

}  // namespace

PackResult UVPacker::Pack(const SharedMesh& mesh, const SelectionState& selection,
                          const std::vector<UVStackGroup>& stackGroups,
                          const std::unordered_set<uint32_t>& lockedIslands, const PackSettings& settings,
                          PackTelemetry* telemetry) {
    const auto t0 = std::chrono::steady_clock::now();
    PackResult result;
    const size_t N = selection.island_polys.size();
    if (mesh.uvs.empty() || mesh.P == 0 || N == 0) {
        result.message = "Pack: Mesh or selection is empty";
        return result;
    }
    diag::CrashLogger::RecordBreadcrumb("PACK", "UVPacker::Pack start P=%u islands=%zu res=%d", mesh.P, N,
                                  int(settings.resolutionX));
    if (telemetry) {
        if (telemetry->progress) telemetry->progress->exchange(0.01f);
        if (telemetry->seconds) telemetry->seconds->exchange(0.01f);
        if (telemetry->iterations) telemetry->iterations->exchange(1u);
        if (telemetry->fill) telemetry->fill->exchange(0.0f);
    }
    int udimU = 0, udimV = 0;
    std::vector<PlacedCluster> fixedClusters;
    size_t invalid = 0;
    // The outlines of a huge or heavily stacked selection take time of
    // their own: Stop and the time limit are honoured there too.
    ExtractionStop halt;
    halt.stop = telemetry ? telemetry->stop : nullptr;
    halt.timed = settings.timeLimitSec > 0.05f;
    halt.deadline = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(OutlineSeconds(settings.timeLimitSec, mesh.L)));
    halt.progress = telemetry ? telemetry->progress : nullptr;
    halt.started = t0;
    std::vector<IslandPolygon> islands = PolygonExtractor::ExtractIslands(
        mesh, selection, stackGroups, lockedIslands, settings, udimU, udimV, &fixedClusters, &invalid, &halt);
    result.udimU = udimU;
    result.udimV = udimV;
    const auto stoppedNow = [&] { return telemetry && telemetry->stop && telemetry->stop->load(); };
    const auto secondsSoFar = [&] {
        return float(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    };
    // The draft layout as the result, with the note why.
    const auto landFloor = [&](DraftFloor&& floor, const char* note, int iterations) {
        result.success = true;
        result.uvs = std::move(floor.uvs);
        result.transforms = std::move(floor.transforms);
        result.fill = floor.fill;
        result.texelDensity = floor.texelDensity;
        result.iterations = std::max(iterations, 1);
        result.udimU = settings.tileOffsetU;
        result.udimV = settings.tileOffsetV;
        result.seconds = secondsSoFar();
        char buf[320];
        std::snprintf(buf, sizeof buf,
                      "Vizorizuva R3 Packed %zu Islands into UDIM %d | True Solid: %.1f%% | TD: %.2f tx/cm (%u iters in "
                      "%.2fs) | %s",
                      floor.moved, 1001 + result.udimU + 10 * result.udimV, 100.0 * result.fill, result.texelDensity,
                      unsigned(result.iterations), result.seconds, note);
        result.message = buf;
        if (telemetry) {
            if (telemetry->progress) telemetry->progress->exchange(1.0f);
            if (telemetry->fill) telemetry->fill->exchange(result.fill);
            if (telemetry->iterations) telemetry->iterations->exchange(uint32_t(result.iterations));
            if (telemetry->seconds) telemetry->seconds->exchange(result.seconds);
            if (telemetry->onResult) telemetry->onResult(result.uvs, result.fill, uint32_t(result.iterations));
        }
        return std::move(result);
    };
    if (halt.hit.load()) {
        // Out of time, or stopped, before every outline was traced: the
        // draft layout is the layout there is, and costs a few passes over
        // the corners.
        DraftFloor floor = LayDraftFloor(mesh, selection, stackGroups, lockedIslands, settings);
        if (!floor.uvs.empty())
            return landFloor(std::move(floor),
                             stoppedNow() ? "Stopped before the outlines: draft layout"
                                          : "Time limit reached before the outlines: draft layout",
                             1);
    }
    bool outOfTime = false;
    if (halt.hit.load() && !stoppedNow()) {
        // The time ran out before every outline was traced: a layout still
        // exists, the islands' boxes side by side, and costs one pass over
        // the corners. Only Stop ends it.
        ExtractionStop userStop;
        userStop.stop = halt.stop;
        fixedClusters.clear();
        invalid = 0;
        islands = PolygonExtractor::ExtractIslands(mesh, selection, stackGroups, lockedIslands, settings, udimU, udimV,
                                                   &fixedClusters, &invalid, &userStop, ExtractionDetail::Boxes);
        if (!userStop.hit.load()) {
            halt.hit.store(false);
            outOfTime = true;
        }
    }
    if (halt.hit.load()) {
        const bool stopped = telemetry && telemetry->stop && telemetry->stop->load();
        result.success = false;
        result.seconds = float(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        result.message = stopped ? "Pack: Stopped before any layout was found; UVs unchanged"
                                 : "Pack: Time limit reached before any layout was found; UVs unchanged";
        if (telemetry && telemetry->progress) telemetry->progress->exchange(1.0f);
        return result;
    }
    char invalidNote[96] = "";
    if (invalid > 0)
        std::snprintf(invalidNote, sizeof invalidNote, " | %zu island(s) with invalid UVs left in place", invalid);
    if (islands.empty()) {
        // Nothing moved: a failure, not an empty success.
        result.message = std::string("Pack: No packable islands found") + invalidNote;
        result.success = false;
        return result;
    }
    const double gap = double(settings.paddingPx) / double(std::max(1u, settings.resolutionX));
    // Boxes have no outlines to nest: they go straight to the shelf layout.
    const std::vector<MacroCluster> clusters =
        outOfTime ? std::vector<MacroCluster>{}
                  : UVClusterBuilder::BuildClusters(islands, gap, settings.allowHoles, settings.rotationMode);
    // Each better layout of the search is shown while it goes on; the
    // result below is laid the same way.
    SolvePreviewFn preview;
    if (telemetry && telemetry->onResult)
        preview = [&](const ScaleSolveResult& shown) {
            std::vector<IslandTransform> transforms(N);
            std::vector<PlacedIslandWork> placed;
            PlaceFromSolve(shown, clusters, islands, N, udimU, udimV, transforms, placed);
            std::vector<float> uvs = mesh.uvs;
            LayPlacedIslands(mesh, islands, N, placed, transforms, uvs);
            if (placed.empty() || IslandsOutsideTile(islands, PlacedIslands(placed), uvs, udimU, udimV) > 0) return;
            telemetry->onResult(uvs, float(shown.coverage), uint32_t(std::max(0, shown.iterations)));
        };
    ScaleSolveResult sr = outOfTime ? ScaleSolveResult{}
                                    : UVScaleSolver::Solve(clusters, settings, telemetry, fixedClusters, SolveClock{}, preview);

    // The result's UVs start as a copy of the mesh's: tens of megabytes at a
    // million triangles, whose fresh pages the team writes (on one thread
    // the kernel's clearing of them cost more than the copy).
    std::vector<float> uvCopy;
    plyra::platform::CopyIntoLarge(uvCopy, mesh.uvs, mesh.uvs.size());
    result.transforms.assign(N, IslandTransform{});
    std::vector<PlacedIslandWork> work;
    PlaceFromSolve(sr, clusters, islands, N, udimU, udimV, result.transforms, work);
    bool fellBack = false;
    // Whether the search itself ran out of its time: it has its own clock,
    // from its start, so the outlines' time before it does not count.
    const bool timedOut = sr.reachedTimeLimit;
    if (!outOfTime && (sr.placements.empty() || !sr.ok) && (stoppedNow() || timedOut)) {
        // The search had no layout yet when its time ran out or it was
        // stopped: the draft layout, not a pack that gives up.
        DraftFloor floor = LayDraftFloor(mesh, selection, stackGroups, lockedIslands, settings);
        if (!floor.uvs.empty())
            return landFloor(std::move(floor),
                             stoppedNow() ? "Stopped before any layout was found: draft layout"
                                          : "Time limit reached before any layout was found: draft layout",
                             sr.iterations);
    }
    // The search keeps its rows of masks when its time runs out before it
    // finds better, or when what it finds is no better.
    const char* rowsNote = timedOut ? "Time limit reached: row layout" : "No better layout found: row layout";
    if (!outOfTime && sr.ok && (sr.fromShelfRows || sr.heldBySpan)) {
        // The draft layout is kept instead when it fills more: the rows are
        // no search's, and where an island spans the tile no arrangement
        // scales further, so the draft's closer gaps may hold more.
        DraftFloor floor = LayDraftFloor(mesh, selection, stackGroups, lockedIslands, settings);
        const char* why = sr.fromShelfRows
                              ? (timedOut ? "Time limit reached: draft layout" : "No better layout found: draft layout")
                              : "Fill limited by an island that spans the tile: draft layout";
        if (!floor.uvs.empty() && floor.fill > float(sr.coverage)) return landFloor(std::move(floor), why, sr.iterations);
    }
    // Where no layout of the outlines can be had, the draft layout scaled
    // into the tile is kept, with the reason; only a pack with no room at
    // all leaves the UVs as they were.
    const auto keepDraftOr = [&](const std::string& why) {
        DraftFloor floor = LayDraftFloor(mesh, selection, stackGroups, lockedIslands, settings);
        if (!floor.uvs.empty()) return landFloor(std::move(floor), (why + ": draft layout").c_str(), sr.iterations);
        result.success = false;
        result.transforms.clear();
        result.iterations = sr.iterations;
        result.seconds = secondsSoFar();
        result.message = "Pack: " + why + ", and the draft layout finds no room either; UVs unchanged";
        if (telemetry && telemetry->progress) telemetry->progress->exchange(1.0f);
        return std::move(result);
    };
    if (sr.placements.empty() || !sr.ok) {
        const bool stopped = telemetry && telemetry->stop && telemetry->stop->load();
        std::vector<double> cxs, cys;
        if (stopped) {
            result.success = false;
            result.transforms.clear();
            result.iterations = sr.iterations;
            result.seconds = secondsSoFar();
            result.message = "Pack: Stopped before any layout was found; UVs unchanged";
            if (telemetry && telemetry->progress) telemetry->progress->exchange(1.0f);
            return result;
        }
        if (!ShelfFallback(islands, fixedClusters, gap, udimU, udimV, work, &cxs, &cys))
            return keepDraftOr("The islands do not fit into the free space");
        for (const PlacedIslandWork& e : work) {
            const IslandPolygon& I = islands[e.islandIndex];
            if (I.islandId < N) {
                const double S = double(I.scale) * e.cosScale;
                result.transforms[I.islandId] = {float(S * std::cos(I.preRotationRad)),
                                                 float(S * std::sin(I.preRotationRad)), I.pivotU, I.pivotV, e.tx, e.ty};
            }
        }
        sr.ok = true;
        sr.iterations = std::max(sr.iterations, 1);
        fellBack = true;
    }

    const LayGuard guard{selection, BuildPackPolygonFilter(mesh, selection), gap};
    const LaidIslands laid = LayPlacedIslands(mesh, islands, N, work, result.transforms, uvCopy, &guard);
    const size_t turned = laid.turned;
    {
        const size_t outside = IslandsOutsideTile(islands, PlacedIslands(work), uvCopy, udimU, udimV);
        if (outside > 0) return keepDraftOr(std::to_string(outside) + " island(s) would reach outside the tile");
        ShiftIntoTile(islands, PlacedIslands(work), uvCopy, udimU, udimV);
    }

    // Texel density: fixed-order sums per island, added in island order.
    const uint32_t P = mesh.P;
    std::vector<double> surf(islands.size(), 0.0), uvA(islands.size(), 0.0);
    plyra::platform::TeamAllocationFailure outOfMemory3;
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t ii = 0; ii < int64_t(islands.size()); ++ii) outOfMemory3.Run([&] {
        const IslandPolygon& I = islands[size_t(ii)];
        surf[size_t(ii)] = I.surfaceArea;
        double a = 0.0;
        for (uint32_t p : I.polys) {
            if (p >= P || !mesh.poly_sizes || p >= mesh.poly_sizes->size()) continue;
            const int32_t cn = (*mesh.poly_sizes)[p];
            if (cn < 3) continue;
            const uint64_t f = size_t(p) + 1 < selection.poly_loop_offsets.size() ? selection.poly_loop_offsets[p] : 0;
            for (int32_t i = 1; i + 1 < cn; ++i) {
                if (2 * (f + uint64_t(i) + 1) + 1 >= uvCopy.size()) continue;
                const double au = uvCopy[2 * f], av = uvCopy[2 * f + 1];
                const double bu = uvCopy[2 * (f + i)] - au, bv = uvCopy[2 * (f + i) + 1] - av;
                const double cu = uvCopy[2 * (f + i + 1)] - au, cv = uvCopy[2 * (f + i + 1) + 1] - av;
                a += 0.5 * std::fabs(bu * cv - bv * cu);
            }
        }
        uvA[size_t(ii)] = a;
    });
    outOfMemory3.ThrowIfRanOut();
    // The density is the common one, before individual enlargement: the
    // density of every island that was not enlarged.
    std::vector<double> boost(islands.size(), 1.0);
    for (const PlacedIslandWork& w : work) boost[w.islandIndex] = double(w.boost);
    double surfSum = 0.0, uvSum = 0.0, commonUvSum = 0.0, maxBoost = 1.0;
    size_t enlarged = 0;
    for (size_t i = 0; i < islands.size(); ++i) {
        surfSum += surf[i];
        uvSum += uvA[i];
        commonUvSum += uvA[i] / (boost[i] * boost[i]);
        if (boost[i] > kNoticeableBoost) {
            ++enlarged;
            maxBoost = std::max(maxBoost, boost[i]);
        }
    }
    result.seconds = float(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    result.fill = fellBack ? float(std::min(1.0, uvSum)) : float(sr.coverage);
    result.iterations = sr.iterations;
    result.success = sr.ok;
    result.uvs = std::move(uvCopy);
    result.texelDensity = PackedTexelDensity(settings, commonUvSum, surfSum);
    char buf[320];
    int len = std::snprintf(buf, sizeof buf,
                            "Vizorizuva R3 Packed %zu Islands into UDIM %d | True Solid: %.1f%% | TD: %.2f tx/cm (%u iters in %.2fs)",
                            islands.size(), 1001 + udimU + 10 * udimV, 100.0 * result.fill, result.texelDensity,
                            unsigned(std::max(0, result.iterations)), result.seconds);
    auto append = [&](const char* text) {
        if (len > 0 && size_t(len) < sizeof buf) len += std::snprintf(buf + len, sizeof buf - size_t(len), "%s", text);
    };
    if (sr.shrunkBelowTarget && !fellBack) {
        char note[96];
        std::snprintf(note, sizeof note, " | Scaled to %.1f%% of the target density to fit", 100.0 * sr.scale);
        append(note);
    }
    // Why a layout fills little: one island is as wide (or tall) as the
    // tile at this scale, so no arrangement of the rest can scale up.
    if (sr.heldBySpan && !fellBack) append(" | Fill limited by an island that spans the tile");
    if (enlarged > 0) {
        char note[96];
        std::snprintf(note, sizeof note, " | %zu island(s) enlarged up to +%.0f%% (Shell Scale Boost)", enlarged,
                      100.0 * (maxBoost - 1.0));
        append(note);
    }
    if (fellBack) {
        if (outOfTime) {
            append(" | Time limit reached before the outlines: shelf layout of the islands' boxes");
        } else {
            // A shelf shrinks until every box fits: how far, when below
            // the density the islands came with.
            double shelfScale = 1.0;
            for (const PlacedIslandWork& w : work) shelfScale = std::min(shelfScale, double(w.cosScale));
            char note[96];
            if (shelfScale < 0.999)
                std::snprintf(note, sizeof note, " | Shelf layout, shrunk to %.3g%% to fit", 100.0 * shelfScale);
            else
                std::snprintf(note, sizeof note, " | Shelf layout");
            append(note);
        }
    }
    if (sr.fromShelfRows && !fellBack) {
        append(" | ");
        append(rowsNote);
    } else if (timedOut && !fellBack) {
        // The limit cut the search or the enlargement short: the layout is
        // the best found by then, and a faster machine may find a better one.
        append(" | Time limit reached: best layout found by then");
    }
    result.turnedIslands = uint32_t(turned);
    if (turned > 0) {
        char note[96];
        std::snprintf(note, sizeof note, " | %zu island(s) with a triangle turned over by the move", turned);
        append(note);
    }
    result.crossedIslands = uint32_t(laid.crossed);
    result.guardedIslands = uint32_t(laid.guarded);
    result.guardGrownIslands = uint32_t(laid.grown);
    result.guardGrownPolys = laid.grownPolys;
    result.guardMostGrow = laid.mostGrow;
    if (laid.crossed > 0) {
        char note[96];
        std::snprintf(note, sizeof note, " | %zu island(s) with border sides crossed by the move", laid.crossed);
        append(note);
    }
    append(invalidNote);
    result.message = buf;
    if (telemetry) {
        if (telemetry->progress) telemetry->progress->exchange(1.0f);
        if (telemetry->fill) telemetry->fill->exchange(result.fill);
        if (telemetry->iterations) telemetry->iterations->exchange(uint32_t(std::max(0, result.iterations)));
        if (telemetry->seconds) telemetry->seconds->exchange(result.seconds);
        if (telemetry->onResult) telemetry->onResult(result.uvs, result.fill, uint32_t(std::max(0, result.iterations)));
    }
    return result;
}

}  // namespace vesk_uv::packing
