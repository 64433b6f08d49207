#include "core/mesh/shared_mesh.h"
// placeholder
