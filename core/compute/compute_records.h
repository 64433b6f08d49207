#pragma once
// The plain parameter records of the compute interface. Their field order,
// widths and padding are a binary interface: the CUDA session hands them to
// the separately loaded GPU library unchanged, and the GPU library compiles
// this header too. No constructors, no virtual functions, no library types.

#include <stddef.h>
#include <stdint.h>

namespace vesk_uv::compute {

enum ComputeBackendKind : int32_t {
    kComputeBackendNone = 0,
    kComputeBackendCuda = 1,
    kComputeBackendOpenGL = 2,
};

struct ComputeMeshDesc {
    uint32_t tri_count;
    uint32_t wedge_count;
    uint32_t island_count;
    uint32_t _pad0;
    const uint32_t* tri_v0;
    const uint32_t* tri_v1;
    const uint32_t* tri_v2;
    const float* tri_ix00;
    const float* tri_ix01;
    const float* tri_ix10;
    const float* tri_ix11;
    const float* tri_area;
    const float* wedge_u;
    const float* wedge_v;
    const uint32_t* wedge_island;
    const uint32_t* island_anchor;
};
static_assert(sizeof(ComputeMeshDesc) == 112);

struct ComputeConstraintDesc {
    uint32_t wedge_count;
    uint32_t _pad0;
    const uint8_t* pin_flags;  // bit 0 u pinned, bit 1 v pinned, bit 2 pinned in place
    const float* target_u;
    const float* target_v;
};
static_assert(sizeof(ComputeConstraintDesc) == 32);

struct ComputeSlimStepParams {
    int32_t max_iterations;
    int32_t axis_mode;
    double min_weight;
    double max_weight;
    double defect_weight;
    double prox_weight;
    double gauge_weight;
    double pin_weight;
    double flip_safety_factor;
    double backtrack_factor;
    int32_t max_line_search_trials;
    int32_t _pad0;
    double min_det;
    int32_t fcg_max_iterations;
    int32_t _pad1;
    double fcg_tolerance;
    double rel_convergence_tol;
    double abs_convergence_tol;
    uint8_t guard_boundary_crossings;
    uint8_t pre_heal;
    uint8_t schedule_flags;
    uint8_t step_schedule;
    int32_t schedule_iteration_base;
    double step_cap;
};
static_assert(sizeof(ComputeSlimStepParams) == 136);

struct ComputeSlimStepResult {
    float distortion_percent;
    int32_t accepted_iterations;
    uint32_t initial_flip_count;
    uint32_t final_flip_count;
    uint8_t _reserved[8];
    double solve_ms;
    double line_search_ms;
    double total_ms;
    int32_t success;
    uint8_t stop_reason;
    uint8_t bnd_cross;
    uint8_t _pad0[2];
    uint32_t cur_flips;
    uint32_t c_tf;
    uint32_t c_fn;
    uint32_t _pad1;
    double base_sd;
    double c_sd;
    double base_uf;
    double c_uf;
    double start_a;
    double tmax[2];
};
static_assert(sizeof(ComputeSlimStepResult) == 128);

// Maps a UV p to trans + R (p - pivot), R = [[cos_s, -sin_s], [sin_s, cos_s]].
struct ComputeIslandTransform2D {
    float cos_s;
    float sin_s;
    float pivot_u;
    float pivot_v;
    float trans_u;
    float trans_v;
};
static_assert(sizeof(ComputeIslandTransform2D) == 24);

struct ComputePackContoursDesc {
    uint32_t cluster_count;
    uint32_t ring_count;
    uint32_t point_count;
    uint32_t angle_count;
    const float* contour_points_xy;
    const uint32_t* contour_ring_offsets;
    const uint32_t* cluster_ring_offsets;
    const float* allowed_angles_rad;
};
static_assert(sizeof(ComputePackContoursDesc) == 48);

struct ComputePackVariantMeta {
    uint32_t cluster_idx;
    uint32_t angle_idx;
    int32_t local_min_x;
    int32_t local_min_y;
    int32_t raw_w;
    int32_t raw_h;
    int32_t dilated_w;
    int32_t dilated_h;
    uint32_t words_per_row;
    uint32_t raw_words_per_row;
    uint32_t raw_word_offset;
    uint32_t mask_word_offset;
};
static_assert(sizeof(ComputePackVariantMeta) == 48);

struct ComputePackPlacement {
    int32_t x;
    int32_t y;
    int32_t score;
    int32_t variant_index;
    uint8_t found;
    uint8_t _pad0[3];
};
static_assert(sizeof(ComputePackPlacement) == 20);

}  // namespace vesk_uv::compute
