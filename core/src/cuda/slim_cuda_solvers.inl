// The solvers of the GPU library, part of the slim_cuda_kernels unit:
// multigrid-preconditioned flexible CG, the SLIM step, LSCM, mean-value
// Tutte and the island-area rest rescale.

namespace slimcuda {

namespace {

double* Scalars(Session* s) { return P<double>(s->d_scalars); }
const double* Gate(Session* s) { return Scalars(s) + 22; }

// One colour sweep set over a level's rows, the packs in order (backward:
// reversed, the colours of a pack reversed). The fine system is level -1.
struct LevelView {
    uint32_t n;
    const std::vector<uint32_t>* offsets;
    const uint32_t* rp;
    const uint32_t* ci;
    const float* off;
    const F2* diag;
    const F2* invDiag;
};

LevelView FineView(Session* s) {
    return {s->nw, &s->h_color_offsets, P<uint32_t>(s->d_row_ptr), P<uint32_t>(s->d_col_idx),
            P<float>(s->d_offdiag_f32), P<F2>(s->d_diag_f32), P<F2>(s->d_inv_diag_f32)};
}

LevelView LevelViewOf(SlimCudaMGLevel& l) {
    return {l.n, &l.h_color_offsets, P<uint32_t>(l.d_row_ptr), P<uint32_t>(l.d_col_idx), P<float>(l.d_offdiag_val),
            P<F2>(l.d_diag_uv), P<F2>(l.d_inv_diag)};
}

void SweepColor(Session* s, const LevelView& v, uint32_t b, uint32_t e, bool zeroInit, const F2* rhs, F2* x) {
    if (e <= b) return;
    if (zeroInit)
        dev::Launch(s->stream, e - b, K_MCGS_ZeroInitColor0_F32{b, v.invDiag, rhs, x, Gate(s)});
    else
        dev::Launch(s->stream, e - b, K_MCGS_ColorSweep_F32{b, v.rp, v.ci, v.off, v.invDiag, rhs, x, Gate(s)});
}

void Smooth(Session* s, const LevelView& v, bool forward, bool zeroGuess, const F2* rhs, F2* x) {
    const std::vector<host::HostTailPack> packs = host::BuildTailColorPacks(*v.offsets);
    if (forward) {
        for (const host::HostTailPack& hp : packs) {
            const bool zi = zeroGuess && hp.first_color == 0 && hp.pack.begin[0] == 0;
            for (uint32_t c = 0; c < hp.pack.count; ++c)
                SweepColor(s, v, hp.pack.begin[c], hp.pack.end[c], zi && c == 0, rhs, x);
        }
    } else {
        for (size_t p = packs.size(); p-- > 0;)
            for (uint32_t c = packs[p].pack.count; c-- > 0;)
                SweepColor(s, v, packs[p].pack.begin[c], packs[p].pack.end[c], false, rhs, x);
    }
}

void ZeroBeyondFirstColor(Session* s, const LevelView& v, F2* x) {
    const std::vector<uint32_t>& o = *v.offsets;
    const uint32_t c0 = (o.size() >= 2 && o[0] == 0) ? o[1] : 0;
    if (c0 < v.n) dev::Launch(s->stream, v.n - c0, K_ZeroFloat2_F32{c0, x, Gate(s)});
}

void MgSolveLevel(Session* s, size_t l);

void MgLevelCycle(Session* s, size_t l) {
    SlimCudaMGLevel& L = s->mg_levels[l];
    SlimCudaMGLevel& C = s->mg_levels[l + 1];
    const LevelView v = LevelViewOf(L);
    F2* sol = P<F2>(L.d_sol);
    const F2* rhs = P<F2>(L.d_rhs);
    ZeroBeyondFirstColor(s, v, sol);
    Smooth(s, v, true, true, rhs, sol);
    dev::Launch(s->stream, L.n, K_Residual_F32{v.rp, v.ci, v.off, v.diag, rhs, sol, P<F2>(L.d_res), Gate(s)});
    dev::Launch(s->stream, C.n,
                K_RestrictPull_F32{P<uint32_t>(C.d_coarse_fine_off), P<uint32_t>(C.d_coarse_fine), P<F2>(L.d_res),
                                   P<F2>(C.d_rhs), Gate(s)});
    MgSolveLevel(s, l + 1);
    dev::Launch(s->stream, L.n, K_ProlongateAdd_F32{P<uint32_t>(C.d_fine_to_coarse), P<F2>(C.d_sol), sol, Gate(s)});
    Smooth(s, v, false, false, rhs, sol);
}

void MgSolveLevel(Session* s, size_t l) {
    if (l + 1 < s->mg_levels.size()) {
        MgLevelCycle(s, l);
        return;
    }
    SlimCudaMGLevel& L = s->mg_levels[l];
    const LevelView v = LevelViewOf(L);
    if (L.n <= 1024) {
        // r, p and q of the direct solve live in the level's res, tmp0 and
        // the fine scratch (never in use at the coarsest level).
        dev::Launch(s->stream, 1,
                    K_CoarsestSparseJPCG{L.n, 20, v.rp, v.ci, v.off, v.diag, v.invDiag, P<F2>(L.d_rhs), P<F2>(L.d_sol),
                                         P<F2>(s->sc.d_mid_du), Gate(s)},
                    1);
    } else {
        dev::Launch(s->stream, L.n, K_ZeroFloat2_F32{0, P<F2>(L.d_sol), Gate(s)});
        for (int k = 0; k < 20; ++k) {
            dev::Launch(s->stream, L.n,
                        K_CoarseFallbackJacobiStep_F32{v.rp, v.ci, v.off, v.invDiag, P<F2>(L.d_rhs), P<F2>(L.d_sol),
                                                       P<F2>(L.d_tmp0), Gate(s)});
            dev::Launch(s->stream, L.n,
                        K_CoarseFallbackJacobiStep_F32{v.rp, v.ci, v.off, v.invDiag, P<F2>(L.d_rhs), P<F2>(L.d_tmp0),
                                                       P<F2>(L.d_sol), Gate(s)});
        }
    }
}

void MgPrecondition(Session* s) {
    const LevelView f = FineView(s);
    F2* z = P<F2>(s->d_z);
    const F2* r = P<F2>(s->d_r_f32);
    ZeroBeyondFirstColor(s, f, z);
    Smooth(s, f, true, true, r, z);
    if (!s->mg_levels.empty()) {
        SlimCudaMGLevel& L0 = s->mg_levels[0];
        F2* res = P<F2>(s->d_duv);
        dev::Launch(s->stream, s->nw, K_Residual_F32{f.rp, f.ci, f.off, f.diag, r, z, res, Gate(s)});
        dev::Launch(s->stream, L0.n,
                    K_RestrictPull_F32{P<uint32_t>(L0.d_coarse_fine_off), P<uint32_t>(L0.d_coarse_fine), res,
                                       P<F2>(L0.d_rhs), Gate(s)});
        MgSolveLevel(s, 0);
        dev::Launch(s->stream, s->nw, K_ProlongateAdd_F32{P<uint32_t>(L0.d_fine_to_coarse), P<F2>(L0.d_sol), z, Gate(s)});
    }
    Smooth(s, f, false, false, r, z);
}

int FcgWidth(Session* s) { return s->fcg_dirs <= 2 ? 2 : 4; }
int FcgDepth(Session* s) { return std::min(4, std::max(1, s->fcg_dirs)); }

void FcgIteration(Session* s, int axisMode, bool boundaryTerm, uint32_t slot, uint32_t depth) {
    dev::Stream st = s->stream;
    const uint32_t n = s->nw;
    double* sc = Scalars(s);
    const uint32_t width = uint32_t(FcgWidth(s));
    MgPrecondition(s);
    K_FcgOrthogDotsT kd{depth, width, P<F2>(s->d_z), {}, sc};
    K_FcgBuildSearchDirT kb{depth, width, sc, P<F2>(s->d_z), {}, P<D2>(s->d_fcg_p[slot])};
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t kk = k < width && s->d_fcg_p[k].ptr ? k : 0;
        kd.ap[k] = P<D2>(s->d_fcg_ap[kk]);
        kb.p[k] = P<D2>(s->d_fcg_p[kk]);
    }
    dev::Launch(st, n, kd);
    dev::Launch(st, 1, K_FcgComputeBetas_Device{depth, sc}, 32);
    dev::Launch(st, n, kb);
    dev::Launch(st, n,
                K_FusedSpMV_Fine_F64{axisMode, P<uint32_t>(s->d_row_ptr), P<uint32_t>(s->d_col_idx),
                                     P<double>(s->d_offdiag), P<D2>(s->d_diag), P<D2>(s->d_fcg_p[slot]),
                                     P<D2>(s->d_fcg_ap[slot]), sc});
    if (boundaryTerm && s->n_bnd_edges > 0)
        dev::Launch(st, s->n_bnd_edges,
                    K_AddLscmBndCurlSpMV_F64{1.0, P<U2>(s->d_bnd_edges), P<uint8_t>(s->d_w_lmask),
                                             P<D2>(s->d_fcg_p[slot]), P<D2>(s->d_fcg_ap[slot]), sc});
    dev::Launch(st, n, K_DotPair_PAP_PR_F64{P<D2>(s->d_fcg_p[slot]), P<D2>(s->d_fcg_ap[slot]), P<D2>(s->d_r), sc});
    dev::Launch(st, 1, K_FcgComputeAlpha_Device{slot, sc}, 32);
    dev::Launch(st, n,
                K_FcgUpdateXR_AndNorm{sc, P<D2>(s->d_fcg_p[slot]), P<D2>(s->d_fcg_ap[slot]), P<D2>(s->d_dx),
                                      P<D2>(s->d_r), P<F2>(s->d_r_f32)});
    dev::Launch(st, 1, K_FcgCheckTargetStop{sc}, 32);
}

#if PLYRA_REAL_DEVICE
bool CaptureFcgBatch(Session* s, int g, int axisMode, bool boundaryTerm) {
    const int H = FcgDepth(s);
    cudaGraph_t graph = nullptr;
    if (cudaStreamBeginCapture(s->stream, cudaStreamCaptureModeThreadLocal) != cudaSuccess) return false;
    for (int i = 0; i < H; ++i) FcgIteration(s, axisMode, boundaryTerm, uint32_t(i % H), uint32_t(g == 0 ? i : H));
    if (cudaStreamEndCapture(s->stream, &graph) != cudaSuccess || graph == nullptr) {
        (void)cudaGetLastError();
        return false;
    }
    cudaGraphExec_t exec = nullptr;
    const cudaError_t e = cudaGraphInstantiate(&exec, graph, 0);
    (void)cudaGraphDestroy(graph);
    if (e != cudaSuccess) {
        (void)cudaGetLastError();
        return false;
    }
    s->fcg_batch_exec[g] = exec;
    return true;
}
#endif

// Graphs of H iterations, captured once per key. The host launcher has no
// graphs: the solve then launches the same iterations directly.
bool EnsureFcgGraphs(Session* s, int axisMode, bool boundaryTerm) {
#if PLYRA_REAL_DEVICE
    if (s->fcg_batch_exec[0] && s->fcg_batch_exec[1] && s->fcg_graph_axis == axisMode &&
        s->fcg_graph_lscm == boundaryTerm)
        return true;
    ReleaseFcgGraphs(s);
    if (!CaptureFcgBatch(s, 0, axisMode, boundaryTerm) || !CaptureFcgBatch(s, 1, axisMode, boundaryTerm)) {
        ReleaseFcgGraphs(s);
        return false;
    }
    s->fcg_graph_axis = axisMode;
    s->fcg_graph_lscm = boundaryTerm;
    s->graphs_valid = true;
    return true;
#else
    (void)s;
    (void)axisMode;
    (void)boundaryTerm;
    return false;
#endif
}

bool LaunchGraph(Session* s, int g) {
#if PLYRA_REAL_DEVICE
    return SLIMCUDA_CHECK_AS(cudaGraphLaunch(static_cast<cudaGraphExec_t>(s->fcg_batch_exec[g]), s->stream),
                             "cudaGraphLaunch(gx, st)");
#else
    (void)s;
    (void)g;
    return false;
#endif
}

}  // namespace

