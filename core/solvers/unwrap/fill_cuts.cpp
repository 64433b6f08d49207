#include "core/solvers/unwrap/fill_cuts.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "core/base/carried_job.h"
#include "core/base/chunk_gather.h"
#include "core/compute/compute_progress.h"
#include "core/compute/counted_team.h"
#include "core/mesh/fresh_array.h"
#include "core/mesh/half_edge_mesh.h"
#include "core/mesh/position_distance.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/draft_placement.h"
#include "core/solvers/unwrap/island_runs.h"
#include "core/solvers/unwrap/island_triangles.h"
#include "core/solvers/unwrap/island_work_side_by_side.h"
#include "core/solvers/unwrap/stored_layout_check.h"
#include "platform/platform_out_of_memory.h"

namespace vesk_uv {

namespace {

constexpr uint32_t kNone = HalfEdgeMesh::INVALID_INDEX;

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

struct Pt {
    double x, y;
};

double Cross(const Pt& o, const Pt& a, const Pt& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Convex hull, counter-clockwise (monotone chain); `pts` is reordered.
std::vector<Pt> Hull(std::vector<Pt>& pts) {
    std::sort(pts.begin(), pts.end(), [](const Pt& a, const Pt& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    if (pts.size() < 3) return pts;
    std::vector<Pt> h(2 * pts.size());
    size_t k = 0;
    for (const Pt& p : pts) {
        while (k >= 2 && Cross(h[k - 2], h[k - 1], p) <= 0.0) --k;
        h[k++] = p;
    }
    for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && Cross(h[k - 2], h[k - 1], pts[i]) <= 0.0) --k;
        h[k++] = pts[i];
    }
    h.resize(k > 1 ? k - 1 : k);
    return h;
}

// The smallest-area box of a point set: its long and short sides and the
// direction of the long side. Exact over the hull's edge directions while
// the hull is small, else to a degree.
struct Box {
    double w = 0.0, h = 0.0, angle = 0.0;
};

Box MinAreaBox(std::vector<Pt> pts) {
    const std::vector<Pt> hull = Hull(pts);
    Box best;
    if (hull.empty()) return best;
    double bestArea = -1.0;
    auto tryAngle = [&](double a) {
        const double c = std::cos(a), s = std::sin(a);
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        for (const Pt& p : hull) {
            const double x = p.x * c + p.y * s, y = -p.x * s + p.y * c;
            x0 = std::min(x0, x); x1 = std::max(x1, x);
            y0 = std::min(y0, y); y1 = std::max(y1, y);
        }
        const double w = x1 - x0, h = y1 - y0;
        if (bestArea < 0.0 || w * h < bestArea) {
            bestArea = w * h;
            best = w >= h ? Box{w, h, a} : Box{h, w, a + 1.5707963267948966};
        }
    };
    if (hull.size() <= 96) {
        for (size_t i = 0; i < hull.size(); ++i) {
            const Pt& a = hull[i];
            const Pt& b = hull[(i + 1) % hull.size()];
            if (a.x == b.x && a.y == b.y) continue;
            tryAngle(std::atan2(b.y - a.y, b.x - a.x));
        }
    } else {
        for (int d = 0; d < 90; ++d) tryAngle(d * 3.14159265358979323846 / 180.0);
    }
    if (bestArea < 0.0) tryAngle(0.0);
    return best;
}

// The fill the boxes reach at their best common scale in the unit tile
// (sides in 3D units, each with its 3D area), laid as the draft pack lays
// them.
double BoxFill(std::vector<std::pair<Box, double>> boxes) {
    double area3 = 0.0, boxArea = 0.0, longest = 0.0;
    for (const auto& [b, a] : boxes) {
        area3 += a;
        boxArea += b.w * b.h;
        longest = std::max(longest, b.w);
    }
    if (boxes.empty() || area3 <= 0.0 || boxArea <= 0.0 || longest <= 0.0) return 0.0;
    std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) {
        if (a.first.w != b.first.w) return a.first.w > b.first.w;
        return a.first.w * a.first.h > b.first.w * b.first.h;
    });
    std::vector<packing::DraftSize> sizes;
    sizes.reserve(boxes.size());
    // Unit-free: the largest side is 1 before the scale is sought.
    for (const auto& [b, a] : boxes)
        sizes.push_back({float(b.w / longest), float(std::max(b.h, 1e-9 * longest) / longest)});
    const double pad = 0.002, halfPad = 0.001;
    packing::DraftPlacer placer(std::move(sizes), {}, float(pad), float(halfPad), true);
    std::vector<packing::Placement> placements;
    double hi = std::min(1.0, 1.0 / std::sqrt(boxArea / (longest * longest)));
    double lo = 0.5 * hi;
    int guard = 0;
    while (!placer.TryPlaceAtScale(float(lo), placements)) {
        lo *= 0.5;
        if (++guard > 30) return 0.0;
    }
    if (placer.TryPlaceAtScale(float(hi), placements)) lo = hi;
    for (int step = 0; step < 14 && hi > lo; ++step) {
        const double mid = 0.5 * (lo + hi);
        if (placer.TryPlaceAtScale(float(mid), placements))
            lo = mid;
        else
            hi = mid;
    }
    const double s = lo / longest;
    return s * s * area3;
}

// What the choice knows of the islands' faces, each written whole where the
// face is measured before it is read (the table of a million faces is made
// without being written first).
struct FaceData {
    double cu, cv;  // UV centroid of the corners
    double area3, areaUv;
    // The symmetric Dirichlet energy of the face's map at UV scale k is
    // k^2 grow + shrink / k^2 (its fan's triangles, by 3D area), so the
    // island's own scale can be set once the island is summed.
    double grow, shrink;
};

// What one way of cutting a piece gives: its parts' boxes and areas.
struct Tried {
    bool ok = false;
    bool across = true;
    double t = 0.5;
    double cutLength = 0.0;
    double longest = 0.0;  // the longest side of a part
    std::vector<std::pair<Box, double>> parts;
    // The side of the line each face (by position) ended on, a bit a face:
    // the cut chosen is labelled again from it, not split anew.
    std::vector<uint64_t> sides;
};

struct Piece {
    uint32_t id = kNone;  // never given to another piece
    std::vector<uint32_t> faces;
    // Faces with a side on the piece's border: the box needs only their
    // corners.
    std::vector<uint32_t> rim;
    uint32_t island = kNone;
    double area3 = 0.0;
    // Faces past the layout's worst percent (FillCutter::MarkTail).
    uint64_t tail = 0;
    Box box;  // in 3D units
    std::vector<Tried> tried;  // filled once, the first round the piece is looked at
    bool triedAll = false;
    // Welded sides inside the piece, per face (by position in `faces`):
    // from adjFirst[i] to adjFirst[i + 1], the neighbour's position (none
    // when the side is on the piece's border) and the half-edge.
    // Each entry is written once the piece's sides are read (its runs
    // cover every face and side), so the tables start unwritten: zeroed
    // first, a million-face island's took milliseconds on one thread.
    FreshArray<uint32_t> adjFirst, adjPos, adjHalfEdge;
    // What the choice knows of each face, by position, copied with the
    // sides for the piece's tries: a large island lists its faces in flood
    // order, and each try read them all twice from the table by face, a
    // miss a face.
    FreshArray<FaceData> data;
};

class FillCutter {
public:
    // A face's place in its piece is read only once the face is in the
    // piece (Index), so only the pieces' table starts written.
    FillCutter(const SharedMesh& mesh, const HalfEdgeMesh& hem) : mesh_(mesh), hem_(hem) {
        faceData_.resize(hem.faces.size());
        pieceOf_.assign(hem.faces.size(), kNone);
        pos_.resize(hem.faces.size());
    }

