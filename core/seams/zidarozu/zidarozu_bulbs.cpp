#include "core/seams/zidarozu/zidarozu_bulbs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <queue>
#include <unordered_map>
#include <utility>

#include "core/seams/seam_fresh_arrays.h"

namespace vadura_didaru {

namespace {

// The search's grid cells are this fraction of the chart's size, and a
// ball grows at most this many cells from its seed and over at most this
// share of the chart's area.
constexpr double kCellsAcross[] = {16.0, 24.0, 32.0, 48.0, 64.0, 96.0};
constexpr double kBallCells = 6.0;
constexpr double kBallAreaShare = 0.25;
// Cells tried as a knob's seed: their own normals spread at least this much.
constexpr double kCandidateMeanNormal = 0.5;
// ... and one of its prefixes shorter than this: nearly closed.
constexpr double kBulbClosed = 0.15;
// Cells tried per call (the ball of each is a local flood).
constexpr size_t kMaxTries = 16;

struct Sum {
    double x = 0.0, y = 0.0, z = 0.0, area = 0.0;
    void Add(const Vec3f& n, double a) {
        x += a * n.x;
        y += a * n.y;
        z += a * n.z;
        area += a;
    }
    void Add(const Sum& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        area += o.area;
    }
    double MeanLength() const { return area > 0.0 ? std::sqrt(x * x + y * y + z * z) / area : 1.0; }
};

struct Cell {
    Sum sum;
    uint32_t firstFace = kNone;
};

uint64_t Key(int64_t i, int64_t j, int64_t k) {
    constexpr int64_t kOff = int64_t(1) << 20;
    auto c = [](int64_t v) { return uint64_t(std::clamp<int64_t>(v + kOff, 0, (int64_t(1) << 21) - 1)); };
    return (c(i) << 42) | (c(j) << 21) | c(k);
}

double Distance(const Vec3f& a, const Vec3f& b) {
    const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

double Area(const WorkingMesh& w, uint32_t f) {
    const double a = w.face_areas[f];
    return std::isfinite(a) && a > 0.0 ? a : 0.0;
}

// The face across edge `e` of face `f` when `e` is open (neither seam nor
// barrier) and that face lies in the chart (`local` not -1), else kNone.
uint32_t OpenAcross(const WorkingMesh& w, const BulbScratch& d, uint32_t e, uint32_t f) {
    if (e >= w.num_edges || w.edge_seam[e] || (w.edge_flags[e] & kEdgeBarrierMask)) return kNone;
    const uint32_t g = w.edge_face0[e] == f ? w.edge_face1[e] : w.edge_face0[e];
    return g < w.num_faces && d.local[g] >= 0 ? g : kNone;
}

// The faces of a geodesic ball (centroid to centroid over open edges,
// untaken chart faces only) from local face `seed`, in the order reached,
// into `d.settled` (local indices), up to `radius` and `maxArea`.
void GrowBall(const WorkingMesh& w, const std::vector<uint32_t>& faces, BulbScratch& d, uint32_t seed, double radius,
              double maxArea) {
    d.settled.clear();
    using Item = std::pair<double, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    std::vector<uint32_t> reached;
    d.dist[seed] = 0.0;
    reached.push_back(seed);
    heap.emplace(0.0, seed);
    double area = 0.0;
    while (!heap.empty() && area < maxArea) {
        const auto [dv, i] = heap.top();
        heap.pop();
        if (dv > d.dist[i] || dv > radius) continue;
        d.settled.push_back(i);
        const uint32_t f = faces[i];
        area += Area(w, f);
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j) {
            const uint32_t g = OpenAcross(w, d, w.face_corner_edges[j], f);
            if (g == kNone || d.taken[g]) continue;
            const uint32_t gi = uint32_t(d.local[g]);
            const double nd = dv + Distance(w.face_centroids[f], w.face_centroids[g]);
            if (nd < d.dist[gi]) {
                if (!std::isfinite(d.dist[gi])) reached.push_back(gi);
                d.dist[gi] = nd;
                heap.emplace(nd, gi);
            }
        }
    }
    for (uint32_t i : reached) d.dist[i] = HUGE_VAL;
}

// The pieces of the chart that the ball cuts off from the rest's largest
// piece (by area; the lowest face on ties) join the bulb, so that the rest
// stays one piece and the bulb has one border loop.
void AbsorbEnclosed(const WorkingMesh& w, const std::vector<uint32_t>& faces, BulbScratch& d,
                    std::vector<uint32_t>& bulb) {
    std::vector<int32_t> piece(faces.size(), -1);
    for (uint32_t f : bulb) piece[size_t(d.local[f])] = -2;
    std::vector<double> pieceArea;
    std::vector<uint32_t> queue;
    for (uint32_t s = 0; s < faces.size(); ++s) {
        if (piece[s] != -1) continue;
        const int32_t p = int32_t(pieceArea.size());
        pieceArea.push_back(0.0);
        piece[s] = p;
        queue.assign(1, s);
        for (size_t q = 0; q < queue.size(); ++q) {
            const uint32_t f = faces[queue[q]];
            pieceArea[size_t(p)] += Area(w, f);
            for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j) {
                const uint32_t g = OpenAcross(w, d, w.face_corner_edges[j], f);
                if (g == kNone || piece[size_t(d.local[g])] != -1) continue;
                piece[size_t(d.local[g])] = p;
                queue.push_back(uint32_t(d.local[g]));
            }
        }
    }
    if (pieceArea.size() <= 1) return;
    size_t main = 0;
    for (size_t p = 1; p < pieceArea.size(); ++p)
        if (pieceArea[p] > pieceArea[main]) main = p;
    for (uint32_t i = 0; i < faces.size(); ++i)
        if (piece[i] >= 0 && size_t(piece[i]) != main) bulb.push_back(faces[i]);
}

// The faces of the shortest path (centroid to centroid) from the bulb to
// the chart's border join it: parted off, the bulb then leaves a notch in
// the rest's border instead of a hole that a slit would have to open, and
// a slit's two sides, flattened, tend to run across each other.
void AddPathToBorder(const WorkingMesh& w, const std::vector<uint32_t>& faces, BulbScratch& d,
                     std::vector<uint32_t>& bulb) {
    const uint32_t n = uint32_t(faces.size());
    std::vector<uint8_t> inBulb(n, 0);
    for (uint32_t f : bulb) inBulb[size_t(d.local[f])] = 1;
    auto onBorder = [&](uint32_t f) {
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j)
            if (OpenAcross(w, d, w.face_corner_edges[j], f) == kNone) return true;
        return false;
    };
    for (uint32_t f : bulb)
        if (onBorder(f)) return;
    std::vector<double> dist(n, HUGE_VAL);
    std::vector<uint32_t> parent(n, kNone);
    using Item = std::pair<double, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (uint32_t i = 0; i < n; ++i)
        if (inBulb[i]) dist[i] = 0.0, heap.emplace(0.0, i);
    uint32_t end = kNone;
    while (!heap.empty()) {
        const auto [dv, i] = heap.top();
        heap.pop();
        if (dv > dist[i]) continue;
        const uint32_t f = faces[i];
        if (!inBulb[i] && onBorder(f)) {
            end = i;
            break;
        }
        for (uint32_t j = w.face_vert_offsets[f]; j < w.face_vert_offsets[size_t(f) + 1]; ++j) {
            const uint32_t g = OpenAcross(w, d, w.face_corner_edges[j], f);
            if (g == kNone) continue;
            const uint32_t gi = uint32_t(d.local[g]);
            const double nd = dv + Distance(w.face_centroids[f], w.face_centroids[g]);
            if (nd < dist[gi]) {
                dist[gi] = nd;
                parent[gi] = i;
                heap.emplace(nd, gi);
            }
        }
    }
    for (uint32_t i = end; i != kNone && !inBulb[i]; i = parent[i]) {
        inBulb[i] = 1;
        bulb.push_back(faces[i]);
    }
}

}  // namespace