void ReleaseFcgGraphs(Session* s) {
#if PLYRA_REAL_DEVICE
    for (void*& g : s->fcg_batch_exec)
        if (g != nullptr) (void)cudaGraphExecDestroy(static_cast<cudaGraphExec_t>(g));
#endif
    s->fcg_batch_exec[0] = s->fcg_batch_exec[1] = nullptr;
    s->fcg_graph_axis = -1;
    s->fcg_graph_lscm = false;
    s->graphs_valid = false;
}

bool RecomputeGalerkinLevels(Session* s, bool keepLevelValues) {
    dev::Stream st = s->stream;
    for (size_t l = 0; l < s->mg_levels.size(); ++l) {
        SlimCudaMGLevel& dst = s->mg_levels[l];
        if (!keepLevelValues) {
            if (!SLIMCUDA_CHECK_AS(dev::Memset(dst.d_offdiag_val.ptr, 0, std::max<size_t>(dst.nnz, 1) * 4, st),
                                   "cudaMemsetAsync(dst.d_offdiag_val.ptr, 0, std::max<size_t>(dst.nnz, 1ULL) * "
                                   "sizeof(float), st)") ||
                !SLIMCUDA_CHECK_AS(dev::Memset(dst.d_diag_uv.ptr, 0, dst.n * 8ull, st),
                                   "cudaMemsetAsync(dst.d_diag_uv.ptr, 0, dst.n * sizeof(float2), st)"))
                return false;
            if (l == 0) {
                dev::Launch(st, s->nw,
                            K_GalerkinCoarsen<D2>{P<uint32_t>(s->d_row_ptr), P<float>(s->d_offdiag_f32),
                                                  P<D2>(s->d_diag), P<uint32_t>(dst.d_fine_to_coarse),
                                                  P<uint32_t>(dst.d_edge_to_coarse), P<float>(dst.d_offdiag_val),
                                                  P<F2>(dst.d_diag_uv)});
            } else {
                SlimCudaMGLevel& src = s->mg_levels[l - 1];
                dev::Launch(st, src.n,
                            K_GalerkinCoarsen<F2>{P<uint32_t>(src.d_row_ptr), P<float>(src.d_offdiag_val),
                                                  P<F2>(src.d_diag_uv), P<uint32_t>(dst.d_fine_to_coarse),
                                                  P<uint32_t>(dst.d_edge_to_coarse), P<float>(dst.d_offdiag_val),
                                                  P<F2>(dst.d_diag_uv)});
            }
            if (!SLIMCUDA_CHECK_LAUNCH()) return false;
        }
        dev::Launch(st, dst.n,
                    K_ComputeInvDiags_F32{P<uint32_t>(dst.d_row_ptr), P<float>(dst.d_offdiag_val), P<F2>(dst.d_diag_uv),
                                          P<F2>(dst.d_inv_diag)});
        if (!SLIMCUDA_CHECK_LAUNCH()) return false;
    }
    // The coarsest direct solve keeps r, p, q for up to 1024 rows here.
    return s->sc.d_mid_du.Resize(3ull * 1024 * sizeof(F2), st);
}

