#pragma once
// The document part of a UV editor: its links, the live mesh and the edit
// document, what the canvas last saw of them, the island-keyed state, the
// constraints and the undo history, the figures and caches made from the
// document, and the change marks that tell the renderers and caches what to
// rebuild. Only the functions under document/ write it; the other parts ask
// through them. UI-thread state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/history/undo_manager.h"
#include "core/history/uv_constraint_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/packing/uv_packer.h"
#include "editor/uv_canvas/document/canvas_links.h"
#include "editor/uv_canvas/document/edit_document.h"
#include "editor/uv_canvas/document/island_keys.h"
#include "editor/uv_canvas/document/kept_slots.h"
#include "render/uv2d/uv2d_types.h"

struct CanvasDocumentState {
    // A pack's result runs to 255 characters: the status holds it whole.
    static constexpr size_t kStatusSize = 256;

    // One range of a partial UV upload; a count of all ones runs through the
    // last corner.
    struct FastUVDirtyRange {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    // The one affine form: R(theta) S(sx, sy) (p - pivot) + pivot + (tx, ty).
    struct LiveTransform {
        float tx = 0, ty = 0, pu = 0, pv = 0, theta = 0, sx = 1, sy = 1;
    };
    // The distortion and flip measure of a newly taken mesh (intake.cpp).
    struct IntakeMeasure;

    CanvasLinks links;
    std::shared_ptr<SharedMesh> mesh;
    SharedMesh* mesh_ptr = nullptr;
    std::shared_ptr<EditDocument> document;
    char status_text[kStatusSize] = "Ready";
    // 0 none, 1 unwrap next, 2 pack next, 3 send to the host next.
    uint8_t workflow_hint = 0;
    // Seconds the delivered-to-host notice still shows.
    float sync_flash_seconds = 0.0f;

    // What this canvas last saw of the document and the mesh.
    struct Seen {
        uint64_t document_revision_seen = 0;
        // The document as this canvas' marks last accounted for it: its edit
        // and structure revisions. Another view's edits move them without
        // marking anything here.
        uint64_t document_revision_drawn = 0;
        uint64_t document_structure_drawn = 0;
        uint32_t mesh_id_seen = 0;
        uint32_t verts_seen = ~uint32_t{0};
        uint32_t loops_seen = 0;
        const MeshTopology3D* topology_seen = nullptr;
        uint64_t uv_set_revision_seen = ~uint64_t{0};
        // The shared selection's revision the selection marks last followed.
        uint64_t selection_revision_seen = 0;
    } seen;

    // Stack groups and locks, kept by island number; the numbers are derived
    // again from the anchors' polygons by the first reader after the islands
    // were rebuilt (readers go through the accessors, so these are mutable).
    struct IslandKeyed {
        mutable std::vector<UVStackGroup> stack_groups;
        int32_t next_stack_group_id = 1;
        mutable std::unordered_set<uint32_t> locked_islands;
        int32_t isolated_stack_group = -1;
        mutable BakedOffsets baked_offsets;
        mutable IslandKeyAnchors island_anchors;
    } islands;

    // Constraints, pins and the undo history.
    UVConstraintManager constraints;
    float soft_pin_weight = 50.0f;
    float auto_align_threshold_deg = 15.0f;
    std::vector<uint32_t> auto_align_constraints;
    UndoManager undo;

    // Texture and bleed of the active UV set, copied from the settings each
    // frame.
    struct Texture {
        // Texels per centimetre the density display and commands aim at.
        float target_texel_density = 5.12f;
        uint32_t texture_width = 2048;
        uint32_t texture_height = 2048;
        uint32_t padding_px = 16;
        uint32_t mip_levels = 4;
        bool bleed_flag = true;
    } texture;

    // Cached coverage figures.
    struct Coverage {
        float tile_coverage = 0.0f;
        bool tile_coverage_busiest = false;  // the cached figure is the busiest tile's
        // Per-island area and tile of the last coverage count, kept to spare
        // the live transforms an allocation a frame.
        struct CoverageIslandSum {
            double area;
            int tu, tv;
            bool tiled;
        };
        mutable std::vector<CoverageIslandSum> coverage_scratch;
        // Tile 1001's fill during a live move, rotate or scale, from the sums
        // taken when it started: islands the transform leaves alone keep their
        // area, islands it moves whole map their centre and area, and only
        // islands it moves in part are counted again each frame.
        struct LiveCoverage {
            bool valid = false;
            const uint32_t* loops = nullptr;
            size_t loop_count = 0;
            const float* uvs = nullptr;
            size_t islands = 0;
            double static_area = 0.0;  // untouched islands in tile 1001
            std::vector<uint32_t> whole_ids;
            std::vector<float> whole;  // area, mean U, mean V per whole island
            std::vector<uint32_t> partial;
            std::vector<double> block_sums;
        };
        LiveCoverage live_coverage;
        LiveTransform last_live_transform;  // the map the moved loops show now
        const uint32_t* last_live_loops = nullptr;
        float selected_coverage = 0.0f;
    } coverage;

