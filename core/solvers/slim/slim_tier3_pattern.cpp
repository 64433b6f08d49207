// Index structures of the whole-selection system: wedges and faces grouped
// by island, per-island boundary edges, rest area, centroid and anchor, and
// the sparsity pattern of the wedge system with per-incidence positions.
// Every parallel part writes disjoint rows or chunk lists merged in chunk
// order, so the structures do not depend on the thread count.

#include <algorithm>
#include <cmath>
#include <array>
#include <functional>
#include <limits>

#include "core/compute/compute_progress.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/slim/slim_tier3_internal.h"
#include "core/solvers/untangle/bijective_untangler.h"
#include "platform/platform_out_of_memory.h"

namespace {

// Rest area, centroid and anchor of island k: the anchor is the wedge nearest
// the centroid, interior wedges (flag 0) preferred, the first on ties.
void IslandAnchor(SlimOptimizer::Tier3FineState& s, uint32_t k, const std::vector<uint8_t>& boundaryFlag) {
    double area = 0.0;
    for (uint32_t q = s.islandFaceOffsets[k]; q < s.islandFaceOffsets[k + 1]; ++q)
        area += s.faceRestArea[s.islandFaces[q]];
    // Stored before the return for an empty island, which therefore still has its rest area while
    // centroid and anchor keep the zeros set by the caller.
    s.islandRestArea[k] = area;
    const uint32_t b = s.islandWedgeOffsets[k], e = s.islandWedgeOffsets[k + 1];
    if (b == e) return;
    double su = 0.0, sv = 0.0;
    bool anyInterior = false;
    for (uint32_t q = b; q < e; ++q) {
        const uint32_t w = s.islandWedges[q];
        su += s.wedgeUd[w];
        sv += s.wedgeVd[w];
        if (!boundaryFlag[w]) anyInterior = true;
    }
    // This is the plain mean of the wedge positions, not weighted by area, so densely meshed parts
    // pull it towards them.
    const double cu = su / double(e - b), cv = sv / double(e - b);
    s.islandCentroid[k] = {cu, cv};
    double best = std::numeric_limits<double>::infinity();
    uint32_t anchor = s.islandWedges[b];
    for (uint32_t q = b; q < e; ++q) {
        const uint32_t w = s.islandWedges[q];
        // Boundary wedges are passed over only if the island has an interior one; otherwise all of
        // them compete.
        if (anyInterior && boundaryFlag[w]) continue;
        const double d = (s.wedgeUd[w] - cu) * (s.wedgeUd[w] - cu) + (s.wedgeVd[w] - cv) * (s.wedgeVd[w] - cv);
        // The strict comparison lets the first wedge win a tie. With wedges at u = 0, 1 and 5 and
        // v = 0, the centroid is at u = 2, the squared distances are 4, 1 and 9, and the second
        // wedge becomes the anchor.
        if (d < best) {
            best = d;
            anchor = w;
        }
    }
    s.islandAnchor[k] = anchor;
}

// Counting sort of n items into I1 groups, ascending (stable).
void GroupByIsland(uint32_t n, uint32_t I1, const std::function<uint32_t(uint32_t)>& group,
                   std::vector<uint32_t>& offsets, std::vector<uint32_t>& items) {
    // I1 must be at least 1, or I1 - 1 would wrap. Groups past the end are clamped into the last
    // one, and group must give the same answer in both loops. Groups 1, 0, 1 with I1 = 2 give
    // offsets 0, 1, 3 and items 1, 0, 2.
    offsets.assign(size_t(I1) + 1, 0);
    items.resize(n);
    for (uint32_t x = 0; x < n; ++x) ++offsets[std::min(group(x), I1 - 1) + 1];
    for (uint32_t i = 0; i < I1; ++i) offsets[i + 1] += offsets[i];
    std::vector<uint32_t> cur(offsets.begin(), offsets.end() - 1);
    for (uint32_t x = 0; x < n; ++x) items[cur[std::min(group(x), I1 - 1)]++] = x;
}

}  // namespace

