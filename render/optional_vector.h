#pragma once
// A mesh's optional tables arrive as pointers to vectors that may be absent
// or empty; uploads and streams read them through these two, so an absent
// table is a null pointer and a size of zero alike.

#include <cstdint>
#include <vector>

namespace vesk_uv::render {

template <typename T>
const T* DataOf(const std::vector<T>* v) {
    return v != nullptr && !v->empty() ? v->data() : nullptr;
}

template <typename T>
uint64_t SizeOf(const std::vector<T>* v) {
    return v != nullptr ? v->size() : 0;
}

}  // namespace vesk_uv::render
