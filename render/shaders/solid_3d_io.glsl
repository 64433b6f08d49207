// What the surface's vertices hand its fragments: written once for both
// stages and both programs, with SURFACE_IO defined as `out` in the vertex
// stage and `in` in the fragment stage. The plain program
// (PLAIN_SURFACE) carries only the position, normal and selection code, an
// import preview (PREVIEW_SURFACE) only the position and normal. The
// plain programs that keep each pixel's triangle (SURFACE_IDS, the lanes')
// or draw a dense selection inside the surface (SELECTED_BAND) carry the
// first triangle of the draw as well.
SURFACE_IO vec3 vWorld;
SURFACE_IO vec3 vNormal;
#ifdef PREVIEW_SURFACE
// An import preview: nothing selected.
const float vSel = 0.0;
#else
flat SURFACE_IO float vSel;
#endif
#ifndef PLAIN_SURFACE
SURFACE_IO vec2 vUV;
SURFACE_IO vec4 vTangent;
#endif
#if !defined(PLAIN_SURFACE) || defined(SELECTED_BAND) || defined(SURFACE_IDS)
flat SURFACE_IO uint vStartTri;
#endif
