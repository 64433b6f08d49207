#pragma once
// The GLSL programs of the OpenGL 2D and 3D renderers are built into the
// program as text (render/shaders/, embedded when the program is built; no
// file on disk replaces them). These functions compile a named stage and
// link programs, putting driver logs into the crash logger's GL records.
// All need the render context current.

#include <cstdint>
#include <span>
#include <string>

#include "render/gl_render_procs.h"

namespace vesk_uv::render {

struct EmbeddedShader {
    const char* name;
    const char* source;  // NUL-terminated
    uint64_t length;     // bytes without the NUL
};

// Sorted by name.
extern const std::span<const EmbeddedShader> kEmbeddedRenderShaders;

const EmbeddedShader* FindEmbeddedShader(std::span<const EmbeddedShader> table, const char* name);

// The output name is 0 first and holds the new object only on success;
// `error` receives a message on failure and is left alone on success.
bool CompileShaderStage(const gl::GlRenderProcs& procs, GLenum stage, const char* name, GLuint& shader,
                        std::string* error);
bool LinkProgramStages(const gl::GlRenderProcs& procs, const char* label, const char* vertexName,
                       const char* geometryName, const char* fragmentName, GLuint& program, std::string* error);
bool LinkComputeProgram(const gl::GlRenderProcs& procs, const char* name, GLuint& program, std::string* error);

// The same over another table (tests).
bool CompileShaderStageFrom(std::span<const EmbeddedShader> table, const gl::GlRenderProcs& procs, GLenum stage,
                            const char* name, GLuint& shader, std::string* error);
bool LinkProgramStagesFrom(std::span<const EmbeddedShader> table, const gl::GlRenderProcs& procs,
                           const char* label, const char* vertexName, const char* geometryName,
                           const char* fragmentName, GLuint& program, std::string* error);
bool LinkComputeProgramFrom(std::span<const EmbeddedShader> table, const gl::GlRenderProcs& procs,
                            const char* name, GLuint& program, std::string* error);

}  // namespace vesk_uv::render
