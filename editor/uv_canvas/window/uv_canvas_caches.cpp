// The per-island tables the 2D window draws from: island 3D areas, the shell
// table behind density labels and lock brackets, and the per-polygon
// lighting of the shaded display. Each is rebuilt whole by one method;
// parallel loops write disjoint entries, so the results never depend on the
// thread count.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <vector>

#include "core/base/width_thread.h"
#include "diag/commit_profiler.h"
#include "editor/uv_canvas/canvas_parts.h"
#include "editor/uv_canvas/uv_canvas.h"
#include "platform/platform_large_buffer.h"
#include "render/uv2d/import_preview_lists_2d.h"
#include "ui/settings/app_settings.h"

namespace {

// From this many polygons a new mesh's island caches are built beside
// another view's intake; below it the thread would cost more than it saves.
constexpr uint32_t kIslandCachesBesideMinPolys = 65536;


// Both limits must hold for a loop to stay on one thread, so passing either one starts the team:
// 10 islands over 60000 polygons run in parallel, and so do 64 islands over 100 polygons.
bool SerialIslands(size_t islands, uint32_t polys) { return islands <= 63 && polys < 50000; }

// The islands' sums are taken in pieces of at most this many polygons, so
// that one big island is spread over the team too; each island's pieces
// are joined in order, the same sums at any thread count.
constexpr uint32_t kIslandPiecePolys = 16384;

// A run of neighbouring entries in one island's polygon list. first and count index
// island_polys[island]; they are not polygon numbers of the mesh.
struct IslandPiece {
    uint32_t island = 0, first = 0, count = 0;
};

// Pieces come out grouped by island and ascending inside it, and the joins further down rely on
// that order. An island of 40000 polygons gives the runs 0+16384, 16384+16384 and 32768+7232. An
// empty island gives no piece, so its joined entry keeps the starting values.
std::vector<IslandPiece> PiecesOfIslands(const std::vector<std::vector<uint32_t>>& islands) {
    std::vector<IslandPiece> pieces;
    pieces.reserve(islands.size());
    for (size_t i = 0; i < islands.size(); ++i) {
        const uint32_t n = uint32_t(islands[i].size());
        for (uint32_t f = 0; f < n; f += kIslandPiecePolys)
            pieces.push_back({uint32_t(i), f, std::min(kIslandPiecePolys, n - f)});
    }
    return pieces;
}

// A polygon past the end of a mask counts as shown, so an empty mask hides nothing. Either mask
// alone is enough to hide.
bool HiddenByMask(const SelectionState& sel, uint32_t p) {
    return (p < sel.poly_hidden.size() && sel.poly_hidden[p]) ||
           (p < sel.poly_object_hidden.size() && sel.poly_object_hidden[p]);
}

bool ObjectVisible(const SharedMesh& mesh, uint32_t p) { return mesh.all_objects_visible || mesh.IsPolyVisible(p); }

struct Vec3d {
    double x = 0, y = 0, z = 0;
};

// Fails, leaving out untouched, for a negative or too large vertex number, for missing positions
// and for an array too short to hold the vertex. The 3ull factor makes the index 64 bits wide;
// vertex 1500000000 would otherwise wrap, as three times that no longer fits in 32 bits.
bool Position(const SharedMesh& mesh, int32_t v, float out[3]) {
    if (v < 0 || uint32_t(v) >= mesh.V || !mesh.positions || 3ull * uint32_t(v) + 2 >= mesh.positions->size())
        return false;
    const float* p = mesh.positions->data() + 3ull * uint32_t(v);
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    return true;
}

// One light rule with the view's import preview.
float LightOf(double x, double y, double z) { return vesk_uv::render::ShadedPolygonLight2D(x, y, z); }

}  // namespace

