// The other cut of every quad a host may cut along either diagonal, in the
// per-island relax: its two triangles join the island's rest tables after
// the island's own, so that the flip-free step bound, the direction repair
// and the storage check keep them counter-clockwise as they keep every
// triangle, and a light energy term pushes them away from flat. One that
// runs clockwise when an iteration starts (the start bent its quad) weighs
// nothing and binds no step: the relax cannot unbend it, and must not be
// held or turned back by it.

#include <array>

#include "core/solvers/slim/slim_internal.h"

using namespace slim_detail;

namespace {

// The gradients and stiffness of triangle t from its inverse rest shape and
// rest area, as the preparation sets them.
void SetGradientsAndStiffness(SlimOptimizer::TriangleSoA& T, size_t t) {
    T.gradX0[t] = -(T.restInv00[t] + T.restInv10[t]);
    T.gradY0[t] = -(T.restInv01[t] + T.restInv11[t]);
    const double gx[3] = {T.gradX0[t], T.restInv00[t], T.restInv10[t]};
    const double gy[3] = {T.gradY0[t], T.restInv01[t], T.restInv11[t]};
    const double a = T.restArea[t];
    T.stiff00[t] = a * (gx[0] * gx[0] + gy[0] * gy[0]);
    T.stiff01[t] = a * (gx[0] * gx[1] + gy[0] * gy[1]);
    T.stiff02[t] = a * (gx[0] * gx[2] + gy[0] * gy[2]);
    T.stiff11[t] = a * (gx[1] * gx[1] + gy[1] * gy[1]);
    T.stiff12[t] = a * (gx[1] * gx[2] + gy[1] * gy[2]);
    T.stiff22[t] = a * (gx[2] * gx[2] + gy[2] * gy[2]);
}

using Soa = SlimOptimizer::TriangleSoA;

// Every per-triangle table of the rest data.
constexpr std::array kIndexTables = {&Soa::vert0, &Soa::vert1, &Soa::vert2};
constexpr std::array kValueTables = {&Soa::restInv00, &Soa::restInv01, &Soa::restInv10, &Soa::restInv11,
                                     &Soa::restArea,  &Soa::gradX0,    &Soa::gradY0,    &Soa::stiff00,
                                     &Soa::stiff01,   &Soa::stiff02,   &Soa::stiff11,   &Soa::stiff12,
                                     &Soa::stiff22,   &Soa::weight,    &Soa::target00,  &Soa::target01,
                                     &Soa::target10,  &Soa::target11};

template <class Fn>
void ForEachTable(Fn&& fn) {
    for (auto m : kIndexTables) fn(m);
    for (auto m : kValueTables) fn(m);
    fn(&Soa::degenerate3D);
}

}  // namespace

void slim_detail::AppendOtherCuts(SlimOptimizer::Island& is, const std::vector<TempRestTri>& cuts) {
    SlimOptimizer::TriangleSoA& T = is.tris;
    is.meshTriangles = T.vert0.size();
    for (const TempRestTri& r : cuts) {
        T.vert0.push_back(r.v[0]);
        T.vert1.push_back(r.v[1]);
        T.vert2.push_back(r.v[2]);
        T.restInv00.push_back(r.inv[0]);
        T.restInv01.push_back(r.inv[1]);
        T.restInv10.push_back(r.inv[2]);
        T.restInv11.push_back(r.inv[3]);
        T.restArea.push_back(r.area);
        T.degenerate3D.push_back((r.flags & 4) ? 1 : 0);
    }
}

bool slim_detail::ArmOtherCuts(SlimOptimizer::Island& is) {
    SlimOptimizer::TriangleSoA& T = is.tris;
    const size_t F = T.vert0.size(), first = is.meshTriangles;
    if (first == 0 || first >= F || is.otherCutArea.size() != F - first || T.stiff22.size() != F) return false;
    bool changed = false;
    for (size_t t = first; t < F; ++t) {
        const double area = DoubledArea(T, t, is.positions) > 0.0 ? kOtherCutWeight * is.otherCutArea[t - first] : 0.0;
        if (area == T.restArea[t]) continue;
        T.restArea[t] = area;
        SetGradientsAndStiffness(T, t);
        changed = true;
    }
    return changed;
}

OtherCutsSetAside::OtherCutsSetAside(SlimOptimizer::Island& is) : is_(is) {
    const size_t first = MeshTriangleCount(is);
    ForEachTable([&](auto m) {
        auto& v = is.tris.*m;
        if (v.size() <= first) return;
        (kept_.*m).assign(v.begin() + int64_t(first), v.end());
        v.resize(first);
    });
}

OtherCutsSetAside::~OtherCutsSetAside() {
    ForEachTable([&](auto m) {
        auto& v = is_.tris.*m;
        v.insert(v.end(), (kept_.*m).begin(), (kept_.*m).end());
    });
}
