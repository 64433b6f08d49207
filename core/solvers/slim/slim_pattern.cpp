// Static system pattern of one island: everything of the global step that
// depends on connectivity alone, built once so that every iteration's
// assembly is a pure gather without searching, sorting or locking.

#include <omp.h>

#include <algorithm>

#include "core/mesh/indexed_csr.h"
#include "core/solvers/multigrid/slim_galerkin_mg.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/stored_float.h"
#include "core/solvers/team_loop.h"
#include "platform/platform_out_of_memory.h"

using namespace slim_detail;

// Inverts the triangle corner arrays into one row per vertex. Row v spans offsets[v] to offsets[v
// + 1] and names each (triangle, corner) pair that touches v. With no vertices or no triangles the
// offsets still get vertexCount + 1 zeros, so a row loop over them runs and finds nothing. Small
// meshes go to the serial builder even when parallel is set.
void slim_detail::BuildVertexTriCSR(uint32_t vertexCount, uint32_t triCount, const uint32_t* i0,
                                    const uint32_t* i1, const uint32_t* i2, std::vector<uint32_t>& offsets,
                                    std::vector<SlimOptimizer::TriRHSContrib>& entries, bool parallel) {
    entries.clear();
    if (vertexCount == 0 || triCount == 0) {
        offsets.assign(static_cast<size_t>(vertexCount) + 1, 0u);
        return;
    }
    // Item 3t + c is corner c of triangle t: rows list triangles ascending,
    // corners ascending within a triangle.
    auto key = [&](uint64_t item) {
        // Item 7, for instance, is corner 1 of triangle 2, so its row is i1[2].
        const uint64_t t = item / 3;
        const uint32_t c = static_cast<uint32_t>(item % 3);
        return c == 0 ? i0[t] : (c == 1 ? i1[t] : i2[t]);
    };
    auto payload = [](uint64_t item) {
        return SlimOptimizer::TriRHSContrib{static_cast<uint32_t>(item / 3), static_cast<uint8_t>(item % 3)};
    };
    const uint64_t items = 3ull * triCount;
    if (!parallel || triCount < 32768 || vertexCount < 256)
        vesk_uv::BuildIndexedCSRSerial(items, vertexCount, key, payload, offsets, entries);
    else
        vesk_uv::BuildIndexedCSRBuckets(items, vertexCount, key, payload, offsets, entries);
}

namespace {

// Position of column `col` in the sorted row [begin, end).
inline int32_t FindInRow(const int* cols, int begin, int end, uint32_t col) {
    // Short rows are scanned, longer ones are searched by bisection, which relies on the ascending
    // order. The column must be present: a miss gives a position that belongs to another entry,
    // not an error value. The pattern builder meets this because a row holds all corners of its
    // vertex's triangles.
    if (end - begin <= 24) {
        for (int k = begin; k < end; ++k)
            if (static_cast<uint32_t>(cols[k]) == col) return k;
        return begin;
    }
    const int* p = std::lower_bound(cols + begin, cols + end, static_cast<int>(col));
    return static_cast<int32_t>(p - cols);
}

// Runs block(b) for the B contiguous vertex ranges, one thread each; a
// single range runs on the caller without a team of one.
template <typename Block>
void InRangeBlocks(int B, Block&& block) {
    if (B <= 1) {
        block(0);
        return;
    }
    // An exception may not leave an OpenMP region, so each block runs through this object and a
    // failed allocation is raised only after the threads have joined.
    plyra::platform::TeamAllocationFailure outOfMemory;
#pragma omp parallel for schedule(static, 1) num_threads(B)
    for (int b = 0; b < B; ++b) outOfMemory.Run([&] { block(b); });
    outOfMemory.ThrowIfRanOut();
}

}  // namespace

