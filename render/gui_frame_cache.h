#pragma once
// The GUI drawn again only where it changed.
//
// A software rasteriser pays for every pixel of every GUI triangle each
// frame, although most frames change a small part of the window (a view's
// image, a hovered button, a readout). The whole GUI is drawn into a picture
// that outlives the frame; each frame compares every draw list with the one
// in its place last frame (a 64-bit hash of its vertices, indices and
// commands, and their count) and draws the lists again only inside the
// boxes that hold the changed ones' pixels, old and new (of a list that
// kept its number of commands, those of the commands that changed, or of a
// command that kept its number of indices, those of the runs of its
// triangles that changed), and the pixels of
// every command that samples a texture other than the font's (a view's
// image may change under its name) whose pixels changed: each box is cleared and every list's
// commands are drawn clipped to it, in their order, so its pixels are the
// ones drawing the whole GUI leaves (the software rasteriser interpolates
// from a triangle's box cut by the scissor: where colours vary across a
// triangle, an anti-aliased fringe, a pixel may round one step apart). A texture is told unchanged by a hash
// of its pixels read back (its size, format and filters with them): a few
// milliseconds of copying where drawing a view's image again costs tens on
// the rasteriser; one that cannot be read so is drawn again each frame. The picture is then copied to the
// window. A list that keeps its place and its bytes draws the same pixels;
// one that changed draws only inside its commands' scissor boxes, which
// bound its boxes old and new. Frames are told apart by hashes, not by a
// copy of the lists: a changed list keeps its old pixels only if both agree
// by chance (about one change in 2^64), and then only until it changes.

#include <GL/glcorearb.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "render/gl_render_procs.h"
#include "render/gui_command_bounds.h"
#include "render/gui_picture_target.h"

#include <imgui.h>

namespace vesk_uv::render {

struct GuiFrameCacheStats {
    uint64_t frames = 0;       // frames drawn through the picture
    uint64_t whole = 0;        // of which drawn whole (first, resized, invalidated)
    uint64_t unchanged = 0;    // of which nothing was drawn again
    uint64_t boxes = 0;        // boxes drawn again, over all frames
    uint64_t pixels = 0;       // pixels drawn again, over all frames
    uint64_t textures_read = 0;  // textures read back to tell whether they changed
};

class GuiFrameCache {
public:
    using DrawFn = void (*)(ImDrawData*);

    // Draws `data` through `draw` (the GUI backend) into the picture where
    // it changed, each drawn box first cleared to `clear`, then copies the
    // picture to the draw framebuffer `target` (unless `copy` is false: the
    // caller presents the picture's framebuffer itself). False, drawing
    // nothing, when the frame cannot be drawn this way (a draw callback, a
    // display scale other than one, no picture): the caller draws the lists
    // plainly.
    bool Draw(const gl::GlRenderProcs& gl, ImDrawData* data, DrawFn draw, uint64_t font_texture, const float clear[4],
              GLuint target, bool copy = true);
    // The framebuffer of the picture the last Draw left whole.
    GLuint PictureFramebuffer() const { return target_.Framebuffer(); }

    // A draw callback that only sets GL state (drawing nothing), which the
    // lists may hold and each box runs in its place; a list with any other
    // callback is drawn plainly.
    void AllowStateCallback(ImDrawCallback callback) { state_callbacks_.push_back(callback); }

    // Textures may have changed (device objects recreated, fonts rebuilt),
    // or the window's pixels were drawn by someone else: the next frame is
    // drawn whole.
    void Invalidate() { valid_ = false; }
    // Deletes the GL objects; the context must be current.
    void Release(const gl::GlRenderProcs& gl);

    const GuiFrameCacheStats& Stats() const { return stats_; }

    // Pixels as x0, y0 (lower left), x1, y1 (past the end), as the GUI
    // backend's scissor boxes count them.
    struct Box {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool Empty() const { return x1 <= x0 || y1 <= y0; }
        bool operator==(const Box&) const = default;
    };

private:
    bool EnsureTarget(const gl::GlRenderProcs& gl, int width, int height);

    // A command as last frame drew it: its key and the box of the pixels it
    // may touch.
    struct CommandKey {
        uint64_t hash = 0;
        Box box;
        ImVec4 clip;
        uint64_t texture = 0;
        unsigned elems = 0, vtxOffset = 0, idxOffset = 0;
    };
    // A list as last frame drew it: its hash and byte count, the box of the
    // pixels its commands may touch, and its commands.
    struct ListKey {
        uint64_t hash = 0;
        uint64_t bytes = 0;
        Box box;
        std::vector<CommandKey> commands;
        // Its vertices and indices, to tell which triangles of a changed
        // command changed.
        std::vector<ImDrawVert> vtx;
        std::vector<ImDrawIdx> idx;
        bool operator==(const ListKey& o) const { return hash == o.hash && bytes == o.bytes; }
    };

    std::vector<ListKey> lists_;
    // The textures last frame's commands sampled, with their keys (0: not
    // readable).
    std::vector<std::pair<uint64_t, uint64_t>> textures_;
    std::vector<uint8_t> scratch_;
    std::vector<uint32_t> index_scratch_;
    std::vector<GuiCommandBounds> runs_;
    std::vector<ImDrawCallback> state_callbacks_;
    float clear_[4] = {0, 0, 0, 0};
    bool valid_ = false;
    GuiPictureTarget target_;
    GuiFrameCacheStats stats_;
};

// The boxes to draw again, merged into at most `most`: each merge joins the
// two whose joined box adds the fewest pixels (a pixel of two boxes that
// still overlap is drawn twice, the same both times). Empty boxes are
// dropped.
std::vector<GuiFrameCache::Box> MergeGuiBoxes(std::vector<GuiFrameCache::Box> boxes, size_t most);

}  // namespace vesk_uv::render
