#pragma once
// The GL programs of the 3D renderer: ten graphics programs every renderer
// links, and four more for the surface lanes, linked from the embedded GLSL
// sources.

#include <cstdint>
#include <string>

#include "render/gl_render_procs.h"

namespace vesk_uv::render {

struct OpenGLShaders3D {
    GLuint solid = 0;       // "3d_solid"
    GLuint solidPlain = 0;  // "3d_solid_plain": no texture, normal map or heatmap
    // "3d_solid_plain_band": the plain surface with a dense selection's
    // edges and dots in its shading
    GLuint solidPlainBand = 0;
    // "3d_solid_plain_ids", "3d_solid_plain_band_ids": the two as the lanes
    // draw them, each pixel's triangle, position and normal kept (outputs 1
    // and 2) for "3d_surface_reshade"
    GLuint solidPlainIds = 0, solidPlainBandIds = 0;
    GLuint wireSimple = 0;  // "3d_wire_simple"
    GLuint wireThick = 0;   // "3d_wire_thick"
    GLuint lineThin = 0;    // "3d_line_thin"
    GLuint lineThick = 0;   // "3d_line_thick"
    GLuint point = 0;       // "3d_point"
    GLuint surfaceMerge = 0;  // "3d_surface_merge": the surface lanes' images by depth
    // "3d_surface_reshade": the plain surface shaded again from an image's
    // stored triangle, position and normal per pixel
    GLuint surfaceReshade = 0;
    GLuint previewSurface = 0;   // "3d_preview_surface": an import preview's lit surface
    GLuint previewTextured = 0;  // "3d_preview_textured": the same with the UV textures
    GLint lineThinColorMode = -1;
    GLint lineThickColorMode = -1;
    GLint pointColorMode = -1;
    GLint surfaceMergeLanes = -1;
    bool laneProgramsTried = false;  // LinkLanePrograms ran since Init

    // Releases what it holds, then links the programs every renderer draws
    // with; on any failure releases everything and leaves the link message
    // in error. The lanes' programs are not among them.
    bool Init(const gl::GlRenderProcs& procs, std::string* error);
    // Links the four programs only the surface lanes draw with (the merge,
    // the two that keep the pixels and the pass that shades them again), the
    // first call after Init only. They serve the CPU rasteriser alone, so a
    // GPU never links them, and one a driver refuses stays 0: without the
    // merge the render context draws the surface itself, without the others
    // every image is drawn in full.
    void LinkLanePrograms(const gl::GlRenderProcs& procs);
    // Deletes the programs when the table is given; always forgets them.
    void Cleanup(const gl::GlRenderProcs* procs);
};

}  // namespace vesk_uv::render
