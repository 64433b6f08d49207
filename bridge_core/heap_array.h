#pragma once
// A flat array on the heap that reports allocation failure instead of
// throwing: the library's calls must return -4 and leave the host process
// running when memory runs out.
//
// A call's big temporaries are fresh memory every time, and their first
// writes fault page by page; at a million corners a weld touched 24 MB of
// small pages and spent more time in those faults than in welding. Blocks
// of a few megabytes are therefore aligned to the large page and ask for
// large pages before they are written.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/platform_cpu.h"

namespace plyra::bridge_core {

// Blocks from this size on get the large-page hint; the large page.
inline constexpr size_t kLargePageHintBytes = size_t(4) << 20;
inline constexpr size_t kLargePageBytes = size_t(2) << 20;

// Unzeroed blocks of kLargePageHintBytes or more start on a large page and
// fill whole ones (a little waste beside what they hold), so every byte of
// them can be backed by large pages.
inline void* AllocateBlock(size_t bytes, bool zeroed) {
    if (zeroed) return std::calloc(bytes, 1);
    if (bytes < kLargePageHintBytes) return std::malloc(bytes);
    const size_t whole = (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    if (whole < bytes) return nullptr;
    void* p = std::aligned_alloc(kLargePageBytes, whole);
    if (p) platform::AdviseLargePages(p, whole);
    return p;
}

template <class T>
class HeapArray {
    static_assert(std::is_trivially_copyable_v<T>, "plain records only");

public:
    HeapArray() = default;
    ~HeapArray() { std::free(data_); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    HeapArray(HeapArray&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr; o.size_ = 0; }
    HeapArray& operator=(HeapArray&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = o.data_; size_ = o.size_;
            o.data_ = nullptr; o.size_ = 0;
        }
        return *this;
    }

    // Allocates n elements (zeroed when asked); false on failure. n = 0
    // succeeds with an empty array.
    bool Allocate(size_t n, bool zeroed = false) {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        if (n == 0) return true;
        if (n > static_cast<size_t>(-1) / sizeof(T)) return false;
        void* p = AllocateBlock(n * sizeof(T), zeroed);
        if (!p) return false;
        data_ = static_cast<T*>(p);
        size_ = n;
        return true;
    }
    // Allocates n elements each set to `value`.
    bool AllocateFilled(size_t n, const T& value) {
        if (!Allocate(n)) return false;
        for (size_t i = 0; i < n; ++i) data_[i] = value;
        return true;
    }
    void Release() { std::free(data_); data_ = nullptr; size_ = 0; }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace plyra::bridge_core
