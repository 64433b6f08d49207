// Triangle chunks, the wire list and its grid cells.
#include "render/uv2d/spatial_chunks_2d.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv::render {

namespace {

// Polygon loops stay on one thread up to this count. The first count that goes to the team, 16384,
// is also exactly one full sum block.
constexpr int64_t kSerialPolys = 16383;
constexpr int64_t kSumBlock = 16384;  // fixed blocks keep sums independent of the thread count

// Gives 0 for a missing size table, an index past its end or a size that is not positive, so the
// callers need just one test: a polygon with fewer than two corners has no wire.
uint32_t Corners(const SharedMesh& mesh, uint32_t p) {
    if (mesh.poly_sizes == nullptr || p >= mesh.poly_sizes->size()) return 0;
    const int32_t n = (*mesh.poly_sizes)[p];
    return n > 0 ? uint32_t(n) : 0u;
}

// Also merges whole boxes, when called with two opposite corners of one. The source box must be
// valid: an empty box's FLT_MAX extremes would stretch the target without bound.
void Widen(UVGroupBounds& b, float u, float v) {
    b.minU = std::min(b.minU, u);
    b.maxU = std::max(b.maxU, u);
    b.minV = std::min(b.minV, v);
    b.maxV = std::max(b.maxV, v);
    b.valid = true;
}

// The extremes are inverted so that the first Widen sets both ends of each axis. Code that reads
// such a box must look at `valid` first, since minU is above maxU until then.
UVGroupBounds EmptyBox() {
    UVGroupBounds b;
    b.minU = b.minV = FLT_MAX;
    b.maxU = b.maxV = -FLT_MAX;
    return b;
}

// The smaller of the two counts, so that an index below it can be used both for the mesh's
// polygons and in firstLoops.
uint32_t PolyCount(const SharedMesh& mesh, std::span<const uint32_t> firstLoops) {
    return uint32_t(std::min<uint64_t>(mesh.P, firstLoops.size()));
}

}  // namespace

// The one gate before a UV is read here: the loop's pair must lie inside the array and both values
// must be finite. NaN or infinity would otherwise reach the boxes, the sums and the cell numbers.
bool UsableUV(const std::vector<float>& uvs, uint64_t loop) {
    if (2 * loop + 1 >= uvs.size()) return false;
    return std::isfinite(uvs[2 * loop]) && std::isfinite(uvs[2 * loop + 1]);
}

// Splits the triangles, in their given order, into fixed ranges with a UV box each, and optionally
// into finer ranges within them. VisibleTriangleRuns2D can then pick the ranges to draw for a
// view.
void BuildTriangleChunks2D(std::span<const TriGpuRestData> tris, const std::vector<float>& uvs,
                           std::vector<TriChunk2D>& out, std::vector<TriChunk2D>* fine) {
    out.clear();
    if (fine != nullptr) fine->clear();
    const uint64_t T = tris.size();
    // A mesh that fits in one chunk gets no chunks at all, and `fine` stays empty too; empty
    // output does not mean that there are no triangles.
    if (T <= kTrianglesPerChunk2D) return;
    const int64_t K = int64_t((T + kTrianglesPerChunk2D - 1) / kTrianglesPerChunk2D);
    out.resize(size_t(K));
    constexpr uint64_t kFinePerChunk = kTrianglesPerChunk2D / kTrianglesPerFineGroup2D;
    if (fine != nullptr) fine->resize(size_t((T + kTrianglesPerFineGroup2D - 1) / kTrianglesPerFineGroup2D));
    // A range without one usable corner gets a zero box but stays invalid. GroupVisible2D tests
    // `valid` before the box, so these triangles are kept in view instead of being culled as a
    // point at the origin.
    auto finish = [](UVGroupBounds& b, uint64_t first, uint64_t end) {
        if (!b.valid) b.minU = b.minV = b.maxU = b.maxV = 0.0f;
        b.first = uint32_t(first);
        b.count = uint32_t(end - first);
    };
#pragma omp parallel for schedule(static) if (K > 3)
    for (int64_t k = 0; k < K; ++k) {
        const uint64_t first = uint64_t(k) * kTrianglesPerChunk2D;
        const uint64_t end = std::min<uint64_t>(T, first + kTrianglesPerChunk2D);
        UVGroupBounds b = EmptyBox();
        for (uint64_t g = first; g < end; g += kTrianglesPerFineGroup2D) {
            const uint64_t gEnd = std::min<uint64_t>(end, g + kTrianglesPerFineGroup2D);
            UVGroupBounds f = EmptyBox();
            for (uint64_t t = g; t < gEnd; ++t) {
                for (uint32_t l : {tris[t].l0, tris[t].l1, tris[t].l2})
                    if (UsableUV(uvs, l)) Widen(f, uvs[2 * size_t(l)], uvs[2 * size_t(l) + 1]);
            }
            // The chunk's box is the union of its groups' boxes, so the corners are read once. An
            // invalid group is passed over because its box still holds the inverted extremes.
            if (f.valid) {
                Widen(b, f.minU, f.minV);
                Widen(b, f.maxU, f.maxV);
            }
            // Each chunk writes its own slots of `fine`, so the threads share none. The slot
            // number holds only while the chunk size is a whole multiple of the fine group size;
            // otherwise neighbouring chunks would collide.
            if (fine != nullptr) {
                finish(f, g, gEnd);
                (*fine)[size_t(uint64_t(k) * kFinePerChunk + (g - first) / kTrianglesPerFineGroup2D)] = f;
            }
        }
        finish(b, first, end);
        out[size_t(k)] = b;
    }
}

