/*
 * Splits the faces of the working mesh into charts by growing regions from seed faces. Seeds go
 * first to calm faces, away from features, and are spaced by a flood distance; more are then added
 * one at a time where faces stay uncovered or turn too far from their region's mean normal.
 * Relocation moves each seed to a better centred face and regrows, and the connected pieces of the
 * final regions become face_chart. A region's label is its index into seeds_ and refNormals_, so
 * those two lists must stay parallel, and the steps in Run depend on each other's results.
 */
#include "core/seams/stages/stage2_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/seams/stages/chart_ids.h"
#include "core/seams/geometry/eigensolve_sym3x3.h"
#include "core/seams/graph/region_growing.h"

namespace vadura_didaru {

namespace {

constexpr float kFar = std::numeric_limits<float>::max();
constexpr float kPiF = 3.1415927f;

float Dist(const Vec3f& a, const Vec3f& b) { return Length(a - b); }

struct ComponentStats {
    uint32_t faces = 0;
    double area = 0.0;
    double featureMass = 0.0;
    // Upper triangle of the area-weighted sum of normal outer products, in the order xx, xy, xz,
    // yy, yz, zz.
    double moment[6] = {0, 0, 0, 0, 0, 0};
    Vec3f meanNormal{0.0f, 0.0f, 0.0f};
    bool cylinder = false;
    uint32_t blocked = 0;
};

struct DistEntry {
    float d;
    uint32_t face;
};
// The standard heap functions keep the largest element on top, so the reversed comparison makes
// the nearest face come out first.
bool DistGreater(const DistEntry& a, const DistEntry& b) { return a.d > b.d; }

class Clustering {
public:
    Clustering(WorkingMesh& m, const SeamStageTuning& t, const AutoSeamConfig& c)
        : mesh_(m), tuning_(t), config_(c), F_(m.num_faces), hard_(t.hard_surface) {}

    void Run();

private:
    // Calls visit once per open edge, so a neighbour that shares two edges with f is visited
    // twice.
    template <typename Visit>
    void ForOpenNeighbours(uint32_t f, Visit&& visit) const {
        for (uint32_t k = mesh_.face_vert_offsets[f]; k < mesh_.face_vert_offsets[size_t(f) + 1]; ++k) {
            const uint32_t e = mesh_.face_corner_edges[k];
            uint32_t g;
            if (OpenEdgeFrom(mesh_, e, f, g)) visit(e, g);
        }
    }
    bool ValidComponent(uint32_t c) const { return c < R_; }
    void Statistics();
    void Seeding();
    void MakeSeed(uint32_t f);
    void SeedFlood(uint32_t s, float r);
    void Grow(bool angleLimit) {
        GrowRegions(mesh_, seeds_, refNormals_, exempt_, params_, angleLimit, growth_);
    }
    bool AnyUnassigned() const {
        return std::find(growth_.label.begin(), growth_.label.end(), -1) != growth_.label.end();
    }
    void Insertion();
    void Relocation();
    void FillFromNeighbours();
    void FinalCharts();

