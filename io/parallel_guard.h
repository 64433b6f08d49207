#pragma once
// Carries an exception out of an OpenMP loop: no exception may leave a
// parallel region (the runtime would terminate the process), so each
// iteration catches, the first exception is kept, and it is raised again on
// the calling thread once the loop is over.

#include <exception>
#include <mutex>

namespace vesk_uv::io {

class ParallelErrorGuard {
public:
    // Call from a catch (...) block inside the loop.
    void Capture() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
    }
    // After the loop, on the calling thread.
    void RethrowIfAny() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

}  // namespace vesk_uv::io
