// Linking the 3D programs.
#include "render/gl3d/opengl_shaders_3d.h"

#include "render/gl_shaders.h"

namespace vesk_uv::render {

// Links each program from a table row of stage names into the member that row points at, then
// reads the uniform locations drawing needs. Init starts from a cleared state and is all or
// nothing: one failed link releases everything. LinkLanePrograms may run afterwards and accepts
// each failure separately, leaving that member 0. Cleanup serves both, and by resetting
// laneProgramsTried it allows the lane programs one new attempt.
bool OpenGLShaders3D::Init(const gl::GlRenderProcs& procs, std::string* error) {
    Cleanup(&procs);
    struct Stage {
        GLuint* program;
        const char* label;
        const char* vert;
        const char* geom;
        const char* frag;
    };
    const Stage stages[] = {
        {&solid, "3d_solid", "solid_3d.vert", nullptr, "solid_3d.frag"},
        {&solidPlain, "3d_solid_plain", "solid_plain_3d.vert", nullptr, "solid_plain_3d.frag"},
        {&solidPlainBand, "3d_solid_plain_band", "solid_plain_band_3d.vert", nullptr, "solid_plain_band_3d.frag"},
        {&wireSimple, "3d_wire_simple", "pos_only_3d.vert", nullptr, "wire_simple_3d.frag"},
        {&wireThick, "3d_wire_thick", "wire_pos_norm_3d.vert", "thick_wire_3d.geom", "wire_thick_3d.frag"},
        {&lineThin, "3d_line_thin", "pos_only_3d.vert", nullptr, "line_overlay_3d.frag"},
        {&lineThick, "3d_line_thick", "pos_only_3d.vert", "thick_line_3d.geom", "line_overlay_aa_3d.frag"},
        {&point, "3d_point", "pos_only_3d.vert", "point_dot_3d.geom", "line_overlay_aa_3d.frag"},
        {&previewSurface, "3d_preview_surface", "preview_surface_3d.vert", nullptr, "preview_surface_3d.frag"},
        {&previewTextured, "3d_preview_textured", "preview_surface_3d.vert", nullptr,
         "preview_surface_textured_3d.frag"},
    };
    bool ok = true;
    for (const Stage& s : stages) {
        // Stopping at the first failure keeps a later link from touching the message in error.
        if (!ok) break;
        ok = LinkProgramStages(procs, s.label, s.vert, s.geom, s.frag, *s.program, error);
    }
    if (!ok) {
        Cleanup(&procs);
        return false;
    }
    lineThinColorMode = procs.glGetUniformLocation(lineThin, "uLineColorMode");
    lineThickColorMode = procs.glGetUniformLocation(lineThick, "uLineColorMode");
    pointColorMode = procs.glGetUniformLocation(point, "uLineColorMode");
    return true;
}

void OpenGLShaders3D::LinkLanePrograms(const gl::GlRenderProcs& procs) {
    // The flag is set before linking, so a refused program is not tried again on every call, only
    // after Cleanup.
    if (laneProgramsTried) return;
    laneProgramsTried = true;
    struct Stage {
        GLuint* program;
        const char* label;
        const char* vert;
        const char* frag;
    };
    const Stage stages[] = {
        {&surfaceMerge, "3d_surface_merge", "fullscreen_2d.vert", "surface_merge_3d.frag"},
        {&solidPlainIds, "3d_solid_plain_ids", "solid_plain_ids_3d.vert", "solid_plain_ids_3d.frag"},
        {&solidPlainBandIds, "3d_solid_plain_band_ids", "solid_plain_band_ids_3d.vert",
         "solid_plain_band_ids_3d.frag"},
        {&surfaceReshade, "3d_surface_reshade", "fullscreen_2d.vert", "surface_reshade_3d.frag"},
    };
    for (const Stage& s : stages) {
        std::string ignored;
        // A refused program must read as 0, because 0 is the test for leaving it out, as with
        // surfaceMerge below.
        if (!LinkProgramStages(procs, s.label, s.vert, nullptr, s.frag, *s.program, &ignored)) *s.program = 0;
    }
    // Without a merge program the location stays -1, which glUniform calls silently ignore.
    if (surfaceMerge != 0) surfaceMergeLanes = procs.glGetUniformLocation(surfaceMerge, "uLanes");
}

void OpenGLShaders3D::Cleanup(const gl::GlRenderProcs* procs) {
    for (GLuint* p : {&solid, &solidPlain, &solidPlainBand, &solidPlainIds, &solidPlainBandIds, &wireSimple,
                      &wireThick, &lineThin, &lineThick, &point, &surfaceMerge, &surfaceReshade, &previewSurface,
                      &previewTextured}) {
        // Without a table the names are only forgotten, since there is no way to delete them.
        // Zeroing each member makes a second Cleanup harmless.
        if (*p != 0 && procs != nullptr && procs->glDeleteProgram != nullptr) procs->glDeleteProgram(*p);
        *p = 0;
    }
    // Locations belong to one linked program, so they must not outlive it.
    lineThinColorMode = lineThickColorMode = pointColorMode = surfaceMergeLanes = -1;
    laneProgramsTried = false;
}

}  // namespace vesk_uv::render
