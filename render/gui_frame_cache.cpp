// The GUI drawn again only where it changed.
#include "render/gui_frame_cache.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/stream_hash.h"
#include "render/gui_changed_triangles.h"
#include "render/gui_command_bounds.h"
#include "render/gui_command_key.h"
#include "render/gui_draw_list_hash.h"

namespace vesk_uv::render {

namespace {

// More boxes a frame cost a pass over every list each; the views' images
// and a changed widget or two fit in these.
constexpr size_t kMostBoxes = 4;

using Box = GuiFrameCache::Box;

Box Join(const Box& a, const Box& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

Box Meet(const Box& a, const Box& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

int64_t Area(const Box& b) { return b.Empty() ? 0 : int64_t(b.x1 - b.x0) * int64_t(b.y1 - b.y0); }

// A command's scissor box exactly as the GUI backend sets it (the display
// scale is one and its origin whole: see Draw), empty where it skips the
// command.
Box ScissorOf(const ImDrawCmd& c, const ImVec2& off, int fb_h) {
    const ImVec2 lo(c.ClipRect.x - off.x, c.ClipRect.y - off.y);
    const ImVec2 hi(c.ClipRect.z - off.x, c.ClipRect.w - off.y);
    if (hi.x <= lo.x || hi.y <= lo.y || c.ElemCount == 0) return {};
    const int x = static_cast<int>(lo.x), y = static_cast<int>(static_cast<float>(fb_h) - hi.y);
    return {x, y, x + static_cast<int>(hi.x - lo.x), y + static_cast<int>(hi.y - lo.y)};
}

// The pixels triangles within `bounds` may touch, a pixel wider, inside
// their command's scissor box.
Box TrianglesBox(const Box& scissor, const GuiCommandBounds& bounds, const ImVec2& off, int fb_h) {
    if (scissor.Empty()) return {};
    const float mx = bounds.x0, my = bounds.y0, Mx = bounds.x1, My = bounds.y1;
    // Not finite: the whole scissor box.
    if (!(std::isfinite(mx) && std::isfinite(my) && std::isfinite(Mx) && std::isfinite(My))) return scissor;
    const Box tris{static_cast<int>(std::floor(std::max(mx - off.x, -1e6f))) - 1,
                   fb_h - static_cast<int>(std::ceil(std::min(My - off.y, 1e6f))) - 1,
                   static_cast<int>(std::ceil(std::min(Mx - off.x, 1e6f))) + 1,
                   fb_h - static_cast<int>(std::floor(std::max(my - off.y, -1e6f))) + 1};
    const Box b = Meet(scissor, tris);
    return b.Empty() ? Box{} : b;
}

// The pixels a command may touch.
Box CommandBox(const ImDrawList& l, const ImDrawCmd& c, const ImVec2& off, int fb_h) {
    return TrianglesBox(ScissorOf(c, off, fb_h), CommandTriangleBounds(l, c), off, fb_h);
}

// Runs of a command's changed triangles drawn apart: more cost a pass over
// every list each.
constexpr size_t kMostRuns = 8;

// A clip rectangle from which the backend computes exactly the box `b`.
ImVec4 ClipRectOf(const Box& b, const ImVec2& off, int fb_h) {
    return ImVec4(static_cast<float>(b.x0) + off.x, static_cast<float>(fb_h - b.y1) + off.y,
                  static_cast<float>(b.x1) + off.x, static_cast<float>(fb_h - b.y0) + off.y);
}

// The key of a texture's pixels as the GUI samples them: its size, format,
// filters and level-0 bytes; 0 when it cannot be read so (another format,
// more levels, no such texture).
uint64_t TextureKey(const gl::GlRenderProcs& gl, GLuint texture, std::vector<uint8_t>& scratch) {
    if (texture == 0 || gl.glIsTexture == nullptr || gl.glGetTextureImage == nullptr ||
        gl.glGetTextureLevelParameteriv == nullptr || gl.glGetTextureParameteriv == nullptr ||
        gl.glIsTexture(texture) != GL_TRUE)
        return 0;
    GLint w = 0, h = 0, format = 0, next = 0, minify = 0, magnify = 0;
    gl.glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &w);
    gl.glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &h);
    gl.glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    gl.glGetTextureLevelParameteriv(texture, 1, GL_TEXTURE_WIDTH, &next);
    gl.glGetTextureParameteriv(texture, GL_TEXTURE_MIN_FILTER, &minify);
    gl.glGetTextureParameteriv(texture, GL_TEXTURE_MAG_FILTER, &magnify);
    // A multisampled or array texture answers with an error and no size.
    if (w <= 0 || h <= 0 || format != GL_RGBA8 || next != 0 || int64_t(w) * int64_t(h) > (int64_t(1) << 26)) return 0;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    scratch.resize(bytes);
    GLint pack = 4;
    gl.glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(bytes), scratch.data());
    gl.glPixelStorei(GL_PACK_ALIGNMENT, pack);
    StreamHash f;
    f.Value(w);
    f.Value(h);
    f.Value(minify);
    f.Value(magnify);
    f.Bytes(scratch.data(), bytes);
    const uint64_t key = f.Finish();
    return key == 0 ? 1 : key;
}

}  // namespace

