#include "core/seams/zidarozu/zidarozu_smooth.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iterator>
#include <new>
#include <utility>

#include "core/compute/compute_progress.h"
#include "core/mesh/indexed_csr.h"
#include "core/mesh/shared_mesh.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/zidarozu/zidarozu_flat_patches.h"
#include "core/selection/selection_state.h"
#include "platform/platform_out_of_memory.h"

namespace vadura_didaru {

namespace {

// A face whose height is below this many float steps of its coordinates has
// a normal of rounding noise.
constexpr double kRoundedHeightSteps = 4.0;

constexpr Vec3f kUp{0.0f, 0.0f, 1.0f};

bool Finite(const Vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3f Unit(const Vec3f& v) {
    const float len = std::sqrt(Dot(v, v));
    if (len > 1e-12f && std::isfinite(len)) return v / len;
    return kUp;
}

// The normal of polygon f from the precompute, never non-finite.
Vec3f PreNormal(const PrecomputedHighMesh& pre, uint32_t f) {
    const Vec3f n = f < pre.poly_normal.size() ? pre.poly_normal[f] : kUp;
    return Finite(n) ? n : kUp;
}

// Material borders become kept-seam borders for everything after.
void MarkMaterialBorders(ZidarState& s) {
    const SharedMesh& m = *s.mesh;
    if (!s.config->cutMaterials || !m.poly_material_ids || m.poly_material_ids->size() < s.F || s.E == 0) return;
    PrecomputedHighMesh& pre = *s.pre;
    const std::vector<uint32_t>& mat = *m.poly_material_ids;
    for (uint32_t e = 0; e < s.E; ++e) {
        if (pre.edge_flags[e] & 0x0F) continue;
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (a >= s.F || b >= s.F) continue;
        if (mat[a] != mat[b]) pre.edge_flags[e] |= 0x08;
    }
}

// Next corner of loop l inside its polygon.
uint32_t NextLoop(const SelectionState& sel, uint32_t poly, uint32_t l) {
    const uint32_t b = sel.poly_loop_offsets[poly], e = sel.poly_loop_offsets[size_t(poly) + 1];
    return l + 1 < e ? l + 1 : b;
}

Vec3f LoopNormal(const std::vector<float>& ln, uint32_t l) {
    return Unit(Vec3f(ln[3 * size_t(l)], ln[3 * size_t(l) + 1], ln[3 * size_t(l) + 2]));
}

// Split-normal edges of a hard-surface-like run; they are used only when the
// mesh shades a fair share of its creases smoothly (else every crease has
// split normals and they say nothing).
void DetectSplitNormalEdges(ZidarState& s) {
    const SharedMesh& m = *s.mesh;
    const SelectionState& sel = *s.selection;
    const PrecomputedHighMesh& pre = *s.pre;
    AssignFresh(s.hardNormalEdge, s.E, uint8_t(0));
    if (!s.hardSurfaceLike || !s.config->hardNormals || !m.loop_normals || m.loop_normals->size() < 3ull * m.L) return;
    if (sel.edge_loop_offsets.size() < size_t(s.E) + 1 || sel.poly_loop_offsets.size() < size_t(s.F) + 1) return;
    const std::vector<float>& ln = *m.loop_normals;
    const std::vector<int32_t>& lv = *m.loop_verts;
    std::vector<uint8_t> flagged;
    AssignFresh(flagged, s.E, uint8_t(0));
    uint64_t creased = 0, smoothShaded = 0;
    const int64_t n = int64_t(s.E);
#pragma omp parallel
    {
        uint64_t localCreased = 0, localSmooth = 0;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t e = uint32_t(i);
            if (pre.edge_flags[e] & 0x07) continue;
            const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
            if (a >= s.F || b >= s.F || pre.degenerate_poly[a] || pre.degenerate_poly[b]) continue;
            uint32_t la = kNoId, lb = kNoId;
            for (uint32_t k = sel.edge_loop_offsets[e]; k < sel.edge_loop_offsets[size_t(e) + 1]; ++k) {
                const uint32_t l = sel.edge_loops[k];
                if (l >= m.L || l >= sel.loop_poly.size()) continue;
                if (la == kNoId && sel.loop_poly[l] == a) la = l;
                else if (lb == kNoId && l != la && sel.loop_poly[l] == b) lb = l;
            }
            if (la == kNoId || lb == kNoId) continue;
            if (sel.poly_loop_offsets[a + 1] - sel.poly_loop_offsets[a] <= 2 ||
                sel.poly_loop_offsets[b + 1] - sel.poly_loop_offsets[b] <= 2)
                continue;
            const uint32_t na = NextLoop(sel, a, la), nb = NextLoop(sel, b, lb);
            uint32_t pa0 = la, pb0, pa1 = na, pb1;
            if (lv[la] == lv[lb]) {
                pb0 = lb;
                pb1 = nb;
            } else {
                pb0 = nb;
                pb1 = lb;
            }
            const float m0 = Dot(LoopNormal(ln, pa0), LoopNormal(ln, pb0));
            const float m1 = Dot(LoopNormal(ln, pa1), LoopNormal(ln, pb1));
            const float mm = std::min(m0, m1);
            const float d = Dot(PreNormal(pre, a), PreNormal(pre, b));
            const bool isCreased = d < 0.9993f;
            if (isCreased) ++localCreased;
            if (isCreased && mm >= 0.996f) {
                ++localSmooth;
                continue;
            }
            if (mm < 0.965f) flagged[e] = 1;
        }
#pragma omp atomic
        creased += localCreased;
#pragma omp atomic
        smoothShaded += localSmooth;
    }
    if (creased > 0 && double(smoothShaded) / double(creased) >= 0.12) s.hardNormalEdge.swap(flagged);
}

void NewellNormals(ZidarState& s) {
    const SharedMesh& m = *s.mesh;
    const SelectionState& sel = *s.selection;
    const PrecomputedHighMesh& pre = *s.pre;
    const std::vector<float>& pos = *m.positions;
    const std::vector<int32_t>& lv = *m.loop_verts;
    AssignFresh(s.newellNormals, s.F, kUp);
    AssignFresh(s.faceArea, s.F, 1e-12f);
    AssignFresh(s.roundedNormal, s.F, uint8_t(0));
    if (s.measureFlatPatches) AssignFresh(s.normalNoise, s.F, 0.0f);
    const int64_t n = int64_t(s.F);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t f = uint32_t(i);
        if (!pre.active_poly[f]) continue;
        const float preArea = f < pre.poly_area.size() && std::isfinite(pre.poly_area[f]) ? pre.poly_area[f] : 0.0f;
        Vec3f fallback = PreNormal(pre, f);
        float fallbackArea = std::max(preArea, 1e-12f);
        const uint32_t b = sel.poly_loop_offsets[f], e = sel.poly_loop_offsets[size_t(f) + 1];
        double nx = 0, ny = 0, nz = 0, longest = 0, reach = 0;
        bool ok = e > b + 2;
        for (uint32_t l = b; ok && l < e; ++l) {
            const uint32_t nl = l + 1 < e ? l + 1 : b;
            const int32_t vi = lv[l], vj = lv[nl];
            if (vi < 0 || vj < 0 || uint32_t(vi) >= m.V || uint32_t(vj) >= m.V) {
                ok = false;
                break;
            }
            const double xi = pos[3 * size_t(vi)], yi = pos[3 * size_t(vi) + 1], zi = pos[3 * size_t(vi) + 2];
            const double xj = pos[3 * size_t(vj)], yj = pos[3 * size_t(vj) + 1], zj = pos[3 * size_t(vj) + 2];
            nx += (yi - yj) * (zi + zj);
            ny += (zi - zj) * (xi + xj);
            nz += (xi - xj) * (yi + yj);
            longest = std::max(longest, (xi - xj) * (xi - xj) + (yi - yj) * (yi - yj) + (zi - zj) * (zi - zj));
            reach = std::max({reach, std::fabs(xi), std::fabs(yi), std::fabs(zi)});
        }
        const double L = std::sqrt(nx * nx + ny * ny + nz * nz);
        // The height is |n| / longest side; a float coordinate of size r
        // is off by up to r * 2^-24, so below a few such steps the normal
        // says nothing.
        if (ok && std::isfinite(L) && longest > 0.0 && std::isfinite(longest) &&
            L < kRoundedHeightSteps * reach * 0x1p-23 * std::sqrt(longest))
            s.roundedNormal[f] = 1;
        if (s.measureFlatPatches) {
            // The angle a float step of the coordinates turns the normal by.
            const double noise = ok && L > 1e-24 && std::isfinite(L) && std::isfinite(longest)
                                     ? reach * 0x1p-23 * std::sqrt(longest) / L
                                     : 1.0;
            s.normalNoise[f] = float(std::min(noise, 1.0));
        }
        if (ok && L > 1e-24 && std::isfinite(L)) {
            s.newellNormals[f] = Vec3f(float(nx / L), float(ny / L), float(nz / L));
            s.faceArea[f] = float(0.5 * L);
        } else {
            s.newellNormals[f] = fallback;
            s.faceArea[f] = fallbackArea;
        }
    }
}

// The blocked flags and the face adjacency over ordinary edges, each row
// in edge order (an edge's first polygon's entry, then its second's): the
// rows are counting-sort rows of the edges' two ends, built side by side.
void BlockedAndAdjacency(ZidarState& s) {
    const PrecomputedHighMesh& pre = *s.pre;
    AssignFresh(s.blocked, s.E, uint8_t(0));
    const float limit = std::cos(std::clamp(s.config->hardCreaseDeg, 15.0f, 89.0f) * 3.14159265f / 180.0f);
    std::vector<uint8_t> ordinary;
    AssignFresh(ordinary, s.E, uint8_t(0));
    ForEachSeamItem(s.E, [&](int64_t i) {
        const uint32_t e = uint32_t(i);
        if (pre.edge_flags[e] & 0x0F) {
            s.blocked[e] = 1;
            return;
        }
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (!s.Active(a) || !s.Active(b)) return;
        ordinary[e] = 1;
        if (s.hardSurfaceLike && (s.hardNormalEdge[e] || Dot(s.newellNormals[a], s.newellNormals[b]) <= limit))
            s.blocked[e] = 1;
    });
    // End 2e + k of edge e lies in the row of its polygon k.
    auto row = [&](uint64_t end) {
        const uint32_t e = uint32_t(end >> 1);
        if (!ordinary[e]) return s.F;
        return (end & 1) ? pre.edge_poly1[e] : pre.edge_poly0[e];
    };
    vesk_uv::BuildIndexedCSRBuckets(2ull * s.E, s.F, row, [](uint64_t end) { return uint32_t(end); }, s.adjOffsets,
                                    s.adjEdges);
    ResizeFresh(s.adjFaces, s.adjEdges.size());
    ForEachSeamItem(s.adjEdges.size(), [&](int64_t j) {
        const uint32_t end = s.adjEdges[size_t(j)], e = end >> 1;
        s.adjFaces[size_t(j)] = (end & 1) ? pre.edge_poly0[e] : pre.edge_poly1[e];
        s.adjEdges[size_t(j)] = e;
    });
}

// A face's neighbours across unblocked edges, in adjacency order, each with
// its area: an iteration then reads one row per face instead of the edge
// ids, the blocked flags and the areas apart.
struct SmoothSlot {
    uint32_t face;
    float area;
};

// One sweep's new normal of active face f from the normals `from`.
inline Vec3f SmoothedNormal(const ZidarState& s, const std::vector<uint32_t>& rowStart,
                            const std::vector<SmoothSlot>& slots, const std::vector<Vec3f>& from, uint32_t f) {
    Vec3f acc = from[f] * (2.0f * s.faceArea[f]);
    for (uint32_t j = rowStart[f]; j < rowStart[f + 1]; ++j) acc += from[slots[j].face] * slots[j].area;
    const float len = std::sqrt(Dot(acc, acc));
    return len > 1e-12f && std::isfinite(len) ? acc / len : s.newellNormals[f];
}

// Several sweeps in one pass over the memory. The faces are cut into
// blocks; each block holds its own faces and the rings of faces around
// them (ring r: the neighbours of ring r - 1 that no earlier ring holds),
// kDepth rings deep, with the rows of all but the last ring in the block's
// own numbers. A pass of k sweeps reads the normals of a block and of its
// first k rings once, into buffers of the thread's own, sweeps them there
// (sweep t over the block and its first k - t rings: every value it reads
// lies at most one ring further out, which sweep t - 1 gave) and writes the
// block's own faces back. Each value is the one k plain sweeps give: the
// same terms, added in the same order, whatever faces a block holds.
//
// Between passes the normals are kept in block order (block b's own faces
// from b * kFaces on), so that a pass reads and writes its block's own
// faces as one run; only the rings are gathered.
struct SweepBlock {
    static constexpr int kFacesBits = 15;
    static constexpr uint32_t kFaces = 1u << kFacesBits;
    static constexpr int kDepth = 6;
    struct Slot {
        uint32_t local;
        float area;
    };
    std::vector<uint32_t> face;                 // local number -> face (the block's own faces first)
    std::array<uint32_t, kDepth + 1> ringEnd{};  // faces of the block and its first r rings
    std::vector<uint32_t> ringAt;               // each ring face's place in block order
    std::vector<uint32_t> rowStart;             // rows of the faces before ringEnd[kDepth - 1]
    std::vector<Slot> slots;
    std::vector<float> selfWeight;              // twice each row face's area
};

// Where each active face sits: its block in the high bits, its own local
// number below kFacesBits (so its place in block order); kNoId for a face
// in no block.
using SweepPlace = std::vector<uint32_t>;

// The rings, local numbers and rows of block `bl`, whose own faces (in
// increasing order) are already in b.face and in `place`.
void BuildSweepBlock(const std::vector<uint32_t>& rowStart, const std::vector<SmoothSlot>& slots,
                     const std::vector<float>& faceArea, const SweepPlace& place, uint32_t bl, SweepBlock& b) {
    constexpr int D = SweepBlock::kDepth;
    auto own = [&](uint32_t g) { return (place[g] >> SweepBlock::kFacesBits) == bl; };
    b.ringEnd[0] = uint32_t(b.face.size());
    // Ring r, each in face order: a neighbour of ring r - 1 lies in ring
    // r - 2, r - 1 or r (the block's own faces are told by their place).
    auto ring = [&](int r) {
        const uint32_t from = r == 0 ? 0 : b.ringEnd[size_t(r) - 1];
        return std::make_pair(b.face.begin() + from, b.face.begin() + b.ringEnd[size_t(r)]);
    };
    std::vector<uint32_t> next;
    for (int r = 1; r <= D; ++r) {
        next.clear();
        const auto [first, last] = ring(r - 1);
        for (auto it = first; it != last; ++it)
            for (uint32_t j = rowStart[*it]; j < rowStart[*it + 1]; ++j) {
                const uint32_t g = slots[j].face;
                if (!own(g)) next.push_back(g);
            }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        for (int q = std::max(1, r - 2); q < r; ++q) {
            const auto [qa, qb] = ring(q);
            std::vector<uint32_t> rest;
            rest.reserve(next.size());
            std::set_difference(next.begin(), next.end(), qa, qb, std::back_inserter(rest));
            next.swap(rest);
        }
        b.face.insert(b.face.end(), next.begin(), next.end());
        b.ringEnd[size_t(r)] = uint32_t(b.face.size());
    }
    // The rings' local numbers by face, in an open-addressed table of at
    // least twice their count (a row reads one probe or two, not a search
    // through three rings).
    const uint32_t halo = b.ringEnd[size_t(D)] - b.ringEnd[0];
    b.ringAt.resize(halo);
    for (uint32_t i = 0; i < halo; ++i) b.ringAt[i] = place[b.face[b.ringEnd[0] + i]];
    uint32_t bits = 4;
    while ((1u << bits) < 2 * halo) ++bits;
    const uint32_t mask = (1u << bits) - 1;
    std::vector<std::pair<uint32_t, uint32_t>> table(size_t(mask) + 1, {kNoId, kNoId});
    auto slotOf = [&](uint32_t g) { return uint32_t((uint64_t(g) * 0x9E3779B1u) >> 7) & mask; };
    for (uint32_t i = b.ringEnd[0]; i < b.ringEnd[size_t(D)]; ++i) {
        uint32_t at = slotOf(b.face[i]);
        while (table[at].first != kNoId) at = (at + 1) & mask;
        table[at] = {b.face[i], i};
    }
    auto localNumber = [&](uint32_t g) {
        if (own(g)) return place[g] & (SweepBlock::kFaces - 1);
        for (uint32_t at = slotOf(g);; at = (at + 1) & mask) {
            if (table[at].first == g) return table[at].second;
            if (table[at].first == kNoId) return kNoId;  // never: every neighbour lies within one ring
        }
    };
    const uint32_t rows = b.ringEnd[size_t(D) - 1];
    b.rowStart.resize(size_t(rows) + 1);
    b.selfWeight.resize(rows);
    b.rowStart[0] = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t f = b.face[i];
        b.rowStart[size_t(i) + 1] = b.rowStart[i] + (rowStart[f + 1] - rowStart[f]);
    }
    b.slots.resize(b.rowStart[rows]);
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t f = b.face[i];
        b.selfWeight[i] = 2.0f * faceArea[f];
        SweepBlock::Slot* out = b.slots.data() + b.rowStart[i];
        for (uint32_t j = rowStart[f]; j < rowStart[f + 1]; ++j) *out++ = {localNumber(slots[j].face), slots[j].area};
    }
}

