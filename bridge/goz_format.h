#pragma once
// GoZ binary files as ZBrush writes them: a 26-byte header text, further
// header bytes, then chunks of (u32 tag, u32 size including these 8 bytes,
// payload) up to an end tag. The parser keeps every byte it does not
// decode (header, every chunk verbatim, trailer) so that a write-back can
// reproduce the file exactly apart from its UV chunk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk_uv::io {

inline constexpr uint32_t kGoZTagName = 1;
inline constexpr uint32_t kGoZTagNameCounted = 1001;
inline constexpr uint32_t kGoZTagVertices = 10001;
inline constexpr uint32_t kGoZTagFaces = 20001;
inline constexpr uint32_t kGoZTagUVs = 25001;
inline constexpr uint32_t kGoZTagPolyGroups = 40001;
inline constexpr uint64_t kGoZMaxElements = 100000000;

struct GoZImportOptions {
    bool polygroups_to_seams = false;  // PolyGroup borders become seams (no UV seams)
    bool convert_axes = true;          // store (x, y, z) as (x, -z, y)
};

struct GoZRawChunk {
    uint32_t tag = 0;
    std::vector<uint8_t> bytes;  // the whole chunk, header included
};

struct ParsedGoZSubTool {
    // What the write-back keeps (the fields of GoZSubToolRecord).
    std::filesystem::path path;
    std::string name;
    uint32_t vertex_count = 0;
    uint32_t face_count = 0;
    uint32_t corner_count = 0;
    std::vector<uint8_t> face_is_quad;
    std::vector<uint8_t> header_bytes;
    std::vector<GoZRawChunk> chunks;
    std::vector<uint8_t> trailer_bytes;
    bool has_uvs = false;
    // True when the layout was read without guessing: exactly one header
    // length leads to a chunk, and the chunks end at their end tag. Only such
    // a file is written back (a guessed header may read differently once the
    // size changes).
    bool layout_certain = false;
    // Geometry.
    std::vector<float> positions;         // 3 per vertex
    std::vector<uint32_t> corner_vertices;
    std::vector<uint32_t> face_sizes;     // 3 or 4
    std::vector<float> corner_uvs;        // 2 per corner, v flipped
    std::vector<uint16_t> polygroups;
    // Size and modification time of the file when it was read, so that a
    // write-back can refuse to replace a file that changed since.
    uint64_t file_size = 0;
    int64_t file_mtime_ns = 0;
};

// Parses one GoZ file held in memory. `path` only names the file in
// messages and gives the fallback name. False with one sentence in *error.
bool ParseGoZBytes(const uint8_t* data, size_t size, const std::filesystem::path& path,
                   const GoZImportOptions& options, ParsedGoZSubTool& out, std::string* error);

// Reads the file into a buffer (never a mapping: a file truncated by another
// process must not fault us) and parses it.
bool ParseSingleGoZFile(const std::filesystem::path& path, const GoZImportOptions& options, ParsedGoZSubTool& out,
                        std::string* error);

// True when the name ends with ".goz" in any letter case.
bool EndsWithGoZExt(const std::string& path);

// The path as UTF-8 text for messages (Linux paths are native bytes).
std::string PathText(const std::filesystem::path& path);

}  // namespace vesk_uv::io
