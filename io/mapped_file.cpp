#include "io/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk_uv::io {

bool ScopedMappedFile::Open(const std::filesystem::path& path, std::string* error) {
    Close();
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        Close();
        return false;
    };
    if (path.empty()) return fail("Empty file path.");
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail("Failed to open file: " + PathToUtf8(path));
    file = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("Failed to query file size: " + PathToUtf8(path));
    if (!S_ISREG(st.st_mode)) return fail("Failed to open file: " + PathToUtf8(path));
    if (st.st_size < 0) return fail("Failed to query file size: " + PathToUtf8(path));
    size = static_cast<uint64_t>(st.st_size);
    if (size == 0) return true;
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        size = 0;
        return fail("Failed to map file: " + PathToUtf8(path));
    }
    ::madvise(p, static_cast<size_t>(size), MADV_SEQUENTIAL);
    mapping = p;
    data = static_cast<const uint8_t*>(p);
    return true;
}

void ScopedMappedFile::Close() {
    if (mapping) {
        ::munmap(mapping, static_cast<size_t>(size));
        mapping = nullptr;
    }
    data = nullptr;
    if (file >= 0) {
        ::close(file);
        file = -1;
    }
    size = 0;
}

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::wstring PathToWide(const std::filesystem::path& path) {
    const std::string& s = path.native();
    std::wstring out;
    out.reserve(s.size());
    for (unsigned char c : s) out.push_back(static_cast<wchar_t>(c));
    return out;
}

std::filesystem::path Utf8TextToPath(const std::string& text) {
    return std::filesystem::path(text);
}

}  // namespace vesk_uv::io
