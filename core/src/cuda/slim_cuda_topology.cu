// Mesh upload (validation, staging, adjacency, colouring, permutation,
// vertex-triangle lists, boundary edges) and the multigrid hierarchy.

#include "core/src/cuda/slim_cuda_topology.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/src/cuda/device_primitives.h"
#include "core/src/cuda/slim_cuda_topology_bodies.h"

namespace slimcuda {

namespace {

template <class T>
T* P(CudaBuffer& b) {
    return b.As<T>();
}

bool SyncSt(dev::Stream st) { return SLIMCUDA_CHECK_AS(dev::StreamSync(st), "cudaStreamSynchronize(st)"); }

bool ReadU32(dev::Stream st, const void* d, uint32_t* h) {
    return SLIMCUDA_CHECK_AS(dev::MemcpyD2H(h, d, sizeof(uint32_t), st),
                             "cudaMemcpyAsync(&remaining, sc.d_rem.ptr, sizeof(uint32_t), cudaMemcpyDeviceToHost, "
                             "stream)") &&
           SyncSt(st);
}

bool ZeroU32(dev::Stream st, void* d, size_t count) {
    return SLIMCUDA_CHECK_AS(dev::Memset(d, 0, count * sizeof(uint32_t), st), "cudaMemsetAsync(d, 0, bytes, stream)");
}

// Fixed ranges for the host worker threads of large uploads: eight equal
// contiguous ranges whatever the machine, summed in range order, so the
// result never depends on the number of hardware threads.
template <class Fn>
void ForEightRanges(uint32_t n, Fn fn) {
    constexpr uint32_t kRanges = 8;
    const unsigned hw = std::thread::hardware_concurrency();
    if (n < 131072 || hw <= 1) {
        for (uint32_t r = 0; r < kRanges; ++r) fn(r, uint64_t(n) * r / kRanges, uint64_t(n) * (r + 1) / kRanges);
        return;
    }
    std::vector<std::thread> workers;
    const unsigned threads = std::min<unsigned>(hw, kRanges);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t]() {
            for (uint32_t r = t; r < kRanges; r += threads)
                fn(r, uint64_t(n) * r / kRanges, uint64_t(n) * (r + 1) / kRanges);
        });
    }
    for (std::thread& w : workers) w.join();
}

bool BuildCsrFromKeys(Session* s, uint32_t num_nodes, uint32_t num_keys, CudaBuffer& keys_in, CudaBuffer& row_ptr,
                      CudaBuffer& col_idx, uint32_t& nnz) {
    TopologyScratch& sc = s->sc;
    dev::Stream st = s->stream;
    if (num_keys == 0) {
        if (!row_ptr.Resize((num_nodes + 1ull) * 4, st) || !ZeroU32(st, row_ptr.ptr, num_nodes + 1ull)) return false;
        nnz = 0;
        return true;
    }
    if (!sc.d_keys_sorted.Resize(num_keys * 8ull, st) || !sc.d_uniq_keys.Resize(num_keys * 8ull, st) ||
        !sc.d_num_runs.Resize(4, st))
        return false;
    auto grow = [s](size_t b) { return GrowCubTemp(s, b); };
    if (!SLIMCUDA_CHECK_AS(dev::SortKeysU64(grow, P<uint64_t>(keys_in), P<uint64_t>(sc.d_keys_sorted), num_keys, st),
                           "cub::DeviceRadixSort::SortKeys(sc.d_cub_tmp.ptr, sort_bytes, d_keys_in, "
                           "sc.d_keys_sorted.As<uint64_t>(), num_keys, 0, 64, stream)"))
        return false;
    if (!SLIMCUDA_CHECK_AS(dev::UniqueU64(grow, P<uint64_t>(sc.d_keys_sorted), P<uint64_t>(sc.d_uniq_keys),
                                          P<uint32_t>(sc.d_num_runs), num_keys, st),
                           "cub::DeviceSelect::Unique(sc.d_cub_tmp.ptr, uniq_bytes, sc.d_keys_sorted.As<uint64_t>(), "
                           "sc.d_uniq_keys.As<uint64_t>(), sc.d_num_runs.As<uint32_t>(), num_keys, stream)"))
        return false;
    uint32_t runs = 0;
    if (!ReadU32(st, sc.d_num_runs.ptr, &runs)) return false;
    nnz = runs;
    if (runs != 0) {
        uint64_t last = 0;
        if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(&last, P<uint64_t>(sc.d_uniq_keys) + (runs - 1), 8, st),
                               "cudaMemcpyAsync(&last_key, sc.d_uniq_keys.As<uint64_t>() + (num_runs - 1), "
                               "sizeof(uint64_t), cudaMemcpyDeviceToHost, stream)") ||
            !SyncSt(st))
            return false;
        if (last == kNone64) nnz = runs - 1;
    }
    if (!row_ptr.Resize((num_nodes + 1ull) * 4, st) || !col_idx.Resize(std::max<uint64_t>(nnz, 1) * 4, st) ||
        !sc.d_row_counts.Resize((num_nodes + 1ull) * 4, st) || !ZeroU32(st, sc.d_row_counts.ptr, num_nodes + 1ull))
        return false;
    dev::Launch(st, nnz, K_CountCSRRowsAndCols{P<uint64_t>(sc.d_uniq_keys), num_nodes, P<uint32_t>(col_idx),
                                               P<uint32_t>(sc.d_row_counts)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return false;
    return ExclusiveScanU32(s, P<uint32_t>(sc.d_row_counts), P<uint32_t>(row_ptr), num_nodes + 1);
}

}  // namespace

void* GrowCubTemp(Session* s, size_t bytes) {
    if (!s->sc.d_cub_tmp.Resize(std::max<size_t>(bytes, 256), s->stream)) return nullptr;
    return s->sc.d_cub_tmp.ptr;
}

bool ExclusiveScanU32(Session* s, const uint32_t* in, uint32_t* out, uint32_t n) {
    auto grow = [s](size_t b) { return GrowCubTemp(s, b); };
    return SLIMCUDA_CHECK_AS(dev::ExclusiveSumU32(grow, in, out, n, s->stream),
                             "cub::DeviceScan::ExclusiveSum(sc.d_cub_tmp.ptr, scan_bytes, d_in, d_out, n, stream)");
}

