// Null-record repair of binary FBX node trees and the Assimp read-back.
#include "io/fbx_binary.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/export_prep.h"

namespace vesk_uv::io {

namespace {

constexpr size_t kHeaderSize = 27;  // magic (23 bytes) and the u32 version
constexpr char kMagic[] = "Kaydara FBX Binary  ";
constexpr int kMaxDepth = 64;

// Reading the node records of a binary FBX tree: the fixed-width fields,
// null records and the checked header of one record.
class FbxTreeReader {
public:
    FbxTreeReader(const std::string& in, bool wide) : in_(in), wide_(wide) {}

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

    // The record at `at`: where it ends, its property count, where its
    // properties and its nested records start.
    struct Record {
        size_t end = 0, properties = 0, children = 0;
        uint64_t propertyCount = 0;
    };
    bool ReadRecord(size_t at, size_t limit, int depth, Record& r) const {
        if (depth > kMaxDepth || !Plausible(at, limit)) return false;
        const size_t end = size_t(Field(at));
        const size_t header = NullSize();
        const uint64_t propLen = Field(at + 2 * FieldSize());
        const size_t nameLen = static_cast<unsigned char>(in_[at + header - 1]);
        if (end - at < header + nameLen || end - at - header - nameLen < propLen) return false;
        r.end = end;
        r.propertyCount = Field(at + FieldSize());
        r.properties = at + header + nameLen;
        r.children = r.properties + size_t(propLen);
        return true;
    }

    // Calls node(at, next) for each top-level record; the list ends at its
    // null record or, when that is missing, at the footer, whose first bytes
    // are no valid record end. Sets `pos` to the offset after the list.
    template <class NodeFn>
    bool TopLevel(size_t& pos, bool& any, NodeFn&& node) const {
        pos = kHeaderSize;
        any = false;
        while (pos < in_.size()) {
            if (IsNull(pos, in_.size())) {
                pos += NullSize();
                break;
            }
            if (!Plausible(pos, in_.size())) break;
            size_t next = 0;
            if (!node(pos, next)) return false;
            any = true;
            pos = next;
        }
        return true;
    }

protected:
    const std::string& in_;
    bool wide_;
};

class TreeRewriter : public FbxTreeReader {
public:
    using FbxTreeReader::FbxTreeReader;

    // Copies the record at `at` (ending no later than `limit`) to `out`
    // with its nested list closed by a null record; sets `next` to the
    // input offset after it.
    bool Node(size_t at, size_t limit, int depth, std::string& out, size_t& next) {
        Record r;
        if (!ReadRecord(at, limit, depth, r)) return false;
        const size_t start = out.size();
        out.append(in_, at, r.children - at);
        size_t pos = r.children;
        bool nested = false, closed = false;
        while (pos < r.end) {
            if (IsNull(pos, r.end)) {
                closed = true;
                pos += NullSize();
                break;
            }
            size_t after = 0;
            if (!Node(pos, r.end, depth + 1, out, after)) return false;
            nested = true;
            pos = after;
        }
        if (pos != r.end) return false;
        if (nested || closed) out.append(NullSize(), '\0');
        const uint64_t new_end = out.size();
        std::memcpy(&out[start], &new_end, FieldSize());
        next = r.end;
        return true;
    }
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
    size_t pos = 0;
    bool any = false;
    if (!tree.TopLevel(pos, any, [&](size_t at, size_t& next) { return tree.Node(at, bytes.size(), 0, out, next); }))
        return fail("a node record of the FBX tree is damaged");
    if (!any) return fail("the FBX file holds no node records");
    out.append(tree.NullSize(), '\0');
    AppendFooter(bytes, pos, out);
    bytes.swap(out);
    return true;
}

namespace {

// One array property of a binary FBX tree: its type letter, element count
// and, for floating-point arrays, the values.
struct BinaryArray {
    char type = 0;
    uint64_t count = 0;
    std::vector<double> values;
};

class ArrayCollector : public FbxTreeReader {
public:
    using FbxTreeReader::FbxTreeReader;

    template <class T>
    T At(size_t at) const {
        T v;
        std::memcpy(&v, in_.data() + at, sizeof(T));
        return v;
    }

    // Reads the record at `at` and its nested records (closed by a null
    // record or not); `next` gets the end.
    bool Node(size_t at, size_t limit, int depth, size_t& next) {
        Record r;
        if (!ReadRecord(at, limit, depth, r)) return false;
        size_t p = r.properties;
        for (uint64_t k = 0; k < r.propertyCount; ++k)
            if (!Property(p, r.children)) return false;
        if (p != r.children) return false;
        while (p < r.end) {
            if (IsNull(p, r.end)) {
                p += NullSize();
                break;
            }
            size_t after = 0;
            if (!Node(p, r.end, depth + 1, after)) return false;
            p = after;
        }
        if (p != r.end) return false;
        next = r.end;
        return true;
    }