bool SolveMgFcg(Session* s, int axisMode, int maxIters, double tol, int* outIters, double* outRelRes,
                bool boundaryTerm, bool fireAndForget) {
    dev::ProfileRange range("SlimCuda_MG_FCG");
    dev::Stream st = s->stream;
    const uint32_t n = s->nw;
    const int H = FcgDepth(s);
    double* d_sc = Scalars(s);
    double* h = s->h_pinned_scalars.As<double>();
    if (fireAndForget && !boundaryTerm && maxIters <= H) {
        if (!SLIMCUDA_CHECK_AS(dev::Memset(d_sc, 0, sizeof(double), st), "cudaMemsetAsync(d_sc, 0, sizeof(double), st)"))
            return false;
        dev::Launch(st, n, K_DotPairs_F64{P<D2>(s->d_r), P<D2>(s->d_r), d_sc, nullptr, nullptr});
        dev::Launch(st, 1, K_FcgInitCtrl_Device{tol * tol, d_sc}, 32);
        if (maxIters == H && EnsureFcgGraphs(s, axisMode, false)) {
            if (!LaunchGraph(s, 0)) return false;
        } else {
            for (int i = 0; i < maxIters; ++i) FcgIteration(s, axisMode, false, uint32_t(i % H), uint32_t(i));
        }
        *outIters = maxIters;
        *outRelRes = 0.0;
        return true;
    }
    if (!SLIMCUDA_CHECK_AS(dev::Memset(d_sc, 0, 8 * sizeof(double), st),
                           "cudaMemsetAsync(s->d_scalars.ptr, 0, 8 * sizeof(double), st)"))
        return false;
    dev::Launch(st, n, K_DotPairs_F64{P<D2>(s->d_r), P<D2>(s->d_r), d_sc, nullptr,
                                      boundaryTerm ? P<F2>(s->d_r_f32) : nullptr});
    double r0 = 0.0;
    if (!SLIMCUDA_CHECK_LAUNCH() ||
        !SLIMCUDA_CHECK_AS(dev::MemcpyD2H(&r0, d_sc, sizeof(double), st),
                           "cudaMemcpyAsync(&r0_n2, s->d_scalars.ptr, sizeof(double), cudaMemcpyDeviceToHost, st)") ||
        !SLIMCUDA_CHECK_AS(dev::StreamSync(st), "cudaStreamSynchronize(st)"))
        return false;
    if (r0 <= 1e-40) {
        *outIters = 0;
        *outRelRes = 0.0;
        return true;
    }
#if !PLYRA_REAL_DEVICE
    Session::FcgTrace& trace = s->fcg_trace;
    ++trace.solves;
#endif
    const double target = tol * tol * r0;
    double cur = r0;
    int reported = 0;
    const bool graphs = maxIters >= H && EnsureFcgGraphs(s, axisMode, boundaryTerm);
    const double h_ctrl[3] = {target, 1.0, 0.0};
    auto resetCtrl = [&](size_t slots) {
        return SLIMCUDA_CHECK_AS(dev::Memset(d_sc, 0, slots * sizeof(double), st),
                                 slots == 21 ? "cudaMemsetAsync(d_sc, 0, 21 * sizeof(double), st)"
                                             : "cudaMemsetAsync(d_sc, 0, 15 * sizeof(double), st)") &&
               SLIMCUDA_CHECK_AS(dev::MemcpyH2D(d_sc + 21, h_ctrl, 3 * sizeof(double), st),
                                 "cudaMemcpyAsync(d_sc + 21, h_ctrl, 3 * sizeof(double), cudaMemcpyHostToDevice, st)");
    };
    if (!resetCtrl(21)) return false;
    int done = 0;
    bool fresh = true, restarted = false;
    while (done < maxIters) {
        if (graphs && done + H <= maxIters) {
            if (!LaunchGraph(s, fresh ? 0 : 1)) return false;
            done += H;
        } else {
            const int e = std::min(done + H, maxIters);
            for (int j = 0; j < e - done; ++j)
                FcgIteration(s, axisMode, boundaryTerm, uint32_t(j % H), uint32_t(fresh ? j : H));
            done = e;
        }
        fresh = false;
        if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(h, d_sc + 12, 4 * sizeof(double), st),
                               "cudaMemcpyAsync(s->h_pinned_scalars.ptr, d_sc + 12, 4 * sizeof(double), "
                               "cudaMemcpyDeviceToHost, st)") ||
            !SLIMCUDA_CHECK_AS(dev::StreamSync(st), "cudaStreamSynchronize(st)"))
            return false;
        cur = h[0];
        const bool stopped = h[2] != 0.0;
        reported = int(std::lround(h[3]));
        if (cur > target && !stopped) {
            restarted = false;
            continue;
        }
        if (!boundaryTerm && done >= maxIters) break;
        if (!SLIMCUDA_CHECK_AS(dev::Memset(d_sc, 0, sizeof(double), st),
                               "cudaMemsetAsync(s->d_scalars.ptr, 0, sizeof(double), st)"))
            return false;
        dev::Launch(st, n,
                    K_RefreshResidual_F64{axisMode, P<uint32_t>(s->d_row_ptr), P<uint32_t>(s->d_col_idx),
                                          P<double>(s->d_offdiag), P<D2>(s->d_diag), P<D2>(s->d_uv), P<D2>(s->d_rhs),
                                          P<D2>(s->d_dx), P<D2>(s->d_r), d_sc,
                                          boundaryTerm ? nullptr : P<F2>(s->d_r_f32)});
        if (boundaryTerm && s->n_bnd_edges > 0) {
            dev::Launch(st, s->n_bnd_edges,
                        K_SubCurlUvPlusDx_F64{P<U2>(s->d_bnd_edges), P<uint8_t>(s->d_w_lmask), P<D2>(s->d_uv),
                                              P<D2>(s->d_dx), P<D2>(s->d_r)});
            if (!SLIMCUDA_CHECK_AS(dev::Memset(d_sc, 0, sizeof(double), st),
                                   "cudaMemsetAsync(s->d_scalars.ptr, 0, sizeof(double), st)"))
                return false;
            dev::Launch(st, n, K_DotPairs_F64{P<D2>(s->d_r), P<D2>(s->d_r), d_sc, nullptr, P<F2>(s->d_r_f32)});
        } else if (boundaryTerm) {
            dev::Launch(st, n, K_DotPairs_F64{P<D2>(s->d_r), P<D2>(s->d_r), nullptr, nullptr, P<F2>(s->d_r_f32)});
        }
        if (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(&cur, d_sc, sizeof(double), st),
                               "cudaMemcpyAsync(&cur_r2, d_sc, sizeof(double), cudaMemcpyDeviceToHost, st)") ||
            !SLIMCUDA_CHECK_AS(dev::StreamSync(st), "cudaStreamSynchronize(st)"))
            return false;
