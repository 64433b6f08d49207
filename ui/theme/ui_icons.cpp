// The vector icons and the icon buttons.
#include "ui/theme/ui_icons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/theme/theme_manager.h"

namespace UIIcons {

namespace {

// Draws the icon set as lines, boxes, discs and polygons, and builds the buttons that carry those
// icons. Icon shapes are given in units relative to the icon's centre and half size, which a small
// pen turns into pixels on a draw list. The buttons submit an ordinary ImGui button first, for its
// background, id and click, then paint icon and label over its rectangle. Colours come from the
// theme palette at each draw, and a shared helper pushes four style colours for active buttons,
// which its callers must pop.
constexpr float kPi = 3.14159265358979f;

// Swaps the top byte of a packed colour for the new alpha: 0xFF3366CC with 53 becomes 0x353366CC.
// The alpha must lie in 0 to 255, since higher bits are shifted out and 300 would act as 44.
unsigned WithAlpha(unsigned c, unsigned a) { return (c & 0x00FFFFFFu) | (a << 24); }

// Draws in units of half the icon size about the centre.
struct Pen {
    ImDrawList* dl;
    ImVec2 c;
    float h;

    // With size 20 and centre (50, 30), h is 10 and P(-0.8, 0) gives (42, 30). Positions and radii
    // scale this way, but line widths and corner roundings are passed on as pixels, so strokes
    // keep their weight at different icon sizes.
    ImVec2 P(float x, float y) const { return ImVec2(c.x + x * h, c.y + y * h); }
    void Line(float x0, float y0, float x1, float y1, unsigned col, float t) const {
        dl->AddLine(P(x0, y0), P(x1, y1), col, t);
    }
    void Box(float x0, float y0, float x1, float y1, unsigned col, float rounding, float t) const {
        dl->AddRect(P(x0, y0), P(x1, y1), col, rounding, 0, t);
    }
    void FilledBox(float x0, float y0, float x1, float y1, unsigned col, float rounding = 0.0f) const {
        dl->AddRectFilled(P(x0, y0), P(x1, y1), col, rounding);
    }
    void Circle(float x, float y, float r, unsigned col, int segments, float t) const {
        dl->AddCircle(P(x, y), r * h, col, segments, t);
    }
    // Zero segments lets the library choose the count from the radius.
    void Disc(float x, float y, float r, unsigned col, int segments = 0) const {
        dl->AddCircleFilled(P(x, y), r * h, col, segments);
    }
    // The corners are in pen units and go through P here, so callers must not convert them first.
    void Tri(ImVec2 a, ImVec2 b, ImVec2 c2, unsigned col) const {
        dl->AddTriangleFilled(P(a.x, a.y), P(b.x, b.y), P(c2.x, c2.y), col);
    }
    void Quad(const float (&q)[8], unsigned col) const {
        dl->AddQuadFilled(P(q[0], q[1]), P(q[2], q[3]), P(q[4], q[5]), P(q[6], q[7]), col);
    }
    // N is the number of floats and comes from the array, so 12 values give 6 points. It has to be
    // even, and the points must form a convex shape in clockwise order.
    template <size_t N>
    void Poly(const float (&xy)[N], unsigned col) const {
        ImVec2 pts[N / 2];
        for (size_t i = 0; i < N / 2; ++i) pts[i] = P(xy[2 * i], xy[2 * i + 1]);
        dl->AddConvexPolyFilled(pts, static_cast<int>(N / 2), col);
    }
    // Unlike Poly this strokes the points, so the shape may be concave. Passing false for closed
    // leaves the last point unconnected to the first, as the chevrons need.
    template <size_t N>
    void Outline(const float (&xy)[N], unsigned col, float t, bool closed = true) const {
        ImVec2 pts[N / 2];
        for (size_t i = 0; i < N / 2; ++i) pts[i] = P(xy[2 * i], xy[2 * i + 1]);
        dl->AddPolyline(pts, static_cast<int>(N / 2), col, closed ? ImDrawFlags_Closed : ImDrawFlags_None, t);
    }
    void Arc(float x, float y, float r, float a0, float a1, unsigned col, float t) const {
        // Drops points left on the shared path, which would otherwise be joined to the arc.
        dl->PathClear();
        // Angles are in radians, and because y grows downwards a rising angle runs clockwise on
        // screen.
        dl->PathArcTo(P(x, y), r * h, a0, a1, 16);
        dl->PathStroke(col, ImDrawFlags_None, t);
    }
    // Point on a circle of radius r (units of h) about (x, y).
    static ImVec2 On(float x, float y, float r, float a) { return ImVec2(x + r * std::cos(a), y + r * std::sin(a)); }
};

// Two cubic curves form the lids, from the left corner to the right one and back. The first
// PathLineTo is needed because each curve starts at the last point of the path. Control points at
// 0.65 bring the lids to about 0.49, since a cubic like this reaches three quarters of that
// height.
void Eye(const Pen& p, unsigned m, unsigned a) {
    ImDrawList* dl = p.dl;
    dl->PathClear();
    dl->PathLineTo(p.P(-0.8f, 0));
    dl->PathBezierCubicCurveTo(p.P(-0.4f, -0.65f), p.P(0.4f, -0.65f), p.P(0.8f, 0));
    dl->PathBezierCubicCurveTo(p.P(0.4f, 0.65f), p.P(-0.4f, 0.65f), p.P(-0.8f, 0));
    dl->PathStroke(m, ImDrawFlags_Closed, 1.5f);
    p.Disc(0, 0, 0.3f, a);
}

}  // namespace

// Takes the icon's centre, not its corner, and the full side length. Shapes within a case are
// painted in order, so later ones cover earlier ones.
void DrawIcon(ImDrawList* dl, ImVec2 center, float size, IconType icon, unsigned M, unsigned accent) {
    const int v = static_cast<int>(icon);
    // Rejects a missing draw list, None and values outside the enum. Close serves as the upper
    // bound, so an icon placed after it in the enum would be skipped here even if it had a case.
    if (dl == nullptr || v <= 0 || v > static_cast<int>(IconType::Close)) return;
    const Pen p{dl, center, size * 0.5f};
    // An accent of 0 means that none was given, and the icon is then drawn in the main colour
    // alone.
    const unsigned A = accent != 0 ? accent : M;
    using T = IconType;
    switch (icon) {
    case T::None: break;
    case T::Vertex:
        p.FilledBox(-0.45f, -0.45f, 0.45f, 0.45f, M, 1.5f);
        p.Box(-0.85f, -0.85f, 0.85f, 0.85f, M, 1.0f, 1.0f);
        break;
    case T::Edge:
        p.Line(-0.65f, 0.65f, 0.65f, -0.65f, M, 2.2f);
        p.Disc(-0.65f, 0.65f, 0.28f, A);
        p.Disc(0.65f, -0.65f, 0.28f, A);
        break;
    case T::Face: {
        const float q[8] = {-0.6f, -0.5f, 0.65f, -0.7f, 0.5f, 0.65f, -0.75f, 0.45f};
        // The fill uses alpha 53 of 255, about 21 percent, so the shape is tinted while its
        // outline stays dominant.
        p.Quad(q, WithAlpha(M, 53));
        p.Outline(q, M, 1.6f);
        break;
    }
    case T::Island: {
        const float q[12] = {-0.75f, -0.2f, -0.2f, -0.75f, 0.7f, -0.4f, 0.6f, 0.55f, 0.05f, 0.8f, -0.65f, 0.5f};
        p.Poly(q, WithAlpha(M, 48));
        p.Outline(q, M, 1.8f);
        break;
    }
    case T::Element: {
        // The three faces meet at (0, -0.05), and their alphas of 69, 37 and 53 shade them
        // differently, which gives the solid look. The hull lists the six outer corners in order
        // around the silhouette.
        const float top[8] = {0, -0.75f, 0.7f, -0.4f, 0, -0.05f, -0.7f, -0.4f};
        const float left[8] = {-0.7f, -0.4f, 0, -0.05f, 0, 0.7f, -0.7f, 0.35f};
        const float right[8] = {0, -0.05f, 0.7f, -0.4f, 0.7f, 0.35f, 0, 0.7f};
        const float hull[12] = {0, -0.75f, 0.7f, -0.4f, 0.7f, 0.35f, 0, 0.7f, -0.7f, 0.35f, -0.7f, -0.4f};
        p.Quad(top, WithAlpha(M, 69));
        p.Quad(left, WithAlpha(M, 37));
        p.Quad(right, WithAlpha(M, 53));
        p.Outline(hull, M, 1.6f);
        p.Line(0, -0.05f, 0, -0.75f, M, 1.3f);
        p.Line(0, -0.05f, -0.7f, -0.4f, M, 1.3f);
        p.Line(0, -0.05f, 0, 0.7f, M, 1.3f);
        break;
    }
    case T::BoxSelect:
        p.Box(-0.75f, -0.75f, 0.75f, 0.75f, M, 1.5f, 1.4f);
        p.Line(-0.75f, -0.75f, -0.4f, -0.75f, A, 2.0f);
        p.Line(-0.75f, -0.75f, -0.75f, -0.4f, A, 2.0f);
        p.Line(0.75f, 0.75f, 0.4f, 0.75f, A, 2.0f);
        p.Line(0.75f, 0.75f, 0.75f, 0.4f, A, 2.0f);
        break;
    case T::Lasso: {
        const float q[14] = {-0.6f, -0.65f, 0.4f, -0.75f, 0.75f, -0.1f, 0.45f, 0.7f, -0.3f, 0.6f, -0.75f, 0.1f, -0.7f, -0.4f};
        p.Outline(q, M, 1.5f);
        p.Disc(-0.6f, -0.65f, 0.22f, A);
        break;
    }
    case T::PaintSelect:
        p.Line(-0.15f, 0.15f, 0.7f, -0.7f, M, 2.2f);
        p.Tri({-0.55f, 0.55f}, {-0.35f, -0.05f}, {0.05f, 0.35f}, A);
        break;
    case T::LiveWire:
        p.Line(-0.7f, 0.5f, -0.1f, -0.4f, M, 2.0f);
        p.Line(-0.1f, -0.4f, 0.7f, 0.1f, M, 2.0f);
        p.Disc(-0.7f, 0.5f, 0.24f, M);
        p.Disc(0.7f, 0.1f, 0.24f, M);
        p.Disc(-0.1f, -0.4f, 0.28f, A);
        break;
    case T::RelaxBrush:
        p.Circle(0, 0, 0.85f, M, 20, 1.2f);
        p.Circle(0, 0, 0.45f, A, 16, 1.5f);
        p.Disc(0, 0, 0.18f, M);
        break;
    case T::WeldTool:
        p.Line(-0.65f, -0.65f, 0.35f, 0.35f, M, 2.0f);
        p.Tri({0.35f, 0.35f}, {0, 0.35f}, {0.35f, 0}, M);
        p.Circle(0.35f, 0.35f, 0.45f, A, 16, 1.4f);
        break;
    case T::AutoSeam:
        p.Box(-0.6f, -0.7f, 0.6f, 0.7f, M, 2.0f, 1.2f);
        p.Line(0, -0.7f, 0, 0.7f, A, 2.2f);
        break;
    case T::Cut:
        p.Line(0, 0, 0.65f, -0.65f, M, 2.0f);
        p.Line(0, 0, 0.65f, 0.65f, M, 2.0f);
        p.Line(0, 0, -0.45f, 0.45f, M, 1.8f);
        p.Line(0, 0, -0.45f, -0.45f, M, 1.8f);
        p.Circle(-0.45f, 0.45f, 0.28f, A, 12, 1.6f);
        p.Circle(-0.45f, -0.45f, 0.28f, A, 12, 1.6f);
        p.Disc(0, 0, 0.16f, M);
        break;
    case T::Weld:
        p.Line(-0.45f, -0.8f, -0.45f, 0.8f, M, 1.8f);
        p.Line(0.45f, -0.8f, 0.45f, 0.8f, M, 1.8f);
        p.Line(-0.6f, -0.65f, 0.6f, -0.35f, A, 2.0f);
        p.Line(-0.6f, -0.15f, 0.6f, 0.15f, A, 2.0f);
        p.Line(-0.6f, 0.35f, 0.6f, 0.65f, A, 2.0f);
        break;
    case T::Unwrap:
        p.FilledBox(-0.38f, -0.38f, 0.38f, 0.38f, WithAlpha(M, 64));
        p.Box(-0.38f, -0.38f, 0.38f, 0.38f, M, 0, 1.4f);
        p.Box(-0.38f, -0.95f, 0.38f, -0.38f, A, 0, 1.2f);
        p.Box(-0.38f, 0.38f, 0.38f, 0.95f, A, 0, 1.2f);
        p.Box(-0.95f, -0.38f, -0.38f, 0.38f, A, 0, 1.2f);
        p.Box(0.38f, -0.38f, 0.95f, 0.38f, A, 0, 1.2f);
        break;
    case T::Relax:
        p.Box(-0.65f, -0.65f, 0.65f, 0.65f, M, 3.0f, 1.5f);
        p.Line(0, -0.65f, 0, 0.65f, A, 1.2f);
        p.Line(-0.65f, 0, 0.65f, 0, A, 1.2f);
        break;
    case T::LiveRelax:
        p.Circle(0, 0, 0.78f, M, 20, 1.4f);
        p.Tri({-0.25f, -0.42f}, {-0.25f, 0.42f}, {0.45f, 0}, A);
        break;
    case T::Rectify:
        p.Line(-0.75f, 0.35f, -0.2f, -0.5f, M, 2.0f);
        p.Line(-0.2f, -0.5f, 0.75f, -0.5f, M, 2.0f);
        p.Box(-0.4f, 0.05f, 0.75f, 0.65f, A, 0, 1.5f);
        break;
    case T::AlignHV:
        p.Line(-0.8f, 0, 0.8f, 0, M, 1.8f);
        p.Line(0, -0.8f, 0, 0.8f, M, 1.8f);
        p.Disc(0, 0, 0.25f, A);
        break;
    case T::HardPin: {
        p.Line(-0.45f, -0.65f, 0.45f, -0.65f, A, 2.5f);
        const float q[8] = {-0.45f, -0.65f, 0.45f, -0.65f, 0.2f, -0.15f, -0.2f, -0.15f};
        // Painted after the accent line along its top edge, so it covers the lower half of that
        // line and leaves a thin cap above.
        p.Quad(q, M);
        p.Line(0, -0.15f, 0, 0.75f, M, 2.2f);
        p.Disc(0, 0.75f, 0.18f, A);
        break;
    }
    case T::SoftPin:
        p.Circle(0, 0, 0.8f, M, 16, 1.0f);
        p.Circle(0, 0, 0.45f, A, 12, 1.4f);
        p.Disc(0, 0, 0.22f, M);
        break;
    case T::AlignH:
        p.Line(-0.85f, 0, 0.85f, 0, M, 2.2f);
        p.Tri({0, -0.15f}, {-0.35f, -0.65f}, {0.35f, -0.65f}, A);
        p.Tri({0, 0.15f}, {-0.35f, 0.65f}, {0.35f, 0.65f}, A);
        break;
    case T::AlignV:
        p.Line(0, -0.85f, 0, 0.85f, M, 2.2f);
        p.Tri({-0.15f, 0}, {-0.65f, -0.35f}, {-0.65f, 0.35f}, A);
        p.Tri({0.15f, 0}, {0.65f, -0.35f}, {0.65f, 0.35f}, A);
        break;
    case T::FlipU:
        p.Line(0, -0.75f, 0, 0.75f, M, 1.4f);
        p.Line(-0.15f, 0, -0.75f, 0, A, 2.0f);
        p.Tri({-0.75f, 0}, {-0.45f, -0.3f}, {-0.45f, 0.3f}, A);
        p.Line(0.15f, 0, 0.75f, 0, A, 2.0f);
        p.Tri({0.75f, 0}, {0.45f, -0.3f}, {0.45f, 0.3f}, A);
        break;
    case T::FlipV:
        p.Line(-0.75f, 0, 0.75f, 0, M, 1.4f);
        p.Line(0, -0.15f, 0, -0.75f, A, 2.0f);
        p.Tri({0, -0.75f}, {-0.3f, -0.45f}, {0.3f, -0.45f}, A);
        p.Line(0, 0.15f, 0, 0.75f, A, 2.0f);
        p.Tri({0, 0.75f}, {-0.3f, 0.45f}, {0.3f, 0.45f}, A);
        break;
    case T::RotateCW: {
        p.Arc(0, 0, 0.65f, -2.4f, 1.8f, M, 2.0f);
        // Finds the arc's end at angle 1.8, roughly (-0.15, 0.63), so the arrowhead is attached
        // there. If the arc's angles or radius change, this call has to change with them.
        const ImVec2 e = Pen::On(0, 0, 0.65f, 1.8f);
        p.Tri(e, {e.x + 0.1f, e.y - 0.4f}, {e.x - 0.35f, e.y - 0.2f}, A);
        break;
    }
    case T::RotateCCW: {
        p.Arc(0, 0, 0.65f, -0.7f, 3.5f, M, 2.0f);
        // The arc itself still runs by rising angle; placing the head at its start, -0.7, is what
        // makes it read as turning the other way.
        const ImVec2 s = Pen::On(0, 0, 0.65f, -0.7f);
        p.Tri(s, {s.x - 0.1f, s.y - 0.4f}, {s.x + 0.35f, s.y - 0.2f}, A);
        break;
    }
    case T::Tile:
        p.Box(-0.75f, -0.75f, 0.75f, 0.75f, M, 1.5f, 1.5f);
        for (float sx : {-0.55f, 0.55f})
            for (float sy : {-0.55f, 0.55f}) p.Line(0, 0, sx, sy, A, 1.6f);
        break;
    case T::TexelDensity:
        p.Circle(0, 0, 0.75f, M, 20, 1.4f);
        p.Circle(0, 0, 0.35f, M, 16, 1.0f);
        p.Line(-0.9f, 0, 0.9f, 0, A, 1.5f);
        p.Line(0, -0.9f, 0, 0.9f, A, 1.5f);
        break;
    case T::Bleed:
        p.FilledBox(-0.5f, -0.5f, 0.5f, 0.5f, M, 2.0f);
        p.Box(-0.85f, -0.85f, 0.85f, 0.85f, A, 4.0f, 1.6f);
        break;
    case T::Checker:
        p.Box(-0.65f, -0.65f, 0.65f, 0.65f, M, 0, 1.2f);
        p.FilledBox(-0.65f, -0.65f, 0, 0, A);
        p.FilledBox(0, 0, 0.65f, 0.65f, A);
        break;
    case T::Cards:
        p.Box(-0.45f, -0.6f, 0.85f, 0.1f, M, 1.5f, 1.2f);
        p.FilledBox(-0.65f, -0.2f, 0.65f, 0.5f, WithAlpha(A, 64), 1.5f);
        p.Box(-0.65f, -0.2f, 0.65f, 0.5f, A, 1.5f, 1.5f);
        break;
    case T::Visible: Eye(p, M, A); break;
    case T::Hidden: {
        // The outline is dimmed to alpha 112 while the pupil keeps the accent colour. The slash is
        // painted last, in the theme's error colour, whatever colours the caller passed.
        Eye(p, WithAlpha(M, 112), A);
        const ImVec4 err = vesk_uv::ui::ThemeManager::Instance().palette.status_error;
        p.Line(-0.75f, 0.7f, 0.75f, -0.7f, vesk_uv::ui::PackRGBA8(err), 2.0f);
        break;
    }
    case T::Send:
        p.Box(-0.75f, -0.75f, 0.25f, 0.75f, M, 2.0f, 1.4f);
        p.Line(-0.35f, 0, 0.75f, 0, A, 2.5f);
        p.Tri({0.75f, 0}, {0.4f, -0.35f}, {0.4f, 0.35f}, A);
        break;
    case T::Settings:
        p.Circle(0, 0, 0.55f, M, 16, 2.2f);
        p.Disc(0, 0, 0.22f, M);
        // Six teeth, 60 degrees apart. They start at radius 0.5, inside the ring's 0.55, so that
        // no gap shows. For k = 1 a tooth runs from (0.25, 0.43) to (0.43, 0.74).
        for (int k = 0; k < 6; ++k) {
            const float a = static_cast<float>(k) * kPi / 3.0f;
            const ImVec2 i = Pen::On(0, 0, 0.5f, a), o = Pen::On(0, 0, 0.85f, a);
            p.Line(i.x, i.y, o.x, o.y, A, 2.5f);
        }
        break;
    case T::Undo: {
        p.Arc(0.15f, 0.15f, 0.55f, -2.5f, 0.8f, M, 2.0f);
        // As with the rotate icons, the head sits at the arc's starting angle; the arc's own
        // centre (0.15, 0.15) must be passed again for the two to meet.
        const ImVec2 s = Pen::On(0.15f, 0.15f, 0.55f, -2.5f);
        p.Tri(s, {s.x + 0.35f, s.y}, {s.x + 0.1f, s.y + 0.35f}, A);
        break;
    }
    case T::Redo: {
        p.Arc(-0.15f, 0.15f, 0.55f, -0.6f, 2.3f, M, 2.0f);
        const ImVec2 s = Pen::On(-0.15f, 0.15f, 0.55f, -0.6f);
        p.Tri(s, {s.x - 0.35f, s.y}, {s.x - 0.1f, s.y + 0.35f}, A);
        break;
    }
    case T::Grid:
        p.Box(-0.75f, -0.75f, 0.75f, 0.75f, M, 1.0f, 1.2f);
        // Lines at -0.25 and 0.25 cut the box, 1.5 wide, into three equal parts of 0.5.
        for (float k : {-0.25f, 0.25f}) {
            p.Line(k, -0.75f, k, 0.75f, A, 1.0f);
            p.Line(-0.75f, k, 0.75f, k, A, 1.0f);
        }
        break;
    case T::Overlays:
        p.Box(-0.7f, -0.4f, 0.2f, 0.5f, M, 1.5f, 1.4f);
        p.Box(-0.2f, -0.7f, 0.7f, 0.2f, A, 1.5f, 1.4f);
        break;
    case T::Frame:
        // One corner bracket is mirrored into all four corners by the signs sx and sy.
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f}) {
                p.Line(0.8f * sx, 0.8f * sy, 0.45f * sx, 0.8f * sy, M, 1.8f);
                p.Line(0.8f * sx, 0.8f * sy, 0.8f * sx, 0.45f * sy, M, 1.8f);
            }
        p.Disc(0, 0, 0.22f, A);
        break;
    case T::SidePanel:
        p.Box(-0.8f, -0.8f, 0.8f, 0.8f, M, 2.0f, 1.4f);
        p.Line(0.2f, -0.8f, 0.2f, 0.8f, M, 1.4f);
        p.FilledBox(0.2f, -0.8f, 0.8f, 0.8f, WithAlpha(A, 69));
        break;
    case T::Pack: {
        p.Box(-0.82f, -0.82f, 0.82f, 0.82f, M, 1.5f, 1.3f);
        // The gaps here are fixed pixels, so the blocks stay apart by the same amount at different
        // icon sizes. With centre (50, 30) and size 20 the inner area runs from (43.8, 23.8) to
        // (56.2, 36.2), and the first block ends at (49, 31).
        const ImVec2 lo = p.P(-0.82f, -0.82f), hi = p.P(0.82f, 0.82f);
        const ImVec2 in0(lo.x + 2.0f, lo.y + 2.0f), in1(hi.x - 2.0f, hi.y - 2.0f);
        const ImVec2 c = center;
        dl->AddRectFilled(in0, ImVec2(c.x - 1.0f, c.y + 1.0f), A, 1.0f);
        dl->AddRectFilled(ImVec2(c.x + 1.5f, in0.y), ImVec2(in1.x, c.y - 1.0f), M, 1.0f);
        dl->AddRectFilled(ImVec2(in0.x, c.y + 3.0f), in1, WithAlpha(M, 160), 1.0f);
        break;
    }
    case T::Stack:
        p.Box(-0.75f, -0.67f, 0.45f, 0.17f, M, 1.2f, 1.3f);
        p.FilledBox(-0.45f, -0.22f, 0.75f, 0.62f, WithAlpha(A, 85), 1.2f);
        p.Box(-0.45f, -0.22f, 0.75f, 0.62f, A, 1.2f, 1.6f);
        break;
    case T::SelectSimilar:
        p.Box(-0.78f, -0.42f, -0.1f, 0.42f, M, 1.0f, 1.4f);
        p.Box(0.1f, -0.42f, 0.78f, 0.42f, A, 1.0f, 1.6f);
        p.Line(-0.1f, 0, 0.1f, 0, A, 1.8f);
        break;
    case T::MapPin:
        p.Disc(0, -0.35f, 0.38f, A, 12);
        p.Line(0, 0, 0, 0.8f, M, 2.0f);
        break;
    case T::CircleCross:
        p.Circle(0, 0, 0.78f, M, 16, 1.4f);
        p.Line(-0.38f, -0.38f, 0.38f, 0.38f, A, 2.0f);
        p.Line(0.38f, -0.38f, -0.38f, 0.38f, A, 2.0f);
        break;
    case T::ChevronUp: {
        const float q[6] = {-0.58f, 0.36f, 0, -0.36f, 0.58f, 0.36f};
        // Left open, since a closing line would turn the chevron into a triangle.
        p.Outline(q, M, 1.9f, false);
        break;
    }
    case T::ChevronDown: {
        const float q[6] = {-0.58f, -0.36f, 0, 0.36f, 0.58f, -0.36f};
        p.Outline(q, M, 1.9f, false);
        break;
    }
    case T::Duplicate:
        p.Box(-0.28f, -0.76f, 0.76f, 0.28f, A, 1.5f, 1.4f);
        // The front sheet is filled at a low alpha, so the back sheet's edges still show through
        // where they overlap.
        p.FilledBox(-0.76f, -0.28f, 0.28f, 0.76f, WithAlpha(M, 48), 1.5f);
        p.Box(-0.76f, -0.28f, 0.28f, 0.76f, M, 1.5f, 1.5f);
        break;
    case T::Edit:
        p.Line(-0.58f, 0.58f, 0.52f, -0.52f, M, 2.2f);
        p.Disc(-0.58f, 0.58f, 0.16f, A);
        p.Line(-0.65f, 0.72f, 0.65f, 0.72f, WithAlpha(M, 144), 1.3f);
        break;
    case T::Close:
        p.Line(-0.46f, -0.46f, 0.46f, 0.46f, M, 1.9f);
        p.Line(0.46f, -0.46f, -0.46f, 0.46f, M, 1.9f);
        break;
    }
}

