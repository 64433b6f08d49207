#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "core/selection/selection_state.h"

namespace vesk_uv::packing {

namespace {

struct Box {
    float uMin, vMin, uMax, vMax;
};

struct DraftIsland {
    uint32_t islandIndex = 0;
    uint64_t loopCount = 0;
    float minU = 1e30f, maxU = -1e30f, minV = 1e30f, maxV = -1e30f;
    bool quarterTurn = false;  // turned by +90 degrees
    float normScale = 1.0f;
    float width = 0.0f, height = 0.0f;
    float boxX = 0.0f, boxY = 0.0f;  // lower-left of the turned, scaled box
    double surfaceArea = 0.0;
    double uvArea = 0.0;
};

struct Placement {
    float x = 0.0f, y = 0.0f;
};

bool Overlaps(const Box& a, const Box& b) {
    return a.uMin < b.uMax && b.uMin < a.uMax && a.vMin < b.vMax && b.vMin < a.vMax;
}

// Shelves from the bottom-left corner: islands in order, left to right, a new
// shelf above the tallest box of the last one; a box that would touch an
// obstacle moves right past it.
bool TryPlaceAtScale(double s, const std::vector<DraftIsland>& recs, const std::vector<Box>& obstacles,
                     float pad, float halfPadding, std::vector<Placement>& out) {
    out.assign(recs.size(), Placement{});
    const double lo = halfPadding, hi = 1.0 - halfPadding;
    double x = lo, y = lo, shelfH = 0.0, blockTop = 1e30;
    for (size_t i = 0; i < recs.size(); ++i) {
        const double w = recs[i].width * s, h = recs[i].height * s;
        if (w > hi - lo + 1e-12 || h > hi - lo + 1e-12) return false;
        bool placed = false;
        while (!placed) {
            if (x + w > hi + 1e-12) {
                // An empty shelf was blocked by obstacles: start above the
                // lowest of them, so every wrap moves up.
                y = shelfH > 0.0 ? y + shelfH + pad : std::max(y + 1e-6, blockTop + pad);
                x = lo;
                shelfH = 0.0;
                blockTop = 1e30;
            }
            if (y + h > hi + 1e-12) return false;
            const Box b{float(x), float(y), float(x + w), float(y + h)};
            const Box* hit = nullptr;
            for (const Box& o : obstacles)
                if (Overlaps(b, o)) { hit = &o; break; }
            if (hit == nullptr) {
                out[i] = {float(x), float(y)};
                x += w + pad;
                shelfH = std::max(shelfH, h);
                placed = true;
            } else {
                x = std::max(x + 1e-6, double(hit->uMax) + pad);
                blockTop = std::min(blockTop, double(hit->vMax));
            }
        }
    }
    return true;
}

}  // namespace

PackResult UVPacker::DraftPack(SharedMesh& mesh, const SelectionState& selection,
                               const std::vector<UVStackGroup>&,
                               const std::unordered_set<uint32_t>& lockedIslands,
                               const PackSettings& settings, PackTelemetry* telemetry) {
    const auto t0 = std::chrono::steady_clock::now();
    PackResult result;
    const uint32_t P = mesh.P, L = mesh.L;
    const size_t N = selection.island_polys.size();
    if (P == 0 || L == 0 || mesh.uvs.size() < 2ull * L || N == 0) return result;
    if (telemetry && telemetry->progress) telemetry->progress->store(0.05f);

    const uint32_t res = std::min(settings.resolutionX, settings.resolutionY);
    const float resF = res > 32 ? float(res) : 32.0f;
    const float pad = std::min(0.05f, float(settings.paddingPx) / resF);
    const float halfPadding = std::max(0.0005f, pad / 2.0f);
    const float usable = std::max(0.1f, 1.0f - 2.0f * halfPadding);
    const float tileU = float(settings.tileOffsetU), tileV = float(settings.tileOffsetV);

    std::vector<uint8_t> locked(N, 0);
    for (uint32_t id : lockedIslands)
        if (id < N) locked[id] = 1;

    std::vector<uint8_t> hidden;
    const bool anyHidden = (selection.hidden_poly_count != 0 && !selection.poly_hidden.empty()) ||
                           mesh.all_objects_visible == 0;
    if (anyHidden) {
        hidden.assign(P, 0);
        const size_t n = std::min<size_t>(selection.poly_hidden.size(), P);
        for (size_t p = 0; p < n; ++p) hidden[p] = selection.poly_hidden[p] ? 1 : 0;
        if (mesh.all_objects_visible == 0)
            for (const MeshObjectSlice& o : mesh.objects) {
                if (o.visible) continue;
                const uint64_t end = std::min<uint64_t>(uint64_t(o.poly_first) + o.poly_count, P);
                for (uint64_t p = o.poly_first; p < end; ++p) hidden[p] = 1;
            }
    }
    auto usable_poly = [&](uint32_t p) { return p < P && (hidden.empty() || hidden[p] == 0); };
    const std::vector<uint32_t>& offs = selection.poly_loop_offsets;
    auto loopsOf = [&](uint32_t p, uint32_t* b, uint32_t* e) {
        if (size_t(p) + 1 >= offs.size()) return false;
        *b = offs[p];
        *e = std::min<uint32_t>(offs[p + 1], L);
        return *b < *e;
    };

    std::vector<uint8_t> present(N, 0), target(N, 0);
    for (size_t i = 0; i < N; ++i)
        for (uint32_t p : selection.island_polys[i])
            if (usable_poly(p)) { present[i] = 1; break; }
    auto selected = [&](size_t i) {
        if (selection.IsIslandSelected(uint32_t(i))) return true;
        for (uint32_t p : selection.island_polys[i]) {
            if (!usable_poly(p)) continue;
            if (selection.IsPolySelected(p)) return true;
            uint32_t b, e;
            if (!loopsOf(p, &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l)
                if (selection.IsLoopSelected(l) || selection.IsLoopEdgeSelected(l)) return true;
        }
        return false;
    };
    size_t targets = 0;
    if (settings.selectionOnly)
        for (size_t i = 0; i < N; ++i)
            if (present[i] && !locked[i] && selected(i)) { target[i] = 1; ++targets; }
    bool partial = targets > 0 && targets < N;
    if (targets == 0) {
        partial = false;
        for (size_t i = 0; i < N; ++i)
            if (present[i] && !locked[i]) { target[i] = 1; ++targets; }
    }
    if (targets == 0) return result;

    std::vector<Box> obstacles;
    for (size_t j = 0; j < N; ++j) {
        if (!present[j]) continue;
        if (!(locked[j] || (!target[j] && partial && settings.packSelectedToOthers))) continue;
        float mnU = 1e30f, mxU = -1e30f, mnV = 1e30f, mxV = -1e30f;
        for (uint32_t p : selection.island_polys[j]) {
            uint32_t b, e;
            if (!usable_poly(p) || !loopsOf(p, &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l) {
                const float u = mesh.uvs[2ull * l] - tileU, v = mesh.uvs[2ull * l + 1] - tileV;
                mnU = std::min(mnU, u); mxU = std::max(mxU, u);
                mnV = std::min(mnV, v); mxV = std::max(mxV, v);
            }
        }
        if (mxU > 0.0f && mnU < 1.0f && mxV > 0.0f && mnV < 1.0f)
            obstacles.push_back({std::max(mnU - pad, halfPadding), std::max(mnV - pad, halfPadding),
                                 std::min(mxU + pad, 1.0f - halfPadding),
                                 std::min(mxV + pad, 1.0f - halfPadding)});
    }

    const bool haveAreas = mesh.positions && mesh.loop_verts && !mesh.positions->empty();
    std::vector<DraftIsland> recs;
    double sumSurface = 0.0, sumUv = 0.0;
    for (size_t i = 0; i < N; ++i) {
        if (!target[i]) continue;
        DraftIsland d;
        d.islandIndex = uint32_t(i);
        for (uint32_t p : selection.island_polys[i]) {
            uint32_t b, e;
            if (!usable_poly(p) || !loopsOf(p, &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l) {
                const float u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
                d.loopCount++;
                d.minU = std::min(d.minU, u); d.maxU = std::max(d.maxU, u);
                d.minV = std::min(d.minV, v); d.maxV = std::max(d.maxV, v);
            }
            if (e - b >= 3) {
                for (uint32_t k = b + 1; k + 1 < e; ++k) {
                    const double au = mesh.uvs[2ull * b], av = mesh.uvs[2ull * b + 1];
                    const double c = (mesh.uvs[2ull * k] - au) * (mesh.uvs[2ull * (k + 1) + 1] - av) -
                                     (mesh.uvs[2ull * k + 1] - av) * (mesh.uvs[2ull * (k + 1)] - au);
                    d.uvArea += 0.5 * std::abs(c);
                    if (!haveAreas) continue;
                    const int32_t i0 = (*mesh.loop_verts)[b], i1 = (*mesh.loop_verts)[k],
                                  i2 = (*mesh.loop_verts)[k + 1];
                    if (i0 < 0 || i1 < 0 || i2 < 0 || uint32_t(std::max({i0, i1, i2})) >= mesh.V) continue;
                    const float* P0 = mesh.positions->data() + 3ull * i0;
                    const float* P1 = mesh.positions->data() + 3ull * i1;
                    const float* P2 = mesh.positions->data() + 3ull * i2;
                    const double e1[3] = {double(P1[0]) - P0[0], double(P1[1]) - P0[1], double(P1[2]) - P0[2]};
                    const double e2[3] = {double(P2[0]) - P0[0], double(P2[1]) - P0[1], double(P2[2]) - P0[2]};
                    const double cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                                 cz = e1[0] * e2[1] - e1[1] * e2[0];
                    d.surfaceArea += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
                }
            }
        }
        if (d.loopCount == 0) continue;
        // Quarter-turn pre-alignment: the longer side ends along u.
        d.quarterTurn = settings.preAlignObb && settings.rotationMode == kRotation90 &&
                        d.maxV - d.minV > d.maxU - d.minU;
        sumSurface += d.surfaceArea;
        sumUv += d.uvArea;
        recs.push_back(d);
    }
    if (recs.empty()) return result;
    const double t = (sumSurface > 1e-12 && sumUv > 1e-12) ? sumSurface / sumUv : 0.0;
    for (DraftIsland& d : recs) {
        if (settings.normalizeTexelDensity && t > 0.0 && d.surfaceArea > 1e-12 && d.uvArea > 1e-12)
            d.normScale = float(std::clamp(std::sqrt((d.surfaceArea / d.uvArea) / t), 0.01, 100.0));
        const float w = (d.maxU - d.minU) * d.normScale, h = (d.maxV - d.minV) * d.normScale;
        // Turned by +90 degrees about the origin: (u, v) -> (-v, u).
        d.width = std::max(d.quarterTurn ? h : w, 1e-5f);
        d.height = std::max(d.quarterTurn ? w : h, 1e-5f);
        d.boxX = d.quarterTurn ? -d.maxV * d.normScale : d.minU * d.normScale;
        d.boxY = d.quarterTurn ? d.minU * d.normScale : d.minV * d.normScale;
    }
    std::stable_sort(recs.begin(), recs.end(), [](const DraftIsland& a, const DraftIsland& b) {
        return a.height > b.height;
    });

    double A = 0.0;
    for (const DraftIsland& d : recs) A += double(d.width) * d.height;
    double freeArea = double(usable) * usable;
    for (const Box& o : obstacles) freeArea -= std::max(0.0, double(o.uMax - o.uMin) * (o.vMax - o.vMin));
    double hi = 1.25 * std::sqrt(std::max(freeArea, 0.05) / std::max(A, 1e-12));
    for (const DraftIsland& d : recs) hi = std::min(hi, double(usable) / std::max(d.width, d.height));
    hi = std::clamp(hi, 1e-4, 1000.0);
    std::vector<Placement> layout, trial;
    double lo = 0.1 * hi;
    bool ok = false;
    while (lo > 1e-6) {
        if (TryPlaceAtScale(lo, recs, obstacles, pad, halfPadding, layout)) { ok = true; break; }
        lo *= 0.5;
    }
    if (!ok) TryPlaceAtScale(lo, recs, obstacles, pad, halfPadding, layout);
    for (int step = 0; step < 16; ++step) {
        const double mid = 0.5 * (lo + hi);
        if (TryPlaceAtScale(mid, recs, obstacles, pad, halfPadding, trial)) {
            lo = mid;
            layout.swap(trial);
        } else {
            hi = mid;
        }
    }
    const double s = lo;

    for (size_t r = 0; r < recs.size(); ++r) {
        const DraftIsland& d = recs[r];
        const Placement& pl = layout[r];
        for (uint32_t p : selection.island_polys[d.islandIndex]) {
            uint32_t b, e;
            if (!usable_poly(p) || !loopsOf(p, &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l) {
                const double u = double(mesh.uvs[2ull * l]) * d.normScale;
                const double v = double(mesh.uvs[2ull * l + 1]) * d.normScale;
                const double x = d.quarterTurn ? -v : u, y = d.quarterTurn ? u : v;
                mesh.uvs[2ull * l] = float(s * (x - d.boxX) + pl.x + tileU);
                mesh.uvs[2ull * l + 1] = float(s * (y - d.boxY) + pl.y + tileV);
            }
        }
    }
    double F = 0.0;
    for (const DraftIsland& d : recs) F += d.uvArea * (s * d.normScale) * (s * d.normScale);
    result.fill = float(std::clamp(F, 0.0, 1.0));
    result.texelDensity = sumSurface > 1e-9 ? float(resF / 100.0 * std::sqrt(F / sumSurface)) : 0.0f;
    result.success = true;
    result.iterations = 16;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    result.seconds = float(ms * 0.001);
    result.udimU = settings.tileOffsetU;
    result.udimV = settings.tileOffsetV;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "Draft Packed %zu island(s) into UDIM %d in %.1f ms | Scale %.3fx | Fill: %.1f%% | TD: %.2f px/cm",
                  recs.size(), 1001 + settings.tileOffsetU + 10 * settings.tileOffsetV, ms, s,
                  100.0 * result.fill, result.texelDensity);
    result.message = buf;
    return result;
}

}  // namespace vesk_uv::packing
