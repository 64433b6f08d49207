#pragma once
// A read-mostly table that copies share until one of them writes. The
// selection's topology tables are rebuilt only with the mesh's topology and
// read everywhere else, so a background job, a pack or an undo copy of the
// selection takes a reference instead of tens of megabytes. Reads look like
// a const std::vector; writes go through the few calls at the bottom, which
// give the writer storage no other copy sees (copy-on-write).
//
// Thread safety: copies may live on different threads. A shared table is
// never written; a writer that finds itself the only owner (another thread
// may just have dropped its reference) fences before it reuses the storage.

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

template <typename T>
class SharedTable {
public:
    using value_type = T;
    using size_type = size_t;
    using const_iterator = const T*;
    using iterator = const T*;

    SharedTable() = default;
    SharedTable(std::vector<T> v) { Reset(std::move(v)); }  // NOLINT: a table is made from its vector
    SharedTable(const SharedTable&) = default;
    SharedTable& operator=(const SharedTable&) = default;
    SharedTable(SharedTable&& o) noexcept : data_(std::move(o.data_)), ptr_(o.ptr_), size_(o.size_) {
        o.ptr_ = nullptr;
        o.size_ = 0;
    }
    SharedTable& operator=(SharedTable&& o) noexcept {
        if (this != &o) {
            data_ = std::move(o.data_);
            ptr_ = o.ptr_;
            size_ = o.size_;
            o.ptr_ = nullptr;
            o.size_ = 0;
        }
        return *this;
    }
    SharedTable& operator=(std::vector<T> v) {
        Reset(std::move(v));
        return *this;
    }

    // --- reading, as a const std::vector --------------------------------------
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return ptr_; }
    const T& operator[](size_t i) const { return ptr_[i]; }
    const T& front() const { return ptr_[0]; }
    const T& back() const { return ptr_[size_ - 1]; }
    const T* begin() const { return ptr_; }
    const T* end() const { return ptr_ + size_; }
    const std::vector<T>& vec() const { return data_ ? *data_ : Empty(); }
    operator const std::vector<T>&() const { return vec(); }  // NOLINT: reads like the vector it holds
    operator std::span<const T>() const { return {ptr_, size_}; }  // NOLINT

    friend bool operator==(const SharedTable& a, const SharedTable& b) {
        return a.data_ == b.data_ || a.vec() == b.vec();
    }
    friend bool operator==(const SharedTable& a, const std::vector<T>& b) { return a.vec() == b; }

    // True while another copy holds the same storage.
    bool IsShared() const { return data_ && data_.use_count() > 1; }

    // --- writing ----------------------------------------------------------------
    // Installs new contents.
    void Reset(std::vector<T>&& v) {
        if (v.empty() && v.capacity() == 0) {
            data_.reset();
        } else {
            data_ = std::make_shared<std::vector<T>>(std::move(v));
        }
        Rebind();
    }
    // Storage for contents about to be rewritten whole: this table's own
    // (capacity kept) when no copy shares it, else a fresh vector. The table
    // is empty afterwards; Reset puts the result back.
    std::vector<T> TakeStorage() {
        std::vector<T> out;
        if (data_ && data_.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            out = std::move(*data_);
        }
        data_.reset();
        Rebind();
        return out;
    }
    // Writable elements, copied first when another copy shares them.
    T* MutableData() {
        if (!data_) return nullptr;
        if (data_.use_count() > 1) {
            data_ = std::make_shared<std::vector<T>>(*data_);
        } else {
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        Rebind();
        return data_->data();
    }
    void assign(size_t n, const T& value) {
        std::vector<T> s = TakeStorage();
        s.assign(n, value);
        Reset(std::move(s));
    }
    void clear() {
        std::vector<T> s = TakeStorage();
        s.clear();
        Reset(std::move(s));
    }

private:
    static const std::vector<T>& Empty() {
        static const std::vector<T> empty;
        return empty;
    }
    void Rebind() {
        ptr_ = data_ ? data_->data() : nullptr;
        size_ = data_ ? data_->size() : 0;
    }

    std::shared_ptr<std::vector<T>> data_;
    const T* ptr_ = nullptr;
    size_t size_ = 0;
};
