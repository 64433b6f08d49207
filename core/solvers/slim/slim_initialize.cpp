// Preparation of the optimiser for one mesh and polygon list: tier choice
// and, for the per-island tiers, one island state per UV island with its
// pins, boundary, regularised rest shape, flip-free start and static pattern.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <span>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "core/base/carried_job.h"
#include "core/compute/compute_cancel.h"
#include "core/compute/compute_progress.h"
#include "core/compute/compute_backend_manager.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/mesh_validation.h"
#include "core/mesh/quad_both_diagonals.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/chunk_team.h"
#include "core/solvers/foldover/foldover_repair.h"
#include "core/solvers/item_lanes.h"
#include "core/solvers/slim/slim_compact_submesh.h"
#include "core/solvers/slim/slim_internal.h"
#include "core/solvers/team_loop.h"
#include "diag/crash_logger.h"
#include "platform/platform_out_of_memory.h"

using namespace slim_detail;

// Regularised rest triangle of corners with 3D points p0, p1, p2.
TempRestTri slim_detail::MakeRestTri(const Eigen::Vector3d p[3], double minHeightRatio) {
    TempRestTri r{};
    const double lc = (p[1] - p[0]).norm(), la = (p[2] - p[1]).norm(), lb = (p[2] - p[0]).norm();
    const double L = std::max({lc, la, lb});
    if (L > 0.0 && std::isfinite(L)) {
        int s = 0, e = 1, o = 2;
        if (lc < 0.25 * L) {
            if (la >= lb) {
                s = 1, e = 2, o = 0;
            } else {
                s = 2, e = 0, o = 1;
            }
        }
        const Eigen::Vector3d base = p[e] - p[s], ev = p[o] - p[s];
        const double B = base.norm();
        const double h = base.cross(ev).norm() / B;
        const double m = std::clamp(minHeightRatio, 1e-12, 0.5) * L * L / B;
        const double H = std::max(h, m);
        if (m > h) r.flags |= 2;
        Eigen::Vector2d q[3];
        q[s] = Eigen::Vector2d(0, 0);
        q[e] = Eigen::Vector2d(B, 0);
        q[o] = Eigen::Vector2d(base.dot(ev) / B, H);
        Eigen::Matrix2d Mx;
        Mx.col(0) = q[1] - q[0];
        Mx.col(1) = q[2] - q[0];
        const Eigen::Matrix2d inv = Mx.inverse();
        r.inv[0] = inv(0, 0);
        r.inv[1] = inv(0, 1);
        r.inv[2] = inv(1, 0);
        r.inv[3] = inv(1, 1);
        r.area = 0.5 * B * H;
        if (!std::isfinite(r.area) || !inv.allFinite()) {
            r.inv[0] = r.inv[3] = 1.0;
            r.inv[1] = r.inv[2] = 0.0;
            r.area = 0.0;
            r.flags |= 1;
        }
    } else {
        r.inv[0] = r.inv[3] = 1.0;
        r.inv[1] = r.inv[2] = 0.0;
        r.area = 0.0;
        r.flags |= 1;
    }
    if (vesk_uv::IsDegenerate3DTri(p[0], p[1], p[2], 0.0)) r.flags |= 4;
    return r;
}

namespace {

// Wedges split where UVs differ by more than this.
constexpr float kWedgeUVTolerance = 1e-4f;

// A wedge's UV as a build of the structure would have read it (the UV of its
// first corner, held in range); a structure built earlier holds older UVs.
Eigen::Vector2d WedgeUV(const SharedMesh& mesh, const HalfEdgeMesh& he, uint32_t w) {
    const uint64_t l = he.wedges[w].seedHalfEdge;
    auto held = [](float x) { return std::isfinite(x) ? std::clamp(x, -1000.0f, 1000.0f) : 0.0f; };
    return Eigen::Vector2d(held(mesh.uvs[2 * l]), held(mesh.uvs[2 * l + 1]));
}

}  // namespace

uint8_t SlimOptimizer::ChooseTier(uint64_t T) const {
    if (params.gpuTier3Enabled && T >= params.gpuTier3MinTriangles &&
        vesk_uv::compute::ComputeBackendManager::Instance().IsGpuReady())
        return 3;
    if (T > params.cpuTier3MinTriangles) return 3;
    return T > params.tier2MinTriangles ? 2 : 1;
}

