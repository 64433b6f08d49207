#pragma once
// The one topology check that every mesh from outside the process (files,
// bridges, project files) passes before it is handed on. The data model
// itself stores malformed meshes unchanged; this is where they are refused,
// with a message a user can act on.

#include <cstdint>
#include <string>

class SharedMesh;

namespace vesk_uv {

struct MeshValidationResult {
    bool ok = true;
    std::string error;  // first problem found, empty when ok
};

// Whether the check counts non-finite positions and UVs itself, or the
// caller has already refused every mesh that holds one (an intake that scans
// the values while they are copied in).
enum class FiniteValues { Count, CheckedByCaller };

// Checks the counts against the topology vectors and the per-copy arrays,
// polygon sizes (at least 3 corners, sums matching L), every loop vertex and
// edge index, the objects' ranges and that positions and UVs are finite. All
// arithmetic is 64-bit; counts above 2^31 - 1 are refused because the index
// vectors are signed 32-bit.
MeshValidationResult ValidateMeshTopology(const SharedMesh& mesh, FiniteValues finite = FiniteValues::Count);

// The check every solver entry makes before it reads a loop's vertex: the
// loop table covers L, and every entry names a vertex in [0, V). Empty when
// so, else the message to show.
std::string CheckLoopVertices(const SharedMesh& mesh);

}  // namespace vesk_uv