void BulbScratch::Init(const WorkingMesh& w) {
    if (local.size() != w.num_faces) AssignFresh(local, w.num_faces, int32_t(-1));
    if (taken.size() != w.num_faces) AssignFresh(taken, w.num_faces, uint8_t(0));
}

std::vector<uint32_t> FindChartBulb(const WorkingMesh& w, const std::vector<uint32_t>& faces, BulbScratch& d,
                                    bool first, std::vector<uint32_t>* neck, double facingEveryWay) {
    if (neck) neck->clear();
    std::vector<uint32_t> bulb;
    if (faces.size() < 8) return bulb;
    d.Init(w);
    if (first)
        for (uint32_t f : faces) d.taken[f] = 0;
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    double chartArea = 0.0;
    for (uint32_t f : faces) {
        const Vec3f& c = w.face_centroids[f];
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) return bulb;
        lo[0] = std::min(lo[0], c.x), lo[1] = std::min(lo[1], c.y), lo[2] = std::min(lo[2], c.z);
        hi[0] = std::max(hi[0], c.x), hi[1] = std::max(hi[1], c.y), hi[2] = std::max(hi[2], c.z);
        chartArea += Area(w, f);
    }
    const double diag = std::sqrt(double(hi[0] - lo[0]) * (hi[0] - lo[0]) + double(hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                  double(hi[2] - lo[2]) * (hi[2] - lo[2]));
    if (!(diag > 0.0) || !(chartArea > 0.0)) return bulb;
    // Cells at several sizes (a knob is found in cells about its own size),
    // those whose normals spread the most first (then by face: the maps'
    // order is not the run's).
    struct Candidate {
        double meanNormal;
        uint32_t face;
        double cell;
        bool operator<(const Candidate& o) const {
            return meanNormal != o.meanNormal ? meanNormal < o.meanNormal : face != o.face ? face < o.face : cell < o.cell;
        }
    };
    std::vector<Candidate> candidates;
    for (const double across : kCellsAcross) {
        const double h = diag / across;
        auto cellOf = [&](const Vec3f& c) {
            return std::array<int64_t, 3>{int64_t(std::floor((c.x - lo[0]) / h)), int64_t(std::floor((c.y - lo[1]) / h)),
                                          int64_t(std::floor((c.z - lo[2]) / h))};
        };
        std::unordered_map<uint64_t, Cell> cells;
        for (uint32_t f : faces) {
            if (d.taken[f]) continue;
            const auto [i, j, k] = cellOf(w.face_centroids[f]);
            Cell& cell = cells[Key(i, j, k)];
            cell.sum.Add(w.face_normals[f], Area(w, f));
            cell.firstFace = std::min(cell.firstFace, f);
        }
        for (const auto& [key, cell] : cells) {
            const double m = cell.sum.MeanLength();
            if (m < kCandidateMeanNormal) candidates.push_back({m, cell.firstFace, h});
        }
    }
    if (candidates.empty()) return bulb;
    std::sort(candidates.begin(), candidates.end());
    for (uint32_t i = 0; i < faces.size(); ++i) d.local[faces[i]] = int32_t(i);
    AssignFresh(d.dist, faces.size(), HUGE_VAL);
    for (size_t t = 0; t < candidates.size() && t < kMaxTries && bulb.empty(); ++t) {
        const uint32_t seedFace = candidates[t].face;
        const double h = candidates[t].cell;
        const double minArea = (diag / 48.0) * (diag / 48.0);
        if (seedFace == kNone || d.taken[seedFace]) continue;
        GrowBall(w, faces, d, uint32_t(d.local[seedFace]), kBallCells * h, kBallAreaShare * chartArea);
        // The ball's largest prefix that still faces every way, when one
        // of its prefixes is nearly closed and the knob is more than a
        // crease's few faces (a cell's area).
        Sum sum;
        double best = 1.0;
        size_t bestCount = 0;
        for (size_t n = 0; n < d.settled.size(); ++n) {
            const uint32_t f = faces[d.settled[n]];
            sum.Add(w.face_normals[f], Area(w, f));
            const double m = sum.MeanLength();
            best = std::min(best, m);
            if (m < facingEveryWay && sum.area >= minArea) bestCount = n + 1;
        }
        if (best >= kBulbClosed || bestCount == 0) {
            d.taken[seedFace] = 1;
            continue;
        }
        for (size_t n = 0; n < bestCount; ++n) bulb.push_back(faces[d.settled[n]]);
        AbsorbEnclosed(w, faces, d, bulb);
        const size_t before = bulb.size();
        AddPathToBorder(w, faces, d, bulb);
        if (neck) neck->assign(bulb.begin() + ptrdiff_t(before), bulb.end());
    }
    for (uint32_t f : faces) d.local[f] = -1;
    for (uint32_t f : bulb) d.taken[f] = 1;
    std::sort(bulb.begin(), bulb.end());
    if (neck) std::sort(neck->begin(), neck->end());
    return bulb;
}

void GiveBackBulb(BulbScratch& d, const std::vector<uint32_t>& bulb, bool taken) {
    for (uint32_t f : bulb)
        if (f < d.taken.size()) d.taken[f] = taken ? 1 : 0;
}

}  // namespace vadura_didaru