// Sums the 3D area of each island's shown polygons by cutting every polygon into a fan of
// triangles from its first corner. Entries are indexed by island. Without a selection state,
// polygons, positions or loop vertices the table is left empty, which RebuildShellTDCache reads as
// area 0. Marking the table as current is left to the caller.
void UVCanvas::UpdateIsland3DAreaCache() {
    win_.caches.island_area_cache.clear();
    const SharedMesh& mesh = Mesh();
    if (!Selection() || mesh.P == 0 || !mesh.positions || mesh.positions->empty() || !mesh.loop_verts) return;
    const SelectionState& sel = *Selection();
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    const size_t K = sel.island_polys.size();
    win_.caches.island_area_cache.assign(K, 0.0);
    const bool serial = SerialIslands(K, mesh.P);
    const std::vector<IslandPiece> pieces = PiecesOfIslands(sel.island_polys);
    // One slot for each piece, written only by the iteration that owns it, so the loop needs no
    // lock. Adding straight into the island table would let two pieces of one island collide.
    std::vector<double> sums(pieces.size(), 0.0);
#pragma omp parallel for schedule(dynamic, 16) if (!serial)
    for (int64_t pi = 0; pi < int64_t(pieces.size()); ++pi) {
        const IslandPiece& piece = pieces[size_t(pi)];
        const uint32_t* polys = sel.island_polys[piece.island].data() + piece.first;
        double sum = 0.0;
        for (uint32_t p : std::span<const uint32_t>(polys, piece.count)) {
            // The polygon's loops end where the next polygon's begin, so offset p + 1 has to exist
            // as well.
            if (HiddenByMask(sel, p) || !ObjectVisible(mesh, p) || p + 1 >= sel.poly_loop_offsets.size()) continue;
            const uint32_t a = sel.poly_loop_offsets[p], b = sel.poly_loop_offsets[p + 1];
            // Fewer than three corners enclose no area, and a range past the loop array would read
            // out of bounds.
            if (b < a + 3 || b > lv.size()) continue;
            float p0[3];
            // The first corner belongs to every triangle of the fan, so without it the whole
            // polygon is dropped. A bad later corner costs only the triangles that touch it.
            if (!Position(mesh, lv[a], p0)) continue;
            for (uint32_t k = a + 1; k + 1 < b; ++k) {
                float pk[3], pn[3];
                if (!Position(mesh, lv[k], pk) || !Position(mesh, lv[k + 1], pn)) continue;
                const float ax = pk[0] - p0[0], ay = pk[1] - p0[1], az = pk[2] - p0[2];
                const float bx = pn[0] - p0[0], by = pn[1] - p0[1], bz = pn[2] - p0[2];
                const float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
                const float sq = cx * cx + cy * cy + cz * cz;
                // Half the length of the cross product is the triangle's area: edges (3,0,0) and
                // (0,4,0) give (0,0,12), sq 144 and an area of 6. The length has no sign, so the
                // triangles add up whichever way they face.
                sum += 0.5 * std::sqrt(double(sq));
            }
        }
        sums[size_t(pi)] = sum;
    }
    // Joined on one thread in piece order, since floating-point sums depend on the order of
    // adding.
    for (size_t pi = 0; pi < pieces.size(); ++pi) win_.caches.island_area_cache[pieces[pi].island] += sums[pi];
}

