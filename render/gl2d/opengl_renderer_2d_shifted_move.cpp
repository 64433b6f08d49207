// A move that only translates, on the software rasteriser. Every frame of a
// G drag of a big layout lays all of its triangles down again (about a
// million at 1M, the frame's largest part), although the still ones lie
// where they lay and the moved ones only slide by whole pixels when the
// pointer does. So the first frame of such a move lays the still and the
// moved triangles into words of their own, and each later frame joins them,
// the moved words shifted, into the frame's words: one pass over the
// pixels. The triangles that do not slide whole (some corners moved, some
// not: the rim of a part of an island) and the moved ones not wholly inside
// the view, are listed by the first frame and laid anew over the joined
// words in each frame: the highest triangle over a pixel and the count of
// those over it do not depend on the order. The resolve, the overlap
// stripes and the borders then run as for a laid fill. A shift that is not
// a whole pixel (a snapped or a scaled move), more listed triangles than
// kRelaidRoom, or any change of what the words were laid from (UVs, flags,
// view, zoom, pan) lays them again or lays the fill whole.
#include <algorithm>
#include <bit>
#include <cmath>

#include "render/gl3d/frame_constants_3d.h"
#include "render/opengl_context.h"
#include "render/gl2d/opengl_renderer_2d.h"

namespace vesk_uv::render {

namespace {

// How far from a whole pixel a shift may lie: the pointer moves by whole
// pixels, and the move's translation comes back from UV as that many
// pixels within float rounding.
constexpr float kWholePixelSlack = 1e-3f;
// The most triangles a frame lays anew (a fifth or less of the laying of
// a million).
constexpr uint32_t kRelaidRoom = uint32_t(1) << 18;
// The texture units of the join's four kept words (still top and layers,
// moved top and layers).
constexpr GLuint kShiftWordUnit = 6;

bool OnlyTranslates(const ConstantBufferUV2D& b) {
    return b.TransformActive != 0 && b.TransformRow0[0] == 1.0f && b.TransformRow0[1] == 0.0f &&
           b.TransformRow1[0] == 0.0f && b.TransformRow1[1] == 1.0f && std::isfinite(b.TransformRow0[2]) &&
           std::isfinite(b.TransformRow1[2]);
}

// The whole pixels of a shift, false when it is not near one.
bool WholePixels(float px, int limit, int& whole) {
    if (!std::isfinite(px) || std::abs(px) > float(limit)) return false;
    const float r = std::round(px);
    if (std::abs(px - r) > kWholePixelSlack) return false;
    whole = int(r);
    return true;
}

}  // namespace

bool OpenGLRenderer2D::ShiftedMoveFill(int width, int height, size_t rangeCount, uint64_t count,
                                       const ConstantBufferUV2D& block, const LaidSource2D& source) {
    if (!limits_.shiftLaidMoves || !source.moving || shaders_.fillWholeShift == 0 || !WholeFillCanBeLaid() ||
        !OnlyTranslates(block) || !shared_ || count == 0)
        return false;
    const auto& gl = Gl();
    const uint32_t bits = uint32_t(std::bit_width(source.cornerCount / 3));
    if (bits + 4 > 32) return false;
    ShiftedMoveKey2D key;
    key.entry = shared_.get();
    key.revision = shared_->revision;
    key.inputs = gate_inputs_;
    key.corners = source.cornerCount;
    key.count = count;
    key.width = width;
    key.height = height;
    key.zoom = block.Zoom;
    key.offset[0] = block.CanvasOffset[0];
    key.offset[1] = block.CanvasOffset[1];
    key.flagMask = block.TransformFlagMask;
    key.bits = bits;
    if (shifted_move_.refused && shifted_move_.key == key) return false;
    const float tu = block.TransformRow0[2], tv = block.TransformRow1[2];
    // Window rows run up the view, as v does.
    int sx = 0, sy = 0;
    bool kept = shifted_move_.valid && shifted_move_.key == key &&
                WholePixels((tu - shifted_move_.at[0]) * block.Zoom, width, sx) &&
                WholePixels((tv - shifted_move_.at[1]) * block.Zoom, height, sy);
    // Words kept from an earlier frame leave nothing to lay ahead.
    if (lay_words_only_ && kept) return false;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    // The join fetches the kept words as texels: a texel a pixel.
    GLint texels = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    if (uint64_t(width) * uint64_t(height) > uint64_t(std::max(texels, 0)) || gl.glTextureBuffer == nullptr)
        return false;
    for (GLuint& t : shift_word_tex_) {
        if (t == 0) gl.glCreateTextures(GL_TEXTURE_BUFFER, 1, &t);
        if (t == 0) return false;
    }
    const GLuint zero = 0;
    const uint32_t keptMark = 1u << bits;
    if (!kept) {
        shifted_move_ = ShiftedMove2D{};
        for (SinkBuffer2D* b : {&shift_still_top_, &shift_still_more_, &shift_moved_top_, &shift_moved_more_}) {
            if (!Ensure(*b, bytes, nullptr, true)) return false;
            gl.glClearNamedBufferData(b->name, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        }
        if (!Ensure(shift_relaid_buf_, 4 + 4 * uint64_t(kRelaidRoom), nullptr, true)) return false;
        gl.glClearNamedBufferSubData(shift_relaid_buf_.name, GL_R32UI, 0, 4, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 24, shift_relaid_buf_.name);
        // The still and the moved ones in one pass, which lists those to
        // lay anew in each frame.
        LaidSource2D layer = source;
        layer.mark = keptMark;
        layer.listRoom = kRelaidRoom;
        layer.layWhich = 1;
        layer.top = shift_still_top_.name;
        layer.more = shift_still_more_.name;
        layer.movedTop = shift_moved_top_.name;
        layer.movedMore = shift_moved_more_.name;
        if (!LaidWholeFill(width, height, rangeCount, count, layer)) return false;
        GLuint relaid = 0;
        gl.glGetNamedBufferSubData(shift_relaid_buf_.name, 0, 4, &relaid);
        if (relaid > kRelaidRoom) {
            shifted_move_.refused = true;
            shifted_move_.key = key;
            return false;
        }
        shifted_move_.relaid = relaid;
        shifted_move_.valid = true;
        shifted_move_.key = key;
        shifted_move_.at[0] = tu;
        shifted_move_.at[1] = tv;
        if (lay_words_only_) {
            words_laid_ahead_ = true;
            return true;
        }
    }
    // The frame's words, written whole: no earlier word is left to lie
    // below the mark, and no kept count.
    laid_words_kept_ = false;
    for (SinkBuffer2D* b : {&whole_top_buf_, &whole_more_buf_})
        if (!Ensure(*b, bytes, nullptr, true)) return false;
    if (bits != whole_number_bits_ || ++whole_mark_ >= (1u << (32 - bits))) whole_mark_ = 1;
    whole_number_bits_ = bits;
    const GLuint mark = whole_mark_ << bits;
    const GLuint p = shaders_.fillWholeShift;
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_BLEND);
    gl.glUseProgram(p);
    gl.glProgramUniform1ui(p, 0, uint32_t(width));
    gl.glProgramUniform1ui(p, 1, uint32_t(height));
    gl.glProgramUniform1i(p, 2, sx);
    gl.glProgramUniform1i(p, 6, sy);
    gl.glProgramUniform1ui(p, 3, mark);
    gl.glProgramUniform1ui(p, 4, keptMark);
    gl.glProgramUniform1ui(p, 5, keptMark - 1u);
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 19, whole_top_buf_.name, 0, GLsizeiptr(bytes));
    gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 20, whole_more_buf_.name, 0, GLsizeiptr(bytes));
    const SinkBuffer2D* words[4] = {&shift_still_top_, &shift_still_more_, &shift_moved_top_, &shift_moved_more_};
    for (int i = 0; i < 4; ++i) {
        gl.glTextureBuffer(shift_word_tex_[i], GL_R32UI, words[i]->name);
        gl.glBindTextureUnit(kShiftWordUnit + GLuint(i), shift_word_tex_[i]);
    }
    gl.glDispatchCompute(GLuint((width + 63) / 64), GLuint(height), 1);
    gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    for (int i = 0; i < 4; ++i) gl.glBindTextureUnit(kShiftWordUnit + GLuint(i), 0);
    if (shifted_move_.relaid != 0) {
        // The listed ones where this frame's move puts them, over the
        // joined words with the frame's mark.
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 24, shift_relaid_buf_.name);
        LaidSource2D relaid = source;
        relaid.top = whole_top_buf_.name;
        relaid.more = whole_more_buf_.name;
        relaid.mark = mark;
        relaid.listed = true;
        relaid.listRoom = kRelaidRoom;
        if (!LaidWholeFill(width, height, 1, shifted_move_.relaid, relaid)) {
            shifted_move_ = ShiftedMove2D{};
            return false;
        }
    }
    ResolveLaidWords(source.resolve, width, mark, keptMark - 1u);
    stats_.shiftedMove = true;
    stats_.keptMoveWords = kept;
    return true;
}