    WorkingMesh& mesh_;
    const SeamStageTuning& tuning_;
    const AutoSeamConfig& config_;
    const uint32_t F_;
    const bool hard_;
    uint32_t R_ = 1;
    uint32_t K_ = 0, cap_ = 0;
    std::vector<ComponentStats> comps_;
    std::vector<uint8_t> exempt_;
    // Calmness from 0 to 1, the complement of the face's feature weight. Seeding, insertion and
    // relocation all use it to keep seeds off features.
    std::vector<float> u_;
    std::vector<uint8_t> calmPeak_;
    std::vector<uint8_t> isSeed_;
    // Kept across floods on purpose: it holds the shortest distance found so far to any seed of
    // the seeding step, while floodStamp_ tells which faces the current flood has settled.
    std::vector<float> floodDist_;
    GenerationStamps floodStamp_;
    std::vector<DistEntry> heap_;
    std::vector<uint32_t> seeds_;
    std::vector<Vec3f> refNormals_;
    GrowthParams params_;
    GrowthState growth_;
    double totalFeatureMass_ = 0.0;
};

void Clustering::Statistics() {
    // At least one component is assumed, so the per-component arrays are never empty.
    R_ = std::max(mesh_.num_seam_components, 1u);
    comps_.assign(R_, ComponentStats{});
    exempt_.assign(R_, 0);
    u_.assign(F_, 1.0f);
    std::vector<float> w(F_, 0.0f);
    const uint32_t V = mesh_.num_vertices;
    for (uint32_t f = 0; f < F_; ++f) {
        const uint32_t b = mesh_.face_vert_offsets[f], e = mesh_.face_vert_offsets[size_t(f) + 1];
        float sum = 0.0f;
        if (!mesh_.vertex_feature.empty())
            for (uint32_t k = b; k < e; ++k)
                if (mesh_.face_verts[k] < V) sum += mesh_.vertex_feature[mesh_.face_verts[k]];
        const float m = e > b ? sum / float(e - b) : 0.0f;
        // A face with maximum feature 0.5 and a corner mean of 0.25 gets 0.6 * 0.5 + 0.4 * 0.25 =
        // 0.4, and so a calmness of 0.6.
        w[f] = std::min(1.0f, std::max(0.0f, 0.6f * mesh_.face_max_feature[f] + 0.4f * m));
        u_[f] = 1.0f - w[f];
        const uint32_t c = mesh_.face_seam_component[f];
        if (!ValidComponent(c)) continue;
        ComponentStats& s = comps_[c];
        const float a = mesh_.face_areas[f];
        const Vec3f& n = mesh_.face_smooth_normals[f];
        s.faces += 1;
        s.area += a;
        s.featureMass += double(w[f] * w[f]) * a;
        const double nx = n.x, ny = n.y, nz = n.z;
        s.moment[0] += a * nx * nx;
        s.moment[1] += a * nx * ny;
        s.moment[2] += a * nx * nz;
        s.moment[3] += a * ny * ny;
        s.moment[4] += a * ny * nz;
        s.moment[5] += a * nz * nz;
        s.meanNormal += n * a;
    }
    for (uint32_t e = 0; e < mesh_.num_edges; ++e) {
        if (!(mesh_.edge_flags[e] & kEdgeBarrierMask)) continue;
        const uint32_t f0 = mesh_.edge_face0[e];
        if (f0 >= F_) continue;
        const uint32_t c = mesh_.face_seam_component[f0];
        if (ValidComponent(c)) comps_[c].blocked += 1;
    }
    for (ComponentStats& s : comps_) {
        totalFeatureMass_ += s.featureMass;
        // Tiny components still add to the total feature mass above, but their moments are not
        // evaluated and they cannot count as cylinders.
        if (!(s.area > 1e-20 && s.faces > 5)) continue;
        for (double& m : s.moment) m /= s.area;
        // Taken before normalising because its length matters: it is 1 when all unit normals agree
        // and near 0 when they cancel out around a closed shape.
        const Vec3f mc = s.meanNormal * float(1.0 / s.area);
        s.meanNormal = Normalize(s.meanNormal, Vec3f(0.0f, 0.0f, 1.0f));
        double values[3];
        Vec3f vectors[3];
        EigensolveSym3x3(s.moment, values, vectors);
        if (config_.cutCylinders) {
            const double T = std::max(values[0] + values[1] + values[2], 1e-12);
            // Normals around a full tube lie in a plane and cancel out: shares of 0, 0.5 and 0.5
            // with a mean near zero pass all three tests. A flat plate has shares 0, 0 and 1 and
            // fails the second.
            if (values[0] < 0.08 * T && values[1] > 0.18 * T && Dot(mc, mc) < 0.35f) s.cylinder = true;
        }
    }
    // A cylinder is exempt only if at least one barrier edge was counted for it. Insertion then
    // does not split it for deviating normals.
    for (uint32_t c = 0; c < R_; ++c) exempt_[c] = comps_[c].cylinder && comps_[c].blocked > 0;

    calmPeak_.assign(F_, 0);
    for (uint32_t f = 0; f < F_; ++f) {
        float best = 0.0f;
        ForOpenNeighbours(f, [&](uint32_t, uint32_t g) { best = std::max(best, u_[g]); });
        // The 0.02 tolerance lets a whole plateau count as peaks: a face at 0.80 beside one at
        // 0.81 qualifies, beside one at 0.83 it does not. A face without open neighbours needs
        // only the minimum of 0.15.
        calmPeak_[f] = u_[f] >= 0.15f && best <= u_[f] + 0.02f;
    }
}

// Shortest-path flood from s that goes no further than r. Because floodDist_ survives from earlier
// floods, it also halts where another seed is already nearer.
void Clustering::SeedFlood(uint32_t s, float r) {
    floodStamp_.Next();
    heap_.clear();
    floodDist_[s] = 0.0f;
    heap_.push_back({0.0f, s});
    // Keeps each step positive even when two centroids coincide.
    const float minStep = 1e-6f * mesh_.bbox_diagonal;
    // Crossing an edge with feature 0.5 costs 1 + 0.25 * 24 = 7 times its length on organic
    // meshes, but only 1.5 times on hard-surface ones, so seeds on opposite sides of a feature
    // count as far apart.
    const float featureGain = hard_ ? 2.0f : 24.0f;
    while (!heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), DistGreater);
        const DistEntry top = heap_.back();
        heap_.pop_back();
        if (top.d > r) break;
        // A face can be queued several times as shorter ways are found; only its first and nearest
        // entry is used.
        if (floodStamp_.Marked(top.face)) continue;
        floodStamp_.Mark(top.face);
        const uint32_t f = top.face;
        ForOpenNeighbours(f, [&](uint32_t e, uint32_t g) {
            const float fe = mesh_.edge_feature[e];
            const float step = std::max(Dist(mesh_.face_centroids[g], mesh_.face_centroids[f]), minStep) *
                               (1.0f + fe * fe * featureGain);
            const float cand = top.d + step;
            if (cand < r && cand < floodDist_[g]) {
                floodDist_[g] = cand;
                heap_.push_back({cand, g});
                std::push_heap(heap_.begin(), heap_.end(), DistGreater);
            }
        });
    }
}