#if !PLYRA_REAL_DEVICE
        ++trace.refreshes;
#endif
        if (cur <= 4.0 * target) break;
        if (stopped) {
            if (restarted) break;
            restarted = true;
        }
        // Restart: the iteration counter in slot 15 keeps counting.
        if (!resetCtrl(15)) return false;
        fresh = true;
#if !PLYRA_REAL_DEVICE
        ++trace.restarts;
#endif
    }
    *outIters = reported;
    *outRelRes = r0 > 1e-30 ? std::sqrt(std::max(cur, 0.0) / r0) : 0.0;
#if !PLYRA_REAL_DEVICE
    trace.last_iters = *outIters;
    trace.last_rel_res = *outRelRes;
#endif
    return true;
}

// ---- island statistics shared by the solves --------------------------------------

namespace {

bool IslandMeanDiag(Session* s) {
    dev::Stream st = s->stream;
    const uint32_t ni = s->ni;
    if (!s->d_a3d.Resize(std::max<uint64_t>(24ull * ni, 512), st)) return false;
    uint32_t* cnt = P<uint32_t>(s->d_a3d);
    if (!SLIMCUDA_CHECK_AS(dev::Memset(s->d_isl_mean_diag.ptr, 0, ni * sizeof(double), st),
                           "cudaMemsetAsync(s->d_isl_mean_diag.ptr, 0, static_cast<size_t>(ni) * sizeof(double), st)") ||
        !SLIMCUDA_CHECK_AS(dev::Memset(cnt, 0, 2ull * ni * sizeof(uint32_t), st),
                           "cudaMemsetAsync(d_cnt_ptr, 0, 2ULL * static_cast<size_t>(ni) * sizeof(unsigned int), st)"))
        return false;
    dev::Launch(st, s->nw,
                K_AccumIslandMeanDiag{ni, P<uint32_t>(s->d_w_isl), P<D2>(s->d_diag), P<double>(s->d_isl_mean_diag), cnt,
                                      P<uint8_t>(s->d_w_lmask), cnt + ni});
    dev::Launch(st, ni, K_FinalizeMeanDiag{cnt, P<double>(s->d_isl_mean_diag)});
    return SLIMCUDA_CHECK_LAUNCH();
}

// Islands that a linear solve would collapse: every island with vertices
// needs at least `need` pinned vertices at distinct positions.
bool EveryIslandPinned(Session* s, const uint8_t* pinned, const double* u, const double* v, int need) {
    const uint32_t nw = s->nw, ni = s->ni;
    dev::Stream st = s->stream;
    uint32_t* d_ids = P<uint32_t>(s->d_duv);
    dev::Launch(st, nw, K_GatherIslandIds{P<uint32_t>(s->d_perm), P<uint32_t>(s->d_w_isl), d_ids});
    std::vector<uint32_t> ids(nw);
    if (!SLIMCUDA_CHECK_LAUNCH() ||
        !SLIMCUDA_CHECK_AS(dev::MemcpyD2H(ids.data(), d_ids, nw * 4ull, st),
                           "cudaMemcpyAsync(h_isl.data(), s->d_duv.ptr, nw * sizeof(uint32_t), cudaMemcpyDeviceToHost, "
                           "st)") ||
        !SyncSt(st))
        return false;
    std::vector<std::vector<std::pair<double, double>>> pins(ni);
    std::vector<char> has(ni, 0);
    for (uint32_t i = 0; i < nw; ++i) {
        if (ids[i] >= ni) continue;
        has[ids[i]] = 1;
        if (pinned[i] != 0 && pins[ids[i]].size() < size_t(need)) {
            const std::pair<double, double> p{u[i], v[i]};
            if (std::find(pins[ids[i]].begin(), pins[ids[i]].end(), p) == pins[ids[i]].end())
                pins[ids[i]].push_back(p);
        }
    }
    for (uint32_t k = 0; k < ni; ++k)
        if (has[k] && pins[k].size() < size_t(need)) return false;
    return true;
}

}  // namespace