bool ColorAndPermuteCsr(Session* s, uint32_t n, uint32_t nnz, CudaBuffer& row_ptr, CudaBuffer& col_idx,
                        uint32_t* perm, uint32_t* inv_perm, uint32_t& num_colors, std::vector<uint32_t>& offsets) {
    TopologyScratch& sc = s->sc;
    dev::Stream st = s->stream;
    if (!sc.d_colors.Resize(n * 4ull, st) || !sc.d_cand.Resize(n * 4ull, st) || !sc.d_rem.Resize(8, st)) return false;
    if (!SLIMCUDA_CHECK_AS(dev::Memset(sc.d_colors.ptr, 0xFF, n * 4ull, st),
                           "cudaMemsetAsync(sc.d_colors.ptr, 0xFF, n * sizeof(int), stream)"))
        return false;
    int32_t* colors = P<int32_t>(sc.d_colors);
    auto round = [&](uint32_t seed) {
        dev::Launch(st, n, K_ColoringCandidate{n, P<uint32_t>(row_ptr), P<uint32_t>(col_idx), colors,
                                               P<int32_t>(sc.d_cand), seed});
        dev::Launch(st, n, K_ColoringMinAvailCommit{colors, P<int32_t>(sc.d_cand), P<uint32_t>(sc.d_rem)});
    };
    int rounds = 0;
    for (uint32_t k = 1; k <= 8; ++k) {
        if (k == 8 && !ZeroU32(st, sc.d_rem.ptr, 1)) return false;
        round(k * 0x9E3779B9u);
        ++rounds;
    }
    if (!SLIMCUDA_CHECK_LAUNCH()) return false;
    uint32_t remaining = 0;
    if (!ReadU32(st, sc.d_rem.ptr, &remaining)) return false;
    while (remaining > 0) {
        if (rounds >= 64) {
            // Host fallback: the rest take fresh colours above the largest.
            std::vector<int32_t> h(n);
            if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(h.data(), colors, n * 4ull, st),
                                   "cudaMemcpyAsync(h_colors.data(), sc.d_colors.ptr, n * sizeof(int), "
                                   "cudaMemcpyDeviceToHost, stream)") ||
                !SyncSt(st))
                return false;
            int32_t m = 0;
            for (int32_t c : h) m = std::max(m, c);
            for (int32_t& c : h)
                if (c < 0) c = ++m;
            if (!SLIMCUDA_CHECK_AS(dev::MemcpyH2D(colors, h.data(), n * 4ull, st),
                                   "cudaMemcpyAsync(sc.d_colors.ptr, h_colors.data(), n * sizeof(int), "
                                   "cudaMemcpyHostToDevice, stream)") ||
                !SyncSt(st))
                return false;
            break;
        }
        const int batch = std::min(4, 64 - rounds);
        for (int b = 0; b < batch; ++b) {
            const uint32_t k = uint32_t(rounds + 1);
            if (b == batch - 1 && !ZeroU32(st, sc.d_rem.ptr, 1)) return false;
            round(k * 0x517CC1B7u);
            ++rounds;
        }
        if (!SLIMCUDA_CHECK_LAUNCH() || !ReadU32(st, sc.d_rem.ptr, &remaining)) return false;
    }
    if (!ZeroU32(st, sc.d_rem.ptr, 1)) return false;
    dev::Launch(st, n, K_MaxColor{colors, P<uint32_t>(sc.d_rem)});
    uint32_t maxc = 0;
    if (!SLIMCUDA_CHECK_LAUNCH() || !ReadU32(st, sc.d_rem.ptr, &maxc)) return false;
    num_colors = maxc + 1;
    if (!sc.d_counts.Resize((num_colors + 1ull) * 4, st) || !sc.d_cursors.Resize((num_colors + 1ull) * 4, st) ||
        !ZeroU32(st, sc.d_counts.ptr, num_colors + 1ull))
        return false;
    dev::Launch(st, n, K_CountColors{colors, P<uint32_t>(sc.d_counts)});
    if (!SLIMCUDA_CHECK_LAUNCH() ||
        !ExclusiveScanU32(s, P<uint32_t>(sc.d_counts), P<uint32_t>(sc.d_cursors), num_colors + 1))
        return false;
    offsets.assign(num_colors + 1, 0);
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(offsets.data(), sc.d_cursors.ptr, (num_colors + 1ull) * 4, st),
                           "cudaMemcpyAsync(h_color_offsets.data(), sc.d_cursors.ptr, (num_colors + 1) * "
                           "sizeof(uint32_t), cudaMemcpyDeviceToHost, stream)") ||
        !SyncSt(st))
        return false;
    dev::Launch(st, n, K_BuildColorPerm{colors, P<uint32_t>(sc.d_cursors), perm, inv_perm});
    if (!SLIMCUDA_CHECK_LAUNCH()) return false;
    if (!sc.d_new_len.Resize((n + 1ull) * 4, st) || !sc.d_new_rp.Resize((n + 1ull) * 4, st) ||
        !sc.d_new_cols.Resize(std::max<uint64_t>(nnz, 1) * 4, st) || !ZeroU32(st, sc.d_new_len.ptr, n + 1ull))
        return false;
    dev::Launch(st, n, K_RemapCSRRowLengths{P<uint32_t>(row_ptr), perm, P<uint32_t>(sc.d_new_len)});
    if (!SLIMCUDA_CHECK_LAUNCH() || !ExclusiveScanU32(s, P<uint32_t>(sc.d_new_len), P<uint32_t>(sc.d_new_rp), n + 1))
        return false;
    if (nnz > 0) {
        dev::Launch(st, n,
                    K_RemapCSRColsSorted{P<uint32_t>(row_ptr), P<uint32_t>(col_idx), perm, P<uint32_t>(sc.d_new_rp),
                                         P<uint32_t>(sc.d_new_cols)});
        if (!SLIMCUDA_CHECK_LAUNCH()) return false;
    }
    return SLIMCUDA_CHECK_AS(dev::MemcpyD2D(row_ptr.ptr, sc.d_new_rp.ptr, (n + 1ull) * 4, st),
                             "cudaMemcpyAsync(d_row_ptr, sc.d_new_rp.ptr, (n + 1) * sizeof(uint32_t), "
                             "cudaMemcpyDeviceToDevice, stream)") &&
           (nnz == 0 || SLIMCUDA_CHECK_AS(dev::MemcpyD2D(col_idx.ptr, sc.d_new_cols.ptr, nnz * 4ull, st),
                                          "cudaMemcpyAsync(d_col_idx, sc.d_new_cols.ptr, nnz * sizeof(uint32_t), "
                                          "cudaMemcpyDeviceToDevice, stream)"));
}