// Keeps the flag and both parallel lists in step. It does not flood, since the spacing distances
// matter only during Seeding, which calls SeedFlood itself.
void Clustering::MakeSeed(uint32_t f) {
    isSeed_[f] = 1;
    seeds_.push_back(f);
    refNormals_.push_back(mesh_.face_smooth_normals[f]);
}

void Clustering::Seeding() {
    const double A = mesh_.total_area;
    const double x = totalFeatureMass_ / std::max(A, 1e-12);
    // The square root of the area-weighted mean squared feature weight, floored at 0.02. An
    // organic mesh with one component and a mean of 0.04 gives 0.2 * 9 = 1.8, then 2 + 1.8 rounded
    // to 4, and with the component added a target of 5.
    const double c = std::sqrt(std::max(x, 0.02)) * (hard_ ? 14.0 : 9.0);
    uint64_t K0;
    if (config_.maxIslands > 0) K0 = uint64_t(config_.maxIslands);
    else K0 = uint64_t(R_) + uint64_t(std::llround((hard_ ? 4.0 : 2.0) + c));
    // The component count is applied last and wins, because every component needs a seed of its
    // own, even when maxIslands asks for fewer.
    K_ = uint32_t(std::max<uint64_t>(std::min<uint64_t>(K0, F_), R_));
    // Upper limit for Insertion: a target of 5 with one component allows 11 seeds, if there are
    // that many faces.
    cap_ = uint32_t(std::min<uint64_t>(uint64_t(K_) + 6ull * R_, F_));

    std::vector<float> priority(F_);
    for (uint32_t f = 0; f < F_; ++f)
        priority[f] = std::sqrt(std::max(mesh_.face_areas[f], 1e-12f)) * u_[f] * u_[f] * (calmPeak_[f] ? 2.5f : 1.0f);
    // Equal priorities go by face index so that the order is reproducible.
    std::vector<uint32_t> order(F_);
    for (uint32_t f = 0; f < F_; ++f) order[f] = f;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return priority[a] != priority[b] ? priority[a] > priority[b] : a < b;
    });
    // Radius of a disc holding an equal share of the area, scaled by regime. An area of 4 pi with
    // 4 seeds gives 1, so 1.05 for organic meshes. The floor of 2.5 mean edge lengths keeps seeds
    // from crowding on coarse meshes.
    const float rs = std::max(float(std::sqrt(A / (double(K_) * double(kPiF)))) * (hard_ ? 0.85f : 1.05f),
                              2.5f * mesh_.mean_edge_length);
    floodDist_.assign(F_, kFar);
    floodStamp_.Resize(F_);
    heap_.reserve(std::min<size_t>(2 * size_t(F_) + 64, 131072));
    isSeed_.assign(F_, 0);
    std::vector<uint8_t> seeded(R_, 0);
    // The highest-priority face of each component becomes a seed regardless of spacing, so that no
    // component depends on the later passes.
    for (uint32_t f : order) {
        const uint32_t comp = mesh_.face_seam_component[f];
        if (!ValidComponent(comp) || seeded[comp]) continue;
        MakeSeed(f);
        SeedFlood(f, rs);
        seeded[comp] = 1;
    }
    // The first pass takes only calm peaks at full spacing. Hard-surface meshes get a second one
    // that accepts other faces too, at 0.55 of the radius.
    for (int pass = 0; pass < (hard_ ? 2 : 1); ++pass) {
        if (seeds_.size() >= K_) break;
        const float r = pass == 0 ? rs : 0.55f * rs;
        for (uint32_t f : order) {
            if (seeds_.size() >= K_) break;
            if (isSeed_[f]) continue;
            if (pass == 0 && !calmPeak_[f]) continue;
            // Faces that no flood has reached still hold kFar and pass the spacing test.
            if (u_[f] < 0.2f || floodDist_[f] < r) continue;
            MakeSeed(f);
            SeedFlood(f, r);
        }
    }
}