// A failed allocation stops the smoothing: thrown where this thread's job
// catches it, else returned, and the job (whose stop flag the failure
// raised) stops as it stops when cancelled.
bool OutOfMemory() {
    if (plyra::platform::AllocationFailureThrowsOnThisThread()) throw std::bad_alloc();
    return false;
}

// The cell of each active face on a Morton curve of kCurveBits a side over
// the bounds of the faces' centroids (kNoCell for an inactive face or one
// without a finite centroid). Faces that lie near each other share a cell
// or sit in cells close along the curve.
constexpr int kCurveBits = 5;
constexpr uint32_t kCells = 1u << (3 * kCurveBits);
constexpr uint32_t kNoCell = kCells;

std::vector<uint32_t> SweepCells(const ZidarState& s) {
    const std::vector<Vec3f>& c = s.pre->poly_centroid;
    auto usable = [&](uint32_t f) { return s.Active(f) && f < c.size() && Finite(c[f]); };
    const int64_t n = int64_t(s.F);
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
#pragma omp parallel
    {
        float l[3] = {INFINITY, INFINITY, INFINITY}, h[3] = {-INFINITY, -INFINITY, -INFINITY};
#pragma omp for schedule(static) nowait
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t f = uint32_t(i);
            if (!usable(f)) continue;
            const float p[3] = {c[f].x, c[f].y, c[f].z};
            for (int a = 0; a < 3; ++a) {
                l[a] = std::min(l[a], p[a]);
                h[a] = std::max(h[a], p[a]);
            }
        }
#pragma omp critical
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], l[a]);
            hi[a] = std::max(hi[a], h[a]);
        }
    }
    // The scale per axis, in double so that a huge extent stays finite.
    double scale[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < 3; ++a) {
        const double ext = double(hi[a]) - double(lo[a]);
        if (std::isfinite(ext) && ext > 0.0) scale[a] = double(1u << kCurveBits) / ext;
    }
    std::vector<uint32_t> cell;
    ResizeFresh(cell, s.F);
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        if (!usable(f)) {
            cell[f] = kNoCell;
            return;
        }
        const float p[3] = {c[f].x, c[f].y, c[f].z};
        uint32_t code = 0;
        for (int a = 0; a < 3; ++a) {
            const double t = (double(p[a]) - double(lo[a])) * scale[a];
            const uint32_t q = uint32_t(std::clamp(t, 0.0, double((1u << kCurveBits) - 1)));
            for (int bit = 0; bit < kCurveBits; ++bit) code |= ((q >> bit) & 1u) << (3 * bit + a);
        }
        cell[f] = code;
    });
    return cell;
}

