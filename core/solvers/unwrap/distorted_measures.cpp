// The measures of the distorted islands' relax kept from one call to the
// next: an island's energies give its figures against any line again, so
// that only the islands a relax changed are walked anew.

#include <algorithm>

#include "core/mesh/half_edge_mesh.h"
#include "core/solvers/unwrap/distorted_relax.h"

namespace vesk_uv {

bool DistortedMeasures::Take(const HalfEdgeMesh& h, uint32_t island, double limit, IslandDistortion& d,
                             std::vector<double>& e) {
    if (hem != &h || known.size() != h.islandCount || island >= known.size() || !known[island]) return false;
    known[island] = 0;
    d = figures[island];
    e = std::move(energies[island]);
    energies[island] = {};
    // As the walk counts them: the energies held are those of triangles of
    // some 3D area, the ones it counts.
    d.above = uint32_t(std::count_if(e.begin(), e.end(), [limit](double x) { return x > limit; }));
    return true;
}

const std::vector<double>* DistortedMeasures::Held(const HalfEdgeMesh& h, uint32_t island, IslandDistortion& d) const {
    if (hem != &h || known.size() != h.islandCount || island >= known.size() || !known[island]) return nullptr;
    d = figures[island];
    return &energies[island];
}

void DistortedMeasures::Keep(const HalfEdgeMesh& h, uint32_t island, const IslandDistortion& d,
                             std::vector<double>&& e) {
    if (hem != &h || known.size() != h.islandCount) {
        hem = &h;
        known.assign(h.islandCount, 0);
        figures.assign(h.islandCount, IslandDistortion{});
        energies.assign(h.islandCount, {});
    }
    if (island >= known.size()) return;
    known[island] = 1;
    figures[island] = d;
    energies[island] = std::move(e);
}

void DistortedMeasures::Forget(uint32_t island) {
    if (island >= known.size()) return;
    known[island] = 0;
    energies[island] = {};
}

}  // namespace vesk_uv
