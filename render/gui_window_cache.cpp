// One GUI window drawn from a picture of itself while it does not change.
#include "render/gui_window_cache.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/stream_hash.h"
#include "render/gl_shaders.h"
#include "render/gui_command_bounds.h"
#include "render/gui_draw_list_hash.h"

namespace vesk_uv::render {

namespace {

// The window's lists: the one named after it and the run of its child
// windows' lists that the GUI library puts right after it.
bool FindRun(const ImDrawData& data, const std::string& name, int& begin, int& end) {
    // The first list owned by exactly this name starts the run; begin and end are written only
    // when one is found.
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const char* owner = data.CmdLists[i]->_OwnerName;
        if (owner == nullptr || name != owner) continue;
        begin = i;
        end = i + 1;
        while (end < data.CmdListsCount) {
            const char* child = data.CmdLists[end]->_OwnerName;
            // The character after the prefix must be a slash: for "Tools", a list of "Tools/cards"
            // joins the run, while one of "Tools2" ends it. Reading child[name.size()] stays
            // inside the string because strncmp has already matched that many characters, so at
            // worst it is the terminator.
            if (child == nullptr || std::strncmp(child, name.c_str(), name.size()) != 0 || child[name.size()] != '/')
                break;
            ++end;
        }
        return true;
    }
    return false;
}

// The draw data of lists [begin, end) of `data`.
ImDrawData Slice(const ImDrawData& data, int begin, int end) {
    // The slice borrows the list pointers of `data` and keeps its display position, size and
    // scale, so it draws at the same place on the screen. The totals are counted again because the
    // copied ones cover the whole frame.
    ImDrawData s = data;
    s.CmdLists = data.CmdLists + begin;
    s.CmdListsCount = end - begin;
    s.TotalVtxCount = s.TotalIdxCount = 0;
    for (int i = begin; i < end; ++i) {
        s.TotalVtxCount += data.CmdLists[i]->VtxBuffer.Size;
        s.TotalIdxCount += data.CmdLists[i]->IdxBuffer.Size;
    }
    return s;
}

// Everything the run's pixels depend on besides texture contents: the
// display and each list.
void FeedRun(StreamHash& f, const ImDrawData& data, int begin, int end, int fb_w, int fb_h, uint64_t font) {
    f.Value(fb_w);
    f.Value(fb_h);
    f.Value(data.DisplayPos);
    f.Value(data.DisplaySize);
    f.Value(data.FramebufferScale);
    f.Value(font);
    // The number of lists goes in ahead of their contents, so that a child window coming or going
    // shows in the key as well.
    f.Value(end - begin);
    for (int i = begin; i < end; ++i) FeedDrawList(f, *data.CmdLists[i]);
}

// The pixels the run may touch, as x, y (lower left), width, height: each
// command's triangles' bounds (a pixel wider) inside its scissor box, which
// is computed as the GUI backend computes it; all inside the target. A
// command's clip rectangle alone may be the whole display.
void RunBox(const ImDrawData& data, int begin, int end, int fb_w, int fb_h, int box[4]) {
    // The box starts inside out, so the first command that touches a pixel replaces all four
    // bounds; if none does, the width and height end up as 0.
    int x0 = fb_w, y0 = fb_h, x1 = 0, y1 = 0;
    const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
    for (int i = begin; i < end; ++i) {
        const ImDrawList& l = *data.CmdLists[i];
        for (const ImDrawCmd& c : l.CmdBuffer) {
            const ImVec2 lo((c.ClipRect.x - off.x) * scale.x, (c.ClipRect.y - off.y) * scale.y);
            const ImVec2 hi((c.ClipRect.z - off.x) * scale.x, (c.ClipRect.w - off.y) * scale.y);
            if (hi.x <= lo.x || hi.y <= lo.y || c.ElemCount == 0) continue;
            // Clip rectangles run downwards and GL's rows upwards, so the lower edge gives the
            // start: with fb_h 1000, a clip from y 100 to 300 becomes rows 700 to 900.
            const int sx = static_cast<int>(lo.x), sy = static_cast<int>(fb_h - hi.y);
            const int sx1 = sx + static_cast<int>(hi.x - lo.x), sy1 = sy + static_cast<int>(hi.y - lo.y);
            const GuiCommandBounds bounds = CommandTriangleBounds(l, c);
            const float mx = bounds.x0, my = bounds.y0, Mx = bounds.x1, My = bounds.y1;
            // Display to target pixels, y up.
            const int tx0 = static_cast<int>(std::floor((mx - off.x) * scale.x)) - 1;
            const int tx1 = static_cast<int>(std::ceil((Mx - off.x) * scale.x)) + 1;
            // The flip swaps the edges: the largest display y gives the lowest row. With fb_h
            // 1000, offset 0 and scale 1, My = 250.2 rounds up to 251 and gives 1000 - 251 - 1 =
            // 748.
            const int ty0 = fb_h - static_cast<int>(std::ceil((My - off.y) * scale.y)) - 1;
            const int ty1 = fb_h - static_cast<int>(std::floor((my - off.y) * scale.y)) + 1;
            const int bx0 = std::max(sx, tx0), by0 = std::max(sy, ty0);
            const int bx1 = std::min(sx1, tx1), by1 = std::min(sy1, ty1);
            // Triangles wholly outside their clip rectangle must not widen the box.
            if (bx1 <= bx0 || by1 <= by0) continue;
            x0 = std::min(x0, bx0);
            y0 = std::min(y0, by0);
            x1 = std::max(x1, bx1);
            y1 = std::max(y1, by1);
        }
    }
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, fb_w);
    y1 = std::min(y1, fb_h);
    box[0] = x0;
    box[1] = y0;
    box[2] = std::max(x1 - x0, 0);
    box[3] = std::max(y1 - y0, 0);
}

}  // namespace

