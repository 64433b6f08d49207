// The organic shapes of the seam suite: the grooved sphere and the
// two-object character scene.
#include <algorithm>
#include <cmath>

#include "bench/headless/test_mesh_assembly.h"
#include "bench/headless/test_meshes.h"

namespace vesk_uv {

namespace {

// Appends `src`'s geometry with every vertex mapped by `move`.
template <class Move>
void AppendMoved(MeshTopology3D& t, const SharedMesh& src, Move move) {
    // Taken before the insertions below, because the corner indices of `src` start at 0 and must
    // move up by the vertices already in `t`. The mesh's V, P and L are not touched here; the
    // caller sets them afterwards.
    const int32_t base = int32_t(t.positions.size() / 3);
    const std::vector<float>& p = *src.positions;
    for (size_t v = 0; v + 2 < p.size(); v += 3) {
        float x = p[v], y = p[v + 1], z = p[v + 2];
        move(x, y, z);
        t.positions.insert(t.positions.end(), {x, y, z});
    }
    t.poly_sizes.insert(t.poly_sizes.end(), src.poly_sizes->begin(), src.poly_sizes->end());
    for (const int32_t l : *src.loop_verts) t.loop_verts.push_back(l + base);
}

}  // namespace

// Lays an n x n grid on each face of a cube, pushes the points onto a sphere and displaces them
// along the radius. Each cell gives two triangles, 12 * n * n in all, so n = 32 makes 12,288; n =
// 0 adds none.
void BuildSmoothGroovedSphere(SharedMesh& mesh, uint32_t n, float radius, uint32_t spikes) {
    mesh = SharedMesh();
    MeshTopology3D& t = *mesh.EditTopology();
    WeldedVertices weld(t, 2.0, 16384.0, size_t(6) * n * n + 16);
    auto point = [&](uint32_t f, uint32_t k, uint32_t j) {
        const double s = 2.0 * k / n - 1.0, u = 2.0 * j / n - 1.0;
        double c[3];
        // The signs are chosen so that the s direction crossed with the u direction points outward
        // on all six faces; in case 1 that is -y cross +z = -x. The triangles below depend on it
        // for a consistent winding.
        switch (f) {
            case 0: c[0] = 1, c[1] = s, c[2] = u; break;
            case 1: c[0] = -1, c[1] = -s, c[2] = u; break;
            case 2: c[0] = -s, c[1] = 1, c[2] = u; break;
            case 3: c[0] = s, c[1] = -1, c[2] = u; break;
            case 4: c[0] = s, c[1] = u, c[2] = 1; break;
            default: c[0] = -s, c[1] = u, c[2] = -1; break;
        }
        const uint32_t i = uint32_t(t.positions.size() / 3);
        const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        const double x = c[0] / len, y = c[1] / len, z = c[2] / len;
        // Four lobes around the z axis, faded out by x * x + y * y towards the poles, where the
        // angle has no meaning, less an equatorial groove 0.1 deep that has shrunk to about 0.005
        // at z = 0.5.
        double fr = 1.0 + 0.28 * std::max(x * x + y * y, 0.0) * std::cos(4.0 * std::atan2(y, x)) -
                    0.1 * std::exp(-12.0 * z * z);
        // `i` is the vertex count so far, so the spikes fall at counts 0, 64, 128 and so on; 250
        // spikes end at 15,936. With `spikes` 0 every point takes the ripple instead.
        if (i / 64 < spikes && i % 64 == 0)
            fr += 0.035;
        else
            fr += 0.0025 * std::sin(23.0 * y + 17.0 * x - 19.0 * z);
        const double sc = fr * double(radius);
        // The key is the undisplaced cube point. A shared corner is visited several times with
        // different values of `i`, so its displaced position can differ between visits and would
        // not do as a key.
        return weld.FindOrAddKeyed(c[0], c[1], c[2], x * sc, y * sc, z * sc);
    };
    for (uint32_t f = 0; f < 6 && n > 0; ++f)
        for (uint32_t j = 1; j <= n; ++j)
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t a = point(f, k, j - 1), b = point(f, k + 1, j - 1);
                const uint32_t c = point(f, k + 1, j), d = point(f, k, j);
                AppendPolygon(t, {a, b, c});
                AppendPolygon(t, {a, c, d});
            }
    FinishTestMesh(mesh);
}