void Clustering::Insertion() {
    // The cone angle is scaled and clamped before use. At 90 degrees the hard limit is 49.5
    // degrees, a cosine of about 0.65; the organic 64.8 is raised to 70, about 0.34.
    const float splitCos = hard_ ? std::cos(std::min(100.0f, std::max(40.0f, 0.55f * config_.coneDeg)) * (kPiF / 180.0f))
                                 : std::cos(std::min(122.0f, std::max(70.0f, 0.72f * config_.coneDeg)) * (kPiF / 180.0f));
    // Wide organic cones would give a very low or negative cosine, so the floor of 0.22 keeps
    // strongly turned faces eligible for a split.
    const float deviation = hard_ ? splitCos : std::max(splitCos, 0.22f);
    const double A = mesh_.total_area;
    std::vector<Vec3f> normalSum;
    std::vector<double> area, devArea;
    std::vector<float> coherence, bestSplitScore;
    std::vector<Vec3f> clusterNormal;
    std::vector<int64_t> splitCandidate;
    std::vector<uint8_t> compHasSeed(R_, 0);
    // Each round adds exactly one seed or stops, so cap_ bounds the loop. The sums are rebuilt
    // every time because the regrowth can change any label.
    while (seeds_.size() < cap_) {
        const uint32_t S = uint32_t(seeds_.size());
        normalSum.assign(S, Vec3f(0, 0, 0));
        area.assign(S, 0.0);
        devArea.assign(S, 0.0);
        coherence.assign(S, 0.0f);
        clusterNormal.assign(S, Vec3f(0, 0, 1));
        splitCandidate.assign(S, -1);
        bestSplitScore.assign(S, -1.0f);
        for (uint32_t f = 0; f < F_; ++f) {
            const int32_t l = growth_.label[f];
            if (l < 0 || uint32_t(l) >= S) continue;
            normalSum[l] += mesh_.face_smooth_normals[f] * mesh_.face_areas[f];
            area[l] += mesh_.face_areas[f];
        }
        for (uint32_t l = 0; l < S; ++l) {
            // Length of the summed normals over the area: 1 for a flat region, about 0.71 for two
            // equal halves at a right angle.
            coherence[l] = float(std::min(1.0, double(Length(normalSum[l])) / std::max(area[l], 1e-20)));
            clusterNormal[l] = Normalize(normalSum[l], refNormals_[l]);
        }
        std::fill(compHasSeed.begin(), compHasSeed.end(), 0);
        for (uint32_t s : seeds_)
            if (ValidComponent(mesh_.face_seam_component[s])) compHasSeed[mesh_.face_seam_component[s]] = 1;

        int64_t bestUnassigned = -1, bestUnseeded = -1, worstDeviating = -1;
        float bestUnassignedScore = 0, bestUnseededScore = 0, worstScore = 0;
        double unassignedArea = 0.0;
        for (uint32_t f = 0; f < F_; ++f) {
            if (isSeed_[f]) continue;
            const float a = mesh_.face_areas[f];
            const int32_t l = growth_.label[f];
            const uint32_t comp = mesh_.face_seam_component[f];
            if (l < 0) {
                const float score = std::sqrt(std::max(a, 1e-12f)) * (0.25f + u_[f]);
                unassignedArea += a;
                if (bestUnassigned < 0 || score > bestUnassignedScore) {
                    bestUnassigned = f;
                    bestUnassignedScore = score;
                }
                if (ValidComponent(comp) && !compHasSeed[comp] && (bestUnseeded < 0 || score > bestUnseededScore)) {
                    bestUnseeded = f;
                    bestUnseededScore = score;
                }
                continue;
            }
            if (uint32_t(l) >= S) continue;
            if (ValidComponent(comp) && exempt_[comp]) continue;
            const float d = std::min(1.0f, std::max(-1.0f, Dot(mesh_.face_smooth_normals[f], clusterNormal[l])));
            const float pl = growth_.growth_path_length[f];
            if (!(d < deviation && pl > 0.0f)) continue;
            const float q = std::sqrt(std::max(1e-6f, pl));
            // Hard-surface meshes look for the single worst face overall. Organic ones keep one
            // candidate per region together with the deviating area, so that splitRule can judge
            // the region as a whole.
            if (hard_) {
                const float score = q * (1.0f - d) * (u_[f] + 0.3f);
                if (worstDeviating < 0 || score > worstScore) {
                    worstDeviating = f;
                    worstScore = score;
                }
            } else {
                devArea[l] += a;
                const float score = q * (1.0f - d) * (u_[f] * u_[f] + 0.1f) * std::sqrt(std::max(a, 1e-12f));
                if (splitCandidate[l] < 0 || score > bestSplitScore[l]) {
                    splitCandidate[l] = f;
                    bestSplitScore[l] = score;
                }
            }
        }
        auto splitRule = [&]() -> int64_t {
            int64_t best = -1;
            float bestScore = 0.0f;
            for (uint32_t l = 0; l < S; ++l) {
                if (splitCandidate[l] < 0) continue;
                // A region of area 10 is split only if more than 0.6 of it deviates, or if its
                // normals scatter so much that coherence falls below 0.42.
                if (!(devArea[l] > 0.06 * area[l] || coherence[l] < 0.42f)) continue;
                if (best < 0 || bestSplitScore[l] > bestScore) {
                    best = splitCandidate[l];
                    bestScore = bestSplitScore[l];
                }
            }
            return best;
        };
        // A component without a seed comes first. Hard-surface meshes then seed any uncovered face
        // before splitting. Organic ones below the target count seed uncovered faces only when
        // they matter, above 2.5% of the area or with a high score, and otherwise try a split;
        // past the target only more than 6% uncovered area justifies another seed.
        int64_t choice = -1;
        if (bestUnseeded >= 0) {
            choice = bestUnseeded;
        } else if (bestUnassigned < 0) {
            if (hard_) choice = worstDeviating;
            else if (S < K_ && S > 0) choice = splitRule();
        } else if (hard_) {
            choice = bestUnassigned;
        } else if (S < K_) {
            if (unassignedArea > 0.025 * A || bestUnassignedScore >= 0.09f) choice = bestUnassigned;
            else if (S > 0) choice = splitRule();
        } else if (unassignedArea > 0.06 * A) {
            choice = bestUnassigned;
        }
        if (choice < 0) break;
        uint32_t cur = uint32_t(choice);
        const uint32_t start = cur;
        // Looks one ring around the chosen face for a calmer one with the same label. The bar
        // rises with each hop: from 0.3, neighbours at 0.45, 0.5 and 0.6 lead to 0.45, skip 0.5
        // and end at 0.6.
        ForOpenNeighbours(start, [&](uint32_t, uint32_t g) {
            if (!isSeed_[g] && growth_.label[g] == growth_.label[cur] && u_[g] > u_[cur] + 0.1f) cur = g;
        });
        MakeSeed(cur);
        // Regrows at once, so that the next round's sums and coverage tests include the new seed.
        Grow(true);
    }
}

