// Fuzz target of the SDNA parser: any bytes either parse or fail with a
// status; every parsed field lies within 32 bits, and a resolved Mesh layout
// keeps its fields inside the structs it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bridge/sdna_registry.h"

using namespace vesk_uv::memory_bridge;

// The registry is built anew for each of the two pointer sizes, so nothing of the first pass
// reaches the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint32_t ptr : {4u, 8u}) {
        SdnaRegistry r;
        const MemoryBridgeError st = r.ParseFromBuffer(data, size, ptr);
        if (static_cast<uint8_t>(st) > 4) std::abort();
        // The status does not gate these checks: whatever structs a failed parse leaves behind
        // must meet them too.
        for (const SdnaStructInfo& s : r.structs())
            for (const auto& [name, f] : s.fields) {
                if (name.empty() || f.array_length == 0) std::abort();
                // Widened before the sum: in 32 bits an offset of 0xFFFFFFFC plus a size of 8
                // would wrap to 4 and pass.
                if (uint64_t{f.offset} + f.size > 0xFFFFFFFFull) std::abort();
                if (f.name_index >= r.names().size() || f.type_index >= r.type_lengths().size()) std::abort();
            }
        // Resolved even after a failed parse; Success and layout_usable must agree in both
        // directions.
        const MeshDnaLayout l = r.ResolveMeshLayout();
        if (l.status == MemoryBridgeError::Success) {
            if (!l.layout_usable) std::abort();
            if (uint64_t{l.vertex_count_offset} + 4 > l.mesh_size) std::abort();
            if (uint64_t{l.corner_count_offset} + 4 > l.mesh_size) std::abort();
            // A Success layout may lack usable custom data; its offsets then go unchecked.
            if (l.custom_data_usable && (uint64_t{l.corner_data_offset} + l.custom_data_size > l.mesh_size ||
                                         uint64_t{l.layer_name_offset} + 64 > l.layer_size))
                std::abort();
        } else if (l.layout_usable) {
            std::abort();
        }
    }
    return 0;
}

#ifdef PLYRA_FUZZ_REPLAY
#include "tests/bridge/sdna_test_blocks.h"
#include "tests/io/fuzz_seeds.h"

std::vector<std::string> FuzzSeeds() {
    // Erasing the first struct, CustomDataLayer, leaves its type entry, so fields still name a
    // known type without a definition.
    sdna_test::Block attr_only = sdna_test::NewStyleMesh();
    attr_only.structs.erase(attr_only.structs.begin());
    return {sdna_test::Encode(sdna_test::NewStyleMesh()), sdna_test::Encode(sdna_test::OldStyleMesh()),
            sdna_test::Encode(attr_only)};
}
#endif
