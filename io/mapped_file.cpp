#include "io/mapped_file.h"

#include "platform/platform_file_map.h"

namespace vesk_uv::io {

bool ScopedMappedFile::Open(const std::filesystem::path& path, std::string* error) {
    Close();
    if (path.empty()) {
        if (error) *error = "Empty file path.";
        return false;
    }
    plyra::platform::MappedFileView view;
    switch (plyra::platform::MapFileReadOnly(path.c_str(), &view)) {
        case plyra::platform::MapFileStatus::Ok: break;
        case plyra::platform::MapFileStatus::OpenFailed:
        case plyra::platform::MapFileStatus::NotRegularFile:
            if (error) *error = "Failed to open file: " + PathToUtf8(path);
            return false;
        case plyra::platform::MapFileStatus::SizeFailed:
            if (error) *error = "Failed to query file size: " + PathToUtf8(path);
            return false;
        case plyra::platform::MapFileStatus::MapFailed:
            if (error) *error = "Failed to map file: " + PathToUtf8(path);
            return false;
    }
    file = view.fd;
    mapping = view.base;
    data = static_cast<const uint8_t*>(view.base);
    size = view.size;
    return true;
}

void ScopedMappedFile::Close() {
    plyra::platform::MappedFileView view;
    view.fd = file;
    view.base = mapping;
    view.size = size;
    plyra::platform::UnmapFile(&view);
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
