// Exact grid finish of Straighten: an island whose polygons are all quads of
// one structured grid is laid on a lattice, every row on one v and every
// column on one u, spaced by the mean 3D length of its edges. The solve's
// result decides which grid direction runs along u and the sense of each
// axis; area and placement are then those of the solve.

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

namespace {

using Cell = std::array<int64_t, 2>;

struct QuadGrid {
    std::vector<Cell> coord;  // per work vertex
    int64_t lo[2] = {0, 0}, hi[2] = {0, 0};
};

// Grid coordinates of every work vertex of the island's quads; false when
// they do not form one consistent, injective grid.
bool FindQuadGrid(const IslandWorkMesh& work, const DirectTopoGraph& graph, const ValidatedPolyLayout& layout,
                  uint32_t island, const std::vector<int32_t>& nodeToVertex, QuadGrid& grid) {
    const std::vector<uint32_t>& polys = graph.islands[island].polys;
    const uint32_t n = work.vertexCount;
    if (polys.empty() || n == 0) return false;
    std::vector<std::array<uint32_t, 4>> quads;
    quads.reserve(polys.size());
    for (uint32_t p : polys) {
        if (p >= layout.polySize.size() || layout.polySize[p] != 4) return false;
        std::array<uint32_t, 4> q{};
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t c = layout.polyFirstCorner[p] + k;
            if (c >= graph.cornerNode.size()) return false;
            const uint32_t node = graph.cornerNode[c];
            if (node >= nodeToVertex.size() || nodeToVertex[node] < 0 || uint32_t(nodeToVertex[node]) >= n)
                return false;
            q[k] = uint32_t(nodeToVertex[node]);
        }
        for (uint32_t a = 0; a < 4; ++a)
            for (uint32_t b = a + 1; b < 4; ++b)
                if (q[a] == q[b]) return false;
        quads.push_back(q);
    }
    // Directed side (a -> b) to its quad and side index: in one grid every
    // side is met once in each direction at most.
    std::unordered_map<uint64_t, uint64_t> side;
    side.reserve(quads.size() * 4);
    for (size_t qi = 0; qi < quads.size(); ++qi)
        for (uint32_t k = 0; k < 4; ++k) {
            const uint64_t key = (uint64_t(quads[qi][k]) << 32) | quads[qi][(k + 1) & 3];
            if (!side.emplace(key, (uint64_t(qi) << 2) | k).second) return false;
        }
    grid.coord.assign(n, Cell{0, 0});
    std::vector<uint8_t> placed(n, 0), done(quads.size(), 0);
    auto place = [&](uint32_t v, Cell c) {
        if (placed[v]) return grid.coord[v] == c;
        placed[v] = 1;
        grid.coord[v] = c;
        return true;
    };
    const Cell seed[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (uint32_t k = 0; k < 4; ++k) place(quads[0][k], seed[k]);
    std::vector<size_t> queue{0};
    done[0] = 1;
    for (size_t head = 0; head < queue.size(); ++head) {
        const std::array<uint32_t, 4>& q = quads[queue[head]];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t a = q[k], b = q[(k + 1) & 3];
            // The neighbour across side a -> b runs it as b -> a.
            const auto it = side.find((uint64_t(b) << 32) | a);
            if (it == side.end()) continue;  // the island's border
            const size_t r = size_t(it->second >> 2);
            const uint32_t m = uint32_t(it->second & 3);
            if (done[r]) continue;
            const Cell ca = grid.coord[a], cb = grid.coord[b], cd = grid.coord[q[(k + 3) & 3]];
            const Cell out = {ca[0] - cd[0], ca[1] - cd[1]};
            const std::array<uint32_t, 4>& o = quads[r];
            // o runs b -> a -> (a + out) -> (b + out).
            if (!place(o[(m + 2) & 3], Cell{ca[0] + out[0], ca[1] + out[1]}) ||
                !place(o[(m + 3) & 3], Cell{cb[0] + out[0], cb[1] + out[1]}))
                return false;
            done[r] = 1;
            queue.push_back(r);
        }
    }
    if (queue.size() != quads.size()) return false;
    for (uint32_t v = 0; v < n; ++v)
        if (!placed[v]) return false;
    // Every quad a unit cell of the lattice, all of one orientation.
    int orientation = 0;
    for (const std::array<uint32_t, 4>& q : quads) {
        int64_t twice = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const Cell a = grid.coord[q[k]], b = grid.coord[q[(k + 1) & 3]];
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) != 1) return false;
            twice += a[0] * b[1] - a[1] * b[0];
        }
        const int s = twice > 0 ? 1 : -1;
        if (std::abs(twice) != 2 || (orientation != 0 && s != orientation)) return false;
        orientation = s;
    }
    // One vertex per lattice point.
    std::unordered_map<uint64_t, uint32_t> at;
    at.reserve(n);
    grid.lo[0] = grid.hi[0] = grid.coord[0][0];
    grid.lo[1] = grid.hi[1] = grid.coord[0][1];
    for (uint32_t v = 0; v < n; ++v) {
        const Cell c = grid.coord[v];
        for (int a = 0; a < 2; ++a) {
            grid.lo[a] = std::min(grid.lo[a], c[size_t(a)]);
            grid.hi[a] = std::max(grid.hi[a], c[size_t(a)]);
        }
        const uint64_t key = (uint64_t(uint32_t(int32_t(c[0]))) << 32) | uint32_t(int32_t(c[1]));
        if (!at.emplace(key, v).second) return false;
    }
    return true;
}

}  // namespace