// The blocks' and the sweeps' buffers are taken inside the team, where a
// failed allocation may not throw: each block catches its own, the rest are
// skipped, and the caller learns of it (false) once the team has ended.
//
// A block is the next kFaces active faces along the curve's cells (a
// cell's faces in face order), its own faces then put in face order. By
// face number alone a block may be strewn over the whole surface (a mesh
// whose polygons were written in no spatial order): its rings then hold
// several times its own faces and the pass reads and sweeps them all. A
// face with no cell goes last, in face order. Where no more rows cross
// between runs of face numbers than between the cells' blocks, the blocks
// are those runs of active faces instead.
bool BuildSweepBlocks(const ZidarState& s, const std::vector<uint32_t>& rowStart,
                      const std::vector<SmoothSlot>& slots, std::vector<SweepBlock>& out) {
    SweepPlace place;
    AssignFresh(place, s.F, kNoId);
    std::atomic<bool> ranOut{false};
    std::vector<uint32_t> order;
    // The blocks' own faces, kFaces of `order` at a time, each block's in
    // face order, and their places.
    auto cut = [&] {
        const uint64_t active = order.size();
        const int64_t blocks = int64_t((active + SweepBlock::kFaces - 1) / SweepBlock::kFaces);
        out.resize(static_cast<size_t>(blocks));
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t bl = 0; bl < blocks; ++bl) {
            const size_t lo = size_t(bl) * SweepBlock::kFaces, hi = std::min<size_t>(active, lo + SweepBlock::kFaces);
            SweepBlock& b = out[size_t(bl)];
            if (!plyra::platform::RunUnlessOutOfMemory(
                    [&] { b.face.assign(order.begin() + std::ptrdiff_t(lo), order.begin() + std::ptrdiff_t(hi)); }))
                ranOut.store(true, std::memory_order_relaxed);
            std::sort(b.face.begin(), b.face.end());
            for (uint32_t i = 0; i < uint32_t(b.face.size()); ++i)
                place[b.face[i]] = (uint32_t(bl) << SweepBlock::kFacesBits) | i;
        }
    };
    // Rows that reach into another block, by the places and by runs of
    // kFaces face numbers.
    auto crossing = [&](auto&& blockOf) {
        uint64_t n = 0;
        const int64_t F = int64_t(s.F);
#pragma omp parallel for schedule(static) reduction(+ : n)
        for (int64_t fi = 0; fi < F; ++fi) {
            const uint32_t f = uint32_t(fi);
            for (uint32_t j = rowStart[f]; j < rowStart[f + 1]; ++j) n += blockOf(f) != blockOf(slots[j].face) ? 1u : 0u;
        }
        return n;
    };
    auto byNumber = [&] {
        std::vector<uint32_t> none;
        vesk_uv::BuildIndexedCSRBuckets(
            s.F, 1, [&](uint64_t f) { return s.Active(uint32_t(f)) ? 0u : 1u; }, [](uint64_t f) { return uint32_t(f); },
            none, order);
        cut();
    };
    // Where the face order already keeps neighbours together (most meshes:
    // a row in sixteen or fewer reaches another run of face numbers), its
    // runs are the blocks, with no look at the cells: the curve's cells cut
    // across long thin parts, and their blocks' rings are no thinner.
    const uint64_t numberCrossing = crossing([](uint32_t f) { return f >> SweepBlock::kFacesBits; });
    if (16 * numberCrossing <= uint64_t(rowStart[s.F])) {
        byNumber();
    } else {
        {
            const std::vector<uint32_t> cell = SweepCells(s);
            std::vector<uint32_t> cellStart;
            vesk_uv::BuildIndexedCSRBuckets(
                s.F, kCells + 1,
                [&](uint64_t f) {
                    const uint32_t k = cell[size_t(f)];
                    return k == kNoCell && !s.Active(uint32_t(f)) ? kCells + 1 : k;
                },
                [](uint64_t f) { return uint32_t(f); }, cellStart, order);
        }
        cut();
        if (ranOut.load()) return false;
        if (numberCrossing <= crossing([&](uint32_t f) { return place[f] >> SweepBlock::kFacesBits; })) byNumber();
    }
    const int64_t blocks = int64_t(out.size());
    if (ranOut.load()) return false;
    order = {};
    vesk_uv::compute::ReportWorkDone(0.1);
    // In a few rounds of blocks, the bar moved after each: the whole pass
    // is a good part of a second on millions of faces. Each block is built
    // alone, so the rounds change nothing but the reports.
    constexpr int64_t kRounds = 4;
    for (int64_t round = 0; round < kRounds && !ranOut.load(); ++round) {
        const int64_t first = blocks * round / kRounds, end = blocks * (round + 1) / kRounds;
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t bl = first; bl < end; ++bl) {
            if (ranOut.load(std::memory_order_relaxed)) continue;
            if (!plyra::platform::RunUnlessOutOfMemory([&] {
                    BuildSweepBlock(rowStart, slots, s.faceArea, place, uint32_t(bl), out[size_t(bl)]);
                }))
                ranOut.store(true, std::memory_order_relaxed);
        }
        vesk_uv::compute::ReportWorkDone(0.1 + 0.9 * double(round + 1) / double(kRounds));
    }
    return !ranOut.load();
}

