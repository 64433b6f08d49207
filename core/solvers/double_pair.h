#pragma once
// Two lanes of doubles. Each lane's sum, product, quotient and difference
// are the scalar ones, so work done on two values side by side (two rows of
// a factor, the two axes of a solve) gets the bits each gets alone.

#include <cstring>

namespace vesk_uv {

typedef double DoublePair __attribute__((vector_size(16)));

inline DoublePair LoadPair(const double* p) {
    DoublePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void StorePair(double* p, DoublePair v) { std::memcpy(p, &v, sizeof v); }

}  // namespace vesk_uv