// Builds the sparsity pattern, the gather lists and the work arrays of an island from its
// triangles. It runs in two steps over the same vertex ranges, first collecting sorted rows in
// private buffers, then copying them into the matrix once the row starts are known. It has to run
// again whenever the connectivity changes, since slots, offsets and the symbolic analysis all
// refer to this one pattern.
void SlimOptimizer::BuildStaticLaplacianPattern(Island& is, bool parallel) const {
    const uint32_t V = static_cast<uint32_t>(is.positions.size());
    const uint32_t F = static_cast<uint32_t>(is.tris.vert0.size());
    is.ldltAnalyzed = false;
    is.useMultigrid = V > params.multigridVertexThreshold;

    BuildVertexTriCSR(V, F, is.tris.vert0.data(), is.tris.vert1.data(), is.tris.vert2.data(),
                      is.vertexTriOffsets, is.vertexTriContribs, parallel);

    // Row patterns, in contiguous vertex ranges with their own buffers.
    const int B = (V < 2048 || !parallel) ? 1 : std::min(16, std::max(1, omp_get_max_threads()));
    std::vector<std::vector<int>> buffers(static_cast<size_t>(B));
    std::vector<int> counts;
    AssignFresh(counts, V, 0, parallel);
    // Block b owns the vertices from V * b / B up to V * (b + 1) / B. With V = 5000 and B = 16 the
    // first two blocks are 0 to 312 and 312 to 625, so no vertex is missed or shared. The product
    // is taken in 64 bits because V * b can exceed 32.
    auto rowPatterns = [&](int b) {
        const uint32_t lo = static_cast<uint32_t>(uint64_t(V) * b / B);
        const uint32_t hi = static_cast<uint32_t>(uint64_t(V) * (b + 1) / B);
        std::vector<int>& buf = buffers[static_cast<size_t>(b)];
        // An interior vertex of a regular mesh has six neighbours and itself, so eight per row
        // mostly avoids regrowth.
        buf.reserve(8ull * (hi - lo));
        std::vector<int> row;
        for (uint32_t j = lo; j < hi; ++j) {
            row.clear();
            // The vertex enters its own row first, so that one without triangles still has a
            // diagonal entry; diagPos depends on it.
            row.push_back(static_cast<int>(j));
            for (uint32_t k = is.vertexTriOffsets[j]; k < is.vertexTriOffsets[j + 1]; ++k) {
                const uint32_t t = is.vertexTriContribs[k].tri;
                row.push_back(static_cast<int>(is.tris.vert0[t]));
                row.push_back(static_cast<int>(is.tris.vert1[t]));
                row.push_back(static_cast<int>(is.tris.vert2[t]));
            }
            // The vertex itself comes in once per triangle and a neighbour once per shared
            // triangle. Sorting and dropping repeats leaves each column once, ascending, as the
            // bisections below need.
            std::sort(row.begin(), row.end());
            row.erase(std::unique(row.begin(), row.end()), row.end());
            counts[j] = static_cast<int>(row.size());
            buf.insert(buf.end(), row.begin(), row.end());
        }
    };
    InRangeBlocks(B, rowPatterns);

    // Eigen stores this matrix by columns, while the code fills it as rows. Both readings agree
    // because the pattern is symmetric: two vertices of one triangle are in each other's row.
    Eigen::SparseMatrix<double>& A = is.laplacian;
    A.resize(static_cast<Eigen::Index>(V), static_cast<Eigen::Index>(V));
    A.makeCompressed();
    int* outer = A.outerIndexPtr();
    outer[0] = 0;
    for (uint32_t j = 0; j < V; ++j) outer[j + 1] = outer[j] + counts[j];
    const int nnz = outer[V];
    // This call may reallocate the index and value arrays, so their pointers are taken only after
    // it.
    A.resizeNonZeros(nnz);
    outer = A.outerIndexPtr();
    int* cols = A.innerIndexPtr();
    double* vals = A.valuePtr();
    vesk_uv::ParallelFor(parallel && nnz > 65535, nnz, [&](int64_t k) { vals[k] = 0.0; });
    AssignFresh(is.diagPos, V, 0, parallel);
    auto copyRows = [&](int b) {
        const uint32_t lo = static_cast<uint32_t>(uint64_t(V) * b / B);
        const uint32_t hi = static_cast<uint32_t>(uint64_t(V) * (b + 1) / B);
        const std::vector<int>& buf = buffers[static_cast<size_t>(b)];
        // The buffer holds its block's rows back to back in vertex order, so one copy to the
        // block's first row start places them all.
        if (lo < hi) std::copy(buf.begin(), buf.end(), cols + outer[lo]);
        for (uint32_t i = lo; i < hi; ++i) {
            const int* p = std::lower_bound(cols + outer[i], cols + outer[i + 1], static_cast<int>(i));
            is.diagPos[i] = static_cast<int32_t>(p - cols);
            // Until the first assembly the matrix is the identity.
            vals[is.diagPos[i]] = 1.0;
        }
    };
    InRangeBlocks(B, copyRows);
    buffers.clear();

    // Gather lists: every entry of row i receives, from each incident
    // (triangle, corner c), the block entries (c, c), (c, o1), (c, o2).
    auto others = [](uint8_t c, uint8_t& o1, uint8_t& o2) {
        // Corner 0 gives 1 and 2, corner 1 gives 0 and 2, corner 2 gives 0 and 1.
        o1 = c == 0 ? 1 : 0;
        o2 = c == 2 ? 1 : 2;
    };
    std::vector<int32_t> entryCount, found;
    // No locks are needed in either pass below: vertex i touches only counters and slots of its
    // own row, and no other vertex writes there.
    AssignFresh(entryCount, size_t(nnz), 0, parallel);
    // Keeps the two off-diagonal positions of each contribution, so the filling pass does not
    // search again.
    ResizeFresh(found, 2ull * is.vertexTriContribs.size(), parallel);
    const bool par = parallel;
    vesk_uv::ParallelFor(par, static_cast<int64_t>(V), [&](int64_t ii) {
        const uint32_t i = static_cast<uint32_t>(ii);
        for (uint32_t k = is.vertexTriOffsets[i]; k < is.vertexTriOffsets[i + 1]; ++k) {
            const TriRHSContrib& ic = is.vertexTriContribs[k];
            uint8_t o1, o2;
            others(ic.corner, o1, o2);
            const int32_t a = FindInRow(cols, outer[i], outer[i + 1], Corner(is.tris, ic.tri, o1));
            const int32_t b = FindInRow(cols, outer[i], outer[i + 1], Corner(is.tris, ic.tri, o2));
            found[2ull * k] = a;
            found[2ull * k + 1] = b;
            ++entryCount[is.diagPos[i]];
            ++entryCount[a];
            ++entryCount[b];
        }
    });
    // A vertex inside a fan of six triangles has six contributions on its diagonal and two on each
    // of its six neighbours, 18 in all, or three per triangle.
    AssignFresh(is.slotContribOffsets, static_cast<size_t>(nnz) + 1, 0, parallel);
    for (int k = 0; k < nnz; ++k) is.slotContribOffsets[k + 1] = is.slotContribOffsets[k] + entryCount[k];
    ResizeFresh(is.slotContribs, static_cast<size_t>(is.slotContribOffsets[nnz]), parallel);
    // The cursors start as a copy of the list starts and move on as lists fill, which leaves the
    // offsets intact. Both passes must walk the contributions alike, or a list would run into the
    // next one. Within a list the triangles ascend whatever the thread count, so sums over it keep
    // their order.
    std::vector<int32_t> cursor(is.slotContribOffsets.begin(), is.slotContribOffsets.end() - 1);
    vesk_uv::ParallelFor(par, static_cast<int64_t>(V), [&](int64_t ii) {
        const uint32_t i = static_cast<uint32_t>(ii);
        for (uint32_t k = is.vertexTriOffsets[i]; k < is.vertexTriOffsets[i + 1]; ++k) {
            const TriRHSContrib& ic = is.vertexTriContribs[k];
            uint8_t o1, o2;
            others(ic.corner, o1, o2);
            is.slotContribs[cursor[is.diagPos[i]]++] = SlotContrib{ic.tri, ic.corner, ic.corner};
            is.slotContribs[cursor[found[2ull * k]]++] = SlotContrib{ic.tri, o1, ic.corner};
            is.slotContribs[cursor[found[2ull * k + 1]]++] = SlotContrib{ic.tri, o2, ic.corner};
        }
    });

    // Direct solver: ordering and symbolic analysis once per pattern.
    if (!is.useMultigrid) {
        if (!is.ldlt) is.ldlt = std::make_unique<LdltSolver>();
        is.ldlt->analyzePattern(is.laplacian);
        is.ldltAnalyzed = is.ldlt->info() == Eigen::Success;
    } else {
        // Multigrid has no symbolic analysis to fail, so the flag is set here too;
        // TryPinnedTutteRecovery refuses an island without it.
        is.ldlt.reset();
        is.ldltAnalyzed = true;
    }

    is.rhsU.setZero(V);
    is.rhsV.setZero(V);
    is.solU.setZero(V);
    is.solV.setZero(V);
    for (auto* v : {&is.pinDiagU, &is.pinDiagV, &is.workU, &is.workV, &is.jacobiWeightSum}) AssignFresh(*v, V, 0.0, parallel);
    is.direction.assign(V, Vec2::Zero());
    is.trialPositions.assign(V, Vec2::Zero());
    is.jacobiWeightedSum.assign(V, Vec2::Zero());
    AssignFresh(is.axisLock, V, uint8_t(0), parallel);
    for (auto& s : is.vertexScratch) AssignFresh(s, V, 0.0, parallel);
    is.savedDirection.assign(V, Vec2::Zero());
    AssignFresh(is.repairMask, V, uint8_t(0), parallel);
    for (auto* v : {&is.tris.weight, &is.tris.target01, &is.tris.target10, &is.factoredValues})
        AssignFresh(*v, F, 0.0, parallel);
    // With the off-diagonal targets at zero above, each triangle starts with the identity as its
    // target and a weight of zero.
    for (auto* v : {&is.tris.target00, &is.tris.target11}) AssignFresh(*v, F, 1.0, parallel);
    // The analysis covers the pattern only; no numeric factor exists yet for the new matrix.
    is.ldltFactorValid = false;

    is.splitU.resize(V);
    is.splitV.resize(V);
    vesk_uv::ParallelFor(parallel && V > 8191, static_cast<int64_t>(V), [&](int64_t i) {
        is.splitU[i] = is.positions[i].x();
        is.splitV[i] = is.positions[i].y();
    });

    // Cleared before the call, so that constraints cached for an earlier pattern do not count as
    // current.
    is.constraintsCacheValid = false;
    EnsureIslandConstraintsCached(is, true);
    is.boundaryEdgeFlags.assign(is.boundaryEdges.size(), 0);
    is.positionsCurrent = true;
}

