// Host-launcher build of the unit: the same source, compiled as C++.
#include "core/src/cuda/uvpack_cuda_kernels.cu"