// Joins neighbouring visible groups so that fewer ranges remain. Groups (first 0, count 64) and
// (64, 64) in view, (128, 64) out of view and (192, 64) in view give the runs (0, 128) and (192,
// 64). Groups are expected in ascending order; others are kept but not joined.
void VisibleTriangleRuns2D(std::span<const TriChunk2D> groups, const UVRect& rect, std::vector<TriChunk2D>& runs) {
    runs.clear();
    for (const TriChunk2D& g : groups) {
        if (!GroupVisible2D(g, rect)) continue;
        // Summed in 64 bits, so a run that ends near the 32-bit limit cannot wrap round and seem
        // to meet a group at a low index.
        if (!runs.empty() && uint64_t(runs.back().first) + runs.back().count == g.first) {
            TriChunk2D& r = runs.back();
            r.count += g.count;
            // An invalid group adds its triangles but not its zero box, which would pull the run's
            // box to the origin. The box of a mixed run thus covers only its groups with usable
            // UVs.
            if (g.valid) {
                if (r.valid) {
                    r.minU = std::min(r.minU, g.minU);
                    r.minV = std::min(r.minV, g.minV);
                    r.maxU = std::max(r.maxU, g.maxU);
                    r.maxV = std::max(r.maxV, g.maxV);
                } else {
                    // The run so far had no usable box, so the group's box replaces it; a union
                    // would take in the placeholder zeros.
                    r.minU = g.minU, r.minV = g.minV, r.maxU = g.maxU, r.maxV = g.maxV;
                    r.valid = true;
                }
            }
            continue;
        }
        runs.push_back(g);
    }
}