    bool Usable(uint32_t f) const {
        if (f >= hem_.faces.size()) return false;
        const HalfEdgeMesh::Face& face = hem_.faces[f];
        return face.active && face.halfEdgeCount >= 3 &&
               uint64_t(face.firstHalfEdge) + face.halfEdgeCount <= hem_.halfEdges.size() &&
               2ull * (face.firstHalfEdge + face.halfEdgeCount) <= mesh_.uvs.size();
    }

    void MeasureFace(uint32_t f) {
        const HalfEdgeMesh::Face& face = hem_.faces[f];
        const std::vector<float>& P = *mesh_.positions;
        FaceData& d = faceData_[f];
        const uint32_t h0 = face.firstHalfEdge, n = face.halfEdgeCount;
        auto uv = [&](uint32_t k) { return Pt{mesh_.uvs[2ull * (h0 + k)], mesh_.uvs[2ull * (h0 + k) + 1]}; };
        auto pos = [&](uint32_t k, int c) {
            const uint32_t v = hem_.halfEdges[h0 + k].vertex;
            return 3ull * v + 2 < P.size() ? double(P[3ull * v + c]) : 0.0;
        };
        double su = 0.0, sv = 0.0, a2 = 0.0;
        for (uint32_t k = 0; k < n; ++k) {
            const Pt p = uv(k), q = uv((k + 1) % n);
            su += p.x;
            sv += p.y;
            a2 += p.x * q.y - q.x * p.y;
        }
        d.cu = su / n;
        d.cv = sv / n;
        d.areaUv = std::fabs(0.5 * a2);
        // The fan's triangles measured as every step of the unwrap measures
        // a triangle's 3D area.
        double a3 = 0.0, grow = 0.0, shrink = 0.0;
        for (uint32_t k = 1; k + 1 < n; ++k) {
            double p[3][3], e1[3], e2[3];
            for (int c = 0; c < 3; ++c) {
                p[0][c] = pos(0, c);
                p[1][c] = pos(k, c);
                p[2][c] = pos(k + 1, c);
            }
            const double a = SidesAndArea3D(p, e1, e2);
            a3 += a;
            const Pt t0 = uv(0), t1 = uv(k), t2 = uv(k + 1);
            double g = 0.0, sh = 0.0;
            StretchParts(e1, e2, a, {t1.x - t0.x, t1.y - t0.y}, {t2.x - t0.x, t2.y - t0.y}, g, sh);
            grow += a * g;
            shrink += a * sh;
        }
        d.area3 = a3;
        d.grow = a3 > 0.0 ? grow / a3 : 0.0;
        d.shrink = a3 > 0.0 ? shrink / a3 : 0.0;
    }

    // A triangle's singular values squared, summed (`grow`), and their
    // inverses squared, summed (`shrink`), of its map from 3D sides e1, e2
    // to UV sides d1, d2; none for a triangle of no 3D area, and a
    // collapsed one's shrink held finite.
    static void StretchParts(const double (&e1)[3], const double (&e2)[3], double area3, Pt d1, Pt d2,
                             double& grow, double& shrink) {
        grow = shrink = 0.0;
        double s1 = 0.0, s2 = 0.0;
        if (!TriangleSingularValues(e1, e2, area3, d1.x, d1.y, d2.x, d2.y, s1, s2)) return;
        grow = s1 * s1 + s2 * s2;
        const double least = 1e-150;
        shrink = 1.0 / std::max(s1 * s1, least) + 1.0 / std::max(s2 * s2, least);
        if (!std::isfinite(grow)) grow = 1e300;
    }

