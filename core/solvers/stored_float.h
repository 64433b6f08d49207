#pragma once
// The float a double becomes when a solver stores it. The volatile keeps the
// round trip: g++ 12 drops a double-float-double conversion of a value it has
// proven finite (at -O2) and turns a vectorised one into a plain copy (at
// -O3), which would let unrounded candidates pass the storage checks.

namespace vesk_uv {

inline float StoredFloat(double x) {
    volatile float f = static_cast<float>(x);
    return f;
}

// The stored value read back as a double.
inline double StoredValue(double x) { return static_cast<double>(StoredFloat(x)); }

}  // namespace vesk_uv