// The area that the 16 by 16 wire grid covers. Each polygon counts by its first corner alone, the
// same corner that BuildWireList2D uses to choose the cell.
UVRect WireGridBounds2D(const SharedMesh& mesh, std::span<const uint32_t> firstLoops) {
    const int64_t P = PolyCount(mesh, firstLoops);
    const std::vector<float>& uv = mesh.uvs;
    auto sample = [&](int64_t p, float& u, float& v) {
        if (Corners(mesh, uint32_t(p)) < 2) return false;
        const uint64_t f = firstLoops[size_t(p)];
        if (!UsableUV(uv, f)) return false;
        u = uv[2 * f];
        v = uv[2 * f + 1];
        return true;
    };
    // Per-block partial results merged in block order.
    const int64_t blocks = (P + kSumBlock - 1) / kSumBlock;
    struct Part {
        uint64_t n = 0;
        double su = 0, sv = 0;
        float minU = FLT_MAX, maxU = -FLT_MAX, minV = FLT_MAX, maxV = -FLT_MAX;
    };
    std::vector<Part> parts(static_cast<size_t>(blocks));
#pragma omp parallel for schedule(static) if (P > kSerialPolys)
    for (int64_t b = 0; b < blocks; ++b) {
        Part q;
        for (int64_t p = b * kSumBlock; p < std::min(P, (b + 1) * kSumBlock); ++p) {
            float u, v;
            if (!sample(p, u, v)) continue;
            ++q.n;
            q.su += u;
            q.sv += v;
            q.minU = std::min(q.minU, u);
            q.maxU = std::max(q.maxU, u);
            q.minV = std::min(q.minV, v);
            q.maxV = std::max(q.maxV, v);
        }
        parts[size_t(b)] = q;
    }
    Part all;
    for (const Part& q : parts) {
        all.n += q.n;
        all.su += q.su;
        all.sv += q.sv;
        all.minU = std::min(all.minU, q.minU);
        all.maxU = std::max(all.maxU, q.maxU);
        all.minV = std::min(all.minV, q.minV);
        all.maxV = std::max(all.maxV, q.maxV);
    }
    // No polygon gave a usable sample: the unit square keeps the grid's extent above zero.
    if (all.n == 0) return UVRect{0.0f, 1.0f, 0.0f, 1.0f};
    UVRect r{all.minU, all.maxU, all.minV, all.maxV};
    // A few far polygons would stretch the grid until nearly all others shared one cell. Past 12
    // units on either axis, both axes are cut to 2.5 standard deviations round the mean. With 9999
    // samples at u = 0.5 and one at 100.5, the mean is 0.51 and the deviation about 1, so U runs
    // from 0.5 to about 3.01.
    if (double(all.maxU) - all.minU > 12.0 || double(all.maxV) - all.minV > 12.0) {
        const double mu = all.su / double(all.n), mv = all.sv / double(all.n);
        std::vector<double> du(static_cast<size_t>(blocks)), dv(static_cast<size_t>(blocks));
#pragma omp parallel for schedule(static) if (P > kSerialPolys)
        for (int64_t b = 0; b < blocks; ++b) {
            double a = 0, c = 0;
            for (int64_t p = b * kSumBlock; p < std::min(P, (b + 1) * kSumBlock); ++p) {
                float u, v;
                if (!sample(p, u, v)) continue;
                a += (u - mu) * (u - mu);
                c += (v - mv) * (v - mv);
            }
            du[size_t(b)] = a;
            dv[size_t(b)] = c;
        }
        double su2 = 0, sv2 = 0;
        for (int64_t b = 0; b < blocks; ++b) {
            su2 += du[size_t(b)];
            sv2 += dv[size_t(b)];
        }
        // The half width is at least 0.25, so tightly packed samples do not shrink the grid to
        // almost nothing; the limits below still keep it inside the sampled bounds.
        const double hu = std::max(0.25, 2.5 * std::sqrt(su2 / double(all.n)));
        const double hv = std::max(0.25, 2.5 * std::sqrt(sv2 / double(all.n)));
        r.minU = float(std::max(mu - hu, double(all.minU)));
        r.maxU = float(std::min(mu + hu, double(all.maxU)));
        r.minV = float(std::max(mv - hv, double(all.minV)));
        r.maxV = float(std::min(mv + hv, double(all.maxV)));
    }
    return r;
}

