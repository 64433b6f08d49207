#pragma once
// Room for a table that a pass writes whole before it reads it (a first
// place per corner, a mark per corner), kept from call to call. At a
// million corners a fresh block of a few megabytes makes the allocator grow
// its heap on the UI thread, and the kernel then clears new large pages
// there: 5-10 ms a block, more than the pass that fills it.

#include <cstddef>
#include <memory>

template <class T>
class KeptSlots {
public:
    // Room for `count` slots, their contents left as they are (the caller
    // writes every slot first). A block of more than `keepUpTo` slots (a
    // larger mesh's) is let go first.
    T* Take(size_t count, size_t keepUpTo) {
        if (size_ > keepUpTo && size_ > count) Release();
        if (size_ < count) {
            data_.reset();
            data_.reset(new T[count]);
            size_ = count;
        }
        return data_.get();
    }
    void Release() {
        data_.reset();
        size_ = 0;
    }
    size_t Size() const { return size_; }

private:
    std::unique_ptr<T[]> data_;
    size_t size_ = 0;
};
