#pragma once
// The reader of a running Blender process's mesh, as far as this platform
// has it. Reading another process's memory here would need ptrace-class
// access (which the system's security settings and sandboxed Blender
// packages refuse) and struct layouts of other builds, so attaching always
// fails with a clear status; the types keep their places in the bridge
// server so that the poll runs its Blender step and finds nothing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bridge/sdna_registry.h"

namespace vesk_uv {

// Structure-of-arrays copy of one mesh as the bulk read would stage it.
struct MeshSoABuffers {
    template <class T>
    struct Span {
        T* data = nullptr;
        uint64_t count = 0;
    };
    uint32_t V = 0, L = 0, P = 0, E = 0;
    Span<float> x, y, z;
    Span<uint32_t> corner_vertex, corner_edge;
    Span<float> u, v;
    Span<uint8_t> corner_flags;
    Span<uint32_t> face_offsets;
    Span<uint32_t> edge_v0, edge_v1;
    Span<uint8_t> seams;
};

}  // namespace vesk_uv

namespace vesk_uv::memory_bridge {

inline constexpr const char* kBlenderReadingUnavailable =
    "Blender process memory reading is not available on this platform";

// Counts, remote addresses and flags of the Blender mesh read last.
struct RemoteMeshSnapshot {
    uint32_t vertex_count = 0;
    uint32_t edge_count = 0;
    uint32_t face_count = 0;
    uint32_t corner_count = 0;
    uint64_t mesh_address = 0;
    uint64_t positions_address = 0;
    uint64_t edge_vertices_address = 0;
    uint64_t corner_vertices_address = 0;
    uint64_t corner_edges_address = 0;
    uint64_t face_offsets_address = 0;
    uint64_t uv_address = 0;
    uint64_t seams_address = 0;
    uint8_t uv_stride_12 = 0;
    std::string uv_map_name;
};

struct RemoteMeshResult {
    RemoteMeshSnapshot snapshot;
    MemoryBridgeError status = MemoryBridgeError::Success;
};

class BlenderProcessBridge {
public:
    BlenderProcessBridge() = default;
    BlenderProcessBridge(const BlenderProcessBridge&) = delete;
    BlenderProcessBridge& operator=(const BlenderProcessBridge&) = delete;

    // Always status 3 (opening the process failed) on this platform; 1 for
    // process id 0 as everywhere.
    MemoryBridgeError AttachToProcess(uint32_t process_id, bool request_write_access, bool load_sdna);
    // The anchor mapping is never published to this host: status 15.
    MemoryBridgeError OpenOrAttachDnaAnchor(bool create);
    void Detach();
    bool IsAttached() const { return process_id != 0; }
    // Never writes into the process: status 9.
    MemoryBridgeError WriteUvSoABulk(const RemoteMeshSnapshot&, std::span<const float>, std::span<const float>) const {
        return MemoryBridgeError::NotSupported;
    }
    MemoryBridgeError WriteUvBufferBulk(const RemoteMeshSnapshot&, std::span<const float>) const {
        return MemoryBridgeError::NotSupported;
    }

    uint32_t process_id = 0;
    SdnaRegistry registry;
    MeshDnaLayout layout;
};

}  // namespace vesk_uv::memory_bridge