namespace {

// An alpha of zero is the mark for "no colour given" and selects the theme's tool colour; a colour
// with any positive alpha is used as it stands.
ImVec4 ResolveActive(const ImVec4& active_color) {
    return active_color.w > 0.0f ? active_color : vesk_uv::ui::ThemeManager::Instance().palette.tool_active;
}

// Hover moves each channel 18 percent towards 1 and press multiplies the colour channels by 0.84,
// so 0.5 becomes 0.59 and 0.42; press also forces full opacity. Four colours are pushed, and
// callers pop exactly that many, so a fifth push here would need both callers changed.
void PushActiveColors(const ImVec4& c) {
    const vesk_uv::ui::ThemePalette& pal = vesk_uv::ui::ThemeManager::Instance().palette;
    const ImVec4 hovered(c.x + (1 - c.x) * 0.18f, c.y + (1 - c.y) * 0.18f, c.z + (1 - c.z) * 0.18f,
                         c.w + (1 - c.w) * 0.18f);
    const ImVec4 pressed(std::clamp(c.x * 0.84f, 0.0f, 1.0f), std::clamp(c.y * 0.84f, 0.0f, 1.0f),
                         std::clamp(c.z * 0.84f, 0.0f, 1.0f), 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, c);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, pressed);
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_on_accent);
}

}  // namespace