    // Counts, per piece, its faces whose energy at their island's own scale
    // lies past the layout's worst percent of faces: the pack lays every
    // island at one texel density, so an island's own scale is the one the
    // layout's figures read it at.
    void MarkTail(std::vector<Piece>& pieces) {
        std::vector<double> scale(pieces.size(), 1.0);
        size_t count = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            double areaUv = 0.0;
            for (uint32_t f : pieces[k].faces) areaUv += faceData_[f].areaUv;
            const double a3 = pieces[k].area3;
            scale[k] = areaUv > 0.0 && a3 > 0.0 ? a3 / areaUv : 1.0;
            count += pieces[k].faces.size();
        }
        tail_.assign(hem_.faces.size(), 0);
        if (count == 0) return;
        // Each face's energy in piece order, runs of a piece's faces side
        // by side (one island can be most of the mesh), each face by its own
        // run.
        std::vector<size_t> first(pieces.size() + 1, 0);
        for (size_t k = 0; k < pieces.size(); ++k) first[k + 1] = first[k] + pieces[k].faces.size();
        std::vector<double> energy(count);
        struct Run {
            size_t piece, from, to;
        };
        std::vector<Run> runs;
        for (size_t k = 0; k < pieces.size(); ++k)
            for (size_t from = 0; from < pieces[k].faces.size(); from += kIndexRun)
                runs.push_back({k, from, std::min(pieces[k].faces.size(), from + kIndexRun)});
        EachChunk(runs.size(), [&](size_t r) {
            const Run& run = runs[r];
            const Piece& p = pieces[run.piece];
            const double k2 = scale[run.piece];
            for (size_t i = run.from; i < run.to; ++i) {
                const FaceData& d = faceData_[p.faces[i]];
                const double e = k2 * d.grow + d.shrink / k2;
                energy[first[run.piece] + i] = std::isfinite(e) ? e : 1e300;
            }
        });
        std::vector<double> sorted = energy;
        const size_t at = std::min(count - 1, size_t(std::floor(0.99 * double(count - 1))));
        std::nth_element(sorted.begin(), sorted.begin() + int64_t(at), sorted.end());
        const double line = sorted[at];
        std::vector<uint64_t> past(runs.size(), 0);
        EachChunk(runs.size(), [&](size_t r) {
            const Run& run = runs[r];
            const Piece& p = pieces[run.piece];
            for (size_t i = run.from; i < run.to; ++i) {
                // Faces level with the line, as a layout of one stretch
                // has them all, are not past it.
                const bool above = energy[first[run.piece] + i] > line * (1.0 + 1e-9);
                tail_[p.faces[i]] = above ? 1 : 0;
                past[r] += above ? 1u : 0u;
            }
        });
        for (Piece& p : pieces) p.tail = 0;
        for (size_t r = 0; r < runs.size(); ++r) pieces[runs[r].piece].tail += past[r];
    }

    double EdgeLength3(uint32_t h) const {
        return PositionDistance(*mesh_.positions, hem_.halfEdges[h].vertex, hem_.ToVertex(h));
    }

    // The welded neighbour across half-edge h, when it is in the same piece
    // (by its id).
    uint32_t Neighbour(uint32_t h, uint32_t piece) const {
        const uint32_t t = hem_.halfEdges[h].uvTwin;
        if (t == kNone || t >= hem_.halfEdges.size()) return kNone;
        const uint32_t g = hem_.halfEdges[t].face;
        return g < pieceOf_.size() && pieceOf_[g] == piece ? g : kNone;
    }

    // Area sums and the box of a face set, its corners scaled to 3D units by
    // the set's own 3D over UV area.
    void Frame(Piece& p) const {
        double areaUv = 0.0;
        p.area3 = 0.0;
        for (uint32_t f : p.faces) {
            p.area3 += faceData_[f].area3;
            areaUv += faceData_[f].areaUv;
        }
        p.box = RimBox(p.rim, p.area3, areaUv);
    }

    // The box of a face set from the corners of its rim faces, by its area
    // sums.
    Box RimBox(const std::vector<uint32_t>& rim, double area3, double areaUv) const {
        const double k = areaUv > 0.0 && area3 > 0.0 ? std::sqrt(area3 / areaUv) : 1.0;
        std::vector<Pt> pts;
        for (uint32_t f : rim) {
            const HalfEdgeMesh::Face& face = hem_.faces[f];
            for (uint32_t i = 0; i < face.halfEdgeCount; ++i) {
                const uint64_t l = face.firstHalfEdge + i;
                pts.push_back({k * mesh_.uvs[2 * l], k * mesh_.uvs[2 * l + 1]});
            }
        }
        return MinAreaBox(std::move(pts));
    }

    struct Trial {
        std::vector<uint32_t> label;  // component of each face of the piece, by position
        uint32_t parts = 0;
        double cutLength = 0.0;
        std::vector<uint8_t> side;  // the side each face ended on, by position
    };