// k sweeps (1 .. kDepth) from `from` into `to`, block by block, both in
// block order.
bool RunBlockSweeps(const ZidarState& s, const std::vector<SweepBlock>& blocks, int k, const std::vector<Vec3f>& from,
                    std::vector<Vec3f>& to) {
    size_t most = 0;
    for (const SweepBlock& b : blocks) most = std::max(most, b.face.size());
    const int64_t count = int64_t(blocks.size());
    const Vec3f* newell = s.newellNormals.data();
    std::atomic<bool> ranOut{false};
#pragma omp parallel
    {
        std::vector<Vec3f> x, y;
        if (!plyra::platform::RunUnlessOutOfMemory([&] {
                x.resize(most);
                y.resize(most);
            }))
            ranOut.store(true, std::memory_order_relaxed);
#pragma omp for schedule(dynamic, 1)
        for (int64_t bl = 0; bl < count; ++bl) {
            if (ranOut.load(std::memory_order_relaxed)) continue;
            const SweepBlock& b = blocks[size_t(bl)];
            const uint32_t* face = b.face.data();
            const size_t start = size_t(bl) * SweepBlock::kFaces;
            const uint32_t own = b.ringEnd[0], n = b.ringEnd[size_t(k)];
            std::copy(from.begin() + std::ptrdiff_t(start), from.begin() + std::ptrdiff_t(start + own), x.begin());
            for (uint32_t i = own; i < n; ++i) x[i] = from[b.ringAt[i - own]];
            for (int t = 1; t <= k; ++t) {
                const uint32_t m = b.ringEnd[size_t(k - t)];
                const Vec3f* in = x.data();
                Vec3f* out = y.data();
                for (uint32_t i = 0; i < m; ++i) {
                    Vec3f acc = in[i] * b.selfWeight[i];
                    for (uint32_t j = b.rowStart[i]; j < b.rowStart[size_t(i) + 1]; ++j)
                        acc += in[b.slots[j].local] * b.slots[j].area;
                    const float len = std::sqrt(Dot(acc, acc));
                    out[i] = len > 1e-12f && std::isfinite(len) ? acc / len : newell[face[i]];
                }
                x.swap(y);
            }
            std::copy(x.begin(), x.begin() + own, to.begin() + std::ptrdiff_t(start));
        }
    }
    return !ranOut.load();
}

