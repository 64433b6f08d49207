#include "render/build_alongside.h"

#include <omp.h>

#include <exception>
#include <system_error>
#include <thread>

namespace vesk_uv::render {

bool BuildAlongside(const std::function<void()>& work, const std::function<void()>& here) {
    // A thread started with std::thread begins with the program's default
    // team size, whatever this thread has set for itself.
    const int team = omp_get_max_threads();
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&work, &failure, team] {
            omp_set_num_threads(team);
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    here();
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return true;
}

}  // namespace vesk_uv::render