// Spreads existing labels into uncovered faces, nearest first, starting from labelled faces that
// touch an uncovered one. Pockets without an open edge to a labelled face stay uncovered.
void Clustering::FillFromNeighbours() {
    std::vector<float> dist(F_, 1e30f);
    heap_.clear();
    for (uint32_t f = 0; f < F_; ++f) {
        if (growth_.label[f] < 0) continue;
        bool touches = false;
        ForOpenNeighbours(f, [&](uint32_t, uint32_t g) { touches |= growth_.label[g] < 0; });
        if (!touches) continue;
        dist[f] = 0.0f;
        heap_.push_back({0.0f, f});
        std::push_heap(heap_.begin(), heap_.end(), DistGreater);
    }
    const float minStep = 1e-6f * mesh_.bbox_diagonal;
    while (!heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), DistGreater);
        const DistEntry top = heap_.back();
        heap_.pop_back();
        const uint32_t f = top.face;
        if (top.d > dist[f] || growth_.label[f] < 0) continue;
        ForOpenNeighbours(f, [&](uint32_t e, uint32_t g) {
            // Sources and faces labelled before the fill keep their labels.
            if (growth_.label[g] >= 0 && (dist[g] == 0.0f || dist[g] >= 1e29f)) return;
            const float step = std::max(Dist(mesh_.face_centroids[g], mesh_.face_centroids[f]), minStep) *
                               (1.0f + 2.0f * mesh_.edge_feature[e]);
            const float cand = top.d + step;
            // A face labelled during this fill can still change hands when a shorter way from
            // another region turns up, so its label always belongs to its current distance.
            if (cand < dist[g]) {
                dist[g] = cand;
                growth_.label[g] = growth_.label[f];
                heap_.push_back({cand, g});
                std::push_heap(heap_.begin(), heap_.end(), DistGreater);
            }
        });
    }
}

