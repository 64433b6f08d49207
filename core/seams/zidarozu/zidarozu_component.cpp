#include "core/seams/zidarozu/zidarozu_component.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>

#include <omp.h>

#include "core/base/chunk_gather.h"
#include "core/base/width_thread.h"
#include "core/compute/compute_progress.h"
#include "core/mesh/indexed_csr.h"
#include "core/seams/analysis/seam_blocks.h"
#include "core/seams/geometry/eigensolve_sym3x3.h"
#include "core/seams/seam_fresh_arrays.h"
#include "core/seams/seam_stage_times.h"
#include "core/seams/zidarozu/zidarozu_border_corners.h"
#include "core/seams/zidarozu/zidarozu_handout.h"
#include "core/seams/zidarozu/zidarozu_level_flood.h"
#include "core/seams/zidarozu/zidarozu_slice.h"
#include "core/seams/zidarozu/zidarozu_split_candidates.h"
#include "core/seams/zidarozu/zidarozu_steps.h"
#include "core/seams/zidarozu/zidarozu_vsa.h"

namespace vadura_didaru {

namespace {

// From this many faces the components' face lists are sorted side by side.
constexpr uint32_t kSideBySideComponentFaces = 65536;
// From this many faces a component's seeding runs its scans side by side.
constexpr uint32_t kSideBySideSeedFaces = 65536;
// Below this many faces a component is partitioned on its thread alone
// (every pass of its own below the team's thresholds above).
constexpr uint32_t kTeamComponentFaces = 65536;

Vec3f CanonicalSign(const Vec3f& v) {
    const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    float c = v.x;
    if (ay > ax && ay >= az) c = v.y;
    else if (az > ax && az > ay) c = v.z;
    return c < 0.0f ? -v : v;
}

template <typename Fn>
void ForSlice(const ZidarSlice& s, Fn&& fn) {
    for (uint32_t i = s.rangeBegin; i < s.rangeEnd; ++i) fn(s.rangeFaces[i]);
}

// Spread of `faces` around `n`, with the merge's own constants
// (one-degree bins, 90th percentile).
float PairSpread(const ZidarSlice& s, const std::vector<uint32_t>& faces, const Vec3f& n) {
    const Vec3f* normals = s.smoothNormals.data();
    const float* area = s.faceArea.data();
    NormalAngleHistogram h;
    for (const uint32_t f : faces) h.Add(normals[f], n, area[f]);
    return h.Spread90();
}

// The slice's items in slice order, gathered in blocks side by side:
// fill(face, out) appends what one face gives.
template <class T, class Fill>
std::vector<T> GatherSlice(const ZidarSlice& s, Fill&& fill) {
    const uint32_t* faces = s.rangeFaces + s.rangeBegin;
    return vesk_uv::GatherChunks<T>(s.rangeEnd - s.rangeBegin, size_t(kSeamBlock),
                                    [&](size_t from, size_t to, std::vector<T>& out) {
                                        for (size_t i = from; i < to; ++i) fill(faces[i], out);
                                    });
}

struct PairStat {
    uint64_t key;
    float length, creased, blockedLength;
};

// One pass of merging the flattest adjacent pair; false when nothing merged.
bool MergeOnePair(ZidarSlice& s) {
    const PrecomputedHighMesh& pre = *s.pre;
    // The tables read in place: the appends below may call the allocator,
    // after which every table is found again from the slice otherwise.
    const uint32_t* adjOffsets = s.adjOffsets.data();
    const uint32_t* adjFaces = s.adjFaces.data();
    const uint32_t* adjEdges = s.adjEdges.data();
    const int32_t* labels = s.labels.data();
    const int32_t* region = pre.poly_seam_region.data();
    const size_t regions = pre.poly_seam_region.size();
    const float* edgeLength = pre.edge_length.data();
    const float* crease = s.creaseStrength.data();
    const uint8_t* blocked = s.blocked.data();
    const int32_t component = s.currentComponent;
    std::vector<PairStat> stats = GatherSlice<PairStat>(s, [&](uint32_t f, std::vector<PairStat>& out) {
        for (uint32_t k = adjOffsets[f]; k < adjOffsets[f + 1]; ++k) {
            const uint32_t g = adjFaces[k], e = adjEdges[k];
            if (f >= g || (g < regions ? region[g] : -1) != component) continue;
            const int32_t a = labels[f], b = labels[g];
            if (a < 0 || b < 0 || a == b) continue;
            const uint64_t key = (uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b));
            const float len = edgeLength[e];
            out.push_back({key, len, len * crease[e], blocked[e] ? len : 0.0f});
        }
    });
    if (stats.empty()) return false;
    std::sort(stats.begin(), stats.end(), [](const PairStat& x, const PairStat& y) { return x.key < y.key; });
    float bestAngle = 0.65f * s.angleThr;
    int32_t bestLo = -1, bestHi = -1;
    Vec3f bestNormal;
    for (size_t i = 0; i < stats.size();) {
        size_t j = i;
        float L = 0, LC = 0, LB = 0;
        for (; j < stats.size() && stats[j].key == stats[i].key; ++j) {
            L += stats[j].length;
            LC += stats[j].creased;
            LB += stats[j].blockedLength;
        }
        const int32_t lo = int32_t(stats[i].key >> 32), hi = int32_t(stats[i].key & 0xFFFFFFFFu);
        i = j;
        if (!(L > 1e-20f) || LB > 0.55f * L || LC / L >= 0.35f) continue;
        const float angle =
            std::acos(std::clamp(Dot(s.regionNormals[size_t(lo)], s.regionNormals[size_t(hi)]), -1.0f, 1.0f));
        if (!(angle < bestAngle)) continue;
        // The pair's faces in slice order: the sum and the spread run over
        // them as over the slice.
        const std::vector<uint32_t> pair = GatherSlice<uint32_t>(s, [&](uint32_t f, std::vector<uint32_t>& out) {
            if (labels[f] == lo || labels[f] == hi) out.push_back(f);
        });
        Vec3f sum;
        for (const uint32_t f : pair) sum += s.smoothNormals[f] * s.faceArea[f];
        const Vec3f merged = Normalize(sum, s.regionNormals[size_t(lo)]);
        if (PairSpread(s, pair, merged) < s.angleThr) {
            bestAngle = angle;
            bestLo = lo;
            bestHi = hi;
            bestNormal = merged;
        }
    }
    if (bestLo < 0) return false;
    ForSlice(s, [&](uint32_t f) {
        if (s.labels[f] == bestHi) s.labels[f] = bestLo;
    });
    s.regionNormals[size_t(bestLo)] = bestNormal;
    ++s.dissolvedCount;
    return true;
}

// From this many faces a slice's pieces are summed side by side.
constexpr uint32_t kSideBySidePiecesFaces = 65536;

struct AdjLen {
    int32_t region;
    float length;
};

struct AbsorbStats {
    double area = 0, perimeter = 0, blockedPerimeter = 0;
    uint32_t count = 0;
    std::vector<AdjLen> adj;
};

// One absorption pass; false when nothing was dissolved (or fewer than two
// pieces), the slice then numbered into pieces by its first step alone.
// `pieces`: each label of the slice is one piece already.
bool AbsorbOnce(ZidarSlice& s, double compArea, bool pieces) {
    std::vector<std::vector<uint32_t>> members;
    uint32_t K = 0;
    if (pieces) {
        K = RenumberPiecesInComponent(s, s.smoothNormals, &members);
    } else {
        K = RelabelPiecesInComponent(s, s.smoothNormals, &members);
    }
    if (K < 2) return false;
    WholeRegionHandout h(K);
    h.members = std::move(members);
    // Each piece sums over its own faces in slice order, the pieces of a
    // large slice side by side: every sum is the one a single pass over the
    // slice makes. A large piece's border corners are gathered by the team
    // first (its walk below then adds the same corners in the same order).
    std::vector<AbsorbStats> st(K);
    const bool sideBySide = s.rangeEnd - s.rangeBegin >= kSideBySidePiecesFaces;
    auto inComponent = [&](uint32_t g) { return s.ComponentOf(g) == s.currentComponent; };
    std::vector<std::vector<BorderCorner>> gathered(K);
    if (sideBySide)
        for (uint32_t piece = 0; piece < K; ++piece)
            if (h.members[piece].size() >= kGatheredBorderFaces)
                gathered[piece] = GatherBorderCorners(s, h.members[piece], int32_t(piece), inComponent);
    auto sumPiece = [&](size_t piece) {
        const int32_t r = int32_t(piece);
        AbsorbStats& R = st[piece];
        auto add = [&](const BorderCorner& c) {
            const float l = c.length;
            R.perimeter += l;
            if (c.region < 0) {
                if (c.region == kCornerOnFlaggedEdge && c.blocked) R.blockedPerimeter += l;
                return;
            }
            const int32_t m = c.region;
            if (c.blocked) R.blockedPerimeter += l;
            auto it = std::find_if(R.adj.begin(), R.adj.end(), [&](const AdjLen& a) { return a.region == m; });
            if (it == R.adj.end()) R.adj.push_back({m, l});
            else it->length += l;
        };
        const bool walk = sideBySide && h.members[piece].size() >= kGatheredBorderFaces;
        for (const uint32_t f : h.members[piece]) {
            R.area += s.faceArea[f];
            ++R.count;
            if (!walk) ForEachBorderCorner(s, f, r, inComponent, add);
        }
        if (walk)
            for (const BorderCorner& c : gathered[piece]) add(c);
    };
    if (sideBySide)
        ForEachLargestFirst(K, [&](size_t piece) { return h.members[piece].size(); }, sumPiece);
    else
        for (size_t piece = 0; piece < K; ++piece) sumPiece(piece);
    uint32_t largest = 0;
    for (uint32_t r = 1; r < K; ++r)
        if (st[r].area > st[largest].area) largest = r;
    bool any = false;
    for (uint32_t r = 0; r < K; ++r) {
        const AbsorbStats& R = st[r];
        if (r == largest || R.adj.empty() || !(R.blockedPerimeter < 0.9 * std::max(R.perimeter, 1e-20))) continue;
        const double iso = R.perimeter * R.perimeter / (12.566370964050293 * std::max(R.area, 1e-20));
        float maxDot = -2.0f;
        for (const AdjLen& a : R.adj)
            maxDot = std::max(maxDot, Dot(s.regionNormals[r], s.regionNormals[size_t(a.region)]));
        bool sliver = false, gone = false;
        if (int(R.count) < s.minFaces) {
            gone = true;
            sliver = R.area < 0.08 * compArea && iso > 6.5;
        } else if (R.area < 0.001 * compArea || iso >= 5.0) {
            if (R.area < 0.08 * compArea && iso > 6.5) gone = sliver = true;
            else if (R.area < 0.025 * compArea) gone = true;
        } else if (maxDot >= 0.65f && R.area < 0.025 * compArea) {
            gone = true;
        }
        if (!gone || h.receives[r]) continue;
        int32_t to = -1;
        if (int(R.count) >= s.minFaces) {
            to = h.FlatNeighbour(r, R.adj, [](const AdjLen& a) { return std::pair(a.region, a.length); },
                                 s.smoothNormals, s.faceArea, s.angleThr);
            if (to < 0) continue;
        }
        h.Dissolve(r, to);
        any = true;
        if (sliver) ++s.sliverCount;
        else ++s.dissolvedCount;
    }
    if (!any) return false;
    // A piece with a chosen neighbour goes to it whole; the smallest pieces
    // are handed out face by face.
    ForSlice(s, [&](uint32_t f) {
        const int32_t r = s.labels[f];
        if (h.dissolve[size_t(r)]) s.labels[f] = h.receiver[size_t(r)];
    });
    std::vector<uint32_t> queue;
    ForSlice(s, [&](uint32_t f) {
        if (s.labels[f] >= 0) return;
        int32_t pick = -1;
        bool pickBlocked = true;
        float pickDot = 0.0f;
        for (uint32_t k = s.adjOffsets[f]; k < s.adjOffsets[f + 1]; ++k) {
            const uint32_t g = s.adjFaces[k];
            if (s.ComponentOf(g) != s.currentComponent || s.labels[g] < 0) continue;
            const bool b = s.blocked[s.adjEdges[k]] != 0;
            const float d = Dot(s.smoothNormals[f], s.regionNormals[size_t(s.labels[g])]);
            if (pick < 0 || (pickBlocked && !b) || (b == pickBlocked && d > pickDot)) {
                pick = s.labels[g];
                pickBlocked = b;
                pickDot = d;
            }
        }
        if (pick < 0) return;
        s.labels[f] = pick;
        queue.push_back(f);
    });
    for (size_t q = 0; q < queue.size(); ++q) {
        const uint32_t h = queue[q];
        for (uint32_t k = s.adjOffsets[h]; k < s.adjOffsets[h + 1]; ++k) {
            const uint32_t g = s.adjFaces[k];
            if (s.ComponentOf(g) != s.currentComponent || s.labels[g] >= 0) continue;
            s.labels[g] = s.labels[h];
            queue.push_back(g);
        }
    }
    ForSlice(s, [&](uint32_t f) {
        if (s.labels[f] < 0) s.labels[f] = int32_t(largest);
    });
    return true;
}

// From this many faces a split region's passes over its faces run side by
// side.
constexpr size_t kSideBySideSplitFaces = 65536;

// fn(f) for every face of `faces`, side by side when `wide`; each call
// writes only its own face's data.
template <class Fn>
void ForOldFaces(const std::vector<uint32_t>& faces, bool wide, Fn&& fn) {
    if (!wide) {
        for (const uint32_t f : faces) fn(f);
        return;
    }
    ForEachSeamItem(faces.size(), [&](int64_t i) { fn(faces[size_t(i)]); });
}

// The faces of `faces` for which in(f) holds appended to `yes`, the others
// to `no`, each in list order: side by side when `wide`, by each block's
// count of faces in, then each block writing from its place in both lists.
template <class In>
void PartOldFaces(const std::vector<uint32_t>& faces, bool wide, In&& in, std::vector<uint32_t>& yes,
                  std::vector<uint32_t>& no) {
    if (!wide) {
        for (const uint32_t f : faces) (in(f) ? yes : no).push_back(f);
        return;
    }
    const size_t n = faces.size();
    std::vector<uint32_t> inBlock(size_t(SeamBlockCount(n)) + 1, 0u);
    ForEachSeamBlock(n, [&](int64_t b, int64_t begin, int64_t end) {
        uint32_t c = 0;
        for (int64_t i = begin; i < end; ++i) c += in(faces[size_t(i)]) ? 1u : 0u;
        inBlock[size_t(b) + 1] = c;
    });
    for (size_t b = 0; b + 1 < inBlock.size(); ++b) inBlock[b + 1] += inBlock[b];
    const size_t yesAt = yes.size(), noAt = no.size();
    yes.resize(yesAt + inBlock.back());
    no.resize(noAt + (n - inBlock.back()));
    ForEachSeamBlock(n, [&](int64_t b, int64_t begin, int64_t end) {
        size_t y = yesAt + inBlock[size_t(b)];
        size_t o = noAt + size_t(begin) - inBlock[size_t(b)];
        for (int64_t i = begin; i < end; ++i) {
            const uint32_t f = faces[size_t(i)];
            if (in(f)) yes[y++] = f;
            else no[o++] = f;
        }
    });
}

}  // namespace