// The move's first frame costs about two of its others: the still and the
// moved triangles laid apart, then their words joined and resolved, and at
// a move's start the view's image is the last one's (the move has gone
// nowhere yet, or by a pixel or two). So where a frame budget holds, the
// first call only lays the words and the last whole image stays shown; the
// view keeps asking for frames (FrameInProgress), and the next call draws
// the move from them as any later frame does. A camera or a size other than
// the shown image's, another mesh, or a move the words cannot serve draws
// the frame at once.
bool OpenGLRenderer2D::LayMoveWordsAhead(const Render2DArgs& args, const ConstantBufferUV2D& block, GLuint texture) {
    const ShownView2D view{true, args.camera.pan.x, args.camera.pan.y, args.camera.zoom, args.width, args.height};
    if (!limits_.moveWordsAhead || !limits_.shiftLaidMoves || frame_budget_ == 0 ||
        uint64_t(index_count_ / 3) <= frame_budget_ || !preview_.active || !OnlyTranslates(block) ||
        !MovingFillCanBeLaid(block) || !cache_valid_ || color_tex_ == 0 || !(shown_ == view) ||
        !ShownGeometryIsCurrent() || !EnsureBackTarget())
        return false;
    stats_ = FrameStats2D{};
    lay_words_only_ = true;
    words_laid_ahead_ = false;
    // Into the back target, which nothing shows: the pass writes only the
    // words, and the few triangles it leaves to the rasteriser no colour.
    DrawFrameParts(args, block, texture, back_fbo_, kFramePartFill, {});
    lay_words_only_ = false;
    if (!words_laid_ahead_) return false;
    words_laid_ahead_ = false;
    stats_.movedWordsAhead = true;
    move_words_ahead_ = true;
    rendered_ = false;
    return true;
}

}  // namespace vesk_uv::render
