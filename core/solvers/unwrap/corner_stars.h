#pragma once
// The triangles about each corner of an island, in one array: corner c's
// are star[first[c]] .. star[first[c + 1] - 1], in the triangles' order.
// The unfold's corner moves and the patches laid out again about its folds
// both walk a corner's star.

#include <cstdint>
#include <vector>

#include "core/solvers/unwrap/conformal_unwrapper.h"

struct CornerStars {
    std::vector<uint32_t> first, star;

    CornerStars(uint32_t n, const std::vector<LocalRefTri>& tris) : first(size_t(n) + 1, 0) {
        for (const LocalRefTri& t : tris)
            for (uint32_t c : {t.i0, t.i1, t.i2}) ++first[c + 1];
        for (uint32_t i = 0; i < n; ++i) first[i + 1] += first[i];
        star.resize(first[n]);
        std::vector<uint32_t> fill(first.begin(), first.end() - 1);
        for (uint32_t k = 0; k < uint32_t(tris.size()); ++k)
            for (uint32_t c : {tris[k].i0, tris[k].i1, tris[k].i2}) star[fill[c]++] = k;
    }
};