    // The piece split by the line through its box at `t` of its long side
    // (across) or of its short side (along): faces by the side their
    // centroid lies on, a face between two of the other side's joined to
    // them, and parts too small given back to their neighbours.
    bool Split(const Piece& p, bool across, double t, double minShare, Trial& out) const {
        const size_t n = p.faces.size();
        const double c = std::cos(p.box.angle), s = std::sin(p.box.angle);
        std::vector<double> coord(n);
        double lo = 1e300, hi = -1e300;
        for (size_t i = 0; i < n; ++i) {
            const FaceData& d = p.data[i];
            coord[i] = across ? d.cu * c + d.cv * s : -d.cu * s + d.cv * c;
            lo = std::min(lo, coord[i]);
            hi = std::max(hi, coord[i]);
        }
        if (!(hi > lo)) return false;
        const double at = lo + t * (hi - lo);
        std::vector<uint8_t> side(n);
        for (size_t i = 0; i < n; ++i) side[i] = coord[i] < at ? 0 : 1;
        // Faces whose neighbours mostly lie across the line go with them:
        // the cut follows the line instead of every face's zigzag.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < n; ++i) {
                int same = 0, other = 0;
                for (uint32_t a = p.adjFirst[i]; a < p.adjFirst[i + 1]; ++a) {
                    const uint32_t j = p.adjPos[a];
                    if (j == kNone) continue;
                    (side[j] == side[i] ? same : other)++;
                }
                if (other > same) side[i] ^= 1;
            }
        }
        for (int round = 0; round < 3; ++round) {
            Label(p, side, out);
            if (out.parts < 2) return false;
            // Parts below the share join the other side.
            std::vector<double> area(out.parts, 0.0);
            for (size_t i = 0; i < n; ++i) area[out.label[i]] += p.data[i].area3;
            bool small = false;
            for (size_t i = 0; i < n; ++i)
                if (area[out.label[i]] < minShare * p.area3) {
                    side[i] ^= 1;
                    small = true;
                }
            if (!small) break;
            if (round == 2) return false;
        }
        if (out.parts < 2) return false;
        out.side = std::move(side);
        out.cutLength = 0.0;
        for (size_t i = 0; i < n; ++i)
            for (uint32_t a = p.adjFirst[i]; a < p.adjFirst[i + 1]; ++a) {
                const uint32_t j = p.adjPos[a], h = p.adjHalfEdge[a];
                if (j == kNone || out.label[j] == out.label[i]) continue;
                if (h < hem_.halfEdges[h].uvTwin) out.cutLength += EdgeLength3(h);
            }
        return true;
    }

    // The parts of a split tried before, from the sides its faces ended on
    // (what Split gave it, without its passes).
    void Relabel(const Piece& p, const Tried& tried, Trial& out) const {
        out.parts = 0;
        if (64 * tried.sides.size() < p.faces.size()) return;
        std::vector<uint8_t> side(p.faces.size());
        for (size_t i = 0; i < side.size(); ++i) side[i] = uint8_t((tried.sides[i >> 6] >> (i & 63)) & 1u);
        Label(p, side, out);
        out.cutLength = tried.cutLength;
    }

    // The parts of the faces by the side each lies on: faces joined across
    // their sides on the same side of the line, each part numbered by its
    // first face in order (as a flood from each face not yet reached, in
    // order, numbers them). Joined as a forest whose roots are the parts'
    // first faces: a flood's stack walked a million-face island's faces
    // twice as slowly.
    void Label(const Piece& p, const std::vector<uint8_t>& side, Trial& out) const {
        const size_t n = p.faces.size();
        std::vector<uint32_t>& root = out.label;
        root.resize(n);
        // Every face's root lies at or before it, the first face of its part
        // at the end.
        const auto find = [&](uint32_t x) {
            while (root[x] != x) {
                root[x] = root[root[x]];
                x = root[x];
            }
            return x;
        };
        for (size_t i = 0; i < n; ++i) {
            root[i] = uint32_t(i);
            uint32_t r = uint32_t(i);
            for (uint32_t a = p.adjFirst[i]; a < p.adjFirst[i + 1]; ++a) {
                const uint32_t j = p.adjPos[a];
                if (j == kNone || j >= i || side[j] != side[i]) continue;
                const uint32_t rj = find(j);
                r = find(r);
                if (rj == r) continue;
                if (rj < r) {
                    root[r] = rj;
                    r = rj;
                } else {
                    root[rj] = r;
                }
            }
        }
        // In order each face's root is its part's first face (the faces
        // before it point there already), then that face's number.
        for (size_t i = 0; i < n; ++i) root[i] = root[root[i]];
        out.parts = 0;
        for (size_t i = 0; i < n; ++i) root[i] = root[i] == i ? out.parts++ : root[root[i]];
    }

    // The frames (box, 3D area) of the parts a split makes, in label order,
    // as PartsOf frames them, without listing the parts' faces: a try of a
    // large island listed them all to read two figures a part.
    std::vector<std::pair<Box, double>> FramesOf(const Piece& p, const Trial& t) const {
        std::vector<double> area3(t.parts, 0.0), areaUv(t.parts, 0.0);
        std::vector<std::vector<uint32_t>> rim(t.parts);
        for (size_t i = 0; i < p.faces.size(); ++i) {
            const uint32_t part = t.label[i];
            const FaceData& d = p.data[i];
            area3[part] += d.area3;
            areaUv[part] += d.areaUv;
            for (uint32_t a = p.adjFirst[i]; a < p.adjFirst[i + 1]; ++a) {
                const uint32_t j = p.adjPos[a];
                if (j == kNone || t.label[j] != part) {
                    rim[part].push_back(p.faces[i]);
                    break;
                }
            }
        }
        std::vector<std::pair<Box, double>> frames(t.parts);
        for (uint32_t j = 0; j < t.parts; ++j) frames[j] = {RimBox(rim[j], area3[j], areaUv[j]), area3[j]};
        return frames;
    }

    // The parts a split makes, each framed, or with `framed` (the split's
    // tried parts, in label order) given the frames found when it was tried.
    std::vector<Piece> PartsOf(const Piece& p, const Trial& t, const Tried* framed = nullptr) const {
        std::vector<Piece> parts(t.parts);
        for (size_t i = 0; i < p.faces.size(); ++i) {
            Piece& q = parts[t.label[i]];
            q.faces.push_back(p.faces[i]);
            for (uint32_t a = p.adjFirst[i]; a < p.adjFirst[i + 1]; ++a) {
                const uint32_t j = p.adjPos[a];
                if (j == kNone || t.label[j] != t.label[i]) {
                    q.rim.push_back(p.faces[i]);
                    break;
                }
            }
        }
        for (size_t j = 0; j < parts.size(); ++j) {
            Piece& q = parts[j];
            q.island = p.island;
            q.tail = 0;
            if (!tail_.empty())
                for (uint32_t f : q.faces) q.tail += tail_[f];
            if (framed && j < framed->parts.size()) {
                q.box = framed->parts[j].first;
                q.area3 = framed->parts[j].second;
            } else {
                Frame(q);
            }
        }
        return parts;
    }

    // The piece's welded sides, read once for all its trials (the piece
    // indexed first), a run of its faces at a time: first how many sides
    // the run has, then, once each run knows where its sides start (the
    // runs before it summed, SideStarts), the sides themselves. Runs of one
    // piece may be read side by side; a large island's sides held the
    // round on one thread.
    uint32_t SideCount(const Piece& p, size_t from, size_t to) const {
        uint32_t sides = 0;
        for (size_t i = from; i < to; ++i) sides += hem_.faces[p.faces[i]].halfEdgeCount;
        return sides;
    }
    static void SideStarts(Piece& p) {
        p.adjFirst.resize(p.faces.size() + 1);
        p.data.resize(p.faces.size());
    }
    void Sides(Piece& p, size_t from, size_t to, uint32_t at) const {
        const uint32_t pieceId = p.id;
        for (size_t i = from; i < to; ++i) {
            p.adjFirst[i] = at;
            p.data[i] = faceData_[p.faces[i]];
            const HalfEdgeMesh::Face& face = hem_.faces[p.faces[i]];
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k, ++at) {
                const uint32_t h = face.firstHalfEdge + k;
                const uint32_t g = Neighbour(h, pieceId);
                p.adjPos[at] = g == kNone ? kNone : pos_[g];
                p.adjHalfEdge[at] = h;
            }
        }
        if (to == p.faces.size()) p.adjFirst[to] = at;
    }

    // A new piece's faces point at it; those of the others stay as they
    // were, and a face is in one piece at a time. A large piece's faces are
    // written in runs side by side, each face by its own run.
    void Index(const Piece& p) {
        const size_t n = p.faces.size();
        const auto run = [&](size_t r) {
            for (size_t i = r * kIndexRun; i < std::min(n, (r + 1) * kIndexRun); ++i) {
                pieceOf_[p.faces[i]] = p.id;
                pos_[p.faces[i]] = uint32_t(i);
            }
        };
        const size_t runs = FixedChunks(n, kIndexRun);
        if (runs > 1)
            EachChunk(runs, run);
        else if (runs == 1)
            run(0);
    }
    static constexpr size_t kIndexRun = 65536;

    const SharedMesh& mesh_;
    const HalfEdgeMesh& hem_;
    FreshArray<FaceData> faceData_;
    std::vector<uint32_t> pieceOf_;
    FreshArray<uint32_t> pos_;
    std::vector<uint8_t> tail_;  // by face, when MarkTail has marked them
};