// Builds the full shell table in three steps: figures for each piece in parallel, a serial join
// into islands, then the finished records in parallel. With nothing to measure, the empty table is
// still marked as current. RefreshShellTDSelection later updates only the selection flags of what
// is built here.
void UVCanvas::RebuildShellTDCache() {
    win_.caches.shell_td_cache.clear();
    const SharedMesh& mesh = Mesh();
    if (!Selection() || mesh.uvs.empty() || mesh.P == 0) {
        CacheRefreshed(*this, CanvasCache::ShellTD);
        return;
    }
    vesk_uv::CommitProfiler::ScopedStage stage(vesk_uv::CommitProfiler::kStageBadgesCov);
    const SelectionState& sel = *Selection();
    const size_t K = sel.island_polys.size();
    // Densities divide by the 3D areas, so these must be current first. The size test also catches
    // a table that is empty or was made for another number of islands.
    if (CacheStale(*this, CanvasCache::IslandAreas) || win_.caches.island_area_cache.size() != K) {
        UpdateIsland3DAreaCache();
        CacheRefreshed(*this, CanvasCache::IslandAreas);
    }
    uint32_t W, H;
    TexelResolution(*this, W, H);
    // The geometric mean of the two sides stands for a texture that is not square: 4096 by 1024
    // counts as 2048.
    const double linear = std::sqrt(double(W) * double(H));
    win_.caches.shell_td_cache.assign(K, CachedShellTD{});
    const size_t uvPairs = mesh.uvs.size() / 2;
    const bool serial = SerialIslands(K, mesh.P);
    // One piece's share of its island's figures.
    struct Part {
        // The bounds start inside out, so an island where no polygon contributes UVs keeps hu
        // below lu and fails the valid test at the end.
        float lu = 1e9f, hu = -1e9f, lvv = 1e9f, hv = -1e9f;
        double absArea = 0.0, signedArea = 0.0;
        // all is joined with "and", so it has to start true. It therefore says nothing by itself
        // when no polygon was seen, which is why seen is carried beside it.
        bool seen = false, any = false, all = true, haveCorner = false;
        uint32_t corner = 0;
    };
    const std::vector<IslandPiece> pieces = PiecesOfIslands(sel.island_polys);
    std::vector<Part> parts(pieces.size());
#pragma omp parallel for schedule(static, 1) if (!serial)
    for (int64_t pi = 0; pi < int64_t(pieces.size()); ++pi) {
        const IslandPiece& piece = pieces[size_t(pi)];
        Part& q = parts[size_t(pi)];
        // The figures build up in locals and are stored once at the end, so threads do not keep
        // writing to neighbouring entries of parts.
        float lu = 1e9f, hu = -1e9f, lvv = 1e9f, hv = -1e9f;
        double absArea = 0.0, signedArea = 0.0;
        bool seen = false, any = false, all = true, haveCorner = false;
        uint32_t corner = 0;
        const uint32_t* polys = sel.island_polys[piece.island].data() + piece.first;
        for (uint32_t p : std::span<const uint32_t>(polys, piece.count)) {
            if (HiddenByMask(sel, p)) continue;
            // Visibility and selection are noted before the geometry tests, so a shown polygon
            // without usable loops still counts for the flags.
            seen = true;
            if (sel.IsPolySelected(p))
                any = true;
            else
                all = false;
            if (p + 1 >= sel.poly_loop_offsets.size()) continue;
            const uint32_t a = sel.poly_loop_offsets[p], b = sel.poly_loop_offsets[p + 1];
            // UVs are stored per loop, so the range is checked against the number of UV pairs and
            // not against the loop vertices.
            if (b < a + 3 || b > uvPairs) continue;
            const float* uv = mesh.uvs.data();
            for (uint32_t l = a; l < b; ++l) {
                lu = std::min(lu, uv[2 * l]);
                hu = std::max(hu, uv[2 * l]);
                lvv = std::min(lvv, uv[2 * l + 1]);
                hv = std::max(hv, uv[2 * l + 1]);
            }
            // Remembers the first loop of the first polygon that passed the tests, which becomes
            // the island's rep_loop.
            if (!haveCorner) corner = a, haveCorner = true;
            const float s = uv[2 * a], t = uv[2 * a + 1];
            for (uint32_t k = a + 1; k + 1 < b; ++k) {
                // Twice the signed area of the fan triangle, positive when it runs
                // counter-clockwise with v up. Corners (0,0), (1,0), (0,1) give d = 1 and area
                // 0.5; the reverse order gives -0.5. Mirrored triangles raise absArea but lower
                // signedArea, so the two differ in an island of mixed winding.
                const float d = (uv[2 * k] - s) * (uv[2 * k + 3] - t) - (uv[2 * k + 2] - s) * (uv[2 * k + 1] - t);
                absArea += 0.5 * std::fabs(double(d));
                signedArea += 0.5 * double(d);
            }
        }
        q = Part{lu, hu, lvv, hv, absArea, signedArea, seen, any, all, haveCorner, corner};
    }
    // Each island's pieces joined in order.
    std::vector<Part> joined(K);
    for (size_t pi = 0; pi < pieces.size(); ++pi) {
        Part& j = joined[pieces[pi].island];
        const Part& q = parts[pi];
        j.lu = std::min(j.lu, q.lu), j.hu = std::max(j.hu, q.hu);
        j.lvv = std::min(j.lvv, q.lvv), j.hv = std::max(j.hv, q.hv);
        j.absArea += q.absArea, j.signedArea += q.signedArea;
        j.seen = j.seen || q.seen, j.any = j.any || q.any, j.all = j.all && q.all;
        // Pieces arrive in ascending order, so the first one with a corner wins, the same loop a
        // single walk over the island would find.
        if (!j.haveCorner && q.haveCorner) j.corner = q.corner, j.haveCorner = true;
    }
#pragma omp parallel for schedule(static) if (!serial)
    for (int64_t ii = 0; ii < int64_t(K); ++ii) {
        const size_t i = size_t(ii);
        CachedShellTD& r = win_.caches.shell_td_cache[i];
        r.island = uint32_t(i);
        r.area3d = i < win_.caches.island_area_cache.size() ? win_.caches.island_area_cache[i] : 0.0;
        // An empty island keeps its number and area; the other fields stay at their defaults.
        if (sel.island_polys[i].empty()) continue;
        const Part& j = joined[i];
        r.min_u = j.lu, r.max_u = j.hu, r.min_v = j.lvv, r.max_v = j.hv;
        r.uv_area = j.absArea;
        r.uv_area_signed = j.signedArea;
        // The length scale between UV and 3D space is the root of the area ratio; times the
        // texture side it gives pixels per unit, then divided by 100. UV area 0.25 on 3D area 4 at
        // side 2048 gives 0.25 * 2048 / 100 = 5.12. Areas near zero give 0 instead of a huge or
        // undefined figure.
        r.texel_density = (r.area3d > 1e-18 && j.absArea > 1e-16)
                              ? float(std::sqrt(j.absArea / r.area3d) * linear / 100.0)
                              : 0.0f;
        // Judged by the net area, so a few mirrored polygons do not flip an island whose positive
        // area outweighs them. The small margin keeps rounding around zero from counting as
        // flipped.
        r.flipped = j.signedArea < -1e-10;
        r.valid = j.seen && j.hu >= j.lu && j.hv >= j.lvv;
        r.any_selected = j.any;
        // Without the seen test, an island with every polygon hidden would report itself as fully
        // selected.
        r.all_selected = j.seen && j.all;
        r.rep_loop = j.corner;
    }
    win_.caches.shell_td_tex_w = W;
    win_.caches.shell_td_tex_h = H;
    win_.caches.shell_td_visibility_seen = sel.visibility_revision;
    // The selection flags were taken in the same pass, so they count as current too.
    CacheRefreshed(*this, CanvasCache::ShellTDSelection);
    CacheRefreshed(*this, CanvasCache::ShellTD);
}

