/*
 * Packs boxes into the unit tile in two stages. TryPlaceAtScale lays them all at one common scale,
 * each result at its box's own index; EnlargeIndividually then searches a growth factor for each
 * box, asking FitEnlargedPlacement for a spot, which has Accepts test candidates against the tile,
 * the obstacles and the other boxes. Sizes, obstacles and padding are fixed at construction, while
 * a skyline attempt rewrites the skyline and scratch members, so one placer must not run two of
 * them at the same time.
 */
#include "core/packing/draft_placement.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/packing/placement_grid.h"

namespace vesk_uv::packing {

DraftPlacer::DraftPlacer(std::vector<DraftSize> sizes, std::vector<DraftBox> obstacles, float pad,
                         float halfPadding, bool allowTurns)
    : sizes_(std::move(sizes)),
      obstacles_(std::move(obstacles)),
      pad_(pad),
      halfPadding_(halfPadding),
      usable_(std::max(0.1f, 1.0f - 2.0f * halfPadding)),
      top_(1.0f - halfPadding),
      allowTurns_(allowTurns) {
    // A skyline starts with two breakpoints and gains at most two per box, so 2n + 4 holds it
    // without reallocation. Larger lists go to the shelves, which is why the cap at 1024 costs
    // nothing.
    const size_t cap = std::min<size_t>(1024, 2 * sizes_.size() + 4);
    skyline_.reserve(cap);
    scratch_.reserve(cap);
}

bool DraftPlacer::TryPlaceAtScale(float scale, std::vector<Placement>& placements) {
    placements.resize(sizes_.size());
    return sizes_.size() <= kSkylineMaxBoxes ? PlaceSkyline(scale, placements) : PlaceShelves(scale, placements);
}

bool DraftPlacer::PlaceSkyline(float scale, std::vector<Placement>& placements) {
    const float hp = halfPadding_, top = top_;
    // Each breakpoint gives the height from its x to the next one's x. The last, at the right
    // edge, only closes the profile, so the loops below stop before it.
    skyline_.assign({{hp, hp}, {top, hp}});
    for (size_t r = 0; r < sizes_.size(); ++r) {
        const float w = scale * sizes_[r].width, h = scale * sizes_[r].height;
        float bestScore = 1e30f, bx = 0.0f, by = 0.0f, bw = 0.0f, bh = 0.0f;
        bool found = false, bestTurned = false;
        const int orientations = (allowTurns_ && std::fabs(w - h) > 1e-6f) ? 2 : 1;
        for (int o = 0; o < orientations; ++o) {
            const float ow = o == 0 ? w : h, oh = o == 0 ? h : w;
            if (ow > usable_ + 1e-6f || oh > usable_ + 1e-6f) continue;
            const size_t last = skyline_.size() - 1;
            for (size_t k = 0; k < last; ++k) {
                const float x = skyline_[k].x;
                if (x + ow > top + 1e-6f) continue;
                float y = skyline_[k].h;
                // Heights under the box and under the padding to its right:
                // a box left of an earlier, taller one keeps the gap too.
                for (size_t j = k + 1; j < last && skyline_[j].x < x + ow + pad_ - 1e-7f; ++j)
                    y = std::max(y, skyline_[j].h);
                float t = y + oh;
                // The score is the top edge plus a slight preference for the left: a top of 0.5 at
                // x = 0.8 scores 0.5008 and beats a top of 0.501 at x = 0. Obstacles can only
                // raise t, so a candidate that already scores no better is dropped before they are
                // tested.
                if (t > top + 1e-6f || t + 0.001f * x >= bestScore) continue;
                // Lift above every obstacle the box meets until nothing moves:
                // each obstacle lifts at most once, so this ends.
                bool overlap = true;
                // One pass more than there are obstacles, so that a last pass can find nothing
                // moved and clear the flag, also when the list is empty.
                for (size_t pass = 0; pass <= obstacles_.size() && overlap; ++pass) {
                    overlap = false;
                    for (const DraftBox& ob : obstacles_)
                        if (x < ob.uMax && x + ow > ob.uMin && ob.vMax > y && t > ob.vMin) {
                            y = ob.vMax;
                            t = y + oh;
                            overlap = true;
                        }
                }
                if (overlap || t > top + 1e-6f) continue;
                const float score = t + 0.001f * x;
                if (score < bestScore) {
                    bestScore = score;
                    bx = x; by = y; bw = ow; bh = oh;
                    bestTurned = o == 1;
                    found = true;
                }
            }
        }
        if (!found) return false;
        placements[r] = {bx, by, bw, bh, bestTurned, 1.0f};

        // New skyline: the box's top (plus the padding) from its left edge to
        // its right edge plus the padding, the old profile elsewhere. Strict
        // comparisons keep every old height; breakpoints closer than 1e-7
        // merge into one with the higher of their heights.
        const float S = std::min(bx + bw + pad_, top);
        // The old height at S, read before the rebuild: the segment that contains S may start
        // under the new box and lose its breakpoint. With old breakpoints at 0.1 (height 0.3) and
        // 0.6, a box from 0.1 with S = 0.4 needs a new one at 0.4 with height 0.3.
        float hS = hp;
        for (size_t k = 0; k + 1 < skyline_.size(); ++k)
            if (skyline_[k].x <= S && S < skyline_[k + 1].x) { hS = skyline_[k].h; break; }
        scratch_.clear();
        auto keep = [&](float x, float hgt) {
            if (!scratch_.empty() && std::fabs(scratch_.back().x - x) <= 1e-7f) {
                scratch_.back().h = std::max(scratch_.back().h, hgt);
                return;
            }
            // An equal height just continues the previous segment, so no breakpoint is added.
            if (!scratch_.empty() && std::fabs(scratch_.back().h - hgt) <= 1e-7f) return;
            scratch_.push_back({x, hgt});
        };
        const size_t last = skyline_.size() - 1;
        for (size_t k = 0; k < last; ++k)
            if (skyline_[k].x < bx) keep(skyline_[k].x, skyline_[k].h);
        keep(bx, std::min(by + bh + pad_, top));
        if (S < top) keep(S, hS);
        for (size_t k = 0; k < last; ++k)
            if (skyline_[k].x > S) keep(skyline_[k].x, skyline_[k].h);
        if (!scratch_.empty() && std::fabs(scratch_.back().x - top) <= 1e-7f) scratch_.pop_back();
        // Pushed directly, since keep would drop the closing breakpoint whenever the last segment
        // also has height hp.
        scratch_.push_back({top, hp});
        skyline_.swap(scratch_);
    }
    return true;
}

bool DraftPlacer::PlaceShelves(float scale, std::vector<Placement>& placements) const {
    const float hp = halfPadding_, top = top_;
    float x = hp, y = hp, rowH = 0.0f;
    for (size_t r = 0; r < sizes_.size(); ++r) {
        const float w = scale * sizes_[r].width, h = scale * sizes_[r].height;
        // Turned only where the box would overrun the current row as it lies, judged at the x
        // before any obstacle shifts it.
        const bool turned = allowTurns_ && w > h && x + w > top;
        const float ow = turned ? h : w, oh = turned ? w : h;
        if (ow > usable_ + 1e-6f || oh > usable_ + 1e-6f) return false;
        // Each round settles the box, moves it right, or opens a row at least 1e-4 higher, so the
        // loop ends at the tile's top at the latest.
        for (;;) {
            if (x + ow > top + 1e-6f) {
                x = hp;
                y += std::max(rowH + pad_, 1e-4f);
                rowH = 0.0f;
            }
            if (y + oh > top + 1e-6f) return false;
            float nextX = -1.0f, lowest = top;
            for (const DraftBox& ob : obstacles_)
                if (ob.uMax > x && ob.uMin < x + ow && y < ob.vMax && ob.vMin < y + oh) {
                    // Jumps past the furthest right edge of all obstacles met here; the extra 1e-6
                    // guarantees progress. A value still at -1 means none was met.
                    nextX = std::max(nextX, std::max(x + 1e-6f, ob.uMax + pad_));
                    lowest = std::min(lowest, ob.vMax);
                }
            if (nextX < 0.0f) break;
            if (nextX + ow <= top + 1e-6f) {
                x = nextX;
                continue;
            }
            x = hp;
            // A row that holds boxes is left by its full height. An empty one rises only past the
            // lowest obstacle top: from y = 0.1 with that top at 0.3 and a pad of 0.01, the next
            // row starts at 0.31.
            y += rowH > 0.0f ? std::max(rowH + pad_, 1e-4f) : std::max(lowest - y + pad_, 1e-4f);
            rowH = 0.0f;
        }
        placements[r] = {x, y, ow, oh, turned, 1.0f};
        x += ow + pad_;
        rowH = std::max(rowH, oh);
    }
    return true;
}

// The 1e-6 slack lets boxes that touch the tile edge, an obstacle or the padding limit pass
// despite rounding. Padding is required towards other placements; obstacles are tested at their
// given bounds.
bool DraftPlacer::Accepts(const std::vector<Placement>& placements, size_t index, float u, float v, float W,
                          float H, const PlacementGrid* grid) const {
    const float hp = halfPadding_, top = top_;
    if (u < hp - 1e-6f || v < hp - 1e-6f || u + W > top + 1e-6f || v + H > top + 1e-6f) return false;
    for (const DraftBox& ob : obstacles_)
        if (u < ob.uMax - 1e-6f && u + W > ob.uMin + 1e-6f && v < ob.vMax - 1e-6f && v + H > ob.vMin + 1e-6f)
            return false;
    auto tooClose = [&](size_t q) {
        if (q == index || q >= placements.size()) return false;
        const Placement& o = placements[q];
        return u < o.x + o.width + pad_ - 1e-6f && u + W + pad_ - 1e-6f > o.x && v < o.y + o.height + pad_ - 1e-6f &&
               v + H + pad_ - 1e-6f > o.y;
    };
    if (grid) return !grid->Any(u, v, u + W, v + H, tooClose);
    for (size_t q = 0; q < placements.size(); ++q)
        if (tooClose(q)) return false;
    return true;
}

// Tries a fixed list of positions and takes the first accepted, so false means none of these fits,
// not that the tile has no room. outX and outY are written only on success.
bool DraftPlacer::FitEnlargedPlacement(const std::vector<Placement>& placements, size_t index, float factor,
                                       float& outX, float& outY, const PlacementGrid* grid) const {
    const Placement& p = placements[index];
    const float hp = halfPadding_, top = top_;
    const float W = factor * p.width, H = factor * p.height;
    if (W > usable_ + 1e-6f || H > usable_ + 1e-6f) return false;
    const float maxU = top - W, maxV = top - H;
    if (maxU < hp - 1e-6f || maxV < hp - 1e-6f) return false;
    // maxU may lie up to 1e-6 below hp after the test above, and std::clamp needs its bounds in
    // order, hence the inner max.
    auto clampU = [&](float u) { return std::clamp(u, hp, std::max(hp, maxU)); };
    auto clampV = [&](float v) { return std::clamp(v, hp, std::max(hp, maxV)); };
    const float a = W - p.width, d = H - p.height;
    const float cu = clampU(p.x - a / 2), cv = clampV(p.y - d / 2);
    // Growth about the centre first, then with each corner kept in place. A box 0.2 wide at x =
    // 0.4 with factor 1.5 gains 0.1, so x is tried at 0.35, 0.4 and 0.3.
    const float cands[5][2] = {{cu, cv},
                               {clampU(p.x), clampV(p.y)},
                               {clampU(p.x - a), clampV(p.y)},
                               {clampU(p.x), clampV(p.y - d)},
                               {clampU(p.x - a), clampV(p.y - d)}};
    for (const auto& c : cands)
        if (Accepts(placements, index, c[0], c[1], W, H, grid)) {
            outX = c[0];
            outY = c[1];
            return true;
        }
    static constexpr int kDirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    // The nudges from the centred position step by the growth itself, but by no less than half the
    // padding.
    const float su = std::max(pad_ / 2, a), sv = std::max(pad_ / 2, d);
    for (const auto& dir : kDirs) {
        const float u = clampU(cu + su * dir[0]), v = clampV(cv + sv * dir[1]);
        if (Accepts(placements, index, u, v, W, H, grid)) {
            outX = u;
            outY = v;
            return true;
        }
    }
    return false;
}

void DraftPlacer::EnlargeIndividually(std::vector<Placement>& placements, float maxScale) const {
    if (placements.empty()) return;
    std::vector<size_t> order(placements.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Ordered by the areas before any growth; the index breaks ties, so equal boxes always come in
    // the same order.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const float aa = placements[a].width * placements[a].height, ab = placements[b].width * placements[b].height;
        return aa != ab ? aa < ab : a < b;
    });
    PlacementGrid grid(placements, pad_);
    for (size_t i : order) {
        Placement& p = placements[i];
        if (!(p.width > 1e-6f) || !(p.height > 1e-6f)) continue;
        // With maxScale at 1 or below no factor can pass the 1.005 test further down, and the
        // boxes stay as they are.
        const float hiStart = std::min(2.0f, maxScale);
        float lo = 1.0f, hi = hiStart, factor = 1.0f, fx = p.x, fy = p.y, x = 0, y = 0;
        if (FitEnlargedPlacement(placements, i, hi, x, y, &grid)) {
            factor = hi;
            fx = x;
            fy = y;
        } else {
            // Seven halvings narrow a range of 1 to 2 down to 1/128. fx and fy move together with
            // lo, so they belong to the factor finally used.
            for (int step = 0; step < 7; ++step) {
                const float mid = 0.5f * (lo + hi);
                if (FitEnlargedPlacement(placements, i, mid, x, y, &grid)) {
                    lo = mid;
                    fx = x;
                    fy = y;
                } else {
                    hi = mid;
                }
            }
            factor = lo;
        }
        // A gain of half a percent or less is dropped, and the box then keeps its old position
        // too.
        if (factor > 1.005f) {
            // The grid needs the old box as well as the new one, so it is copied before the edit.
            // Boxes later in the order are tested against the grown one.
            const Placement before = p;
            p.scale = factor;
            p.x = fx;
            p.y = fy;
            p.width *= factor;
            p.height *= factor;
            grid.Move(uint32_t(i), before, p);
        }
    }
}

}  // namespace vesk_uv::packing