double FillOf(const std::vector<Piece>& pieces) {
    std::vector<std::pair<Box, double>> boxes;
    boxes.reserve(pieces.size());
    for (const Piece& p : pieces) boxes.push_back({p.box, p.area3});
    return BoxFill(std::move(boxes));
}

// Every face measured, and marked where it lies on its island's border, on
// the team face by face (an island can be most of the mesh); then the
// islands apart, each listing its own faces in island order, numbered from 0.
std::vector<Piece> IslandPieces(FillCutter& cutter, const HalfEdgeMesh& hem) {
    const int64_t F = int64_t(hem.faces.size());
    std::vector<uint8_t> usable(size_t(F), 0), onRim(size_t(F), 0);
    // The faces measured take the first half of the step's span, the
    // islands framed the rest; both count on the team as they go (four
    // million faces take a second on a loaded machine).
    constexpr int64_t kFacesPerReport = 4096;
    std::optional<compute::ScopedWorkSpan> part(std::in_place, 0.0, 0.5);
    std::optional<compute::CountedTeam> measured(std::in_place, uint64_t(F));
    measured->Items(size_t((F + kFacesPerReport - 1) / kFacesPerReport), F > 8192, [&](size_t c) {
        const int64_t from = int64_t(c) * kFacesPerReport, to = std::min(F, from + kFacesPerReport);
        for (int64_t ff = from; ff < to; ++ff) {
            const uint32_t f = uint32_t(ff);
            if (!cutter.Usable(f)) continue;
            usable[size_t(f)] = 1;
            cutter.MeasureFace(f);
            const HalfEdgeMesh::Face& face = hem.faces[f];
            for (uint32_t k = 0; k < face.halfEdgeCount; ++k) {
                const uint32_t t = hem.halfEdges[face.firstHalfEdge + k].uvTwin;
                const uint32_t g = t < hem.halfEdges.size() ? hem.halfEdges[t].face : kNone;
                if (g == kNone || !cutter.Usable(g) || hem.faces[g].island != face.island) {
                    onRim[size_t(f)] = 1;
                    break;
                }
            }
        }
        return uint64_t(to - from);
    });
    measured.reset();
    part.reset();
    part.emplace(0.5, 1.0);
    std::vector<Piece> all(hem.islandCount);
    compute::CountedTeam framed(uint64_t(F) + hem.islandCount);
    framed.Items(hem.islandCount, hem.islandCount > 1, [&](size_t ii) {
        const uint32_t i = uint32_t(ii);
        Piece& p = all[ii];
        p.island = i;
        const std::vector<uint32_t>& faces = hem.GetIslandFaces(i);
        for (uint32_t f : faces) {
            if (f >= usable.size() || !usable[f]) continue;
            p.faces.push_back(f);
            if (onRim[f] || hem.faces[f].island != i) p.rim.push_back(f);
        }
        if (!p.faces.empty()) cutter.Frame(p);
        return uint64_t(faces.size()) + 1;
    });
    part.reset();
    std::vector<Piece> pieces;
    for (Piece& p : all)
        if (!p.faces.empty()) {
            p.id = uint32_t(pieces.size());
            pieces.push_back(std::move(p));
        }
    return pieces;
}