namespace {

// The icon's side and the gap before the label, at the current font.
float IconSide() { return std::clamp(ImGui::GetFontSize() * 0.9f, 12.0f, 28.0f); }
// Follows the font size within limits: a 16 pixel font gives about 6.1, while a 32 pixel font
// would give 12.2 and is held at 10.
float IconGap() { return std::clamp(ImGui::GetFontSize() * 0.38f, 4.0f, 10.0f); }

}  // namespace

// The same sum that IconButton uses for an automatic width, so a caller can measure a button
// before placing it. With a 13 pixel font, 4 pixels of padding and a 40 pixel label it is 8 + 12 +
// 4.94 + 40 = 64.94.
float IconButtonWidth(const char* label) {
    const bool has_label = label != nullptr && label[0] != '\0';
    return 2.0f * ImGui::GetStyle().FramePadding.x + IconSide() +
           (has_label ? IconGap() + ImGui::CalcTextSize(label).x : 0.0f);
}

// Call it between two items: it reads the right edge of the item just submitted and does nothing
// when the next would not fit, which leaves that one on a new line. With the region ending at 400,
// the last item at 300 and spacing 8, a width of 90 stays on the line and 95 wraps.
void SameLineIfRoom(float width) {
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (right - ImGui::GetItemRectMax().x >= ImGui::GetStyle().ItemSpacing.x + width) ImGui::SameLine();
}

