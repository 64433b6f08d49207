// Compiling the embedded render shaders.
#include "render/gl_shaders.h"

#include <cstring>
#include <vector>

#include "diag/crash_logger.h"

namespace vesk_uv::render {

using vesk_uv::diag::CrashLogger;

namespace {

// The driver's log length includes the closing NUL, so 0 and 1 both mean an empty log and the
// fetch is skipped. The buffer still holds one zeroed char then, which makes buf.data() a valid
// empty string. n starts at 0 so that a query that writes nothing gives the same result.
std::string ShaderLog(const gl::GlRenderProcs& gl, GLuint shader) {
    GLint n = 0;
    gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &n);
    std::vector<char> buf(static_cast<size_t>(n > 1 ? n : 1), '\0');
    if (n >= 2) gl.glGetShaderInfoLog(shader, n, nullptr, buf.data());
    return std::string(buf.data());
}

// Works as ShaderLog does, but through the program queries, as the two object kinds have separate
// entry points.
std::string ProgramLog(const gl::GlRenderProcs& gl, GLuint program) {
    GLint n = 0;
    gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &n);
    std::vector<char> buf(static_cast<size_t>(n > 1 ? n : 1), '\0');
    if (n >= 2) gl.glGetProgramInfoLog(program, n, nullptr, buf.data());
    return std::string(buf.data());
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

// Links the attached stages; on failure records `category` and deletes the
// program.
bool LinkAttached(const gl::GlRenderProcs& gl, GLuint prog, const char* label, const char* category,
                  GLuint& program, std::string* error) {
    gl.glLinkProgram(prog);
    GLint linked = 0;
    gl.glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) {
        program = prog;
        return true;
    }
    // The log belongs to the program object, so it has to be read before the delete. The caller's
    // program is not written on this path and keeps the 0 it was given at the start.
    const std::string log = ProgramLog(gl, prog);
    gl.glDeleteProgram(prog);
    CrashLogger::RecordOpenGLError(0, "HIGH", category, (std::string(label) + ": " + log).c_str());
    SetError(error, std::string("GLSL link error in ") + label + ":\n" + log);
    return false;
}

}  // namespace