void BuildZidarComponents(ZidarState& s) {
    const PrecomputedHighMesh& pre = *s.pre;
    s.componentCount = pre.seam_region_count == 0 ? 1 : pre.seam_region_count;
    const uint32_t K = s.componentCount;
    // Each component's active faces ascending: a counting sort by
    // component, side by side on large meshes with the same rows.
    auto componentKey = [&](uint64_t i) {
        const uint32_t f = uint32_t(i);
        const int32_t c = s.ComponentOf(f);
        return pre.active_poly[f] && c >= 0 && uint32_t(c) < K ? uint32_t(c) : K;
    };
    auto face = [](uint64_t i) { return uint32_t(i); };
    if (s.F >= kSideBySideComponentFaces)
        vesk_uv::BuildIndexedCSRBuckets(s.F, K, componentKey, face, s.componentOffsets, s.componentFaces);
    else
        vesk_uv::BuildIndexedCSRSerial(s.F, K, componentKey, face, s.componentOffsets, s.componentFaces);
    s.hasOpenBorder.assign(K, 0);
    // Every edge that finds an open border marks its component (the same
    // mark from any edge).
    ForEachSeamItem(s.E, [&](int64_t i) {
        const uint32_t e = uint32_t(i);
        if (!(pre.edge_flags[e] & 0x01)) return;
        const uint32_t a = pre.edge_poly0[e];
        if (!s.Active(a)) return;
        const int32_t c = s.ComponentOf(a);
        if (c >= 0 && uint32_t(c) < K)
            std::atomic_ref<uint8_t>(s.hasOpenBorder[size_t(c)]).store(1, std::memory_order_relaxed);
    });
    s.seedCount.assign(K, 0);
    s.splitMillis.assign(K, 0);
    s.islandsAfter.assign(K, 0);
    const AutoSeamConfig& config = *s.config;
    s.angleThr = (36.0f + 50.0f * std::clamp(config.distortionTol, 0.05f, 0.95f)) * 3.14159265f / 180.0f;
    s.invScale = 1.0f / std::max(1e-6f, pre.bbox_diagonal);
    s.tieEpsilon = std::max(1e-6f, pre.bbox_diagonal) * 1e-5f;
    s.maxRegions = config.maxIslands > 0 ? std::max(config.maxIslands, 2) : 28;
    s.minFaces = std::max(config.minFaces, 4);
    AssignFresh(s.labels, s.F, int32_t(-1));
    BuildPlainCornerFaces(s);
}

