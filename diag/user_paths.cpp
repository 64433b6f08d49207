/*
 * Works out the folders for per-user files and checks text before it becomes a path.
 * GetUserConfigDir is the root the settings and themes paths are built on; it first looks for the
 * portable marker beside the executable and then falls through a chain of per-user and temporary
 * locations. Utf8ToPath relies on IsValidUtf8 to reject bad bytes, while PathToUtf8 passes the
 * native bytes through.
 */
#include "diag/user_paths.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/platform_io.h"
#include "platform/platform_paths.h"
#include "platform/platform_system.h"

namespace plyra {

namespace fs = std::filesystem;

namespace {

// The same limit as the wide-character buffer the rule was made for: an
// executable path this long may have been cut and is not trusted.
constexpr size_t kPathBufferChars = 1040;

// Status follows links, so a link to a regular file counts as the marker, but a folder of that
// name doesn't. An error reads as "not portable".
bool IsPortableMarker(const fs::path& exe_dir) {
    std::error_code ec;
    const fs::file_status st = fs::status(exe_dir / "portable.txt", ec);
    return !ec && fs::is_regular_file(st);
}

}  // namespace

fs::path GetExecutableDir() {
    char buf[kPathBufferChars] = {};
    const size_t n = platform::ReadExecutablePath(buf, sizeof(buf));
    // A length of 1040 or more means the buffer may hold only part of the path. This form of
    // current_path throws on failure, so callers of GetUserConfigDir can see an exception too.
    if (n == 0 || n >= kPathBufferChars) return fs::current_path();
    return fs::path(buf).parent_path();
}

fs::path GetUserConfigDir() {
    fs::path result;
    if (IsPortableMarker(GetExecutableDir())) {
        result = GetExecutableDir();
    } else {
        std::string roaming;
        if (platform::GetRoamingConfigDir(&roaming) && !roaming.empty()) {
            result = fs::path(roaming) / "Plyra";
        } else {
            const char* appdata = platform::GetEnv("APPDATA");
            const size_t len = appdata ? std::strlen(appdata) : 0;
            // Unset, empty and overlong values (1040 bytes or more) are all passed over in favour
            // of the temporary folder.
            if (len >= 1 && len < kPathBufferChars) {
                result = fs::path(appdata) / "Plyra";
            } else {
                std::error_code ec;
                const fs::path tmp = fs::temp_directory_path(ec);
                // Without a temporary folder the result is a relative path, which depends on the
                // current folder of the process.
                result = ec ? fs::path("Plyra") : tmp / "Plyra";
            }
        }
    }
    if (!result.empty()) {
        std::error_code ec;
        fs::create_directories(result, ec);
    }
    return result;
}

std::string GetSettingsPathUtf8() { return PathToUtf8(GetUserConfigDir() / "plyra_settings.ini"); }

std::string GetThemesDirUtf8() {
    const fs::path themes = GetUserConfigDir() / "themes";
    std::error_code ec;
    fs::create_directories(themes, ec);
    return PathToUtf8(themes);
}

std::string PathToUtf8(const fs::path& p) { return p.native(); }

fs::path Utf8ToPath(const std::string& utf8) {
    if (utf8.empty()) return fs::path();
    if (!IsValidUtf8(utf8.data(), utf8.size())) {
        throw fs::filesystem_error("Cannot convert character sequence",
                                   std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return fs::path(utf8);
}

bool IsValidUtf8(const char* data, size_t len) {
    // Unsigned bytes are needed: with a signed char, values from 0x80 up would be negative and
    // pass the ASCII test below.
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < len) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint32_t cp;
        // n is the number of continuation bytes and cp starts with the payload bits of the lead
        // byte. 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 and above would exceed
        // U+10FFFF, so they fall to the final else.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // The sequence takes n + 1 bytes, so at least that many must remain; this keeps the loop
        // below from reading past the end.
        if (len - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0u) != 0x80u) return false;
            // Each continuation byte adds six bits. E2 82 AC starts with cp = 0x2, becomes 0x82
            // and ends as 0x20AC.
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Two-byte forms need no test here, as their lead byte range already excludes overlong
        // ones. E0 80 80 gives 0 and is refused.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;  // overlong
        // The lead byte F4 still allows values that are too large: F4 90 80 80 decodes to
        // 0x110000.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace plyra