// Normals in face order from `from` in block order: the Newell normal for a
// face in no block (an inactive one), as the plain sweeps leave it.
void FromBlockOrder(const ZidarState& s, const std::vector<SweepBlock>& blocks, const std::vector<Vec3f>& from,
                    std::vector<Vec3f>& to) {
    CopyFresh(to, s.newellNormals);
    const int64_t count = int64_t(blocks.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t bl = 0; bl < count; ++bl) {
        const SweepBlock& b = blocks[size_t(bl)];
        const Vec3f* at = from.data() + size_t(bl) * SweepBlock::kFaces;
        for (uint32_t i = 0; i < b.ringEnd[0]; ++i) to[b.face[i]] = at[i];
    }
}

// Sweeps of the early normals: five rings of the mesh's shape, no more than
// the sweeps there are.
int EarlySweeps(const ZidarState& s, const SmoothIterations& it) {
    if (s.ringScale <= 1.0f) return 5;
    return int(std::clamp<long>(std::lround(5.0 * double(s.ringScale)), 5, it.smooth));
}

bool SmoothNormals(ZidarState& s, const SmoothIterations& it) {
    const SeamStageClock clock("smooth_sweeps");
    const int64_t n = int64_t(s.F);
    std::vector<uint32_t> rowStart;
    ResizeFresh(rowStart, size_t(s.F) + 1);
    rowStart[0] = 0;
    ForEachSeamItem(s.F, [&](int64_t k) {
        uint32_t c = 0;
        const uint32_t f = uint32_t(k);
        if (s.pre->active_poly[f])
            for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1]; ++j) c += s.blocked[s.adjEdges[j]] ? 0u : 1u;
        rowStart[size_t(k) + 1] = c;
    });
    for (uint32_t f = 0; f < s.F; ++f) rowStart[f + 1] += rowStart[f];
    vesk_uv::compute::ReportWorkDone(0.13);
    if (s.Cancelled()) return false;
    std::vector<SmoothSlot> slots;
    ResizeFresh(slots, rowStart[s.F]);
    ForEachSeamItem(s.F, [&](int64_t k) {
        const uint32_t f = uint32_t(k);
        if (!s.pre->active_poly[f]) return;
        uint32_t at = rowStart[f];
        for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1]; ++j) {
            if (s.blocked[s.adjEdges[j]]) continue;
            const uint32_t g = s.adjFaces[j];
            slots[at++] = {g, s.faceArea[g]};
        }
    });
    vesk_uv::compute::ReportWorkDone(0.145);
    if (s.Cancelled()) return false;
    const bool blocked = s.F >= 2 * SweepBlock::kFaces;
    std::vector<SweepBlock> blocks;
    // Both copies start as the Newell normals, and an inactive face keeps
    // its normal in both: the sweeps pass over active faces only. Blocked,
    // they are in block order and hold the active faces alone.
    std::vector<Vec3f> cur, next;
    if (blocked) {
        const SeamStageClock blockClock("smooth_blocks");
        const vesk_uv::compute::ScopedWorkSpan part(0.145, 0.2);
        if (!BuildSweepBlocks(s, rowStart, slots, blocks)) return OutOfMemory();
        // The blocks hold every row the sweeps read.
        rowStart = {};
        slots = {};
        const size_t places = blocks.size() * SweepBlock::kFaces;
        ResizeFresh(cur, places);
        ResizeFresh(next, places);
        const int64_t count = int64_t(blocks.size());
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t bl = 0; bl < count; ++bl) {
            const SweepBlock& b = blocks[size_t(bl)];
            Vec3f* at = cur.data() + size_t(bl) * SweepBlock::kFaces;
            for (uint32_t i = 0; i < b.ringEnd[0]; ++i) at[i] = s.newellNormals[b.face[i]];
        }
    } else {
        CopyFresh(cur, s.newellNormals);
        CopyFresh(next, s.newellNormals);
    }
    vesk_uv::compute::ReportWorkDone(0.2);
    if (s.Cancelled()) return false;
    bool early = false, mid = false;
    // The early normals are those of a few rings of the coarse mesh the
    // surface's flat patches make (ZidarState::ringScale).
    const int earlySweeps = EarlySweeps(s, it);
    // The state after sweep i (counted from 0) is a snapshot the edge
    // weights read.
    auto take = [&](std::vector<Vec3f>& to, const std::vector<Vec3f>& state) {
        if (blocked) FromBlockOrder(s, blocks, state, to);
        else CopyFresh(to, state);
    };
    auto snapshot = [&](int i, const std::vector<Vec3f>& state) {
        if (i == earlySweeps - 1) {
            take(s.earlyNormals, state);
            early = true;
        }
        if (!s.hardSurfaceLike && i == it.snapshot - 1) {
            take(s.midNormals, state);
            mid = true;
        }
    };
    for (int i = 0; i < it.smooth;) {
        vesk_uv::compute::ReportWorkDone(0.2 + 0.65 * double(i) / double(it.smooth));
        if (s.Cancelled()) return false;
        if (blocked) {
            // A pass ends where a snapshot is taken.
            int k = std::min(SweepBlock::kDepth, it.smooth - i);
            if (i < earlySweeps) k = std::min(k, earlySweeps - i);
            if (!s.hardSurfaceLike && i < it.snapshot) k = std::min(k, it.snapshot - i);
            if (!RunBlockSweeps(s, blocks, k, cur, next)) return OutOfMemory();
            cur.swap(next);
            i += k;
            snapshot(i - 1, cur);
            continue;
        }
#pragma omp parallel for schedule(static)
        for (int64_t k = 0; k < n; ++k) {
            const uint32_t f = uint32_t(k);
            if (s.pre->active_poly[f]) next[f] = SmoothedNormal(s, rowStart, slots, cur, f);
        }
        cur.swap(next);
        snapshot(i, cur);
        ++i;
    }
    next = {};
    if (!early) take(s.earlyNormals, cur);
    if (!mid) take(s.midNormals, cur);
    if (blocked) {
        FromBlockOrder(s, blocks, cur, s.smoothNormals);
        return true;
    }
    s.smoothNormals.swap(cur);
    return true;
}

