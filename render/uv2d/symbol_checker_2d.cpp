// The labelled UV checker image.
#include "render/uv2d/symbol_checker_2d.h"

#include <cmath>

namespace vesk_uv::render {

// Paints the checker in two passes over one buffer. The first gives each pixel its ground: row
// colour, shade, grid lines, cell edge and ring. The second draws labels, arrows and crosses on
// top, so it must come after. Pixels of both passes go through Put, which clips to the image and
// makes them opaque.
const uint8_t kSymbolCheckerGlyphs[18][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F}, {0x1F, 0x02, 0x04, 0x06, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
};

namespace {

constexpr uint8_t kRowColors[8][3] = {{195, 62, 68},  {212, 118, 48}, {198, 172, 46}, {72, 168, 78},
                                      {48, 166, 158}, {58, 118, 198}, {118, 78, 188}, {178, 68, 148}};

// A channel is the row colour times d times 0.42, plus k. For kNone on the first row, red is 195 *
// 0.9 * 0.42 + 112.23 = 185.94, cut to 185. With these tables no channel gets past 255.
struct Shade {
    float d;
    float k[3];
};
constexpr Shade kBoth{0.44f, {54.867996f, 55.6336f, 57.1648f}};
constexpr Shade kBig{0.56f, {69.832f, 70.8064f, 72.755196f}};
constexpr Shade kSmall{0.76f, {94.771996f, 96.09439f, 98.73919f}};
constexpr Shade kNone{0.9f, {112.229996f, 113.796f, 116.92799f}};

constexpr uint32_t N = kSymbolCheckerSize;

// The bounds are tested while x and y are signed, before a negative value could turn into a huge
// index.
void Put(std::vector<uint8_t>& img, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= int(N) || y >= int(N)) return;
    uint8_t* px = &img[(size_t(y) * N + size_t(x)) * 4];
    px[0] = r;
    px[1] = g;
    px[2] = b;
    px[3] = 255;
}

// Each set bit becomes a 5 x 5 square, so a glyph takes 25 x 35 pixels; clear bits leave the
// ground as it is. The glyph number is not checked and must be 0 to 17.
void Glyph(std::vector<uint8_t>& img, int glyph, int x0, int y0, uint8_t r, uint8_t g, uint8_t b) {
    for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col) {
            if ((kSymbolCheckerGlyphs[glyph][row] & (0x10 >> col)) == 0) continue;
            for (int dy = 0; dy < 5; ++dy)
                for (int dx = 0; dx < 5; ++dx) Put(img, x0 + col * 5 + dx, y0 + row * 5 + dy, r, g, b);
        }
}

}  // namespace

void GenerateSymbolCheckerRGBA8(std::vector<uint8_t>& img) {
    img.assign(size_t(N) * N * 4, 255);
    for (uint32_t Y = 0; Y < N; ++Y) {
        for (uint32_t X = 0; X < N; ++X) {
            const uint32_t r = Y / 128;
            const int x = int(X % 128), y = int(Y % 128);
            // Two checkers laid over each other, with squares of 128 and 64 pixels, choose among
            // four shades. Pixel (64, 0) is odd only in the finer one and gets kSmall.
            const bool p = ((X / 128 + Y / 128) & 1u) != 0;
            const bool q = ((X / 64 + Y / 64) & 1u) != 0;
            const Shade& s = p ? (q ? kBoth : kBig) : (q ? kSmall : kNone);
            int c[3];
            for (int k = 0; k < 3; ++k) c[k] = int(std::fma(float(kRowColors[r][k]) * s.d, 0.42f, s.k[k]));
            if (X % 32 == 0 || Y % 32 == 0)
                for (int& ch : c) ch = int(float(ch) * 0.82f);
            // Two pixels on each side of a cell, so neighbours meet in a line four pixels wide.
            // This replaces the colour, including a grid line darkened just before.
            const auto edge = [](int t) { return t == 0 || t == 1 || t == 126 || t == 127; };
            if (edge(x) || edge(y)) {
                c[0] = 235;
                c[1] = 238;
                c[2] = 242;
            }
            const float dist = std::sqrt(float((x - 64) * (x - 64) + (y - 64) * (y - 64)));
            // The ring covers distances between 52.65 and 55.35 from the cell's centre and goes
            // halfway to 245: 185 becomes 215.
            if (std::abs(dist - 54.0f) < 1.35f)
                for (int& ch : c) ch = (ch + 245) / 2;
            Put(img, int(X), int(Y), uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
        }
    }
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
            const int ox = col * 128, oy = row * 128;
            // The dark copy lies two pixels right and down of the light one and must be drawn
            // first, or it would cover it. Letters start at glyph 10, and column 0 shows glyph 1.
            Glyph(img, 10 + row, ox + 36, oy + 34, 18, 20, 24);
            Glyph(img, 10 + row, ox + 34, oy + 32, 250, 252, 255);
            Glyph(img, 1 + col, ox + 68, oy + 34, 18, 20, 24);
            Glyph(img, 1 + col, ox + 66, oy + 32, 250, 252, 255);
            for (int y = 82; y <= 101; ++y)
                for (int x = 63; x <= 65; ++x) Put(img, ox + x, oy + y, 255, 230, 90);
            // Both strokes of the head start at the tip, y = 82, and run down and outward to x =
            // 57 and 71, two pixels thick.
            for (int t = 0; t <= 7; ++t) {
                Put(img, ox + 64 - t, oy + 82 + t, 255, 230, 90);
                Put(img, ox + 64 - t, oy + 83 + t, 255, 230, 90);
                Put(img, ox + 64 + t, oy + 82 + t, 255, 230, 90);
                Put(img, ox + 64 + t, oy + 83 + t, 255, 230, 90);
            }
            for (const int cx : {16, 112})
                for (const int cy : {16, 112})
                    for (int d = -5; d <= 5; ++d) {
                        Put(img, ox + cx + d, oy + cy, 240, 245, 250);
                        Put(img, ox + cx, oy + cy + d, 240, 245, 250);
                    }
        }
    }
}

}  // namespace vesk_uv::render