bool LayoutSolverArena(Session* s, int dirs) {
    const uint64_t nf = s->nf, nw = s->nw, m = std::max<uint32_t>(s->nnz, 1);
    std::vector<ArenaView> v = {{&s->d_tri_rhs, nf * 32}, {&s->d_tri_stiff, nf * 32}, {&s->d_diag, nw * 16},
                                {&s->d_rhs, nw * 16},     {&s->d_duv, nw * 16},       {&s->d_r, nw * 16},
                                {&s->d_dx, nw * 16}};
    for (int k = 0; k < dirs; ++k) {
        v.push_back({&s->d_fcg_p[k], nw * 16});
        v.push_back({&s->d_fcg_ap[k], nw * 16});
    }
    for (int k = dirs; k < 4; ++k) {
        s->d_fcg_p[k].Release(s->stream);
        s->d_fcg_ap[k].Release(s->stream);
    }
    const std::vector<ArenaView> tail = {{&s->d_offdiag, m * 8},      {&s->d_scalars, 256},
                                         {&s->d_diag_f32, nw * 8},    {&s->d_inv_diag_f32, nw * 8},
                                         {&s->d_r_f32, nw * 8},       {&s->d_z, nw * 8},
                                         {&s->d_offdiag_f32, m * 4},  {&s->d_w_tgu, nw * 4},
                                         {&s->d_w_tgv, nw * 4},       {&s->d_w_lmask, nw}};
    v.insert(v.end(), tail.begin(), tail.end());
    ResetViews(s->SolverViews());
    return CarveArena(s->solver_arena, v, s->stream);
}

// ---- multigrid hierarchy ----------------------------------------------------

void ReleaseMGLevels(Session* s) {
    for (SlimCudaMGLevel& l : s->mg_levels) l.Release(s->stream);
    s->mg_levels.clear();
}