// Writes two loop indices per polygon side. Large meshes are sorted by grid cell with a counting
// sort, and `cells` gets each used cell's index range and box; for small ones `cells` stays empty.
void BuildWireList2D(const SharedMesh& mesh, std::span<const uint32_t> firstLoops, FreshArray<uint32_t>& indices,
                     std::vector<WireCell2D>& cells) {
    indices.clear();
    cells.clear();
    const int64_t P = PolyCount(mesh, firstLoops);
    uint64_t N = 0;
#pragma omp parallel for schedule(static) reduction(+ : N) if (P > kSerialPolys)
    for (int64_t p = 0; p < P; ++p) {
        const uint32_t n = Corners(mesh, uint32_t(p));
        if (n >= 2) N += 2ull * n;
    }
    if (N == 0) return;
    // Fresh pages are touched by the team; every index is written below
    // (each polygon of two corners or more emits all of its sides), so none
    // is cleared first.
    plyra::platform::ReserveFreshLargeFitted(indices, size_t(N), plyra::platform::TouchByTeamIf(P > kSerialPolys));
    indices.resize(N);
    // The last side wraps to the first corner: a quad whose first loop is 8 gives 8 9, 9 10, 10
    // 11, 11 8. The caller must have 2 * n free indices at `out`.
    auto emit = [&](uint32_t p, uint32_t* out) {
        const uint32_t n = Corners(mesh, p);
        const uint32_t f = firstLoops[p];
        for (uint32_t k = 0; k < n; ++k) {
            out[2 * k] = f + k;
            out[2 * k + 1] = f + (k + 1) % n;
        }
    };
    if (P < int64_t(kWireSortMinPolys)) {
        uint64_t at = 0;
        for (int64_t p = 0; p < P; ++p) {
            const uint32_t n = Corners(mesh, uint32_t(p));
            if (n < 2) continue;
            emit(uint32_t(p), &indices[at]);
            at += 2ull * n;
        }
        return;
    }

    const UVRect g = WireGridBounds2D(mesh, firstLoops);
    const double eu = double(g.maxU) - g.minU, ev = double(g.maxV) - g.minV;
    // The floor of 1e-4 avoids a division by zero when the samples share one coordinate; they then
    // fall into column or row 0.
    const double scaleU = 16.0 / (eu > 1e-4 ? eu : 1e-4);
    const double scaleV = 16.0 / (ev > 1e-4 ? ev : 1e-4);
    const std::vector<float>& uv = mesh.uvs;
    // Worked out once, so that counting and writing agree on each polygon's cell. 0xFFFF marks a
    // polygon without sides, while kWireOutsideCell is a real cell that indexes the same tables.
    std::vector<uint16_t> cellOf(static_cast<size_t>(P));
#pragma omp parallel for schedule(static) if (P > kSerialPolys)
    for (int64_t p = 0; p < P; ++p) {
        if (Corners(mesh, uint32_t(p)) < 2) {
            cellOf[size_t(p)] = 0xFFFF;
            continue;
        }
        const uint64_t f = firstLoops[size_t(p)];
        if (!UsableUV(uv, f)) {
            cellOf[size_t(p)] = kWireOutsideCell;
            continue;
        }
        const float u = uv[2 * f], v = uv[2 * f + 1];
        if (u < g.minU || u > g.maxU || v < g.minV || v > g.maxV) {
            cellOf[size_t(p)] = kWireOutsideCell;
            continue;
        }
        // A value on the upper border gives 16 and is brought back to 15. In a grid from 0 to 1, u
        // = 0.5 and v = 1 give column 8 and row 15, so cell 248.
        const uint32_t col = uint32_t(std::min(15.0, std::floor(std::max(0.0, (double(u) - g.minU) * scaleU))));
        const uint32_t row = uint32_t(std::min(15.0, std::floor(std::max(0.0, (double(v) - g.minV) * scaleV))));
        cellOf[size_t(p)] = uint16_t(16 * row + col);
    }

    // Histogram and scatter inside one parallel region, so both passes give
    // every worker exactly the same share of the polygons.
    const int wanted = P > kSerialPolys ? std::max(1, omp_get_max_threads()) : 1;
    std::vector<uint64_t> counts, offsets;
    std::vector<UVGroupBounds> boxes;
    std::vector<WireCell2D> cellRecs(kWireCellCount);
    // The tables are the region's allocations: when they cannot be had every
    // thread skips the passes (the UI thread refuses the frame) instead of
    // the process ending.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel num_threads(wanted)
    {
        // The team may be smaller than asked for, so the tables are sized and the polygons shared
        // out by the count actually running.
        const int W = omp_get_num_threads();
        const int w = omp_get_thread_num();
#pragma omp single
        outOfMemory.Run([&] {
            counts.assign(size_t(W) * kWireCellCount, 0);
            offsets.assign(size_t(W) * kWireCellCount, 0);
            boxes.assign(size_t(W) * kWireCellCount, EmptyBox());
        });
        // Read after the single's barrier: every thread takes the same way.
        if (!outOfMemory.RanOut()) {
            // Neighbouring shares meet without gap or overlap: 10 polygons on 4 threads split at
            // 0, 2, 5, 7 and 10.
            const int64_t lo = P * w / W, hi = P * (w + 1) / W;
            uint64_t* myCounts = &counts[size_t(w) * kWireCellCount];
            for (int64_t p = lo; p < hi; ++p) {
                const uint16_t c = cellOf[size_t(p)];
                if (c != 0xFFFF) myCounts[c] += 2ull * Corners(mesh, uint32_t(p));
            }
#pragma omp barrier
#pragma omp single
            {
                // Runs after the barrier, when each thread's counts are complete. Ranges go by
                // cell, then by thread: if threads 0 and 1 count 8 and 6 indices in cell 0, they
                // write from 0 and 8, and cell 1 starts at 14. As shares ascend with the thread
                // number, polygons keep their order within a cell at any team size.
                uint64_t total = 0;
                for (uint32_t c = 0; c < kWireCellCount; ++c) {
                    cellRecs[c] = EmptyBox();
                    cellRecs[c].first = uint32_t(total);
                    for (int k = 0; k < W; ++k) {
                        offsets[size_t(k) * kWireCellCount + c] = total;
                        total += counts[size_t(k) * kWireCellCount + c];
                    }
                    cellRecs[c].count = uint32_t(total - cellRecs[c].first);
                }
            }
            uint64_t* myOffsets = &offsets[size_t(w) * kWireCellCount];
            UVGroupBounds* myBoxes = &boxes[size_t(w) * kWireCellCount];
            for (int64_t p = lo; p < hi; ++p) {
                const uint16_t c = cellOf[size_t(p)];
                if (c == 0xFFFF) continue;
                const uint32_t n = Corners(mesh, uint32_t(p));
                // The thread's range in this cell is its own and exactly as long as it counted, so
                // no lock is needed. Corners must give the same answer as in the counting pass.
                emit(uint32_t(p), &indices[myOffsets[c]]);
                myOffsets[c] += 2ull * n;
                const uint32_t f = firstLoops[size_t(p)];
                // The box takes in all usable corners, because a polygon filed by its first corner
                // may reach far beyond its grid cell.
                for (uint32_t k = 0; k < n; ++k)
                    if (UsableUV(uv, f + k)) Widen(myBoxes[c], uv[2 * size_t(f + k)], uv[2 * size_t(f + k) + 1]);
            }
        }
    }
    outOfMemory.ThrowIfRanOut();
    const size_t W = boxes.size() / kWireCellCount;
    for (uint32_t c = 0; c < kWireCellCount; ++c) {
        WireCell2D& rec = cellRecs[c];
        for (size_t k = 0; k < W; ++k) {
            const UVGroupBounds& b = boxes[k * kWireCellCount + c];
            if (!b.valid) continue;
            Widen(rec, b.minU, b.minV);
            Widen(rec, b.maxU, b.maxV);
        }
        // Unused cells are dropped, so a position in `cells` is not a grid cell number. The ranges
        // kept still follow each other and cover the whole index list.
        if (rec.count > 0) cells.push_back(rec);
    }
}

