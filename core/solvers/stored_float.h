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

// The symmetric Dirichlet energy (per unit area) above its isometric floor
// of 4 that storing a layout as floats alone leaves: a rounding of half a
// unit in the last place at the largest coordinate, against the typical
// side, is a strain of about that ratio, and the energy rises by about its
// square. A layout this close to the floor is as isometric as floats hold;
// a relax would only round it again. `floor` is the least value taken.
inline double StoredIsometricFloor(double largestCoordinate, double typicalSide, double floor) {
    if (!(typicalSide > 0.0)) return floor;
    const double strain = 0x1p-24 * largestCoordinate / typicalSide;
    const double rounding = 16.0 * strain * strain;
    return rounding > floor ? rounding : floor;
}

}  // namespace vesk_uv