// The id string is given to ImGui as the button's own label, so it should begin with "##" or its
// text would be shown under the icon. The label parameter is painted separately and takes no part
// in the button's identity.
bool IconButton(const char* id, IconType icon, const char* label, bool active, const ImVec2& size,
                const ImVec4& active_color, const ImVec4& bg_color) {
    const vesk_uv::ui::ThemePalette& pal = vesk_uv::ui::ThemeManager::Instance().palette;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4 c = ResolveActive(active_color);
    const float s = IconSide();
    const float g = IconGap();
    const bool has_label = label != nullptr && label[0] != '\0';
    const float text_w = has_label ? ImGui::CalcTextSize(label).x : 0.0f;
    ImVec2 bs = size;
    // Zero and negative widths both mean the natural width here, so ImGui's use of negative sizes
    // to stretch towards the right edge does not apply on this path.
    if (bs.x <= 0.0f) bs.x = IconButtonWidth(label);
    if (bs.y <= 0.0f) bs.y = ImGui::GetFrameHeight();

    bool clicked = false;
    ImVec4 main, accent;
    if (active) {
        PushActiveColors(c);
        clicked = ImGui::Button(id, bs);
        ImGui::PopStyleColor(4);
        main = pal.text_on_accent;
        accent = pal.icon_active;
    } else {
        const bool bg = bg_color.w > 0.0f;
        if (bg) ImGui::PushStyleColor(ImGuiCol_Button, bg_color);
        clicked = ImGui::Button(id, bs);
        if (bg) ImGui::PopStyleColor();
        // The hover test refers to the button just submitted, so it must come after it and before
        // any other item. The icon therefore changes colour in the same frame as the background.
        main = ImGui::IsItemHovered() ? pal.icon_active : pal.icon_normal;
        accent = pal.icon_accent;
    }
    // GetColorU32 multiplies in the current style alpha, so the icon and label fade together with
    // a disabled button.
    const ImU32 mu = ImGui::GetColorU32(main);
    const ImU32 au = ImGui::GetColorU32(accent);
    const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = (r0.y + r1.y) * 0.5f;
    if (!has_label) {
        DrawIcon(dl, ImVec2((r0.x + r1.x) * 0.5f, cy), s, icon, mu, au);
    } else {
        const float w = s + g + text_w;
        // Centres icon and label as one block but never starts left of the frame padding. For a 60
        // pixel block a button of 100 gives an offset of 20; at 50 the centred offset would be -5,
        // so the padding wins and the text runs over on the right.
        const float x0 = r0.x + std::max((r1.x - r0.x - w) * 0.5f, style.FramePadding.x);
        DrawIcon(dl, ImVec2(x0 + s * 0.5f, cy), s, icon, mu, au);
        dl->AddText(ImVec2(x0 + s + g, r0.y + (r1.y - r0.y - ImGui::GetTextLineHeight()) * 0.5f), mu, label);
    }
    return clicked;
}

