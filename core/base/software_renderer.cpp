/*
 * Searches a lowercased copy for known driver names, so "Mesa LLVMpipe" matches through
 * "llvmpipe".
 */
#include "core/base/software_renderer.h"

#include <cctype>
#include <string>

namespace vesk_uv {

bool IsSoftwareGlRenderer(std::string_view renderer) {
    std::string s(renderer);
    // A plain char can be negative, which tolower does not accept apart from EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader",
                             "basic render driver", "gdi generic"})
        if (s.find(name) != std::string::npos) return true;
    return false;
}

}  // namespace vesk_uv
