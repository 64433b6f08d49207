/*
 * Keeps one macro list of OpenGL entry points and expands it into both the struct that holds the
 * pointers and the count that checks it. Each expansion passes a small macro X, which turns a
 * row's name, type and optional flag into one piece of code. GLWindowContext expands the same list
 * into names and byte offsets, then writes each looked-up address into the struct as a plain void
 * pointer. Members, offsets and loading order cannot drift apart, as all come from the same rows.
 */
#pragma once
// The table of OpenGL entry points through which every render-side OpenGL
// call passes. The render context loads it by name; the table order is the
// loading order. Fourteen entries are optional (marked 1): users test them for
// null before calling.

#include <GL/glcorearb.h>

#include <cstddef>

namespace vesk_uv::render::gl {

// X(name, function pointer type, optional)
#define PLYRA_GL_RENDER_PROCS(X) \
    X(glGetError, PFNGLGETERRORPROC, 0) \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC, 0) \
    X(glGetString, PFNGLGETSTRINGPROC, 0) \
    X(glFlush, PFNGLFLUSHPROC, 0) \
    X(glFinish, PFNGLFINISHPROC, 0) \
    X(glMemoryBarrier, PFNGLMEMORYBARRIERPROC, 0) \
    X(glClipControl, PFNGLCLIPCONTROLPROC, 0) \
    X(glViewport, PFNGLVIEWPORTPROC, 0) \
    X(glScissor, PFNGLSCISSORPROC, 0) \
    X(glEnable, PFNGLENABLEPROC, 0) \
    X(glDisable, PFNGLDISABLEPROC, 0) \
    X(glColorMask, PFNGLCOLORMASKPROC, 0) \
    X(glDepthMask, PFNGLDEPTHMASKPROC, 0) \
    X(glDepthFunc, PFNGLDEPTHFUNCPROC, 0) \
    X(glDepthRangef, PFNGLDEPTHRANGEFPROC, 0) \
    X(glStencilMask, PFNGLSTENCILMASKPROC, 0) \
    X(glStencilFunc, PFNGLSTENCILFUNCPROC, 0) \
    X(glStencilOp, PFNGLSTENCILOPPROC, 0) \
    X(glCullFace, PFNGLCULLFACEPROC, 0) \
    X(glFrontFace, PFNGLFRONTFACEPROC, 0) \
    X(glBlendFunc, PFNGLBLENDFUNCPROC, 0) \
    X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC, 0) \
    X(glBlendEquation, PFNGLBLENDEQUATIONPROC, 0) \
    X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC, 0) \
    X(glClearColor, PFNGLCLEARCOLORPROC, 0) \
    X(glClearDepthf, PFNGLCLEARDEPTHFPROC, 0) \
    X(glClearStencil, PFNGLCLEARSTENCILPROC, 0) \
    X(glClear, PFNGLCLEARPROC, 0) \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC, 0) \
    X(glReadPixels, PFNGLREADPIXELSPROC, 0) \
    X(glCreateBuffers, PFNGLCREATEBUFFERSPROC, 0) \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC, 0) \
    X(glNamedBufferData, PFNGLNAMEDBUFFERDATAPROC, 0) \
    X(glNamedBufferSubData, PFNGLNAMEDBUFFERSUBDATAPROC, 0) \
    X(glGetNamedBufferSubData, PFNGLGETNAMEDBUFFERSUBDATAPROC, 0) \
    X(glClearNamedBufferData, PFNGLCLEARNAMEDBUFFERDATAPROC, 0) \
    X(glClearNamedBufferSubData, PFNGLCLEARNAMEDBUFFERSUBDATAPROC, 0) \
    X(glMapNamedBufferRange, PFNGLMAPNAMEDBUFFERRANGEPROC, 1) \
    X(glUnmapNamedBuffer, PFNGLUNMAPNAMEDBUFFERPROC, 1) \
    X(glBindBuffer, PFNGLBINDBUFFERPROC, 0) \
    X(glBufferData, PFNGLBUFFERDATAPROC, 1) \
    X(glGetStringi, PFNGLGETSTRINGIPROC, 1) \
    X(glBindBufferBase, PFNGLBINDBUFFERBASEPROC, 0) \
    X(glBindBufferRange, PFNGLBINDBUFFERRANGEPROC, 0) \
    X(glCreateVertexArrays, PFNGLCREATEVERTEXARRAYSPROC, 0) \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC, 0) \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC, 0) \
    X(glEnableVertexArrayAttrib, PFNGLENABLEVERTEXARRAYATTRIBPROC, 0) \
    X(glDisableVertexArrayAttrib, PFNGLDISABLEVERTEXARRAYATTRIBPROC, 0) \
    X(glVertexArrayVertexBuffer, PFNGLVERTEXARRAYVERTEXBUFFERPROC, 0) \
    X(glVertexArrayElementBuffer, PFNGLVERTEXARRAYELEMENTBUFFERPROC, 0) \
    X(glVertexArrayAttribFormat, PFNGLVERTEXARRAYATTRIBFORMATPROC, 0) \
    X(glVertexArrayAttribIFormat, PFNGLVERTEXARRAYATTRIBIFORMATPROC, 0) \
    X(glVertexArrayAttribBinding, PFNGLVERTEXARRAYATTRIBBINDINGPROC, 0) \
    X(glVertexArrayBindingDivisor, PFNGLVERTEXARRAYBINDINGDIVISORPROC, 0) \
    X(glCreateTextures, PFNGLCREATETEXTURESPROC, 0) \
    X(glDeleteTextures, PFNGLDELETETEXTURESPROC, 0) \
    X(glTextureStorage2D, PFNGLTEXTURESTORAGE2DPROC, 0) \
    X(glTextureSubImage2D, PFNGLTEXTURESUBIMAGE2DPROC, 0) \
    X(glTextureParameteri, PFNGLTEXTUREPARAMETERIPROC, 0) \
    X(glTextureBuffer, PFNGLTEXTUREBUFFERPROC, 1) \
    X(glBindTextureUnit, PFNGLBINDTEXTUREUNITPROC, 0) \
    X(glCreateSamplers, PFNGLCREATESAMPLERSPROC, 0) \
    X(glDeleteSamplers, PFNGLDELETESAMPLERSPROC, 0) \
    X(glSamplerParameteri, PFNGLSAMPLERPARAMETERIPROC, 0) \
    X(glSamplerParameterfv, PFNGLSAMPLERPARAMETERFVPROC, 1) \
    X(glBindSampler, PFNGLBINDSAMPLERPROC, 0) \
    X(glBindImageTexture, PFNGLBINDIMAGETEXTUREPROC, 0) \
    X(glCreateFramebuffers, PFNGLCREATEFRAMEBUFFERSPROC, 0) \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC, 0) \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC, 0) \
    X(glNamedFramebufferTexture, PFNGLNAMEDFRAMEBUFFERTEXTUREPROC, 0) \
    X(glNamedFramebufferDrawBuffers, PFNGLNAMEDFRAMEBUFFERDRAWBUFFERSPROC, 0) \
    X(glNamedFramebufferDrawBuffer, PFNGLNAMEDFRAMEBUFFERDRAWBUFFERPROC, 1) \
    X(glCheckNamedFramebufferStatus, PFNGLCHECKNAMEDFRAMEBUFFERSTATUSPROC, 0) \
    X(glClearNamedFramebufferfv, PFNGLCLEARNAMEDFRAMEBUFFERFVPROC, 0) \
    X(glClearNamedFramebufferfi, PFNGLCLEARNAMEDFRAMEBUFFERFIPROC, 0) \
    X(glBlitNamedFramebuffer, PFNGLBLITNAMEDFRAMEBUFFERPROC, 1) \
    X(glCreateShader, PFNGLCREATESHADERPROC, 0) \
    X(glShaderSource, PFNGLSHADERSOURCEPROC, 0) \
    X(glCompileShader, PFNGLCOMPILESHADERPROC, 0) \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC, 0) \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC, 0) \
    X(glDeleteShader, PFNGLDELETESHADERPROC, 0) \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC, 0) \
    X(glAttachShader, PFNGLATTACHSHADERPROC, 0) \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC, 0) \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC, 0) \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC, 0) \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC, 0) \
    X(glUseProgram, PFNGLUSEPROGRAMPROC, 0) \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC, 0) \
    X(glProgramUniform1ui, PFNGLPROGRAMUNIFORM1UIPROC, 0) \
    X(glProgramUniform1i, PFNGLPROGRAMUNIFORM1IPROC, 0) \
    X(glProgramUniform1f, PFNGLPROGRAMUNIFORM1FPROC, 0) \
    X(glDrawArrays, PFNGLDRAWARRAYSPROC, 0) \
    X(glDrawElements, PFNGLDRAWELEMENTSPROC, 0) \
    X(glDrawElementsInstancedBaseVertexBaseInstance, PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXBASEINSTANCEPROC, 0) \
    X(glMultiDrawElementsIndirect, PFNGLMULTIDRAWELEMENTSINDIRECTPROC, 0) \
    X(glDrawArraysIndirect, PFNGLDRAWARRAYSINDIRECTPROC, 0) \
    X(glDispatchCompute, PFNGLDISPATCHCOMPUTEPROC, 0) \
    X(glDebugMessageCallback, PFNGLDEBUGMESSAGECALLBACKPROC, 1) \
    X(glDebugMessageControl, PFNGLDEBUGMESSAGECONTROLPROC, 1) \
    X(glFenceSync, PFNGLFENCESYNCPROC, 0) \
    X(glWaitSync, PFNGLWAITSYNCPROC, 0) \
    X(glClientWaitSync, PFNGLCLIENTWAITSYNCPROC, 0) \
    X(glDeleteSync, PFNGLDELETESYNCPROC, 0) \
    X(glIsTexture, PFNGLISTEXTUREPROC, 1) \
    X(glGetTextureImage, PFNGLGETTEXTUREIMAGEPROC, 1) \
    X(glGetTextureLevelParameteriv, PFNGLGETTEXTURELEVELPARAMETERIVPROC, 1) \
    X(glGetTextureParameteriv, PFNGLGETTEXTUREPARAMETERIVPROC, 1)