// Repeats up to five times: measure each region, move its seed to the best-scoring face, regrow.
// Growing from the middle of a region instead of its edge evens out the next borders.
void Clustering::Relocation() {
    const float s = std::max(1e-6f, mesh_.bbox_diagonal);
    const float minStep = 1e-6f * mesh_.bbox_diagonal;
    std::vector<Vec3f> centroidSum, normalSum, centroid, normal;
    std::vector<double> area;
    std::vector<float> border(F_), bestScore;
    std::vector<int64_t> best;
    for (int t = 0; t < 5; ++t) {
        const uint32_t S = uint32_t(seeds_.size());
        centroidSum.assign(S, Vec3f(0, 0, 0));
        normalSum.assign(S, Vec3f(0, 0, 0));
        area.assign(S, 0.0);
        for (uint32_t f = 0; f < F_; ++f) {
            const int32_t l = growth_.label[f];
            if (l < 0 || uint32_t(l) >= S) continue;
            const float a = mesh_.face_areas[f];
            centroidSum[l] += mesh_.face_centroids[f] * a;
            normalSum[l] += mesh_.face_smooth_normals[f] * a;
            area[l] += a;
        }
        centroid.resize(S);
        normal.resize(S);
        for (uint32_t l = 0; l < S; ++l) {
            // A region without area keeps its previous reference normal, as its summed normal
            // would give no usable direction.
            if (area[l] > 1e-20) {
                centroid[l] = centroidSum[l] * float(1.0 / area[l]);
                normal[l] = Normalize(normalSum[l], refNormals_[l]);
            } else {
                centroid[l] = centroidSum[l];
                normal[l] = refNormals_[l];
            }
        }
        // Distance of every face from its cluster's border.
        heap_.clear();
        for (uint32_t f = 0; f < F_; ++f) {
            // A region with no border at all, such as a closed shell with a single label, keeps
            // kFar throughout; the score below then falls back to the constant 0.35.
            border[f] = kFar;
            bool onBorder = false;
            for (uint32_t k = mesh_.face_vert_offsets[f]; k < mesh_.face_vert_offsets[size_t(f) + 1]; ++k) {
                uint32_t g;
                // An edge that cannot be crossed counts as border just like a change of label, so
                // seeds also keep away from barriers.
                if (!OpenEdgeFrom(mesh_, mesh_.face_corner_edges[k], f, g) || growth_.label[g] != growth_.label[f])
                    onBorder = true;
            }
            if (onBorder) {
                border[f] = 0.0f;
                heap_.push_back({0.0f, f});
                std::push_heap(heap_.begin(), heap_.end(), DistGreater);
            }
        }
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end(), DistGreater);
            const DistEntry top = heap_.back();
            heap_.pop_back();
            const uint32_t f = top.face;
            if (top.d > border[f]) continue;
            ForOpenNeighbours(f, [&](uint32_t, uint32_t g) {
                if (growth_.label[g] != growth_.label[f]) return;
                const float cand =
                    top.d + std::max(Dist(mesh_.face_centroids[g], mesh_.face_centroids[f]), minStep);
                if (cand < border[g]) {
                    border[g] = cand;
                    heap_.push_back({cand, g});
                    std::push_heap(heap_.begin(), heap_.end(), DistGreater);
                }
            });
        }
        best.assign(S, -1);
        bestScore.assign(S, -1.0f);
        for (uint32_t f = 0; f < F_; ++f) {
            const int32_t l = growth_.label[f];
            if (l < 0 || uint32_t(l) >= S) continue;
            const float b = border[f];
            // Depth inside the region is measured against the bounding box diagonal: with a
            // diagonal of 10 and a depth of 1 the term is 0.35 + 2.5 * 0.1 = 0.6.
            const float B = b < 1e20f ? 0.35f + 2.5f * b / s : 0.35f;
            const float score = (0.3f + 0.7f * std::max(0.0f, Dot(mesh_.face_smooth_normals[f], normal[l]))) *
                                (0.25f + u_[f]) *
                                (0.5f / (1.0f + 2.0f * Dist(mesh_.face_centroids[f], centroid[l]) / s) + B);
            if (score > bestScore[l]) {
                bestScore[l] = score;
                best[l] = f;
            }
        }
        bool moved = false;
        for (uint32_t l = 0; l < S; ++l) {
            if (best[l] >= 0 && uint32_t(best[l]) != seeds_[l]) {
                isSeed_[seeds_[l]] = 0;
                seeds_[l] = uint32_t(best[l]);
                isSeed_[seeds_[l]] = 1;
                moved = true;
            }
            refNormals_[l] = normal[l];
        }
        // The first round regrows even if no seed moved, because the reference normals have just
        // been replaced by the region means.
        if (t > 0 && !moved) break;
        Grow(true);
        if (AnyUnassigned()) {
            FillFromNeighbours();
            // Growth without the angle limit is the last resort, used only for what the fill could
            // not reach.
            if (AnyUnassigned()) Grow(false);
        }
    }
}