void EdgeWeights(ZidarState& s) {
    const PrecomputedHighMesh& pre = *s.pre;
    AssignFresh(s.creaseStrength, s.E, 0.0f);
    AssignFresh(s.growthCost, s.E, 0.0f);
    AssignFresh(s.affinity, s.E, 1.0f);
    AssignFresh(s.affinityBlend, s.E, 1.0f);
    const float P = std::clamp(0.22f / std::sqrt(float(s.snapshotIters) / 6.0f), 0.1f, 0.2f);
    const float bias = s.placementBias;
    const auto centroid = [&](uint32_t f) { return f < pre.poly_centroid.size() ? pre.poly_centroid[f] : Vec3f(); };
    const int64_t n = int64_t(s.E);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t e = uint32_t(i);
        if (pre.edge_flags[e] & 0x0F) {
            s.creaseStrength[e] = 1.0f;
            s.growthCost[e] = 1.35f;
            s.affinity[e] = s.affinityBlend[e] = 0.04f;
            continue;
        }
        const uint32_t a = pre.edge_poly0[e], b = pre.edge_poly1[e];
        if (!s.Active(a) || !s.Active(b)) continue;
        const Vec3f dc = centroid(b) - centroid(a);
        auto angle = [&](const std::vector<Vec3f>& N) { return std::acos(std::clamp(Dot(N[a], N[b]), -1.0f, 1.0f)); };
        auto concave = [&](const std::vector<Vec3f>& N) { return Dot(N[b] - N[a], dc) < 0.0f; };
        float crease, growth, aff, blend;
        if (s.hardSurfaceLike) {
            if (s.blocked[e]) {
                crease = 1.0f;
                growth = 1.35f;
                aff = blend = ZidarAffinity(1.0f);
            } else {
                const float sv = ZidarCreaseResponse(angle(s.earlyNormals), 0.22f);
                const bool cc = concave(s.earlyNormals);
                const float sb = ZidarPlacementBias(sv, cc, bias);
                crease = sb;
                growth = cc ? 1.35f * sv : 0.16f * sv;
                aff = blend = ZidarAffinity(sb);
            }
        } else {
            const float s1 = s.blocked[e] ? 1.0f
                                          : ZidarPlacementBias(ZidarCreaseResponse(angle(s.earlyNormals), 0.22f),
                                                               concave(s.earlyNormals), bias);
            const float s2 = ZidarCreaseResponse(angle(s.midNormals), P);
            const bool cc = concave(s.midNormals);
            const float s2b = ZidarPlacementBias(s2, cc, bias);
            crease = s2b;
            growth = cc ? 1.35f * s2 : 0.16f * s2;
            aff = ZidarAffinity(s2b);
            blend = ZidarAffinity(0.3f * s1 + 0.7f * s2b);
        }
        // A broken position can make any of these non-finite: keep the defaults.
        if (std::isfinite(crease) && std::isfinite(growth) && std::isfinite(aff) && std::isfinite(blend)) {
            s.creaseStrength[e] = crease;
            s.growthCost[e] = growth;
            s.affinity[e] = aff;
            s.affinityBlend[e] = blend;
        }
    }
}

}  // namespace

