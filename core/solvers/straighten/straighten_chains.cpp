// Smooth edge chains (maximal runs of edges that continue each other within a
// turning limit, joined only where both ends agree) and fan caps (a vertex of
// many triangles whose opposite boundary bends through a smooth arc).

#include <algorithm>

#include "core/solvers/straighten/straighten_internal.h"

namespace uv_ops {

namespace {

// Directions come from the layout when it is usable. For an edge without length there, the x and y
// of the 3D direction stand in, and (1, 0) if that has no length either, so callers always get
// finite numbers to compare.
Vec2d ChainDir(const IslandWorkMesh& m, uint32_t p, uint32_t q) {
    if (m.uvUsable) {
        const Vec2d d = Sub(m.layoutUV[q], m.layoutUV[p]);
        const double l = Len(d);
        if (l > 1e-12) return {d[0] / l, d[1] / l};
    }
    const Vec3d d = Sub(m.positions[q], m.positions[p]);
    const double l = Len(d);
    if (l > 1e-12) return {d[0] / l, d[1] / l};
    return {1.0, 0.0};
}

double AngleDeg(const Vec2d& a, const Vec2d& b) { return AngleBetween(a, b) * kRadToDeg; }

}  // namespace

// Each edge is treated as two directed halves, 2e from a to b and 2e + 1 back, so h ^ 1 reverses
// h. Every half picks its best continuation, only mutual picks are joined, and the joined halves
// are then walked into chains. No edge ends up in two chains.
void ExtractSmoothChains(const IslandWorkMesh& mesh, double maxTurnDegrees, bool guideOnly,
                         std::vector<EdgeChain>& chains) {
    chains.clear();
    const uint32_t E = uint32_t(mesh.edges.size());
    std::vector<uint8_t> eligible(E, 0);
    for (uint32_t e = 0; e < E; ++e) {
        const WorkEdge& w = mesh.edges[e];
        // A guide edge is admitted even where an ordinary edge would not be, such as on a hole, a
        // notch or a cut region.
        eligible[e] = guideOnly ? w.guide
                                : (w.guide || (w.polygonEdge && !w.holeBoundary && !w.notch && !w.inCutRegion));
    }
    auto startOf = [&](uint32_t h) { return (h & 1) ? mesh.edges[h / 2].b : mesh.edges[h / 2].a; };
    auto endOf = [&](uint32_t h) { return (h & 1) ? mesh.edges[h / 2].a : mesh.edges[h / 2].b; };

    std::vector<int64_t> best(2ull * E, -1);
    for (uint32_t e = 0; e < E; ++e) {
        if (!eligible[e]) continue;
        const WorkEdge& cur = mesh.edges[e];
        for (uint32_t dir = 0; dir < 2; ++dir) {
            const uint32_t h = 2 * e + dir, s = startOf(h), w = endOf(h);
            const Vec2d d0 = ChainDir(mesh, s, w);
            const Vec3d a3 = Sub(mesh.positions[w], mesh.positions[s]);
            const double la3 = Len(a3);
            double bestCost = 1e9;
            int64_t succ = -1;
            for (uint32_t c : mesh.vertexEdges[w]) {
                if (c == e || !eligible[c]) continue;
                const WorkEdge& ce = mesh.edges[c];
                const uint32_t f = ce.a == w ? ce.b : ce.a;
                // A second edge leading straight back to the start vertex is no continuation.
                if (f == s) continue;
                const double angle = AngleDeg(d0, ChainDir(mesh, w, f));
                // The limit applies to the bare layout angle; the bonuses below cannot bring a
                // sharper turn back in.
                if (angle > maxTurnDegrees) continue;
                double cost = angle;
                const bool eB = cur.boundary, eK = cur.cutChord, cB = ce.boundary, cK = ce.cutChord;
                // Keeps border and cut runs apart from inner ones. A boundary edge that turns 20
                // degrees onto another boundary edge costs -20, while going straight on into the
                // interior costs 25, so the chain follows the border.
                if (eB) cost += (cB || cK) ? -40.0 : 25.0;
                else if (cB || cK) cost += eK ? -40.0 : 25.0;
                else cost += eK ? 25.0 : -6.0;
                if (cur.crease && ce.crease) cost -= 2.0;
                const Vec3d b3 = Sub(mesh.positions[f], mesh.positions[w]);
                const double lb3 = Len(b3);
                if (la3 > 1e-12 && lb3 > 1e-12) {
                    // Clamped because rounding can push the cosine just past 1, where acos gives
                    // NaN. The 3D bend counts at 15 percent, so 40 degrees add 6.
                    const double d = std::clamp(Dot(a3, b3) / (la3 * lb3), -1.0, 1.0);
                    cost += 0.15 * std::acos(d) * kRadToDeg;
                }
                if (cost < bestCost) {
                    bestCost = cost;
                    succ = ce.a == w ? int64_t(2 * c) : int64_t(2 * c + 1);
                }
            }
            best[h] = succ;
        }
    }
    std::vector<int64_t> next(2ull * E, -1), prev(2ull * E, -1);
    for (uint32_t h = 0; h < 2 * E; ++h) {
        const int64_t t = best[h];
        if (t < 0) continue;
        // The join needs agreement: seen backwards, t must also choose h. This gives each half at
        // most one successor and one predecessor, so chains cannot branch.
        if (best[size_t(t) ^ 1] == int64_t(h ^ 1)) {
            next[h] = t;
            prev[size_t(t)] = h;
        }
    }
    std::vector<uint8_t> visited(E, 0);
    auto walk = [&](uint32_t h0, bool closed) {
        EdgeChain ch;
        int64_t h = h0;
        while (true) {
            const uint32_t e = uint32_t(h) / 2;
            // Visited is kept per edge, not per half, so a chain is not walked a second time from
            // its other end.
            if (visited[e]) break;
            visited[e] = 1;
            if (ch.edges.empty()) ch.vertices.push_back(startOf(uint32_t(h)));
            ch.vertices.push_back(endOf(uint32_t(h)));
            ch.edges.push_back(e);
            h = next[size_t(h)];
            if (h < 0 || h == int64_t(h0)) break;
        }
        if (ch.edges.empty()) return;
        if (closed && ch.vertices.size() >= 2 && ch.vertices.front() == ch.vertices.back()) {
            // Open the loop at its sharpest corner.
            const size_t ne = ch.edges.size();
            double bestA = -1.0;
            size_t k = 0;
            for (size_t j = 0; j < ne; ++j) {
                // Measures the corner at vertex j + 1. The index of c wraps, so with 4 edges and j
                // = 3 the corner lies at the shared first vertex, between the last edge and the
                // first.
                const uint32_t a = ch.vertices[j], b = ch.vertices[j + 1];
                const uint32_t c = ch.vertices[((j + 1) % ne) + 1];
                const double ang = AngleBetween(ChainDir(mesh, a, b), ChainDir(mesh, b, c));
                if (ang > bestA) {
                    bestA = ang;
                    k = (j + 1) % ne;
                }
            }
            if (k > 0) {
                std::vector<uint32_t> vs, es;
                // The loop runs to ne inclusive, so the new first vertex is repeated at the end
                // and the loop stays closed in its vertex list. With k = 0 it already starts at
                // the right corner.
                for (size_t i = 0; i <= ne; ++i) vs.push_back(ch.vertices[(k + i) % ne]);
                for (size_t i = 0; i < ne; ++i) es.push_back(ch.edges[(k + i) % ne]);
                ch.vertices = std::move(vs);
                ch.edges = std::move(es);
            }
        }
        uint32_t creases = 0, bounds = 0;
        for (uint32_t e : ch.edges) {
            const WorkEdge& w = mesh.edges[e];
            ch.length3d += w.length3D;
            ch.length2d += w.lengthUV;
            creases += w.crease;
            bounds += w.boundary;
            ch.hasCutChord = ch.hasCutChord || w.cutChord;
            ch.hasGuideEdge = ch.hasGuideEdge || w.guide;
        }
        ch.creaseFraction = double(creases) / double(ch.edges.size());
        ch.boundaryFraction = double(bounds) / double(ch.edges.size());
        // Only joints inside the chain are summed; for an opened loop its sharpest corner, now at
        // the ends, is not included.
        for (size_t i = 1; i < ch.edges.size(); ++i) {
            const double t = AngleDeg(ChainDir(mesh, ch.vertices[i - 1], ch.vertices[i]),
                                       ChainDir(mesh, ch.vertices[i], ch.vertices[i + 1]));
            ch.turnSum += t;
            ch.turnMax = std::max(ch.turnMax, t);
        }
        chains.push_back(std::move(ch));
    };
    for (uint32_t e = 0; e < E; ++e) {
        if (!eligible[e] || visited[e]) continue;
        // Without a predecessor this half is the start of an open chain. An edge with predecessors
        // on both halves lies mid-chain and is left to be reached from an end.
        if (prev[2 * e] == -1) {
            walk(2 * e, false);
            if (prev[2 * e + 1] == -1 && !visited[e]) walk(2 * e + 1, false);
        } else if (prev[2 * e + 1] == -1) {
            walk(2 * e + 1, false);
        }
    }
    // What is still unvisited has no end anywhere and so belongs to closed loops. This pass must
    // come second, or an open chain could be entered in the middle.
    for (uint32_t e = 0; e < E; ++e)
        if (eligible[e] && !visited[e]) walk(2 * e, true);
}

// For each vertex with more than four triangles, the outer boundary edges opposite it are strung
// together and searched for a steady arc. The vertex found is flagged in apex and the bending
// vertices in rim; flags from several fans add up.
void DetectBoundaryFanCaps(const IslandWorkMesh& mesh, std::vector<uint8_t>& apex, std::vector<uint8_t>& rim) {
    apex.assign(mesh.vertexCount, 0);
    rim.assign(mesh.vertexCount, 0);
    struct Seg {
        uint32_t from, to;
        Vec2d dir;
    };
    std::vector<Seg> segs;
    std::vector<uint8_t> taken;
    std::vector<std::vector<uint32_t>> rims;
    for (uint32_t j = 0; j < mesh.vertexCount; ++j) {
        if (mesh.vertexTriangles[j].size() <= 4) continue;
        segs.clear();
        for (uint32_t ti : mesh.vertexTriangles[j]) {
            const WorkTri& t = mesh.triangles[ti];
            for (int k = 1; k <= 3; ++k) {
                const uint32_t x = t.v[size_t(k - 1)], y = t.v[size_t(k % 3)];
                // Leaves the one side of the triangle that does not touch j.
                if (x == j || y == j) continue;
                const int32_t e = mesh.FindEdge(x, y);
                if (e < 0) continue;
                const WorkEdge& we = mesh.edges[size_t(e)];
                if (!we.boundary || we.holeBoundary) continue;
                const Vec2d d = Sub(mesh.layoutUV[y], mesh.layoutUV[x]);
                const double l = Len(d);
                if (!(l > 1e-12)) continue;
                segs.push_back({x, y, {d[0] / l, d[1] / l}});
            }
        }
        if (segs.size() <= 3) continue;
        taken.assign(segs.size(), 0);
        rims.clear();
        for (size_t s = 0; s < segs.size(); ++s) {
            if (taken[s]) continue;
            taken[s] = 1;
            std::vector<uint32_t> chain{uint32_t(s)};
            while (true) {
                // Segments are joined where one ends and another begins, keeping the corner order
                // of their triangles.
                const uint32_t end = segs[chain.back()].to;
                size_t found = segs.size();
                for (size_t c = 0; c < segs.size(); ++c)
                    if (!taken[c] && segs[c].from == end) {
                        found = c;
                        break;
                    }
                if (found == segs.size()) break;
                taken[found] = 1;
                chain.push_back(uint32_t(found));
            }
            rims.push_back(std::move(chain));
        }
        for (const std::vector<uint32_t>& chain : rims) {
            // An arc needs three turns, which takes at least four segments.
            if (chain.size() <= 3) continue;
            size_t base = 0;
            while (base < chain.size()) {
                size_t cur = base;
                int k = 0;
                double sum = 0.0, sign = 0.0;
                while (cur + 1 < chain.size()) {
                    const double turn = SignedTurn(segs[chain[cur]].dir, segs[chain[cur + 1]].dir) * kRadToDeg;
                    const double mag = std::fabs(turn);
                    const double sg = turn >= 0 ? 1.0 : -1.0;
                    // A run goes on while each turn is between 8 and 48 degrees and bends the same
                    // way as the first. A flatter joint, a sharp corner or a change of direction
                    // ends it.
                    if (mag < 8.0 || mag > 48.0 || (k > 0 && sg != sign)) break;
                    if (k == 0) sign = sg;
                    ++k;
                    sum += mag;
                    ++cur;
                }
                // Four segments with three turns of 20 degrees reach 60 and make a cap; three
                // turns of 15 reach only 45 and do not.
                if (k > 2 && sum > 50.0) {
                    apex[j] = 1;
                    // Marks the joints where the arc bends; the two outermost vertices of the run
                    // stay unmarked.
                    for (size_t r = base; r < cur; ++r) rim[segs[chain[r]].to] = 1;
                }
                if (cur + 1 >= chain.size()) break;
                // The search resumes behind the joint that broke the run, so each step moves
                // forward and the loop ends.
                base = cur + 1;
            }
        }
    }
}

}  // namespace uv_ops
