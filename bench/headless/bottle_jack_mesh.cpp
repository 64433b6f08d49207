// The hydraulic bottle-jack assembly: a chamfered base slab with a tall ram
// stack and a small valve stack, one closed welded surface.
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/headless/test_mesh_assembly.h"
#include "bench/headless/test_meshes.h"

namespace vesk_uv {

namespace {

constexpr double kPi = std::numbers::pi;
using Ring = std::vector<uint32_t>;

// Every ring corner goes through Vertex(), so rings that trace the same edge twice, such as the
// top rectangles and the slab outline, end up on shared vertices. The surface is closed only
// because of that.
struct JackBuilder {
    MeshTopology3D& t;
    WeldedVertices weld;

    explicit JackBuilder(MeshTopology3D& topology) : t(topology), weld(topology, 8.0, 16384.0) {}

    uint32_t Vertex(double x, double y, double z) { return weld.FindOrAdd(x, y, z); }

    // Six equal steps from (x0, y0) towards (x1, y1), the end excluded.
    void Run(Ring& ring, double x0, double y0, double x1, double y1, double z) {
        // Leaving out the end lets the next Run begin there without a doubled corner: four runs
        // give 24 points, the six of OutlineRing give 36.
        for (int s = 0; s < 6; ++s) ring.push_back(Vertex(x0 + (x1 - x0) * s / 6.0, y0 + (y1 - y0) * s / 6.0, z));
    }

    // Runs counter-clockwise from the corner (a, -1.3). Its 24 points pair index by index with a
    // CircleRing, so changing the step count here means changing it there too.
    Ring RectangleRing(double a, double b) {
        Ring r;
        Run(r, a, -1.3, b, -1.3, 0.26);
        Run(r, b, -1.3, b, 1.3, 0.26);
        Run(r, b, 1.3, a, 1.3, 0.26);
        Run(r, a, 1.3, a, -1.3, 0.26);
        return r;
    }

    // The slab's outline; the split at X = -0.45 meets the two top
    // rectangles' corners.
    Ring OutlineRing(double x0, double xm, double x1, double y, double z) {
        Ring r;
        Run(r, x0, -y, xm, -y, z);
        Run(r, xm, -y, x1, -y, z);
        Run(r, x1, -y, x1, y, z);
        Run(r, x1, y, xm, y, z);
        Run(r, xm, y, x0, y, z);
        Run(r, x0, y, x0, -y, z);
        return r;
    }

    Ring CircleRing(double cx, double cy, double radius, double z) {
        Ring r;
        for (int i = 0; i < 24; ++i) {
            // Starts at -135 degrees and steps by 15, so points 0, 6, 12 and 18 lie on the
            // diagonals and face the four corners of a RectangleRing.
            const double phi = 2.0 * kPi * i / 24.0 - 3.0 * kPi / 4.0;
            r.push_back(Vertex(cx + radius * std::cos(phi), cy + radius * std::sin(phi), z));
        }
        return r;
    }

    // w is the distance from the centre to a flat side, and R the one to a corner: w = 0.31 gives
    // R of about 0.358. Six sides of four points make 24, starting at -135 degrees like
    // CircleRing, so a hexagon bridges to a circle without twist.
    Ring HexRing(double cx, double cy, double w, double z) {
        const double R = w / std::cos(kPi / 6.0);
        Ring r;
        for (int k = 0; k < 6; ++k) {
            const double a0 = (-135.0 + 60.0 * k) * kPi / 180.0, a1 = (-135.0 + 60.0 * (k + 1)) * kPi / 180.0;
            const double x0 = cx + R * std::cos(a0), y0 = cy + R * std::sin(a0);
            const double x1 = cx + R * std::cos(a1), y1 = cy + R * std::sin(a1);
            for (int m = 0; m < 4; ++m) r.push_back(Vertex(x0 + (x1 - x0) * m / 4.0, y0 + (y1 - y0) * m / 4.0, z));
        }
        return r;
    }

    // Both rings must have the same length and turn counter-clockwise. The quads then face
    // outwards when upper lies above lower, and upwards when it lies inside lower at the same
    // height.
    void Bridge(const Ring& lower, const Ring& upper) {
        const size_t n = lower.size();
        for (size_t i = 0; i < n; ++i) {
            const size_t i2 = (i + 1) % n;
            AppendPolygon(t, {lower[i], lower[i2], upper[i2], upper[i]});
        }
    }