// The picture depends on the lists' bytes alone, not on whose they are: the
// key stays valid across a change of window.
void GuiWindowCache::SetWindow(const std::string& name) { window_ = name; }

// Clearing program_failed_ lets the next Draw try to link again, and clearing key_valid_ keeps a
// new, undrawn texture from counting as a hit. The window's name and the statistics stay.
void GuiWindowCache::Release(const gl::GlRenderProcs& gl) {
    target_.Release(gl);
    if (program_ != 0) gl.glDeleteProgram(program_);
    if (vertex_array_ != 0) gl.glDeleteVertexArrays(1, &vertex_array_);
    program_ = vertex_array_ = 0;
    program_failed_ = false;
    key_valid_ = false;
}

bool GuiWindowCache::EnsureTarget(const gl::GlRenderProcs& gl, int width, int height) {
    if (target_.Fits(width, height)) return true;
    // The old picture goes with the old texture, so the key is dropped before Make, whether or not
    // Make succeeds.
    key_valid_ = false;
    return target_.Make(gl, width, height, true);
}

bool GuiWindowCache::EnsureProgram(const gl::GlRenderProcs& gl) {
    if (program_ != 0) return true;
    // A failed link is remembered, so it is not repeated every frame; until Release the window is
    // drawn directly.
    if (program_failed_) return false;
    std::string error;
    if (!LinkProgramStages(gl, "gui_window_cache", "fullscreen_2d.vert", nullptr, "gui_cache_composite.frag",
                           program_, &error)) {
        program_failed_ = true;
        return false;
    }
    // The core profile needs a vertex array bound to draw, even one without attributes.
    gl.glCreateVertexArrays(1, &vertex_array_);
    return vertex_array_ != 0;
}

// Draws the picture's box over the bound framebuffer. The state read into these variables is put
// back at the end, so the reads must stay ahead of the first change.
void GuiWindowCache::Composite(const gl::GlRenderProcs& gl) const {
    GLint program = 0, vao = 0, unit0_tex = 0, sampler = 0, active = 0, blend = 0, scissor = 0;
    GLint viewport[4], box[4], func[4], eq[2];
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    gl.glGetIntegerv(GL_VIEWPORT, viewport);
    gl.glGetIntegerv(GL_SCISSOR_BOX, box);
    gl.glGetIntegerv(GL_BLEND, &blend);
    gl.glGetIntegerv(GL_SCISSOR_TEST, &scissor);
    gl.glGetIntegerv(GL_BLEND_SRC_RGB, &func[0]);
    gl.glGetIntegerv(GL_BLEND_DST_RGB, &func[1]);
    gl.glGetIntegerv(GL_BLEND_SRC_ALPHA, &func[2]);
    gl.glGetIntegerv(GL_BLEND_DST_ALPHA, &func[3]);
    gl.glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq[0]);
    gl.glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eq[1]);
    // Texture unit 0's bindings, which the composite borrows (the GUI
    // backend leaves unit 0 active).
    const bool unit0 = active == GL_TEXTURE0;
    // These two queries answer for the active unit, so they tell unit 0's bindings only while it
    // is the active one.
    if (unit0) {
        gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit0_tex);
        gl.glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    }

    gl.glUseProgram(program_);
    gl.glBindVertexArray(vertex_array_);
    gl.glBindTextureUnit(0, target_.Texture());
    // A bound sampler object would override the texture's own nearest filtering; with none, the
    // parameters set by GuiPictureTarget::Make apply.
    gl.glBindSampler(0, 0);
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    // The source factor is one because the colour is already multiplied by its alpha: 0.3 at alpha
    // 0.5 over 0.8 gives 0.3 + 0.8 * 0.5 = 0.7.
    gl.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glViewport(box_[0], box_[1], box_[2], box_[3]);
    // The scissor confines the composite to the box, outside which the picture may hold pixels of
    // earlier frames.
    gl.glScissor(box_[0], box_[1], box_[2], box_[3]);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);

    gl.glUseProgram(static_cast<GLuint>(program));
    gl.glBindVertexArray(static_cast<GLuint>(vao));
    if (unit0) {
        gl.glBindTextureUnit(0, static_cast<GLuint>(unit0_tex));
        gl.glBindSampler(0, static_cast<GLuint>(sampler));
    }
    // Both were switched on above, so only the case where they were off needs undoing.
    if (blend == 0) gl.glDisable(GL_BLEND);
    if (scissor == 0) gl.glDisable(GL_SCISSOR_TEST);
    gl.glBlendEquationSeparate(static_cast<GLenum>(eq[0]), static_cast<GLenum>(eq[1]));
    gl.glBlendFuncSeparate(static_cast<GLenum>(func[0]), static_cast<GLenum>(func[1]), static_cast<GLenum>(func[2]),
                           static_cast<GLenum>(func[3]));
    gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    gl.glScissor(box[0], box[1], box[2], box[3]);
}