// Turns labels into connected charts numbered from 0 without gaps. A label found in two separate
// patches yields two charts, and uncovered faces, which share the label -1, form charts as well,
// so no face is left without one.
void Clustering::FinalCharts() {
    mesh_.face_chart.assign(F_, -1);
    std::vector<uint32_t> stack;
    int32_t next = 0;
    for (uint32_t f = 0; f < F_; ++f) {
        if (mesh_.face_chart[f] != -1) continue;
        const int32_t id = next++;
        const int32_t label = growth_.label[f];
        const uint32_t comp = mesh_.face_seam_component[f];
        // Marked before it goes on the stack, as neighbours are below, so that no face is pushed
        // twice.
        mesh_.face_chart[f] = id;
        stack.assign(1, f);
        // Breadth-first would give the same set; the order of discovery does
        // not show in the result.
        while (!stack.empty()) {
            const uint32_t x = stack.back();
            stack.pop_back();
            ForOpenNeighbours(x, [&](uint32_t, uint32_t g) {
                if (mesh_.face_chart[g] != -1 || growth_.label[g] != label || mesh_.face_seam_component[g] != comp)
                    return;
                mesh_.face_chart[g] = id;
                stack.push_back(g);
            });
        }
    }
}

void Clustering::Run() {
    if (F_ == 0) return;
    Statistics();
    Seeding();
    // Has to follow Seeding, since the seed count goes into the parameters. They are made once
    // here and not again when Insertion adds seeds.
    params_ = MakeGrowthParams(mesh_, hard_, config_.coneDeg, config_.clusterWeight, tuning_.feature_weight,
                               tuning_.crease_cos, uint32_t(seeds_.size()));
    growth_.queue.reserve(2 * (size_t(F_) + 32));
    Grow(true);
    Insertion();
    // Insertion may stop with faces still uncovered, so growth without the angle limit takes in
    // what it can before the regions are measured for relocation.
    if (AnyUnassigned()) Grow(false);
    Relocation();
    FinalCharts();
}

}  // namespace

void RunStage2_ACVT(WorkingMesh& mesh, const SeamStageTuning& tuning, const AutoSeamConfig& config) {
    Clustering(mesh, tuning, config).Run();
}

}  // namespace vadura_didaru
