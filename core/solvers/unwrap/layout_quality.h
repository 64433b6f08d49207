#pragma once
// Quality beside validity: a layout can pass every validity test and still
// ruin a texture where part of the surface is laid out at a texel density
// far off the rest (crushed, or blown up), and a quad can be right for this
// program's cut and bent for a host that cuts it the other way. These are
// the figures the unwrap reports of what it hands back.

#include <cstdint>
#include <span>
#include <vector>

class SharedMesh;
class HalfEdgeMesh;

namespace vesk_uv {

// Part of the surface laid out more than this many times too small or too
// large for its area counts as crushed.
inline constexpr double kCrushedRatio = 10.0;

struct LayoutQuality {
    // Share of the 3D area (0..1) of the triangles whose share of the UV
    // area is more than kCrushedRatio times above or below their share of
    // the 3D area (collapsed triangles count), over every island together.
    double crushedAreaShare = 0.0;
    // Islands holding crushed triangles of more than a thousandth of the
    // surface.
    uint32_t crushedIslands = 0;
    // Quads sound in 3D under both diagonals laid out bent (FindBentQuads).
    uint32_t bentQuads = 0;
};

LayoutQuality MeasureLayoutQuality(const SharedMesh& mesh, const HalfEdgeMesh& hem);

// The verdict on a layout handed back: the islands the stored-layout check
// fails (as CountInvalidIslands counts them) beside the quality figures
// (MeasureLayoutQuality), from one walk over every island's triangles. The
// walk reports on the calling thread's span by the islands' faces judged.
struct HandedBackVerdict {
    uint32_t invalidIslands = 0;
    LayoutQuality quality;
};
HandedBackVerdict JudgeHandedBackLayout(const SharedMesh& mesh, const HalfEdgeMesh& hem);

// The 3D and UV areas of an island's triangles side by side, in the
// island's order; a triangle with a corner out of range or an area that is
// not finite is left out. `faceOf`, when given, gets each triangle's face.
void IslandTriangleAreas(const SharedMesh& mesh, const HalfEdgeMesh& hem, uint32_t island, std::vector<double>& area3,
                         std::vector<double>& areaUv, std::vector<uint32_t>* faceOf = nullptr);

// The same of the triangles of `faces` (a run of an island's faces), added
// at the lists' ends: the island's runs added in order give its lists.
void AddTriangleAreas(const SharedMesh& mesh, const HalfEdgeMesh& hem, std::span<const uint32_t> faces,
                      std::vector<double>& area3, std::vector<double>& areaUv, std::vector<uint32_t>* faceOf = nullptr);

// A triangle holding `share3` of the 3D area and `shareUv` of the UV area is
// crushed (or blown up) when the two are more than `ratio` times apart.
inline bool CrushedShare(double share3, double shareUv, double ratio) {
    return share3 > 0.0 && (shareUv > ratio * share3 || ratio * shareUv < share3);
}

// Of triangles whose 3D and UV areas lie side by side, the 3D area of those
// crushed past `ratio` against the triangles' own totals (CrushedShare),
// beside the totals; none counts when either total is not positive.
struct CrushedAreas {
    double crushed3D = 0.0;
    double area3D = 0.0;
    double areaUv = 0.0;
};
CrushedAreas SumCrushedArea(const std::vector<double>& area3, const std::vector<double>& areaUv, double ratio);

}  // namespace vesk_uv
