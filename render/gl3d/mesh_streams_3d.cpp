// CPU streams of the 3D mesh upload.
#include "render/gl3d/mesh_streams_3d.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "platform/platform_large_buffer.h"
#include "render/polygon_triangulation.h"
#include "render/optional_vector.h"

using plyra::platform::AssignLarge;
using plyra::platform::FirstTouch;
using plyra::platform::TouchByTeamIf;

namespace vesk_uv::render {

// The floats lie in object order, so the index that BuildPolyObjectIndices gives a polygon also
// finds its colour here.
std::vector<float> BuildObjectColorTable(const SharedMesh& mesh) {
    std::vector<float> out;
    // Without objects the corners are still coded as object 0, so the table needs an entry 0 to
    // look up.
    if (mesh.objects.empty()) {
        out.resize(4);
        SharedMesh::AssignDistinctPastelColor(0, out.data());
        return out;
    }
    out.reserve(4 * mesh.objects.size());
    for (const MeshObjectSlice& o : mesh.objects) out.insert(out.end(), o.color.begin(), o.color.end());
    return out;
}

// Each thread folds its own vertices into a private box, and the boxes are then merged. A mesh
// without positions returns the starting box, whose min lies above its max, with a diagonal of 0.
MeshBounds3D ComputeMeshBounds(const SharedMesh& mesh) {
    MeshBounds3D b;
    const float* p = DataOf(mesh.positions);
    // A position array shorter than the vertex count limits the pass: with V = 10 and 24 floats
    // only 8 vertices are read.
    const int64_t V = std::min<int64_t>(mesh.V, int64_t(SizeOf(mesh.positions) / 3));
    if (p == nullptr || V <= 0) return b;
#pragma omp parallel if (V >= kBoundsSerialVerts)
    {
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
#pragma omp for schedule(static)
        for (int64_t v = 0; v < V; ++v)
            for (int a = 0; a < 3; ++a) {
                // The running value has to stay the first argument: std::min and std::max return
                // it when the comparison with a NaN fails, so a NaN coordinate leaves the box as
                // it was.
                lo[a] = std::min(lo[a], p[3 * v + a]);
                hi[a] = std::max(hi[a], p[3 * v + a]);
            }
#pragma omp critical(plyra_mesh_bounds_3d)
        // One thread at a time merges its box. Minimum and maximum do not depend on the order in
        // which the threads arrive, so the result is the same at any thread count.
        for (int a = 0; a < 3; ++a) {
            b.min[a] = std::min(b.min[a], lo[a]);
            b.max[a] = std::max(b.max[a], hi[a]);
        }
    }
    const float dx = b.max[0] - b.min[0], dy = b.max[1] - b.min[1], dz = b.max[2] - b.min[2];
    b.diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    return b;
}

// Callers must test the result for empty before indexing it, and take object 0 then, as
// BuildCornerStreams does.
std::vector<int32_t> BuildPolyObjectIndices(const SharedMesh& mesh) {
    std::vector<int32_t> out;
    if (mesh.objects.size() <= 1 || mesh.P == 0) return out;
    out.assign(mesh.P, 0);
    // Polygons in no object's range keep the 0 assigned above. A range that runs past the mesh is
    // cut: first 8 and count 5 with P = 10 writes polygons 8 and 9 only.
    for (size_t k = 0; k < mesh.objects.size(); ++k) {
        const MeshObjectSlice& o = mesh.objects[k];
        const uint64_t first = o.poly_first;
        const uint64_t end = std::min<uint64_t>(first + o.poly_count, mesh.P);
        for (uint64_t p = first; p < end; ++p) out[p] = int32_t(k);
    }
    return out;
}

// Both streams are indexed by corner and sized by cornerCount, whatever the mesh arrays hold. Each
// polygon writes only its own stretch of corners, so threads working on different polygons need no
// lock.
void BuildCornerStreams(const SharedMesh& mesh, const SelectionState* state, uint32_t cornerCount,
                        std::vector<PosNormVertex>& pn, std::vector<float>& sel) {
    const bool parallel = mesh.P >= kCornerPassSerialPolys;
    // Streams kept from a mesh more than twice as large are let go: the
    // window would otherwise hold a big mesh's streams for the session.
    if (pn.capacity() / 2 > cornerCount) std::vector<PosNormVertex>().swap(pn);
    // Swapping with an empty temporary gives the storage back, which clearing or a smaller
    // assignment would not do. A capacity of 1,000 is let go at 499 corners (500 > 499) and kept
    // at 500.
    if (sel.capacity() / 2 > cornerCount) std::vector<float>().swap(sel);
    // The starting values matter: skipped polygons and corners without a valid vertex keep them,
    // and an early return below leaves them in the whole stream.
    AssignLarge(pn, cornerCount, PosNormVertex{}, TouchByTeamIf(parallel));
    AssignLarge(sel, cornerCount, 0.0f, TouchByTeamIf(parallel));
    const int32_t* sizes = DataOf(mesh.poly_sizes);
    const int32_t* corners = DataOf(mesh.loop_verts);
    const float* positions = DataOf(mesh.positions);
    const uint64_t floatCount = SizeOf(mesh.positions);
    const uint64_t cornerArray = SizeOf(mesh.loop_verts);
    if (sizes == nullptr || corners == nullptr) return;
    const float* normals = DataOf(mesh.loop_normals);
    // The corner normals are read below without a bounds test, so they count only when there are
    // three floats for every corner of the stream.
    const bool haveCornerNormals = normals != nullptr && SizeOf(mesh.loop_normals) >= 3ull * cornerCount;
    // A cache whose size differs from the polygon count cannot be matched to this mesh's polygons,
    // so the normals are computed instead.
    const bool haveNormals = state != nullptr && state->poly_normals.size() == mesh.P;
    const std::vector<int32_t> objects = BuildPolyObjectIndices(mesh);
    // Corners are read from loop_verts and written to the streams under the same index, so the
    // smaller of the two sizes bounds both.
    const uint64_t cornerEnd = std::min<uint64_t>(cornerCount, cornerArray);
    const int64_t P = int64_t(std::min<uint64_t>(mesh.P, SizeOf(mesh.poly_sizes)));
    // One polygon's corners.
    auto fill = [&](uint32_t p, uint64_t b) {
        const int32_t n = sizes[p];
        // A polygon that does not fit is left out whole rather than cut. With cornerEnd = 10, a
        // quad starting at corner 7 needs 11 corners and is skipped.
        if (n < 3 || b + uint64_t(n) > cornerEnd) return;
        float nx, ny, nz;
        if (haveNormals) {
            nx = state->poly_normals[p].x;
            ny = state->poly_normals[p].y;
            nz = state->poly_normals[p].z;
        } else {
            ComputePolygonNewellNormal3D(positions, floatCount, corners, uint32_t(b), n, nx, ny, nz);
        }
        // The code is doubled to keep its lowest bit free for the selected flag that
        // UpdateSelection sets later: object 3 gives 6 here, and 7 once selected.
        const float code = objects.empty() ? 0.0f : float(2 * objects[p]);
        for (uint64_t j = b; j < b + uint64_t(n); ++j) {
            PosNormVertex& r = pn[j];
            const int32_t v = corners[j];
            // A corner with an invalid vertex keeps position zero but still gets a normal and a
            // code below.
            if (positions != nullptr && v >= 0 && 3ull * uint64_t(v) + 2 < floatCount) {
                r.px = positions[3 * size_t(v)];
                r.py = positions[3 * size_t(v) + 1];
                r.pz = positions[3 * size_t(v) + 2];
            }
            // The polygon normal goes in first as the fallback, and the corner's own normal
            // replaces it only when it can be normalised.
            r.nx = nx;
            r.ny = ny;
            r.nz = nz;
            if (haveCornerNormals) {
                const float* c = normals + 3 * size_t(j);
                const float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                // The test also fails for a NaN length, so a damaged corner normal leaves the
                // polygon normal in place.
                if (len > 1e-12f) {
                    r.nx = c[0] / len;
                    r.ny = c[1] / len;
                    r.nz = c[2] / len;
                }
            }
            sel[j] = code;
        }
    };
    // The polygons' first corners are running sums of their sizes (as the
    // shared triangles number them): each thread sums its own range first,
    // then starts from the sum of the ranges before it, without a table of
    // first corners.
    const int threads = parallel ? std::max(omp_get_max_threads(), 1) : 1;
    // Slot t + 1 receives the corner count of thread t's range. The vector is sized for the team
    // asked for, which is the largest that can write to it.
    std::vector<uint64_t> rangeCorners(size_t(threads) + 1, 0);
#pragma omp parallel num_threads(threads) if (parallel)
    {
        // The team can be smaller than requested, so the split uses its real size. Ten polygons on
        // four threads give the bounds 0, 2, 5, 7 and 10, without a gap or an overlap.
        const int parts = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const int64_t p0 = P * t / parts, p1 = P * (t + 1) / parts;
        uint64_t c = 0;
        // This sum must count exactly what the second pass advances by, or every later range would
        // start at the wrong corner.
        for (int64_t p = p0; p < p1; ++p) c += sizes[p] > 0 ? uint64_t(sizes[p]) : 0;
        rangeCorners[size_t(t) + 1] = c;
#pragma omp barrier
        uint64_t b = 0;
        // The barrier above makes sure that every lower range has its sum. With sizes 4, 3, 4, 4
        // on two threads, thread 0 stores 7, so thread 1 starts its first polygon at corner 7.
        for (int k = 0; k < t; ++k) b += rangeCorners[size_t(k) + 1];
        for (int64_t p = p0; p < p1; ++p) {
            fill(uint32_t(p), b);
            // The start moves on even when fill skipped the polygon, since its corners still take
            // up places in the numbering. Zero and negative sizes take none, as in the first pass.
            if (sizes[p] > 0) b += uint64_t(sizes[p]);
        }
    }
}

namespace {

// The meshlet records of T triangles and their first triangles, spheres
// left to `fillSpheres`.
template <class FillSpheres>
void BuildPlainMeshletsWith(uint32_t T, std::vector<MeshletCullBounds>& bounds, std::vector<uint32_t>& firstTris,
                            const FillSpheres& fillSpheres) {
    // Both lists are emptied before the size test, so a mesh below the limit does not keep the
    // meshlets of an earlier one.
    bounds.clear();
    firstTris.clear();
    if (T < kCullMinTriangles) return;
    std::vector<MaterialMeshletRange> ranges;
    BuildMaterialGroupedMeshlets({MaterialTriRange{0, 0, T}}, ranges, bounds);
    // The callback works on `bounds` through a reference its caller captured, so it can run only
    // after the records exist.
    fillSpheres();
    firstTris.resize(bounds.size());
    for (size_t i = 0; i < bounds.size(); ++i) firstTris[i] = bounds[i].start_tri_offset;
}

}  // namespace

void BuildPlainMeshlets(const std::vector<TriGpuRestData>& rest, const std::vector<PosNormVertex>& pn,
                        std::vector<MeshletCullBounds>& bounds, std::vector<uint32_t>& firstTris) {
    const uint32_t T = uint32_t(rest.size());
    BuildPlainMeshletsWith(T, bounds, firstTris, [&] {
        // The stride is counted in floats: 24 / 4 = 6 from one corner's px to the next, which
        // steps over the normals.
        FillMeshletSpheres(bounds, rest.data(), T, &pn.data()->px, pn.size(), sizeof(PosNormVertex) / sizeof(float));
    });
}

void BuildPlainMeshlets(const std::vector<TriGpuRestData>& rest, const SharedMesh& mesh, uint32_t cornerCount,
                        std::vector<MeshletCullBounds>& bounds, std::vector<uint32_t>& firstTris) {
    const uint32_t T = uint32_t(rest.size());
    BuildPlainMeshletsWith(T, bounds, firstTris, [&] {
        // The corner count is cut to the corner array, because positions are found here through
        // loop_verts and not in a finished stream.
        FillMeshletSpheresOfVertices(bounds, rest.data(), T, DataOf(mesh.positions), SizeOf(mesh.positions),
                                     DataOf(mesh.loop_verts), std::min<uint64_t>(cornerCount, SizeOf(mesh.loop_verts)));
    });
}

namespace {

// Sums each vertex's corner normals over its row of `state`'s vertex-to-corner
// map. The rows, ascending, must hold each of the n corners once, in the row
// of its own vertex: then every sum adds the same terms in the same order as
// the serial pass over the corners. False, with normals left partly written,
// when the rows do not (a stale or damaged state).
bool GatherWireNormals(const SelectionState& state, const int32_t* corners, uint64_t n,
                       const std::vector<PosNormVertex>& pn, std::vector<PosNormVertex>& out) {
    const int64_t V = int64_t(out.size());
    if (state.vert_loop_offsets.size() != size_t(V) + 1 || state.vert_loops.size() != n) return false;
    const uint32_t* off = state.vert_loop_offsets.data();
    const uint32_t* rows = state.vert_loops.data();
    // With n row entries in all, the tests in the loop prove full cover: an ascending row cannot
    // repeat a corner, and a corner is accepted only in its own vertex's row. So n accepted
    // entries are n different corners.
    if (off[0] != 0 || off[V] != n) return false;
    int ok = 1;
#pragma omp parallel for schedule(static) reduction(&& : ok)
    for (int64_t v = 0; v < V; ++v) {
        const uint32_t b = off[v], e = off[v + 1];
        if (e < b) {
            // A parallel for cannot be left early, so a bad row only clears the flag and the
            // remaining vertices are still visited.
            ok = 0;
            continue;
        }
        float x = 0.0f, y = 0.0f, z = 0.0f;
        for (uint32_t k = b; k < e; ++k) {
            const uint32_t j = rows[k];
            if (j >= n || corners[j] != int32_t(v) || (k > b && j <= rows[k - 1])) {
                ok = 0;
                break;
            }
            x += pn[j].nx;
            y += pn[j].ny;
            z += pn[j].nz;
        }
        out[size_t(v)].nx = x;
        out[size_t(v)].ny = y;
        out[size_t(v)].nz = z;
    }
    return ok != 0;
}

}  // namespace

// Positions come first, then the normals are summed, by vertex rows on the team or by corners on
// one thread, and last they are normalised. Both ways of summing must keep corner order, since
// float addition gives other bits in another order.
std::vector<PosNormVertex> BuildWirePositions(const SharedMesh& mesh, const std::vector<PosNormVertex>& pn,
                                              const SelectionState* state) {
    std::vector<PosNormVertex> out;
    const float* positions = DataOf(mesh.positions);
    const uint64_t floatCount = SizeOf(mesh.positions);
    const uint32_t V = mesh.V;
    if (positions == nullptr || V == 0) return out;
    const bool parallel = V >= kBoundsSerialVerts;
    AssignLarge(out, V, PosNormVertex{}, TouchByTeamIf(parallel));
    // Vertices past the end of the position array keep a zero position, yet still have a record,
    // so that edge indices below V stay valid.
    const int64_t withPosition = int64_t(std::min<uint64_t>(V, floatCount / 3));
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t v = 0; v < withPosition; ++v) {
        out[size_t(v)].px = positions[3 * v];
        out[size_t(v)].py = positions[3 * v + 1];
        out[size_t(v)].pz = positions[3 * v + 2];
    }
    const int32_t* corners = DataOf(mesh.loop_verts);
    const uint64_t n = std::min<uint64_t>(pn.size(), SizeOf(mesh.loop_verts));
    // Small meshes take the serial pass even with a state at hand.
    const bool gathered =
        parallel && state != nullptr && corners != nullptr && GatherWireNormals(*state, corners, n, pn, out);
    if (!gathered) {
        // A failed gather may have left sums in some records, and adding on top of them would
        // count corners twice.
        for (PosNormVertex& r : out) r.nx = r.ny = r.nz = 0.0f;
        // This pass stays on one thread: corners of different polygons share vertices, so parallel
        // additions would collide.
        for (uint64_t j = 0; j < n; ++j) {
            const int32_t v = corners[j];
            if (v < 0 || uint32_t(v) >= V) continue;
            out[size_t(v)].nx += pn[j].nx;
            out[size_t(v)].ny += pn[j].ny;
            out[size_t(v)].nz += pn[j].nz;
        }
    }
    const int64_t Vn = int64_t(V);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t v = 0; v < Vn; ++v) {
        PosNormVertex& r = out[size_t(v)];
        const float len = std::sqrt(r.nx * r.nx + r.ny * r.ny + r.nz * r.nz);
        // Normals that cancel out, or a vertex without corners, leave a sum too short to divide
        // by, and it is kept as it is. Three normals along x, y and z sum to length 1.732 and
        // become 0.577 on each axis.
        if (len > 1e-8f) {
            r.nx /= len;
            r.ny /= len;
            r.nz /= len;
        }
    }
    return out;
}

