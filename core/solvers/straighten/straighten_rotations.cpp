// Initial rotations of the grid solve: the backbone's heading spread
// harmonically over the island (each triangle turned back by its local
// heading), or, when that leaves too many triangles inverted, triangles
// unfolded rigidly from the backbone breadth-first.

#include <deque>

#include "core/solvers/straighten/straighten_solve_state.h"

namespace uv_ops {

namespace {

// Gives the ARAP solve a starting rotation per triangle and a first layout for its local step to
// measure. The heading field is tried first and may decline, in which case triangles are unfolded
// from the backbone; both routes fill mainRot in the shared GridSolveState and finish with a
// global step into outputUV. The driver must therefore have set the pins, tried the factorisations
// and sized the rotation lists beforehand. Unfolding starts from the backbone at its pinned
// positions and hangs triangles edge to edge through a queue, noting the turn each one needs.
void SeedRotationsByUnfolding(GridSolveState& st) {
    const IslandWorkMesh& mesh = st.mesh;
    const std::vector<uint32_t>& bb = st.plan.backbone;
    std::vector<Vec2d> placed(mesh.vertexCount, Vec2d{0, 0});
    std::vector<uint8_t> isPlaced(mesh.vertexCount, 0);
    std::vector<uint8_t> visited(mesh.triangles.size(), 0);
    std::deque<uint32_t> queue;
    for (size_t i = 0; i < bb.size() && i < st.pins.backboneLayout.size(); ++i) {
        placed[bb[i]] = st.pins.backboneLayout[i];
        isPlaced[bb[i]] = 1;
    }
    auto unfold = [&](uint32_t q, uint32_t x, uint32_t y) {
        const WorkTri& t = mesh.triangles[q];
        int cx = -1, cy = -1, cz = -1;
        for (int c = 0; c < 3; ++c) {
            if (t.v[c] == x && cx < 0) cx = c;
            else if (t.v[c] == y && cy < 0) cy = c;
            else cz = c;
        }
        if (cx < 0 || cy < 0 || cz < 0) return;
        if (t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[0] == t.v[2]) return;
        const Vec2d U = Sub(placed[y], placed[x]);
        const Vec2d V = Sub(t.rest[size_t(cy)], t.rest[size_t(cx)]);
        if (!(Len(U) > 1e-12 && Len(V) > 1e-12)) return;
        // The turn carries the rest edge x-y onto its placed direction: a rest edge along (1, 0)
        // whose placed copy runs along (0, 2) gives 90 degrees. Lengths are not matched, so rest
        // shapes are turned but not stretched.
        const double alpha = std::atan2(U[1], U[0]) - std::atan2(V[1], V[0]);
        const Rot2 R = RotationBy(alpha);
        st.mainRot[q] = R;
        const uint32_t z = t.v[size_t(cz)];
        // A corner reached earlier keeps its first position, so where the unfolding meets itself a
        // triangle still gets a rotation but moves nothing.
        if (!isPlaced[z]) {
            const Vec2d r = Apply(R, Sub(t.rest[size_t(cz)], t.rest[size_t(cx)]));
            placed[z] = {placed[x][0] + r[0], placed[x][1] + r[1]};
            isPlaced[z] = 1;
        }
        // Marked on success alone, so a triangle refused over one too short edge can still be
        // entered across another.
        visited[q] = 1;
        queue.push_back(q);
    };
    auto unfoldAcross = [&](uint32_t x, uint32_t y) {
        const int32_t e = mesh.FindEdge(x, y);
        if (e < 0) return;
        for (uint32_t q : mesh.edges[size_t(e)].triangles)
            if (!visited[q]) unfold(q, x, y);
    };
    for (size_t i = 1; i < bb.size(); ++i) unfoldAcross(bb[i - 1], bb[i]);
    while (!queue.empty()) {
        const uint32_t q = queue.front();
        queue.pop_front();
        const WorkTri& t = mesh.triangles[q];
        for (int k = 0; k < 3; ++k) unfoldAcross(t.v[size_t(k)], t.v[size_t((k + 1) % 3)]);
    }
}

// The angle-field path; false when it is abandoned.
bool AngleFieldRotations(GridSolveState& st) {
    IslandWorkMesh& mesh = st.mesh;
    const std::vector<uint32_t>& bb = st.plan.backbone;
    const uint32_t n = mesh.vertexCount;
    std::vector<uint8_t> isBackbone(n, 0);
    std::vector<double> phi(n, 0.0);
    for (size_t i = 0; i < bb.size(); ++i) {
        isBackbone[bb[i]] = 1;
        phi[bb[i]] = st.pins.backboneHeading[i];
    }
    std::vector<int32_t> index(n, -1);
    int32_t nv = 0;
    for (uint32_t v = 0; v < n; ++v)
        if (!isBackbone[v]) index[v] = nv++;
    if (nv == 0) return false;
    std::vector<Eigen::Triplet<double, int>> tr;
    tr.reserve((mesh.edges.size() + mesh.fillEdges.size()) * 4 + size_t(nv));
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(nv);
    // The small diagonal keeps the matrix non-singular where vertices have no weighted path to the
    // backbone; their heading comes out as 0.
    for (int32_t i = 0; i < nv; ++i) tr.emplace_back(i, i, 1e-10);
    // Backbone headings are known, so they move to the right-hand side: with w = 2 and phi = 0.5
    // at i, the free vertex J gains 2 on its diagonal and 1 in rhs.
    auto term = [&](uint32_t i, uint32_t j, double w) {
        const int32_t I = index[i], J = index[j];
        if (I >= 0 && J >= 0) {
            tr.emplace_back(I, I, w);
            tr.emplace_back(J, J, w);
            tr.emplace_back(I, J, -w);
            tr.emplace_back(J, I, -w);
        } else if (I < 0 && J >= 0) {
            tr.emplace_back(J, J, w);
            rhs[J] += w * phi[i];
        } else if (I >= 0 && J < 0) {
            tr.emplace_back(I, I, w);
            rhs[I] += w * phi[j];
        }
    };
    for (const WorkEdge& e : mesh.edges)
        if (!e.cutChord && e.weight > 0) term(e.a, e.b, e.weight);
    for (const FillEdge& f : mesh.fillEdges)
        if (f.weight > 0) term(f.a, f.b, f.weight);
    SparseMat A(nv, nv);
    A.setFromTriplets(tr.begin(), tr.end());
    LdltSolver solver;
    solver.compute(A);
    if (solver.info() != Eigen::Success) return false;
    const Eigen::VectorXd x = solver.solve(rhs);
    if (solver.info() != Eigen::Success) return false;
    for (uint32_t v = 0; v < n; ++v)
        if (index[v] >= 0 && std::isfinite(x[index[v]])) phi[v] = x[index[v]];

    // Direct rotations: the layout rotation turned back by the local heading.
    const size_t T = mesh.triangles.size();
    std::vector<uint8_t> direct(T, 0);
    size_t D = 0;
    for (size_t ti = 0; ti < T; ++ti) {
        const WorkTri& t = mesh.triangles[ti];
        // Triangles that are flipped or collapsed in the layout give no usable rotation; they wait
        // for the flood below.
        if (!(TriArea(mesh.layoutUV[t.v[0]], mesh.layoutUV[t.v[1]], mesh.layoutUV[t.v[2]]) > 1e-14)) continue;
        const Rot2 th = LocalRotation(t, mesh.layoutUV);
        const double ph = (phi[t.v[0]] + phi[t.v[1]] + phi[t.v[2]]) / 3.0;
        const double cp = std::cos(ph), sp = std::sin(ph);
        // Angle subtraction written out: a layout rotation of 90 degrees with a heading of 30
        // gives (0.5, 0.866), a turn of 60 degrees.
        st.mainRot[ti] = RotationOf(th[0] * cp + th[1] * sp, th[1] * cp - th[0] * sp);
        direct[ti] = 1;
        ++D;
    }
    // Flood the direct rotations into the rest.
    if (D > 0 && D < T) {
        std::deque<uint32_t> queue;
        for (size_t ti = 0; ti < T; ++ti)
            if (direct[ti]) queue.push_back(uint32_t(ti));
        std::vector<uint8_t> flag = direct;
        while (!queue.empty()) {
            const uint32_t q = queue.front();
            queue.pop_front();
            const WorkTri& t = mesh.triangles[q];
            for (int k = 0; k < 3; ++k) {
                const int32_t e = mesh.FindEdge(t.v[size_t(k)], t.v[size_t((k + 1) % 3)]);
                if (e < 0) continue;
                for (uint32_t o : mesh.edges[size_t(e)].triangles)
                    if (!flag[o]) {
                        st.mainRot[o] = st.mainRot[q];
                        flag[o] = 1;
                        queue.push_back(o);
                    }
            }
        }
    }
    // At least half the triangles must have a rotation of their own: with T = 10, D = 5 passes and
    // D = 4 hands over to the unfolding.
    if (2 * D < T) return false;
    for (size_t ti = 0; ti < mesh.fillTriangles.size(); ++ti) {
        const WorkTri& t = mesh.fillTriangles[ti];
        st.secondRot[ti] = RotationBy(-(phi[t.v[0]] + phi[t.v[1]] + phi[t.v[2]]) / 3.0);
    }
    SolveGlobalStep(st, true, mesh.outputUV);
    const uint32_t F1 = CountInvertedTriangles(mesh, mesh.outputUV);
    if (F1 > uint32_t(T / 4)) {
        // Starting from outputUV keeps the pinned vertices in the trial layout, since the global
        // step writes free vertices only.
        std::vector<Vec2d> copy = mesh.outputUV;
        // Unfolding sets main triangles only, so the field's angles must be cleared from the fill
        // triangles first.
        for (Rot2& r : st.secondRot) r = Identity2();
        SeedRotationsByUnfolding(st);
        SolveGlobalStep(st, true, copy);
        // The trial wins only with strictly fewer flips. The rotations need no restoring when it
        // loses, because the driver's next local step recomputes them from outputUV.
        if (CountInvertedTriangles(mesh, copy) < F1) mesh.outputUV = std::move(copy);
    }
    return true;
}

}  // namespace

void ChooseInitialRotations(GridSolveState& st) {
    // The heading count must match the backbone because the field indexes both together; a
    // backbone shorter than two vertices has no headings.
    const bool tryField = st.mesh.uvUsable && st.FreeCount() > 0 && st.uOk &&
                          st.pins.backboneHeading.size() == st.plan.backbone.size() && st.plan.backbone.size() >= 2;
    if (tryField && AngleFieldRotations(st)) return;
    SeedRotationsByUnfolding(st);
    SolveGlobalStep(st, true, st.mesh.outputUV);
}

}  // namespace uv_ops