// Gives the layout as it will read once shifted and stored. A mirrored island is rounded in its
// mirrored place and then reflected back, because rounding depends on where the value lies. With
// the axis at 0.5, a u of 0.3 is rounded as 0.7 and returned as 1 minus that result.
void slim_detail::StoragePositions(const SlimOptimizer::Island& is, const std::vector<Vec2>& x,
                                   const Vec2& shift, std::vector<Vec2>& out, bool parallel) {
    const int64_t V = static_cast<int64_t>(x.size());
    out.resize(x.size());
    const double a = is.mirrorAxisU;
    vesk_uv::ParallelFor(parallel, V, [&](int64_t i) {
        const Vec2 p = x[i] + shift;
        const double u = is.mirrored ? 2.0 * a - vesk_uv::StoredValue(2.0 * a - p.x()) : vesk_uv::StoredValue(p.x());
        out[i] = Vec2(u, vesk_uv::StoredValue(p.y()));
    });
}

// Takes the positions as given, with no shift or mirroring of its own, so s should come from
// StoragePositions. The second sum of the block helper is not needed here.
int slim_detail::CountStorageFlips(const SlimOptimizer::Island& is, const std::vector<Vec2>& s, bool parallel) {
    const int64_t F = static_cast<int64_t>(is.tris.vert0.size());
    const int64_t own = static_cast<int64_t>(MeshTriangleCount(is));
    // Any triangle that is not positive once stored counts: a rounding
    // tolerance here would let through exactly the folds this check is for,
    // since float rounding alone moves the area by far less. Counts are
    // sums of ones: exact in any order.
    double total = 0.0, unused = 0.0;
    vesk_uv::FixedBlockSum2ByBlock(
        F, parallel,
        [&](int64_t begin, int64_t end, double& a, double&) {
            a += double(StoredTurnedTriangles(is.tris, s, own, begin, end));
        },
        total, unused);
    return static_cast<int>(total);
}
