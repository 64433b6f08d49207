// UV split: cut the UVs open at the selection and pull the separated corners
// a small gap apart.

#include <algorithm>
#include <cmath>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_internal.h"
#include "core/selection/selection_state.h"

using namespace plyra_selection_detail;

// Marks seams according to the element mode, then moves UV corners apart by up to about gap.
// Returns whether seams or UVs were written, and calls FinishUVEdit only in that case.
bool SelectionState::SplitUVSelection(SharedMesh& mesh, float gap) {
    TouchSelection();
    const uint32_t L = mesh.L, V = mesh.V, P = mesh.P, E = mesh.E;
    if (L == 0 || mesh.uvs.size() < uint64_t(L) * 2) return false;
    // The edge branch reads seams by edge index without a size check, so the array must cover E
    // entries first.
    if (mesh.seams.size() < E) mesh.seams.resize(E, 0);
    float* uv = mesh.uvs.data();
    bool changed = false;
    // Yields the half-open corner range of a polygon, or false when it has no offsets or they run
    // backwards. The outputs may be used only after true.
    auto poly_range = [&](uint32_t p, uint32_t& b, uint32_t& e) {
        if (size_t(p) + 1 >= poly_loop_offsets.size()) return false;
        b = poly_loop_offsets[p];
        e = poly_loop_offsets[p + 1];
        return e >= b;
    };

    if (element_mode == SelectionElement::Vertex) {
        for (uint32_t v : GetSelectedVertIndices()) {
            if (v >= V || InLockedObject(mesh, RangeKind::Vert, v)) continue;
            const auto ls = GetVertLoops(v);
            // A vertex with a single corner has nothing to be separated from.
            if (ls.size() <= 1) continue;
            for (uint32_t c : ls) {
                const uint32_t e = c < loop_edge.size() ? loop_edge[c] : kNone;
                if (e < E && !IsEdgeLocked(mesh, e)) {
                    mesh.seams[e] = 1;
                    changed = true;
                }
            }
            for (uint32_t c : ls) {
                if (c >= L || InLockedObject(mesh, RangeKind::Loop, c)) continue;
                const uint32_t p = c < loop_poly.size() ? loop_poly[c] : kNone;
                uint32_t b, en;
                // The centre below needs at least a triangle whose corners all lie inside the UV
                // array.
                if (p >= P || !poly_range(p, b, en) || en - b < 3 || en > L) continue;
                float cu = 0, cv = 0;
                for (uint32_t k = b; k < en; ++k) {
                    cu += uv[size_t(k) * 2];
                    cv += uv[size_t(k) * 2 + 1];
                }
                cu /= float(en - b);
                cv /= float(en - b);
                const float du = cu - uv[size_t(c) * 2], dv = cv - uv[size_t(c) * 2 + 1];
                const float len = std::sqrt(du * du + dv * dv);
                if (len > 1e-5f) {
                    // The corner moves towards its polygon's centre by gap, but at most a quarter
                    // of the way, so small polygons do not collapse. With gap 0.02, a distance of
                    // 0.4 gives 0.02 and a distance of 0.04 gives 0.01.
                    const float step = std::min(0.25f * len, gap);
                    uv[size_t(c) * 2] += du / len * step;
                    uv[size_t(c) * 2 + 1] += dv / len * step;
                } else {
                    // A corner sitting on the centre has no direction to follow, so it gets a
                    // small diagonal nudge instead of a division by almost zero.
                    uv[size_t(c) * 2] += 0.1f * gap;
                    uv[size_t(c) * 2 + 1] += 0.1f * gap;
                }
                changed = true;
            }
        }
    } else if (element_mode == SelectionElement::Edge) {
        std::vector<uint32_t> work;
        for (uint32_t e : GetSelectedEdgeIndices()) {
            if (e >= E || IsEdgeLocked(mesh, e)) continue;
            // The selected edges are all seamed before the first fan is walked. Fans stop at
            // seams, so a later edge left unmarked would let them leak across it.
            mesh.seams[e] = 1;
            work.push_back(e);
            changed = true;
        }
        if (work.empty()) return false;
        // Offsets are collected here and applied at the end, so fan compares unmoved UVs and the
        // order of edges does not matter to it.
        std::vector<float> sum(size_t(L) * 2, 0.0f);
        std::vector<uint32_t> cnt(L, 0);
        std::vector<uint32_t> touched;
        auto next_of = [&](uint32_t l) {
            const uint32_t n = l < loop_next.size() ? loop_next[l] : kNone;
            // A corner without a successor returns itself; the edge then has zero length and is
            // skipped below.
            return n == kNone ? l : n;
        };
        auto vert_of = [&](uint32_t l) { return l < loop_vert.size() ? loop_vert[l] : kNone; };
        // Corners around v reachable from c across unseamed, unlocked edges
        // whose corners' UVs lie within 0.01 of each other.
        auto fan = [&](uint32_t c, uint32_t v, std::vector<uint32_t>& out) {
            out.clear();
            if (v >= V || c >= L) return;
            out.push_back(c);
            for (size_t qi = 0; qi < out.size(); ++qi) {
                const uint32_t f = out[qi];
                // Two edges of the polygon meet at corner f: the one it starts and the one before
                // it, which is found from the polygon range.
                uint32_t cand[2] = {f < loop_edge.size() ? loop_edge[f] : kNone, kNone};
                const uint32_t p = f < loop_poly.size() ? loop_poly[f] : kNone;
                uint32_t b, en;
                if (p < P && poly_range(p, b, en) && en - b >= 3 && f >= b && f < en) {
                    // Steps back with wrap-around. For the range 8 to 12 and f = 8 this gives 8 +
                    // (0 + 4 - 1) % 4 = 11.
                    const uint32_t prev = b + (f - b + (en - b) - 1) % (en - b);
                    cand[1] = prev < loop_edge.size() ? loop_edge[prev] : kNone;
                }
                for (uint32_t e : cand) {
                    if (e >= E || mesh.seams[e] || IsEdgeLocked(mesh, e)) continue;
                    for (uint32_t I : GetEdgeLoops(e)) {
                        uint32_t partner = kNone;
                        // Neighbouring polygons may run along the edge in either direction, so the
                        // corner at v is either this one or its successor.
                        if (vert_of(I) == v) partner = I;
                        else if (vert_of(next_of(I)) == v) partner = next_of(I);
                        if (partner == kNone || partner >= L) continue;
                        if (std::find(out.begin(), out.end(), partner) != out.end()) continue;
                        // Closeness is measured from f, not from the starting corner, so a fan can
                        // drift gradually from where it began.
                        const float du = uv[size_t(partner) * 2] - uv[size_t(f) * 2];
                        const float dv = uv[size_t(partner) * 2 + 1] - uv[size_t(f) * 2 + 1];
                        if (du * du + dv * dv <= 1e-4f) out.push_back(partner);
                    }
                }
            }
        };
        std::vector<uint32_t> fp, fq;
        auto split_at = [&](uint32_t v, uint32_t p, uint32_t q, float nu, float nv) {
            if (v >= V || InLockedObject(mesh, RangeKind::Vert, v) || p >= L || q >= L) return;
            fan(p, v, fp);
            fan(q, v, fq);
            // A shared corner means both sides are still joined around v, as at the inner end of a
            // seam, and pushing them both ways would cancel out. The seam stays marked but this
            // end is not opened.
            for (uint32_t x : fp)
                if (std::find(fq.begin(), fq.end(), x) != fq.end()) return;
            auto add = [&](const std::vector<uint32_t>& f, float s) {
                for (uint32_t c : f) {
                    if (InLockedObject(mesh, RangeKind::Loop, c)) continue;
                    // Each side takes half the gap in opposite directions, so two corners with a
                    // single push end up gap further apart.
                    sum[size_t(c) * 2] += nu * gap * 0.5f * s;
                    sum[size_t(c) * 2 + 1] += nv * gap * 0.5f * s;
                    if (cnt[c]++ == 0) touched.push_back(c);
                }
            };
            add(fp, 1.0f);
            add(fq, -1.0f);
        };
        for (uint32_t e : work) {
            const auto ls = GetEdgeLoops(e);
            if (ls.size() < 2) continue;
            const uint32_t a = ls[0], b = ls[1], na = next_of(a), nb = next_of(b);
            if (a >= L || b >= L || na >= L || nb >= L) continue;
            const float du = uv[size_t(na) * 2] - uv[size_t(a) * 2];
            const float dv = uv[size_t(na) * 2 + 1] - uv[size_t(a) * 2 + 1];
            const float dl = std::sqrt(du * du + dv * dv);
            if (dl <= 1e-6f) continue;
            // Unit perpendicular of the UV edge: an edge from (0,0) to (1,0) gives (0,1).
            float nu = -dv / dl, nv = du / dl;
            const uint32_t pa = a < loop_poly.size() ? loop_poly[a] : kNone;
            uint32_t pb, pe;
            if (pa < P && poly_range(pa, pb, pe) && pe > pb && pe <= L) {
                float cu = 0, cv = 0;
                for (uint32_t k = pb; k < pe; ++k) {
                    cu += uv[size_t(k) * 2];
                    cv += uv[size_t(k) * 2 + 1];
                }
                cu /= float(pe - pb);
                cv /= float(pe - pb);
                const float mu = (uv[size_t(a) * 2] + uv[size_t(na) * 2]) * 0.5f;
                const float mv = (uv[size_t(a) * 2 + 1] + uv[size_t(na) * 2 + 1]) * 0.5f;
                // Flips the perpendicular if it points away from the centre of a's polygon. The
                // positive push then moves that side inwards, whichever way the UVs are wound.
                if (nu * (cu - mu) + nv * (cv - mv) < 0.0f) {
                    nu = -nu;
                    nv = -nv;
                }
            }
            const uint32_t va = vert_of(a), vb = vert_of(b), vna = vert_of(na), vnb = vert_of(nb);
            // Pairs the corners by vertex: here both polygons run the edge in the same direction,
            // in the other branch in opposite ones. If neither fits, nothing moves.
            if (va == vb && vna == vnb) {
                split_at(va, a, b, nu, nv);
                if (vna != va) split_at(vna, na, nb, nu, nv);
            } else if (va == vnb && vna == vb) {
                split_at(va, a, nb, nu, nv);
                if (vna != va) split_at(vna, na, b, nu, nv);
            }
        }
        for (uint32_t c : touched) {
            if (cnt[c] == 0) continue;
            // Averages the pushes of a corner reached from several edges: (0, 0.01) and (0.01, 0)
            // move it by (0.005, 0.005).
            uv[size_t(c) * 2] += sum[size_t(c) * 2] / float(cnt[c]);
            uv[size_t(c) * 2 + 1] += sum[size_t(c) * 2 + 1] / float(cnt[c]);
        }
    } else if (element_mode == SelectionElement::Face || element_mode == SelectionElement::Island) {
        std::vector<uint32_t> split, neighbours;
        for (uint32_t p : GetSelectedPolyIndices()) {
            if (p >= P || InLockedObject(mesh, RangeKind::Poly, p)) continue;
            split.push_back(p);
            uint32_t b, en;
            if (!poly_range(p, b, en)) continue;
            for (uint32_t k = b; k < en; ++k) {
                const uint32_t e = k < loop_edge.size() ? loop_edge[k] : kNone;
                if (e >= E) continue;
                bool border = false;
                // Without a corner list for the edge no neighbour can be found, so it is treated
                // as border.
                if (size_t(e) + 1 >= edge_loop_offsets.size()) {
                    border = true;
                } else {
                    const auto ls = GetEdgeLoops(e);
                    if (ls.size() < 2) border = true;
                    for (uint32_t o : ls) {
                        if (o == k) continue;
                        const uint32_t q = o < loop_poly.size() ? loop_poly[o] : kNone;
                        // A selected polygon across the edge moves along with this one, so the
                        // edge between them stays joined.
                        if (q == kNone || IsPolySelected(q)) continue;
                        border = true;
                        if (q < P) neighbours.push_back(q);
                    }
                }
                // A locked edge gets no seam, though its neighbour still counts towards the
                // direction of the move.
                if (border && !IsEdgeLocked(mesh, e)) {
                    if (!mesh.seams[e]) changed = true;
                    mesh.seams[e] = 1;
                }
            }
        }
        if (split.empty()) return false;
        // A neighbour touching the selection along several edges must weigh only once in the mean.
        std::sort(neighbours.begin(), neighbours.end());
        neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
        // Averages over corners, so polygons with more corners weigh more. With no corners it
        // returns 0 and leaves mu and mv as they were.
        auto mean = [&](const std::vector<uint32_t>& polys, double& mu, double& mv) {
            double su = 0, sv = 0;
            uint64_t n = 0;
            for (uint32_t p : polys) {
                uint32_t b, en;
                if (!poly_range(p, b, en)) continue;
                for (uint32_t k = b; k < en && k < L; ++k) {
                    su += uv[size_t(k) * 2];
                    sv += uv[size_t(k) * 2 + 1];
                    ++n;
                }
            }
            if (n) {
                mu = su / double(n);
                mv = sv / double(n);
            }
            return n;
        };
        double su = 0, sv = 0, nu = 0, nv = 0;
        const uint64_t ns = mean(split, su, sv), nn = mean(neighbours, nu, nv);
        // Fallback offset, used when there are no neighbours or both centres coincide.
        float ou = gap, ov = gap;
        if (ns && nn) {
            const double du = su - nu, dv = sv - nv;
            const double len = std::sqrt(du * du + dv * dv);
            if (len > 1e-6) {
                // Moves away from the neighbours' centre. Centres (0.5, 0.5) and (0.2, 0.1) differ
                // by (0.3, 0.4), length 0.5, so a gap of 0.01 gives (0.006, 0.008).
                ou = float(du / len) * gap;
                ov = float(dv / len) * gap;
            }
        }
        // The unlocked corners all get the same offset, so the selection moves as a whole and
        // keeps its shape.
        for (uint32_t p : split) {
            uint32_t b, en;
            if (!poly_range(p, b, en)) continue;
            for (uint32_t k = b; k < en && k < L; ++k) {
                if (InLockedObject(mesh, RangeKind::Loop, k)) continue;
                uv[size_t(k) * 2] += ou;
                uv[size_t(k) * 2 + 1] += ov;
                changed = true;
            }
        }
    } else {
        return false;
    }
    if (changed) FinishUVEdit(mesh, *this);
    return changed;
}