float ComputeMeanEdgeLength(const SharedMesh& mesh, float diagonal) {
    // The fallback is set first and returned by every path that measures no edge: a diagonal of 10
    // gives 0.2, and a diagonal of 0 gives 1e-4.
    float mean = std::max(0.02f * diagonal, 1e-4f);
    const int32_t* edges = DataOf(mesh.edges);
    const float* positions = DataOf(mesh.positions);
    const uint64_t floatCount = SizeOf(mesh.positions);
    const uint64_t E = mesh.E;
    if (E == 0 || edges == nullptr || SizeOf(mesh.edges) < 2 * E || positions == nullptr) return mean;
    // The division rounds down, so the sample is largest just before the stride reaches 2: 131,071
    // edges are all read. A million edges give stride 15 and 66,667 samples.
    const uint64_t stride = std::max<uint64_t>(1, E / 65536);
    double sum = 0.0;
    uint64_t counted = 0;
    for (uint64_t e = 0; e < E; e += stride) {
        const int32_t a = edges[2 * e], b = edges[2 * e + 1];
        if (a < 0 || b < 0 || 3ull * uint64_t(a) + 2 >= floatCount || 3ull * uint64_t(b) + 2 >= floatCount) continue;
        const float* pa = positions + 3 * size_t(a);
        const float* pb = positions + 3 * size_t(b);
        const float dx = pb[0] - pa[0], dy = pb[1] - pa[1], dz = pb[2] - pa[2];
        const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Edges of no length and non-finite ones are left out of both the sum and the count, so a
        // single bad position cannot spoil the mean.
        if (std::isfinite(len) && len > 1e-8f) {
            sum += double(len);
            ++counted;
        }
    }
    if (counted > 0) mean = float(sum / double(counted));
    return mean;
}

