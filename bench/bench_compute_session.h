#pragma once
// The OpenGL session ops of `plyra_bench compute`, beside their CPU
// references; prints the per-op figures. 0 on success.

#include <cstdint>
#include <string>

namespace plyra::bench {

constexpr uint32_t kNoWedge = 0xFFFFFFFFu;

int RunComputeSessionOps(const std::string& op, const std::string& shape, uint32_t triangles);

}  // namespace plyra::bench