double SeedComponent(ZidarSlice& s) {
    // The area and the six moment sums are seven chains over the slice in
    // slice order, and each axis's seed scan below is one more: on a large
    // slice the chains run side by side, each still in slice order.
    const bool sideBySide = s.rangeEnd - s.rangeBegin >= kSideBySideSeedFaces;
    double w = 0.0, M[6] = {0, 0, 0, 0, 0, 0};
    auto moment = [&](size_t k) {
        double sum = 0.0;
        ForSlice(s, [&](uint32_t f) {
            const double a = s.faceArea[f];
            const Vec3f n = s.smoothNormals[f];
            switch (k) {
                case 0: sum += a; break;
                case 1: sum += a * n.x * n.x; break;
                case 2: sum += a * n.x * n.y; break;
                case 3: sum += a * n.x * n.z; break;
                case 4: sum += a * n.y * n.y; break;
                case 5: sum += a * n.y * n.z; break;
                default: sum += a * n.z * n.z; break;
            }
        });
        (k == 0 ? w : M[k - 1]) = sum;
    };
    if (sideBySide) {
        vesk_uv::EachChunk(7, moment);
    } else {
        ForSlice(s, [&](uint32_t f) {
            const double a = s.faceArea[f];
            const Vec3f n = s.smoothNormals[f];
            w += a;
            M[0] += a * n.x * n.x;
            M[1] += a * n.x * n.y;
            M[2] += a * n.x * n.z;
            M[3] += a * n.y * n.y;
            M[4] += a * n.y * n.z;
            M[5] += a * n.z * n.z;
        });
    }
    Vec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (w > 1e-20) {
        for (double& m : M) m /= w;
        double values[3];
        EigensolveSym3x3(M, values, axes);
    }
    for (Vec3f& a : axes) a = CanonicalSign(Normalize(a, Vec3f(0.0f, 0.0f, 1.0f)));
    const Vec3f dirs[6] = {axes[2], -axes[2], axes[1], -axes[1], axes[0], -axes[0]};
    s.seeds.clear();
    s.regionNormals.clear();
    const std::vector<Vec3f>& cen = s.pre->poly_centroid;
    // Each axis's best face: a scan in slice order whose ties within 1e-5
    // depend on the faces met before, so each axis is one chain.
    uint32_t bestOf[6];
    auto scan = [&](size_t k) {
        const Vec3f d = dirs[k];
        uint32_t best = kNoId;
        float bestScore = 0.0f;
        ForSlice(s, [&](uint32_t f) {
            const float dot = Dot(s.smoothNormals[f], d);
            if (!(dot > 0.5f)) return;
            const float score = (0.6f + 0.4f * s.faceMinAffinity[f]) * dot;
            if (best == kNoId || score > bestScore + 1e-5f ||
                (std::fabs(score - bestScore) <= 1e-5f && GeomLessPoint(cen[f], cen[best], s.tieEpsilon, f, best))) {
                best = f;
                bestScore = score;
            }
        });
        bestOf[k] = best;
    };
    if (sideBySide) {
        vesk_uv::EachChunk(6, scan);
    } else {
        for (size_t k = 0; k < 6; ++k) scan(k);
    }
    for (const uint32_t best : bestOf) {
        if (best == kNoId || std::find(s.seeds.begin(), s.seeds.end(), best) != s.seeds.end()) continue;
        s.seeds.push_back(best);
        s.regionNormals.push_back(s.smoothNormals[best]);
    }
    if (s.seeds.empty() && s.rangeBegin < s.rangeEnd) {
        const uint32_t f = s.rangeFaces[s.rangeBegin];
        s.seeds.push_back(f);
        s.regionNormals.push_back(s.smoothNormals[f]);
    }
    s.seedCount[size_t(s.currentComponent)] = uint32_t(s.seeds.size());
    return w;
}

