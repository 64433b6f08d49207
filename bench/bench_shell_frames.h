#pragma once
// What the benchmarks that time the running shell's frames share: the
// generated grid they import, the focused text field that keeps frames
// coming at full rate while they time, and the frame-time summaries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ImVec2;
struct ImVec4;

namespace plyra::bench {

// A square grid of about `polys` quads with one UV island per 64 x 64
// cells, written as OBJ (the import flow reads files). False when the file
// cannot be written.
bool WriteGridObj(const std::string& path, int64_t polys);

// A small borderless window at the top left with a text field; `focus`
// gives the field the keyboard (a focused field makes the frame loop draw
// every frame). Call between the shell's GUI and the frame's end.
void DrawFocusField(char* text, size_t size, bool focus);

// The area of triangle abc inside the rectangle (x0, y0, x1, y1) of
// `clip`, in square pixels: what a rasteriser shades for it.
double ClippedTriangleArea(const ImVec2& a, const ImVec2& b, const ImVec2& c, const ImVec4& clip);

double MeanOf(const std::vector<double>& v);
// The value 95 % of the samples do not exceed (0 for none).
double Percentile95(std::vector<double> v);

}  // namespace plyra::bench
