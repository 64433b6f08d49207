// Fuzz target of the project loader: any bytes either load or fail with a
// reason, and a failure leaves the target mesh as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SharedMesh mesh;
    std::string error;
    if (!vesk_uv::io::LoadUVProjectFromMemory(mesh, data, size, &error)) {
        if (error.empty() || mesh.V != 0 || !mesh.objects.empty()) std::abort();
        return 0;
    }
    // What loaded must save and load again.
    std::string again;
    vesk_uv::io::WriteUVProjectToMemory(mesh, again);
    SharedMesh second;
    if (!vesk_uv::io::LoadUVProjectFromMemory(second, reinterpret_cast<const uint8_t*>(again.data()), again.size(),
                                              &error))
        std::abort();
    return 0;
}
