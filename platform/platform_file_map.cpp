/*
 * Maps a whole regular file into memory for reading and hands the descriptor and the mapping to
 * the caller as one view, which UnmapFile releases.
 */
#include "platform/platform_file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plyra::platform {

MapFileStatus MapFileReadOnly(const char* path, MappedFileView* out) {
    *out = MappedFileView{};
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check below
    // could refuse it.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return MapFileStatus::OpenFailed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return MapFileStatus::SizeFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return MapFileStatus::NotRegularFile;
    }
    out->fd = fd;
    out->size = static_cast<uint64_t>(st.st_size);
    // mmap rejects a length of zero. The descriptor stays open in the view, so an empty file still
    // needs UnmapFile.
    if (out->size == 0) return MapFileStatus::Ok;
    void* p = ::mmap(nullptr, static_cast<size_t>(out->size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        *out = MappedFileView{};
        return MapFileStatus::MapFailed;
    }
    ::madvise(p, static_cast<size_t>(out->size), MADV_SEQUENTIAL);
    out->base = p;
    return MapFileStatus::Ok;
}

void UnmapFile(MappedFileView* view) {
    if (view->base) ::munmap(view->base, static_cast<size_t>(view->size));
    if (view->fd >= 0) ::close(view->fd);
    *view = MappedFileView{};
}

}  // namespace plyra::platform
