// Structure of the OpenGL session's aggregation multigrid, built on the
// GPU from the colour-ordered vertex graph: each coarsening step is one
// or two passes of pairwise matching (structural, ties broken by a hash of
// the two node indices), the graph of the aggregates (sorted and
// deduplicated pairs), a Jones-Plassmann colouring of it and its nodes put
// into colour order. The host reads only counts, colour counters, the map
// and the coarse permutation. Member lists are sorted per row, so a
// rebuild gives the same levels. Only the graph is used, never the matrix
// values: the coarse operators are refreshed per system
// (opengl_session_multigrid.cpp).

#include <algorithm>
#include <vector>

#include "core/compute/compute_cancel.h"
#include "core/compute/gl_session_util.h"
#include "core/compute/opengl_compute_session.h"

namespace vesk_uv::compute {

using namespace gl;

namespace {

constexpr uint32_t kMaxSteps = 10;
// A graph this small is solved by the smoother alone.
constexpr uint32_t kCoarsestNodes = 1024;
// Coarsening goes on down to this size: the one-work-group coarsest solve
// converges within its pass limit only on a few hundred nodes at most, and
// an unconverged coarsest solve leaves the barely constrained modes of a
// system with few pins unreduced.
constexpr uint32_t kCoarseTargetNodes = 128;
constexpr uint32_t kMatchRounds = 3;
// The second pass of a step runs only on graphs still larger than this.
constexpr uint32_t kSecondPassMin = 64;
constexpr uint32_t kCoarseColourRounds = 128;

uint64_t Words(uint64_t n) { return std::max<uint64_t>(n, 1) * 4; }

// A graph on the GPU: n + 1 row offsets and max(E, 1) columns.
struct GpuGraph {
    uint32_t n = 0, E = 0;
    GlBuffer off, col;
    void Release(const GlProcs& p) {
        off.Release(p);
        col.Release(p);
    }
};

struct HierarchyBuild {
    OpenGLComputeSession& s;
    const GlProcs& p;
    uint32_t match = 0, contract = 0, mark = 0, compact = 0, cnodes = 0, sortRows = 0;
    GlBuffer placeholder{}, partner{}, proposal{}, rep{};

    bool Scan(const GlBuffer& in, GlBuffer& out, uint32_t n) {
        return GpuExclusiveScan(p, GlShaderCache::Instance(), s.scratch.scanAux[0], s.scratch.scanAux[1], in, out,
                                n);
    }

    // One pairwise pass: the aggregate of every node and their count.
    bool MatchPairs(const GpuGraph& g, GlBuffer& map, uint32_t& count) {
        const uint32_t n = g.n;
        GlBuffer& scanned = s.scratch.work[0];
        if (n == 0 || !partner.Resize(p, Words(n)) || !proposal.Resize(p, Words(n)) || !rep.Resize(p, Words(n)) ||
            !map.Resize(p, Words(n)) || !Cleared(p, partner, kNoIndex))
            return false;
        auto pass = [&](uint32_t subpass, const GlBuffer& repOrScan) {
            RunPass(p, match, {&g.off, &g.col, &placeholder, &partner, &proposal, &repOrScan, &map},
                    {Uu("u_subpass", subpass), Uu("u_num_nodes", n), Uu("u_has_weights", 0u)}, n);
        };
        for (uint32_t r = 0; r < kMatchRounds; ++r) {
            pass(0, rep);
            pass(1, rep);
        }
        pass(2, rep);
        if (!scanned.Resize(p, Words(n)) || !Scan(rep, scanned, n)) return false;
        uint32_t lastFlag = 0, lastScan = 0;
        if (!ReadWord(p, rep, n - 1, lastFlag) || !ReadWord(p, scanned, n - 1, lastScan)) return false;
        count = lastFlag + lastScan;
        pass(3, scanned);
        return true;
    }

