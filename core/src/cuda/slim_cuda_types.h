#pragma once
// The GPU library's buffers, session object and library-wide state.
// Everything here is shared by the device build and the host launcher.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/compute/slim_cuda_exports.h"
#include "core/src/cuda/device_api.h"

namespace slimcuda {

// The records cross the library boundary by layout: every size and every
// offset the library reads or writes is fixed here.
namespace layout {
using namespace vesk_uv::compute;
static_assert(sizeof(ComputeMeshDesc) == 112 && offsetof(ComputeMeshDesc, tri_v0) == 16 &&
              offsetof(ComputeMeshDesc, tri_ix00) == 40 && offsetof(ComputeMeshDesc, tri_area) == 72 &&
              offsetof(ComputeMeshDesc, wedge_u) == 80 && offsetof(ComputeMeshDesc, wedge_island) == 96 &&
              offsetof(ComputeMeshDesc, island_anchor) == 104);
static_assert(sizeof(ComputeConstraintDesc) == 32 && offsetof(ComputeConstraintDesc, pin_flags) == 8 &&
              offsetof(ComputeConstraintDesc, target_u) == 16 && offsetof(ComputeConstraintDesc, target_v) == 24);
static_assert(sizeof(ComputeIslandTransform2D) == 24);
static_assert(sizeof(ComputeSlimStepParams) == 136 && offsetof(ComputeSlimStepParams, axis_mode) == 4 &&
              offsetof(ComputeSlimStepParams, prox_weight) == 32 && offsetof(ComputeSlimStepParams, gauge_weight) == 40 &&
              offsetof(ComputeSlimStepParams, pin_weight) == 48 && offsetof(ComputeSlimStepParams, schedule_flags) == 122 &&
              offsetof(ComputeSlimStepParams, step_schedule) == 123 &&
              offsetof(ComputeSlimStepParams, schedule_iteration_base) == 124 &&
              offsetof(ComputeSlimStepParams, step_cap) == 128);
static_assert(sizeof(ComputeSlimStepResult) == 128 && offsetof(ComputeSlimStepResult, accepted_iterations) == 4 &&
              offsetof(ComputeSlimStepResult, initial_flip_count) == 8 &&
              offsetof(ComputeSlimStepResult, final_flip_count) == 12 && offsetof(ComputeSlimStepResult, solve_ms) == 24 &&
              offsetof(ComputeSlimStepResult, line_search_ms) == 32 && offsetof(ComputeSlimStepResult, total_ms) == 40 &&
              offsetof(ComputeSlimStepResult, success) == 48 && offsetof(ComputeSlimStepResult, stop_reason) == 52);
static_assert(sizeof(ComputePackContoursDesc) == 48 && offsetof(ComputePackContoursDesc, contour_points_xy) == 16);
static_assert(sizeof(ComputePackVariantMeta) == 48 && offsetof(ComputePackVariantMeta, mask_word_offset) == 44);
static_assert(sizeof(ComputePackPlacement) == 20 && offsetof(ComputePackPlacement, found) == 16);
static_assert(sizeof(SlimCudaDeviceInfo) == 160 && offsetof(SlimCudaDeviceInfo, freeBytes) == 144);
}  // namespace layout

// The one failure reporter: a line on standard error and the callback.
// A code of 0 does nothing.
void ReportCudaFailure(dev::Error code, const char* file, int line, const char* expr);

// Reports a failing call with its own text and the current position.
#define SLIMCUDA_CHECK(call)                                                         \
    ([&]() -> bool {                                                                 \
        const ::slimcuda::dev::Error e_ = (call);                                    \
        if (e_ == ::slimcuda::dev::kSuccess) return true;                            \
        ::slimcuda::ReportCudaFailure(e_, __FILE__, __LINE__, #call);                \
        return false;                                                                \
    }())
// Reports a failure with a given expression text.
#define SLIMCUDA_CHECK_AS(call, text)                                                \
    ([&]() -> bool {                                                                 \
        const ::slimcuda::dev::Error e_ = (call);                                    \
        if (e_ == ::slimcuda::dev::kSuccess) return true;                            \
        ::slimcuda::ReportCudaFailure(e_, __FILE__, __LINE__, text);                 \
        return false;                                                                \
    }())
#define SLIMCUDA_CHECK_LAUNCH() SLIMCUDA_CHECK_AS(::slimcuda::dev::LastLaunchError(), "cudaGetLastError()")

// Grow-only device memory of a session, or a view into an arena.
struct CudaBuffer {
    void* ptr = nullptr;
    uint64_t bytes = 0;
    bool owns = true;
    bool async = false;

    CudaBuffer() = default;
    CudaBuffer(const CudaBuffer&) = delete;
    CudaBuffer& operator=(const CudaBuffer&) = delete;
    CudaBuffer(CudaBuffer&& o) noexcept : ptr(o.ptr), bytes(o.bytes), owns(o.owns), async(o.async) {
        o.ptr = nullptr;
        o.bytes = 0;
        o.owns = true;
        o.async = false;
    }
    CudaBuffer& operator=(CudaBuffer&& o) noexcept;
    ~CudaBuffer();

    bool Resize(uint64_t want, dev::Stream s);
    void Release(dev::Stream s);
    template <class T>
    T* As() const {
        return static_cast<T*>(ptr);
    }
};

// Page-locked, mapped host memory for staging.
struct PinnedHostBuffer {
    void* ptr = nullptr;
    uint64_t bytes = 0;
    PinnedHostBuffer() = default;
    PinnedHostBuffer(const PinnedHostBuffer&) = delete;
    PinnedHostBuffer& operator=(const PinnedHostBuffer&) = delete;
    ~PinnedHostBuffer() { Release(); }
    bool Resize(uint64_t want);
    void Release();
    template <class T>
    T* As() const {
        return static_cast<T*>(ptr);
    }
};

// Arena carving: each view takes its size rounded up to 256 bytes (0 takes
// 256). A first pass over the views adds up the total, the arena grows to it,
// a second pass points every view at its offset.
struct ArenaView {
    CudaBuffer* view;
    uint64_t bytes;
};
uint64_t ArenaViewBytes(uint64_t bytes);
uint64_t ArenaTotal(const std::vector<ArenaView>& views);
bool CarveArena(CudaBuffer& arena, const std::vector<ArenaView>& views, dev::Stream s);
// Drops every non-owning view (nothing may point into a stale arena).
void ResetViews(const std::vector<CudaBuffer*>& views);

// One multigrid level (finest first).
struct SlimCudaMGLevel {
    uint32_t n = 0;
    uint32_t nnz = 0;
    uint32_t num_colors = 1;
    std::vector<uint32_t> h_color_offsets;
    CudaBuffer d_row_ptr, d_col_idx, d_fine_to_coarse;
    CudaBuffer lvl_arena;
    CudaBuffer d_edge_to_coarse, d_offdiag_val, d_diag_uv, d_inv_diag, d_rhs, d_sol, d_res, d_tmp0,
        d_coarse_fine_off, d_coarse_fine, d_diag_off;
    void Release(dev::Stream s);
};

// Topology scratch (grow-only, kept between uploads and builds).
struct TopologyScratch {
    CudaBuffer d_keys_in, d_keys_sorted, d_uniq_keys, d_num_runs, d_cub_tmp, d_row_counts, d_colors, d_cand, d_rem,
        d_counts, d_cursors, d_new_len, d_new_rp, d_new_cols, d_u_raw, d_v_raw, d_isl_raw;
    CudaBuffer d_partner, d_proposal, d_is_root, d_root_scan, d_agg, d_keys_sorted_p, d_vals_in, d_vals_sorted,
        d_is_new, d_edge_scan, d_to_mid, d_mid_rp, d_mid_ci, d_mid_isl, d_mid_backmap, d_mid_off, d_mid_du,
        d_mid_to_coarse, d_c_backmap, d_lvl_perm, d_lvl_inv_perm, d_perm_isl, d_coarse_isl, d_group, d_tmp_du,
        d_c_cnt, d_c_cur, d_pass2_backmap;
    void Release(dev::Stream s);
};

struct Session {
    int32_t device_id = 0;
    dev::Stream stream = nullptr;

    uint32_t nf = 0, nw = 0, ni = 0, nnz = 0;
    bool mesh_ready = false, constraints_dirty = true, graphs_valid = false, system_assembled = false,
         has_target_pins = false, mg_pins_as_class = false;
    int32_t assembled_key = -1, mg_key = -1, fcg_dirs = 4;
    double area_norm = 1.0, mean_area = 1.0;

    CudaBuffer mesh_arena;
    CudaBuffer d_tri_w, d_tri_invX, d_tri_area, d_uv, d_w_isl, d_perm, d_inv_perm, d_row_ptr, d_v_tri_off, d_v_tri,
        d_v_tri_slot, d_isl_anchor, d_isl_total_area, d_isl_mean_diag, d_isl_prox_mult;

    CudaBuffer d_col_idx;
    uint32_t num_colors = 0;
    std::vector<uint32_t> h_color_offsets;
    CudaBuffer d_bnd_edges;
    uint32_t n_bnd_edges = 0;
    TopologyScratch sc;

    CudaBuffer solver_arena;
    CudaBuffer d_tri_rhs, d_tri_stiff, d_diag, d_rhs, d_duv, d_r, d_dx;
    std::array<CudaBuffer, 4> d_fcg_p, d_fcg_ap;
    CudaBuffer d_offdiag, d_scalars, d_diag_f32, d_inv_diag_f32, d_r_f32, d_z, d_offdiag_f32, d_w_tgu, d_w_tgv,
        d_w_lmask;

    std::vector<SlimCudaMGLevel> mg_levels;

    PinnedHostBuffer h_stage, h_xform_stage;
    CudaBuffer d_isl_xform;
    PinnedHostBuffer h_pinned_scalars;
    CudaBuffer d_a3d;

#if !PLYRA_REAL_DEVICE
    // What the flexible-CG solves of the session did, kept by the host
    // launcher only: its tests read it from the session to see restarts
    // and device stops that the exports do not report.
    struct FcgTrace {
        uint32_t solves = 0;        // checked solves that ran iterations
        uint32_t refreshes = 0;     // true residuals recomputed after a device stop
        uint32_t restarts = 0;      // restarts after a refreshed residual
        int32_t last_iters = 0;     // accepted iterations of the last checked solve
        double last_rel_res = 0.0;  // its final relative residual
    } fcg_trace;
#endif

    // Captured FCG batches (device build only).
    void* fcg_batch_exec[2] = {nullptr, nullptr};
    int32_t fcg_graph_axis = -1;
    bool fcg_graph_lscm = false;

    // Shared-buffer binding. The vertex count the loop map was made for is
    // kept, so a scatter after an upload that changed it is refused.
    bool dx12_bound = false;
    bool gl_bound = false;
    void* gl_resource = nullptr;
    uint32_t gl_loop_count = 0;
    uint32_t map_nw = 0;
    CudaBuffer d_loop_off, d_loop_idx;

    // Packing canvas.
    int32_t pack_side = 0;
    int32_t pack_u32_wpr = 0;
    uint32_t pack_num_clusters = 0;
    uint32_t pack_num_angles = 0;
    CudaBuffer d_pack_canvas, d_pack_contour_pts, d_pack_ring_off, d_pack_cluster_off, d_pack_angles, d_pack_metas,
        d_pack_raw_masks, d_pack_dilated_masks, d_pack_best_cand;
    std::vector<ComputePackVariantMeta> h_pack_metas;

    std::vector<CudaBuffer*> MeshViews();
    std::vector<CudaBuffer*> SolverViews();
};

// The SLIM carry-over record kept per session in the registry.
struct SlimCudaStepCarry {
    double eps = 0.0;
    bool initialised = false;
    int32_t eval_parity = 0;
    float cached_distortion = 0.0f;
    uint32_t cached_flips = 0;
    bool cached_valid = false;
};
static_assert(sizeof(SlimCudaStepCarry) == 32);

void RegistryFullReset(Session* s);
void RegistryPartialReset(Session* s);
SlimCudaStepCarry RegistryRead(Session* s);
void RegistryWrite(Session* s, const SlimCudaStepCarry& c);
void RegistryErase(Session* s);

// Makes the session's device current; a failure is reported.
bool SelectSessionDevice(Session* s);

// The stall-diagnosis text (512 bytes).
char* StallDiagText();

// Release routines of the other units, called at teardown and rebuilds.
void ReleaseFcgGraphs(Session* s);
void ReleaseMGLevels(Session* s);
void ReleasePacking(Session* s);
void UnbindAllInterop(Session* s);

inline Session* Sess(void* h) { return static_cast<Session*>(h); }

}  // namespace slimcuda