void BuildSymmetricCharWithPropAndHiddenObj(SharedMesh& mesh, uint32_t& hidden_first_edge) {
    BuildSmoothGroovedSphere(mesh, 16, 1.0f, 0);
    MeshTopology3D& t = *mesh.EditTopology();
    // x is only scaled, by a factor that depends on z alone, so the plane x = 0 stays in place and
    // the body stays mirrored across it up to the sphere's small ripple.
    for (size_t v = 0; v + 2 < t.positions.size(); v += 3) {
        const float x = t.positions[v], y = t.positions[v + 1], z = t.positions[v + 2];
        const float e = 1.0f - 0.18f * z;
        t.positions[v] = x * e;
        t.positions[v + 1] = y * e + 0.14f * z * z + (y > 0.0f ? 0.1f * y : 0.0f);
        t.positions[v + 2] = 1.35f * z;
    }
    const uint32_t body_polys = uint32_t(t.poly_sizes.size());
    SharedMesh part;
    BuildSmoothGroovedSphere(part, 6, 0.25f, 0);
    AppendMoved(t, part, [](float& x, float& y, float& z) {
        x = 3.0f * x + 2.1f;
        y = 0.6f * y + 0.35f;
        z = 0.6f * z + 0.45f;
    });
    const uint32_t box_first_vertex = uint32_t(t.positions.size() / 3);
    const uint32_t box_first_poly = uint32_t(t.poly_sizes.size());
    const uint32_t box_first_loop = uint32_t(t.loop_verts.size());
    BuildSharpSubdividedBox(part, 3);
    AppendMoved(t, part, [](float&, float&, float& z) { z -= 3.0f; });
    mesh.V = uint32_t(t.positions.size() / 3);
    mesh.P = uint32_t(t.poly_sizes.size());
    mesh.L = uint32_t(t.loop_verts.size());
    mesh.uvs.assign(size_t(mesh.L) * 2, 0.0f);

    // Material borders on the upper part of the body.
    t.poly_material_ids.assign(mesh.P, 0);
    size_t first = 0;
    for (uint32_t p = 0; p < body_polys; ++p) {
        const int32_t k = t.poly_sizes[p];
        double sum = 0.0;
        for (int32_t c = 0; c < k; ++c) {
            const size_t v = size_t(t.loop_verts[first + size_t(c)]) * 3;
            sum += 0.5 * t.positions[v + 1] + t.positions[v + 2];
        }
        // Tests the corner mean without a division: three corners at y = 0, z = 0.6 sum to 1.8,
        // above 1.65, and give material 1.
        if (sum > 0.55 * k) t.poly_material_ids[p] = 1;
        first += size_t(k);
    }

    BuildUniqueEdges(mesh, {});
    // E means that no box edge was found. The box shares no vertex with the body or the prop, so
    // testing one endpoint per edge is enough. The object slices below also need the box's edges
    // to be numbered after all others.
    hidden_first_edge = mesh.E;
    const std::vector<int32_t>& edges = *mesh.edges;
    for (uint32_t e = 0; e < mesh.E; ++e) {
        if (uint32_t(edges[2 * size_t(e)]) < box_first_vertex) continue;
        hidden_first_edge = std::min(hidden_first_edge, e);
        mesh.seams[e] = e % 3 == 0 ? 1 : 0;
    }

    mesh.objects.clear();
    for (int i = 0; i < 2; ++i) {
        MeshObjectSlice o;
        o.id = uint32_t(i);
        o.name = i == 0 ? "CharacterWithProp" : "HiddenArmorPiece";
        o.material_name = "Material";
        o.material_index = 0;
        o.vert_first = i == 0 ? 0 : box_first_vertex;
        o.vert_count = i == 0 ? box_first_vertex : mesh.V - box_first_vertex;
        o.loop_first = i == 0 ? 0 : box_first_loop;
        o.loop_count = i == 0 ? box_first_loop : mesh.L - box_first_loop;
        o.poly_first = i == 0 ? 0 : box_first_poly;
        o.poly_count = i == 0 ? box_first_poly : mesh.P - box_first_poly;
        o.edge_first = i == 0 ? 0 : hidden_first_edge;
        o.edge_count = i == 0 ? hidden_first_edge : mesh.E - hidden_first_edge;
        o.visible = i == 0 ? 1 : 0;
        o.locked = i == 0 ? 0 : 1;
        o.color = {0.35f, 0.65f, 0.95f, 1.0f};
        o.active_uv_set = o.render_uv_set = 0;
        mesh.objects.push_back(std::move(o));
    }
    mesh.RefreshObjectCache();
}

}  // namespace vesk_uv
