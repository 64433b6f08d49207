#include "core/packing/polygon_extractor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/base/abandonable.h"
#include "core/base/chunk_gather.h"
#include "core/base/stream_hash.h"
#include "core/mesh/polygon_triangles.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/contour_geometry.h"
#include "core/packing/island_boundary.h"
#include "core/packing/move_guard.h"
#include "core/packing/no_area_islands.h"
#include "core/packing/pack_mesh_access.h"
#include "core/packing/part_triangle_measure.h"
#include "core/packing/stack_grouping.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv::packing {

namespace {

// Below the fill any pack of islands reaches: an estimate of the tile's
// scale that errs small.
constexpr double kLeastFill = 0.25;

void SetBounds(IslandPolygon& r) {
    double mnX = 1e18, mxX = -1e18, mnY = 1e18, mxY = -1e18;
    for (const PathD& p : r.contours)
        for (const PointD& q : p) {
            mnX = std::min(mnX, q.x); mxX = std::max(mxX, q.x);
            mnY = std::min(mnY, q.y); mxY = std::max(mxY, q.y);
        }
    r.minX = mnX; r.maxX = mxX; r.minY = mnY; r.maxY = mxY;
    if (r.contours.empty()) {
        r.width = r.height = 1e-6;
    } else {
        r.width = mxX - mnX > 1e-6 ? mxX - mnX : 1e-6;
        r.height = mxY - mnY > 1e-6 ? mxY - mnY : 1e-6;
    }
    r.aspect = std::max(r.width, r.height) / std::min(r.width, r.height);
    r.isElongated = r.aspect >= 2.5;
}

// Convex hull of the corners, or their (widened) box, when no outline traced.
Paths64 FallbackOutline(const IslandPolygon& r, double* tolerance) {
    std::vector<PointD> pts;
    for (size_t k = 0; k < r.localX.size() && k < r.localY.size(); ++k)
        if (std::isfinite(r.localX[k]) && std::isfinite(r.localY[k])) pts.push_back({r.localX[k], r.localY[k]});
    Paths64 out;
    if (pts.empty()) return out;
    PathD hull = ComputeConvexHull2D({pts});
    if (hull.size() >= 3) {
        Path64 h;
        for (const PointD& q : hull) h.push_back({std::llround(q.x * kClipperGrid), std::llround(q.y * kClipperGrid)});
        h = SimplifyClosedContourRdp(h, tolerance);
        const double a = SignedArea(h);
        if (h.size() >= 3 && a != 0.0) {
            if (a < 0) std::reverse(h.begin(), h.end());
            out.push_back(std::move(h));
            return out;
        }
    }
    double mnX = 1e300, mxX = -1e300, mnY = 1e300, mxY = -1e300;
    for (const PointD& q : pts) {
        mnX = std::min(mnX, q.x); mxX = std::max(mxX, q.x);
        mnY = std::min(mnY, q.y); mxY = std::max(mxY, q.y);
    }
    auto widen = [](double& lo, double& hi) {
        if (hi - lo < 2e-5) {
            const double c = 0.5 * (lo + hi);
            lo = c - 1e-5;
            hi = c + 1e-5;
        }
    };
    widen(mnX, mxX);
    widen(mnY, mxY);
    const int64_t x0 = std::llround(mnX * kClipperGrid), x1 = std::llround(mxX * kClipperGrid);
    const int64_t y0 = std::llround(mnY * kClipperGrid), y1 = std::llround(mxY * kClipperGrid);
    if (x0 == x1 || y0 == y1) return out;
    out.push_back({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    return out;
}

// The triangles (polygon_triangles.h) of the usable polygons of `polys` mapped by the
// similarity t (x = t0 u + t1 v + t2, y = t3 u + t4 v + t5) onto the 1e7
// grid, each counter-clockwise; `area` receives the sum of their areas in
// the mapped units. Triangles are only collected when `out` is given;
// `turned` (may be null) is set when the triangles do not all turn one way.
void MappedTriangles(const SharedMesh& mesh, const SelectionState& sel, const PackPolygonFilter& filter,
                     const std::vector<uint32_t>& polys, const float* t, Paths64* out, double* area,
                     bool* turned = nullptr) {
    int sign = 0;
    const uint32_t L = uint32_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
    auto map = [&](uint32_t l) {
        const double u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
        return Point64{std::llround((double(t[0]) * u + double(t[1]) * v + double(t[2])) * kClipperGrid),
                       std::llround((double(t[3]) * u + double(t[4]) * v + double(t[5])) * kClipperGrid)};
    };
    for (uint32_t p : polys) {
        uint32_t b, e;
        if (!filter.Usable(p) || !PolyLoopRange(sel, L, p, &b, &e) || e < b + 3) continue;
        ForEachPolygonTriangle(mesh, p, b, e - b, [&](uint32_t x, uint32_t y, uint32_t z) {
            Path64 tri = {map(x), map(y), map(z)};
            const double sa = SignedArea(tri);
            if (sa == 0.0) return;
            *area += std::fabs(sa) * 9.999999999999998e-15;
            if (turned) {
                const int own = sa > 0.0 ? 1 : -1;
                if (sign == 0) sign = own;
                if (own != sign) *turned = true;
            }
            if (!out) return;
            if (sa < 0) std::swap(tri[1], tri[2]);
            out->push_back(std::move(tri));
        });
    }
}

// Polygons mapped by one similarity (see MappedTriangles).
struct MappedPolys {
    const std::vector<uint32_t>* polys = nullptr;
    float t[6] = {1, 0, 0, 0, 1, 0};
};

// A hash of a set of paths, so that the copies of a stack (islands laid
// exactly on top of each other) are handled once.
uint64_t PathsHash(const Paths64& paths) {
    StreamHash h;
    for (const Path64& path : paths) {
        h.Value(uint64_t(path.size()));
        for (const Point64& q : path) {
            h.Value(int64_t(q.X));
            h.Value(int64_t(q.Y));
        }
    }
    return h.Finish();
}

// Appends `paths` to `out` unless the same paths were appended before.
// Returns whether they were new.
bool AppendDistinct(Paths64&& paths, std::unordered_map<uint64_t, std::vector<Paths64>>& seen, Paths64& out) {
    std::vector<Paths64>& bucket = seen[PathsHash(paths)];
    for (const Paths64& earlier : bucket)
        if (earlier == paths) return false;
    out.insert(out.end(), paths.begin(), paths.end());
    bucket.push_back(std::move(paths));
    return true;
}

// Islands whose triangles fold over their own border (overlapping UVs)
// reach past the outline traced along that border, and the packer would
// lay other islands over the part outside. Such an outline is united with
// the triangles themselves. The test, per part: its triangles cover more
// than its own outline (2 % slack for the simplified border; the part's
// outline area is `partArea`, or the whole outline's for a lone part), or
// a corner lies outside the outline's box. Only the parts that fail it
// add their triangles, each distinct set once, so a stack of copies costs
// no more than one copy. Moving and fixed islands alike: both footprints
// must be whole for the padding to hold. False when `stop` said to stop.
// A lone part may come with its triangles measured already (`measured`).
// The union of many paths (the triangles of a large island) takes seconds
// and cannot be stopped inside: above a few thousand paths it runs where
// the stop and the time limit can still end the wait. False when it was
// ended so (the union is then dropped) or failed.
bool UnionUnlessStopped(Paths64&& subject, Paths64& out, const ExtractionStop& stop) {
    constexpr size_t kAlongsideFrom = 4096;
    if (subject.size() < kAlongsideFrom) return UnionNonZero(subject, out);
    std::optional<std::pair<bool, Paths64>> r = RunUnlessStopped<std::pair<bool, Paths64>>(
        [in = std::move(subject)] {
            std::pair<bool, Paths64> u;
            u.first = UnionNonZero(in, u.second);
            return u;
        },
        [&stop] { return stop.Now(); });
    out.clear();
    if (!r) return false;
    out = std::move(r->second);
    return r->first;
}

bool CoverFoldedTriangles(const SharedMesh& mesh, const SelectionState& sel, const PackPolygonFilter& filter,
                          const std::vector<MappedPolys>& parts, const std::vector<double>* partArea,
                          Paths64& outline, double* tolerance, const ExtractionStop& stop,
                          const PartTriangleMeasure* measured = nullptr) {
    if (outline.empty()) return true;
    double outlineArea = 0.0;
    ClipperLib::cInt mnX = std::numeric_limits<ClipperLib::cInt>::max(), mnY = mnX,
                     mxX = std::numeric_limits<ClipperLib::cInt>::min(), mxY = mxX;
    for (const Path64& path : outline) {
        outlineArea += SignedArea(path) * 9.999999999999998e-15;
        for (const Point64& q : path) {
            mnX = std::min(mnX, q.X); mxX = std::max(mxX, q.X);
            mnY = std::min(mnY, q.Y); mxY = std::max(mxY, q.Y);
        }
    }
    const double tol = 1e-6 * kClipperGrid;
    const uint32_t L = uint32_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
    auto partOutside = [&](const MappedPolys& m) {
        for (uint32_t p : *m.polys) {
            uint32_t b, e;
            if (!filter.Usable(p) || !PolyLoopRange(sel, L, p, &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l) {
                const float u = mesh.uvs[2ull * l], v = mesh.uvs[2ull * l + 1];
                const double x = double(m.t[0] * u + m.t[1] * v + m.t[2]) * kClipperGrid;
                const double y = double(m.t[3] * u + m.t[4] * v + m.t[5]) * kClipperGrid;
                if (x < double(mnX) - tol || x > double(mxX) + tol || y < double(mnY) - tol || y > double(mxY) + tol)
                    return true;
            }
        }
        return false;
    };
    // Triangles that all turn one way lie inside the nonzero fill of their
    // own border, which the outline is: only the point cap cut corners off
    // it, by at most its tolerance along its length, and the outline is
    // grown by that tolerance afterwards. Such parts need no union of their
    // triangles, whatever the corners the cap cut (on a dense island that
    // union is most of the pack's time).
    double outlineLength = 0.0;
    for (const Path64& path : outline)
        for (size_t k = 0; k < path.size(); ++k) {
            const Point64& a = path[k];
            const Point64& b = path[(k + 1) % path.size()];
            outlineLength += std::hypot(double(b.X - a.X), double(b.Y - a.Y));
        }
    const double capSlack = outlineLength * std::max(*tolerance, 0.0) * 9.999999999999998e-15;
    Paths64 all = outline;
    std::unordered_map<uint64_t, std::vector<Paths64>> seen;
    bool any = false;
    if (partArea == nullptr) {
        // One outline for all parts together.
        double triArea = 0.0;
        bool outside = false, turned = false;
        if (measured && parts.size() == 1) {
            triArea = measured->area;
            turned = measured->positive && measured->negative;
            outside = measured->lowX < double(mnX) - tol || measured->highX > double(mxX) + tol ||
                      measured->lowY < double(mnY) - tol || measured->highY > double(mxY) + tol;
        } else {
            for (const MappedPolys& m : parts) {
                MappedTriangles(mesh, sel, filter, *m.polys, m.t, nullptr, &triArea, &turned);
                outside = outside || partOutside(m);
            }
        }
        if (!outside && triArea <= 1.02 * std::fabs(outlineArea) + 1e-12) return true;
        if (!turned && triArea <= 1.02 * std::fabs(outlineArea) + capSlack + 1e-12) return true;
        double unused = 0.0;
        for (const MappedPolys& m : parts) MappedTriangles(mesh, sel, filter, *m.polys, m.t, &all, &unused);
        any = true;
    } else {
        for (size_t k = 0; k < parts.size(); ++k) {
            if ((k & 255) == 255 && stop.Now()) return false;
            const MappedPolys& m = parts[k];
            double triArea = 0.0;
            bool turned = false;
            Paths64 tris;
            MappedTriangles(mesh, sel, filter, *m.polys, m.t, &tris, &triArea, &turned);
            const double own = k < partArea->size() ? std::fabs((*partArea)[k]) : std::fabs(outlineArea);
            if (triArea <= 1.02 * own + 1e-12 && !partOutside(m)) continue;
            if (!turned && triArea <= 1.02 * own + capSlack + 1e-12) continue;
            any = AppendDistinct(std::move(tris), seen, all) || any;
        }
    }
    if (!any) return true;
    Paths64 united;
    if (!UnionUnlessStopped(std::move(all), united, stop)) return !stop.Now();
    if (united.empty()) return true;
    Paths64 simplified;
    double most = 0.0;
    for (Path64& path : united) {
        double t = 0.0;
        Path64 q = SimplifyClosedContourRdp(path, &t);
        if (q.size() >= 3 && SignedArea(q) != 0.0) {
            simplified.push_back(std::move(q));
            most = std::max(most, t);
        }
    }
    if (!simplified.empty()) {
        outline = std::move(simplified);
        *tolerance += most;  // the united border was already that far off
    }
    return true;
}

// The point cap may cut corners of an island's border by up to `tolerance`
// grid units: the outline is grown by that much, so that it still holds the
// whole island and the padding is kept from its true border.
void GrowByTolerance(double tolerance, Paths64& outline) {
    if (!(tolerance > 0.0) || outline.empty()) return;
    Paths64 grown;
    if (OffsetMiter(outline, std::ceil(tolerance), grown) && !grown.empty()) outline = std::move(grown);
}

}  // namespace

std::vector<IslandPolygon> PolygonExtractor::ExtractIslands(const SharedMesh& mesh, const SelectionState& sel,
                                                            const std::vector<UVStackGroup>& stackGroups,
                                                            const std::unordered_set<uint32_t>& lockedIslands,
                                                            const PackSettings& settings, int& outTileU,
                                                            int& outTileV, std::vector<PlacedCluster>* fixedClusters,
                                                            size_t* invalidIslands, const ExtractionStop* stop,
                                                            ExtractionDetail detail) {
    const bool boxes = detail == ExtractionDetail::Boxes;
    static const ExtractionStop kNever;
    const ExtractionStop& halt = stop ? *stop : kNever;
    std::vector<IslandPolygon> result;
    const uint32_t n = uint32_t(sel.island_polys.size());
    const uint32_t P = mesh.P;
    const uint32_t L = uint32_t(std::min<size_t>(mesh.L, mesh.uvs.size() / 2));
    if (invalidIslands) *invalidIslands = 0;
    if (n == 0 || mesh.uvs.empty() || P == 0) return result;

    const PackPolygonFilter filter = BuildPackPolygonFilter(mesh, sel);
    std::vector<uint8_t> present(n, 0), touched(n, 0), broken(n, 0);
    {
        // Whether each island has a usable polygon, any corner UV that is
        // not packable, any selected part: over pieces of a fixed number of
        // its polygons side by side, so that a large island is not one
        // thread's work, then joined per island.
        struct Found {
            uint8_t usable = 0, unpackable = 0, selected = 0;
        };
        const std::vector<ListPiece> pieces = ListPieces(n, 8192, [&](size_t i) { return sel.island_polys[i].size(); });
        std::vector<Found> found(pieces.size());
        EachChunk(pieces.size(), [&](size_t k) {
            const ListPiece& pc = pieces[k];
            // Gathered on the thread and stored once: the pieces' flags
            // share cache lines, and a store per polygon made the team
            // slower than one thread.
            Found f;
            const std::vector<uint32_t>& polys = sel.island_polys[pc.list];
            for (size_t at = pc.from; at < pc.to; ++at) {
                const uint32_t p = polys[at];
                if (!filter.Usable(p)) continue;
                f.usable = 1;
                uint32_t b, e;
                const bool range = PolyLoopRange(sel, L, p, &b, &e);
                if (range && !f.unpackable)
                    for (uint32_t l = b; l < e; ++l)
                        if (!IsPackableUv(mesh.uvs[2ull * l], mesh.uvs[2ull * l + 1])) f.unpackable = 1;
                if (f.selected) continue;
                if (sel.IsPolySelected(p)) {
                    f.selected = 1;
                    continue;
                }
                if (!range) continue;
                for (uint32_t l = b; l < e && !f.selected; ++l)
                    f.selected = sel.IsLoopSelected(l) || sel.IsLoopEdgeSelected(l);
            }
            found[k] = f;
        });
        std::vector<uint8_t> unpackable(n, 0), selectedPart(n, 0);
        for (size_t k = 0; k < pieces.size(); ++k) {
            present[pieces[k].list] |= found[k].usable;
            unpackable[pieces[k].list] |= found[k].unpackable;
            selectedPart[pieces[k].list] |= found[k].selected;
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (!present[i]) continue;
            if (unpackable[i]) {
                broken[i] = 1;
                if (invalidIslands) ++*invalidIslands;
                continue;
            }
            touched[i] = sel.IsIslandSelected(i) || selectedPart[i] ? 1 : 0;
        }
    }
    // Broken islands take no part in anything below.
    for (uint32_t i = 0; i < n; ++i)
        if (broken[i]) present[i] = 0;

    int tileU = 0, tileV = 0;
    if (settings.multiUdim) {
        std::map<std::pair<int64_t, int64_t>, uint64_t> count;
        for (uint32_t i = 0; i < n; ++i) {
            if (!present[i]) continue;
            const bool counts = settings.packSelectedToOthers ? !touched[i] : (!settings.selectionOnly || touched[i]);
            if (!counts) continue;
            for (uint32_t p : sel.island_polys[i]) {
                uint32_t b, e;
                if (!filter.Usable(p) || !PolyLoopRange(sel, L, p, &b, &e)) continue;
                for (uint32_t l = b; l < e; ++l)
                    count[{int64_t(std::floor(mesh.uvs[2ull * l])), int64_t(std::floor(mesh.uvs[2ull * l + 1]))}]++;
            }
        }
        uint64_t best = 0;
        for (const auto& [tile, c] : count)  // ordered by u, then v: ties keep the smallest
            if (c > best) {
                best = c;
                tileU = int(tile.first);
                tileV = int(tile.second);
            }
    }
    tileU += settings.tileOffsetU;
    tileV += settings.tileOffsetV;
    outTileU = tileU;
    outTileV = tileV;

    IslandOutlineCache cache(mesh, sel, filter.hidden, !filter.hidden.empty());
    StackGrouping groups;
    if (boxes) {
        groups.merged.assign(n, 0);
        groups.members.assign(n, {});
    } else {
        groups = GroupStackedIslands(mesh, sel, filter, present, stackGroups, settings.stackOverlappingIslands, cache,
                                     &halt);
    }
    if (groups.stopped) return {};

    std::vector<uint8_t> lockedByGroup(n, 0);
    for (const UVStackGroup& g : stackGroups)
        if (g.lock_transform_td)
            for (uint32_t id : g.island_ids)
                if (id < n) lockedByGroup[id] = 1;

    std::vector<IslandPolygon> slots(n);
    std::vector<uint8_t> packable(n, 0);
    std::vector<PlacedCluster> fixedSlots(n);
    std::vector<uint8_t> isFixed(n, 0);
    const double d = 0.5 * (double(settings.paddingPx) / std::max(1u, settings.resolutionX)) * kClipperGrid;
    // The enlargement's caps weigh each triangle's stretch (enlarge_caps.h).
    const bool stretches = settings.individualScaling && settings.maxIndividualScale > 1.001f;
    // Largest islands first: each is one thread's walk over its polygons,
    // and in island order a large one late in the list kept the loop going
    // on its thread alone (7.3 ms at 8 threads on a million-triangle body's
    // 82 islands, 4.0 largest first). Each island writes only its own slot.
    std::vector<uint32_t> bySize(n);
    std::iota(bySize.begin(), bySize.end(), 0u);
    std::stable_sort(bySize.begin(), bySize.end(), [&](uint32_t a, uint32_t b) {
        return sel.island_polys[a].size() > sel.island_polys[b].size();
    });
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
    for (int64_t ii = 0; ii < int64_t(n); ++ii) outOfMemory.Run([&] {
        const uint32_t i = bySize[size_t(ii)];
        if (groups.merged[i] || !present[i] || sel.island_polys[i].empty()) return;
        if ((ii & 63) == 0 && halt.Now()) return;
        const bool locked = lockedIslands.count(i) != 0 || lockedByGroup[i] || IslandInLockedObject(mesh, sel.island_polys[i]);
        if (!locked && (!settings.selectionOnly || touched[i])) {
            IslandPolygon r;
            r.islandId = i;
            r.polys = sel.island_polys[i];
            double su = 0.0, sv = 0.0;
            double s3 = 0.0, s2 = 0.0;
            // The product of the triangles' UV area per surface area, kept in
            // range by moving powers of two out of it: a multiply a triangle,
            // not a log (each ratio of two finite floats is within 2^+-277).
            double ratioProduct = 1.0;
            int ratioExponent = 0;
            for (uint32_t p : r.polys) {
                uint32_t b, e;
                if (!filter.Usable(p) || !PolyLoopRange(sel, L, p, &b, &e)) continue;
                for (uint32_t l = b; l < e; ++l) {
                    r.loops.push_back(l);
                    su += mesh.uvs[2ull * l];
                    sv += mesh.uvs[2ull * l + 1];
                }
                if (e - b < 3 || !mesh.positions || !mesh.loop_verts) continue;
                for (uint32_t k = b + 2; k < e; ++k) {
                    const int32_t ia = (*mesh.loop_verts)[b], ib = (*mesh.loop_verts)[k - 1], ic = (*mesh.loop_verts)[k];
                    if (ia < 0 || ib < 0 || ic < 0 || uint32_t(std::max({ia, ib, ic})) >= mesh.V) continue;
                    ++r.triangles;
                    const float* A = mesh.positions->data() + 3ull * ia;
                    const float* B = mesh.positions->data() + 3ull * ib;
                    const float* C = mesh.positions->data() + 3ull * ic;
                    const float e1[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
                    const float e2[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
                    const float cx = e1[1] * e2[2] - e1[2] * e2[1], cy = e1[2] * e2[0] - e1[0] * e2[2],
                                cz = e1[0] * e2[1] - e1[1] * e2[0];
                    const float a3 = std::sqrt(cx * cx + cy * cy + cz * cz) * 0.5f;
                    if (std::isfinite(a3)) s3 += a3;
                    const float au = mesh.uvs[2ull * b], av = mesh.uvs[2ull * b + 1];
                    const float bu = mesh.uvs[2ull * (k - 1)], bv = mesh.uvs[2ull * (k - 1) + 1];
                    const float cu = mesh.uvs[2ull * k], cv = mesh.uvs[2ull * k + 1];
                    const float a2 = std::fabs((bu - au) * (cv - av) - (bv - av) * (cu - au)) * 0.5f;
                    s2 += a2;
                    if (a2 > 0.0f && a3 > 0.0f && std::isfinite(a2) && std::isfinite(a3)) {
                        if (stretches) {
                            const float ua[2] = {au, av}, ub[2] = {bu, bv}, uc[2] = {cu, cv};
                            TriangleStretch t;
                            if (MeasureTriangleStretch(A, B, C, ua, ub, uc, t)) r.stretch.push_back(t);
                        }
                        ratioProduct *= double(a2) / double(a3);
                        ++r.ratioTriangles;
                        if (!(ratioProduct < 0x1p400) || !(ratioProduct > 0x1p-400)) {
                            int moved = 0;
                            ratioProduct = std::frexp(ratioProduct, &moved);
                            ratioExponent += moved;
                        }
                    }
                }
            }
            if (!r.loops.empty()) {
                r.pivotU = float(su / double(r.loops.size()));
                r.pivotV = float(sv / double(r.loops.size()));
            }
            r.surfaceArea = float(s3);
            r.uvArea = float(s2);
            r.logAreaRatioSum = std::log(ratioProduct) + double(ratioExponent) * std::log(2.0);
            slots[i] = std::move(r);
            packable[i] = 1;
            return;
        }
        if (!fixedClusters) return;
        if (boxes) {
            // Its box grown by the padding, when it reaches into the tile.
            double mnX = 1e300, mnY = 1e300, mxX = -1e300, mxY = -1e300;
            for (uint32_t p : sel.island_polys[i]) {
                uint32_t b, e;
                if (!filter.Usable(p) || !PolyLoopRange(sel, L, p, &b, &e)) continue;
                for (uint32_t l = b; l < e; ++l) {
                    const double u = double(mesh.uvs[2ull * l]) - tileU, v = double(mesh.uvs[2ull * l + 1]) - tileV;
                    mnX = std::min(mnX, u); mxX = std::max(mxX, u);
                    mnY = std::min(mnY, v); mxY = std::max(mxY, v);
                }
            }
            const double g = d / kClipperGrid;
            if (!(mxX >= mnX) || mxX + g < 0.0 || mnX - g > 1.0 || mxY + g < 0.0 || mnY - g > 1.0) return;
            PlacedCluster f;
            f.clusterIndex = i;
            f.isFixed = true;
            f.minX = mnX - g; f.minY = mnY - g; f.maxX = mxX + g; f.maxY = mxY + g;
            f.tx = 0.5 * (mnX + mxX);
            f.ty = 0.5 * (mnY + mxY);
            f.width = f.maxX - f.minX;
            f.height = f.maxY - f.minY;
            f.contours = {{{mnX, mnY}, {mxX, mnY}, {mxX, mxY}, {mnX, mxY}}};
            f.dilatedContours = {{{f.minX, f.minY}, {f.maxX, f.minY}, {f.maxX, f.maxY}, {f.minX, f.maxY}}};
            fixedSlots[i] = std::move(f);
            isFixed[i] = 1;
            return;
        }
        // An obstacle: any island whose outline reaches into the pack tile.
        Paths64 outline;
        double tol = 0.0;
        if (cache.Computed(i)) {
            tol = cache.ToleranceOf(i);
            Paths64 raw;
            cache.Reframed(i, 0.0, 0.0, 1.0, raw);
            for (Path64& p : raw) {
                for (Point64& q : p) {
                    q.X -= int64_t(tileU) * int64_t(kClipperGrid);
                    q.Y -= int64_t(tileV) * int64_t(kClipperGrid);
                }
                if (p.size() >= 3) outline.push_back(std::move(p));
            }
        } else {
            Paths64 traced;
            ExtractIslandBoundaryPaths64(mesh, sel, sel.island_polys[i], i, double(tileU), double(tileV), 1.0,
                                         filter.hidden, !filter.hidden.empty(), traced, &tol);
            if (!traced.empty()) UnionNonZero(traced, outline);
        }
        if (outline.empty()) return;
        {
            std::vector<MappedPolys> parts(1);
            parts[0].polys = &sel.island_polys[i];
            const float inTile[6] = {1.0f, 0.0f, -float(tileU), 0.0f, 1.0f, -float(tileV)};
            std::copy(inTile, inTile + 6, parts[0].t);
            CoverFoldedTriangles(mesh, sel, filter, parts, nullptr, outline, &tol, halt);
            GrowByTolerance(tol, outline);
        }
        // Only the part near the tile matters: clip to the tile grown by the
        // padding, so a huge locked island costs no more than the canvas.
        const int64_t m = int64_t(std::ceil(2.0 * d)) + int64_t(kClipperGrid / 64);
        const int64_t lo = -m, hi = int64_t(kClipperGrid) + m;
        Paths64 clipped;
        if (!IntersectNonZero(outline, {{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}}, clipped) || clipped.empty()) return;
        Paths64 grown;
        if (d != 0.0) {
            if (!OffsetMiter(clipped, d, grown)) return;
        } else {
            grown = clipped;
        }
        double su = 0.0, sv = 0.0;
        uint64_t cnt = 0;
        for (uint32_t p : sel.island_polys[i]) {
            uint32_t b, e;
            if (!filter.Usable(p) || !PolyLoopRange(sel, L, p, &b, &e)) continue;
            for (uint32_t l = b; l < e; ++l) { su += mesh.uvs[2ull * l]; sv += mesh.uvs[2ull * l + 1]; ++cnt; }
        }
        if (cnt == 0) return;
        PlacedCluster f;
        f.clusterIndex = i;
        f.isFixed = true;
        f.tx = su / double(cnt) - tileU;
        f.ty = sv / double(cnt) - tileV;
        f.rotationRad = 0.0;
        f.scale = 1.0;
        f.dilatedContours = ToPathsD(grown, 1e-7);
        f.contours = ToPathsD(clipped, 1e-7);
        double mnX = 1e9, mnY = 1e9, mxX = -1e9, mxY = -1e9;
        for (const PathD& p : f.dilatedContours)
            for (const PointD& q : p) {
                mnX = std::min(mnX, q.x); mxX = std::max(mxX, q.x);
                mnY = std::min(mnY, q.y); mxY = std::max(mxY, q.y);
            }
        f.minX = mnX; f.minY = mnY; f.maxX = mxX; f.maxY = mxY;
        f.width = mxX - mnX;
        f.height = mxY - mnY;
        fixedSlots[i] = std::move(f);
        isFixed[i] = 1;
    });
    outOfMemory.ThrowIfRanOut();
    for (uint32_t i = 0; i < n; ++i)
        if (packable[i]) result.push_back(std::move(slots[i]));

    double S3 = 0.0, SUV = 0.0;
    for (const IslandPolygon& r : result) {
        S3 += r.surfaceArea;
        SUV += r.uvArea;
    }
    const double noAreaSide = NoAreaIslandSide(result);
    const float resX = float(std::max(1u, settings.resolutionX));
    // Each island's scale into the pack's frame: the common texel density.
    std::vector<double> scales(result.size(), 1.0);
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1) if (result.size() > 1)
    for (int64_t ri = 0; ri < int64_t(result.size()); ++ri) outOfMemory2.Run([&] {
        const IslandPolygon& r = result[size_t(ri)];
        double scale = 1.0;
        if (!settings.maximizeFill) {
            if (r.surfaceArea > 1e-12f && r.uvArea > 1e-12f) {
                const double t = double(settings.targetTexelDensity) * 100.0 / resX;
                scale = std::sqrt(t * t * r.surfaceArea / r.uvArea);
            }
        } else if (settings.normalizeTexelDensity) {
            const double ratio = S3 > 1e-12 ? SUV / S3 : 1.0;
            if (r.surfaceArea > 1e-12f && r.uvArea > 1e-12f) scale = std::sqrt(ratio * r.surfaceArea / r.uvArea);
        }
        if (noAreaSide > 0.0 && !(r.surfaceArea > 1e-12f) && !r.loops.empty()) {
            float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
            for (uint32_t l : r.loops)
                for (int d = 0; d < 2; ++d) {
                    lo[d] = std::min(lo[d], mesh.uvs[2ull * l + d]);
                    hi[d] = std::max(hi[d], mesh.uvs[2ull * l + d]);
                }
            const double side = std::max(double(hi[0]) - lo[0], double(hi[1]) - lo[1]);
            if (side > noAreaSide) scale = noAreaSide / side;
        }
        scales[size_t(ri)] = scale;
    });
    outOfMemory2.ThrowIfRanOut();
    // An island whose border corners would lie closer than a few float
    // steps where it lands in the tile (its scale there estimated from a
    // fill of a quarter, below what a pack reaches) is given the density its
    // border needs: rounded there, those sides would meet.
    {
        double packed = 0.0;
        for (size_t ri = 0; ri < result.size(); ++ri) packed += double(result[ri].uvArea) * scales[ri] * scales[ri];
        const double tileScale = !settings.maximizeFill ? 1.0 : packed > 0.0 ? std::sqrt(kLeastFill / packed) : 0.0;
        const double step = kTileFloatStep * (1.0 + std::fabs(tileU) + std::fabs(tileV));
        plyra::platform::TeamAllocationFailure outOfMemory3;
#pragma omp parallel for schedule(dynamic, 1) if (result.size() > 1)
        for (int64_t ri = 0; ri < int64_t(result.size()); ++ri) outOfMemory3.Run([&] {
            const double m = scales[size_t(ri)] * tileScale;
            if (!(m > 0.0)) return;
            scales[size_t(ri)] *= GrowthForFineBorder(mesh, sel, filter, sel.island_polys[result[size_t(ri)].islandId],
                                                      mesh.uvs.data(), L, 2.0 * step / m, kMostBorderGrowth);
        });
        outOfMemory3.ThrowIfRanOut();
    }
    // Each corner in its island's frame, over pieces of a fixed number of
    // corners side by side: a large island's corners are not one thread's
    // work.
    for (size_t ri = 0; ri < result.size(); ++ri) {
        IslandPolygon& r = result[ri];
        r.scale = float(scales[ri]);
        r.localX.resize(r.loops.size());
        r.localY.resize(r.loops.size());
    }
    {
        const std::vector<ListPiece> pieces =
            ListPieces(result.size(), 65536, [&](size_t ri) { return result[ri].loops.size(); });
        EachChunk(pieces.size(), [&](size_t k) {
            const ListPiece& pc = pieces[k];
            IslandPolygon& r = result[pc.list];
            for (size_t at = pc.from; at < pc.to; ++at) {
                r.localX[at] = (mesh.uvs[2ull * r.loops[at]] - r.pivotU) * r.scale;
                r.localY[at] = (mesh.uvs[2ull * r.loops[at] + 1] - r.pivotV) * r.scale;
            }
        });
    }
    // The cover test of an island with no copies stacked on it reads the
    // island's triangles over pieces of a fixed number of its polygons side
    // by side, so that the largest island's are not one thread's work. Each
    // piece is measured on its thread and stored once; a piece after an
    // island's first keeps its triangles' areas, added to the sum after the
    // pieces before it, in the order one pass over the polygons takes.
    std::vector<size_t> firstMeasure;
    std::vector<ListPiece> measurePieces;
    std::vector<PartTriangleMeasure> pieceMeasure;
    std::vector<std::vector<double>> pieceAreas;
    if (!boxes) {
        auto alone = [&](size_t ri) {
            for (uint32_t m : groups.members[result[ri].islandId])
                if (present[m]) return false;
            return true;
        };
        measurePieces = ListPieces(
            result.size(), 8192, [&](size_t ri) { return alone(ri) ? result[ri].polys.size() : size_t(0); },
            &firstMeasure);
        pieceMeasure.resize(measurePieces.size());
        pieceAreas.resize(measurePieces.size());
        EachChunk(measurePieces.size(), [&](size_t k) {
            const ListPiece& pc = measurePieces[k];
            const IslandPolygon& r = result[pc.list];
            const float own[6] = {r.scale, 0.0f, -r.scale * r.pivotU, 0.0f, r.scale, -r.scale * r.pivotV};
            PartTriangleMeasure m;
            std::vector<double> areas;
            MeasurePartTriangles(mesh, sel, filter, r.polys.data() + pc.from, pc.to - pc.from, own, m,
                                 pc.from == 0 ? nullptr : &areas);
            pieceMeasure[k] = m;
            pieceAreas[k] = std::move(areas);
        });
    }
    plyra::platform::TeamAllocationFailure outOfMemory4;
#pragma omp parallel for schedule(dynamic, 1) if (result.size() > 1)
    for (int64_t ri = 0; ri < int64_t(result.size()); ++ri) outOfMemory4.Run([&] {
        IslandPolygon& r = result[size_t(ri)];
        for (uint32_t m : groups.members[r.islandId]) {
            if (!present[m]) continue;
            StackInstance si;
            si.islandId = m;
            for (uint32_t p : sel.island_polys[m]) {
                uint32_t b, e;
                if (!filter.Usable(p) || !PolyLoopRange(sel, L, p, &b, &e)) continue;
                for (uint32_t l = b; l < e; ++l) si.loops.push_back(l);
            }
            const float t[6] = {r.scale, 0.0f, -r.scale * r.pivotU, 0.0f, r.scale, -r.scale * r.pivotV};
            std::copy(t, t + 6, si.transform);
            r.stackMembers.push_back(std::move(si));
        }
        if (boxes || halt.Now()) return;
        Paths64 outline;
        double tol = 0.0;
        std::vector<double> partArea;  // per part of a stack, its own outline's area
        if (r.stackMembers.empty() && cache.Computed(r.islandId)) {
            cache.Reframed(r.islandId, r.pivotU, r.pivotV, r.scale, outline);
            tol = cache.ToleranceOf(r.islandId) * r.scale;
        } else {
            // Each member's outline in the owner's frame; copies laid
            // exactly on top of each other give the same paths, which go
            // into the union once.
            Paths64 all;
            std::unordered_map<uint64_t, std::vector<Paths64>> seen;
            auto addPart = [&](uint32_t island, const std::vector<uint32_t>& polys) {
                Paths64 own;
                if (cache.Reframed(island, r.pivotU, r.pivotV, r.scale, own))
                    tol = std::max(tol, cache.ToleranceOf(island) * r.scale);
                else
                    ExtractIslandBoundaryPaths64(mesh, sel, polys, island, r.pivotU, r.pivotV, r.scale, filter.hidden,
                                                 !filter.hidden.empty(), own, &tol);
                double area = 0.0;
                for (const Path64& path : own) area += SignedArea(path) * 9.999999999999998e-15;
                partArea.push_back(area);
                AppendDistinct(std::move(own), seen, all);
            };
            addPart(r.islandId, r.polys);
            for (size_t k = 0; k < r.stackMembers.size(); ++k) {
                if ((k & 255) == 255 && halt.Now()) break;
                addPart(r.stackMembers[k].islandId, sel.island_polys[r.stackMembers[k].islandId]);
            }
            if (halt.Now()) return;
            if (!all.empty() && !UnionUnlessStopped(std::move(all), outline, halt) && halt.Now()) return;
        }
        if (outline.empty()) {
            outline = FallbackOutline(r, &tol);
            GrowByTolerance(tol, outline);
        } else {
            std::vector<MappedPolys> parts(1 + r.stackMembers.size());
            const float own[6] = {r.scale, 0.0f, -r.scale * r.pivotU, 0.0f, r.scale, -r.scale * r.pivotV};
            parts[0].polys = &r.polys;
            std::copy(own, own + 6, parts[0].t);
            for (size_t k = 0; k < r.stackMembers.size(); ++k) {
                parts[k + 1].polys = &sel.island_polys[r.stackMembers[k].islandId];
                std::copy(r.stackMembers[k].transform, r.stackMembers[k].transform + 6, parts[k + 1].t);
            }
            PartTriangleMeasure measure;
            const bool measured = r.stackMembers.empty() && size_t(ri) + 1 < firstMeasure.size() &&
                                  firstMeasure[size_t(ri)] < firstMeasure[size_t(ri) + 1];
            if (measured) {
                measure = pieceMeasure[firstMeasure[size_t(ri)]];
                for (size_t k = firstMeasure[size_t(ri)] + 1; k < firstMeasure[size_t(ri) + 1]; ++k)
                    JoinPartTriangleMeasure(measure, pieceMeasure[k], pieceAreas[k]);
            }
            if (!CoverFoldedTriangles(mesh, sel, filter, parts, partArea.size() > 1 ? &partArea : nullptr, outline, &tol,
                                      halt, measured ? &measure : nullptr))
                return;
            GrowByTolerance(tol, outline);
        }
        r.contours64 = std::move(outline);
        r.contours = ToPathsD(r.contours64, 1e-7);
        double area = 0.0;
        for (const Path64& p : r.contours64) {
            const double a = SignedArea(p);
            area += a;
            if (a < 0) r.hasHoles = true;
        }
        r.contourArea = std::fabs(area) * 9.999999999999998e-15;
        SetBounds(r);
        if (settings.preAlignObb && settings.rotationMode != kRotationNone && !r.contours.empty()) {
            const double th = PreAlignmentAngle(ComputeConvexHull2D(r.contours), settings.rotationMode);
            if (std::fabs(th) > 1e-4) {
                r.preRotationRad = th;
                const double c = std::cos(th), s = std::sin(th);
                const float cf = float(c), sf = float(s);
                for (size_t k = 0; k < r.localX.size(); ++k) {
                    const float x = r.localX[k], y = r.localY[k];
                    r.localX[k] = x * cf - y * sf;
                    r.localY[k] = x * sf + y * cf;
                }
                for (PathD& p : r.contours)
                    for (PointD& q : p) q = {q.x * c - q.y * s, q.x * s + q.y * c};
                r.contours64.clear();
                for (const PathD& p : r.contours) {
                    Path64 q64;
                    for (const PointD& q : p) q64.push_back({std::llround(q.x * kClipperGrid), std::llround(q.y * kClipperGrid)});
                    r.contours64.push_back(std::move(q64));
                }
                for (StackInstance& si : r.stackMembers) {
                    const float* t = si.transform;
                    const float nt[6] = {cf * t[0] - sf * t[3], cf * t[1] - sf * t[4], cf * t[2] - sf * t[5],
                                         sf * t[0] + cf * t[3], sf * t[1] + cf * t[4], sf * t[2] + cf * t[5]};
                    std::copy(nt, nt + 6, si.transform);
                }
                SetBounds(r);
            }
        }
    });
    outOfMemory4.ThrowIfRanOut();
    if (halt.Now()) return {};
    if (fixedClusters)
        for (uint32_t i = 0; i < n; ++i)
            if (isFixed[i]) fixedClusters->push_back(std::move(fixedSlots[i]));
    return result;
}

double OutlineSeconds(float timeLimitSec, uint64_t corners) {
    constexpr double kSecondsPerCorner = 0.5e-6;
    return double(timeLimitSec) + kSecondsPerCorner * double(corners);
}

void PolygonExtractor::AppendPathsToCSR(const PathsD& paths, FlattenedContoursCSR& csr) {
    if (csr.clusterPathStarts.empty()) csr.clusterPathStarts.push_back(0);
    if (csr.pathStarts.empty()) csr.pathStarts.push_back(0);
    constexpr uint64_t kMax = 0xFFFFFFFFull;
    for (const PathD& p : paths) {
        if (p.size() < 3) continue;
        bool finite = true;
        for (const PointD& q : p) finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
        if (!finite) continue;
        if (uint64_t(csr.pointCount) + p.size() > kMax || csr.pathCount == kMax) break;
        for (const PointD& q : p) {
            csr.pointsXY.push_back(float(q.x));
            csr.pointsXY.push_back(float(q.y));
        }
        csr.pointCount += uint32_t(p.size());
        csr.pathStarts.push_back(csr.pointCount);
        csr.pathCount++;
    }
    csr.clusterPathStarts.push_back(csr.pathCount);
    csr.clusterCount++;
}

std::vector<float> PolygonExtractor::GetAllowedAnglesRad(int32_t mode) {
    std::vector<float> a;
    if (mode == 0) {
        a = {0.0f, 1.5707963f, 3.1415927f, 4.712389f};
    } else if (mode == 1) {
        for (int k = 0; k < 8; ++k) a.push_back(float(k) * 0.7853982f);
    } else if (mode == 2) {
        for (int k = 0; k < 24; ++k) a.push_back(float(k) * 0.26179937f);
    } else {
        a = {0.0f};
    }
    return a;
}

}  // namespace vesk_uv::packing
