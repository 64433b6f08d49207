#pragma once
// The 2D window of a UV editor: how the view looks and where it stands, the
// pointer's gestures and previews, the modal transform and the gizmo, the
// multi-channel inspector, the tables the window draws from and the
// flipped-face focus. Only the functions under window/ write it; the other
// parts ask through them. UI-thread state.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/history/selection_undo_snapshot.h"
#include "core/history/undo_manager.h"
#include "core/mesh/shared_mesh.h"
#include "core/selection/camera2d.h"
#include "core/selection/camera3d.h"
#include "core/selection/uv_pick_rebuild.h"
#include "editor/uv_canvas/jobs/canvas_worker.h"

namespace vesk_uv::render {
class IRenderer;
class IRenderer2D;
class IRenderer3D;
}  // namespace vesk_uv::render

struct CanvasWindowState {
    // The interactive transform's affine map as the preview draws it:
    // u' = m00 u + m01 v + tx, v' = m10 u + m11 v + ty.
    struct PreviewMap {
        bool active = false;
        float m00 = 1, m01 = 0, m10 = 0, m11 = 1, tx = 0, ty = 0;
        double det = 1.0, absDet = 1.0;
    };
    struct ModalTransformState {
        std::array<float, 2> start_mouse{0, 0};
        std::array<float, 2> pivot{0, 0};
        std::vector<uint32_t> loops;
        std::vector<float> initial;
        bool lock_x = false, lock_y = false;
        std::array<float, 2> value{0, 0};
        std::array<float, 2> last{0, 0};
        bool applied = false;
        // The undo step of the transform, pushed only when it is committed.
        std::optional<UndoState> undo;
    };
    struct GizmoState {
        int32_t hovered = 0;
        bool hover_inside = false;
        bool inside_box = false;
        std::array<float, 2> start_mouse{0, 0}, start_uv{0, 0};
        std::array<float, 4> start_bounds{0, 0, 0, 0};  // min U, max U, min V, max V
        std::array<float, 2> pivot{0, 0};
        int32_t axis_lock = 0;  // 0 none, 1 U, 2 V
        float rot = 0, su = 1, sv = 1, du = 0, dv = 0;
        std::array<float, 2> anchor{0, 0};
        float last_rot = 0, last_su = 1, last_sv = 1, last_du = 0, last_dv = 0;
        std::array<float, 2> last_anchor{0, 0};
        bool moved = false;
        std::vector<uint32_t> loops;
        std::vector<float> initial;
    };
    // Hover, press and snap state of the live wire; the preview lists are
    // live_wire_path (vertices) and live_wire_preview (edges), the grabbed
    // waypoint live_wire_grabbed. The snap result is shared with the box tool.
    struct LiveWire2DState {
        int32_t hovered = -1;
        int32_t link_vertex = -1, link = -1;
        int32_t pressed = -1;
        double press_time = 0.0;
        bool edit_mirror = false;
        bool snap_valid = false, snap_end = false;
        std::array<float, 2> snap_uv{0.0f, 0.0f};
        uint32_t snap_vertex = 0xFFFFFFFFu;
    };
    // Target Weld, from the press to the release: the source edge, the
    // target side (a face corner and the one after it in its polygon) and
    // whether the mouse is over that side.
    struct TargetWeldState {
        int32_t source_edge = -1;
        int32_t target_a = -1, target_b = -1;
        bool over_target = false;
        std::array<float, 2> press{0.0f, 0.0f};
    };
    // What the inspector's 3D renderer holds.
    struct InspectorUploadCache {
        const vesk_uv::render::IRenderer3D* renderer = nullptr;
        int64_t mesh_id = -1;
        const MeshTopology3D* topology = nullptr;
        uint32_t verts = 0, loops = 0, polys = 0;
        uint32_t channel = 0;
        uint64_t uv_set_revision = 0;
        uint64_t hidden = 0;
    };
    // One island's record behind texel-density labels and lock brackets.
    struct CachedShellTD {
        uint32_t island = 0;
        float min_u = 0.0f, max_u = 0.0f, min_v = 0.0f, max_v = 0.0f;
        double area3d = 0.0;
        double uv_area = 0.0;
        double uv_area_signed = 0.0;
        float texel_density = 0.0f;  // texels per centimetre with metre units
        uint8_t flipped = 0, valid = 0, any_selected = 0, all_selected = 0;
        uint32_t rep_loop = 0;
    };

