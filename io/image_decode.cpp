/*
 * Turns encoded images into RGBA8 pixels, from memory or from a file. The wide and UTF-8 entry
 * points check their text and hand a path to LoadImageFileRGBA8Path, which reads the whole file
 * and passes its bytes to LoadImageFromMemoryRGBA8. There the probe runs before a decoder is
 * picked, and the output is filled only after the checks have passed. Each loader clears the
 * output first, so a false return leaves it empty.
 */
#include "io/image_decode.h"

#include "io/image_probe.h"
#include "io/jpeg_decoder.h"
#include "io/psd_decoder.h"
#include "io/stb_decoder.h"

#include "diag/user_paths.h"

#include <cstring>
#include <cwchar>
#include <fstream>
#include <system_error>
#include <utility>

namespace vesk_uv::render {

namespace {

void ClearImage(DecodedImageRGBA8& out) {
    out.width = 0;
    out.height = 0;
    out.name.clear();
    out.name.shrink_to_fit();
    // Swapping with a temporary releases the buffer; clear() would keep its capacity.
    std::vector<uint8_t>().swap(out.pixels);
}

bool SideOk(int v) { return v >= 1 && static_cast<uint32_t>(v) <= kMaxImageSide; }

}  // namespace

bool LoadImageFromMemoryRGBA8(const uint8_t* data, uint64_t size, const char* name,
                              DecodedImageRGBA8& out) {
    // Clearing comes before the input is read, so data and name must not point into out.
    ClearImage(out);
    // The limit is the largest 32-bit int, so the cast below keeps the value.
    if (data == nullptr || size == 0 || size > 2147483647ull) return false;
    const int len = static_cast<int>(size);
    // Only a header consistent with its file reaches the decoder: a few
    // bytes can declare gigabytes of pixels, or structures the decoder would
    // loop on or write past.
    const ImageProbe probe = ProbeEncodedImage(data, size);
    if (!probe.ok) return false;

    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    bool decoded = false;
    switch (probe.format) {
        case ImageFormat::Jpeg: decoded = JpegDecodeRGBA8(data, size_t(size), w, h, pixels); break;
        case ImageFormat::Psd: decoded = PsdDecodeRGBA8(data, size_t(size), w, h, pixels); break;
        default: decoded = StbDecodeRGBA8(data, len, w, h, pixels); break;
    }
    if (!decoded) return false;
    // The size the decoder reports is tested as well, because the casts to uint32_t below need
    // positive values.
    if (!SideOk(w) || !SideOk(h)) return false;
    out.pixels = std::move(pixels);
    out.name = (name != nullptr && name[0] != '\0') ? std::string(name) : std::string("Texture");
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    return true;
}

bool ReadImageFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>().swap(bytes);
    if (path.empty()) return false;
    std::error_code ec;
    // status follows symbolic links, so a link to a regular file is accepted.
    const auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) return false;
    // Only regular files are read: opening a FIFO or a device would block or
    // never end.
    if (!std::filesystem::is_regular_file(st)) return false;
    const uintmax_t fsize = std::filesystem::file_size(path, ec);
    if (ec || fsize == 0 || fsize > 536870912ull) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.resize(static_cast<size_t>(fsize));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken gives a short read, and the partial bytes are
    // dropped. One that grew is read only up to the earlier size.
    if (!in || static_cast<uintmax_t>(in.gcount()) != fsize) {
        std::vector<uint8_t>().swap(bytes);
        return false;
    }
    return true;
}

bool LoadImageFileRGBA8Path(const std::filesystem::path& path, DecodedImageRGBA8& out) {
    ClearImage(out);
    std::vector<uint8_t> bytes;
    if (!ReadImageFile(path, bytes)) return false;
    std::string file_name = path.filename().native();
    if (file_name.empty()) file_name = "Texture";
    return LoadImageFromMemoryRGBA8(bytes.data(), bytes.size(), file_name.c_str(), out);
}

bool LoadImageFileRGBA8Utf8(const char* path, DecodedImageRGBA8& out) {
    ClearImage(out);
    if (path == nullptr || path[0] == '\0') return false;
    const size_t len = std::strlen(path);
    if (!plyra::IsValidUtf8(path, len)) return false;
    return LoadImageFileRGBA8Path(std::filesystem::path(std::string(path, len)), out);
}

bool LoadImageFileRGBA8W(const wchar_t* path, DecodedImageRGBA8& out) {
    ClearImage(out);
    if (path == nullptr || path[0] == L'\0') return false;
    // Wide text becomes UTF-8 by hand: the library's conversion throws on
    // unpaired surrogates and code points beyond U+10FFFF.
    std::string utf8;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        // Where wchar_t is signed, a negative value becomes a huge unsigned one and fails the
        // range test below.
        const uint32_t c = static_cast<uint32_t>(*p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes, for example U+00E9: 0xC0 | 3 gives C3, then 0x80 | 0x29 gives A9.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four bytes, for example U+1F600, which becomes F0 9F 98 80.
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return LoadImageFileRGBA8Path(std::filesystem::path(utf8), out);
}

}  // namespace vesk_uv::render