    std::vector<BinaryArray> arrays;

private:
    bool Property(size_t& p, size_t limit) {
        if (p >= limit) return false;
        const char t = in_[p++];
        auto need = [&](uint64_t n) { return limit - p >= n; };
        switch (t) {
            case 'C': case 'B': if (!need(1)) return false; p += 1; return true;
            case 'Y': if (!need(2)) return false; p += 2; return true;
            case 'I': case 'F': if (!need(4)) return false; p += 4; return true;
            case 'D': case 'L': if (!need(8)) return false; p += 8; return true;
            case 'S': case 'R': {
                if (!need(4)) return false;
                const uint32_t n = At<uint32_t>(p);
                p += 4;
                if (!need(n)) return false;
                p += n;
                return true;
            }
            case 'f': case 'd': case 'i': case 'l': case 'b': {
                if (!need(12)) return false;
                const uint32_t count = At<uint32_t>(p), encoding = At<uint32_t>(p + 4), bytes = At<uint32_t>(p + 8);
                p += 12;
                if (!need(bytes)) return false;
                BinaryArray a;
                a.type = t;
                a.count = count;
                if (t == 'f' || t == 'd') {
                    // Compressed arrays are not written by our serialiser.
                    const size_t w = t == 'd' ? 8 : 4;
                    if (encoding != 0 || uint64_t(count) * w != bytes) return false;
                    a.values.resize(count);
                    for (uint32_t i = 0; i < count; ++i)
                        a.values[i] = t == 'd' ? At<double>(p + i * w) : double(At<float>(p + i * w));
                }
                p += bytes;
                arrays.push_back(std::move(a));
                return true;
            }
            default: return false;
        }
    }

};

// A value that is exactly a float is written as the shortest float text
// (what the mesh stores); any other as the shortest double text.
void AppendExact(std::string& text, double x) {
    if (!std::isfinite(x) || x == 0.0) {
        text += '0';
        return;
    }
    const float f = static_cast<float>(x);
    if (std::isfinite(f) && double(f) == x) {
        AppendFloat(text, f);
        return;
    }
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof(buf), x);
    if (r.ec != std::errc()) text += '0';
    else text.append(buf, r.ptr);
}

// An array in the ASCII text: `*N {` then `a:` and the values up to `}`.
struct AsciiArray {
    uint64_t count = 0;
    size_t valuesBegin = 0, valuesEnd = 0;  // the text between "a:" and "}"
};

bool FindAsciiArrays(const std::string& s, std::vector<AsciiArray>& out) {
    size_t i = 0;
    const size_t n = s.size();
    bool lineStart = true;
    while (i < n) {
        const char c = s[i];
        if (lineStart && c == ';') {  // comment line
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (c != ' ' && c != '\t') lineStart = false;
        if (c == '"') {
            ++i;
            while (i < n && s[i] != '"') ++i;
            ++i;
            continue;
        }
        if (c != '*') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        uint64_t count = 0;
        const auto r = std::from_chars(s.data() + j, s.data() + n, count);
        if (r.ec != std::errc()) return false;
        j = size_t(r.ptr - s.data());
        while (j < n && (s[j] == ' ' || s[j] == '\t')) ++j;
        if (j >= n || s[j] != '{') return false;
        ++j;
        while (j < n && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        if (s.compare(j, 2, "a:") != 0) return false;
        AsciiArray a;
        a.count = count;
        a.valuesBegin = j + 2;
        const size_t close = s.find('}', a.valuesBegin);
        if (close == std::string::npos) return false;
        a.valuesEnd = close;
        out.push_back(a);
        i = close + 1;
        lineStart = false;
    }
    return true;
}

}  // namespace

bool WriteExactAsciiFbxArrays(std::string& ascii, const std::string& binary, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (binary.size() < kHeaderSize || binary.compare(0, sizeof(kMagic) - 1, kMagic) != 0)
        return fail("not a binary FBX file");
    uint32_t version = 0;
    std::memcpy(&version, binary.data() + 23, 4);
    ArrayCollector tree(binary, version >= 7500);
    size_t pos = 0;
    bool any = false;
    if (!tree.TopLevel(pos, any, [&](size_t at, size_t& next) { return tree.Node(at, binary.size(), 0, next); }))
        return fail("a node record of the FBX tree is damaged");
    std::vector<AsciiArray> text;
    if (!FindAsciiArrays(ascii, text)) return fail("the ASCII FBX text has an array it cannot read");
    if (text.size() != tree.arrays.size()) return fail("the ASCII and binary FBX trees hold different arrays");
    for (size_t k = 0; k < text.size(); ++k)
        if (text[k].count != tree.arrays[k].count) return fail("the ASCII and binary FBX arrays differ in size");
    std::string out;
    out.reserve(ascii.size() + ascii.size() / 2);
    size_t copied = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        const BinaryArray& b = tree.arrays[k];
        if (b.type != 'd' && b.type != 'f') continue;
        // Keep the layout around the values: the space after "a:" and the
        // line break and indent before the closing brace.
        size_t vb = text[k].valuesBegin, ve = text[k].valuesEnd;
        while (vb < ve && (ascii[vb] == ' ' || ascii[vb] == '\t')) ++vb;
        while (ve > vb && std::isspace(static_cast<unsigned char>(ascii[ve - 1]))) --ve;
        out.append(ascii, copied, vb - copied);
        for (size_t i = 0; i < b.values.size(); ++i) {
            if (i) out += ',';
            AppendExact(out, b.values[i]);
        }
        copied = ve;
    }
    out.append(ascii, copied, std::string::npos);
    ascii.swap(out);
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
