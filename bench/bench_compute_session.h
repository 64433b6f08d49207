#pragma once
// The OpenGL session ops of `plyra_bench compute`, beside their CPU
// references; prints the per-op figures. 0 on success.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/compute_meshes.h"

namespace plyra::bench {

constexpr uint32_t kNoWedge = 0xFFFFFFFFu;

// The mesh of the session ops with each island's UV centre and radius
// (pin circles, LSCM pins and packing outlines are placed from them).
struct SessionBenchMesh {
    plyra::test::ComputeMesh m;
    std::vector<double> cu, cv, radius;
};

// Hexagonal patches ("disc": one, "islands": eight) of about `triangles`.
SessionBenchMesh HexSessionMesh(const std::string& shape, uint32_t triangles);
// A mesh file cut along its UV seams: one wedge per (vertex, UV) pair,
// islands the connected UV charts. False with a message on failure.
bool FileSessionMesh(const std::string& path, SessionBenchMesh& out, std::string& error);

int RunComputeSessionOps(const std::string& op, const SessionBenchMesh& mesh);

}  // namespace plyra::bench
