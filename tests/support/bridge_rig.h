#pragma once
// In-process stand-in for a plug-in's side of the live link, for tests that
// need a mapped bridge server: a private name suffix per test process and
// server, and a header that describes a given mesh as the plug-in's last
// post, already taken by the host.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "bridge/shm_server.h"

namespace plyra::test {

inline std::string UniqueBridgeSuffix() {
    static std::atomic<int> counter{0};
    return ".test" + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
}

// Lays out the UV and seam buffers of `mesh` behind the header and marks the
// post taken, as if the server had read it: write-backs then land there.
inline void DescribeTakenPost(ShmServer& server, const SharedMesh& mesh, uint32_t mesh_id = 7) {
    if (!server.header) return;
    PlyraMeshHeader h{};
    std::memcpy(&h, server.header, sizeof(h));
    h.mesh_id = mesh_id;
    h.vertex_count = mesh.V;
    h.loop_count = mesh.L;
    h.poly_count = mesh.P;
    h.edge_count = mesh.E;
    h.offset_uvs = 256;
    h.offset_seams = static_cast<uint32_t>(256 + ((8ull * mesh.L + 15) & ~15ull));
    h.total_payload_bytes = static_cast<uint32_t>(h.offset_seams + mesh.E);
    h.flags = kPlyraFlagHasUvs;
    h.dcc_rev = 1;
    h.state = kPlyraStateConsumed;
    std::memcpy(server.header, &h, sizeof(h));
    server.last_dcc_rev = 1;
    server.last_mesh_id = mesh_id;
}

}  // namespace plyra::test