// Mode 1 shows just the icon, mode 2 just the text, and other values show both. An icon of None
// also takes the text path, whatever the mode.
bool IconModeButton(const char* id, IconType icon, const char* label, int mode, bool active, const ImVec2& size,
                    const ImVec4& active_color, const ImVec4& bg_color) {
    const ImVec4 c = ResolveActive(active_color);
    if (icon != IconType::None && mode != 2) {
        if (mode == 1) {
            ImVec2 bs = size;
            // Without a given width the icon button is a little wider than it is high, and at
            // least 28 pixels: a frame height of 19 gives 28, one of 26 gives 30.
            if (bs.x <= 0.0f) bs.x = std::max(ImGui::GetFrameHeight() + 4.0f, 28.0f);
            return IconButton(id, icon, nullptr, active, bs, c, bg_color);
        }
        return IconButton(id, icon, label, active, size, c, bg_color);
    }
    // Counts the colours pushed on whichever branch ran, so the pop after the button matches:
    // four, one or none.
    int pushed = 0;
    if (active) {
        PushActiveColors(c);
        pushed = 4;
    } else if (bg_color.w > 0.0f) {
        ImGui::PushStyleColor(ImGuiCol_Button, bg_color);
        pushed = 1;
    }
    // Joins label and id so ImGui shows the part before "##" and hashes the whole: "Cut" and
    // "##cut" become "Cut##cut". The button's ImGui id therefore differs from that of the icon
    // modes, which use the id alone. The buffer holds 127 characters, and a longer text is cut at
    // its end, where the id stands.
    char text[128];
    if (label != nullptr && label[0] != '\0') std::snprintf(text, sizeof text, "%s%s", label, id);
    else std::snprintf(text, sizeof text, "%s", id);
    // The width is passed on unchanged, so on this path zero fits the text and a negative value
    // stretches the button, unlike in IconButton.
    const ImVec2 bs(size.x, size.y > 0.0f ? size.y : ImGui::GetFrameHeight());
    const bool clicked = ImGui::Button(text, bs);
    if (pushed > 0) ImGui::PopStyleColor(pushed);
    return clicked;
}

}  // namespace UIIcons