EdgeStreams BuildEdgeStreams(const SharedMesh& mesh, const MeshBounds3D& bounds) {
    EdgeStreams s;
    const int32_t* edges = DataOf(mesh.edges);
    const uint64_t E = mesh.E;
    const uint32_t V = mesh.V;
    if (E == 0 || edges == nullptr || SizeOf(mesh.edges) < 2 * E) return s;
    // The signs are tested before the cast to unsigned. The same test serves both index streams,
    // so they leave out the same kinds of edge.
    auto valid = [&](uint64_t e) {
        const int32_t a = edges[2 * e], b = edges[2 * e + 1];
        return a >= 0 && b >= 0 && uint32_t(std::max(a, b)) < V;
    };
    const float* positions = DataOf(mesh.positions);
    const uint64_t floatCount = SizeOf(mesh.positions);

    // Cell order is a counting sort in two passes: count the edges of each cell per thread, then
    // write each edge to its reserved slot. Without positions there are no cells, so the edges
    // stay in mesh order without chunks.
    if (E >= kEdgeCellOrderMinEdges && positions != nullptr) {
        float scale[3];
        // The floor of 1e-5 avoids a division by zero on a flat mesh. For an axis from 0 to 12 the
        // scale is 0.5: a midpoint at 7 gives 3.5 and cell 3, and one at 12 gives 6, clamped to
        // cell 5.
        for (int a = 0; a < 3; ++a) scale[a] = 6.0f / std::max(bounds.max[a] - bounds.min[a], 1e-5f);
        const int threads = std::max(omp_get_max_threads(), 1);
        // The 216 cells, numbered 0 to 215, fit a byte and leave 0xFF free as the mark for edges
        // left out.
        constexpr int kCells = kEdgeGridCells * kEdgeGridCells * kEdgeGridCells;
        std::vector<uint8_t> cell(E, 0xFF);  // 0xFF: left out
        std::vector<uint32_t> hist(size_t(threads) * kCells, 0);
        auto pos = [&](int32_t v, int a) {
            return 3ull * uint64_t(v) + 2 < floatCount ? positions[3 * size_t(v) + size_t(a)] : 0.0f;
        };
        const int64_t En = int64_t(E);
#pragma omp parallel num_threads(threads)
        {
            // Each thread counts in its own row of 216 cells, so the increments need no atomics.
            uint32_t* h = hist.data() + size_t(omp_get_thread_num()) * kCells;
#pragma omp for schedule(static)
            for (int64_t e = 0; e < En; ++e) {
                if (!valid(uint64_t(e))) continue;
                const int32_t a = edges[2 * e], b = edges[2 * e + 1];
                int c[3];
                for (int k = 0; k < 3; ++k) {
                    // Clamped while still a float: converting a NaN or an
                    // infinite cell coordinate to int is undefined (INT_MIN
                    // on x86) and would index outside the histogram.
                    const float m = (pos(a, k) + pos(b, k)) * 0.5f;
                    const float f = (m - bounds.min[k]) * scale[k];
                    c[k] = f >= 0.0f ? int(std::min(f, 5.0f)) : 0;
                }
                // x runs fastest: cell (3, 1, 2) is 3 + 6 + 72 = 81.
                const int id = c[0] + 6 * c[1] + 36 * c[2];
                cell[size_t(e)] = uint8_t(id);
                ++h[id];
            }
        }
        // Cell starts, then each thread's share after the lower threads'.
        std::vector<uint32_t> cursor(size_t(threads) * kCells);
        std::vector<uint32_t> start(kCells + 1, 0), count(kCells, 0);
        for (int id = 0; id < kCells; ++id) {
            uint32_t run = start[size_t(id)];
            // If threads 0 and 1 counted 3 and 2 edges in cell 0, their cursors are 0 and 3, and
            // cell 1 starts at 5. Lower threads hold lower edge numbers, which keeps mesh order
            // within a cell.
            for (int t = 0; t < threads; ++t) {
                cursor[size_t(t) * kCells + size_t(id)] = run;
                run += hist[size_t(t) * kCells + size_t(id)];
            }
            count[size_t(id)] = run - start[size_t(id)];
            start[size_t(id) + 1] = run;
        }
        const uint32_t kept = start[kCells];
        // Every kept edge is written below: the team faults the fresh pages in.
        AssignLarge(s.indices, 2 * size_t(kept), 0u, FirstTouch::Team);
#pragma omp parallel num_threads(threads)
        {
            // The cursors fit only the edges this thread counted. Both passes therefore need the
            // same static schedule, edge count and team size; another split would write into a
            // neighbour's slots.
            uint32_t* cur = cursor.data() + size_t(omp_get_thread_num()) * kCells;
#pragma omp for schedule(static)
            for (int64_t e = 0; e < En; ++e) {
                const uint8_t id = cell[size_t(e)];
                if (id == 0xFF) continue;
                const uint32_t at = cur[id]++;
                s.indices[2 * size_t(at)] = uint32_t(edges[2 * e]);
                s.indices[2 * size_t(at) + 1] = uint32_t(edges[2 * e + 1]);
            }
        }
        for (int id = 0; id < kCells; ++id)
            if (count[size_t(id)] > 0) {
                WireEdgeChunk ch;
                // Cell starts count edges and chunks count indices, hence the factor 2. Empty
                // cells get no chunk.
                ch.firstIndex = 2 * start[size_t(id)];
                ch.indexCount = 2 * count[size_t(id)];
                s.chunks.push_back(ch);
            }
        const int64_t chunkCount = int64_t(s.chunks.size());
#pragma omp parallel for schedule(dynamic, 1)
        // Cells can hold very different numbers of edges, so the threads take them one at a time.
        for (int64_t c = 0; c < chunkCount; ++c) {
            WireEdgeChunk& ch = s.chunks[size_t(c)];
            for (uint32_t i = ch.firstIndex; i < ch.firstIndex + ch.indexCount; ++i) {
                const uint32_t v = s.indices[i];
                // A vertex below V can still lack a position, and it must not widen the box. As
                // edges were sorted by midpoint but the box takes both end points, boxes of
                // neighbouring cells can overlap.
                if (3ull * v + 2 >= floatCount) continue;
                const float* p = positions + 3 * size_t(v);
                ch.minX = std::min(ch.minX, p[0]);
                ch.minY = std::min(ch.minY, p[1]);
                ch.minZ = std::min(ch.minZ, p[2]);
                ch.maxX = std::max(ch.maxX, p[0]);
                ch.maxY = std::max(ch.maxY, p[1]);
                ch.maxZ = std::max(ch.maxZ, p[2]);
            }
        }
    } else {
        s.indices.reserve(2 * E);
        for (uint64_t e = 0; e < E; ++e)
            if (valid(e)) {
                s.indices.push_back(uint32_t(edges[2 * e]));
                s.indices.push_back(uint32_t(edges[2 * e + 1]));
            }
    }
    if (E >= kEdgeDecimateMinEdges) {
        // The decimated stream is picked from the mesh's edge table and not from the cell order,
        // so it has no chunks. Of 1,000,001 edges it visits 0, 4, 8 and so on to 1,000,000, and an
        // invalid one is dropped without a substitute.
        s.decimated.reserve(2 * (E / 4 + 1));
        for (uint64_t e = 0; e < E; e += 4)
            if (valid(e)) {
                s.decimated.push_back(uint32_t(edges[2 * e]));
                s.decimated.push_back(uint32_t(edges[2 * e + 1]));
            }
    }
    return s;
}

}  // namespace vesk_uv::render
