// The GoZ chunk walk. Every read is bounds-checked against the buffer before
// it is touched; counts are limited and checked against the chunk payload
// before anything is sized from them.

#include <cmath>
#include <cstring>

#include "bridge/goz_format.h"
#include "platform/platform_file_info.h"
#include "platform/platform_io.h"

namespace vesk_uv::io {

namespace {

// Turns the bytes of one GoZ file into a ParsedGoZSubTool. ParseSingleGoZFile stamps and reads the
// file, then ParseGoZBytes checks the magic text, settles the header length and walks the chunks.
// The walk stores each chunk verbatim and decodes names, vertices, faces and PolyGroups at once,
// but index checks and UV decoding wait until it ends, so chunks may come in any order. The small
// readers use memcpy because chunk sizes need not keep values aligned, and they take the host's
// byte order. On failure the output may be partly filled, so use it only after true.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t ReadU64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
float ReadF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Used only to recognise where the header ends; the chunk walk itself accepts unknown tags.
bool IsKnownTag(uint32_t tag) {
    switch (tag) {
        case 1: case 1001: case 10001: case 20001: case 25001: case 30002:
        case 35001: case 40001: case 45002: case 50001: case 55001: case 60001:
            return true;
        default:
            return false;
    }
}

// True if a chunk or the end tag could begin at off. A zero tag needs just its four bytes; any
// other must be known and have a size that fits the buffer.
bool LooksLikeChunkStart(const uint8_t* data, size_t size, size_t off) {
    if (off + 4 > size) return false;
    const uint32_t tag = ReadU32(data + off);
    if (tag == 0) return true;
    if (off + 8 > size || !IsKnownTag(tag)) return false;
    const uint32_t csize = ReadU32(data + off + 4);
    return csize >= 8 && csize <= size - off;
}

bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Digits are put in front from the lowest up, so 10001 gives "2711"; the do loop makes 0 print as
// "0".
std::string Hex(uint32_t v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

// Cuts the text at the first NUL, drops bytes outside printable ASCII, strips the GoZMesh_ prefix
// and trims blanks. If nothing is left, the file's stem serves, then "SubTool".
std::string DeriveName(const std::string& text, const std::filesystem::path& path) {
    std::string name;
    for (char c : text) {
        if (c == '\0') break;
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7E) name.push_back(c);
    }
    if (name.size() > 8 && name.compare(0, 8, "GoZMesh_") == 0) name.erase(0, 8);
    const size_t b = name.find_first_not_of(" \t");
    name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of(" \t") - b + 1);
    if (name.empty()) name = PathText(path.stem());
    if (name.empty()) name = "SubTool";
    return name;
}

}  // namespace

std::string PathText(const std::filesystem::path& path) { return path.string(); }

bool EndsWithGoZExt(const std::string& path) {
    if (path.size() <= 3) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".goz";
}

