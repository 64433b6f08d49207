// Compiling and linking named shader stages: messages, cleanup, lookup.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/gl_shaders.h"
#include "render/opengl_context.h"

namespace render = vesk_uv::render;

namespace {

// Exercises the shader helpers against a live GL context, using a small local table of good and
// broken sources for lookup, compile and link results, and then the real embedded table. The local
// cases pin the exact messages and require output handles to be zero after a failure. The embedded
// sources are checked as text, compiled one by one, and finally linked into surface programs whose
// active inputs, outputs, blocks and samplers are compared with fixed lists.
#define SRC(name, text) render::EmbeddedShader{name, text, sizeof(text) - 1}
const char kVert[] = "#version 450 core\nvoid main(){ gl_Position = vec4(0.0,0.0,0.0,1.0); }\n";
// Carriage returns must not upset compilation. The shader also writes vColor, which ok.frag does
// not read; GLSL allows an unread output, so that pair still links.
const char kVertCrLf[] = "#version 450 core\r\nout vec3 vColor;\r\nvoid main(){ vColor = vec3(1.0); gl_Position = vec4(0.0); }\r\n";
const char kGeom[] =
    "#version 450 core\nlayout(points) in; layout(points, max_vertices=1) out;\n"
    "void main(){ gl_Position = gl_in[0].gl_Position; EmitVertex(); EndPrimitive(); }\n";
const char kFrag[] = "#version 450 core\nout vec4 o;\nvoid main(){ o = vec4(1.0); }\n";
// Valid on its own, since an input is matched to an output of the previous stage only at link
// time. Paired with ok.vert, which writes no vMissing, it gives a link error without a compile
// error.
const char kFragNeedsInput[] = "#version 450 core\nin vec4 vMissing;\nout vec4 o;\nvoid main(){ o = vMissing; }\n";
const char kBad[] = "#version 450 core\nvoid main(){ this is not glsl }\n";
const char kComp[] = "#version 450 core\nlayout(local_size_x=1) in;\nvoid main(){}\n";

// SRC needs the arrays themselves, because sizeof on a pointer would give the pointer's size; the
// -1 drops the terminating NUL. The last entry has a name but a null source, and must be reported
// just like a name that is absent.
const render::EmbeddedShader kTable[] = {
    SRC("bad.frag", kBad),     SRC("color_crlf.vert", kVertCrLf), SRC("ok.comp", kComp),
    SRC("ok.frag", kFrag),     SRC("ok.geom", kGeom),            SRC("ok.vert", kVert),
    SRC("reads_missing.frag", kFragNeedsInput),
    render::EmbeddedShader{"no_source.vert", nullptr, 0},
};

class ShaderTest : public ::testing::Test {
protected:
    // Runs before each test with a fresh fixture, so every test gets its own context. A failed
    // ASSERT here makes gtest skip the test body, which would otherwise call GL without a context.
    void SetUp() override { ASSERT_TRUE(ctx.Init(nullptr, 1, 1)); }
    const vesk_uv::render::gl::GlRenderProcs& gl() { return ctx.Window().Procs(); }
    // Asks the driver instead of trusting a nonzero handle: glIsProgram is false for 0 and for
    // names that are not program objects.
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
        // Starts nonzero so that the check for 0 proves the failing call wrote to it. The names
        // also show that lookup is case-sensitive: OK.vert does not find ok.vert.
        GLuint s = 123;
        std::string err;
        EXPECT_FALSE(render::CompileShaderStageFrom(kTable, gl(), GL_VERTEX_SHADER, c.name, s, &err));
        EXPECT_EQ(s, 0u);
        EXPECT_EQ(err, c.message);
    }
    GLuint p = 5;
    std::string err;
    // A null geometry name means the stage is left out, but a null vertex or fragment name is a
    // lookup failure. The message therefore names (null), not ok.frag.
    EXPECT_FALSE(render::LinkProgramStagesFrom(kTable, gl(), "lab", nullptr, nullptr, "ok.frag", p, &err));
    EXPECT_EQ(err, "Missing embedded render shader: (null)");
    EXPECT_FALSE(render::LinkProgramStagesFrom(kTable, gl(), "lab", "ok.vert", nullptr, nullptr, p, &err));
    EXPECT_EQ(p, 0u);
}