// Needs the wedge-to-triangle rows, face corners and island numbers filled in beforehand. It
// returns false only when stopOnCancel is set and a progress report asks to stop; without
// stopOnCancel progress is still reported but the answer is ignored. With no wedges or no faces it
// returns true and leaves csrPatternBuilt false, so the result alone does not prove that a pattern
// exists.
bool SlimOptimizer::BuildTier3CSRPattern(bool stopOnCancel) {
    Tier3FineState& s = tier3;
    s.csrPatternBuilt = false;
    // I1 keeps at least one group, so the per-island arrays are never empty even when no islands
    // are counted.
    const uint32_t W = s.wedgeCount, F = s.faceCount, I = s.islandCount, I1 = std::max(I, 1u);
    if (W == 0 || F == 0) return true;
    const bool parW = W >= params.parallelMinVertices;
    // The parts' shares follow their times on four million triangles.
    auto going = [&](double done) { return vesk_uv::compute::ReportWorkDone(done) || !stopOnCancel; };

    s.wedgeUd.resize(W, 0.0);
    s.wedgeVd.resize(W, 0.0);
#pragma omp parallel for schedule(static) if (parW)
    for (int64_t w = 0; w < int64_t(W); ++w) {
        const float u = s.wedgeUf[w], v = s.wedgeVf[w];
        // Non-finite input becomes 0, because a single such wedge would otherwise spoil the
        // centroid and every distance of its island.
        s.wedgeUd[w] = std::isfinite(u) ? u : 0.0;
        s.wedgeVd[w] = std::isfinite(v) ? v : 0.0;
    }
    s.workingUVsCurrent = true;

    // Island grouping (the island of a face is that of its corner-0 wedge).
    GroupByIsland(W, I1, [&](uint32_t w) { return s.wedgeIsland[w]; }, s.islandWedgeOffsets, s.islandWedges);
    GroupByIsland(F, I1, [&](uint32_t f) { return s.wedgeIsland[s.faceWedge0[f]]; }, s.islandFaceOffsets,
                  s.islandFaces);
    if (!going(0.1)) return false;

    // Boundary edges: w -> n is a boundary edge when n is a neighbour of w in
    // exactly one triangle.
    std::vector<uint8_t> boundaryFlag(W, 0);
    s.islandBoundaryEdges.resize(I1);
    // Clearing the inner lists one by one lets them keep their storage for the next build.
    for (auto& e : s.islandBoundaryEdges) e.clear();
    {
        // The chunk count depends on the mesh size and not on the threads, and each chunk fills
        // its own list.
        const uint32_t chunks = parW ? 32 : 1;
        std::vector<std::vector<std::array<uint32_t, 3>>> rec(chunks);
        const uint32_t* corner[3] = {s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data()};
        // An exception must not leave an OpenMP region, so the loop body runs through this object
        // and the failure is raised after the loop.
        plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(dynamic, 1) if (parW)
        for (int64_t c = 0; c < int64_t(chunks); ++c) outOfMemory.Run([&] {
            std::vector<uint32_t> next, all;
            // The product needs 64 bits, as 200 million wedges times 31 no longer fits in 32.
            // Neighbouring chunks share a bound, so each wedge falls in exactly one: W = 100 with
            // 32 chunks starts with 0 to 3, then 3 to 6.
            const uint32_t w0 = uint32_t(uint64_t(W) * c / chunks), w1 = uint32_t(uint64_t(W) * (c + 1) / chunks);
            for (uint32_t w = w0; w < w1; ++w) {
                next.clear();
                all.clear();
                for (uint32_t q = s.wedgeTriOffsets[w]; q < s.wedgeTriOffsets[w + 1]; ++q) {
                    const auto& en = s.wedgeTriEntries[q];
                    const uint32_t n = corner[(en.corner + 1) % 3][en.tri], p = corner[(en.corner + 2) % 3][en.tri];
                    // A triangle that repeats a wedge would otherwise make it its own neighbour.
                    if (n != w) {
                        next.push_back(n);
                        all.push_back(n);
                    }
                    if (p != w) all.push_back(p);
                }
                for (uint32_t n : next) {
                    // Across an interior edge n turns up twice, as the next corner in one triangle
                    // and the previous corner in the other. Only next corners are tested, so a
                    // boundary edge is recorded once, by its start wedge and in the triangle's
                    // direction.
                    if (std::count(all.begin(), all.end(), n) != 1) continue;
                    // Each chunk writes the flags of its own wedges only, so no lock is needed.
                    boundaryFlag[w] = 1;
                    rec[c].push_back({std::min(I1 - 1, s.wedgeIsland[w]), w, n});
                }
            }
        });
        outOfMemory.ThrowIfRanOut();
        // Merging in chunk order gives each island its edges by ascending start wedge, for any
        // thread count.
        for (const auto& r : rec)
            for (const auto& x : r) s.islandBoundaryEdges[x[0]].push_back({x[1], x[2]});
#pragma omp parallel for schedule(dynamic, 4) if (I >= 16)
        for (int64_t i = 0; i < int64_t(I1); ++i) BijectiveUntangler::SanitizeBoundaryEdges(s.islandBoundaryEdges[i]);
    }
    if (!going(0.3)) return false;

    // Per-island rest area, centroid and anchor.
    s.islandRestArea.assign(I1, 0.0);
    s.islandCentroid.assign(I1, {0.0, 0.0});
    s.islandAnchor.assign(I1, 0);
#pragma omp parallel for schedule(dynamic, 16) if (I >= 64 && parW)
    for (int64_t i = 0; i < int64_t(I1); ++i) IslandAnchor(s, uint32_t(i), boundaryFlag);
    if (!going(0.35)) return false;

    // Row pattern: {w} plus the wedges of every incident triangle, sorted.
    const uint32_t chunks = parW ? 64 : 1;
    // Row lengths are known only after duplicates are removed, so the columns are gathered per
    // chunk first and copied once the row starts are summed.
    std::vector<std::vector<int32_t>> cols(chunks);
    s.csrRowPtr.assign(size_t(W) + 1, 0);
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1) if (parW)
    for (int64_t c = 0; c < int64_t(chunks); ++c) outOfMemory2.Run([&] {
        const uint32_t w0 = uint32_t(uint64_t(W) * c / chunks), w1 = uint32_t(uint64_t(W) * (c + 1) / chunks);
        std::vector<int32_t>& out = cols[c];
        // Seven is the row length of a regular interior wedge: itself and six neighbours.
        out.reserve(size_t(w1 - w0) * 7);
        std::vector<int32_t> row;
        for (uint32_t w = w0; w < w1; ++w) {
            row.clear();
            // Adding the wedge itself gives even a wedge without triangles a diagonal entry.
            row.push_back(int32_t(w));
            for (uint32_t q = s.wedgeTriOffsets[w]; q < s.wedgeTriOffsets[w + 1]; ++q) {
                const uint32_t t = s.wedgeTriEntries[q].tri;
                row.push_back(int32_t(s.faceWedge0[t]));
                row.push_back(int32_t(s.faceWedge1[t]));
                row.push_back(int32_t(s.faceWedge2[t]));
            }
            std::sort(row.begin(), row.end());
            // Neighbouring triangles repeat wedges: for w = 4 in triangles 4, 5, 6 and 4, 6, 7 the
            // row shrinks from seven entries to 4, 5, 6, 7.
            row.erase(std::unique(row.begin(), row.end()), row.end());
            s.csrRowPtr[size_t(w) + 1] = int32_t(row.size());
            out.insert(out.end(), row.begin(), row.end());
        }
    });
    outOfMemory2.ThrowIfRanOut();
    for (uint32_t w = 0; w < W; ++w) s.csrRowPtr[w + 1] += s.csrRowPtr[w];
    const size_t nnz = size_t(s.csrRowPtr[W]);
    if (!going(0.6)) return false;
    s.csrCols.resize(nnz, 0);
    s.csrValues.resize(nnz, 0.0);
    s.csrDiag.resize(W);
    s.entryColLo.resize(s.wedgeTriEntries.size(), 0);
    s.entryColHi.resize(s.wedgeTriEntries.size(), 0);
    if (!going(0.75)) return false;
