/*
 * Resolves a shader name to source text, compiles and links it, and remembers the program id under
 * that name. A disk override is tried before the built-in table, and a failed build stores
 * nothing, so the next request for that name starts over. The precompile routine walks the
 * built-in table through the same lookup and so fills the map that later callers hit. GetProgram
 * relies on its caller for a current context, while the destructor and the precompile routine
 * acquire one themselves.
 */
#include "core/compute/gl_shader_cache.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "diag/crash_logger.h"
#include "platform/platform_dynlib.h"

namespace vesk_uv::compute {

namespace gl {

namespace {

// Writes out only on success, so a missing, unreadable or empty file sends the caller to the
// built-in source. The directory is joined as it comes, so it has to end in a separator.
bool ReadOverride(const char* name, std::string& out) {
    const std::string dir = plyra::platform::ExecutableDirectory();
    if (dir.empty()) return false;
    std::ifstream in(dir + "shaders/" + name, std::ios::binary);
    if (!in) return false;
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return false;
    out.swap(text);
    return true;
}

// Exact match, suffix included. The linear scan runs only after a cache miss.
const EmbeddedShader* FindEmbedded(const char* name) {
    for (size_t i = 0; i < kEmbeddedShaderCount; ++i)
        if (std::strcmp(kEmbeddedShaders[i].name, name) == 0) return &kEmbeddedShaders[i];
    return nullptr;
}

std::string InfoLog(const GlProcs& p, GLuint object, bool program) {
    GLint len = 0;
    if (program)
        p.glGetProgramiv(object, GL_INFO_LOG_LENGTH, &len);
    else
        p.glGetShaderiv(object, GL_INFO_LOG_LENGTH, &len);
    // GL counts the terminating null in the log length, so 0 and 1 both mean an empty log; one
    // byte is still allocated to give GL a valid buffer.
    std::vector<char> buf(size_t(len > 1 ? len : 1), '\0');
    GLsizei written = 0;
    if (program)
        p.glGetProgramInfoLog(object, GLsizei(buf.size()), &written, buf.data());
    else
        p.glGetShaderInfoLog(object, GLsizei(buf.size()), &written, buf.data());
    // The written count excludes the null: a log of "abc" reports length 4 but written 3.
    return std::string(buf.data(), size_t(written > 0 ? written : 0));
}

}  // namespace

GlShaderCache& GlShaderCache::Instance() {
    static GlShaderCache cache;
    return cache;
}

GlShaderCache::~GlShaderCache() {
    GLComputeContext& ctx = GLComputeContext::Instance();
    // Deleting programs needs a current context; without one the ids are dropped with no GL call.
    if (!ctx.initialized || programs.empty()) return;
    GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) return;
    for (auto& [name, program] : programs)
        if (program != 0) ctx.procs.glDeleteProgram(program);
}

uint32_t GlShaderCache::GetProgram(const GlProcs& p, const char* name, std::string* errorOut) {
    // Held through compile and link, so a second thread asking for the same name waits and then
    // finds the finished program instead of building it again.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = programs.find(name);
    if (it != programs.end()) return it->second;

    // Declared at this scope because source may point into it until glShaderSource has copied the
    // text.
    std::string diskSource;
    const char* source = nullptr;
    GLint length = 0;
    if (ReadOverride(name, diskSource)) {
        source = diskSource.data();
        length = GLint(diskSource.size());
    } else {
        const EmbeddedShader* e = FindEmbedded(name);
        if (e == nullptr || e->source == nullptr) {
            if (errorOut) *errorOut = std::string("Missing embedded shader: ") + name;
            return 0;
        }
        source = e->source;
        length = GLint(e->length);
    }

    const GLuint shader = p.glCreateShader(GL_COMPUTE_SHADER);
    if (shader == 0) {
        if (errorOut) *errorOut = std::string("glCreateShader failed for: ") + name;
        return 0;
    }
    p.glShaderSource(shader, 1, &source, &length);
    p.glCompileShader(shader);
    GLint status = 0;
    p.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE) {
        // The log has to be read before the shader is deleted below.
        const std::string log = InfoLog(p, shader, false);
        std::fprintf(stderr, "[GL-SHADER] Compile error in %s:\n%s\n", name, log.c_str());
        std::fflush(stderr);
        const std::string message = std::string(name) + ": " + log;
        diag::CrashLogger::RecordOpenGLError(GL_COMPUTE_SHADER, "HIGH", "GLCOMP_SHDR", message.c_str());
        if (errorOut) *errorOut = message;
        p.glDeleteShader(shader);
        return 0;
    }
    const GLuint program = p.glCreateProgram();
    if (program == 0) {
        p.glDeleteShader(shader);
        return 0;
    }
    p.glAttachShader(program, shader);
    p.glLinkProgram(program);
    // While attached, the shader is only marked for deletion; GL frees it together with the
    // program, on the link failure path too.
    p.glDeleteShader(shader);
    p.glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE) {
        const std::string log = InfoLog(p, program, true);
        std::fprintf(stderr, "[GL-SHADER] Link error in %s:\n%s\n", name, log.c_str());
        std::fflush(stderr);
        const std::string message = std::string(name) + ": " + log;
        diag::CrashLogger::RecordOpenGLError(0, "HIGH", "GLCOMP_LINK", message.c_str());
        if (errorOut) *errorOut = message;
        p.glDeleteProgram(program);
        return 0;
    }
    // Only linked programs get here, so a map hit is never 0.
    programs.emplace(name, program);
    return program;
}

}  // namespace gl

bool PrecompileAllOpenGLComputeShaders(std::string* errorOut) {
    gl::GLComputeContext& ctx = gl::GLComputeContext::Instance();
    if (!ctx.initialized) {
        if (errorOut) *errorOut = ctx.lastError.empty() ? "OpenGL 4.5 context unavailable" : ctx.lastError;
        return false;
    }
    // Held across the whole loop, as GetProgram needs the context current for each build.
    gl::GLComputeContext::ScopedCurrent scope(ctx);
    if (!scope.ok()) {
        if (errorOut) *errorOut = "Failed to acquire current OpenGL compute context";
        return false;
    }
    gl::GlShaderCache& cache = gl::GlShaderCache::Instance();
    // Stops at the first failure, but programs built before it stay cached. Overrides apply here
    // as well, so a broken override file fails the precompile.
    for (size_t i = 0; i < gl::kEmbeddedShaderCount; ++i)
        if (cache.GetProgram(ctx.procs, gl::kEmbeddedShaders[i].name, errorOut) == 0) return false;
    return true;
}

}  // namespace vesk_uv::compute
