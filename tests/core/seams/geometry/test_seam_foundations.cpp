// Working mesh adjacency, the small vector helpers and the 3x3 eigensolver.

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <random>

#include "core/seams/geometry/eigensolve_sym3x3.h"
#include "core/seams/working_mesh/working_mesh.h"

namespace vd = vadura_didaru;

namespace {

// Builds a mesh from plain lists, where an edge or face id is its position in the list. Vertex ids
// are copied unchecked, so a test can pass degenerate or out-of-range ones. The adjacency arrays
// are left for BuildWorkingCSR to fill.
vd::WorkingMesh MeshOf(uint32_t V, std::vector<std::pair<uint32_t, uint32_t>> edges,
                       std::vector<std::vector<uint32_t>> faces) {
    vd::WorkingMesh m;
    m.num_vertices = V;
    m.num_edges = uint32_t(edges.size());
    for (auto [a, b] : edges) {
        m.edge_v0.push_back(a);
        m.edge_v1.push_back(b);
    }
    m.num_faces = uint32_t(faces.size());
    m.face_vert_offsets.push_back(0);
    for (auto& f : faces) {
        for (uint32_t v : f) m.face_verts.push_back(v);
        // Pushed after the corners of each face, so offsets has one entry more than there are
        // faces and an empty face repeats the previous value: sizes 3, 4 and 0 give 0, 3, 7, 7.
        m.face_vert_offsets.push_back(uint32_t(m.face_verts.size()));
    }
    return m;
}

// Copies out the half-open run of v. It reads offsets[v + 1], so v must be below the vertex count.
std::vector<uint32_t> RunOf(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& list, uint32_t v) {
    return std::vector<uint32_t>(list.begin() + offsets[v], list.begin() + offsets[v + 1]);
}

}  // namespace

