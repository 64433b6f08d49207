/*
 * Searches a draw list's index buffer for runs of triangles that fan out from one vertex and cuts
 * the same polygons along shorter diagonals. CompactConvexFills finds the runs and checks their
 * vertices, then hands the positions to ShortEarTriangles, which answers with vertex numbers local
 * to the polygon; these are mapped back to buffer indices. Both ways of cutting n vertices give n
 * - 2 triangles, so the new indices fit exactly over the old ones and no command changes. A run
 * that fails a check keeps its indices.
 */
#include "ui/theme/draw_fill_order.h"

#include <array>

namespace vesk_uv::ui {
namespace {

constexpr int kMaxPoints = 256;

// The sign tells which way the path a, b, c turns at b; zero means straight on. (0,0), (1,0),
// (1,1) gives 1.
float Cross(const ImVec2& a, const ImVec2& b, const ImVec2& c) {
    return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

// Convex and turning once: every turn the same way (straight runs allowed),
// and x and y each change direction at most twice around the loop (a star
// turns the same way at every vertex too, but more than once around).
bool ConvexOnce(const ImVec2* p, int n) {
    int sign = 0, x_flips = 0, y_flips = 0, last_dx = 0, last_dy = 0, first_dx = 0, first_dy = 0;
    for (int i = 0; i < n; ++i) {
        const ImVec2& a = p[i];
        const ImVec2& b = p[(i + 1) % n];
        const ImVec2& c = p[(i + 2) % n];
        const float turn = Cross(a, b, c);
        if (turn != 0.0f) {
            const int s = turn > 0.0f ? 1 : -1;
            if (sign != 0 && s != sign) return false;
            sign = s;
        }
        const int dx = b.x > a.x ? 1 : b.x < a.x ? -1 : 0;
        const int dy = b.y > a.y ? 1 : b.y < a.y ? -1 : 0;
        // Edges without movement in x are passed over, so a vertical side is no change of
        // direction. A square has dx = 1, 0, -1, 0: one flip here and one at the closing test make
        // the two allowed.
        if (dx != 0) {
            if (last_dx != 0 && dx != last_dx) ++x_flips;
            if (first_dx == 0) first_dx = dx;
            last_dx = dx;
        }
        if (dy != 0) {
            if (last_dy != 0 && dy != last_dy) ++y_flips;
            if (first_dy == 0) first_dy = dy;
            last_dy = dy;
        }
    }
    // The turn from the last edge back to the first one.
    if (last_dx != 0 && first_dx != 0 && last_dx != first_dx) ++x_flips;
    if (last_dy != 0 && first_dy != 0 && last_dy != first_dy) ++y_flips;
    // `sign` is still zero when all points lie on one line; such a shape has no area to cut.
    return sign != 0 && x_flips <= 2 && y_flips <= 2;
}

float Dist2(const ImVec2& a, const ImVec2& b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

bool SameLook(const ImDrawVert& a, const ImDrawVert& b) {
    return a.col == b.col && a.uv.x == b.uv.x && a.uv.y == b.uv.y;
}

}  // namespace

bool ShortEarTriangles(const ImVec2* points, int n, unsigned short* out) {
    if (n < 4 || n > kMaxPoints || !ConvexOnce(points, n)) return false;
    // The vertices not yet cut form a ring; cutting one only relinks its two neighbours.
    std::array<unsigned short, kMaxPoints> prev{}, next{};
    for (int i = 0; i < n; ++i) {
        prev[i] = static_cast<unsigned short>((i + n - 1) % n);
        next[i] = static_cast<unsigned short>((i + 1) % n);
    }
    // Cut the ear whose closing diagonal is shortest, ties to the lowest
    // vertex number; a convex polygon keeps every ear valid.
    int start = 0, left = n, w = 0;
    while (left > 3) {
        int best = start;
        float best_d = Dist2(points[prev[start]], points[next[start]]);
        for (int j = next[start]; j != start; j = next[j]) {
            const float d = Dist2(points[prev[j]], points[next[j]]);
            if (d < best_d || (d == best_d && j < best)) {
                best = j;
                best_d = d;
            }
        }
        // Previous, cut and next vertex keep the polygon's winding. For a unit square all
        // diagonals tie, so vertex 0 goes first and the result is (3, 0, 1), (3, 1, 2).
        out[w++] = prev[best];
        out[w++] = static_cast<unsigned short>(best);
        out[w++] = next[best];
        next[prev[best]] = next[best];
        prev[next[best]] = prev[best];
        // The scan starts and ends at `start`, so it must stay in the ring.
        if (best == start) start = next[best];
        --left;
    }
    out[w++] = prev[start];
    out[w++] = static_cast<unsigned short>(start);
    out[w++] = next[start];
    return true;
}

int CompactConvexFills(ImDrawList& list, int first_command) {
    int rewritten = 0;
    std::array<ImVec2, kMaxPoints> points;
    std::array<unsigned short, 3 * (kMaxPoints - 2)> order;
    for (int ci = first_command < 0 ? 0 : first_command; ci < list.CmdBuffer.Size; ++ci) {
        const ImDrawCmd& cmd = list.CmdBuffer[ci];
        if (cmd.UserCallback != nullptr) continue;
        ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
        // Indices count from the command's own vertex offset, so the bound is what remains after
        // it.
        const long vtx_left = static_cast<long>(list.VtxBuffer.Size) - static_cast<long>(cmd.VtxOffset);
        const unsigned tris = cmd.ElemCount / 3;
        for (unsigned k = 0; k < tris;) {
            const ImDrawIdx* t = idx + 3 * k;
            const unsigned a = t[0];
            unsigned step = 0;
            // Fan vertices may lie next to each other or two apart, as in ImGui's anti-aliased
            // fills, where inner and outer edge vertices alternate.
            for (unsigned s = 1; s <= 2; ++s)
                if (t[1] == a + s && t[2] == a + 2 * s) step = s;
            if (step == 0) {
                ++k;
                continue;
            }
            // The fan (a, a + s (i - 1), a + s i) for i = 2, 3, ...
            unsigned m = 1;
            // The triangles (4, 6, 8), (4, 8, 10), (4, 10, 12) give a = 4, step = 2, m = 3 and a
            // polygon of n = 5 vertices.
            while (k + m < tris) {
                const ImDrawIdx* u = idx + 3 * (k + m);
                if (u[0] != a || u[1] != a + step * (m + 1) || u[2] != a + step * (m + 2)) break;
                ++m;
            }
            const int n = static_cast<int>(m) + 2;
            // Quads are left alone, since both diagonals of a rectangle are equally long. The last
            // index is checked before any vertex is read.
            bool ok = m >= 3 && n <= kMaxPoints && static_cast<long>(a + step * (n - 1)) < vtx_left;
            for (int i = 0; ok && i < n; ++i) {
                const ImDrawVert& v = vtx[a + step * i];
                ok = SameLook(v, vtx[a]);
                points[i] = v.pos;
            }
            if (ok && ShortEarTriangles(points.data(), n, order.data())) {
                ImDrawIdx* w = idx + 3 * k;
                for (int i = 0; i < 3 * (n - 2); ++i) w[i] = static_cast<ImDrawIdx>(a + step * order[i]);
                ++rewritten;
            }
            // Passes the whole run, rewritten or not; `m` is at least 1, so the loop advances.
            k += m;
        }
    }
    return rewritten;
}

}  // namespace vesk_uv::ui