bool SplitComponent(ZidarSlice& s) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<Vec3f>& sn = s.smoothNormals;
    const std::vector<float>& gc = s.growthCost;
    // The component's share of the progress: the first fits, the splits
    // (by regions), the last fits, then the merge that follows.
    using vesk_uv::compute::ReportWorkDone;
    using vesk_uv::compute::ScopedWorkSpan;
    // Each assignment's flood moves the bar inside its part.
    const auto assign = [&](double from, double to) {
        const ScopedWorkSpan part(from, to);
        AssignFacesToProxies(s, sn, gc);
    };
    assign(0.0, 0.08);
    for (int i = 0; i < 4; ++i) {
        ReportWorkDone(0.08 * (i + 1));
        if (s.Cancelled()) return false;
        FitProxiesAndSeeds(s, sn);
        ReportWorkDone(0.08 * (i + 1) + 0.02);
        assign(0.08 * (i + 1) + 0.02, 0.08 * (i + 2));
    }
    FitProxiesAndSeeds(s, sn);

    const size_t C0 = s.regionNormals.size();
    // The regions' faces in slice order (a large slice's gathered side by side).
    if (s.rangeEnd - s.rangeBegin >= kSideBySideSeedFaces) {
        MembersByLabelInSlice(s, uint32_t(C0), s.regionFaces);
    } else {
        s.regionFaces.assign(C0, {});
        ForSlice(s, [&](uint32_t f) {
            const int32_t L = s.labels[f];
            if (L >= 0 && size_t(L) < C0) s.regionFaces[size_t(L)].push_back(f);
        });
    }
    std::vector<float> spread(C0);
    for (size_t r = 0; r < C0; ++r)
        spread[r] = ComputeNormalSpread90(s.regionFaces[r], s.regionNormals[r], sn, s.faceArea);

    bool splitAny = false;
    std::optional<SeamStageClock> growClock;
    growClock.emplace("split_grow");
    while (int(s.regionNormals.size()) < s.maxRegions) {
        ReportWorkDone(0.4 + 0.4 * double(s.regionNormals.size()) / double(std::max(s.maxRegions, 1)));
        if (s.Cancelled()) return false;
        int r = -1;
        float best = s.angleThr;
        for (size_t k = 0; k < s.regionNormals.size(); ++k)
            if (s.regionFaces[k].size() > 5 && spread[k] > best) {
                best = spread[k];
                r = int(k);
            }
        if (r < 0) break;
        std::vector<uint32_t>& list = s.regionFaces[size_t(r)];
        uint32_t newSeed = kNoId;
        float bestDev = 0.0f;
        for (uint32_t f : list) {
            const float dev = (0.75f + 0.25f * s.faceMinAffinity[f]) * (1.0f - Dot(sn[f], s.regionNormals[size_t(r)]));
            if (newSeed == kNoId || dev > bestDev) {
                newSeed = f;
                bestDev = dev;
            }
        }
        uint32_t oldSeed = s.seeds[size_t(r)];
        if (oldSeed >= s.F || s.labels[oldSeed] != r) oldSeed = list.front();
        if (newSeed == kNoId || newSeed == oldSeed) {
            spread[size_t(r)] = 0.0f;
            continue;
        }
        const int k = int(s.regionNormals.size());
        s.seeds.push_back(newSeed);
        s.regionNormals.push_back(sn[newSeed]);
        s.regionFaces.emplace_back();
        spread.push_back(0.0f);
        std::vector<uint32_t> old = std::move(s.regionFaces[size_t(r)]);
        s.regionFaces[size_t(r)].clear();
        // A large region's passes over its faces run side by side: each face
        // writes only its own label, and the two lists keep the old order.
        const bool wide = old.size() >= kSideBySideSplitFaces;
        ForOldFaces(old, wide, [&](uint32_t f) { s.labels[f] = -2; });
        for (auto& b : s.buckets) b.clear();
        s.labels[oldSeed] = r;
        s.labels[newSeed] = k;
        int m = kFloodBuckets - 1;
        PushSplitCandidates(s, sn, gc, oldSeed, r, m);
        PushSplitCandidates(s, sn, gc, newSeed, k, m);
        DrainFloodLevels(
            s.buckets, m, [&](uint32_t f) { return s.labels[f] == -2; },
            [&](uint32_t f, int32_t region) { s.labels[f] = region; },
            [&](uint32_t f, int32_t region, auto&& visit) { ForSplitCandidates(s, sn, gc, f, region, visit); },
            [&](uint32_t f) {
                __builtin_prefetch(&s.labels[f]);
                if (!s.floodNormalRows.empty()) __builtin_prefetch(&s.floodNormalRows[f]);
            },
            [](uint64_t) {}, UINT64_MAX, [](const std::vector<uint32_t>&, int32_t, int) {});
        const Vec3f nk = s.regionNormals[size_t(k)], nr = s.regionNormals[size_t(r)];
        ForOldFaces(old, wide, [&](uint32_t f) {
            if (s.labels[f] == -2) s.labels[f] = Dot(sn[f], nk) > Dot(sn[f], nr) ? k : r;
        });
        PartOldFaces(old, wide, [&](uint32_t f) { return s.labels[f] == k; }, s.regionFaces[size_t(k)],
                     s.regionFaces[size_t(r)]);
        RefitProxy(s, sn, r);
        RefitProxy(s, sn, k);
        spread[size_t(r)] = ComputeNormalSpread90(s.regionFaces[size_t(r)], s.regionNormals[size_t(r)], sn, s.faceArea);
        spread[size_t(k)] = ComputeNormalSpread90(s.regionFaces[size_t(k)], s.regionNormals[size_t(k)], sn, s.faceArea);
        splitAny = true;
    }
    growClock.reset();
    ReportWorkDone(0.8);
    if (splitAny) {
        // The last fits over the whole component, each a pass over its faces.
        for (int i = 0; i < 2; ++i) {
            if (s.Cancelled()) return false;
            FitProxiesAndSeeds(s, sn);
            ReportWorkDone(0.8 + 0.03 * (2 * i + 1) / 2.0);
            assign(0.8 + 0.03 * (2 * i + 1) / 2.0, 0.8 + 0.03 * (i + 1));
            ReportWorkDone(0.8 + 0.03 * (i + 1));
        }
        FitProxiesAndSeeds(s, sn);
        ReportWorkDone(0.89);
    }
    s.splitMillis[size_t(s.currentComponent)] = uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    return true;
}