// Splits the frame into the lists below the run, the run itself and the lists above it, and draws
// them in that order, so the windows keep their stacking.
void GuiWindowCache::Draw(const gl::GlRenderProcs& gl, ImDrawData* data, DrawFn draw, uint64_t font_texture) {
    if (data == nullptr || draw == nullptr) return;
    int begin = 0, end = 0;
    // With the window absent from this frame the key and picture are left alone, so they can still
    // hit when it comes back unchanged.
    if (window_.empty() || !FindRun(*data, window_, begin, end)) {
        draw(data);
        return;
    }
    const int fb_w = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
    const int fb_h = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
    bool cacheable = fb_w > 0 && fb_h > 0;
    // One command with a callback or another texture rules out the whole run, since the picture is
    // reused as a whole.
    for (int i = begin; i < end && cacheable; ++i)
        for (const ImDrawCmd& c : data->CmdLists[i]->CmdBuffer)
            if (c.UserCallback != nullptr || reinterpret_cast<uint64_t>(c.TextureId) != font_texture) {
                cacheable = false;
                break;
            }
    // The order matters: a run that cannot be cached creates no GL objects, and no target is made
    // without a program to composite it.
    if (!cacheable || !EnsureProgram(gl) || !EnsureTarget(gl, fb_w, fb_h)) {
        ++stats_.uncached;
        // The picture was not brought up to date with this frame, so the next cacheable one
        // rebuilds it.
        key_valid_ = false;
        draw(data);
        return;
    }

    StreamHash key;
    FeedRun(key, *data, begin, end, fb_w, fb_h, font_texture);
    const RunKey now{key.Finish(), key.Length()};
    // Compared after EnsureTarget, which clears key_valid_ when it makes a new texture.
    const bool hit = key_valid_ && key_ == now;

    if (begin > 0) {
        ImDrawData below = Slice(*data, 0, begin);
        draw(&below);
    }
    GLint target = 0;
    // Asked for after the lists below are drawn; the rebuild binds the picture's framebuffer and
    // must return to this one for the composite and the lists above.
    gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    if (hit) {
        ++stats_.hits;
    } else {
        ++stats_.rebuilds;
        key_ = now;
        key_valid_ = true;
        // Computed only on a rebuild: on a hit the same bytes would give the same box, so box_
        // still fits the picture.
        RunBox(*data, begin, end, fb_w, fb_h, box_);
        // Transparent black under the run's pixels, then the run with the
        // GUI's own blending: premultiplied colour and coverage.
        GLint scissor = 0, old_box[4];
        gl.glGetIntegerv(GL_SCISSOR_TEST, &scissor);
        gl.glGetIntegerv(GL_SCISSOR_BOX, old_box);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, target_.Framebuffer());
        // The clear obeys the scissor test, so only the box is wiped. Pixels outside it may stay
        // from earlier pictures, since Composite does not draw there.
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(box_[0], box_[1], box_[2], box_[3]);
        static const float kClear[4] = {0, 0, 0, 0};
        gl.glClearNamedFramebufferfv(target_.Framebuffer(), GL_COLOR, 0, kClear);
        if (scissor == 0) gl.glDisable(GL_SCISSOR_TEST);
        gl.glScissor(old_box[0], old_box[1], old_box[2], old_box[3]);
        // The target has the framebuffer's full size and the slice keeps the display's position,
        // so the run lands on the same pixels as it would on the screen.
        ImDrawData run = Slice(*data, begin, end);
        draw(&run);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    }
    Composite(gl);
    if (end < data->CmdListsCount) {
        ImDrawData above = Slice(*data, end, data->CmdListsCount);
        draw(&above);
    }
}

}  // namespace vesk_uv::render