    // Closes a counter-clockwise ring with triangles that face up.
    void TopFan(const Ring& ring, double cx, double cy, double z) {
        const uint32_t c = Vertex(cx, cy, z);
        for (size_t i = 0; i < ring.size(); ++i) AppendPolygon(t, {c, ring[i], ring[(i + 1) % ring.size()]});
    }
};

}  // namespace

void BuildHydraulicBottleJackAssembly(SharedMesh& mesh) {
    mesh = SharedMesh();
    // The builder keeps a reference into this mesh's topology, so the mesh is reset before it and
    // must not be replaced while it is in use.
    JackBuilder j(*mesh.EditTopology());

    // Base top with the two openings.
    const Ring A = j.RectangleRing(-0.45, 1.55);
    const Ring C1 = j.CircleRing(0.45, 0.0, 0.58, 0.26);
    const Ring B = j.RectangleRing(-1.65, -0.45);
    const Ring C2 = j.CircleRing(-1.05, -0.55, 0.16, 0.26);
    for (size_t i = 0; i < 24; ++i) {
        const size_t i2 = (i + 1) % 24;
        // Each opening is joined to its rectangle by 24 quads, whose shared index relies on both
        // rings starting at the lower left.
        AppendPolygon(j.t, {C1[i], A[i], A[i2], C1[i2]});
        AppendPolygon(j.t, {C2[i], B[i], B[i2], C2[i2]});
    }
    // Base sides, the bottom chamfer and the bottom.
    const Ring O26 = j.OutlineRing(-1.65, -0.45, 1.55, 1.3, 0.26);
    const Ring O06 = j.OutlineRing(-1.65, -0.45, 1.55, 1.3, 0.06);
    // Inset by 0.06 on each side and 0.06 lower than O06, which makes a 45 degree chamfer.
    const Ring I0 = j.OutlineRing(-1.59, -0.45, 1.49, 1.24, 0.0);
    j.Bridge(O06, O26);
    j.Bridge(I0, O06);
    const uint32_t bottom = j.Vertex(-0.05, 0.0, 0.0);
    // The ring is walked backwards compared with TopFan, so these triangles face down.
    for (size_t i = 0; i < I0.size(); ++i) AppendPolygon(j.t, {bottom, I0[(i + 1) % I0.size()], I0[i]});

    // Ram stack.
    std::vector<Ring> ram = {C1, j.CircleRing(0.45, 0, 0.58, 0.5), j.CircleRing(0.45, 0, 0.46, 0.62)};
    // Splits the shaft into five equal bands, with rings at 0.92, 1.22, 1.52, 1.82 and 2.12.
    // Starting the stack with C1 itself joins it to the opening in the base.
    for (int v = 1; v <= 5; ++v) ram.push_back(j.CircleRing(0.45, 0, 0.46, 0.62 + 1.5 * v / 5.0));
    ram.push_back(j.CircleRing(0.45, 0, 0.54, 2.2));
    ram.push_back(j.CircleRing(0.45, 0, 0.54, 2.31));
    ram.push_back(j.CircleRing(0.45, 0, 0.37, 2.31));
    ram.push_back(j.HexRing(0.45, 0, 0.31, 2.4));
    ram.push_back(j.HexRing(0.45, 0, 0.31, 2.74));
    ram.push_back(j.CircleRing(0.45, 0, 0.23, 2.81));
    ram.push_back(j.CircleRing(0.45, 0, 0.11, 2.81));
    for (size_t k = 0; k + 1 < ram.size(); ++k) j.Bridge(ram[k], ram[k + 1]);
    j.TopFan(ram.back(), 0.45, 0.0, 2.81);

    // Valve stack.
    std::vector<Ring> valve = {C2,
                               j.CircleRing(-1.05, -0.55, 0.16, 0.56),
                               j.CircleRing(-1.05, -0.55, 0.12, 0.56),
                               j.HexRing(-1.05, -0.55, 0.1, 0.6),
                               j.HexRing(-1.05, -0.55, 0.1, 0.74),
                               j.CircleRing(-1.05, -0.55, 0.072, 0.77)};
    for (size_t k = 0; k + 1 < valve.size(); ++k) j.Bridge(valve[k], valve[k + 1]);
    j.TopFan(valve.back(), -1.05, -0.55, 0.77);
    FinishTestMesh(mesh);
}

}  // namespace vesk_uv