std::vector<Box> MergeGuiBoxes(std::vector<Box> boxes, size_t most) {
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.Empty(); }), boxes.end());
    // A box inside another (a list's old and new box are often one) adds
    // nothing.
    for (size_t i = 0; i < boxes.size();) {
        bool inside = false;
        for (size_t j = 0; j < boxes.size() && !inside; ++j)
            inside = j != i && Meet(boxes[i], boxes[j]) == boxes[i] && (boxes[i] != boxes[j] || j < i);
        if (inside)
            boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    most = std::max<size_t>(most, 1);
    while (boxes.size() > most) {
        size_t bi = 0, bj = 1;
        int64_t best = INT64_MAX;
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const int64_t added = Area(Join(boxes[i], boxes[j])) - Area(boxes[i]) - Area(boxes[j]);
                if (added < best) {
                    best = added;
                    bi = i;
                    bj = j;
                }
            }
        boxes[bi] = Join(boxes[bi], boxes[bj]);
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
    }
    return boxes;
}

void GuiFrameCache::Release(const gl::GlRenderProcs& gl) {
    target_.Release(gl);
    valid_ = false;
    lists_.clear();
    textures_.clear();
}

bool GuiFrameCache::EnsureTarget(const gl::GlRenderProcs& gl, int width, int height) {
    if (target_.Fits(width, height)) return true;
    valid_ = false;
    return target_.Make(gl, width, height, false);
}