// Linear search by exact name: it does not depend on the table being sorted, skips entries without
// a name and returns the first of any duplicates. The result points into the table's own storage,
// so it is valid only as long as that storage.
const EmbeddedShader* FindEmbeddedShader(std::span<const EmbeddedShader> table, const char* name) {
    if (name == nullptr) return nullptr;
    for (const EmbeddedShader& e : table)
        if (e.name != nullptr && std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

bool CompileShaderStageFrom(std::span<const EmbeddedShader> table, const gl::GlRenderProcs& gl, GLenum stage,
                            const char* name, GLuint& shader, std::string* error) {
    shader = 0;
    const EmbeddedShader* e = FindEmbeddedShader(table, name);
    // A null name ends here too, as the search returns null for it; past this point name is known
    // to be non-null and can be appended to messages.
    if (e == nullptr || e->source == nullptr) {
        SetError(error, std::string("Missing embedded render shader: ") + (name != nullptr ? name : "(null)"));
        return false;
    }
    GLuint s = gl.glCreateShader(stage);
    if (s == 0) {
        SetError(error, std::string("glCreateShader failed for ") + name);
        return false;
    }
    const GLchar* src = e->source;
    const GLint len = static_cast<GLint>(e->length);
    // The length is passed, so the driver does not look for a NUL; it copies the text, so src and
    // len may be locals.
    gl.glShaderSource(s, 1, &src, &len);
    gl.glCompileShader(s);
    GLint ok = 0;
    gl.glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) {
        shader = s;
        return true;
    }
    const std::string log = ShaderLog(gl, s);
    gl.glDeleteShader(s);
    CrashLogger::RecordOpenGLError(stage, "HIGH", "GL_SHDR", (std::string(name) + ": " + log).c_str());
    SetError(error, std::string("GLSL compile error in ") + name + ":\n" + log);
    return false;
}

bool LinkProgramStagesFrom(std::span<const EmbeddedShader> table, const gl::GlRenderProcs& gl, const char* label,
                           const char* vertexName, const char* geometryName, const char* fragmentName,
                           GLuint& program, std::string* error) {
    program = 0;
    GLuint vs = 0, gs = 0, fs = 0;
    if (!CompileShaderStageFrom(table, gl, GL_VERTEX_SHADER, vertexName, vs, error)) return false;
    // A null geometry name means the program has no such stage: gs stays 0, and the later tests of
    // gs skip it. From here on each early return deletes the shaders compiled so far, since
    // nothing else holds them.
    if (geometryName != nullptr && !CompileShaderStageFrom(table, gl, GL_GEOMETRY_SHADER, geometryName, gs, error)) {
        gl.glDeleteShader(vs);
        return false;
    }
    if (!CompileShaderStageFrom(table, gl, GL_FRAGMENT_SHADER, fragmentName, fs, error)) {
        if (gs != 0) gl.glDeleteShader(gs);
        gl.glDeleteShader(vs);
        return false;
    }
    const char* lab = label != nullptr ? label : "(null)";
    GLuint prog = gl.glCreateProgram();
    if (prog == 0) {
        gl.glDeleteShader(vs);
        if (gs != 0) gl.glDeleteShader(gs);
        gl.glDeleteShader(fs);
        SetError(error, std::string("glCreateProgram failed for ") + lab);
        return false;
    }
    gl.glAttachShader(prog, vs);
    if (gs != 0) gl.glAttachShader(prog, gs);
    gl.glAttachShader(prog, fs);
    // Attached shaders live as long as the program; deleting them now
    // leaves nothing behind when the program goes.
    gl.glDeleteShader(vs);
    if (gs != 0) gl.glDeleteShader(gs);
    gl.glDeleteShader(fs);
    // The program is now the only thing keeping the shaders, so if linking fails, its deletion in
    // LinkAttached frees them as well.
    return LinkAttached(gl, prog, lab, "GL_LINK", program, error);
}

bool LinkComputeProgramFrom(std::span<const EmbeddedShader> table, const gl::GlRenderProcs& gl, const char* name,
                            GLuint& program, std::string* error) {
    program = 0;
    GLuint cs = 0;
    if (!CompileShaderStageFrom(table, gl, GL_COMPUTE_SHADER, name, cs, error)) return false;
    GLuint prog = gl.glCreateProgram();
    if (prog == 0) {
        gl.glDeleteShader(cs);
        SetError(error, std::string("glCreateProgram failed for ") + name);
        return false;
    }
    gl.glAttachShader(prog, cs);
    // While attached, the shader is only flagged for deletion, so the link below still has it.
    gl.glDeleteShader(cs);
    return LinkAttached(gl, prog, name, "GL_CLINK", program, error);
}

// Passes the built-in table to the function that takes one; the two wrappers below do the same, so
// changes in behaviour belong in the From functions.
bool CompileShaderStage(const gl::GlRenderProcs& procs, GLenum stage, const char* name, GLuint& shader,
                        std::string* error) {
    return CompileShaderStageFrom(kEmbeddedRenderShaders, procs, stage, name, shader, error);
}

bool LinkProgramStages(const gl::GlRenderProcs& procs, const char* label, const char* vertexName,
                       const char* geometryName, const char* fragmentName, GLuint& program, std::string* error) {
    return LinkProgramStagesFrom(kEmbeddedRenderShaders, procs, label, vertexName, geometryName, fragmentName,
                                 program, error);
}

bool LinkComputeProgram(const gl::GlRenderProcs& procs, const char* name, GLuint& program, std::string* error) {
    return LinkComputeProgramFrom(kEmbeddedRenderShaders, procs, name, program, error);
}

}  // namespace vesk_uv::render
