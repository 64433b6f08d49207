#pragma once
// The hashes behind hold-Space relax's warm-start test.

#include <cstdint>
#include <unordered_set>

class SharedMesh;

// FNV-style hash over 8-byte little-endian words, then the tail bytes, with a
// final fold; a null or empty block gives the seed (offset basis XOR n).
uint64_t HashBytesFast64(const void* data, uint64_t n);
// The objects' visible flags (one step when the mesh says all are visible).
uint64_t ObjectVisibilityHash(const SharedMesh& mesh);
// Order-free hash of a set of island ids.
uint64_t LockedIslandHash(const std::unordered_set<uint32_t>& locked);