bool GuiFrameCache::Draw(const gl::GlRenderProcs& gl, ImDrawData* data, DrawFn draw, uint64_t font_texture,
                         const float clear[4], GLuint target, bool copy) {
    if (data == nullptr || draw == nullptr || gl.glBlitNamedFramebuffer == nullptr) return false;
    const ImVec2 off = data->DisplayPos;
    // At another scale, or from an origin between pixels, a clip rectangle
    // made from a box need not give the backend that box back.
    if (data->FramebufferScale.x != 1.0f || data->FramebufferScale.y != 1.0f || off.x != std::floor(off.x) ||
        off.y != std::floor(off.y) || std::abs(off.x) > 1e6f || std::abs(off.y) > 1e6f)
        return false;
    const int fb_w = static_cast<int>(data->DisplaySize.x), fb_h = static_cast<int>(data->DisplaySize.y);
    if (fb_w <= 0 || fb_h <= 0) return false;
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawCmd& c : data->CmdLists[i]->CmdBuffer)
            if (c.UserCallback != nullptr && c.UserCallback != ImDrawCallback_ResetRenderState &&
                std::find(state_callbacks_.begin(), state_callbacks_.end(), c.UserCallback) == state_callbacks_.end()) {
                valid_ = false;
                return false;
            }
    if (!EnsureTarget(gl, fb_w, fb_h)) {
        valid_ = false;
        return false;
    }
    const Box all{0, 0, fb_w, fb_h};
    bool whole = !valid_ || !std::equal(clear, clear + 4, clear_);
    // This frame's textures besides the font's, and whether each kept its
    // pixels since last frame.
    std::vector<std::pair<uint64_t, uint64_t>> textures;
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawCmd& c : data->CmdLists[i]->CmdBuffer) {
            const uint64_t t = reinterpret_cast<uint64_t>(c.TextureId);
            if (c.UserCallback != nullptr || c.ElemCount == 0 || t == font_texture) continue;
            if (std::any_of(textures.begin(), textures.end(), [t](const auto& e) { return e.first == t; })) continue;
            textures.emplace_back(t, TextureKey(gl, GLuint(t), scratch_));
            ++stats_.textures_read;
        }
    auto kept = [&](uint64_t t) {
        auto of = [t](const auto& e) { return e.first == t; };
        const auto now = std::find_if(textures.begin(), textures.end(), of);
        const auto before = std::find_if(textures_.begin(), textures_.end(), of);
        return now != textures.end() && before != textures_.end() && now->second != 0 && now->second == before->second;
    };
    std::vector<ListKey> now(static_cast<size_t>(data->CmdListsCount));
    std::vector<Box> changed;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList& l = *data->CmdLists[i];
        StreamHash h;
        FeedDrawList(h, l);
        ListKey& k = now[static_cast<size_t>(i)];
        k.hash = h.Finish();
        k.bytes = h.Length();
        const ListKey* before = static_cast<size_t>(i) < lists_.size() ? &lists_[static_cast<size_t>(i)] : nullptr;
        const bool same = before != nullptr && *before == k;
        // A changed list with as many commands as before: each command is
        // told apart from the one in its place (a readout's text changed
        // under a view's image draws the text again, not the image).
        bool byCommand = !same && before != nullptr && before->commands.size() == size_t(l.CmdBuffer.Size);
        const size_t first = changed.size();
        k.commands.reserve(size_t(l.CmdBuffer.Size));
        for (const ImDrawCmd& c : l.CmdBuffer) {
            const Box b = CommandBox(l, c, off, fb_h);
            k.box = Join(k.box, b);
            k.commands.push_back({DrawCommandKey(l, c, index_scratch_), b, c.ClipRect,
                                  reinterpret_cast<uint64_t>(c.TextureId), c.ElemCount, c.VtxOffset, c.IdxOffset});
            // Another texture's pixels may change under its name.
            const uint64_t t = reinterpret_cast<uint64_t>(c.TextureId);
            const bool textureChanged = c.UserCallback == nullptr && t != font_texture && !kept(t);
            if (same && textureChanged) changed.push_back(b);
            if (byCommand) {
                const CommandKey& was = before->commands[k.commands.size() - 1];
                const CommandKey& is = k.commands.back();
                if (was.hash != is.hash) {
                    // A callback sets state for the commands after it.
                    byCommand = c.UserCallback == nullptr;
                    // Only some of its triangles moved or changed colour:
                    // the boxes of their runs, old and new.
                    const bool alike = byCommand && was.elems == is.elems && was.texture == is.texture &&
                                       std::memcmp(&was.clip, &is.clip, sizeof(ImVec4)) == 0 && !textureChanged &&
                                       size_t(was.idxOffset) + was.elems <= before->idx.size();
                    if (alike && ChangedTriangleRuns(before->vtx.data() + was.vtxOffset,
                                                     before->idx.data() + was.idxOffset,
                                                     l.VtxBuffer.Data + c.VtxOffset, l.IdxBuffer.Data + c.IdxOffset,
                                                     c.ElemCount, kMostRuns, runs_)) {
                        const Box scissor = ScissorOf(c, off, fb_h);
                        for (const GuiCommandBounds& r : runs_) changed.push_back(TrianglesBox(scissor, r, off, fb_h));
                    } else {
                        changed.push_back(was.box);
                        changed.push_back(b);
                    }
                } else if (textureChanged) {
                    changed.push_back(b);
                }
            }
        }
        k.vtx.assign(l.VtxBuffer.Data, l.VtxBuffer.Data + l.VtxBuffer.Size);
        k.idx.assign(l.IdxBuffer.Data, l.IdxBuffer.Data + l.IdxBuffer.Size);
        if (!same && !byCommand) {
            changed.resize(first);
            changed.push_back(k.box);
            if (before != nullptr) changed.push_back(before->box);
        }
    }
    for (size_t i = now.size(); i < lists_.size(); ++i) changed.push_back(lists_[i].box);
    for (Box& b : changed) b = Meet(b, all);
    std::vector<Box> boxes = whole ? std::vector<Box>{all} : MergeGuiBoxes(std::move(changed), kMostBoxes);
    lists_ = std::move(now);
    textures_ = std::move(textures);
    std::copy(clear, clear + 4, clear_);
    valid_ = true;

    ++stats_.frames;
    stats_.whole += whole ? 1 : 0;
    stats_.unchanged += boxes.empty() ? 1 : 0;
    if (!boxes.empty()) {
        GLint scissor = 0, old_box[4];
        gl.glGetIntegerv(GL_SCISSOR_TEST, &scissor);
        gl.glGetIntegerv(GL_SCISSOR_BOX, old_box);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, target_.Framebuffer());
        // The commands' clip rectangles as the lists hold them, put back
        // after each box.
        std::vector<ImVec4> clips;
        for (int i = 0; i < data->CmdListsCount; ++i)
            for (const ImDrawCmd& c : data->CmdLists[i]->CmdBuffer) clips.push_back(c.ClipRect);
        for (const Box& box : boxes) {
            ++stats_.boxes;
            stats_.pixels += static_cast<uint64_t>(Area(box));
            gl.glEnable(GL_SCISSOR_TEST);
            gl.glScissor(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
            gl.glClearNamedFramebufferfv(target_.Framebuffer(), GL_COLOR, 0, clear);
            for (int i = 0; i < data->CmdListsCount; ++i)
                for (ImDrawCmd& c : data->CmdLists[i]->CmdBuffer) {
                    const Box cut = Meet(ScissorOf(c, off, fb_h), box);
                    // An empty clip rectangle: the backend skips the command.
                    c.ClipRect = cut.Empty() ? ImVec4(off.x, off.y, off.x, off.y) : ClipRectOf(cut, off, fb_h);
                }
            draw(data);
            size_t at = 0;
            for (int i = 0; i < data->CmdListsCount; ++i)
                for (ImDrawCmd& c : data->CmdLists[i]->CmdBuffer) c.ClipRect = clips[at++];
        }
        if (scissor == 0) gl.glDisable(GL_SCISSOR_TEST);
        gl.glScissor(old_box[0], old_box[1], old_box[2], old_box[3]);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target);
    if (!copy) return true;
    GLint scissor = 0;
    gl.glGetIntegerv(GL_SCISSOR_TEST, &scissor);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glBlitNamedFramebuffer(target_.Framebuffer(), target, 0, 0, fb_w, fb_h, 0, 0, fb_w, fb_h, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
    if (scissor != 0) gl.glEnable(GL_SCISSOR_TEST);
    return true;
}

}  // namespace vesk_uv::render
