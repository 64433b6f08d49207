#pragma once
// Each triangle corner's ring (the other corners of its triangles) as
// compressed rows made sets: the direction repair of the barrier and the
// pocket heal both walk them, one row a vertex or a free corner.

#include <cstdint>
#include <vector>

#include "core/mesh/indexed_csr.h"
#include "core/mesh/unique_rows.h"
#include "core/solvers/untangle/untangle_internal.h"

namespace BijectiveUntangler::detail {

// row(t, v) is the row of triangle t's corner v, or `rows` to leave it out.
template <class Row>
void CornerRings(const Tris& i0, const Tris& i1, const Tris& i2, uint32_t rows, Row&& row,
                 std::vector<uint32_t>& from, std::vector<uint32_t>& list) {
    const auto corner = [&](size_t t, int k) { return k == 0 ? i0[t] : k == 1 ? i1[t] : i2[t]; };
    vesk_uv::BuildIndexedCSRSerial(
        uint64_t(i0.size()) * 6, rows,
        [&](uint64_t i) {
            const size_t t = size_t(i / 6);
            return row(t, corner(t, int(i % 6) / 2));
        },
        [&](uint64_t i) { return corner(size_t(i / 6), (int(i % 6) / 2 + 1 + int(i % 2)) % 3); }, from, list);
    vesk_uv::SortUniqueRows(from, list);
}

}  // namespace BijectiveUntangler::detail