// Retakes only any_selected and all_selected, leaving bounds, areas and densities as they are, so
// a selection change needs no geometry work. When the table does not match the island count, no
// entry is touched.
void UVCanvas::RefreshShellTDSelection() {
    CacheRefreshed(*this, CanvasCache::ShellTDSelection);
    if (!Selection() || win_.caches.shell_td_cache.size() != Selection()->island_polys.size()) return;
    const SelectionState& sel = *Selection();
    const size_t K = sel.island_polys.size();
    // As RebuildShellTDCache takes them: over the shown polygons, in pieces.
    struct Flags {
        bool seen = false, any = false, all = true;
    };
    const std::vector<IslandPiece> pieces = PiecesOfIslands(sel.island_polys);
    std::vector<Flags> parts(pieces.size());
#pragma omp parallel for schedule(static) if (!SerialIslands(K, Mesh().P))
    for (int64_t pi = 0; pi < int64_t(pieces.size()); ++pi) {
        const IslandPiece& piece = pieces[size_t(pi)];
        Flags f;
        const uint32_t* polys = sel.island_polys[piece.island].data() + piece.first;
        for (uint32_t p : std::span<const uint32_t>(polys, piece.count)) {
            if (HiddenByMask(sel, p)) continue;
            f.seen = true;
            if (sel.IsPolySelected(p))
                f.any = true;
            else
                f.all = false;
        }
        parts[size_t(pi)] = f;
    }
    std::vector<Flags> joined(K);
    for (size_t pi = 0; pi < pieces.size(); ++pi) {
        Flags& j = joined[pieces[pi].island];
        j.seen = j.seen || parts[pi].seen, j.any = j.any || parts[pi].any, j.all = j.all && parts[pi].all;
    }
    for (size_t i = 0; i < K; ++i) {
        if (sel.island_polys[i].empty()) continue;
        CachedShellTD& r = win_.caches.shell_td_cache[i];
        r.any_selected = joined[i].any;
        r.all_selected = joined[i].seen && joined[i].all;
    }
}

