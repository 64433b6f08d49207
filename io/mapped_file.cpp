#include "io/mapped_file.h"

#include "platform/platform_io.h"
#include "platform/platform_kept_memory.h"

#include <mutex>

namespace vesk_uv::io {

namespace {

// The block of the last big file read, kept for the next big one: a mesh
// is often read again (a re-import, a host's round trip) or followed by one
// of its size, and a kept block's pages are written already, where a new
// block of a hundred megabytes costs more to clear than to read. Bounded so
// that one huge file does not stay in memory for the rest of the session.
constexpr size_t kKeptReadBlockMostBytes = size_t(256) << 20;

struct KeptReadBlock {
    std::mutex mutex;
    plyra::platform::ByteBlock block;
};

KeptReadBlock& Kept() {
    static KeptReadBlock kept;
    return kept;
}

// The kept block for a file of `bytes` (an empty one for a small file or
// while another read holds it).
plyra::platform::ByteBlock TakeKeptBlock(uintmax_t bytes) {
    if (bytes < plyra::platform::kTeamReadMinBytes || bytes > kKeptReadBlockMostBytes) return {};
    KeptReadBlock& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    return std::move(kept.block);
}

// Keeps the bigger of the kept block and `block`; the other is let go.
void KeepBlock(plyra::platform::ByteBlock&& block) {
    if (block.capacity < plyra::platform::kTeamReadMinBytes || block.capacity > kKeptReadBlockMostBytes) return;
    KeptReadBlock& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (block.capacity > kept.block.capacity) kept.block = std::move(block);
}

// A large job lets the kept block go (see platform_kept_memory.h).
void LetGoOfKeptBlock() { FitKeptReadBlock(0); }
[[maybe_unused]] const bool kKeptBlockRegistered = plyra::platform::RegisterKeptMemory(&LetGoOfKeptBlock);

}  // namespace

void FitKeptReadBlock(uint64_t bytes) {
    KeptReadBlock& kept = Kept();
    plyra::platform::ByteBlock dropped;
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.block.capacity / 2 > bytes) dropped = std::move(kept.block);
}

bool ScopedMappedFile::Open(const std::filesystem::path& path, std::string* error) {
    Close();
    if (path.empty()) {
        if (error) *error = "Empty file path.";
        return false;
    }
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(st)) {
        if (error) *error = "Failed to open file: " + PathToUtf8(path);
        return false;
    }
    const uintmax_t before = std::filesystem::file_size(path, ec);
    if (ec) {
        if (error) *error = "Failed to query file size: " + PathToUtf8(path);
        return false;
    }
    block_ = TakeKeptBlock(before);
    std::string why;
    size_t read = 0;
    if (!plyra::platform::ReadWholeFileWithTeam(path.native(), block_, read, &why)) {
        Close();
        if (error) *error = "Failed to read file: " + PathToUtf8(path) + " (" + why + ")";
        return false;
    }
    const uintmax_t after = std::filesystem::file_size(path, ec);
    if (ec || after != before || read != before) {
        Close();
        if (error) *error = "The file changed while it was read (another program is writing it): " + PathToUtf8(path);
        return false;
    }
    data = read == 0 ? nullptr : block_.data.get();
    size = read;
    return true;
}

void ScopedMappedFile::Close() {
    KeepBlock(std::move(block_));
    block_ = plyra::platform::ByteBlock{};
    file = -1;
    mapping = nullptr;
    data = nullptr;
    size = 0;
}

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::wstring PathToWide(const std::filesystem::path& path) {
    // UTF-8 decoded to code points; a byte that is not part of a valid
    // sequence stands for itself, so nothing is lost or thrown.
    const std::string& s = path.native();
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 0x2) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (ok && len > 1) {
            static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        }
        if (!ok) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += static_cast<size_t>(len);
    }
    return out;
}

std::filesystem::path Utf8TextToPath(const std::string& text) { return std::filesystem::path(text); }

}  // namespace vesk_uv::io
