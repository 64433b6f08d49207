// The per-triangle rest record as the shared triangle table stores it
// (TriGpuRestData in render/mesh_gpu_records.h): the inverse of the rest
// triangle's 2x2 frame, its 3D area, its three corners and its island.
struct TriGpuRestData {
    float inv_detX_y2;
    float inv_detX_nx2;
    float inv_detX_x1;
    float area_3d;
    uint l0;
    uint l1;
    uint l2;
    uint island_id;
};
