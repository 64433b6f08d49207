#include "render/build_alongside.h"

#include <omp.h>

#include "core/base/width_thread.h"

namespace vesk_uv::render {

bool BuildAlongside(const std::function<void()>& work, const std::function<void()>& here) {
    return RunAlongside(omp_get_max_threads(), work, here);
}

}  // namespace vesk_uv::render