TEST_F(ShaderTest, CompileAndLinkSucceedWithAndWithoutGeometry) {
    // Sentinel text: a successful link must neither clear nor replace the caller's string, so a
    // caller can't use its content to detect success.
    std::string err = "untouched";
    GLuint p = 0;
    ASSERT_TRUE(render::LinkProgramStagesFrom(kTable, gl(), "two", "ok.vert", nullptr, "ok.frag", p, &err));
    EXPECT_TRUE(IsProgram(p));
    EXPECT_EQ(err, "untouched") << "left alone on success";
    // Each link overwrites p, so the previous program has to be deleted first or its handle is
    // lost.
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
    // rfind with position 0 can match only at index 0, so this is a starts-with test that does not
    // scan the rest of the log.
    EXPECT_EQ(err.rfind("GLSL compile error in bad.frag:\n", 0), 0u) << err;
    EXPECT_GT(err.size(), std::strlen("GLSL compile error in bad.frag:\n")) << "the driver's log follows";

    GLuint p = 9;
    EXPECT_FALSE(render::LinkProgramStagesFrom(kTable, gl(), "broken", "ok.vert", "ok.geom", "bad.frag", p, &err));
    EXPECT_EQ(p, 0u);
    // Both stages compile here, so the failure comes from the link step, and its message carries
    // the program label instead of a shader name.
    EXPECT_FALSE(render::LinkProgramStagesFrom(kTable, gl(), "mismatch", "ok.vert", nullptr, "reads_missing.frag", p,
                                               &err));
    EXPECT_EQ(p, 0u);
    // err still held the compile message from the calls above. Matching at the start requires the
    // link message to replace it, not to be appended.
    EXPECT_EQ(err.rfind("GLSL link error in mismatch:\n", 0), 0u) << err;
    // Failed compiles and links are reported through status queries, not glGetError, so an error
    // here would come from a bad call, for example during cleanup.
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(EmbeddedShaders, TableIsSortedAndEveryEntryIsVersionedAndWhole) {
    const auto& t = render::kEmbeddedRenderShaders;
    for (size_t i = 0; i < t.size(); ++i) {
        // Fatal, because strlen and std::string below must not be given a null pointer.
        ASSERT_NE(t[i].source, nullptr);
        // Equality means the stored length leaves out the terminator and the text has no NUL in
        // the middle, which would cut it short for strlen.
        EXPECT_EQ(std::strlen(t[i].source), t[i].length);
        EXPECT_EQ(std::string(t[i].source).rfind("#version 450 core", 0), 0u) << t[i].name;
        EXPECT_EQ(std::string(t[i].source).find("#include"), std::string::npos) << t[i].name << ": shared text left out";
        // Strictly less, so duplicate names fail as well as misplaced ones. The order is strcmp's
        // byte order, in which capitals sort before small letters.
        if (i > 0) { EXPECT_LT(std::strcmp(t[i - 1].name, t[i].name), 0); }
    }
}

namespace {

// Picks the stage from the name's suffix: ok.vert has 7 characters, so the last 5 are compared
// from index 2. A bare ".vert" is refused because the name must be longer than the suffix. An
// unknown suffix gives 0, which is no stage enum.
GLenum StageOf(const std::string& name) {
    struct Ext {
        const char* ext;
        GLenum stage;
    };
    for (const Ext& e : {Ext{".vert", GL_VERTEX_SHADER}, Ext{".geom", GL_GEOMETRY_SHADER},
                         Ext{".frag", GL_FRAGMENT_SHADER}, Ext{".comp", GL_COMPUTE_SHADER}})
        if (name.size() > std::strlen(e.ext) && name.compare(name.size() - std::strlen(e.ext), std::string::npos, e.ext) == 0)
            return e.stage;
    return 0;
}

}  // namespace

TEST_F(ShaderTest, EveryEmbeddedStageCompiles) {
    for (const render::EmbeddedShader& s : render::kEmbeddedRenderShaders) {
        const GLenum stage = StageOf(s.name);
        ASSERT_NE(stage, 0u) << s.name;
        GLuint shader = 0;
        std::string err;
        // Not fatal, so one run reports every stage that fails, each with its own log.
        EXPECT_TRUE(render::CompileShaderStage(gl(), stage, s.name, shader, &err)) << err;
        if (shader != 0) gl().glDeleteShader(shader);
    }
}

// The plain surface program is the full one's text with the features it
// leaves out compiled away: it reads the position, normal and selection
// code and one buffer, and has no sampler; the full one keeps them all.
TEST_F(ShaderTest, PlainSurfaceProgramKeepsOnlyItsInputs) {
    auto interfaceCount = reinterpret_cast<PFNGLGETPROGRAMINTERFACEIVPROC>(
        ctx.Window().LookupProc("glGetProgramInterfaceiv"));
    auto resourceName = reinterpret_cast<PFNGLGETPROGRAMRESOURCENAMEPROC>(
        ctx.Window().LookupProc("glGetProgramResourceName"));
    ASSERT_NE(interfaceCount, nullptr);
    ASSERT_NE(resourceName, nullptr);
    // Lists what the linker kept active, so a declared input or block that no code uses is absent;
    // the exact comparisons below depend on this. Index order is up to the driver, hence the sort.
    // Names longer than 127 characters would be cut to fit the buffer.
    auto names = [&](GLuint p, GLenum iface) {
        GLint n = 0;
        interfaceCount(p, iface, GL_ACTIVE_RESOURCES, &n);
        std::vector<std::string> out;
        for (GLint i = 0; i < n; ++i) {
            char buf[128] = {};
            resourceName(p, iface, GLuint(i), sizeof buf, nullptr, buf);
            out.emplace_back(buf);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // GL_UNIFORM also lists the members of uniform blocks, so this filters by spelling: a small u
    // followed by a capital, as in uNormalMap3D. It does not look at the type, so any other
    // uniform spelled that way would be counted too.
    auto samplers = [&](GLuint p) {
        std::vector<std::string> out;
        for (const std::string& u : names(p, GL_UNIFORM))
            if (u.size() > 1 && u[0] == 'u' && std::isupper(static_cast<unsigned char>(u[1]))) out.push_back(u);
        return out;
    };
    using Names = std::vector<std::string>;
    GLuint plain = 0, full = 0;
    std::string err;
    ASSERT_TRUE(render::LinkProgramStages(gl(), "plain", "solid_plain_3d.vert", nullptr, "solid_plain_3d.frag", plain,
                                          &err))
        << err;
    ASSERT_TRUE(render::LinkProgramStages(gl(), "full", "solid_3d.vert", nullptr, "solid_3d.frag", full, &err))
        << err;
    // For a linked program the inputs are those of its first stage and the outputs those of its
    // last; values passed between stages do not appear. Expected names must be written in sorted
    // order.
    EXPECT_EQ(names(plain, GL_PROGRAM_INPUT), (Names{"aIsSelected", "aNorm", "aPos"}));
    EXPECT_EQ(names(plain, GL_PROGRAM_OUTPUT), (Names{"oColor"}));
    EXPECT_EQ(names(plain, GL_SHADER_STORAGE_BLOCK), (Names{"ObjectColors3DBuf"}));
    EXPECT_EQ(names(plain, GL_UNIFORM_BLOCK), (Names{"Frame3D"}));
    EXPECT_TRUE(samplers(plain).empty());
    EXPECT_EQ(names(full, GL_PROGRAM_INPUT),
              (Names{"aIsSelected", "aNorm", "aPos", "aStartTriOffset", "aTangent", "aUV"}));
    EXPECT_EQ(names(full, GL_PROGRAM_OUTPUT), (Names{"oColor"}));
    EXPECT_EQ(names(full, GL_SHADER_STORAGE_BLOCK),
              (Names{"BandCorners3DBuf", "BandIndices3DBuf", "IslandNorms3DBuf", "LoopUVs3DBuf", "ObjectColors3DBuf",
                     "SelectedBand3DBuf", "TriRest3DBuf"}));
    EXPECT_EQ(samplers(full), (Names{"uCustomTex3D", "uNormalMap3D"}));
    // The plain program that draws a dense selection in the surface adds
    // only the draw's first triangle and the selection's three blocks.
    GLuint band = 0;
    ASSERT_TRUE(render::LinkProgramStages(gl(), "band", "solid_plain_band_3d.vert", nullptr, "solid_plain_band_3d.frag",
                                          band, &err))
        << err;
    EXPECT_EQ(names(band, GL_PROGRAM_INPUT), (Names{"aIsSelected", "aNorm", "aPos", "aStartTriOffset"}));
    EXPECT_EQ(names(band, GL_SHADER_STORAGE_BLOCK),
              (Names{"BandCorners3DBuf", "BandIndices3DBuf", "ObjectColors3DBuf", "SelectedBand3DBuf"}));
    EXPECT_TRUE(samplers(band).empty());
    // The two as the lanes draw them add the first triangle (the plain one)
    // and the kept triangle, position and normal, nothing else.
    GLuint plainIds = 0, bandIds = 0;
    ASSERT_TRUE(render::LinkProgramStages(gl(), "plain ids", "solid_plain_ids_3d.vert", nullptr,
                                          "solid_plain_ids_3d.frag", plainIds, &err))
        << err;
    ASSERT_TRUE(render::LinkProgramStages(gl(), "band ids", "solid_plain_band_ids_3d.vert", nullptr,
                                          "solid_plain_band_ids_3d.frag", bandIds, &err))
        << err;
    for (GLuint p : {plainIds, bandIds}) {
        EXPECT_EQ(names(p, GL_PROGRAM_INPUT), (Names{"aIsSelected", "aNorm", "aPos", "aStartTriOffset"}));
        EXPECT_EQ(names(p, GL_PROGRAM_OUTPUT), (Names{"oColor", "oSurfaceIds", "oSurfaceNormal"}));
        EXPECT_TRUE(samplers(p).empty());
    }
    // Compared with the live programs and not a second literal list, so plain and band must not be
    // deleted before this point.
    EXPECT_EQ(names(plainIds, GL_SHADER_STORAGE_BLOCK), names(plain, GL_SHADER_STORAGE_BLOCK));
    EXPECT_EQ(names(bandIds, GL_SHADER_STORAGE_BLOCK), names(band, GL_SHADER_STORAGE_BLOCK));
    gl().glDeleteProgram(plain);
    gl().glDeleteProgram(full);
    gl().glDeleteProgram(band);
    gl().glDeleteProgram(plainIds);
    gl().glDeleteProgram(bandIds);
    EXPECT_EQ(gl().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
