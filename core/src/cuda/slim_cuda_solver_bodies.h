#pragma once
// Kernel bodies of the solvers (filled in below).
#include "core/src/cuda/device_api.h"
