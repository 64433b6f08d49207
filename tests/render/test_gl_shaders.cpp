// Compiling and linking named shader stages: messages, cleanup, lookup.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "render/gl_shaders.h"
#include "render/opengl_context.h"

namespace render = vesk_uv::render;

namespace {

#define SRC(name, text) render::EmbeddedShader{name, text, sizeof(text) - 1}
const char kVert[] = "#version 450 core\nvoid main(){ gl_Position = vec4(0.0,0.0,0.0,1.0); }\n";
const char kVertCrLf[] = "#version 450 core\r\nout vec3 vColor;\r\nvoid main(){ vColor = vec3(1.0); gl_Position = vec4(0.0); }\r\n";
const char kGeom[] =
    "#version 450 core\nlayout(points) in; layout(points, max_vertices=1) out;\n"
    "void main(){ gl_Position = gl_in[0].gl_Position; EmitVertex(); EndPrimitive(); }\n";
const char kFrag[] = "#version 450 core\nout vec4 o;\nvoid main(){ o = vec4(1.0); }\n";
const char kFragNeedsInput[] = "#version 450 core\nin vec4 vMissing;\nout vec4 o;\nvoid main(){ o = vMissing; }\n";
const char kBad[] = "#version 450 core\nvoid main(){ this is not glsl }\n";
const char kComp[] = "#version 450 core\nlayout(local_size_x=1) in;\nvoid main(){}\n";

const render::EmbeddedShader kTable[] = {
    SRC("bad.frag", kBad),     SRC("color_crlf.vert", kVertCrLf), SRC("ok.comp", kComp),
    SRC("ok.frag", kFrag),     SRC("ok.geom", kGeom),            SRC("ok.vert", kVert),
    SRC("reads_missing.frag", kFragNeedsInput),
    render::EmbeddedShader{"no_source.vert", nullptr, 0},
};

class ShaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ctx.Init(nullptr, 1, 1)); }
    const vesk_uv::render::gl::GlRenderProcs& gl() { return ctx.Window().Procs(); }
    bool IsProgram(GLuint p) {
        auto is = reinterpret_cast<PFNGLISPROGRAMPROC>(ctx.Window().LookupProc("glIsProgram"));
        return is(p) == GL_TRUE;
    }
    render::OpenGLContext ctx;
};

}  // namespace

TEST_F(ShaderTest, MissingNamesAreReportedExactly) {
    struct Case {
        const char* name;
        const char* message;
    };
    for (const Case& c : {Case{"OK.vert", "Missing embedded render shader: OK.vert"},
                          Case{"nothing.vert", "Missing embedded render shader: nothing.vert"},
                          Case{"no_source.vert", "Missing embedded render shader: no_source.vert"},
                          Case{nullptr, "Missing embedded render shader: (null)"}}) {
        GLuint s = 123;
        std::string err;
        EXPECT_FALSE(render::CompileShaderStageFrom(kTable, gl(), GL_VERTEX_SHADER, c.name, s, &err));
        EXPECT_EQ(s, 0u);
        EXPECT_EQ(err, c.message);
    }
    GLuint p = 5;
    std::string err;
    EXPECT_FALSE(render::LinkProgramStagesFrom(kTable, gl(), "lab", nullptr, nullptr, "ok.frag", p, &err));
    EXPECT_EQ(err, "Missing embedded render shader: (null)");
    EXPECT_FALSE(render::LinkProgramStagesFrom(kTable, gl(), "lab", "ok.vert", nullptr, nullptr, p, &err));
    EXPECT_EQ(p, 0u);
}

TEST_F(ShaderTest, CompileAndLinkSucceedWithAndWithoutGeometry) {
    std::string err = "untouched";
    GLuint p = 0;
    ASSERT_TRUE(render::LinkProgramStagesFrom(kTable, gl(), "two", "ok.vert", nullptr, "ok.frag", p, &err));
    EXPECT_TRUE(IsProgram(p));
    EXPECT_EQ(err, "untouched") << "left alone on success";
    gl().glDeleteProgram(p);
    ASSERT_TRUE(render::LinkProgramStagesFrom(kTable, gl(), "three", "ok.vert", "ok.geom", "ok.frag", p, &err));
    gl().glDeleteProgram(p);
    ASSERT_TRUE(render::LinkProgramStagesFrom(kTable, gl(), "crlf", "color_crlf.vert", nullptr, "ok.frag", p, &err));
    gl().glDeleteProgram(p);
    ASSERT_TRUE(render::LinkComputeProgramFrom(kTable, gl(), "ok.comp", p, &err));
    EXPECT_TRUE(IsProgram(p));
    gl().glDeleteProgram(p);
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderTest, CompileAndLinkErrorsCarryTheDriverLog) {
    GLuint s = 9;
    std::string err;
    EXPECT_FALSE(render::CompileShaderStageFrom(kTable, gl(), GL_FRAGMENT_SHADER, "bad.frag", s, &err));
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(err.rfind("GLSL compile error in bad.frag:\n", 0), 0u) << err;
    EXPECT_GT(err.size(), std::strlen("GLSL compile error in bad.frag:\n")) << "the driver's log follows";

    GLuint p = 9;
    EXPECT_FALSE(render::LinkProgramStagesFrom(kTable, gl(), "broken", "ok.vert", "ok.geom", "bad.frag", p, &err));
    EXPECT_EQ(p, 0u);
    EXPECT_FALSE(render::LinkProgramStagesFrom(kTable, gl(), "mismatch", "ok.vert", nullptr, "reads_missing.frag", p,
                                               &err));
    EXPECT_EQ(p, 0u);
    EXPECT_EQ(err.rfind("GLSL link error in mismatch:\n", 0), 0u) << err;
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(EmbeddedShaders, TableIsSortedAndEveryEntryIsVersionedAndWhole) {
    const auto& t = render::kEmbeddedRenderShaders;
    for (size_t i = 0; i < t.size(); ++i) {
        ASSERT_NE(t[i].source, nullptr);
        EXPECT_EQ(std::strlen(t[i].source), t[i].length);
        EXPECT_EQ(std::string(t[i].source).rfind("#version 450 core", 0), 0u) << t[i].name;
        EXPECT_EQ(std::string(t[i].source).find("#include"), std::string::npos) << t[i].name << ": shared text left out";
        if (i > 0) { EXPECT_LT(std::strcmp(t[i - 1].name, t[i].name), 0); }
    }
}