// Islands holding at least `share` of the surface.
uint32_t CountedIslands(const SharedMesh& mesh, const HalfEdgeMesh& hem, double share) {
    // Each island's triangles' areas in runs side by side (island_runs.h),
    // summed over the island in its walk's order.
    const IslandRuns runs(hem);
    std::vector<std::vector<double>> runAreas(runs.Runs());
    std::vector<double> area(hem.islandCount, 0.0);
    EachRunThenIsland(
        runs,
        [&](size_t k) {
            ForEachReadableTriangle(mesh, hem, runs.RunFaces(k),
                                    [&](const double (&p)[3][3], const double (&)[3][2], uint32_t) {
                                        double e1[3], e2[3];
                                        runAreas[k].push_back(SidesAndArea3D(p, e1, e2));
                                    });
        },
        [&](uint32_t i) {
            double a = 0.0;
            for (uint32_t r = 0; r < runs.runsOf[i]; ++r) {
                std::vector<double>& areas = runAreas[runs.firstRun[i] + r];
                for (double x : areas) a += x;
                areas = {};
            }
            area[i] = a;
        });
    double total = 0.0;
    for (double a : area) total += a;
    uint32_t counted = 0;
    for (double a : area) counted += a >= share * total ? 1u : 0u;
    return counted;
}

}  // namespace

double EstimateBoxFill(const SharedMesh& mesh, const HalfEdgeMesh& hem) {
    if (mesh.positions == nullptr) return 0.0;
    FillCutter cutter(mesh, hem);
    return FillOf(IslandPieces(cutter, hem));
}