// Fills one light value per polygon, from ready-made normals when the selection state has them and
// otherwise from the positions.
void UVCanvas::UpdatePolyLightingCache() {
    const SharedMesh& mesh = Mesh();
    const uint32_t P = mesh.P;
    // Every entry starts at 1.0, so polygons skipped below, and the whole table when shading is
    // off, are left undimmed.
    plyra::platform::AssignLargeFitted(win_.caches.poly_lighting_cache, size_t(P), 1.0f);
    if (!win_.view.shade_polys || !mesh.positions || mesh.positions->empty() || !mesh.loop_verts) return;
    // The stored normals are used only when there is exactly one per polygon.
    if (Selection() && Selection()->poly_normals.size() == P) {
        const auto& normals = Selection()->poly_normals;
#pragma omp parallel for schedule(static) if (P >= 16384)
        for (int64_t p = 0; p < int64_t(P); ++p) {
            const auto& n = normals[size_t(p)];
            win_.caches.poly_lighting_cache[size_t(p)] = LightOf(n.x, n.y, n.z);
        }
        return;
    }
    if (!mesh.poly_sizes) return;
    const std::vector<int32_t>& sizes = *mesh.poly_sizes;
    const std::vector<int32_t>& lv = *mesh.loop_verts;
    // Running totals of the polygon sizes let each parallel iteration find its own loops: sizes 4,
    // 3, 4 give starts 0, 4, 7, 11. A missing or negative size counts as 0, so that polygon is
    // skipped and the later starts do not move backwards.
    std::vector<uint64_t> start(size_t(P) + 1, 0);
    for (uint32_t p = 0; p < P; ++p)
        start[p + 1] = start[p] + uint64_t(p < sizes.size() ? std::max(sizes[p], 0) : 0);
#pragma omp parallel for schedule(static) if (P >= 16384)
    for (int64_t pp = 0; pp < int64_t(P); ++pp) {
        const uint64_t a = start[size_t(pp)], b = start[size_t(pp) + 1];
        const uint64_t n = b - a;
        if (n < 3 || b > lv.size()) continue;
        float q[3][3];
        if (!Position(mesh, lv[a], q[0]) || !Position(mesh, lv[a + 1], q[1]) || !Position(mesh, lv[a + 2], q[2]))
            continue;
        auto cross = [](const float* o, const float* x, const float* y) {
            const double ax = double(x[0]) - o[0], ay = double(x[1]) - o[1], az = double(x[2]) - o[2];
            const double bx = double(y[0]) - o[0], by = double(y[1]) - o[1], bz = double(y[2]) - o[2];
            return Vec3d{ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
        };
        auto len = [](const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
        Vec3d nrm = cross(q[0], q[1], q[2]);
        double l = len(nrm);
        // The first three corners can lie on one line although the polygon has area. Summing the
        // crosses around the whole outline still finds the normal: (0,0), (1,0), (2,0), (0,1) in
        // the z plane gives zero at first, then (0,0,2) from the sum.
        if (l <= 1e-20 && n > 3) {
            Vec3d sum;
            for (uint64_t k = 0; k < n; ++k) {
                float pk[3], pn[3];
                if (!Position(mesh, lv[a + k], pk) || !Position(mesh, lv[a + (k + 1) % n], pn)) continue;
                const Vec3d c = cross(q[0], pk, pn);
                sum.x += c.x, sum.y += c.y, sum.z += c.z;
            }
            if (len(sum) > l) nrm = sum, l = len(sum);
        }
        // A polygon with no usable normal is lit as if it faced +z, which also avoids dividing by
        // a zero length.
        win_.caches.poly_lighting_cache[size_t(pp)] = l <= 1e-20 ? LightOf(0, 0, 1) : LightOf(nrm.x / l, nrm.y / l, nrm.z / l);
    }
}

// The leading :: is needed; inside the member the plain name would find this method again.
void UVCanvas::BuildIslandCachesBeside(const std::function<void()>& here) { ::BuildIslandCachesBeside(*this, here, {}); }

// On large meshes the pending intake parts and the island caches are made in work while here runs.
// The plain path at the end covers small meshes, a canvas without selection state and a
// RunAlongside that returns false; it leaves both island caches unbuilt.
void BuildIslandCachesBeside(UVCanvas& canvas, const std::function<void()>& here, const std::function<void()>& alongside) {
    CanvasWindowState& win = CanvasRecords::Win(canvas);
    const SharedMesh& mesh = canvas.Mesh();
    // What to build is settled before the work is handed over, so the job does not read these view
    // flags and settings while here runs. Borders are wanted when either the border or the halo
    // display is on.
    const bool borders = CacheStale(canvas, CanvasCache::IslandBorders) && (win.view.show_borders || win.view.show_halo);
    const bool densities = canvas.Settings() != nullptr && canvas.Settings()->show_shell_td_info;
    auto work = [&] {
        if (alongside) alongside();
        MakePendingIntakeParts(canvas);
        if (borders) canvas.UpdateIslandBorderCache();
        if (densities) canvas.RefreshShellTDCacheIfNeeded();
    };
    if (canvas.Selection() && mesh.P >= kIslandCachesBesideMinPolys &&
        vesk_uv::RunAlongside(std::max(1, omp_get_max_threads() / 2), work, here))
        return;
    // Small meshes build the caches at their first frame as always.
    if (alongside) alongside();
    // The same order as in work: alongside first, then the intake parts, and here only after both.
    MakePendingIntakeParts(canvas);
    here();
}