bool MergeAndAssembleComponent(ZidarSlice& s, double compArea, std::vector<Vec3f>& runNormals) {
    const SeamStageClock clock("component_merge");
    for (int pass = 0; pass < 24; ++pass) {
        vesk_uv::compute::ReportWorkDone(0.9 + 0.004 * pass);
        if (s.Cancelled()) return false;
        if (!MergeOnePair(s)) break;
    }
    // A pass that dissolves nothing leaves the slice numbered into pieces
    // with their normals, as the numbering below would leave it again. The
    // first finds each label one piece: the assignment flood takes every
    // face from a neighbour of its own region, and a merged pair meets
    // across an edge.
    bool numbered = false;
    for (int pass = 0; pass < 4 && !numbered; ++pass) numbered = !AbsorbOnce(s, compArea, pass == 0);
    if (!numbered) RelabelPiecesInComponent(s, s.smoothNormals);
    const int32_t offset = int32_t(runNormals.size());
    if (offset != 0) ForSlice(s, [&](uint32_t f) { s.labels[f] += offset; });
    runNormals.insert(runNormals.end(), s.regionNormals.begin(), s.regionNormals.end());
    return true;
}

namespace {

// What a component's partition hands to the run: the normals of its
// regions (its faces labelled 0 .. count-1 until the run numbers them) and
// its split's milliseconds.
struct ComponentRegions {
    std::vector<Vec3f> normals;
    double splitMs = 0.0;
};

// Seeding, splitting and merging of component k of `s` on `slice`. False
// when the cancel flag was seen.
bool PartitionComponent(const ZidarState& s, ZidarSlice& slice, uint32_t k, ComponentRegions& out) {
    const uint32_t b = s.componentOffsets[k], e = s.componentOffsets[k + 1];
    // A small component's passes (a few blocks each, hundreds of them)
    // take less than waking the team for each; beside the working
    // mesh's build they waited for its threads too.
    std::optional<vesk_uv::ScopedOmpWidth> alone;
    if (e - b < kTeamComponentFaces) alone.emplace(1);
    slice.rangeFaces = s.componentFaces.data();
    slice.rangeBegin = b;
    slice.rangeEnd = e;
    slice.currentComponent = int32_t(k);
    const double compArea = SeedComponent(slice);
    const auto tSplit = std::chrono::steady_clock::now();
    if (!SplitComponent(slice)) return false;
    out.splitMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tSplit).count();
    out.normals.clear();
    return MergeAndAssembleComponent(slice, compArea, out.normals);
}

}  // namespace

