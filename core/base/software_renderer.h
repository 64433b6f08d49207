#pragma once
// Whether an OpenGL renderer string names a driver that rasterises on the
// CPU (Mesa's llvmpipe, softpipe and swrast, SwiftShader, the basic render
// drivers). The solvers' backend choice and the renderers' own paths for
// such a driver both ask it, so that they never disagree about a machine.

#include <string_view>

namespace vesk_uv {

bool IsSoftwareGlRenderer(std::string_view renderer);

}  // namespace vesk_uv