namespace {

struct PairwiseOut {
    uint32_t n_c = 0, nnz_c = 0;
};

// One round of matching and aggregation: agg (n_f) gets every node's
// aggregate, c_rp/c_ci the coarse CSR, c_group the coarse groups, backmap
// the coarse entry of every fine entry.
bool PairwiseAggregate(Session* s, uint32_t n_f, uint32_t nnz_f, const uint32_t* rp, const uint32_t* ci,
                       const float* w, const uint32_t* group, CudaBuffer& agg, CudaBuffer& c_rp, CudaBuffer& c_ci,
                       CudaBuffer& c_group, CudaBuffer& backmap, PairwiseOut& out) {
    TopologyScratch& sc = s->sc;
    dev::Stream st = s->stream;
    if (!sc.d_partner.Resize(n_f * 4ull, st) || !sc.d_proposal.Resize(n_f * 4ull, st) ||
        !sc.d_is_root.Resize((n_f + 1ull) * 4, st) || !sc.d_root_scan.Resize((n_f + 1ull) * 4, st) ||
        !agg.Resize(n_f * 4ull, st) || !sc.d_c_backmap.Resize(n_f * 4ull, st) || !c_group.Resize(n_f * 4ull, st) ||
        !sc.d_rem.Resize(8, st))
        return false;
    if (!SLIMCUDA_CHECK_AS(dev::Memset(sc.d_partner.ptr, 0xFF, n_f * 4ull, st),
                           "cudaMemsetAsync(sc.d_partner.ptr, 0xFF, n_f * sizeof(uint32_t), stream)"))
        return false;
    for (int r = 0; r < 6; ++r) {
        const uint32_t seed = 0x045D9F3Bu * uint32_t(r + 1);
        dev::Launch(st, n_f,
                    K_PairwisePropose{n_f, rp, ci, w, group, P<uint32_t>(sc.d_partner), P<uint32_t>(sc.d_proposal),
                                      seed, r});
        dev::Launch(st, n_f, K_PairwiseHandshake{n_f, P<uint32_t>(sc.d_proposal), P<uint32_t>(sc.d_partner)});
    }
    if (!ZeroU32(st, sc.d_is_root.ptr, n_f + 1ull)) return false;
    dev::Launch(st, n_f, K_MarkPairwiseRoots{n_f, rp, ci, group, P<uint32_t>(sc.d_partner), P<uint32_t>(sc.d_is_root)});
    if (!SLIMCUDA_CHECK_LAUNCH() ||
        !ExclusiveScanU32(s, P<uint32_t>(sc.d_is_root), P<uint32_t>(sc.d_root_scan), n_f + 1))
        return false;
    uint32_t roots = 0;
    if (!ReadU32(st, P<uint32_t>(sc.d_root_scan) + n_f, &roots)) return false;
    if (roots == 0) roots = 1;
    dev::Launch(st, n_f,
                K_AssignPairwiseAggId{P<uint32_t>(sc.d_partner), P<uint32_t>(sc.d_is_root),
                                      P<uint32_t>(sc.d_root_scan), group, P<uint32_t>(sc.d_c_backmap),
                                      P<uint32_t>(c_group)});
    dev::Launch(st, n_f,
                K_AbsorbSingletonsIntoPairs{n_f, rp, ci, w, group, P<uint32_t>(sc.d_partner),
                                            P<uint32_t>(sc.d_is_root), P<uint32_t>(sc.d_c_backmap), P<uint32_t>(agg)});
    if (!SLIMCUDA_CHECK_AS(dev::MemcpyH2D(sc.d_rem.ptr, &roots, 4, st),
                           "cudaMemcpyAsync(sc.d_rem.ptr, &num_agg, sizeof(uint32_t), cudaMemcpyHostToDevice, stream)"))
        return false;
    dev::Launch(st, n_f, K_FixupUnabsorbedSingletons{group, P<uint32_t>(agg), P<uint32_t>(sc.d_rem),
                                                     P<uint32_t>(c_group)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return false;
    uint32_t n_c = 0;
    if (!ReadU32(st, sc.d_rem.ptr, &n_c)) return false;
    if (n_c == 0) n_c = 1;
    out.n_c = n_c;
    if (nnz_f == 0) {
        out.nnz_c = 0;
        return c_rp.Resize((n_c + 1ull) * 4, st) && c_ci.Resize(4, st) && ZeroU32(st, c_rp.ptr, n_c + 1ull);
    }
    if (!sc.d_keys_in.Resize(nnz_f * 8ull, st) || !sc.d_keys_sorted_p.Resize(nnz_f * 8ull, st) ||
        !sc.d_vals_in.Resize(nnz_f * 4ull, st) || !sc.d_vals_sorted.Resize(nnz_f * 4ull, st) ||
        !sc.d_is_new.Resize((nnz_f + 1ull) * 4, st) || !sc.d_edge_scan.Resize((nnz_f + 1ull) * 4, st))
        return false;
    dev::Launch(st, n_f, K_EmitAggEdges{rp, ci, P<uint32_t>(agg), P<uint64_t>(sc.d_keys_in), P<uint32_t>(sc.d_vals_in)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return false;
    auto grow = [s](size_t b) { return GrowCubTemp(s, b); };
    if (!SLIMCUDA_CHECK_AS(dev::SortPairsU64U32(grow, P<uint64_t>(sc.d_keys_in), P<uint64_t>(sc.d_keys_sorted_p),
                                                P<uint32_t>(sc.d_vals_in), P<uint32_t>(sc.d_vals_sorted), nnz_f, st),
                           "cub::DeviceRadixSort::SortPairs( sc.d_cub_tmp.ptr, sort_bytes, sc.d_keys_in.As<uint64_t>(), "
                           "sc.d_keys_sorted_p.As<uint64_t>(), sc.d_vals_in.As<uint32_t>(), "
                           "sc.d_vals_sorted.As<uint32_t>(), nnz_f, 0, 64, stream)"))
        return false;
    if (!ZeroU32(st, P<uint32_t>(sc.d_is_new) + nnz_f, 1)) return false;
    dev::Launch(st, nnz_f, K_FlagNewKeys{P<uint64_t>(sc.d_keys_sorted_p), P<uint32_t>(sc.d_is_new)});
    if (!SLIMCUDA_CHECK_LAUNCH() ||
        !ExclusiveScanU32(s, P<uint32_t>(sc.d_is_new), P<uint32_t>(sc.d_edge_scan), nnz_f + 1))
        return false;
    uint32_t nnz_c = 0;
    if (!ReadU32(st, P<uint32_t>(sc.d_edge_scan) + nnz_f, &nnz_c)) return false;
    out.nnz_c = nnz_c;
    if (!c_rp.Resize((n_c + 1ull) * 4, st) || !c_ci.Resize(std::max<uint64_t>(nnz_c, 1) * 4, st) ||
        !backmap.Resize(nnz_f * 4ull, st) || !sc.d_row_counts.Resize((n_c + 1ull) * 4, st) ||
        !ZeroU32(st, sc.d_row_counts.ptr, n_c + 1ull))
        return false;
    dev::Launch(st, nnz_f,
                K_BuildCoarseEdgesAndBackmap{P<uint64_t>(sc.d_keys_sorted_p), P<uint32_t>(sc.d_vals_sorted),
                                             P<uint32_t>(sc.d_is_new), P<uint32_t>(sc.d_edge_scan), n_c,
                                             P<uint32_t>(backmap), P<uint32_t>(c_ci), P<uint32_t>(sc.d_row_counts)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return false;
    return ExclusiveScanU32(s, P<uint32_t>(sc.d_row_counts), P<uint32_t>(c_rp), n_c + 1);
}

bool LayoutLevelArena(Session* s, SlimCudaMGLevel& l, uint32_t n_below, uint32_t nnz_below) {
    std::vector<ArenaView> v;
    if (nnz_below > 0) v.push_back({&l.d_edge_to_coarse, nnz_below * 4ull});
    const uint64_t n = l.n;
    const std::vector<ArenaView> rest = {{&l.d_offdiag_val, std::max<uint64_t>(l.nnz, 1) * 4},
                                         {&l.d_diag_uv, n * 8},
                                         {&l.d_inv_diag, n * 8},
                                         {&l.d_rhs, n * 8},
                                         {&l.d_sol, n * 8},
                                         {&l.d_res, n * 8},
                                         {&l.d_tmp0, n * 8},
                                         {&l.d_coarse_fine_off, (n + 1) * 4},
                                         {&l.d_coarse_fine, n_below * 4ull},
                                         {&l.d_diag_off, n * 4}};
    v.insert(v.end(), rest.begin(), rest.end());
    return CarveArena(l.lvl_arena, v, s->stream);
}

}  // namespace

bool BuildMG(Session* s, int axisMode, bool pinsAsClass) {
    if (!s->mesh_ready) return false;
    dev::ProfileRange range("SlimCuda_BuildMG");
    ReleaseFcgGraphs(s);
    ReleaseMGLevels(s);
    s->mg_levels.reserve(12);
    TopologyScratch& sc = s->sc;
    dev::Stream st = s->stream;
    const uint32_t nw = s->nw;
    if (!sc.d_group.Resize(nw * 4ull, st)) return false;
    dev::Launch(st, nw, K_BuildMGGroupIds{P<uint32_t>(s->d_w_isl), P<uint8_t>(s->d_w_lmask), axisMode, pinsAsClass,
                                          P<uint32_t>(sc.d_group)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return false;
    const uint32_t g = nw <= 32768 ? 1024u : 512u;

    // The current level: the fine system first, then each new level.
    uint32_t cur_n = nw, cur_nnz = s->nnz;
    const uint32_t* cur_rp = P<uint32_t>(s->d_row_ptr);
    const uint32_t* cur_ci = P<uint32_t>(s->d_col_idx);
    const float* cur_w = P<float>(s->d_offdiag_f32);
    const uint32_t* cur_group = P<uint32_t>(sc.d_group);
    for (int level = 0; level < 12 && cur_n > g; ++level) {
        // Current diagonals in single precision.
        if (!sc.d_tmp_du.Resize(cur_n * 8ull, st)) return false;
        if (level == 0) {
            dev::Launch(st, nw, K_DiagF64ToF32{P<D2>(s->d_diag), P<F2>(sc.d_tmp_du)});
        } else if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2D(sc.d_tmp_du.ptr, s->mg_levels.back().d_diag_uv.ptr, cur_n * 8ull, st),
                                      "cudaMemcpyAsync(sc.d_tmp_du.ptr, prev.d_diag_uv.ptr, n * sizeof(float2), "
                                      "cudaMemcpyDeviceToDevice, st)")) {
            return false;
        }
        PairwiseOut p1;
        if (!PairwiseAggregate(s, cur_n, cur_nnz, cur_rp, cur_ci, cur_w, cur_group, sc.d_to_mid, sc.d_mid_rp,
                               sc.d_mid_ci, sc.d_mid_isl, sc.d_mid_backmap, p1))
            return false;
        SlimCudaMGLevel lvl;
        const uint32_t n_mid = p1.n_c;
        if (n_mid > 256 && uint64_t(n_mid) < uint64_t(cur_n) * 95 / 100) {
            // Second pass over the middle graph with its Galerkin operator.
            if (!sc.d_mid_off.Resize(std::max<uint64_t>(p1.nnz_c, 1) * 4, st) || !sc.d_mid_du.Resize(n_mid * 8ull, st))
                return false;
            if (!SLIMCUDA_CHECK_AS(dev::Memset(sc.d_mid_off.ptr, 0, std::max<uint64_t>(p1.nnz_c, 1) * 4, st),
                                   "cudaMemsetAsync(sc.d_mid_off.ptr, 0, bytes, st)") ||
                !SLIMCUDA_CHECK_AS(dev::Memset(sc.d_mid_du.ptr, 0, n_mid * 8ull, st),
                                   "cudaMemsetAsync(sc.d_mid_du.ptr, 0, bytes, st)"))
                return false;
            {
                dev::Launch(st, cur_n,
                            K_GalerkinCoarsen<F2>{cur_rp, cur_w, P<F2>(sc.d_tmp_du), P<uint32_t>(sc.d_to_mid),
                                                         cur_nnz > 0 ? P<uint32_t>(sc.d_mid_backmap) : nullptr,
                                                         P<float>(sc.d_mid_off), P<F2>(sc.d_mid_du)});
            }
            PairwiseOut p2;
            if (!PairwiseAggregate(s, n_mid, p1.nnz_c, P<uint32_t>(sc.d_mid_rp), P<uint32_t>(sc.d_mid_ci),
                                   P<float>(sc.d_mid_off), P<uint32_t>(sc.d_mid_isl), sc.d_mid_to_coarse, lvl.d_row_ptr,
                                   lvl.d_col_idx, sc.d_coarse_isl, sc.d_pass2_backmap, p2))
                return false;
            lvl.n = p2.n_c;
            lvl.nnz = p2.nnz_c;
            if (!lvl.d_fine_to_coarse.Resize(cur_n * 4ull, st)) return false;
            dev::Launch(st, cur_n, K_ComposeFineToCoarse{P<uint32_t>(sc.d_to_mid), P<uint32_t>(sc.d_mid_to_coarse),
                                                         P<uint32_t>(lvl.d_fine_to_coarse)});
        } else {
            if (n_mid >= cur_n) break;  // no progress: the hierarchy ends here
            lvl.n = n_mid;
            lvl.nnz = p1.nnz_c;
            if (!lvl.d_row_ptr.Resize((lvl.n + 1ull) * 4, st) ||
                !lvl.d_col_idx.Resize(std::max<uint64_t>(lvl.nnz, 1) * 4, st) ||
                !lvl.d_fine_to_coarse.Resize(cur_n * 4ull, st) || !sc.d_coarse_isl.Resize(lvl.n * 4ull, st))
                return false;
            if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2D(lvl.d_row_ptr.ptr, sc.d_mid_rp.ptr, (lvl.n + 1ull) * 4, st),
                                   "cudaMemcpyAsync(c_lvl.d_row_ptr.ptr, sc.d_mid_rp.ptr, (c_lvl.n + 1ULL) * "
                                   "sizeof(uint32_t), cudaMemcpyDeviceToDevice, st)") ||
                !SLIMCUDA_CHECK_AS(
                    dev::MemcpyD2D(lvl.d_col_idx.ptr, sc.d_mid_ci.ptr, std::max<uint64_t>(lvl.nnz, 1) * 4, st),
                    "cudaMemcpyAsync(c_lvl.d_col_idx.ptr, sc.d_mid_ci.ptr, bytes, cudaMemcpyDeviceToDevice, st)") ||
                !SLIMCUDA_CHECK_AS(dev::MemcpyD2D(lvl.d_fine_to_coarse.ptr, sc.d_to_mid.ptr, cur_n * 4ull, st),
                                   "cudaMemcpyAsync(c_lvl.d_fine_to_coarse.ptr, sc.d_to_mid.ptr, bytes, "
                                   "cudaMemcpyDeviceToDevice, st)") ||
                !SLIMCUDA_CHECK_AS(dev::MemcpyD2D(sc.d_coarse_isl.ptr, sc.d_mid_isl.ptr, lvl.n * 4ull, st),
                                   "cudaMemcpyAsync(sc.d_coarse_isl.ptr, sc.d_mid_isl.ptr, bytes, "
                                   "cudaMemcpyDeviceToDevice, st)"))
                return false;
        }
        if (lvl.n > g) {
            if (!sc.d_lvl_perm.Resize(lvl.n * 4ull, st) || !sc.d_lvl_inv_perm.Resize(lvl.n * 4ull, st) ||
                !sc.d_perm_isl.Resize(lvl.n * 4ull, st))
                return false;
            if (!ColorAndPermuteCsr(s, lvl.n, lvl.nnz, lvl.d_row_ptr, lvl.d_col_idx, P<uint32_t>(sc.d_lvl_perm),
                                    P<uint32_t>(sc.d_lvl_inv_perm), lvl.num_colors, lvl.h_color_offsets))
                return false;
            dev::Launch(st, cur_n, K_RemapVecU32{P<uint32_t>(sc.d_lvl_perm), P<uint32_t>(lvl.d_fine_to_coarse)});
            dev::Launch(st, lvl.n, K_GatherPermuteU32{P<uint32_t>(sc.d_lvl_perm), P<uint32_t>(sc.d_coarse_isl),
                                                      P<uint32_t>(sc.d_perm_isl)});
            if (!SLIMCUDA_CHECK_LAUNCH() ||
                !SLIMCUDA_CHECK_AS(dev::MemcpyD2D(sc.d_coarse_isl.ptr, sc.d_perm_isl.ptr, lvl.n * 4ull, st),
                                   "cudaMemcpyAsync(sc.d_coarse_isl.ptr, sc.d_perm_isl.ptr, bytes, "
                                   "cudaMemcpyDeviceToDevice, st)"))
                return false;
        } else {
            lvl.num_colors = 1;
            lvl.h_color_offsets = {0, lvl.n};
        }
        if (!LayoutLevelArena(s, lvl, cur_n, cur_nnz)) {
            lvl.Release(st);
            return false;
        }
        if (cur_nnz > 0)
            dev::Launch(st, cur_n,
                        K_LookupEdgeToCoarseEdge{cur_rp, cur_ci, P<uint32_t>(lvl.d_fine_to_coarse),
                                                 P<uint32_t>(lvl.d_row_ptr), P<uint32_t>(lvl.d_col_idx),
                                                 P<uint32_t>(lvl.d_edge_to_coarse)});
        if (!SLIMCUDA_CHECK_AS(dev::Memset(lvl.d_offdiag_val.ptr, 0, std::max<uint64_t>(lvl.nnz, 1) * 4, st),
                               "cudaMemsetAsync(c_lvl.d_offdiag_val.ptr, 0, bytes, st)") ||
            !SLIMCUDA_CHECK_AS(dev::Memset(lvl.d_diag_uv.ptr, 0, lvl.n * 8ull, st),
                               "cudaMemsetAsync(c_lvl.d_diag_uv.ptr, 0, bytes, st)"))
            return false;
        dev::Launch(st, cur_n,
                    K_GalerkinCoarsen<F2>{cur_rp, cur_w, P<F2>(sc.d_tmp_du), P<uint32_t>(lvl.d_fine_to_coarse),
                                                 cur_nnz > 0 ? P<uint32_t>(lvl.d_edge_to_coarse) : nullptr,
                                                 P<float>(lvl.d_offdiag_val), P<F2>(lvl.d_diag_uv)});
        if (!sc.d_c_cnt.Resize((lvl.n + 1ull) * 4, st) || !sc.d_c_cur.Resize((lvl.n + 1ull) * 4, st) ||
            !ZeroU32(st, sc.d_c_cnt.ptr, lvl.n + 1ull))
            return false;
        dev::Launch(st, cur_n, K_CountCoarseAggregateSizes{P<uint32_t>(lvl.d_fine_to_coarse), P<uint32_t>(sc.d_c_cnt)});
        if (!SLIMCUDA_CHECK_LAUNCH() ||
            !ExclusiveScanU32(s, P<uint32_t>(sc.d_c_cnt), P<uint32_t>(lvl.d_coarse_fine_off), lvl.n + 1) ||
            !SLIMCUDA_CHECK_AS(dev::MemcpyD2D(sc.d_c_cur.ptr, lvl.d_coarse_fine_off.ptr, (lvl.n + 1ull) * 4, st),
                               "cudaMemcpyAsync(sc.d_c_cur.ptr, c_lvl.d_coarse_fine_off.ptr, bytes, "
                               "cudaMemcpyDeviceToDevice, st)"))
            return false;
        dev::Launch(st, cur_n, K_FillCoarseFineLists{P<uint32_t>(lvl.d_fine_to_coarse), P<uint32_t>(sc.d_c_cur),
                                                     P<uint32_t>(lvl.d_coarse_fine)});
        if (!SLIMCUDA_CHECK_LAUNCH() ||
            !SLIMCUDA_CHECK_AS(dev::MemcpyD2D(lvl.d_diag_off.ptr, sc.d_coarse_isl.ptr, lvl.n * 4ull, st),
                               "cudaMemcpyAsync(c_lvl.d_diag_off.ptr, sc.d_coarse_isl.ptr, bytes, "
                               "cudaMemcpyDeviceToDevice, st)") ||
            !SyncSt(st))
            return false;
        s->mg_levels.push_back(std::move(lvl));
        SlimCudaMGLevel& L = s->mg_levels.back();
        cur_n = L.n;
        cur_nnz = L.nnz;
        cur_rp = P<uint32_t>(L.d_row_ptr);
        cur_ci = P<uint32_t>(L.d_col_idx);
        cur_w = P<float>(L.d_offdiag_val);
        cur_group = P<uint32_t>(L.d_diag_off);
    }
    s->constraints_dirty = false;
    s->mg_key = axisMode;
    s->mg_pins_as_class = pinsAsClass;
    return true;
}

}  // namespace slimcuda

using namespace slimcuda;

extern "C" PLYRA_GPU_EXPORT int32_t SlimCuda_UploadMesh(SlimCudaSession session, const ComputeMeshDesc* d) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    dev::ProfileRange range("SlimCuda_UploadAndCSR");
    RegistryFullReset(s);
    if (d == nullptr || d->tri_count < 1 || d->wedge_count <= 2 || !d->tri_v0 || !d->tri_v1 || !d->tri_v2 ||
        !d->tri_ix00 || !d->tri_ix01 || !d->tri_ix11 || !d->tri_area || !d->wedge_u || !d->wedge_v ||
        !d->wedge_island || !d->island_anchor)
        return 0;
    const uint32_t nw = d->wedge_count;
    const uint32_t ni = std::max<uint32_t>(1, d->island_count);
    // Island ids and anchors index per-island and per-vertex device arrays:
    // out-of-range values are refused here, before anything is scattered.
    for (uint32_t i = 0; i < nw; ++i)
        if (d->wedge_island[i] >= ni) return 0;
    for (uint32_t i = 0; i < ni; ++i)
        if (d->island_anchor[i] >= nw) return 0;

    dev::Stream st = s->stream;
    ReleaseFcgGraphs(s);
    ResetViews(s->MeshViews());
    ResetViews(s->SolverViews());
    s->mesh_ready = false;
    s->system_assembled = false;
    s->has_target_pins = false;
    s->assembled_key = -1;
    s->n_bnd_edges = 0;
    s->area_norm = 1.0;
    s->mean_area = 1.0;

    // Host validation: corners in range and pairwise distinct.
    const uint32_t nt = d->tri_count;
    std::vector<uint32_t> kept;
    bool all = true;
    for (uint32_t t = 0; t < nt; ++t) {
        const uint32_t a = d->tri_v0[t], b = d->tri_v1[t], c = d->tri_v2[t];
        const bool ok = a < nw && b < nw && c < nw && a != b && b != c && a != c;
        if (!ok && all) {
            all = false;
            kept.reserve(nt);
            for (uint32_t k = 0; k < t; ++k) kept.push_back(k);
        }
        if (ok && !all) kept.push_back(t);
    }
    const uint32_t nf = all ? nt : uint32_t(kept.size());
    if (nf == 0) return 0;
    auto src = [&](uint32_t i) { return all ? i : kept[i]; };
    s->nf = nf;
    s->nw = nw;
    s->ni = ni;

    const std::vector<ArenaView> mesh = {
        {&s->d_tri_w, nf * 16ull},        {&s->d_tri_invX, nf * 16ull},   {&s->d_tri_area, nf * 4ull},
        {&s->d_uv, nw * 16ull},           {&s->d_w_isl, nw * 4ull},       {&s->d_perm, nw * 4ull},
        {&s->d_inv_perm, nw * 4ull},      {&s->d_row_ptr, (nw + 1ull) * 4}, {&s->d_v_tri_off, (nw + 1ull) * 4},
        {&s->d_v_tri, 3ull * nf * 4},     {&s->d_v_tri_slot, 3ull * nf * 4}, {&s->d_isl_anchor, ni * 4ull},
        {&s->d_isl_total_area, ni * 8ull}, {&s->d_isl_mean_diag, ni * 8ull}, {&s->d_isl_prox_mult, ni * 8ull}};
    if (!CarveArena(s->mesh_arena, mesh, st)) return 0;
    TopologyScratch& sc = s->sc;
    if (!sc.d_u_raw.Resize(nw * 4ull, st) || !sc.d_v_raw.Resize(nw * 4ull, st) || !sc.d_isl_raw.Resize(nw * 4ull, st))
        return 0;

    // Area normalisation over the finite, positive rest areas.
    double part[8] = {};
    uint64_t cnt[8] = {};
    ForEightRanges(nf, [&](uint32_t r, uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
            const float a = d->tri_area[src(uint32_t(i))];
            if (std::isfinite(a) && a > 0.0f) {
                part[r] += double(a);
                ++cnt[r];
            }
        }
    });
    double sum = 0.0;
    uint64_t count = 0;
    for (int r = 0; r < 8; ++r) {
        sum += part[r];
        count += cnt[r];
    }
    double norm = 1.0;
    if (sum > 1e-18 && count != 0) norm = double(float(double(count) / sum));
    if (!std::isfinite(norm) || norm <= 0.0) norm = 1.0;
    s->area_norm = norm;
    s->mean_area = 1.0 / norm;
    const float fnorm = float(norm);

    // Staging: everything at once up to 512 MiB, else array by array.
    const uint64_t tri_bytes = 36ull * nf, vert_bytes = 4ull * (3ull * nw + ni);
    const bool at_once = tri_bytes + vert_bytes <= 536870912ull;
    if (!s->h_stage.Resize(at_once ? tri_bytes + vert_bytes : std::max<uint64_t>(16ull * nf, vert_bytes))) return 0;
    char* stage = s->h_stage.As<char>();
    auto fill_tris = [&](U4* out) {
        ForEightRanges(nf, [&](uint32_t, uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) {
                const uint32_t k = src(uint32_t(i));
                out[i] = U4{d->tri_v0[k], d->tri_v1[k], d->tri_v2[k], 0};
            }
        });
    };
    auto fill_invx = [&](F4* out) {
        ForEightRanges(nf, [&](uint32_t, uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) {
                const uint32_t k = src(uint32_t(i));
                out[i] = F4{d->tri_ix00[k], d->tri_ix01[k], d->tri_ix10 ? d->tri_ix10[k] : 0.0f, d->tri_ix11[k]};
            }
        });
    };
    auto fill_area = [&](float* out) {
        ForEightRanges(nf, [&](uint32_t, uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) {
                const float a = d->tri_area[src(uint32_t(i))];
                out[i] = (std::isfinite(a) && a > 0.0f) ? a * fnorm : 0.0f;
            }
        });
    };
    auto fill_verts = [&](char* out) {
        std::memcpy(out, d->wedge_u, nw * 4ull);
        std::memcpy(out + nw * 4ull, d->wedge_v, nw * 4ull);
        std::memcpy(out + nw * 8ull, d->wedge_island, nw * 4ull);
        std::memcpy(out + nw * 12ull, d->island_anchor, ni * 4ull);
    };
    auto copy = [&](void* dst, const void* from, uint64_t bytes) {
        return SLIMCUDA_CHECK_AS(dev::MemcpyH2D(dst, from, bytes, st),
                                 "cudaMemcpyAsync(s->d_tri_w.ptr, p_tri, tri_batch_bytes, cudaMemcpyHostToDevice, st)");
    };
    auto copy_verts = [&](const char* from) {
        return copy(sc.d_u_raw.ptr, from, nw * 4ull) && copy(sc.d_v_raw.ptr, from + nw * 4ull, nw * 4ull) &&
               copy(sc.d_isl_raw.ptr, from + nw * 8ull, nw * 4ull) &&
               copy(s->d_isl_anchor.ptr, from + nw * 12ull, ni * 4ull);
    };
    if (at_once) {
        fill_tris(reinterpret_cast<U4*>(stage));
        fill_invx(reinterpret_cast<F4*>(stage + 16ull * nf));
        fill_area(reinterpret_cast<float*>(stage + 32ull * nf));
        fill_verts(stage + 36ull * nf);
        if (!copy(s->d_tri_w.ptr, stage, 16ull * nf) || !copy(s->d_tri_invX.ptr, stage + 16ull * nf, 16ull * nf) ||
            !copy(s->d_tri_area.ptr, stage + 32ull * nf, 4ull * nf) || !copy_verts(stage + 36ull * nf) || !SyncSt(st))
            return 0;
    } else {
        fill_tris(reinterpret_cast<U4*>(stage));
        if (!copy(s->d_tri_w.ptr, stage, 16ull * nf) || !SyncSt(st)) return 0;
        fill_invx(reinterpret_cast<F4*>(stage));
        if (!copy(s->d_tri_invX.ptr, stage, 16ull * nf) || !SyncSt(st)) return 0;
        fill_area(reinterpret_cast<float*>(stage));
        if (!copy(s->d_tri_area.ptr, stage, 4ull * nf) || !SyncSt(st)) return 0;
        fill_verts(stage);
        if (!copy_verts(stage) || !SyncSt(st)) return 0;
    }

    // Adjacency from the half-edge keys.
    if (!sc.d_keys_in.Resize(6ull * nf * 8, st)) return 0;
    dev::Launch(st, nf, K_EmitDirectedHalfEdges{P<U4>(s->d_tri_w), P<uint64_t>(sc.d_keys_in)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    uint32_t nnz = 0;
    if (!BuildCsrFromKeys(s, nw, 6 * nf, sc.d_keys_in, s->d_row_ptr, s->d_col_idx, nnz)) return 0;
    s->nnz = nnz;
    sc.d_keys_in.Release(st);
    sc.d_keys_sorted.Release(st);
    sc.d_uniq_keys.Release(st);

    // The slot words hold 16-bit row positions: a vertex with more than
    // 65535 neighbours cannot be addressed and the mesh is refused.
    if (!sc.d_rem.Resize(8, st) || !ZeroU32(st, sc.d_rem.ptr, 1)) return 0;
    dev::Launch(st, nw, K_MaxRowLength{P<uint32_t>(s->d_row_ptr), P<uint32_t>(sc.d_rem)});
    uint32_t max_row = 0;
    if (!SLIMCUDA_CHECK_LAUNCH() || !ReadU32(st, sc.d_rem.ptr, &max_row)) return 0;
    if (max_row > 65535u) return 0;

    if (!ColorAndPermuteCsr(s, nw, nnz, s->d_row_ptr, s->d_col_idx, P<uint32_t>(s->d_perm), P<uint32_t>(s->d_inv_perm),
                            s->num_colors, s->h_color_offsets))
        return 0;
    dev::Launch(st, std::max({nf, nw, ni}),
                K_PermuteTrisAndWedges{nf, nw, ni, P<U4>(s->d_tri_w), P<uint32_t>(s->d_perm), P<float>(sc.d_u_raw),
                                       P<float>(sc.d_v_raw), P<uint32_t>(sc.d_isl_raw), P<D2>(s->d_uv),
                                       P<uint32_t>(s->d_w_isl), P<uint32_t>(s->d_isl_anchor)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    sc.d_u_raw.Release(st);
    sc.d_v_raw.Release(st);
    sc.d_isl_raw.Release(st);

    if (!SLIMCUDA_CHECK_AS(dev::Memset(s->d_isl_total_area.ptr, 0, ni * 8ull, st),
                           "cudaMemsetAsync(s->d_isl_total_area.ptr, 0, ni * sizeof(double), st)"))
        return 0;
    dev::Launch(st, nf, K_FillTriIslAndAccumArea{P<U4>(s->d_tri_w), P<uint32_t>(s->d_w_isl), P<float>(s->d_tri_area), ni,
                                                 P<double>(s->d_isl_total_area)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;

    // Vertex-triangle lists with the CSR slots of the other two corners.
    if (!sc.d_counts.Resize((nw + 1ull) * 4, st) || !sc.d_cursors.Resize((nw + 1ull) * 4, st) ||
        !ZeroU32(st, sc.d_counts.ptr, nw + 1ull))
        return 0;
    dev::Launch(st, nf, K_CountVTriDeg{P<U4>(s->d_tri_w), P<uint32_t>(sc.d_counts)});
    if (!SLIMCUDA_CHECK_LAUNCH() ||
        !ExclusiveScanU32(s, P<uint32_t>(sc.d_counts), P<uint32_t>(s->d_v_tri_off), nw + 1) ||
        !SLIMCUDA_CHECK_AS(dev::MemcpyD2D(sc.d_cursors.ptr, s->d_v_tri_off.ptr, (nw + 1ull) * 4, st),
                           "cudaMemcpyAsync(sc.d_cursors.ptr, s->d_v_tri_off.ptr, (nw + 1) * sizeof(uint32_t), "
                           "cudaMemcpyDeviceToDevice, st)"))
        return 0;
    dev::Launch(st, nf, K_FillVTriAndSlots{P<U4>(s->d_tri_w), P<uint32_t>(s->d_row_ptr), P<uint32_t>(s->d_col_idx),
                                           P<uint32_t>(sc.d_cursors), P<uint32_t>(s->d_v_tri),
                                           P<uint32_t>(s->d_v_tri_slot)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;

    // Boundary edges: count, then write.
    if (!ZeroU32(st, sc.d_rem.ptr, 1)) return 0;
    K_CountBoundaryEdges kb{P<uint32_t>(s->d_row_ptr), P<uint32_t>(s->d_col_idx), P<uint32_t>(s->d_v_tri_off),
                            P<uint32_t>(s->d_v_tri),   P<U4>(s->d_tri_w),         P<uint32_t>(sc.d_rem),
                            nullptr};
    dev::Launch(st, nw, kb);
    uint32_t nb = 0;
    if (!SLIMCUDA_CHECK_LAUNCH() || !ReadU32(st, sc.d_rem.ptr, &nb)) return 0;
    s->n_bnd_edges = nb;
    if (nb != 0) {
        if (!s->d_bnd_edges.Resize(nb * 8ull, st) || !ZeroU32(st, sc.d_rem.ptr, 1)) return 0;
        kb.out = P<U2>(s->d_bnd_edges);
        dev::Launch(st, nw, kb);
        if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    }

    if (!s->h_pinned_scalars.Resize(256)) return 0;
    int dirs = 4;
#if PLYRA_REAL_DEVICE
    size_t freeB = 0, totalB = 0;
    if (cudaMemGetInfo(&freeB, &totalB) == cudaSuccess) {
        if (uint64_t(freeB) < (uint64_t(nw) + 8388608ull) * 64ull) dirs = 2;
    } else {
        (void)cudaGetLastError();
    }
#endif
    if (!LayoutSolverArena(s, dirs)) {
        if (dirs <= 2 || !LayoutSolverArena(s, 2)) return 0;
        dirs = 2;
    }
    s->fcg_dirs = dirs;
    std::vector<double> ones(ni, 1.0);
    if (!SLIMCUDA_CHECK_AS(dev::Memset(s->d_w_lmask.ptr, 0, nw, st), "cudaMemsetAsync(s->d_w_lmask.ptr, 0, nw, st)") ||
        !SLIMCUDA_CHECK_AS(dev::Memset(s->d_w_tgu.ptr, 0, nw * 4ull, st),
                           "cudaMemsetAsync(s->d_w_tgu.ptr, 0, nw * sizeof(float), st)") ||
        !SLIMCUDA_CHECK_AS(dev::Memset(s->d_w_tgv.ptr, 0, nw * 4ull, st),
                           "cudaMemsetAsync(s->d_w_tgv.ptr, 0, nw * sizeof(float), st)") ||
        !SLIMCUDA_CHECK_AS(dev::MemcpyH2D(s->d_isl_prox_mult.ptr, ones.data(), ni * 8ull, st),
                           "cudaMemcpyAsync(s->d_isl_prox_mult.ptr, ones.data(), ni * sizeof(double), "
                           "cudaMemcpyHostToDevice, st)") ||
        !SyncSt(st))
        return 0;
    ReleaseMGLevels(s);
    s->constraints_dirty = true;
    s->system_assembled = false;
    s->has_target_pins = false;
    s->assembled_key = -1;
    s->mg_key = -1;
    s->mg_pins_as_class = false;
    s->mesh_ready = true;
    return 1;
}
