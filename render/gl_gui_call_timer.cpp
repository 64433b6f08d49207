// Timing trampolines for the GUI backend's own OpenGL loader. Kept apart
// from the renderers' table: the backend's loader header declares the GL
// types itself.
#include <backends/imgui_impl_opengl3_loader.h>

#include "render/gl_call_timer.h"
#include "render/gl_call_timer_trampoline.h"

namespace vesk_uv::render::gl {

namespace {

// Ids apart from the renderers' table's (which has fewer than 1000).
template <int Id, typename F>
void Wrap(F& slot) {
    using T = detail::Trampoline<1000 + Id, F>;
    // A null slot stays null, so a test for an absent function still works. A slot that already
    // holds the trampoline is left as it is: storing Call as its own real function would make the
    // first call recurse without end. The wrapping can therefore run again whether or not the
    // loader has refilled the table.
    if (slot == nullptr || slot == &T::Call) return;
    // The real pointer is kept first, since slot is a reference and the next line overwrites it.
    T::real = slot;
    slot = &T::Call;
}

}  // namespace

void TimeGuiBackendGlProcs() {
    if (!GlCallTimingEnabled()) return;
    auto& g = imgl3wProcs.gl;
#define PLYRA_WRAP_GUI(member) Wrap<__LINE__>(g.member);
    PLYRA_WRAP_GUI(ActiveTexture)
    PLYRA_WRAP_GUI(AttachShader)
    PLYRA_WRAP_GUI(BindBuffer)
    PLYRA_WRAP_GUI(BindSampler)
    PLYRA_WRAP_GUI(BindTexture)
    PLYRA_WRAP_GUI(BindVertexArray)
    PLYRA_WRAP_GUI(BlendEquation)
    PLYRA_WRAP_GUI(BlendEquationSeparate)
    PLYRA_WRAP_GUI(BlendFuncSeparate)
    PLYRA_WRAP_GUI(BufferData)
    PLYRA_WRAP_GUI(BufferSubData)
    PLYRA_WRAP_GUI(Clear)
    PLYRA_WRAP_GUI(ClearColor)
    PLYRA_WRAP_GUI(CompileShader)
    PLYRA_WRAP_GUI(CreateProgram)
    PLYRA_WRAP_GUI(CreateShader)
    PLYRA_WRAP_GUI(DeleteBuffers)
    PLYRA_WRAP_GUI(DeleteProgram)
    PLYRA_WRAP_GUI(DeleteShader)
    PLYRA_WRAP_GUI(DeleteTextures)
    PLYRA_WRAP_GUI(DeleteVertexArrays)
    PLYRA_WRAP_GUI(DetachShader)
    PLYRA_WRAP_GUI(Disable)
    PLYRA_WRAP_GUI(DrawElements)
    PLYRA_WRAP_GUI(DrawElementsBaseVertex)
    PLYRA_WRAP_GUI(Enable)
    PLYRA_WRAP_GUI(EnableVertexAttribArray)
    PLYRA_WRAP_GUI(GenBuffers)
    PLYRA_WRAP_GUI(GenTextures)
    PLYRA_WRAP_GUI(GenVertexArrays)
    PLYRA_WRAP_GUI(GetAttribLocation)
    PLYRA_WRAP_GUI(GetError)
    PLYRA_WRAP_GUI(GetIntegerv)
    PLYRA_WRAP_GUI(GetProgramInfoLog)
    PLYRA_WRAP_GUI(GetProgramiv)
    PLYRA_WRAP_GUI(GetShaderInfoLog)
    PLYRA_WRAP_GUI(GetShaderiv)
    PLYRA_WRAP_GUI(GetString)
    PLYRA_WRAP_GUI(GetStringi)
    PLYRA_WRAP_GUI(GetUniformLocation)
    PLYRA_WRAP_GUI(IsEnabled)
    PLYRA_WRAP_GUI(LinkProgram)
    PLYRA_WRAP_GUI(PixelStorei)
    PLYRA_WRAP_GUI(PolygonMode)
    PLYRA_WRAP_GUI(ReadPixels)
    PLYRA_WRAP_GUI(Scissor)
    PLYRA_WRAP_GUI(ShaderSource)
    PLYRA_WRAP_GUI(TexImage2D)
    PLYRA_WRAP_GUI(TexParameteri)
    PLYRA_WRAP_GUI(Uniform1i)
    PLYRA_WRAP_GUI(UniformMatrix4fv)
    PLYRA_WRAP_GUI(UseProgram)
    PLYRA_WRAP_GUI(VertexAttribPointer)
    PLYRA_WRAP_GUI(Viewport)
#undef PLYRA_WRAP_GUI
}

}  // namespace vesk_uv::render::gl