bool PartitionZidarComponents(ZidarState& s, double& splitMs, bool smallBeside) {
    const uint32_t K = s.componentCount;
    // The team's components in order on this thread; the small ones, each
    // on one thread anyway, on a helper thread beside them. No component
    // reads another's labels or regions, so each gets the regions it gets
    // alone; the run numbers them in component order afterwards. Each
    // component's share of this thread's progress span is its faces.
    std::vector<double> faces(K, 0.0);
    std::vector<uint32_t> team, small;
    for (uint32_t k = 0; k < K; ++k) {
        const uint32_t n = s.componentOffsets[k + 1] - s.componentOffsets[k];
        faces[k] = double(n);
        if (n == 0) continue;
        (n >= kTeamComponentFaces ? team : small).push_back(k);
    }
    vesk_uv::compute::WorkTally tally(faces);
    std::vector<ComponentRegions> regions(K);
    auto partition = [&](ZidarSlice& slice, uint32_t k) {
        if (s.Cancelled()) return false;
        const vesk_uv::compute::ScopedWorkSpan span(tally.Item(k));
        if (!PartitionComponent(s, slice, k, regions[k])) return false;
        tally.Done(k);
        return true;
    };
    auto inOrder = [&](ZidarSlice& slice, const std::vector<uint32_t>& list) {
        for (const uint32_t k : list)
            if (!partition(slice, k)) return false;
        return true;
    };
    bool done = false, beside = false;
    // The team's components (all of them on one thread) on this thread's
    // slice, counted into the run's counters at the end.
    ZidarSlice own(s);
    if (smallBeside && !team.empty() && !small.empty()) {
        // Every face's byte label exists before the two threads write theirs.
        if (s.floodLabels.size() < size_t(s.F)) ResizeFresh(s.floodLabels, s.F);
        ZidarSlice side(s);
        SeamStageTimes* const sink = SeamStageTimesSink();
        SeamStageTimes sideTimes;
        bool teamDone = false, smallDone = false;
        // The helper's components report through their tally items and
        // record their stage times apart, added to this thread's after.
        beside = vesk_uv::RunAlongside(
            1,
            [&] {
                SetSeamStageTimesSink(sink ? &sideTimes : nullptr);
                smallDone = inOrder(side, small);
                SetSeamStageTimesSink(nullptr);
            },
            [&] { teamDone = inOrder(own, team); });
        if (beside) {
            done = teamDone && smallDone;
            s.dissolvedCount += side.dissolvedCount;
            s.sliverCount += side.sliverCount;
            if (sink) sink->ms.insert(sink->ms.end(), sideTimes.ms.begin(), sideTimes.ms.end());
        }
    }
    if (!beside) {
        done = true;
        for (uint32_t k = 0; k < K && done; ++k)
            if (faces[k] > 0.0) done = partition(own, k);
    }
    s.dissolvedCount += own.dissolvedCount;
    s.sliverCount += own.sliverCount;
    if (!done) return false;
    // The run-wide numbering: each component's labels after those of the
    // components before it.
    std::vector<Vec3f> runNormals;
    for (uint32_t k = 0; k < K; ++k) {
        if (faces[k] == 0.0) continue;
        const int32_t offset = int32_t(runNormals.size());
        const uint32_t* slice = s.componentFaces.data() + s.componentOffsets[k];
        const uint32_t n = s.componentOffsets[k + 1] - s.componentOffsets[k];
        if (offset != 0) {
            if (n >= kTeamComponentFaces) ForEachSeamItem(n, [&](int64_t i) { s.labels[slice[i]] += offset; });
            else
                for (uint32_t i = 0; i < n; ++i) s.labels[slice[i]] += offset;
        }
        runNormals.insert(runNormals.end(), regions[k].normals.begin(), regions[k].normals.end());
        splitMs += regions[k].splitMs;
    }
    s.regionNormals.swap(runNormals);
    return true;
}

bool PartitionZidarComponents(ZidarState& s, double& splitMs) {
    return PartitionZidarComponents(s, splitMs, omp_get_max_threads() >= 2);
}

}  // namespace vadura_didaru