FillCutReport CutIslandsForFill(SharedMesh& mesh, const HalfEdgeMesh& hem, const FillCutOptions& options,
                                const std::atomic<bool>* cancel) {
    FillCutReport report;
    if (mesh.positions == nullptr || hem.islandCount == 0) return report;
    if (uint64_t(hem.islandCount) > uint64_t(options.mostIslandsTimes) * options.maxIslands) return report;
    FillCutter cutter(mesh, hem);
    // The islands measured take most of the step's time on a large mesh,
    // the cuts tried the rest.
    constexpr double kMeasuredShare = 0.6, kFirstRoundTo = 0.9;
    std::vector<Piece> pieces;
    {
        const compute::ScopedWorkSpan measuring(0.0, kMeasuredShare);
        pieces = IslandPieces(cutter, hem);
    }
    (void)compute::ReportWorkDone(kMeasuredShare);
    if (pieces.empty()) return report;
    double total3 = 0.0;
    for (const Piece& p : pieces) total3 += p.area3;
    if (!(total3 > 0.0)) return report;
    uint32_t nextId = uint32_t(pieces.size());
    double fill = FillOf(pieces);
    // The islands are counted only where the fill would let many of them
    // keep the layout as it is (at four million triangles the count is a
    // walk of every triangle, its largest island's on one thread).
    if (fill >= options.manyIslandsFill && hem.islandCount > options.maxIslands &&
        CountedIslands(mesh, hem, options.countedShare) > options.maxIslands)
        return report;
    // Only a layout the cuts look at is measured for its tail (a million
    // faces: tens of milliseconds).
    cutter.MarkTail(pieces);
    if (mesh.seams.size() < mesh.E) mesh.seams.resize(mesh.E, 0);
    report.estimateBefore = report.estimateAfter = fill;
    const double budget = options.seamBudget * std::sqrt(total3);
    double spent = 0.0;
    // The cuts taken, in order; a cut that only prepares a gain (one of two
    // equal strips, the other still as long) stays on trial until a later
    // cut makes the gain, and is dropped when none does.
    struct Step {
        uint32_t island;
        std::vector<uint32_t> edges;
    };
    std::vector<Step> steps;
    size_t committed = 0;
    double committedFill = fill;
    uint32_t onTrial = 0;

    static constexpr double kAcross[] = {0.5, 0.333, 0.667, 0.25, 0.75, 0.4, 0.6, 0.2, 0.8};
    static constexpr double kAlong[] = {0.5, 0.333, 0.667};
    for (uint32_t round = 0; round < options.maxCuts + 2; ++round) {
        // The first round tries the cuts of every island, the later ones
        // only those of the parts the last cut made.
        const double roundFrom = round == 0 ? kMeasuredShare
                                            : kFirstRoundTo + (1.0 - kFirstRoundTo) * double(round - 1) /
                                                                  double(options.maxCuts + 1);
        const double roundTo =
            kFirstRoundTo + (1.0 - kFirstRoundTo) * double(round) / double(options.maxCuts + 1);
        (void)compute::ReportWorkDone(roundFrom);
        if (Stopped(cancel) || committed >= options.maxCuts) break;
        // Every way of cutting a piece not looked at yet (a new part, or
        // all islands in the first round); pieces looked at keep theirs.
        std::vector<std::pair<uint32_t, uint32_t>> jobs;
        std::vector<uint32_t> fresh;
        for (uint32_t k = 0; k < pieces.size(); ++k) {
            Piece& p = pieces[k];
            if (p.triedAll) continue;
            p.triedAll = true;
            cutter.Index(p);
            // Pieces too small to matter to the tile are left whole.
            if (p.faces.size() < std::max<uint32_t>(2, options.minFaces) || p.area3 < 0.02 * total3) continue;
            auto way = [&](bool across, double t) {
                Tried tr;
                tr.across = across;
                tr.t = t;
                p.tried.push_back(std::move(tr));
            };
            for (double t : kAcross) way(true, t);
            if (p.box.h > 0.5 * p.box.w)
                for (double t : kAlong) way(false, t);
            for (uint32_t c = 0; c < p.tried.size(); ++c) jobs.push_back({k, c});
            fresh.push_back(k);
        }
        // The largest pieces' tries first, so that none of them starts
        // last and holds the round alone; each try writes only its own.
        std::stable_sort(jobs.begin(), jobs.end(), [&](const auto& a, const auto& b) {
            return pieces[a.first].faces.size() > pieces[b.first].faces.size();
        });
        // The pieces' sides read and every way of cutting them tried, each
        // counted by the piece's faces as it ends (a million-face island's
        // twelve tries stood the bar for a second).
        uint64_t roundFaces = 0;
        for (uint32_t k : fresh) roundFaces += pieces[k].faces.size();
        for (const auto& [k, c] : jobs) roundFaces += pieces[k].faces.size();
        std::optional<compute::ScopedWorkSpan> roundPart(std::in_place, roundFrom, roundTo);
        std::optional<compute::CountedTeam> roundCount(std::in_place, roundFaces);
        {
            // Each fresh piece's sides in runs of its faces, all runs side
            // by side: counted, summed in order per piece, then written.
            struct Run {
                uint32_t piece;
                size_t from, to;
                uint32_t sides = 0;
            };
            constexpr size_t kRunFaces = 32768;
            std::vector<Run> runs;
            for (uint32_t k : fresh)
                for (size_t from = 0; from < pieces[k].faces.size(); from += kRunFaces)
                    runs.push_back({k, from, std::min(pieces[k].faces.size(), from + kRunFaces)});
            JobParallel(0, runs.size() > 1, [&] {
#pragma omp for schedule(dynamic, 1)
                for (int64_t j = 0; j < int64_t(runs.size()); ++j) {
                    Run& run = runs[size_t(j)];
                    run.sides = cutter.SideCount(pieces[run.piece], run.from, run.to);
                }
            });
            for (uint32_t k : fresh) FillCutter::SideStarts(pieces[k]);
            std::vector<uint32_t> at(runs.size(), 0);
            for (size_t j = 0; j < runs.size(); ++j) {
                Piece& p = pieces[runs[j].piece];
                // Runs of a piece follow one another in the list.
                const bool first = j == 0 || runs[j - 1].piece != runs[j].piece;
                at[j] = first ? 0u : at[j - 1] + runs[j - 1].sides;
                const bool last = j + 1 == runs.size() || runs[j + 1].piece != runs[j].piece;
                if (last) {
                    p.adjPos.resize(at[j] + runs[j].sides);
                    p.adjHalfEdge.resize(at[j] + runs[j].sides);
                }
            }
            roundCount->Items(runs.size(), runs.size() > 1, [&](size_t j) {
                const Run& run = runs[j];
                cutter.Sides(pieces[run.piece], run.from, run.to, at[j]);
                return uint64_t(run.to - run.from);
            });
        }
        roundCount->Items(jobs.size(), jobs.size() > 4, [&](size_t j) {
            const auto [k, c] = jobs[j];
            const Piece& p = pieces[k];
            const uint64_t faces = p.faces.size();
            Tried& tr = pieces[k].tried[c];
            FillCutter::Trial trial;
            if (!cutter.Split(p, tr.across, tr.t, options.minPartShare, trial)) return faces;
            if (trial.cutLength > options.maxCutPerIsland * std::sqrt(p.area3)) return faces;
            tr.ok = true;
            tr.cutLength = trial.cutLength;
            const size_t n = trial.side.size();
            tr.sides.resize((n + 63) / 64);
            for (size_t w = 0; w < tr.sides.size(); ++w) {
                uint64_t bits = 0;
                for (size_t i = 64 * w; i < std::min(n, 64 * w + 64); ++i) bits |= uint64_t(trial.side[i] & 1u) << (i & 63);
                tr.sides[w] = bits;
            }
            tr.parts = cutter.FramesOf(p, trial);
            for (const auto& part : tr.parts) tr.longest = std::max(tr.longest, part.first.w);
            return faces;
        });
        roundCount.reset();
        roundPart.reset();
        // The chosen cut is labelled again from its sides: the copies have
        // no more use.
        for (uint32_t k : fresh) FreshArray<FaceData>().swap(pieces[k].data);
        std::vector<std::pair<uint32_t, uint32_t>> choices;
        for (uint32_t k = 0; k < pieces.size(); ++k)
            for (uint32_t c = 0; c < pieces[k].tried.size(); ++c)
                if (pieces[k].tried[c].ok && spent + pieces[k].tried[c].cutLength <= budget) choices.push_back({k, c});
        if (choices.empty()) break;
        std::vector<double> gain(choices.size(), 0.0);
        plyra::platform::TeamAllocationFailure outOfMemory5;
#pragma omp parallel for schedule(dynamic, 4) if (choices.size() > 8)
        for (int64_t j = 0; j < int64_t(choices.size()); ++j) outOfMemory5.Run([&] {
            const auto [k, c] = choices[size_t(j)];
            std::vector<std::pair<Box, double>> boxes;
            boxes.reserve(pieces.size() + pieces[k].tried[c].parts.size());
            for (uint32_t q = 0; q < pieces.size(); ++q)
                if (q != k) boxes.push_back({pieces[q].box, pieces[q].area3});
            for (const auto& part : pieces[k].tried[c].parts) boxes.push_back(part);
            gain[size_t(j)] = BoxFill(std::move(boxes));
        });
        outOfMemory5.ThrowIfRanOut();
        auto longestOf = [&](size_t j) { return pieces[choices[j].first].tried[choices[j].second].longest; };
        size_t best = choices.size();
        for (size_t j = 0; j < choices.size(); ++j) {
            if (gain[j] <= 0.0) continue;
            if (best == choices.size() || gain[j] > gain[best] * (1.0 + 1e-9) ||
                (gain[j] >= gain[best] * (1.0 - 1e-9) && longestOf(j) < longestOf(best)))
                best = j;
        }
        if (best == choices.size()) break;
        // A cut through the piece that holds much of the layout's worst
        // percent is taken for a smaller gain. Which cuts gain enough is
        // chance of the boxes, their estimates a few per mille apart, and
        // on a finer mesh of the same surface its most curved part came to
        // be one whole island where the coarse mesh's cuts had parted it;
        // parted, the pack lays its pieces into the gaps of the others.
        uint64_t tailAll = 0;
        for (const Piece& q : pieces) tailAll += q.tail;
        const bool partsTail = tailAll > 0 &&
                               double(pieces[choices[best].first].tail) >= options.tailShare * double(tailAll) &&
                               gain[best] >= committedFill * (1.0 + options.tailMinGain);
        const bool gains = gain[best] >= committedFill * (1.0 + options.minGain) || partsTail;
        // A cut on trial must at least keep the fill, and trials do not run on.
        if (!gains && (gain[best] < fill * (1.0 - 1e-9) || onTrial >= 2)) break;
        const uint32_t chosen = choices[best].first;
        const Tried how = pieces[chosen].tried[choices[best].second];
        const Piece whole = std::move(pieces[chosen]);
        FillCutter::Trial trial;
        cutter.Relabel(whole, how, trial);
        if (trial.parts < 2) break;
        Step step{whole.island, {}};
        for (size_t i = 0; i < whole.faces.size(); ++i)
            for (uint32_t a = whole.adjFirst[i]; a < whole.adjFirst[i + 1]; ++a) {
                const uint32_t j = whole.adjPos[a], h = whole.adjHalfEdge[a];
                if (j == kNone || trial.label[j] == trial.label[i]) continue;
                const uint32_t e = hem.halfEdges[h].edge;
                if (h < hem.halfEdges[h].uvTwin && e < mesh.seams.size()) step.edges.push_back(e);
            }
        steps.push_back(std::move(step));
        spent += trial.cutLength;
        fill = gain[best];
        pieces.erase(pieces.begin() + chosen);
        for (Piece& q : cutter.PartsOf(whole, trial, &how)) {
            q.id = nextId++;
            pieces.push_back(std::move(q));
        }
        if (gains) {
            committed = steps.size();
            committedFill = fill;
            onTrial = 0;
        } else {
            ++onTrial;
        }
    }
    steps.resize(committed);
    fill = committedFill;
    report.cuts = uint32_t(committed);
    if (committed == 0) return report;
    std::vector<std::vector<uint32_t>> cutEdgesOf(hem.islandCount);
    for (const Step& st : steps) cutEdgesOf[st.island].insert(cutEdgesOf[st.island].end(), st.edges.begin(), st.edges.end());
    // The cut edges were welded, so none was a seam before.
    for (uint32_t i = 0; i < hem.islandCount; ++i) {
        if (cutEdgesOf[i].empty()) continue;
        FillCutReport::Cut cut;
        cut.edges = std::move(cutEdgesOf[i]);
        for (uint32_t e : cut.edges) mesh.seams[e] = 1;
        for (uint32_t f : hem.GetIslandFaces(i))
            if (cutter.Usable(f)) cut.faces.push_back(f);
        report.seamEdges += uint32_t(cut.edges.size());
        ++report.islands;
        report.pending.push_back(std::move(cut));
    }
    report.seamsChanged = report.seamEdges > 0;
    report.estimateAfter = report.seamsChanged ? fill : report.estimateBefore;
    return report;
}

