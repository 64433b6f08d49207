#include "core/compute/compute_backend_manager.h"
namespace vesk_uv::compute {
std::unique_ptr<IUVComputeBackend> CreateOpenGLComputeBackend() { return nullptr; }
}
