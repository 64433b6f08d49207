#pragma once
// One GUI window drawn from a picture of itself while it does not change.
//
// A software rasteriser pays for every pixel of every GUI triangle each
// frame; a side panel full of cards, frames and text overdraws its area
// several times. When the window's draw lists (the window and its child
// windows, one run in the draw data) are byte for byte last frame's, with
// the same display, textures and clip rectangles, their pixels are too: the
// cache composites last frame's picture as one rectangle instead. Any change
// (hover, animation, scrolling, text) redraws the lists into the picture
// first. Frames are told apart by a 64-bit hash of those bytes and their
// count rather than by a copy of them: a changed frame keeps the old picture
// only if both agree by chance (about one change in 2^64), and then only
// until the next change.
//
// The picture holds premultiplied colour and coverage: the lists are drawn
// with the GUI's own blending over transparent black, which accumulates
// exactly that, and the composite adds it over what lies below with
// (1, 1 - alpha). Where the window's opaque background comes first the
// composite writes the very bytes the lists would; where only translucent
// fringes reach (rounded corners, anti-aliased edges over the views) two
// translucent layers may round apart by one step.

#include <GL/glcorearb.h>

#include <cstdint>
#include <string>

#include "render/gl_render_procs.h"
#include "render/gui_picture_target.h"

struct ImDrawData;
struct ImDrawList;

namespace vesk_uv::render {

struct GuiWindowCacheStats {
    uint64_t hits = 0;        // frames the window came from the picture
    uint64_t rebuilds = 0;    // frames it was drawn into the picture first
    uint64_t uncached = 0;    // frames its lists were drawn directly (a callback, another texture)
};

class GuiWindowCache {
public:
    using DrawFn = void (*)(ImDrawData*);

    // The window whose lists are cached ("" turns the cache off). Child
    // windows belong to it by the "<name>/" prefix of their lists' owner.
    void SetWindow(const std::string& name);
    const std::string& Window() const { return window_; }

    // Draws `data` onto the bound framebuffer through `draw` (the GUI
    // backend), with the window's run of lists taken from the picture when
    // unchanged. `font_texture` is the one texture a picture may sample
    // besides none: another texture's contents may change under its name.
    void Draw(const gl::GlRenderProcs& gl, ImDrawData* data, DrawFn draw, uint64_t font_texture);

    // Textures may have changed (device objects recreated, fonts rebuilt):
    // the next frame redraws the picture.
    void Invalidate() { key_valid_ = false; }
    // Deletes the GL objects; the context must be current.
    void Release(const gl::GlRenderProcs& gl);

    const GuiWindowCacheStats& Stats() const { return stats_; }

private:
    bool EnsureTarget(const gl::GlRenderProcs& gl, int width, int height);
    bool EnsureProgram(const gl::GlRenderProcs& gl);
    void Composite(const gl::GlRenderProcs& gl) const;

    // The last picture's lists and display, as a hash of their bytes and
    // the count of those bytes.
    struct RunKey {
        uint64_t hash = 0;
        uint64_t bytes = 0;
        bool operator==(const RunKey&) const = default;
    };

    std::string window_;
    RunKey key_;
    bool key_valid_ = false;
    int box_[4] = {0, 0, 0, 0};     // picture's pixels: x, y (lower left), width, height
    GuiPictureTarget target_;
    GLuint program_ = 0, vertex_array_ = 0;
    bool program_failed_ = false;
    GuiWindowCacheStats stats_;
};

}  // namespace vesk_uv::render