int32_t RescaleRestByIslandArea(Session* s) {
    if (s == nullptr || !s->mesh_ready || s->nf == 0 || s->nw == 0 || s->ni == 0) return 0;
    dev::Stream st = s->stream;
    const uint32_t ni = s->ni;
    if (!s->d_a3d.Resize(24ull * ni, st)) return 0;
    double meanArea = s->mean_area;
    if (!std::isfinite(meanArea) || meanArea <= 0.0) meanArea = 1.0;
    double* a3d = P<double>(s->d_a3d);
    if (!SLIMCUDA_CHECK_AS(dev::Memset(a3d, 0, 2ull * ni * sizeof(double), st),
                           "cudaMemsetAsync(d_a3d, 0, 2ULL * ni * sizeof(double), st)"))
        return 0;
    dev::Launch(st, s->nf, K_AccumIsland3dAndUvAreas{s->nw, ni, meanArea, P<U4>(s->d_tri_w), P<float>(s->d_tri_area),
                                                     P<D2>(s->d_uv), a3d, a3d + ni});
    dev::Launch(st, s->nf, K_RescaleRestMetricByIslandArea{ni, P<U4>(s->d_tri_w), a3d, a3d + ni, P<F4>(s->d_tri_invX),
                                                           P<float>(s->d_tri_area)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    ReleaseFcgGraphs(s);
    ReleaseMGLevels(s);
    s->system_assembled = false;
    s->assembled_key = -1;
    RegistryFullReset(s);
    return SyncSt(st) ? 1 : 0;
}

namespace {

int32_t SolveLinear(Session* s, bool tutte, const uint8_t* pinned, const double* u, const double* v, double tolerance,
                    int maxIters) {
    if (!s->mesh_ready || pinned == nullptr || u == nullptr || v == nullptr || s->nw == 0 || s->nf == 0 || s->ni == 0)
        return 0;
    // An island with too few pins would collapse to a point: refused, so
    // the caller takes its other path instead of a silent failure.
    if (!EveryIslandPinned(s, pinned, u, v, tutte ? 3 : 2)) return 0;
    const uint32_t nw = s->nw;
    ComputeConstraintDesc c{};
    c.wedge_count = nw;
    c.pin_flags = pinned;
    if (SlimCuda_UpdateConstraints(s, &c) == 0 || SlimCuda_SyncUVsToGpu_F64(s, u, v, nw, 0) == 0) return 0;
    dev::Stream st = s->stream;
    const host::PinNormalisation norm = host::NormaliseByPins(pinned, u, v, nw);
    if (norm.active())
        dev::Launch(st, nw, K_ScaleShiftUV_F64{norm.scale, -norm.cu * norm.scale, -norm.cv * norm.scale, P<D2>(s->d_uv)});
    if (!tutte) dev::Launch(st, nw, K_InitLscmFreeZero_F64{P<uint8_t>(s->d_w_lmask), P<D2>(s->d_uv)});
    dev::Launch(st, nw,
                K_RowPullAssembleWeights{tutte, P<uint32_t>(s->d_v_tri_off), P<uint32_t>(s->d_v_tri),
                                         P<uint32_t>(s->d_v_tri_slot), P<U4>(s->d_tri_w), P<F4>(s->d_tri_invX),
                                         P<float>(s->d_tri_area), P<uint32_t>(s->d_row_ptr), P<double>(s->d_offdiag),
                                         P<float>(s->d_offdiag_f32), P<D2>(s->d_diag), P<D2>(s->d_rhs)},
                128);
    if (!SLIMCUDA_CHECK_LAUNCH() || !IslandMeanDiag(s)) return 0;
    dev::Launch(st, nw,
                K_EliminatePinnedRowsAndCols{tutte, P<uint8_t>(s->d_w_lmask), P<uint32_t>(s->d_w_isl),
                                             P<double>(s->d_isl_mean_diag), P<uint32_t>(s->d_row_ptr),
                                             P<uint32_t>(s->d_col_idx), P<D2>(s->d_uv), P<double>(s->d_offdiag),
                                             P<float>(s->d_offdiag_f32), P<D2>(s->d_diag), P<D2>(s->d_rhs)});
    const bool bnd = !tutte && s->n_bnd_edges > 0;
    if (bnd)
        dev::Launch(st, s->n_bnd_edges,
                    K_AdjustLscmRhsForPinnedBnd_F64{P<U2>(s->d_bnd_edges), P<uint8_t>(s->d_w_lmask), P<D2>(s->d_uv),
                                                    P<D2>(s->d_rhs)});
    dev::Launch(st, nw,
                K_PrepareInvDiagAndResidual_F64{0, P<uint32_t>(s->d_row_ptr), P<uint32_t>(s->d_col_idx),
                                                P<double>(s->d_offdiag), P<D2>(s->d_diag), P<D2>(s->d_uv),
                                                P<D2>(s->d_rhs), P<F2>(s->d_diag_f32), P<F2>(s->d_inv_diag_f32),
                                                P<D2>(s->d_r), P<D2>(s->d_dx), tutte ? P<F2>(s->d_r_f32) : nullptr});
    if (bnd)
        dev::Launch(st, s->n_bnd_edges,
                    K_AddLscmBndCurlSpMV_F64{-1.0, P<U2>(s->d_bnd_edges), P<uint8_t>(s->d_w_lmask), P<D2>(s->d_uv),
                                             P<D2>(s->d_r), nullptr});
    if (!tutte)
        dev::Launch(st, nw,
                    K_RecomputeMgDiagFromF32Offdiag{P<uint8_t>(s->d_w_lmask), P<D2>(s->d_diag),
                                                    P<uint32_t>(s->d_row_ptr), P<float>(s->d_offdiag_f32),
                                                    P<F2>(s->d_diag_f32), P<F2>(s->d_inv_diag_f32)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    ReleaseFcgGraphs(s);
    ReleaseMGLevels(s);
    if (!BuildMG(s, 0, true) || !RecomputeGalerkinLevels(s, false)) return 0;
    int iters = 0;
    double rel = 0.0;
    const double tol = std::min(std::max(tolerance, 1e-14), 0.01);
    if (!SolveMgFcg(s, 0, std::max(8, maxIters), tol, &iters, &rel, !tutte, false)) return 0;
    dev::Launch(st, nw, K_ApplyMvcDx_F64{P<uint8_t>(s->d_w_lmask), P<D2>(s->d_dx), P<D2>(s->d_uv)});
    if (norm.active()) dev::Launch(st, nw, K_ScaleShiftUV_F64{1.0 / norm.scale, norm.cu, norm.cv, P<D2>(s->d_uv)});
    if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
    return RescaleRestByIslandArea(s);
}

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

template <class T>
T ReadField(const void* rec, size_t off) {
    T v;
    std::memcpy(&v, static_cast<const char*>(rec) + off, sizeof(T));
    return v;
}
template <class T>
void WriteField(void* rec, size_t off, T v) {
    std::memcpy(static_cast<char*>(rec) + off, &v, sizeof(T));
}

}  // namespace

bool EvaluateDistortion(Session* s, float& distortion, uint32_t& flips, double minArea);

}  // namespace slimcuda

extern "C" {

PLYRA_GPU_EXPORT int32_t SlimCuda_SolveLSCM(SlimCudaSession session, const uint8_t* pinned, const double* u,
                                            const double* v, double tolerance, int32_t maxIters) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    return SolveLinear(s, false, pinned, u, v, tolerance, maxIters);
}

PLYRA_GPU_EXPORT int32_t SlimCuda_SolveMvcTutte(SlimCudaSession session, const uint8_t* pinned, const double* u,
                                                const double* v, double tolerance, int32_t maxIters) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    return SolveLinear(s, true, pinned, u, v, tolerance, maxIters);
}

PLYRA_GPU_EXPORT int32_t SlimCuda_SolveSLIM(SlimCudaSession session, const ComputeSlimStepParams* params,
                                            ComputeSlimStepResult* result) {
    if (session == nullptr) return 0;
    Session* s = Sess(session);
    if (!SelectSessionDevice(s)) return 0;
    if (params == nullptr || result == nullptr || !s->mesh_ready) return 0;
    dev::ProfileRange range("SlimCuda_SolveSLIM");
    StallDiagText()[0] = '\0';
    std::memset(result, 0, sizeof(*result));
    const auto t0 = std::chrono::steady_clock::now();
    dev::Stream st = s->stream;

    // Fields by byte offset: the record is shared with other back ends.
    const int32_t iterations = ReadField<int32_t>(params, 0);
    const int32_t axis = ReadField<int32_t>(params, 4);
    const double prox = ReadField<double>(params, 32), gauge = ReadField<double>(params, 40),
                 pinW = ReadField<double>(params, 48);
    const uint8_t flags = ReadField<uint8_t>(params, 122), schedule = ReadField<uint8_t>(params, 123);
    const int32_t offset = ReadField<int32_t>(params, 124);
    const double fixedStep = host::ClampStepSize(ReadField<double>(params, 128));
    const bool interactive = (flags & 1u) != 0;
    const int mode = interactive ? 0 : schedule;
    const bool profile = host::ProfileSwitchOn(plyra::platform::GetEnv("VESK_UV_PROFILE_SLIM"));
    const int fcgIters = host::FcgIterationsFromEnv(plyra::platform::GetEnv("VESK_UV_ARAP_FCG"), s->nw < 65536 ? 16 : 4);
    const double fcgTol = s->nw < 65536 ? 1e-5 : 0.01;

    SlimCudaStepCarry carry = RegistryRead(s);
    if (!carry.initialised && s->nf > 0) {
        carry.eps = 1e-36;
        carry.initialised = true;
        RegistryWrite(s, carry);
    }
    const uint32_t nw = s->nw, nf = s->nf;
    double* sc = Scalars(s);
    int done = 0;
    double iterMs = 0.0;
    uint8_t stall = 0;
    for (int it = 0; it < iterations; ++it) {
        const auto ts = std::chrono::steady_clock::now();
        const bool reuse = s->system_assembled && s->assembled_key == axis && s->mg_key == axis && !s->constraints_dirty;
        int buildA = 0;
        if (reuse) {
            dev::Launch(st, nf, K_ArapLocal_F64{false, P<U4>(s->d_tri_w), P<F4>(s->d_tri_invX), P<float>(s->d_tri_area),
                                                P<D2>(s->d_uv), carry.eps, P<D2>(s->d_tri_rhs), P<D2>(s->d_tri_stiff)});
            dev::Launch(st, nw,
                        K_ArapPullResidual_F64{fcgIters > s->fcg_dirs, axis, pinW, P<uint32_t>(s->d_v_tri_off),
                                               P<uint32_t>(s->d_v_tri), P<U4>(s->d_tri_w), P<D2>(s->d_tri_rhs),
                                               P<uint32_t>(s->d_w_isl), P<double>(s->d_isl_mean_diag),
                                               P<uint32_t>(s->d_row_ptr), P<uint32_t>(s->d_col_idx),
                                               P<double>(s->d_offdiag), P<D2>(s->d_diag), P<D2>(s->d_uv),
                                               P<uint8_t>(s->d_w_lmask), P<float>(s->d_w_tgu), P<float>(s->d_w_tgv),
                                               P<D2>(s->d_rhs), P<D2>(s->d_r), P<D2>(s->d_dx), P<F2>(s->d_r_f32)});
            if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
        } else {
            dev::Launch(st, nf, K_ArapLocal_F64{true, P<U4>(s->d_tri_w), P<F4>(s->d_tri_invX), P<float>(s->d_tri_area),
                                                P<D2>(s->d_uv), carry.eps, P<D2>(s->d_tri_rhs), P<D2>(s->d_tri_stiff)});
            dev::Launch(st, nw,
                        K_RowPullAssembleSystem{P<uint32_t>(s->d_v_tri_off), P<uint32_t>(s->d_v_tri),
                                                P<uint32_t>(s->d_v_tri_slot), P<U4>(s->d_tri_w), P<D2>(s->d_tri_rhs),
                                                P<D2>(s->d_tri_stiff), P<uint32_t>(s->d_row_ptr),
                                                P<double>(s->d_offdiag), P<float>(s->d_offdiag_f32), P<D2>(s->d_diag),
                                                P<D2>(s->d_rhs)},
                        128);
            if (!SLIMCUDA_CHECK_LAUNCH() || !IslandMeanDiag(s)) return 0;
            uint32_t* cnt = P<uint32_t>(s->d_a3d);
            dev::Launch(st, nw,
                        K_InjectArapAnchorsAndPrepareResidual_F64{
                            nw, axis, P<uint32_t>(s->d_w_isl), P<double>(s->d_isl_mean_diag),
                            P<uint32_t>(s->d_isl_anchor), cnt + s->ni, prox, pinW, gauge, P<uint32_t>(s->d_row_ptr),
                            P<uint32_t>(s->d_col_idx), P<double>(s->d_offdiag), P<float>(s->d_offdiag_f32),
                            P<D2>(s->d_uv), P<uint8_t>(s->d_w_lmask), P<float>(s->d_w_tgu), P<float>(s->d_w_tgv),
                            P<D2>(s->d_diag), P<D2>(s->d_rhs), P<F2>(s->d_diag_f32), P<F2>(s->d_inv_diag_f32),
                            P<D2>(s->d_r), P<D2>(s->d_dx), P<F2>(s->d_r_f32)});
            if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
            ReleaseFcgGraphs(s);
            ReleaseMGLevels(s);
            if (!BuildMG(s, axis, false) || !RecomputeGalerkinLevels(s, false)) return 0;
            s->constraints_dirty = false;
            s->system_assembled = true;
            s->assembled_key = axis;
            buildA = 1;
        }
        int fcgDone = 0;
        double fcgRel = 0.0;
        if (!SolveMgFcg(s, axis, fcgIters, fcgTol, &fcgDone, &fcgRel, false, !profile && fcgIters <= s->fcg_dirs))
            return 0;
        const double step = host::ScheduledStep(mode, offset, it, fixedStep);
        const bool measure = profile || (!interactive && (it == iterations - 1 || it % 4 == 3));
        double* d_max = sc + 28;
        if (measure && !SLIMCUDA_CHECK_AS(dev::Memset(d_max, 0, sizeof(double), st),
                                          "cudaMemsetAsync(d_max_linf, 0, sizeof(double), st)"))
            return 0;
        dev::Launch(st, nw, K_ApplyFullStep_F64{axis, step, P<uint8_t>(s->d_w_lmask), P<float>(s->d_w_tgu),
                                                P<float>(s->d_w_tgv), P<D2>(s->d_dx), P<D2>(s->d_uv),
                                                measure ? d_max : nullptr});
        if (!SLIMCUDA_CHECK_LAUNCH()) return 0;
        double linf = 0.0;
        if (measure && (!SLIMCUDA_CHECK_AS(dev::MemcpyD2H(&linf, d_max, sizeof(double), st),
                                           "cudaMemcpyAsync(&step_linf, d_max_linf, sizeof(double), "
                                           "cudaMemcpyDeviceToHost, st)") ||
                        !SLIMCUDA_CHECK_AS(dev::StreamSync(st), "cudaStreamSynchronize(st)")))
            return 0;
        ++done;
        const double ms = MsSince(ts);
        iterMs += ms;
        if (profile) {
            float pd = 0.0f;
            uint32_t pf = 0;
            (void)EvaluateDistortion(s, pd, pf, carry.eps);
            std::printf("[ARAP-PROF] it=%d/%d buildA=%d mg=(%d,%.2e) step=%.2e ms=%.2f | dist=%.4f%% flips=%u\n", it + 1,
                        iterations, buildA, fcgDone, fcgRel, linf, ms, double(pd), pf);
            std::fflush(stdout);
        }
        if (!interactive && measure && linf <= 1e-12) {
            stall = 2;
            break;
        }
    }
    float dist = 0.0f;
    uint32_t flips = 0;
    carry = RegistryRead(s);
    if (interactive && carry.cached_valid && (carry.eval_parity & 1)) {
        if (!SLIMCUDA_CHECK_AS(dev::StreamSync(st), "cudaStreamSynchronize(st)")) return 0;
        dist = carry.cached_distortion;
        flips = carry.cached_flips;
    } else {
        if (!EvaluateDistortion(s, dist, flips, carry.initialised ? carry.eps : 1e-36)) return 0;
        carry.cached_distortion = dist;
        carry.cached_flips = flips;
        carry.cached_valid = true;
    }
    if (interactive) ++carry.eval_parity;
    RegistryWrite(s, carry);

    WriteField<float>(result, 0, dist);
    WriteField<int32_t>(result, 4, done);
    WriteField<int32_t>(result, 8, int32_t(flips));
    WriteField<int32_t>(result, 12, int32_t(flips));
    WriteField<double>(result, 24, iterMs);
    WriteField<double>(result, 32, 0.0);
    WriteField<double>(result, 40, MsSince(t0));
    WriteField<int32_t>(result, 48, 1);
    WriteField<uint8_t>(result, 52, stall);
    return 1;
}

}  // extern "C"
