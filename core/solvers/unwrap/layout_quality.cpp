#include "core/solvers/unwrap/layout_quality.h"

#include <cmath>
#include <vector>

#include "core/base/carried_job.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/island_walks.h"
#include "core/mesh/shared_mesh.h"
#include "core/solvers/unwrap/face_runs.h"
#include "core/solvers/unwrap/island_triangles.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

void AddTriangleAreas(const SharedMesh& mesh, const HalfEdgeMesh& hem, std::span<const uint32_t> faces,
                      std::vector<double>& area3, std::vector<double>& areaUv, std::vector<uint32_t>* faceOf) {
    ForEachReadableTriangle(mesh, hem, faces, [&](const double (&p)[3][3], const double (&t)[3][2], uint32_t a) {
        double e1[3], e2[3];
        const double a3 = SidesAndArea3D(p, e1, e2);
        const double au =
            0.5 * std::fabs((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]));
        if (!std::isfinite(a3) || !std::isfinite(au)) return;
        area3.push_back(a3);
        areaUv.push_back(au);
        if (faceOf) faceOf->push_back(a < hem.halfEdges.size() ? hem.halfEdges[a].face : HalfEdgeMesh::INVALID_INDEX);
    });
}

void IslandTriangleAreas(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, std::vector<double>& area3,
                         std::vector<double>& areaUv, std::vector<uint32_t>* faceOf) {
    area3.clear();
    areaUv.clear();
    if (faceOf) faceOf->clear();
    if (!mesh.positions || !mesh.loop_verts) return;
    const std::vector<uint32_t>& faces = hem.GetIslandFaces(island);
    const size_t runs = FaceRuns(faces.size());
    std::vector<std::vector<double>> run3(runs), runUv(runs);
    std::vector<std::vector<uint32_t>> runFace(faceOf ? runs : 0);
    EachFaceRun(runs, [&](size_t r) {
        std::vector<double>& to3 = runs == 1 ? area3 : run3[r];
        std::vector<double>& toUv = runs == 1 ? areaUv : runUv[r];
        std::vector<uint32_t>* toFace = !faceOf ? nullptr : runs == 1 ? faceOf : &runFace[r];
        AddTriangleAreas(mesh, hem, FaceRun(faces, runs, r), to3, toUv, toFace);
    });
    if (runs == 1) return;
    for (size_t r = 0; r < runs; ++r) {
        area3.insert(area3.end(), run3[r].begin(), run3[r].end());
        areaUv.insert(areaUv.end(), runUv[r].begin(), runUv[r].end());
        if (faceOf) faceOf->insert(faceOf->end(), runFace[r].begin(), runFace[r].end());
    }
}

CrushedAreas SumCrushedArea(const std::vector<double>& area3, const std::vector<double>& areaUv, double ratio) {
    CrushedAreas out;
    for (double x : area3) out.area3D += x;
    for (double x : areaUv) out.areaUv += x;
    if (!(out.area3D > 0.0) || !(out.areaUv > 0.0)) return out;
    for (size_t t = 0; t < area3.size() && t < areaUv.size(); ++t)
        if (CrushedShare(area3[t] / out.area3D, areaUv[t] / out.areaUv, ratio)) out.crushed3D += area3[t];
    return out;
}

namespace {

// The figures from every island's triangle areas and bent quads, summed in
// island order, so that none depends on the thread count.
LayoutQuality SumLayoutQuality(const std::vector<std::vector<double>>& area3,
                               const std::vector<std::vector<double>>& areaUv, const std::vector<uint32_t>& bent) {
    LayoutQuality q;
    const uint32_t I = uint32_t(area3.size());
    double sum3 = 0.0, sumUv = 0.0;
    for (uint32_t i = 0; i < I; ++i) {
        for (double a : area3[i]) sum3 += a;
        for (double a : areaUv[i]) sumUv += a;
        q.bentQuads += bent[i];
    }
    if (!(sum3 > 0.0) || !(sumUv > 0.0)) return q;
    double crushed = 0.0;
    for (uint32_t i = 0; i < I; ++i) {
        double own = 0.0;
        for (size_t t = 0; t < area3[i].size(); ++t)
            if (CrushedShare(area3[i][t] / sum3, areaUv[i][t] / sumUv, kCrushedRatio)) own += area3[i][t];
        crushed += own;
        if (own > 1e-3 * sum3) ++q.crushedIslands;
    }
    q.crushedAreaShare = crushed / sum3;
    return q;
}

}  // namespace

LayoutQuality MeasureLayoutQuality(const SharedMesh& mesh, const HalfEdgeMesh& hem) {
    if (!mesh.positions || !mesh.loop_verts) return {};
    const uint32_t I = hem.islandCount;
    // Per island its triangles' 3D and UV areas, side by side.
    std::vector<std::vector<double>> area3(I), areaUv(I);
    std::vector<uint32_t> bent(I, 0);
    plyra::platform::TeamAllocationFailure outOfMemory2;
#pragma omp parallel for schedule(dynamic, 1) if (I > 1)
    for (int64_t ii = 0; ii < int64_t(I); ++ii) outOfMemory2.Run([&] {
        const uint32_t i = uint32_t(ii);
        IslandTriangleAreas(mesh, hem, i, area3[i], areaUv[i]);
        bent[i] = FindBentQuads(mesh, hem, hem.GetIslandFaces(i));
    });
    outOfMemory2.ThrowIfRanOut();
    return SumLayoutQuality(area3, areaUv, bent);
}

HandedBackVerdict JudgeHandedBackLayout(const SharedMesh& mesh, const HalfEdgeMesh& hem) {
    HandedBackVerdict out;
    if (!mesh.positions || !mesh.loop_verts) return out;
    const uint32_t I = hem.islandCount;
    // Each island's check hands out its triangles' areas on its walk, and
    // its bent quads are the check's own count.
    std::vector<std::vector<double>> area3(I), areaUv(I);
    std::vector<uint32_t> bent(I, 0);
    std::vector<uint8_t> bad(I, 0);
    // The checks look for the job's cancel: every member works for it.
    // Each island's check moves the calling thread's span by its faces, a
    // large one through its runs (at four million triangles the largest
    // island's check alone takes a good part of a second on a busy machine).
    std::vector<double> faces(I);
    for (uint32_t i = 0; i < I; ++i) faces[i] = double(hem.GetIslandFaces(i).size());
    compute::WorkTally tally(faces);
    plyra::platform::TeamAllocationFailure outOfMemory;
    JobParallel(0, I > 1, [&] {
#pragma omp for schedule(dynamic, 1)
        for (int64_t ii = 0; ii < int64_t(I); ++ii) outOfMemory.Run([&] {
            const uint32_t i = uint32_t(ii);
            TriangleAreas areas;
            const compute::ScopedWorkSpan item(tally.Item(i));
            const StoredIslandVerdict v =
                CheckStoredIsland(mesh, hem, i, false, 0.0, &areas, StoredCheckReports::OnSpan);
            tally.Done(i);
            bad[i] = !v.Valid();
            bent[i] = v.bentQuads;
            area3[i] = std::move(areas.area3);
            areaUv[i] = std::move(areas.areaUv);
        });
    });
    outOfMemory.ThrowIfRanOut();
    for (uint8_t b : bad) out.invalidIslands += b;
    out.quality = SumLayoutQuality(area3, areaUv, bent);
    return out;
}

}  // namespace vesk_uv