// GlRenderProcs{} is the empty table, and GLWindowContext::Shutdown assigns exactly that to drop
// every entry. Keep members other than the list's function pointers out of it: the loader writes
// through byte offsets as if each member were a void pointer, and a member added by hand would be
// neither looked up nor counted.
struct GlRenderProcs {
// The row for glFlush, for example, becomes PFNGLFLUSHPROC glFlush = nullptr. The flag is dropped
// here, so the struct cannot tell a required entry from an optional one; that knowledge stays in
// the list and in the loader's own table.
#define PLYRA_GL_DECLARE_PROC(name, type, optional) type name = nullptr;
    // Members come out in row order and have equal size, so the first row sits at offset 0 and the
    // third at 16 where pointers take eight bytes. Moving a row moves its member and its loading
    // turn together.
    PLYRA_GL_RENDER_PROCS(PLYRA_GL_DECLARE_PROC)
#undef PLYRA_GL_DECLARE_PROC
};

// Each row adds a literal +1, so a list of three rows would read 0 +1 +1 +1 and give 3 at compile
// time. Optional rows count like required ones: 97 required and 14 optional make 111.
inline constexpr size_t kGlRenderProcCount = 0
#define PLYRA_GL_COUNT_PROC(name, type, optional) +1
    PLYRA_GL_RENDER_PROCS(PLYRA_GL_COUNT_PROC)
#undef PLYRA_GL_COUNT_PROC
    ;
// Adding or removing a row stops the build here until the number is changed by hand. Only the
// count is checked: swapping one entry for another or changing a flag passes unnoticed, so the
// number of optional entries stated at the top must be kept up separately.
static_assert(kGlRenderProcCount == 111, "the render table has 111 entries");
// LoadProcs stores a void pointer at each member's offset, which needs function pointers as large
// as void pointers and no padding between them. With eight-byte pointers the struct is 111 * 8 =
// 888 bytes. A platform with wider function pointers would fail here rather than load a broken
// table.
static_assert(sizeof(GlRenderProcs) == kGlRenderProcCount * sizeof(void*));

}  // namespace vesk_uv::render::gl