    // The view: renderer, camera, display switches and what the last frame
    // measured and drew.
    struct View {
        vesk_uv::render::IRenderer* render_context = nullptr;
        std::unique_ptr<vesk_uv::render::IRenderer2D> renderer2d;
        double feed_us_total = 0;
        Camera2D camera;
        bool view_hovered = false;
        std::array<float, 2> view_size{600.0f, 600.0f};
        std::array<float, 2> canvas_origin{0.0f, 0.0f};
        std::array<float, 2> mouse_uv{0.0f, 0.0f};
        bool frame_all_pending = true;
        // A mesh read but not yet taken in, shown by the renderer in place of
        // this view's mesh (the renderer says whether it still is); framed at
        // the next frame to the box it will be framed to once taken in.
        struct ImportPreviewState {
            bool framePending = false;
            std::array<float, 4> bounds{0.0f, 1.0f, 0.0f, 1.0f};
        } import_preview;
        // Asks the shell for one more 2D view on this mesh (read and cleared by
        // the frame loop).
        bool duplicate_requested = false;
        int32_t overlay_mode = 0;
        bool show_halo = false;
        bool show_borders = true;
        int32_t wireframe_mode = 1;
        bool show_overlap = true;
        bool show_bounds_warning = false;
        // Shaded display of polygons by their 3D facing (no command clears it).
        bool shade_polys = true;
        float display_scale = 1.0f;
        // The last frame whose image waited for the next (a change of it
        // reached the renderer only then), how many in a row up to it, and
        // the size the shown image was drawn at.
        int image_waited_frame = -1;
        int image_waits = 0;
        std::array<int, 2> image_size{0, 0};
        float zoom_fade = 1.0f;
        int td_labels_drawn = 0;
        // The background boxes of the texel-density labels the last frame drew.
        std::vector<ImVec4> td_label_rects;
        std::array<float, 4> toolbar_rect{0, 0, 0, 0};
        bool toolbar_rect_valid = false;
        float toolbar_alpha = 1.0f;
        bool canvas_interaction_prev = false;
        bool job_running_frame = false;
        std::array<float, 4> flip_text_rect{0, 0, 0, 0};
        bool flip_text_rect_valid = false;
        // The info panel's box as last drawn (screen coordinates).
        std::array<float, 4> info_panel_rect{0, 0, 0, 0};
        char uv_set_name_edit[64] = {};
        // What the compute display showed last (for tests and the shell).
        std::string hud_compute_counter;
        std::string hud_compute_percent;
    } view;

    // Pointer gestures (press, drag, box, lasso, paint stroke, relax
    // stroke), hover picks and their previews, Target Weld and the live wire.
    struct Pointer {
        std::array<float, 2> press_pos{0.0f, 0.0f};
        bool press_camera_claimed = false;
        bool pointer_dragged = false;
        bool camera_dragged = false;
        bool double_click_consumed = false;
        bool click_committed_transform = false;
        // The GUI frame of that click's press.
        int click_committed_frame = -1;
        bool box_active = false;
        // The GUI frame in which a box or a lasso was let go or a transform
        // committed (-1: none): a big mesh's 2D buffers for it wait for the
        // next frame, which the gesture's own work does not share.
        int feed_waits_frame = -1;
        std::array<float, 2> box_start{0.0f, 0.0f};
        std::array<float, 2> box_end_uv{0.0f, 0.0f};
        bool lasso_recording = false;
        std::vector<ImVec2> lasso_screen;
        std::vector<ImVec2> lasso_uv;
        SelectionUndoSnapshot paint_snapshot;
        bool paint_pending = false;
        bool relax_stroke_active = false;
        bool escape_handled = false;
        int32_t hover_edge = -1;
        int32_t hover_loop = -1;
        int32_t hover_poly = -1;
        // Shortest-path previews (faces, edges) and the hovered target each was
        // computed for (-1: none).
        std::vector<uint32_t> hover_preview_polys;
        std::vector<uint32_t> hover_preview_edges;
        int32_t path_preview_poly_target = -1;
        int32_t path_preview_edge_target = -1;
        // The Planar Angle preview with the seed, angle and fill it was computed for.
        std::vector<uint32_t> angle_preview;
        int32_t angle_preview_seed = -1;
        float angle_preview_angle = 0.0f;
        int angle_preview_fill = 0;
        TargetWeldState tweld;
        LiveWire2DState wire;
        std::vector<uint32_t> live_wire_path;
        std::vector<uint32_t> live_wire_preview;
        bool live_wire_active = false;
        // The live-wire waypoint that follows the cursor (-1 none).
        int32_t live_wire_grabbed = -1;
        // The UV pick grid built on the canvas's worker after a UV change of
        // a mesh of at least pick_aside_polys polygons (a test lowers it):
        // the hover waits for it instead of building it in its frame.
        struct PickAside {
            UVPickRebuild rebuild;
            std::atomic<bool> done{false};
        };
        std::shared_ptr<PickAside> pick_aside;
        uint32_t pick_aside_polys = 131072;
    } pointer;

