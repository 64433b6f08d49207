// Host-launcher build of the unit: the same source, compiled as C++.
#include "core/src/cuda/slim_cuda_kernels.cu"