SmoothIterations ZidarSmoothIterations(uint32_t activePolys) {
    const double sq = std::sqrt(double(activePolys) / 10000.0);
    SmoothIterations it;
    it.snapshot = int(std::clamp<long>(std::lround(6.0 * sq), 8, 32));
    const long raw = std::lround(24.0 * sq);
    if (raw <= 9) it.smooth = 10;
    else if (raw > 140) it.smooth = 140;
    else it.smooth = int(std::max<long>(raw, it.snapshot + 1));
    return it;
}

float ZidarCreaseResponse(float angle, float scale) {
    const float x = std::max(angle - 0.015f, 0.0f) / scale;
    return std::max(0.0f, 1.0f - std::exp(-std::pow(x, 1.4f)));
}

float ZidarPlacementBias(float s, bool concave, float p) {
    if (p < -0.05f) {
        const float b = std::min(1.0f, -p);
        return concave ? std::min(1.0f, (1.0f + 0.35f * b) * s) : s * (1.0f - 0.5f * b);
    }
    if (p > 0.05f) {
        const float b = std::min(1.0f, p);
        return concave ? s * (1.0f - 0.5f * b) : std::min(1.0f, (1.0f + 0.35f * b) * s);
    }
    return s;
}

float ZidarAffinity(float x) { return std::clamp(std::exp(-3.2f * x), 0.04f, 1.0f); }