    // The graph of `count` aggregates: one entry per pair of different
    // aggregates joined by a fine entry, ascending in every row.
    bool Contract(const GpuGraph& g, const GlBuffer& map, uint32_t count, GpuGraph& out) {
        GlBuffer* w = s.scratch.work;
        out.n = count;
        out.E = 0;
        if (!out.off.Resize(p, Words(count + 1))) return false;
        if (g.E == 0) return Cleared(p, out.off, 0) && out.col.Resize(p, 4) && Cleared(p, out.col, 0);
        const uint32_t E = g.E;
        if (!w[0].Resize(p, Words(E)) || !w[1].Resize(p, Words(E))) return false;
        RunPass(p, contract, {&g.off, &g.col, &map, &map, &map, &w[0], &w[1], &placeholder},
                {Uu("u_mode", 0u), Uu("u_num_nodes", g.n)}, g.n);
        const uint32_t bits = RadixKeyBits(count);
        if (!GpuRadixSort(p, GlShaderCache::Instance(), s.scratch, w[0], w[1], nullptr, E, bits, bits)) return false;
        if (!w[2].Resize(p, Words(E)) || !w[3].Resize(p, Words(E)) || !w[4].Resize(p, Words(count + 1))) return false;
        RunPass(p, mark, {&w[0], &w[1], &w[2]}, {Uu("u_count", E), Uu("u_use_hi", 1u)}, E);
        if (!Scan(w[2], w[3], E)) return false;
        uint32_t lastFlag = 0, lastScan = 0;
        if (!ReadWord(p, w[2], E - 1, lastFlag) || !ReadWord(p, w[3], E - 1, lastScan)) return false;
        out.E = lastFlag + lastScan;
        if (!Cleared(p, w[4], 0) || !out.col.Resize(p, Words(out.E)) || !w[5].Resize(p, Words(out.E))) return false;
        if (out.E > 0)
            RunPass(p, compact, {&w[0], &w[1], &w[2], &w[3], &w[5], &out.col, &w[4]},
                    {Uu("u_count", E), Uu("u_use_hi", 1u), Uu("u_count_rows", 1u)}, E);
        return Scan(w[4], out.off, count + 1);
    }