bool TakeBackFailedFillCuts(SharedMesh& mesh, const HalfEdgeMesh& parts, FillCutReport& report) {
    std::vector<FillCutReport::Cut> pending = std::move(report.pending);
    report.pending.clear();
    std::vector<uint8_t> back(pending.size(), 0);
    // Each island's parts, found through its polygons; each check works on
    // the whole team.
    std::vector<std::vector<uint32_t>> partsOf(pending.size());
    for (size_t k = 0; k < pending.size(); ++k) {
        for (uint32_t f : pending[k].faces) {
            const uint32_t i = f < parts.faces.size() ? parts.faces[f].island : kNone;
            if (i == kNone || i >= parts.islandCount) {
                back[k] = 1;
                break;
            }
            partsOf[k].push_back(i);
        }
        std::sort(partsOf[k].begin(), partsOf[k].end());
        partsOf[k].erase(std::unique(partsOf[k].begin(), partsOf[k].end()), partsOf[k].end());
    }
    // The parts are checked side by side, the small ones a thread each and
    // the large ones on the team, each check reading only its own corners
    // (a million-triangle body's dozen parts of 23k-150k faces: 67-72 ms one
    // after another at 8 threads, 34-41 ms so); an island is given back
    // when any of its parts fails, whichever was checked first.
    std::vector<uint32_t> checked;
    std::vector<size_t> cutOf;
    for (size_t k = 0; k < pending.size(); ++k)
        if (!back[k])
            for (uint32_t i : partsOf[k]) {
                checked.push_back(i);
                cutOf.push_back(k);
            }
    std::vector<uint8_t> failed(checked.size(), 0);
    WorkOnIslandsSideBySide(parts, checked, nullptr, [&](size_t q) {
        failed[q] = !CheckStoredIsland(mesh, parts, checked[q], false, kStoredLayoutMargin).Valid();
    });
    for (size_t q = 0; q < checked.size(); ++q)
        if (failed[q]) back[cutOf[q]] = 1;
    bool any = false;
    for (size_t k = 0; k < pending.size(); ++k) {
        if (!back[k]) continue;
        for (uint32_t e : pending[k].edges)
            if (e < mesh.seams.size()) mesh.seams[e] = 0;
        report.seamEdges -= uint32_t(pending[k].edges.size());
        --report.islands;
        ++report.takenBack;
        any = true;
    }
    report.seamsChanged = report.seamEdges > 0;
    if (!report.seamsChanged) report.estimateAfter = report.estimateBefore;
    return any;
}

}  // namespace vesk_uv