TEST(WorkingCsr, RunsFollowEdgeAndCornerOrder) {
    // Vertex 5 is unused; edge 3 is degenerate at vertex 2; edge 4 has an
    // out-of-range end; face 1 visits vertex 0 twice; face 2 has no corners.
    vd::WorkingMesh m = MeshOf(6, {{0, 1}, {1, 2}, {2, 0}, {2, 2}, {3, 9}, {0, 3}}, {{0, 1, 2}, {0, 3, 0, 4}, {}});
    vd::BuildWorkingCSR(m);
    // Six vertices need seven offsets. These are assertions because the checks below index up to
    // entry 6.
    ASSERT_EQ(m.vert_edge_offsets.size(), 7u);
    ASSERT_EQ(m.vert_face_offsets.size(), 7u);
    EXPECT_EQ(m.vert_edge_offsets[0], 0u);
    EXPECT_EQ(m.vert_face_offsets[0], 0u);
    for (uint32_t v = 0; v < 6; ++v) {
        EXPECT_LE(m.vert_edge_offsets[v], m.vert_edge_offsets[v + 1]);
        EXPECT_LE(m.vert_face_offsets[v], m.vert_face_offsets[v + 1]);
    }
    EXPECT_EQ(RunOf(m.vert_edge_offsets, m.vert_edges, 0), (std::vector<uint32_t>{0, 2, 5}));
    // The degenerate edge 3 has both ends at vertex 2 but is listed once.
    EXPECT_EQ(RunOf(m.vert_edge_offsets, m.vert_edges, 2), (std::vector<uint32_t>{1, 2, 3}));
    // Edge 4 still appears at its valid end; only the end at 9 is dropped.
    EXPECT_EQ(RunOf(m.vert_edge_offsets, m.vert_edges, 3), (std::vector<uint32_t>{4, 5}));
    EXPECT_TRUE(RunOf(m.vert_edge_offsets, m.vert_edges, 5).empty());
    // Faces are listed per corner, not per distinct face, so face 1 appears twice at vertex 0.
    EXPECT_EQ(RunOf(m.vert_face_offsets, m.vert_faces, 0), (std::vector<uint32_t>{0, 1, 1}));
    EXPECT_EQ(RunOf(m.vert_face_offsets, m.vert_faces, 4), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(RunOf(m.vert_face_offsets, m.vert_faces, 5).empty());
    for (uint32_t e : m.vert_edges) EXPECT_LT(e, m.num_edges);
    for (uint32_t f : m.vert_faces) EXPECT_LT(f, m.num_faces);
}

TEST(WorkingCsr, RebuildReplacesOldRuns) {
    vd::WorkingMesh m = MeshOf(3, {{0, 1}, {1, 2}}, {{0, 1, 2}});
    vd::BuildWorkingCSR(m);
    // The count and both end arrays shrink together, since the edge arrays are indexed up to
    // num_edges.
    m.num_edges = 1;
    m.edge_v0.resize(1);
    m.edge_v1.resize(1);
    vd::BuildWorkingCSR(m);
    // Edge 0 appears once for each of its two ends. The first build gave 0, 0, 1, 1, so anything
    // appended or left over would show.
    EXPECT_EQ(m.vert_edges, (std::vector<uint32_t>{0, 0}));
}

TEST(SeamVectorHelpers, Normalize) {
    // Not a unit vector, so the fallback cannot be mistaken for a normalized result and is seen to
    // come back unscaled.
    const vd::Vec3f fb(7, 8, 9);
    const vd::Vec3f n = vd::Normalize(vd::Vec3f(3, 0, 4), fb);
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.y, 0.0f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    // The second vector is not zero but is too short to give a reliable direction, so it takes the
    // fallback as well.
    for (const vd::Vec3f v : {vd::Vec3f(0, 0, 0), vd::Vec3f(1e-12f, 0, 0)}) {
        const vd::Vec3f r = vd::Normalize(v, fb);
        EXPECT_EQ(r.x, 7.0f);
        EXPECT_EQ(r.z, 9.0f);
    }
}

// Coordinates are compared with a tolerance, z before y, and ids break the remaining ties. Where a
// coordinate should decide, the ids are passed in the opposite order (9 and 1), so a comparison by
// id would give the wrong answer.
TEST(SeamVectorHelpers, GeomLessPoint) {
    const float tol = 0.01f;
    const vd::Vec3f a(0, 0, 0);
    // z within tolerance, y decides.
    EXPECT_TRUE(vd::GeomLessPoint(a, vd::Vec3f(0, 0.02f, -0.005f), tol, 9, 1));
    EXPECT_FALSE(vd::GeomLessPoint(vd::Vec3f(0, 0.02f, -0.005f), a, tol, 1, 9));
    // z beyond tolerance decides.
    EXPECT_TRUE(vd::GeomLessPoint(a, vd::Vec3f(-5, -5, 0.02f), tol, 9, 1));
    // Everything within tolerance: the ids decide; never less than itself.
    EXPECT_TRUE(vd::GeomLessPoint(a, vd::Vec3f(0.005f, 0.005f, 0.005f), tol, 1, 2));
    EXPECT_FALSE(vd::GeomLessPoint(a, vd::Vec3f(0.005f, 0.005f, 0.005f), tol, 2, 1));
    // A strict ordering, as sorting requires, must return false for equal elements.
    EXPECT_FALSE(vd::GeomLessPoint(a, a, tol, 3, 3));
}

namespace {

// values[i] belongs to vectors[i], with the values in ascending order.
struct Eigen3 {
    double values[3];
    vd::Vec3f vectors[3];
};

Eigen3 Solve(double a00, double a01, double a02, double a11, double a12, double a22) {
    // The upper triangle row by row; the lower half is implied by symmetry.
    const double in[6] = {a00, a01, a02, a11, a12, a22};
    Eigen3 r;
    vd::EigensolveSym3x3(in, r.values, r.vectors);
    return r;
}

// Compares signs too, so it suits only inputs whose eigenvectors come out with a known direction.
void ExpectAxis(const vd::Vec3f& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

}  // namespace

TEST(EigensolveSym3x3, DiagonalAndDegenerateInputs) {
    {
        // The diagonal 3, 1, 2 sorts to 1, 2, 3, and the vectors must move along with their
        // values: y, then z, then x.
        const Eigen3 r = Solve(3, 0, 0, 1, 0, 2);
        EXPECT_EQ(r.values[0], 1.0);
        EXPECT_EQ(r.values[1], 2.0);
        EXPECT_EQ(r.values[2], 3.0);
        ExpectAxis(r.vectors[0], 0, 1, 0);
        ExpectAxis(r.vectors[1], 0, 0, 1);
        ExpectAxis(r.vectors[2], 1, 0, 0);
    }
    {
        // Off-diagonal entries at the threshold count as zero; equal values
        // keep their diagonal order.
        const Eigen3 r = Solve(0, 1e-15, -1e-15, 0, 1e-15, 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.values[i], 0.0);
        ExpectAxis(r.vectors[0], 1, 0, 0);
        ExpectAxis(r.vectors[1], 0, 1, 0);
        ExpectAxis(r.vectors[2], 0, 0, 1);
    }
    {
        // With a NaN entry the failure has to be visible in the values, while the vectors stay
        // finite for code that goes on to use them.
        const Eigen3 r = Solve(NAN, 1, 0, 1, 0, 1);
        bool anyNonFinite = false;
        for (int i = 0; i < 3; ++i) {
            anyNonFinite |= !std::isfinite(r.values[i]);
            const vd::Vec3f& v = r.vectors[i];
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        }
        EXPECT_TRUE(anyNonFinite);
    }
}

TEST(EigensolveSym3x3, AgreesWithEigenOnRandomMatrices) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    int compared = 0;
    for (int trial = 0; trial < 500; ++trial) {
        // A braced list is evaluated left to right, so the draws reach the entries in a fixed
        // order.
        const double a[6] = {u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)};
        Eigen::Matrix3d M;
        // Expands the six packed entries to the full matrix: a[3] is the middle diagonal entry,
        // a[4] sits at (1, 2) and (2, 1).
        M << a[0], a[1], a[2], a[1], a[3], a[4], a[2], a[4], a[5];
        // Eigen also returns the eigenvalues in increasing order, so index i refers to the same
        // pair in both results.
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> ref(M);
        Eigen3 r;
        vd::EigensolveSym3x3(a, r.values, r.vectors);
        EXPECT_LE(r.values[0], r.values[1]);
        EXPECT_LE(r.values[1], r.values[2]);
        // Fifteen rotations converge on all but rare matrices; compare where
        // the residual says they did.
        double residual = 0.0;
        for (int i = 0; i < 3; ++i) {
            const Eigen::Vector3d v(r.vectors[i].x, r.vectors[i].y, r.vectors[i].z);
            EXPECT_NEAR(v.norm(), 1.0, 1e-6);
            // Keeps the worst of the three errors, so one bad pair is enough to leave out the
            // whole matrix.
            residual = std::max(residual, (M * v - r.values[i] * v).norm());
        }
        if (residual > 1e-5) continue;
        ++compared;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(r.values[i], ref.eigenvalues()[i], 1e-9);
            // Distance to the nearest neighbouring eigenvalue, with 1e9 where there is none.
            // Values 1, 1.0005 and 2 give gaps of 0.0005, 0.0005 and 0.9995, so only the third
            // vector is compared.
            const double gap = std::min(i > 0 ? r.values[i] - r.values[i - 1] : 1e9,
                                        i < 2 ? r.values[i + 1] - r.values[i] : 1e9);
            // When two eigenvalues nearly coincide, the directions within their shared plane are
            // poorly determined, and two correct solvers may pick different ones.
            if (gap < 1e-3) continue;
            const Eigen::Vector3d v(r.vectors[i].x, r.vectors[i].y, r.vectors[i].z);
            // An eigenvector is defined only up to sign, so parallel and opposite both count as
            // agreement.
            EXPECT_NEAR(std::fabs(v.dot(ref.eigenvectors().col(i))), 1.0, 1e-5);
        }
    }
    // Bounds how many matrices the residual check may skip: at least 451 of the 500 must have been
    // compared, or a solver that rarely converged would pass.
    EXPECT_GT(compared, 450);
}