#pragma omp parallel for schedule(dynamic, 1) if (parW)
    for (int64_t c = 0; c < int64_t(chunks); ++c) {
        const uint32_t w0 = uint32_t(uint64_t(W) * c / chunks), w1 = uint32_t(uint64_t(W) * (c + 1) / chunks);
        // The rows of a chunk are contiguous, so one copy to the start of its first row places
        // them all. It must come before the lookups below, which ask for positions in these rows.
        std::copy(cols[c].begin(), cols[c].end(), s.csrCols.begin() + s.csrRowPtr[w0]);
        const uint32_t* corner[3] = {s.faceWedge0.data(), s.faceWedge1.data(), s.faceWedge2.data()};
        for (uint32_t w = w0; w < w1; ++w) {
            // The lookup counts from the start of the row, so the row start is added to get an
            // index into the whole matrix; entryColLo and entryColHi keep the row-relative
            // position.
            s.csrDiag[w] = s.csrRowPtr[w] + slim_tier3::FindInRow(s, w, w);
            // Rows above this length get -1 in place of both positions.
            const bool longRow = s.csrRowPtr[w + 1] - s.csrRowPtr[w] > 65534;
            for (uint32_t q = s.wedgeTriOffsets[w]; q < s.wedgeTriOffsets[w + 1]; ++q) {
                const auto& en = s.wedgeTriEntries[q];
                // Lower and higher numbered other corner of the triangle.
                const int lo = en.corner == 0 ? 1 : 0, hi = en.corner == 2 ? 1 : 2;
                // For a wedge at corner 1 these are corners 0 and 2; lower and higher refer to the
                // corner number, not the wedge index.
                s.entryColLo[q] = longRow ? -1 : slim_tier3::FindInRow(s, w, corner[lo][en.tri]);
                s.entryColHi[q] = longRow ? -1 : slim_tier3::FindInRow(s, w, corner[hi][en.tri]);
            }
        }
    }
    // Set only once all arrays are filled, so a stop at an earlier report leaves it false. A stop
    // at the last report returns false with the pattern complete and the flag set.
    s.csrPatternBuilt = true;
    s.rebuildMultigrid = true;
    return going(1.0);
}