    // The modal transform (G, R, S), the gizmo and the transform preview.
    struct Transform {
        ModalTransformState modal;
        char modal_hud[128] = "";
        // 0 none, 1 move, 2 rotate, 3 scale.
        int32_t modal_transform_mode = 0;
        // The transform gizmo handle being dragged (0 none).
        int32_t active_gizmo_handle = 0;
        GizmoState gizmo;
        // The readout the last frame drew beside the mouse during a drag.
        std::string gizmo_readout;
        // Where the readout's box was drawn (min x, min y, max x, max y).
        std::array<float, 4> gizmo_readout_rect{0, 0, 0, 0};
        // The selection revision the gizmo last saw and the frame it first saw
        // it; the gizmo of a big selection waits that many frames, so that its
        // corners are not collected in the frame in which the 3D view takes
        // the same selection. Then it waits while either view still draws
        // the change's image (the UV view's in parts or done in the frame,
        // the 3D view's after it), up to gizmo_wait_most_frames from the change: the collection
        // (10-25 ms of the UI thread and its team at a million triangles)
        // comes in a frame that draws neither, not beside both images.
        uint64_t gizmo_wait_revision = 0;
        int gizmo_wait_frame = -1;
        int gizmo_wait_frames = 2;
        int gizmo_wait_most_frames = 8;
        // Corners of a mesh from which collecting a big selection's corners
        // costs tens of milliseconds (a test lowers it).
        uint32_t gizmo_wait_loops = 262144;
        PreviewMap preview_map;
        bool transform_preview_active = false;
        // Corners the transform preview moves (empty: the selection's).
        std::vector<uint8_t> preview_loop_mask;
        // Room for a previewed transform's undo step, made on the canvas's
        // worker while the drag runs (UndoManager::PrepareArrays): the commit
        // writes its step there if it is ready, else captures as usual.
        // Dropped (a cancel, a commit before it is ready), the worker stops
        // making it and lets it go. Made for meshes of at least
        // undo_room_loops corners (a test lowers it).
        struct UndoRoom {
            std::atomic<bool> ready{false};
            std::atomic<bool> dropped{false};
            UndoState state;
        };
        std::shared_ptr<UndoRoom> undo_room;
        uint32_t undo_room_loops = 262144;
    } transform;

    // The multi-channel inspector.
    struct Inspector {
        bool inspector_open = false;
        uint32_t inspector_channel = 0;
        Camera2D inspector_camera2d;
        std::array<float, 2> inspector_pane_size{0.0f, 0.0f};
        // The 2D pane was framed on its own size since the window last opened.
        bool inspector_2d_framed = false;
        // The 3D pane's render size of the last frame (pixels).
        std::array<int, 2> inspector_pane3d_size{0, 0};
        InspectorUploadCache inspector_upload;
        Camera3D inspector_camera3d;
        std::unique_ptr<vesk_uv::render::IRenderer3D> inspector_renderer3d;
        bool inspector_show_3d = true;
    } inspector;

    // The tables the window draws from: the content box, the shell table
    // behind density labels and lock brackets, the per-polygon lighting and
    // the islands' 3D areas.
    struct Caches {
        std::array<float, 4> uv_bounds{0.0f, 1.0f, 0.0f, 1.0f};
        std::vector<CachedShellTD> shell_td_cache;
        uint32_t shell_td_tex_w = 0;
        uint32_t shell_td_tex_h = 0;
        uint64_t shell_td_visibility_seen = 0;
        std::vector<float> poly_lighting_cache;
        std::vector<double> island_area_cache;
    } caches;

    // Flipped-face navigation: the cursor over the flipped polygons, the
    // pulsing highlight and its camera move.
    struct Focus {
        uint64_t flipped_cursor = 0;
        int32_t flipped_focus = -1;
        float flipped_focus_time_left = 0.0f;
        float flipped_focus_duration = 2.5f;
        bool flipped_focus_animating = false;
        // elapsed, duration, start pan (2), target pan (2), start zoom, target zoom
        std::array<float, 8> flipped_focus_anim{0.0f, 0.28f, 0.0f, 0.0f, 0.0f, 0.0f, 400.0f, 400.0f};
    } focus;

    // Small hand-offs of the frames' own work (a transform's undo room);
    // last, so that it is torn down, its tasks stopped and joined, before
    // the rest of the window's state.
    CanvasWorker worker;
};
