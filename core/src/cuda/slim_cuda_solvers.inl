// Solvers of the GPU library (part of slim_cuda_kernels).
namespace slimcuda {
void ReleaseFcgGraphs(Session* s) {
    s->fcg_graph_axis = -1;
    s->fcg_graph_lscm = false;
    s->graphs_valid = false;
}
int32_t RescaleRestByIslandArea(Session* s) { (void)s; return 0; }
}  // namespace slimcuda
extern "C" {
PLYRA_GPU_EXPORT int32_t SlimCuda_SolveSLIM(SlimCudaSession, const ComputeSlimStepParams*, ComputeSlimStepResult*) { return 0; }
PLYRA_GPU_EXPORT int32_t SlimCuda_SolveLSCM(SlimCudaSession, const uint8_t*, const double*, const double*, double, int32_t) { return 0; }
PLYRA_GPU_EXPORT int32_t SlimCuda_SolveMvcTutte(SlimCudaSession, const uint8_t*, const double*, const double*, double, int32_t) { return 0; }
}
