#pragma once
// Turns a compute shader name into a linked program on first use and keeps
// it for the rest of the process. A non-empty file of the same name in the
// "shaders/" folder beside the executable replaces the built-in source.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/compute/gl_compute_context.h"

namespace vesk_uv::compute {

namespace gl {

struct EmbeddedShader {
    const char* name;  // with the ".comp" suffix
    const char* source;
    size_t length;
};

// The built-in sources, sorted by name (byte order). Generated at build time
// from the files of core/compute/shaders/.
extern const EmbeddedShader kEmbeddedShaders[];
extern const size_t kEmbeddedShaderCount;

class GlShaderCache {
public:
    static GlShaderCache& Instance();

    // 0 on failure, with the reason in errorOut (when non-null). The caller
    // holds a usable ScopedCurrent; the cache lock is always taken after the
    // context's.
    uint32_t GetProgram(const GlProcs& procs, const char* name, std::string* errorOut);

    GlShaderCache(const GlShaderCache&) = delete;
    GlShaderCache& operator=(const GlShaderCache&) = delete;

private:
    GlShaderCache() = default;
    ~GlShaderCache();

    std::mutex mutex;
    std::unordered_map<std::string, uint32_t> programs;
};

}  // namespace gl

// Compiles and links every built-in shader; false with the first failure.
bool PrecompileAllOpenGLComputeShaders(std::string* errorOut);

}  // namespace vesk_uv::compute
