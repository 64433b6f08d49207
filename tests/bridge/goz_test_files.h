/*
 * Assembles GoZ files in memory: Put and Pod append raw bytes, the payload helpers build on them,
 * Chunk wraps a payload in its tag and size, and Join strings the pieces together between a Header
 * and End. QuadAndTriangle runs that whole path for a five-vertex mesh. Numbers go out in the
 * host's byte order, and counts given by the caller are not checked against the data.
 */
#pragma once
// Small GoZ files built in the tests, chunk by chunk.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace goz_test {

using Bytes = std::vector<uint8_t>;

// p must not point into b, since the resize may move the storage before the copy. An empty source
// returns early because its pointer may be null, which memcpy does not accept.
inline void Put(Bytes& b, const void* p, size_t n) {
    // resize + memcpy rather than a range insert: g++ -O3 reports a false
    // overflow on the inserted range once these helpers are inlined.
    if (n == 0) return;
    const size_t at = b.size();
    b.resize(at + n);
    std::memcpy(b.data() + at, p, n);
}
template <class T>
void Pod(Bytes& b, T v) { Put(b, &v, sizeof(v)); }

// The stored size includes the tag and itself: two PolyGroups make a payload of 8 + 4 bytes,
// stored as 20.
inline Bytes Chunk(uint32_t tag, const Bytes& payload) {
    Bytes c;
    Pod(c, tag);
    Pod(c, static_cast<uint32_t>(payload.size() + 8));
    Put(c, payload.data(), payload.size());
    return c;
}

// A total below 26 gives a magic cut short; the default is the 26 characters, without a
// terminator, and six dots.
inline Bytes Header(size_t total = 32) {
    static const char kMagic[] = "GoZb 1.0 ZBrush GoZ Binary";
    Bytes h(total < 26 ? 26 : total, '.');
    std::memcpy(h.data(), kMagic, 26);
    h.resize(total);
    return h;
}

// n counts items, not floats: 5 goes with 15 position floats, 2 with 16 UV floats (four corners
// per face, the triangle's last one zero).
inline Bytes Counted(uint64_t n, std::initializer_list<float> f) {
    Bytes b;
    Pod(b, n);
    for (float x : f) Pod(b, x);
    return b;
}

// Four slots per face, -1 filling a triangle's last; one to three leftover indices would be
// written but not counted.
inline Bytes Faces(std::initializer_list<int32_t> idx) {
    Bytes b;
    Pod(b, static_cast<uint64_t>(idx.size() / 4));
    for (int32_t i : idx) Pod(b, i);
    return b;
}

inline Bytes Groups(std::initializer_list<uint16_t> g) {
    Bytes b;
    Pod(b, static_cast<uint64_t>(g.size()));
    for (uint16_t x : g) Pod(b, x);
    return b;
}

inline Bytes Name1001(const std::string& s) {
    Bytes b;
    Put(b, s.data(), s.size());
    return b;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) Put(all, p.data(), p.size());
    return all;
}

// Not made by Chunk, which would store a size of 8 for an empty payload instead of 0.
inline Bytes End() { return Bytes(8, 0); }

// A quad (0,1,2,3) and a triangle (1,4,2) with UVs and PolyGroups.
inline Bytes QuadAndTriangle(bool withUVs = true, const std::string& name = "GoZMesh_Part") {
    Bytes nameChunk;
    Pod(nameChunk, uint64_t{1});
    Put(nameChunk, name.data(), name.size());
    Bytes b = Join({Header(), Chunk(1, nameChunk),
                    Chunk(10001, Counted(5, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0.5f, 0.25f})),
                    Chunk(20001, Faces({0, 1, 2, 3, 1, 4, 2, -1}))});
    if (withUVs) {
        b = Join({b, Chunk(25001, Counted(2, {0, 0.9f, 0.5f, 0.9f, 0.5f, 0.4f, 0, 0.4f, 0.5f, 0.9f, 1, 0.65f, 0.5f,
                                              0.4f, 0, 0}))});
    }
    const Bytes odd = {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};
    return Join({b, Chunk(40001, Groups({101, 202})), Chunk(0xBEEF, odd), End()});
}

inline void WriteFile(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace goz_test
