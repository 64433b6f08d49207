#include "io/mapped_file.h"

#include "platform/platform_io.h"

namespace vesk_uv::io {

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
    std::string why;
    if (!plyra::platform::ReadWholeFile(path.native(), bytes_, &why)) {
        if (error) *error = "Failed to read file: " + PathToUtf8(path) + " (" + why + ")";
        return false;
    }
    const uintmax_t after = std::filesystem::file_size(path, ec);
    if (ec || after != before || bytes_.size() != before) {
        std::vector<uint8_t>().swap(bytes_);
        if (error) *error = "The file changed while it was read (another program is writing it): " + PathToUtf8(path);
        return false;
    }
    data = bytes_.empty() ? nullptr : bytes_.data();
    size = bytes_.size();
    return true;
}

void ScopedMappedFile::Close() {
    std::vector<uint8_t>().swap(bytes_);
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