// Past a million polygons, one side is enough; below that, it takes more than 14 million indices,
// or 7 million sides. A million quads, with 8 million indices, do not qualify.
bool WantsDecimatedWireList(uint64_t polyCount, uint64_t wireIndexCount) {
    if (polyCount > 1000000) return wireIndexCount > 0;
    return wireIndexCount > 14000000;
}

// Keeps every fourth segment as a whole pair: of 10 segments, numbers 0, 4 and 8 remain. The
// ranges in `cells` refer to the full list and do not fit this one.
void BuildDecimatedWireList(std::span<const uint32_t> wire, std::vector<uint32_t>& out) {
    out.clear();
    out.reserve(wire.size() / 4 + 2);
    for (size_t i = 0; i + 1 < wire.size(); i += 8) {
        out.push_back(wire[i]);
        out.push_back(wire[i + 1]);
    }
}

// Inverts x = panX + u * zoom and y = panY + (1 - v) * zoom at the view's borders, with four
// pixels to spare. V runs upwards, so the bottom border gives minV. Pan 100, 50 at zoom 500 in a
// 1000 by 600 view gives U from -0.208 to 1.808 and V from -0.108 to 1.108.
UVRect VisibleUVRect2D(float panX, float panY, float zoom, int width, int height) {
    const double z = std::max(double(zoom), 1e-6);
    const double m = 4.0 / z;
    UVRect r;
    r.minU = float(-double(panX) / z - m);
    r.maxU = float((double(width) - panX) / z + m);
    r.minV = float(1.0 - (double(height) - panY) / z - m);
    r.maxV = float(1.0 + double(panY) / z + m);
    return r;
}

// Errs towards drawing: a group without a usable box counts as visible, and so does one that only
// touches the rectangle's border. An empty group never does.
bool GroupVisible2D(const UVGroupBounds& g, const UVRect& r) {
    if (g.count == 0) return false;
    if (!g.valid) return true;
    return !(r.minU > g.maxU || r.maxU < g.minU || r.minV > g.maxV || r.maxV < g.minV);
}

}  // namespace vesk_uv::render