    void Release() {
        for (GlBuffer* b : {&placeholder, &partner, &proposal, &rep}) b->Release(p);
    }
};

}  // namespace

bool OpenGLComputeSession::BuildMGHierarchy(const GlProcs& p, int32_t axisMode, bool variant) {
    HierarchyBuild hb{*this, p};
    hb.match = Program(p, "mg_match_pair.comp");
    hb.contract = Program(p, "mg_contract_pairs.comp");
    hb.mark = Program(p, "unique_mark.comp");
    hb.compact = Program(p, "unique_compact.comp");
    hb.cnodes = Program(p, "mg_build_cnodes.comp");
    hb.sortRows = Program(p, "topo_scatter_vtri.comp");
    if (hb.match == 0 || hb.contract == 0 || hb.mark == 0 || hb.compact == 0 || hb.cnodes == 0 || hb.sortRows == 0 ||
        Program(p, "jp_color.comp") == 0 || Program(p, "csr_permute.comp") == 0)
        return false;
    ClearMGLevels(p);
    mgAxisMode = axisMode;
    mgVariant = variant;
    mgStale = false;
    MGLevel l0;
    l0.n = wedgeCount;
    l0.nnz = sysNnz;
    l0.numColors = colorCount;
    l0.colorOffsets = colorOffsets;
    mgLevels.push_back(std::move(l0));
    if (wedgeCount <= kCoarsestNodes) return true;

    // The level-0 graph out of the combined system CSR.
    GpuGraph fine;
    fine.n = wedgeCount;
    fine.E = sysNnz;
    if (!fine.off.Resize(p, Words(fine.n + 1)) || !fine.col.Resize(p, Words(fine.E)) ||
        !hb.placeholder.Resize(p, 16) || !Cleared(p, hb.placeholder, 0)) {
        fine.Release(p);
        hb.Release();
        return false;
    }
    CopyWords(p, SysCsr, fine.off, fine.n + 1);
    CopyWords(p, SysCsr, fine.col, fine.E, 0, uint64_t(fine.n) + 1);

    for (uint32_t step = 0; step < kMaxSteps; ++step) {
        // A cancel leaves no hierarchy: the caller stops its solve, and the
        // next solve builds the levels afresh.
        if (ComputeCancelRequested("compute: coarsening step")) {
            fine.Release(p);
            hb.Release();
            ClearMGLevels(p);
            return false;
        }
        GlBuffer map1, map2, composed, counter, perm, inv;
        GpuGraph g1, g2, next;
        auto release = [&] {
            for (GlBuffer* b : {&map1, &map2, &composed, &counter, &perm, &inv}) b->Release(p);
            g1.Release(p);
            g2.Release(p);
            next.Release(p);
        };
        uint32_t n1 = 0;
        if (!hb.MatchPairs(fine, map1, n1) || n1 == 0 || n1 >= fine.n || !hb.Contract(fine, map1, n1, g1)) {
            release();
            break;
        }
        const GlBuffer* map = &map1;
        GpuGraph* coarse = &g1;
        uint32_t nc = n1, n2 = 0;
        if (n1 > kSecondPassMin && hb.MatchPairs(g1, map2, n2) && n2 > 0 && n2 < n1 && hb.Contract(g1, map2, n2, g2) &&
            composed.Resize(p, Words(fine.n)) && counter.Resize(p, Words(n2)) && Cleared(p, counter, 0)) {
            RunPass(p, hb.contract,
                    {&hb.placeholder, &hb.placeholder, &map1, &map2, &composed, &hb.placeholder, &hb.placeholder,
                     &counter},
                    {Uu("u_mode", 1u), Uu("u_num_nodes", fine.n)}, fine.n);
            map = &composed;
            coarse = &g2;
            nc = n2;
            g1.Release(p);
        }

        // The coarse graph in its own colour order.
        std::vector<uint32_t> colours;
        next.n = nc;
        next.E = coarse->E;
        if (!ColourGraph(p, nc, coarse->off, coarse->col, kCoarseColourRounds, 0x517CC1B7u, colours) ||
            !PermuteByColour(p, nc, coarse->E, coarse->off, coarse->col, perm, inv, next.off, next.col)) {
            release();
            break;
        }
        MGLevel lv;
        lv.n = nc;
        lv.nnz = coarse->E;
        lv.numColors = uint32_t(colours.size() - 1);
        lv.colorOffsets = colours;
        const uint32_t nnz1 = std::max(lv.nnz, 1u);
        bool ok = lv.csr.Resize(p, uint64_t(nc + 1 + nnz1) * 4) && Cleared(p, lv.csr, 0) &&
                  lv.diagA.Resize(p, uint64_t(nnz1 + nc) * 4) && lv.b.Resize(p, Words(nc)) &&
                  lv.z.Resize(p, Words(nc));
        if (ok) {
            CopyWords(p, next.off, lv.csr, nc + 1);
            CopyWords(p, next.col, lv.csr, lv.nnz, nc + 1);
        }

        // Restriction from the finer level: its map renumbered into the
        // coarse colour order, and the member list of every coarse node.
        MGLevel& f = mgLevels.back();
        std::vector<uint32_t> hostMap(fine.n), hostPerm(nc), listOff(size_t(nc) + 1, 0);
        ok = ok && map->Download(p, hostMap.data(), uint64_t(fine.n) * 4) &&
             perm.Download(p, hostPerm.data(), uint64_t(nc) * 4);
        for (uint32_t i = 0; ok && i < fine.n; ++i) {
            if (hostMap[i] >= nc || hostPerm[hostMap[i]] >= nc) {
                ok = false;
                break;
            }
            hostMap[i] = hostPerm[hostMap[i]];
            ++listOff[hostMap[i] + 1];
        }
        for (uint32_t c = 0; ok && c < nc; ++c) listOff[c + 1] += listOff[c];
        ok = ok && f.agg.Resize(p, Words(fine.n)) && staging.UploadTo(p, f.agg, hostMap.data(), uint64_t(fine.n) * 4) &&
             f.cnodesOff.Resize(p, Words(nc + 1)) &&
             staging.UploadTo(p, f.cnodesOff, listOff.data(), uint64_t(nc + 1) * 4) &&
             f.cnodesIdx.Resize(p, Words(fine.n)) && counter.Resize(p, Words(nc + 1)) && Cleared(p, counter, 0);
        if (ok) {
            RunPass(p, hb.cnodes, {&f.agg, &perm, &f.cnodesOff, &counter, &f.cnodesIdx},
                    {Uu("u_num_fine_nodes", fine.n), Uu("u_remap_agg", 0u)}, fine.n);
            RunPass(p, hb.sortRows, {&f.cnodesOff, &f.cnodesIdx, &counter, &counter, &counter, &counter},
                    {Uu("u_mode", 5u), Uu("u_count", nc)}, nc);
        }
        if (!ok) {
            // The levels so far stay usable: the finer level loses the
            // restriction that led to the failed one.
            for (GlBuffer* b : {&lv.csr, &lv.diagA, &lv.b, &lv.z, &f.agg, &f.cnodesOff, &f.cnodesIdx}) b->Release(p);
            release();
            break;
        }
        mgLevels.push_back(std::move(lv));
        fine.Release(p);
        fine.n = next.n;
        fine.E = next.E;
        std::swap(fine.off, next.off);
        std::swap(fine.col, next.col);
        release();
        if (nc <= kCoarseTargetNodes) break;
    }
    fine.Release(p);
    hb.Release();
    return true;
}

}  // namespace vesk_uv::compute