bool ParseGoZBytes(const uint8_t* data, size_t size, const std::filesystem::path& path,
                   const GoZImportOptions& options, ParsedGoZSubTool& out, std::string* error) {
    const std::string where = PathText(path);
    if (size == 0) return Fail(error, "GoZ file is empty: " + where);
    if (size < 40) return Fail(error, "GoZ file too small to contain valid header: " + where);
    // The two overlapping compares cover the 26 bytes of header text; the size test above keeps
    // them in bounds.
    if (std::memcmp(data, "GoZb 1.0 ZBrush ", 16) != 0 || std::memcmp(data + 10, "Brush GoZ Binary", 16) != 0) {
        return Fail(error, "Invalid GoZ binary magic header in: " + where);
    }
    size_t off = 32;
    int starts = 0;
    // Later matches overwrite earlier ones, so the shortest plausible header wins, and 32 stands
    // if none fits. With a 32-byte header and a tag 1 chunk of 32 bytes, offset 36 reads the size
    // 32 as a tag and is rejected.
    for (size_t candidate : {size_t(40), size_t(36), size_t(32)}) {
        if (LooksLikeChunkStart(data, size, candidate)) {
            off = candidate;
            ++starts;
        }
    }
    out = ParsedGoZSubTool{};
    out.path = path;
    out.header_bytes.assign(data, data + off);

    std::string nameText;
    bool sawVertices = false, sawFaces = false;
    size_t uvRecords = 0;
    uint64_t uvCount = 0;
    bool ended = false;
    while (!ended) {
        // off never passes size, since each chunk was checked to fit, so the subtraction cannot
        // wrap. Leaving here keeps ended false, which denies layout_certain.
        if (size - off < 4) {
            out.trailer_bytes.assign(8, 0);
            break;
        }
        const uint32_t tag = ReadU32(data + off);
        if (tag == 0) {
            out.trailer_bytes.assign(data + off, data + size);
            ended = true;
            break;
        }
        if (size - off < 8) return Fail(error, "Truncated GoZ chunk header in: " + where);
        const uint32_t csize = ReadU32(data + off + 4);
        // A size below 8 would wrap P below, and 0 would keep the walk on the same chunk forever.
        if (csize < 8 || csize > size - off) {
            return Fail(error, "Invalid GoZ chunk size (" + std::to_string(csize) + ") for tag 0x" + Hex(tag) +
                                   " in " + where);
        }
        const uint8_t* c = data + off;
        out.chunks.push_back(GoZRawChunk{tag, std::vector<uint8_t>(c, c + csize)});
        const uint64_t P = csize - 8;
        const uint64_t count = P >= 8 ? ReadU64(c + 8) : 0;
        switch (tag) {
            case kGoZTagName:
                if (csize > 16) nameText.assign(reinterpret_cast<const char*>(c + 16), csize - 16);
                break;
            case kGoZTagNameCounted:
                if (P == 0) break;
                // Without a plausible count the whole payload is text: for the 11 bytes
                // "FreshSculpt" the first eight read as a huge number, well over P - 8 = 3.
                if (P > 8 && count != 0 && count <= P - 8) {
                    nameText.assign(reinterpret_cast<const char*>(c + 16), count);
                } else {
                    nameText.assign(reinterpret_cast<const char*>(c + 8), P);
                }
                break;
            case kGoZTagVertices: {
                if (P < 8) return Fail(error, "Truncated GoZ vertex chunk.");
                // Limiting count first keeps the product far from 64-bit overflow, and P is at
                // least 8 here, so P - 8 cannot wrap.
                if (count > kGoZMaxElements || count * 12 > P - 8) {
                    return Fail(error, "GoZ vertex count exceeds chunk payload bounds.");
                }
                out.vertex_count = static_cast<uint32_t>(count);
                out.positions.resize(count * 3);
                for (uint64_t i = 0; i < count; ++i) {
                    const float x = ReadF32(c + 16 + 12 * i), y = ReadF32(c + 20 + 12 * i), z = ReadF32(c + 24 + 12 * i);
                    float* dst = out.positions.data() + 3 * i;
                    if (options.convert_axes) {
                        // For example (1, 2, 3) becomes (1, -3, 2).
                        dst[0] = x; dst[1] = -z; dst[2] = y;
                    } else {
                        dst[0] = x; dst[1] = y; dst[2] = z;
                    }
                }
                sawVertices = true;
                break;
            }
            case kGoZTagFaces: {
                if (P < 8) return Fail(error, "Truncated GoZ face chunk.");
                if (count > kGoZMaxElements || count * 16 > P - 8) {
                    return Fail(error, "GoZ face count exceeds chunk payload bounds.");
                }
                // A second face chunk would append corners to the first one's
                // while the per-face arrays are resized: refuse it.
                if (sawFaces) return Fail(error, "GoZ file has more than one face chunk: " + where);
                out.face_count = static_cast<uint32_t>(count);
                out.face_is_quad.resize(count);
                out.face_sizes.resize(count);
                out.corner_vertices.reserve(count * 4);
                for (uint64_t f = 0; f < count; ++f) {
                    const uint8_t* q = c + 16 + 16 * f;
                    // A fourth index of -1 marks a triangle: (1, 4, 2, -1) adds three corners. Any
                    // other value is pushed as an index and checked after the walk.
                    const int32_t d = static_cast<int32_t>(ReadU32(q + 12));
                    const int n = d == -1 ? 3 : 4;
                    out.face_is_quad[f] = n == 4 ? 1 : 0;
                    out.face_sizes[f] = static_cast<uint32_t>(n);
                    for (int k = 0; k < n; ++k) out.corner_vertices.push_back(ReadU32(q + 4 * k));
                }
                out.corner_count = static_cast<uint32_t>(out.corner_vertices.size());
                sawFaces = true;
                break;
            }
            case kGoZTagUVs:
                if (P < 8) return Fail(error, "Truncated GoZ UV chunk.");
                if (count > kGoZMaxElements || count * 32 > P - 8) {
                    return Fail(error, "GoZ UV count exceeds chunk payload bounds.");
                }
                // Only the place is noted, because decoding needs the face sizes, which may come
                // later.
                uvRecords = off + 16;
                uvCount = count;
                out.has_uvs = true;
                break;
            case kGoZTagPolyGroups:
                // A PolyGroup chunk that does not fit its count is passed over without failing the
                // file.
                if (P < 8 || count > kGoZMaxElements || count * 2 > P - 8) break;
                out.polygroups.resize(count);
                if (count) std::memcpy(out.polygroups.data(), c + 16, count * 2);
                break;
            default:
                break;
        }
        off += csize;
    }

    if (!sawVertices || !sawFaces || out.vertex_count == 0 || out.face_count == 0) {
        return Fail(error, "GoZ file missing vertices or faces: " + where);
    }
    for (uint32_t v : out.corner_vertices) {
        if (static_cast<int32_t>(v) < 0 || v >= out.vertex_count) {
            return Fail(error, "GoZ face vertex index out of bounds in: " + where);
        }
    }
    // Corners of faces without a UV record keep (0, 0).
    out.corner_uvs.assign(2 * static_cast<size_t>(out.corner_count), 0.0f);
    if (out.has_uvs) {
        const uint64_t faces = uvCount < out.face_count ? uvCount : out.face_count;
        size_t corner = 0;
        for (uint64_t f = 0; f < faces; ++f) {
            const uint8_t* rec = data + uvRecords + 32 * f;
            // A record holds four pairs; a triangle reads the first three, while the next record
            // still starts 32 bytes on.
            for (uint32_t k = 0; k < out.face_sizes[f]; ++k) {
                const float u = ReadF32(rec + 8 * k), v = ReadF32(rec + 8 * k + 4);
                out.corner_uvs[2 * (corner + k)] = std::isfinite(u) ? u : 0.0f;
                // A non-finite v counts as 0 in the file, which the flip turns into 1.
                out.corner_uvs[2 * (corner + k) + 1] = std::isfinite(v) ? 1.0f - v : 1.0f;
            }
            corner += out.face_sizes[f];
        }
    }
    out.name = DeriveName(nameText, path);
    out.layout_certain = starts == 1 && ended;
    return true;
}

bool ParseSingleGoZFile(const std::filesystem::path& path, const GoZImportOptions& options, ParsedGoZSubTool& out,
                        std::string* error) {
    plyra::platform::FileStamp stamp;
    std::vector<uint8_t> bytes;
    std::string readError;
    // The stamp is taken before the read, so a change made in between leaves the older stamp on
    // record instead of one that matches the new file.
    if (!plyra::platform::QueryFileStamp(path.string(), &stamp) || !stamp.is_regular ||
        !plyra::platform::ReadWholeFile(path.string(), bytes, &readError)) {
        return Fail(error, "Failed to open GoZ file: " + PathText(path));
    }
    if (!ParseGoZBytes(bytes.data(), bytes.size(), path, options, out, error)) return false;
    // Set after parsing, because ParseGoZBytes resets out.
    out.file_size = stamp.size;
    out.file_mtime_ns = stamp.mtime_ns;
    return true;
}

}  // namespace vesk_uv::io