void SlimOptimizer::Initialize(const SharedMesh& mesh, const std::vector<uint32_t>& polys,
                              const HalfEdgeMesh* welded, std::span<const uint32_t> weldedIslands) {
    repairedStartCount = 0;
    if (CanReuseTopology(mesh, polys) && TryReusePreparation(mesh, polys)) return;

    initialized = false;
    if (computeSession) {
        ReleaseInterop();
        deferReadback = false;
        gpuUVsPending = false;
        gpuTier3Active = false;
        gpuConstraintsDirty = true;
    }
    wedgeLoopOffsets.clear();
    wedgeLoops.clear();
    islands.clear();
    measureMs = 0.0;
    tier3.clear();
    wedgeCount = 0;

    if (mesh.V == 0 || mesh.P == 0 || mesh.uvs.size() < 2ull * mesh.L || !mesh.positions ||
        mesh.positions->size() < 3ull * mesh.V || !mesh.poly_sizes || mesh.poly_sizes->size() < mesh.P ||
        !mesh.loop_verts || mesh.loop_verts->size() < mesh.L)
        return;
    // Every set-up below indexes positions by the loops' vertices.
    if (const std::string bad = vesk_uv::CheckLoopVertices(mesh); !bad.empty()) {
        vesk_uv::diag::CrashLogger::Log(vesk_uv::diag::LogLevel::Warn, "SLIM", "SLIM refused the mesh: %s",
                                        bad.c_str());
        return;
    }

    uint64_t T = 0;
    if (polys.empty()) {
        const int64_t d = int64_t(mesh.L) - 2 * int64_t(mesh.P);
        T = d > 0 ? uint64_t(d) : 0;
    } else {
        for (uint32_t p : polys)
            if (p < mesh.P && (*mesh.poly_sizes)[p] > 2) T += uint64_t((*mesh.poly_sizes)[p] - 2);
    }
    // The slot lists number triangles in 28 bits.
    if (T >= kMaxIslandTriangles) {
        vesk_uv::diag::CrashLogger::Log(vesk_uv::diag::LogLevel::Warn, "SLIM",
                                        "SLIM refused %llu triangles: more than one relax takes",
                                        static_cast<unsigned long long>(T));
        return;
    }
    tier = ChooseTier(T);
    // A preparation of some islands keeps no key for a later one to reuse
    // (nor the key of the preparation it replaced): its caller (a relax in
    // batches) lets it go after one relax, and the key's hashes walk the
    // whole mesh's seams and corners (30-60 ms a batch at four million
    // triangles on a loaded machine, four batches). So does a preparation
    // for one relax.
    const bool someIslands = welded != nullptr && !weldedIslands.empty();
    const bool keyKept = keepReuseKey_ && !someIslands;
    auto storeKey = [&]() {
        if (!keyKept) {
            preparedMeshId = 0;
            preparedPolyCount = preparedLoopCount = preparedVertexCount = 0;
            topologyHashA = topologyHashB = 0;
            preparedPolys.clear();
            return;
        }
        preparedMeshId = mesh.mesh_id;
        preparedPolyCount = mesh.P;
        preparedLoopCount = mesh.L;
        preparedVertexCount = mesh.V;
        ComputeTopologyHashes(mesh, topologyHashA, topologyHashB);
        preparedPolys = polys;
        preparedReflectFlag = params.unmirror;
    };
    if (tier == 3) {
        InitializeTier3Hierarchical(mesh, polys);
        if (initialized) {
            storeKey();
            return;
        }
        // A set-up the job's cancel ended stays unprepared: the island by
        // island one below would first weld the whole selection again (2-4 s
        // on four million triangles before the cancel landed).
        if (vesk_uv::compute::ComputeCancelRequested()) return;
        // The whole-selection tier could not be prepared (this build has
        // none): relax island by island rather than not at all.
        tier = T > params.tier2MinTriangles ? 2 : 1;
    }

    // Half-edge structure: a partial selection below half the mesh is copied
    // into a compact mesh first. Wedges welded to unselected polygons come out
    // marked on both paths, so relaxing any part of an island keeps its welds.
    CompactSubmeshResult compact;
    const SharedMesh* solveMesh = &mesh;
    std::vector<uint32_t> buildList = polys;
    HalfEdgeMesh own;
    bool useCompact = false;
    // Some islands of the caller's structure are prepared from it as they
    // are, so that each is what the whole structure's preparation makes of
    // it; a compact copy would renumber their wedges.
    if (!someIslands && !polys.empty() && 2 * polys.size() < mesh.P) {
        compact = BuildCompactActiveSubmesh(mesh, polys);
        if (compact.mesh.P > 0) {
            useCompact = true;
            solveMesh = &compact.mesh;
            buildList.clear();
        }
    }
    // The caller's structure of the same polygons serves when the UVs split
    // it nowhere: a second one of a large mesh costs as much memory as the
    // caller's, alive beside it while the islands are prepared. Of some of
    // its islands, only theirs need hold (the batches of a relax each looked
    // at the whole mesh's welds: 11.5M half-edges at four million triangles).
    const bool shared = welded != nullptr && !useCompact &&
                        (someIslands ? welded->WeldsHoldUVs(mesh, kWedgeUVTolerance, weldedIslands)
                                     : welded->WeldsHoldUVs(mesh, kWedgeUVTolerance));
    if (!shared) {
        if (someIslands && 2 * polys.size() < mesh.P) {
            // The UVs split the caller's structure: the islands' polygons
            // get one of their own, on a compact copy.
            compact = BuildCompactActiveSubmesh(mesh, polys);
            if (compact.mesh.P > 0) {
                useCompact = true;
                solveMesh = &compact.mesh;
                buildList.clear();
            }
        }
        if (!own.Build(*solveMesh, buildList, true, kWedgeUVTolerance)) return;
        if (useCompact) PinInactiveWeldedBoundaryWedges(mesh, compact, own);
    }
    const HalfEdgeMesh& he = shared ? *welded : own;
    const SharedMesh& sm = *solveMesh;
    wedgeCount = he.wedges.size();
    if (wedgeCount <= 2) return;

    // The islands prepared: all of the structure's, or the caller's few of
    // the shared one, whose wedges alone then list their corners.
    std::vector<uint32_t> prepared;
    std::vector<uint8_t> preparedWedge;
    if (shared && someIslands) {
        preparedWedge.assign(wedgeCount, 0);
        for (uint32_t isl : weldedIslands) {
            if (isl >= he.islandCount) continue;
            prepared.push_back(isl);
            for (uint32_t w : he.GetIslandWedges(isl))
                if (w < wedgeCount) preparedWedge[w] = 1;
        }
    } else {
        prepared.resize(he.islandCount);
        for (uint32_t isl = 0; isl < he.islandCount; ++isl) prepared[isl] = isl;
    }
    wedgeLoopOffsets.assign(wedgeCount + 1, 0);
    for (uint64_t w = 0; w < wedgeCount; ++w)
        wedgeLoopOffsets[w + 1] =
            wedgeLoopOffsets[w] + (preparedWedge.empty() || preparedWedge[w] ? he.wedges[w].cornerCount : 0);
    wedgeLoops.resize(wedgeLoopOffsets[wedgeCount]);
#pragma omp parallel for schedule(static) if (wedgeCount > 16383)
    for (int64_t w = 0; w < static_cast<int64_t>(wedgeCount); ++w) {
        const auto& wd = he.wedges[w];
        const uint32_t corners = wedgeLoopOffsets[w + 1] - wedgeLoopOffsets[w];
        for (uint32_t k = 0; k < corners; ++k) {
            uint32_t loop = he.wedgeCorners[wd.firstCorner + k];
            if (useCompact && loop < compact.loopToSource.size()) loop = compact.loopToSource[loop];
            wedgeLoops[wedgeLoopOffsets[w] + k] = loop;
        }
    }

    // UV-per-3D scale of the selection's wedges' triangles, for collapsed
    // islands. Each triangle's two areas are worked out side by side (one
    // thread took a tenth of a second of it at a million faces); the sums
    // are then added in face and fan order, as one loop over the triangles
    // adds them. A preparation of some islands forms it only where an
    // island asks for it (meshUVTo3DScaleOnDemand_), from the same UVs.
    auto formScale = [&]() -> double {
        const std::vector<float>& P3 = *sm.positions;
        const size_t faceCount = he.faces.size();
        // Fan triangles number fewer than the half-edges (32-bit).
        std::vector<uint32_t> firstTri(faceCount + 1, 0);
        for (size_t f = 0; f < faceCount; ++f) {
            const auto& face = he.faces[f];
            firstTri[f + 1] = firstTri[f] + (face.active && face.halfEdgeCount >= 3 ? face.halfEdgeCount - 2 : 0);
        }
        // Per triangle its UV and 3D areas; a pair that is not finite counts
        // nothing (NaN marks it).
        std::vector<double> areaUV(firstTri[faceCount]), area3D(firstTri[faceCount]);
#pragma omp parallel for schedule(static) if (faceCount > 16383)
        for (int64_t fi = 0; fi < static_cast<int64_t>(faceCount); ++fi) {
            const size_t f = size_t(fi);
            const uint32_t t0 = firstTri[f];
            if (firstTri[f + 1] == t0) continue;
            const auto& face = he.faces[f];
            const uint32_t c = face.firstHalfEdge;
            for (uint32_t k = 1; k + 1 < face.halfEdgeCount; ++k) {
                const uint32_t l[3] = {c, c + k, c + k + 1};
                Eigen::Vector2d u[3];
                Eigen::Vector3d x[3];
                for (int j = 0; j < 3; ++j) {
                    u[j] = Eigen::Vector2d(sm.uvs[2ull * l[j]], sm.uvs[2ull * l[j] + 1]);
                    const int32_t vi = (*sm.loop_verts)[l[j]];
                    x[j] = Eigen::Vector3d(P3[3ull * vi], P3[3ull * vi + 1], P3[3ull * vi + 2]);
                }
                const double ua = 0.5 * std::abs(Cross2(u[1] - u[0], u[2] - u[0]));
                const double xa = 0.5 * (x[1] - x[0]).cross(x[2] - x[0]).norm();
                const bool finite = std::isfinite(ua) && std::isfinite(xa);
                areaUV[t0 + k - 1] = finite ? ua : std::numeric_limits<double>::quiet_NaN();
                area3D[t0 + k - 1] = xa;
            }
        }
        double uvA = 0.0, a3 = 0.0;
        for (size_t t = 0; t < areaUV.size(); ++t) {
            if (std::isnan(areaUV[t])) continue;
            uvA += areaUV[t];
            a3 += area3D[t];
        }
        return (uvA > 0.0 && a3 > 0.0) ? std::sqrt(uvA / a3) : 0.0;
    };
    std::once_flag scaleOnce;
    double scaleFormed = 0.0;
    const std::function<double()> scaleOnDemand = [&] {
        std::call_once(scaleOnce, [&] { scaleFormed = formScale(); });
        return scaleFormed;
    };
    // Ends the demand with the preparation, on every way out.
    struct ScaleDemand {
        SlimOptimizer& opt;
        const double& formed;
        ~ScaleDemand() {
            if (opt.meshUVTo3DScaleOnDemand_ == nullptr) return;
            opt.meshUVTo3DScaleOnDemand_ = nullptr;
            opt.meshUVTo3DScale_ = formed;
        }
    } scaleDemand{*this, scaleFormed};
    if (someIslands)
        meshUVTo3DScaleOnDemand_ = &scaleOnDemand;
    else
        meshUVTo3DScale_ = formScale();

    islands.reserve(prepared.size());
    std::vector<uint32_t> wedgeToVertex(wedgeCount, kNone);
    const bool tier1 = tier == 1;
    const std::vector<float>& P3 = *sm.positions;
    std::FILE* sink = SlimDebugSink(params.debugLog);

    // A job's progress by the faces of the islands prepared; a cancel
    // leaves the solver unprepared, which its caller drops.
    double preparedFaces = 0.0;
    if (preparedWedge.empty())
        preparedFaces = double(he.faces.size());
    else
        for (uint32_t isl : prepared) preparedFaces += double(he.GetIslandFaces(isl).size());
    const double allFaces = std::max<double>(1.0, preparedFaces);
    double facesBefore = 0.0;
    if (!vesk_uv::compute::ReportWorkDone(0.2)) return;
    // Prepares island isl into is; false when it has nothing to relax. Each
    // island writes only its own record and its own wedges' entries of
    // wedgeToVertex, so islands can be prepared side by side.
    auto prepareIsland = [&](uint32_t isl, Island& is) -> bool {
        const std::vector<uint32_t>& iw = he.GetIslandWedges(isl);
        const std::vector<uint32_t>& iface = he.GetIslandFaces(isl);
        if (iw.size() <= 2 || iface.empty()) return false;
        const uint32_t V = static_cast<uint32_t>(iw.size());
        is.vertexWedges = iw;
        is.positions.resize(V);
        is.pinned.assign(V, false);
        is.onBoundary.assign(V, false);
        is.preparationPinned.assign(V, false);
        for (uint32_t k = 0; k < V; ++k) wedgeToVertex[iw[k]] = k;
        for (uint32_t k = 0; k < V; ++k) {
            const uint32_t w = iw[k];
            bool pin = he.wedges[w].weldedToInactive != 0;
            is.preparationPinned[k] = pin;
            if (!pin)
                for (uint32_t j = wedgeLoopOffsets[w]; j < wedgeLoopOffsets[w + 1]; ++j)
                    if (wedgeLoops[j] < mesh.pins.size() && mesh.pins[wedgeLoops[j]] != 0) pin = true;
            is.pinned[k] = pin;
            is.onBoundary[k] = he.wedges[w].onBoundary != 0;
            is.positions[k] = shared ? WedgeUV(mesh, he, w) : Vec2(he.wedges[w].u, he.wedges[w].v);
        }
        Vec2 c = Vec2::Zero();
        for (const Vec2& q : is.positions) c += q;
        is.centre = c / V;

        // Triangles and boundary edges, in face order.
        TriangleSoA& Ts = is.tris;
        std::vector<size_t> coincident;
        uint32_t regularised = 0;
        double totalRest = 0.0;
        auto wedgeVertex = [&](uint32_t heIdx) {
            const uint32_t w = he.halfEdges[heIdx].wedge;
            return (w < wedgeCount) ? wedgeToVertex[w] : kNone;
        };
        // The other cut of each quad a host may cut either way, with the
        // island's vertices of its corners.
        const std::vector<float>& meshPositions = *sm.positions;
        auto otherCut = [&](uint32_t f, std::vector<TempRestTri>& out) {
            const auto& face = he.faces[f];
            const uint32_t first = face.firstHalfEdge;
            if (face.halfEdgeCount != 4 || uint64_t(first) + 4 > he.halfEdges.size()) return;
            int32_t vx[4];
            for (uint32_t k = 0; k < 4; ++k) vx[k] = (*sm.loop_verts)[first + k];
            if (!vesk_uv::QuadSoundUnderBothDiagonals(meshPositions.data(), meshPositions.size(), vx[0], vx[1], vx[2],
                                                      vx[3]))
                return;
            uint32_t o[6];
            vesk_uv::OtherDiagonalTriangles(sm.ChooseCanonicalQuadSplit(f, first), first, o);
            for (int t = 0; t < 2; ++t) {
                Eigen::Vector3d p[3];
                uint32_t v[3];
                for (int j = 0; j < 3; ++j) {
                    v[j] = wedgeVertex(o[3 * t + j]);
                    const int32_t vi = (*sm.loop_verts)[o[3 * t + j]];
                    if (v[j] == kNone || vi < 0 || 3ull * vi + 2 >= P3.size()) return;
                    p[j] = Eigen::Vector3d(P3[3ull * vi], P3[3ull * vi + 1], P3[3ull * vi + 2]);
                }
                if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) return;
                TempRestTri r = MakeRestTri(p, params.minHeightRatio);
                if (r.flags & (1 | 4)) return;
                r.v[0] = v[0];
                r.v[1] = v[1];
                r.v[2] = v[2];
                out.push_back(r);
            }
        };
        auto processFace = [&](uint32_t f, std::vector<TempRestTri>& tris, BoundaryEdges& bnd,
                               std::vector<TempRestTri>& others) {
            const size_t before = tris.size();
            auto side = [&](uint32_t h, uint32_t next) {
                const uint32_t a = wedgeVertex(h), b = wedgeVertex(next);
                if (a != kNone && b != kNone && a != b) bnd.emplace_back(a, b);
            };
            auto tri = [&](uint32_t l0, uint32_t l1, uint32_t l2) {
                const uint32_t v0 = wedgeVertex(l0), v1 = wedgeVertex(l1), v2 = wedgeVertex(l2);
                if (v0 == kNone || v1 == kNone || v2 == kNone || v0 == v1 || v1 == v2 || v0 == v2) return;
                Eigen::Vector3d p[3];
                const uint32_t ls[3] = {l0, l1, l2};
                for (int j = 0; j < 3; ++j) {
                    const int32_t vi = (*sm.loop_verts)[ls[j]];
                    if (vi < 0 || 3ull * vi + 2 >= P3.size()) return;
                    p[j] = Eigen::Vector3d(P3[3ull * vi], P3[3ull * vi + 1], P3[3ull * vi + 2]);
                }
                TempRestTri r = MakeRestTri(p, params.minHeightRatio);
                r.v[0] = v0;
                r.v[1] = v1;
                r.v[2] = v2;
                tris.push_back(r);
            };
            ForEachIslandFace(sm, he, std::span<const uint32_t>(&f, 1), side, tri);
            if (tris.size() - before == 2) {
                // Both cuts' triangles, or none of the other's.
                const size_t had = others.size();
                otherCut(f, others);
                if (others.size() - had != 2) others.resize(had);
            }
        };
        // The rest triangles in face order, in chunks made side by side on
        // a large island. Its tables are then written by the team, which
        // also takes the first touch of their fresh pages (at millions of
        // triangles the kernel's clearing of them on one thread cost more
        // than the set-up's arithmetic); the sums and lists stay serial, in
        // triangle order.
        // A large island's preparation takes a good part of a second on a
        // busy machine: its steps move the bar through the island's share
        // (the rest triangles half of it, by chunks done).
        constexpr int kChunks = 64;
        const bool chunked = !tier1 && iface.size() > 8191;
        std::vector<std::vector<TempRestTri>> ct(chunked ? kChunks : 1), co(ct.size());
        if (!chunked) {
            ct[0].reserve(2 * iface.size());
            for (uint32_t f : iface) processFace(f, ct[0], is.boundaryEdges, co[0]);
        } else {
            std::vector<BoundaryEdges> cb(kChunks);
            plyra::platform::TeamAllocationFailure outOfMemory;
            const vesk_uv::compute::ScopedWorkSpan restShapes(0.0, 0.5);
            vesk_uv::compute::WorkCount chunksDone(kChunks);
            // Every member works for the job: a chunk's report looks for its
            // cancel.
            vesk_uv::JobParallel(0, true, [&] {
#pragma omp for schedule(dynamic, 1)
                for (int ch = 0; ch < kChunks; ++ch) outOfMemory.Run([&] {
                    const size_t lo = iface.size() * ch / kChunks, hi = iface.size() * (ch + 1) / kChunks;
                    // A block for the chunk's triangles (a triangle each; a
                    // quad's second grows it once), not one for every
                    // doubling: the lanes prepare islands side by side on the
                    // heap the frames draw on too.
                    ct[ch].reserve(hi - lo);
                    for (size_t k = lo; k < hi; ++k) processFace(iface[k], ct[ch], cb[ch], co[ch]);
                    (void)chunksDone.Add(1);
                });
            });
            outOfMemory.ThrowIfRanOut();
            for (int ch = 0; ch < kChunks; ++ch)
                is.boundaryEdges.insert(is.boundaryEdges.end(), cb[ch].begin(), cb[ch].end());
        }
        std::vector<size_t> chunkStart(ct.size() + 1, 0);
        for (size_t ch = 0; ch < ct.size(); ++ch) chunkStart[ch + 1] = chunkStart[ch] + ct[ch].size();
        const bool teamTables = chunked && chunkStart.back() >= params.parallelMinTriangles;
        ResizeTriangleTables(Ts, chunkStart.back(), teamTables);
        vesk_uv::ParallelFor(teamTables, int64_t(ct.size()), [&](int64_t ch) {
            size_t t = chunkStart[size_t(ch)];
            for (const TempRestTri& r : ct[size_t(ch)]) {
                Ts.vert0[t] = r.v[0];
                Ts.vert1[t] = r.v[1];
                Ts.vert2[t] = r.v[2];
                Ts.restInv00[t] = r.inv[0];
                Ts.restInv01[t] = r.inv[1];
                Ts.restInv10[t] = r.inv[2];
                Ts.restInv11[t] = r.inv[3];
                Ts.restArea[t] = r.area;
                Ts.degenerate3D[t] = (r.flags & 4) ? 1 : 0;
                ++t;
            }
        });
        {
            size_t t = 0;
            for (const std::vector<TempRestTri>& chunk : ct)
                for (const TempRestTri& r : chunk) {
                    if (r.flags & 1) coincident.push_back(t);
                    if (r.flags & 2) ++regularised;
                    totalRest += r.area;
                    ++t;
                }
        }
        ct.clear();
        const size_t F = Ts.vert0.size();
        if (F == 0) {
            for (uint32_t w : iw) wedgeToVertex[w] = kNone;
            return false;
        }
        const double meanRest = totalRest / double(F);
        for (size_t t = 0; t < F; ++t)
            if (!std::isfinite(Ts.restArea[t]) || Ts.restArea[t] < 1e-10 * meanRest) Ts.degenerate3D[t] = 1;
        is.meanRest = meanRest;
        is.leastFloorableRest = std::numeric_limits<double>::infinity();
        for (size_t t = 0; t < F; ++t)
            if (!Ts.degenerate3D[t]) is.leastFloorableRest = std::min(is.leastFloorableRest, Ts.restArea[t]);
        if (params.restAreaFloor > 0.0) {
            const double least = params.restAreaFloor * meanRest;
            for (size_t t = 0; t < F; ++t)
                if (!Ts.degenerate3D[t]) Ts.restArea[t] = std::max(Ts.restArea[t], least);
        }
        if (params.tailWeightLine > 0.0 && params.tailWeight != 1.0 && params.tailWeight > 0.0) {
            // Each triangle's energy at the island's own scale, from its
            // positions as prepared; the rest areas of those above the line
            // weigh more.
            auto jacobian = [&](size_t t, double (&j)[4]) {
                const Vec2 a = is.positions[Ts.vert1[t]] - is.positions[Ts.vert0[t]];
                const Vec2 b = is.positions[Ts.vert2[t]] - is.positions[Ts.vert0[t]];
                j[0] = a.x() * Ts.restInv00[t] + b.x() * Ts.restInv10[t];
                j[1] = a.x() * Ts.restInv01[t] + b.x() * Ts.restInv11[t];
                j[2] = a.y() * Ts.restInv00[t] + b.y() * Ts.restInv10[t];
                j[3] = a.y() * Ts.restInv01[t] + b.y() * Ts.restInv11[t];
                return 0.5 * std::abs(a.x() * b.y() - a.y() * b.x());
            };
            double uvSum = 0.0;
            for (size_t t = 0; t < F; ++t) {
                if (Ts.degenerate3D[t]) continue;
                double j[4];
                uvSum += jacobian(t, j);
            }
            const double q = uvSum > 0.0 && totalRest > 0.0 ? totalRest / uvSum : 0.0;
            if (q > 0.0 && std::isfinite(q))
                for (size_t t = 0; t < F; ++t) {
                    if (Ts.degenerate3D[t]) continue;
                    double j[4];
                    (void)jacobian(t, j);
                    const double fro = q * (j[0] * j[0] + j[1] * j[1] + j[2] * j[2] + j[3] * j[3]);
                    const double det = q * (j[0] * j[3] - j[1] * j[2]);
                    if (!(det > 0.0)) continue;
                    const double e = fro + fro / (det * det);
                    if (std::isfinite(e) && e > params.tailWeightLine) Ts.restArea[t] *= params.tailWeight;
                }
        }
        if (!coincident.empty()) {
            const size_t N = F - coincident.size();
            const double area = (N > 0 && totalRest > 0.0) ? totalRest / double(N) : 1.0;
            const double s = std::sqrt(4.0 * area / std::sqrt(3.0)), h = s * std::sqrt(3.0) / 2.0;
            for (size_t t : coincident) {
                Ts.restInv00[t] = 1.0 / s;
                Ts.restInv01[t] = -1.0 / (2.0 * h);
                Ts.restInv10[t] = 0.0;
                Ts.restInv11[t] = 1.0 / h;
                Ts.restArea[t] = area;
                totalRest += area;
            }
        }
        if (sink && (regularised > 0 || !coincident.empty()))
            std::fprintf(sink, "[SLIM] island %u: %zu tris, rest-shape regularized=%u coincident=%zu (min_h_ratio=%g)\n",
                         isl, F, regularised, coincident.size(), params.minHeightRatio);

        (void)vesk_uv::compute::ReportWorkDone(0.55);
        {
            // A fresh start's untangle reports inside this part.
            const vesk_uv::compute::ScopedWorkSpan start(0.55, 0.75);
            EnsureBijectiveInitialEmbedding(is, mesh, wedgeLoopOffsets, wedgeLoops);
        }
        (void)vesk_uv::compute::ReportWorkDone(0.75);
        const bool parT = !tier1 && F >= params.parallelMinTriangles;
        double S = 0.0, A = 0.0;
        IslandUVAreas(is, is.positions, parT, S, A);
        // The other quad cuts join once the start is settled: the start
        // lays out the island's own triangles.
        {
            std::vector<TempRestTri> others;
            for (const std::vector<TempRestTri>& chunk : co) others.insert(others.end(), chunk.begin(), chunk.end());
            co.clear();
            if (!others.empty()) AppendOtherCuts(is, others);
        }
        const size_t FAll = Ts.vert0.size();
        double chosen = A;
        if (!params.keepAnchoredLayouts && std::isfinite(S) && S > 1e-7 && S >= 0.05 * A) chosen = S;
        is.restArea3D = totalRest;
        // The area test is relative to the island's extent, so that a small
        // but valid island keeps its own size.
        const double ext = LayoutExtent(is.positions);
        const bool areaOk = std::isfinite(chosen) && chosen > 1e-30 && chosen > 1e-7 * ext * ext;
        is.targetArea = areaOk ? chosen : totalRest;
        const double r = totalRest > 1e-10 ? is.targetArea / totalRest : 1.0;
        const double s = std::sqrt(r);
        for (auto* v : {&Ts.gradX0, &Ts.gradY0, &Ts.stiff00,
                        &Ts.stiff01, &Ts.stiff02, &Ts.stiff11, &Ts.stiff12, &Ts.stiff22})
            ResizeFresh(*v, FAll, parT);
#pragma omp parallel for schedule(static) if (parT)
        for (int64_t t = 0; t < static_cast<int64_t>(FAll); ++t) {
            Ts.restInv00[t] /= s;
            Ts.restInv01[t] /= s;
            Ts.restInv10[t] /= s;
            Ts.restInv11[t] /= s;
            Ts.restArea[t] *= r;
            Ts.gradX0[t] = -(Ts.restInv00[t] + Ts.restInv10[t]);
            Ts.gradY0[t] = -(Ts.restInv01[t] + Ts.restInv11[t]);
            const double gx[3] = {Ts.gradX0[t], Ts.restInv00[t], Ts.restInv10[t]};
            const double gy[3] = {Ts.gradY0[t], Ts.restInv01[t], Ts.restInv11[t]};
            const double a = Ts.restArea[t];
            Ts.stiff00[t] = a * (gx[0] * gx[0] + gy[0] * gy[0]);
            Ts.stiff01[t] = a * (gx[0] * gx[1] + gy[0] * gy[1]);
            Ts.stiff02[t] = a * (gx[0] * gx[2] + gy[0] * gy[2]);
            Ts.stiff11[t] = a * (gx[1] * gx[1] + gy[1] * gy[1]);
            Ts.stiff12[t] = a * (gx[1] * gx[2] + gy[1] * gy[2]);
            Ts.stiff22[t] = a * (gx[2] * gx[2] + gy[2] * gy[2]);
        }
        if (FAll > F) {
            is.otherCutArea.assign(Ts.restArea.begin() + int64_t(F), Ts.restArea.end());
            ArmOtherCuts(is);
        }
        // Anchor: the interior vertex nearest the mean position.
        Vec2 mean = Vec2::Zero();
        for (const Vec2& q : is.positions) mean += q;
        mean /= V;
        bool anyInterior = false;
        for (uint32_t k = 0; k < V; ++k) anyInterior |= !is.onBoundary[k];
        double best = kInf;
        uint32_t anchor = 0;
        for (uint32_t k = 0; k < V; ++k) {
            if (anyInterior && is.onBoundary[k]) continue;
            const double d = (is.positions[k] - mean).squaredNorm();
            if (d < best) {
                best = d;
                anchor = k;
            }
        }
        is.anchorVertexU = is.anchorVertexV = anchor;
        (void)vesk_uv::compute::ReportWorkDone(0.85);
        BuildStaticLaplacianPattern(is, !tier1 && V >= params.parallelMinVertices);
        for (uint32_t w : iw) wedgeToVertex[w] = kNone;
        return true;
    };
    // An island too small for any loop of its preparation to share out
    // (few faces, vertices and triangles) is prepared the same way on any
    // thread: the many small islands of a large mesh are prepared side by
    // side first, where one after the other they held the team idle. The
    // large ones follow in turn, each with the team inside.
    const size_t islandsPrepared = prepared.size();
    std::vector<Island> made(islandsPrepared);
    std::vector<uint8_t> kept(islandsPrepared, 0), done(islandsPrepared, 0);
    std::vector<size_t> small;
    for (size_t k = 0; k < islandsPrepared; ++k) {
        const std::vector<uint32_t>& iface = he.GetIslandFaces(prepared[k]);
        if (iface.size() > 8191 || he.GetIslandWedges(prepared[k]).size() >= params.parallelMinVertices) continue;
        uint64_t triangles = 0;
        for (uint32_t f : iface)
            if (f < he.faces.size() && he.faces[f].halfEdgeCount > 2) triangles += he.faces[f].halfEdgeCount - 2;
        if (triangles < params.parallelMinTriangles) small.push_back(k);
    }
    if (small.size() > 1 && !omp_in_parallel() && omp_get_max_threads() > 1) {
        if (vesk_uv::compute::ComputeCancelRequested()) return;
        plyra::platform::TeamAllocationFailure outOfMemory2;
        // Every member works for the job: an island's reports look for its
        // cancel.
        vesk_uv::JobParallel(0, true, [&] {
#pragma omp for schedule(dynamic, 1)
            for (int64_t j = 0; j < static_cast<int64_t>(small.size()); ++j) outOfMemory2.Run([&] {
                const size_t k = small[size_t(j)];
                // An island's reports are of its own share: the calling
                // thread's span is the whole preparation's.
                const vesk_uv::compute::ScopedWorkSpan none(vesk_uv::compute::WorkSpan{});
                kept[k] = prepareIsland(prepared[k], made[k]) ? 1 : 0;
                done[k] = 1;
            });
        });
        outOfMemory2.ThrowIfRanOut();
    }
    // Several large islands are prepared side by side in lanes, largest
    // first, each with the lane's threads inside: one after the other each
    // held the whole team through the steps it runs on one thread.
    std::vector<size_t> rest;
    for (size_t k = 0; k < islandsPrepared; ++k)
        if (!done[k]) rest.push_back(k);
    const bool inLanes = !tier1 && !omp_in_parallel() && vesk_uv::LeadingTeam() == nullptr && !vesk_uv::InChunk();
    std::stable_sort(rest.begin(), rest.end(), [&](size_t a, size_t b) {
        return he.GetIslandFaces(prepared[a]).size() > he.GetIslandFaces(prepared[b]).size();
    });
    std::vector<uint64_t> restSizes;
    for (size_t k : rest) restSizes.push_back(he.GetIslandFaces(prepared[k]).size());
    const std::vector<int> widths = inLanes ? IslandLaneWidths(restSizes, omp_get_max_threads()) : std::vector<int>{};
    if (!widths.empty()) {
        for (size_t k = 0; k < islandsPrepared; ++k)
            if (done[k]) facesBefore += double(he.GetIslandFaces(prepared[k]).size());
        if (!vesk_uv::compute::ReportWorkDone(0.2 + 0.8 * facesBefore / allFaces)) return;
        const vesk_uv::compute::ScopedWorkSpan share(0.2 + 0.8 * facesBefore / allFaces, 1.0);
        std::vector<double> weights;
        for (size_t k : rest) weights.push_back(double(he.GetIslandFaces(prepared[k]).size()));
        vesk_uv::compute::WorkTally tally(weights);
        vesk_uv::SolveItemsInLanes(
            rest.size(), widths, false,
            [&](size_t j, size_t) {
                const vesk_uv::compute::ScopedWorkSpan island(tally.Item(j));
                kept[rest[j]] = prepareIsland(prepared[rest[j]], made[rest[j]]) ? 1 : 0;
                tally.Done(j);
            },
            [] { return vesk_uv::compute::ComputeCancelRequested(); });
        if (vesk_uv::compute::ComputeCancelRequested()) return;
    } else {
        for (size_t k = 0; k < islandsPrepared; ++k) {
            const double faces = double(he.GetIslandFaces(prepared[k]).size());
            if (!vesk_uv::compute::ReportWorkDone(0.2 + 0.8 * facesBefore / allFaces)) return;
            // The island's own start (an untangle, for a fresh start) reports
            // inside its share.
            const vesk_uv::compute::ScopedWorkSpan share(0.2 + 0.8 * facesBefore / allFaces,
                                                         0.2 + 0.8 * (facesBefore + faces) / allFaces);
            facesBefore += faces;
            if (!done[k]) kept[k] = prepareIsland(prepared[k], made[k]) ? 1 : 0;
        }
    }
    for (size_t k = 0; k < islandsPrepared; ++k)
        if (kept[k]) islands.push_back(std::move(made[k]));
    initialized = !islands.empty();
    storeKey();
}

void SlimOptimizer::InitializeForOneRelax(const SharedMesh& mesh, const std::vector<uint32_t>& polys,
                                          const HalfEdgeMesh* welded, std::span<const uint32_t> weldedIslands) {
    struct Restore {
        bool& flag;
        ~Restore() { flag = true; }
    } restore{keepReuseKey_};
    keepReuseKey_ = false;
    Initialize(mesh, polys, welded, weldedIslands);
}