    // UV-set name caches.
    struct UVSetNames {
        mutable std::vector<std::string> uv_set_names_cache;
        mutable std::string active_uv_set_name_cache;
        mutable uint64_t uv_set_cache_revision = ~uint64_t{0};
        mutable uint32_t uv_set_cache_mesh_id = ~uint32_t{0};
        mutable uint32_t uv_set_cache_active_object = ~uint32_t{0};
    } uv_sets;

    // The last distortion evaluation.
    struct Figures {
        float last_distortion = 0.0f;
        uint32_t last_flipped_count = 0;
        bool flip_stats_valid = false;
        std::vector<uint32_t> flipped_polys;
        bool flip_overlay_flag = false;
    } figures;

    // The command targets: the selected corners and the gizmo box and pivot
    // computed with them.
    struct Targets {
        bool selected_loops_dirty = true;
        bool gizmo_pivot_dirty = true;
        // The UVs under an unchanged selection moved (a relax step): the pivot's
        // box is measured again over the loops already collected.
        bool gizmo_bounds_dirty = false;
        // The document's edit revision the cached target corners were
        // collected at (another view's edit moves corners without telling
        // this canvas).
        uint64_t selected_loops_document_revision = 0;
        std::array<float, 4> gizmo_bounds{0.0f, 0.0f, 0.0f, 0.0f};
        std::array<float, 2> gizmo_pivot{0.0f, 0.0f};
        bool gizmo_valid = false;
        std::vector<uint32_t> selected_uv_loops;
        // The gathering's candidate and working lists, kept with their
        // storage: at a million corners a fresh list's first writes were
        // most of a gathering's time on the UI thread.
        std::vector<uint32_t> candidates, working;
        // A big gathering's first place per corner and an edge selection's
        // mark per corner, kept with their storage for the same reason.
        KeptSlots<uint32_t> first_at;
        KeptSlots<uint8_t> corner_marks;
    } targets;

    // Island borders in polygon order, and a flag per corner on a border.
    struct Caches {
        std::vector<vesk_uv::render::BorderLoopEdge> border_edges;
        std::vector<uint8_t> loop_on_border;
    } caches;

    // What the overlay buffers were last built for.
    struct Feed {
        int32_t overlay_mode_seen = -1;
        uint64_t overlay_constraints_seen = 0;
        uint64_t overlay_theme_seen = ~uint64_t{0};
        std::array<float, 4> overlay_rect{0, 0, 0, 0};
        float overlay_rect_zoom = 0.0f;
        bool overlay_rect_valid = false;
        // From this many corners, the overlay lists of a frame that sends
        // the UVs wait for the next frame (a relax result's UVs and its
        // selected edges' lists each cost several milliseconds at a million
        // triangles; a test lowers it).
        uint32_t overlay_wait_corners = 262144;
    } feed;

    // The intake measure and the parts of an intake left for later.
    struct Intake {
        std::shared_ptr<IntakeMeasure> intake_measure;
        bool lighting_pending = false;
        bool intake_measure_due = false;
    } intake;

    // The change marks: requests to the 2D renderer and the caches' stale
    // flags, written by the Mark functions and cleared by whoever serves them.
    struct ChangeMarks {
        uint32_t renderer_dirty_bits = 0xF;  // every RendererMark: a new canvas uploads everything
        // The canvas' UV edit revision (the relax modes' warm state keys on it).
        uint64_t canvas_revision = 1;
        bool redraw_requested = false;
        bool gpu_rebuild_all = true;
        bool gpu_uvs_dirty = false;
        bool gpu_uvs_resident = false;
        bool gpu_keep_island_metrics = false;
        bool gpu_keep_spatial_chunks = false;
        uint32_t gpu_uv_range_first = 0;
        uint32_t gpu_uv_range_count = ~uint32_t{0};
        bool gpu_fast_ranges_pending = false;
        bool gpu_live_overlays_dirty = false;
        // The live refresh also recomputes the island statistics (relax steps
        // change island areas; a live transform does not ask for it).
        bool gpu_live_island_stats_dirty = false;
        bool gpu_live_overlays_carry_uvs = false;
        FastUVDirtyRange gpu_fast_range{0, 0};
        std::vector<FastUVDirtyRange> gpu_fast_ranges;
        bool gpu_borders_dirty = true;
        bool gpu_live_borders_dirty = false;
        bool selection_upload_dirty = true;
        bool overlay_buffers_dirty = true;
        bool island_caches_dirty = true;
        bool uv_islands_dirty = false;
        bool island_area_dirty = true;
        bool shell_td_dirty = true;
        // Only the shell table's selected flags follow the selection: a
        // selection change leaves its UV boxes and areas as they are.
        bool shell_td_selection_dirty = true;
        bool uv_bounds_dirty = true;
        bool inspector_dirty = true;
        bool tile_coverage_dirty = true;
        bool selected_coverage_dirty = true;
        mutable bool uv_set_cache_dirty = true;
    } marks;

    std::vector<uint32_t> refresh_polys;
    std::vector<uint8_t> refresh_poly_marks;
    // A big refresh's first place per polygon, kept with its storage.
    KeptSlots<uint32_t> refresh_first;
    // Above this many moved polygons (the local refresh's own limit of
    // polygons that may leave their cells) the pick cache is dropped rather
    // than refreshed in place (a test lowers it).
    uint32_t refresh_local_max_polys = 131071;
};
