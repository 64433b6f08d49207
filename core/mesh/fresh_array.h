#pragma once
// Arrays whose growth leaves new elements unwritten, for big results that a
// parallel pass fills completely right after: a serial value-initialisation
// would touch every page on one thread first, and on fresh memory that first
// touch costs more than the parallel work itself. Elements given a value
// (push_back, resize with a value, assign) are built as usual, so a record's
// defaults hold wherever a caller constructs one.

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk_uv {

template <class T>
struct NoInitAllocator : std::allocator<T> {
    static_assert(std::is_trivially_destructible_v<T>, "only plain records may be left unwritten");
    template <class U>
    struct rebind {
        using other = NoInitAllocator<U>;
    };
    NoInitAllocator() noexcept = default;
    template <class U>
    NoInitAllocator(const NoInitAllocator<U>&) noexcept {}

    // resize(n) and the sized constructor leave the new elements unwritten.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const NoInitAllocator<T>&, const NoInitAllocator<U>&) noexcept { return true; }

template <class T>
using FreshArray = std::vector<T, NoInitAllocator<T>>;

}  // namespace vesk_uv
