#pragma once
// Binary FBX node trees and the read-back check of every FBX file we write.
//
// A binary FBX file is a list of node records; a record that holds nested
// records closes their list with an all-zero "null record" (25 bytes from
// version 7500 on, 13 before), and so does the top-level list. Readers rely
// on those records to find where a nested list ends. Our serialiser leaves
// them out, so its output is rewritten with them in place.

#include <cstddef>
#include <string>

namespace vesk_uv::io {

// Rewrites the node tree of binary FBX bytes so that every nested list and
// the top-level list end with a null record; end offsets and the footer's
// alignment padding are recomputed, property bytes are kept as they are. Bytes that already
// carry their null records come back unchanged. False with *error set when
// the bytes are not a binary FBX node tree.
bool RepairFbxNullRecords(std::string& bytes, std::string* error);

// Rewrites the numbers of every floating-point array in an ASCII FBX text
// with the shortest text that reads back to the same value, taking the values
// from the binary FBX bytes of the same scene (whose node tree and array
// order the ASCII text shares), read in one pass with or without their null
// records. The serialiser's ASCII form prints six fixed
// decimals, which turns 1e-7 into 0 and overflows on large values. False
// with *error set, and the text unchanged, when the two trees do not match.
bool WriteExactAsciiFbxArrays(std::string& ascii, const std::string& binary, std::string* error);

// Reads the bytes back with Assimp from memory; true when the scene loads
// and holds at least one mesh. *error gets the reader's reason otherwise.
bool ReadBackFbx(const void* data, size_t size, std::string* error);

}  // namespace vesk_uv::io