bool IsQuadGridIsland(const IslandWorkMesh& work, const DirectTopoGraph& graph, const ValidatedPolyLayout& layout,
                      uint32_t island, const std::vector<int32_t>& nodeToVertex) {
    QuadGrid grid;
    return FindQuadGrid(work, graph, layout, island, nodeToVertex, grid);
}

bool LayQuadGridIsland(IslandWorkMesh& work, const DirectTopoGraph& graph, const ValidatedPolyLayout& layout,
                       uint32_t island, const std::vector<int32_t>& nodeToVertex) {
    QuadGrid grid;
    if (!FindQuadGrid(work, graph, layout, island, nodeToVertex, grid)) return false;
    const uint32_t n = work.vertexCount;
    // Mean 3D length of the lattice edges across each gap of each direction,
    // and the solve's travel along u and v per grid direction.
    const size_t gaps[2] = {size_t(grid.hi[0] - grid.lo[0]), size_t(grid.hi[1] - grid.lo[1])};
    if (gaps[0] == 0 || gaps[1] == 0) return false;
    std::vector<double> sum[2] = {std::vector<double>(gaps[0], 0.0), std::vector<double>(gaps[1], 0.0)};
    std::vector<uint32_t> count[2] = {std::vector<uint32_t>(gaps[0], 0), std::vector<uint32_t>(gaps[1], 0)};
    double travel[2][2] = {{0, 0}, {0, 0}}, drift[2][2] = {{0, 0}, {0, 0}};
    for (const WorkEdge& e : work.edges) {
        if (e.a >= n || e.b >= n) continue;
        Cell ca = grid.coord[e.a], cb = grid.coord[e.b];
        // The quads' diagonals are no lattice edges.
        if (std::abs(ca[0] - cb[0]) + std::abs(ca[1] - cb[1]) != 1) continue;
        const int dir = ca[0] != cb[0] ? 0 : 1;
        uint32_t from = e.a, to = e.b;
        if (ca[size_t(dir)] > cb[size_t(dir)]) {
            std::swap(ca, cb);
            std::swap(from, to);
        }
        const size_t gap = size_t(ca[size_t(dir)] - grid.lo[dir]);
        if (gap >= gaps[dir]) return false;
        sum[dir][gap] += Len(Sub(work.positions[to], work.positions[from]));
        ++count[dir][gap];
        const Vec2d d = Sub(work.outputUV[to], work.outputUV[from]);
        for (int axis = 0; axis < 2; ++axis) {
            travel[dir][axis] += std::fabs(d[size_t(axis)]);
            drift[dir][axis] += d[size_t(axis)];
        }
    }
    std::vector<double> at[2];
    for (int dir = 0; dir < 2; ++dir) {
        at[dir].assign(gaps[dir] + 1, 0.0);
        for (size_t g = 0; g < gaps[dir]; ++g) {
            if (count[dir][g] == 0) return false;
            at[dir][g + 1] = at[dir][g] + sum[dir][g] / count[dir][g];
        }
    }
    // The grid direction the solve laid mostly along u goes along u.
    const int alongU = travel[0][0] * travel[1][1] >= travel[0][1] * travel[1][0] ? 0 : 1;
    const int alongV = 1 - alongU;
    const double signU = drift[alongU][0] < 0 ? -1.0 : 1.0;
    const double signV = drift[alongV][1] < 0 ? -1.0 : 1.0;
    std::vector<Vec2d> lattice(n);
    for (uint32_t v = 0; v < n; ++v) {
        const Cell c = grid.coord[v];
        lattice[v] = {signU * at[alongU][size_t(c[size_t(alongU)] - grid.lo[alongU])],
                      signV * at[alongV][size_t(c[size_t(alongV)] - grid.lo[alongV])]};
    }
    // A lattice that would fold (the solve's own layout mirrored, or an edge
    // of no length) is not used.
    if (CountInvertedTriangles(work, lattice) != 0) return false;
    work.outputUV = std::move(lattice);
    ScaleAndPlaceSolvedIsland(work);
    return true;
}

}  // namespace uv_ops