bool RunZidarSmoothPhase(ZidarState& s, std::atomic<float>* progress) {
    // The passes before the sweeps, each a pass over millions of edges or
    // faces on big meshes, move the bar in turn and see a cancel between
    // them: on a busy machine a team pass takes several times its quiet time.
    auto passDone = [&s](double share) {
        vesk_uv::compute::ReportWorkDone(share);
        return !s.Cancelled();
    };
    MarkMaterialBorders(s);
    if (!passDone(0.02)) return false;
    NewellNormals(s);
    if (!passDone(0.05)) return false;
    SettleZidarMode(s);
    DetectSplitNormalEdges(s);
    if (!passDone(0.08)) return false;
    BlockedAndAdjacency(s);
    if (!passDone(0.12)) return false;
    const SmoothIterations it = ZidarSmoothIterations(s.A);
    s.snapshotIters = it.snapshot;
    if (!SmoothNormals(s, it)) return false;
    // The phase's span after the sweeps: the edge weights, the faces' least
    // affinity, then the caller's components (each some hundreds of
    // milliseconds at four million faces) move the bar in turn.
    vesk_uv::compute::ReportWorkDone(0.85);
    if (progress) progress->store(0.22f, std::memory_order_relaxed);
    s.placementBias = s.config->GetEffectivePlacementBias();
    if (s.Cancelled()) return false;
    EdgeWeights(s);
    if (!passDone(0.91)) return false;
    AssignFresh(s.faceMinAffinity, s.F, 1.0f);
    ForEachSeamItem(s.F, [&](int64_t i) {
        const uint32_t f = uint32_t(i);
        if (!s.pre->active_poly[f]) return;
        float lo = 1.0f;
        bool any = false;
        for (uint32_t j = s.adjOffsets[f]; j < s.adjOffsets[f + 1]; ++j) {
            lo = any ? std::min(lo, s.affinity[s.adjEdges[j]]) : s.affinity[s.adjEdges[j]];
            any = true;
        }
        s.faceMinAffinity[f] = lo;
    });
    return true;
}

}  // namespace vadura_didaru
