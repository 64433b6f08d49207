// Null-record repair of binary FBX node trees and the Assimp read-back.
#include "io/fbx_binary.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vesk_uv::io {

namespace {

constexpr size_t kHeaderSize = 27;  // magic (23 bytes) and the u32 version
constexpr char kMagic[] = "Kaydara FBX Binary  ";
constexpr int kMaxDepth = 64;

class TreeRewriter {
public:
    TreeRewriter(const std::string& in, bool wide) : in_(in), wide_(wide) {}

    size_t FieldSize() const { return wide_ ? 8 : 4; }
    size_t NullSize() const { return 3 * FieldSize() + 1; }

    uint64_t Field(size_t at) const {
        uint64_t v = 0;
        std::memcpy(&v, in_.data() + at, FieldSize());  // little-endian host
        return v;
    }

    bool IsNull(size_t at, size_t limit) const {
        if (limit < at || limit - at < NullSize()) return false;
        for (size_t i = 0; i < NullSize(); ++i)
            if (in_[at + i] != '\0') return false;
        return true;
    }

    // True when a record header fits at `at` and its end lies within
    // (at, limit].
    bool Plausible(size_t at, size_t limit) const {
        if (limit < at || limit - at < NullSize()) return false;
        const uint64_t end = Field(at);
        return end > at && end <= limit;
    }

    // Copies the record at `at` (ending no later than `limit`) to `out`
    // with its nested list closed by a null record; sets `next` to the
    // input offset after it.
    bool Node(size_t at, size_t limit, int depth, std::string& out, size_t& next) {
        if (depth > kMaxDepth || !Plausible(at, limit)) return false;
        const size_t end = size_t(Field(at));
        const size_t header = 3 * FieldSize() + 1;
        const uint64_t prop_len = Field(at + 2 * FieldSize());
        const size_t name_len = static_cast<unsigned char>(in_[at + header - 1]);
        if (end - at < header + name_len || end - at - header - name_len < prop_len) return false;
        const size_t children = at + header + name_len + size_t(prop_len);
        const size_t start = out.size();
        out.append(in_, at, children - at);
        size_t pos = children;
        bool nested = false, closed = false;
        while (pos < end) {
            if (IsNull(pos, end)) {
                closed = true;
                pos += NullSize();
                break;
            }
            size_t after = 0;
            if (!Node(pos, end, depth + 1, out, after)) return false;
            nested = true;
            pos = after;
        }
        if (pos != end) return false;
        if (nested || closed) out.append(NullSize(), '\0');
        const uint64_t new_end = out.size();
        std::memcpy(&out[start], &new_end, FieldSize());
        next = end;
        return true;
    }

private:
    const std::string& in_;
    bool wide_;
};

}  // namespace

namespace {

// The footer starts with a fixed 16-byte id, then zero bytes up to the next
// multiple of 16 of the file offset (16 when already aligned), then the rest
// (version, zeros and magic). The padding belongs to the old offsets: a tree
// that grew needs it recomputed. A footer of another layout is kept as it is.
void AppendFooter(const std::string& bytes, size_t pos, std::string& out) {
    static const char kFootId[16] = {'\xfa', '\xbc', '\xab', '\x09', '\xd0', '\xc8', '\xd4', '\x66',
                                     '\xb1', '\x76', '\xfb', '\x83', '\x1c', '\xf7', '\x26', '\x7e'};
    const size_t rest = bytes.size() - std::min(pos, bytes.size());
    const size_t oldPad = 16 - (pos + 16) % 16;
    bool known = rest >= 16 + oldPad && std::memcmp(bytes.data() + pos, kFootId, 16) == 0;
    for (size_t i = 0; known && i < oldPad; ++i) known = bytes[pos + 16 + i] == '\0';
    if (!known) {
        out.append(bytes, std::min(pos, bytes.size()), std::string::npos);
        return;
    }
    out.append(kFootId, 16);
    out.append(16 - out.size() % 16, '\0');
    out.append(bytes, pos + 16 + oldPad, std::string::npos);
}

}  // namespace

bool RepairFbxNullRecords(std::string& bytes, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (bytes.size() < kHeaderSize || bytes.compare(0, sizeof(kMagic) - 1, kMagic) != 0)
        return fail("not a binary FBX file");
    uint32_t version = 0;
    std::memcpy(&version, bytes.data() + 23, 4);
    TreeRewriter tree(bytes, version >= 7500);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16 + 64);
    out.append(bytes, 0, kHeaderSize);
    size_t pos = kHeaderSize;
    bool any = false;
    // Top-level records run up to their null record, or (when it is
    // missing) to the footer, whose first bytes are no valid record end.
    while (pos < bytes.size()) {
        if (tree.IsNull(pos, bytes.size())) {
            pos += tree.NullSize();
            break;
        }
        if (!tree.Plausible(pos, bytes.size())) break;
        size_t next = 0;
        if (!tree.Node(pos, bytes.size(), 0, out, next)) return fail("a node record of the FBX tree is damaged");
        any = true;
        pos = next;
    }
    if (!any) return fail("the FBX file holds no node records");
    out.append(tree.NullSize(), '\0');
    AppendFooter(bytes, pos, out);
    bytes.swap(out);
    return true;
}

bool ReadBackFbx(const void* data, size_t size, std::string* error) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(data, size, 0, "fbx");
    if (!scene) {
        const char* why = importer.GetErrorString();
        if (error) *error = why && *why ? why : "Unknown error";
        return false;
    }
    if (scene->mNumMeshes == 0) {
        if (error) *error = "the file read back holds no mesh";
        return false;
    }
    return true;
}

}  // namespace vesk_uv::io
