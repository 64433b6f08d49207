/*
 * Wraps the POSIX calls for files, folders, child processes and the environment, reporting failure
 * through return values. Files are plain descriptors that the caller owns from a successful open
 * until CloseFile; a failed open gives kInvalidFile and leaves nothing to close. Interrupted
 * opens, reads, writes and truncations are retried here, so callers do not see EINTR from them.
 * ReadWholeFile joins the steps: it opens and measures through OpenRegularFileForRead, has large
 * buffers prepared by a thread team, reads, and trims the result to what arrived.
 */
#include "platform/platform_io.h"
#include "platform/platform_child_env.h"
#include "platform/platform_fatal.h"
#include "platform/platform_large_buffer.h"
#include "platform/platform_read_with_team.h"
#include "platform/platform_time_slice.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace plyra::platform {

int CreateFileForWrite(const char* path) {
    if (!path || path[0] == '\0') return kInvalidFile;
    int fd;
    do {
        // O_TRUNC empties an existing file at once, before the first write. O_CLOEXEC keeps the
        // descriptor out of spawned programs.
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kInvalidFile : fd;
}

// O_EXCL makes the test for existence and the creation one step, so two processes cannot both
// create the file. A symbolic link at `path` counts as existing, even a dangling one. `exists`
// separates that case from other failures.
int CreateNewFileForWrite(const char* path, bool* exists) {
    if (exists) *exists = false;
    if (!path || path[0] == '\0') return kInvalidFile;
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (exists && errno == EEXIST) *exists = true;
        return kInvalidFile;
    }
    return fd;
}

int OpenFileForRead(const char* path) {
    if (!path || path[0] == '\0') return kInvalidFile;
    int fd;
    do {
        // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could
        // reject it. Reads of a regular file are not changed by it.
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidFile;
    struct stat st;
    // Asked of the descriptor, not the path, so the answer holds for the very file that was
    // opened.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kInvalidFile;
    }
    return fd;
}

int OpenExistingFileForUpdate(const char* path) {
    if (!path || path[0] == '\0') return kInvalidFile;
    int fd;
    do {
        // Neither O_CREAT nor O_TRUNC: a missing file is a failure and the old content stays.
        // O_NOFOLLOW refuses a link as the last part of the path.
        fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidFile;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kInvalidFile;
    }
    return fd;
}

// A size beyond the end extends the file with zeros. The file position does not move, so a caller
// that goes on writing may need SeekTo.
bool TruncateFile(int fd, int64_t size) {
    if (fd < 0 || size < 0) return false;
    int r;
    do {
        r = ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// Writes in pieces of at most 64 KiB and goes on after a short write: 150000 bytes go out as
// 65536, 65536 and 18928 when each is taken whole. On false, a first part may already be in the
// file.
bool WriteAll(int fd, const void* data, size_t len) {
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        size_t chunk = len - done;
        if (chunk > 65536) chunk = 65536;
        const ssize_t n = write(fd, p + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Like WriteAll, but with pieces up to kMaxWritePiece and the reason in `err`, which is 0 on
// success.
bool WriteFully(int fd, const void* data, size_t len, int* err) {
    if (err) *err = 0;
    if (fd < 0) {
        if (err) *err = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        size_t piece = len - done;
        if (piece > kMaxWritePiece) piece = kMaxWritePiece;
        const ssize_t n = write(fd, p + done, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk. Retrying it
            // could loop for ever.
            if (err) *err = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void AdviseSequentialWrite(int fd) {
    // Length 0 means up to the end of the file. This is only a hint, so its result is ignored.
    if (fd >= 0) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void AdviseSequentialRead(int fd) {
    if (fd >= 0) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// `size` is the length at the moment of opening and stays 0 on failure; the file may still grow or
// shrink before it is read.
int OpenRegularFileForRead(const std::string& path, uint64_t& size, std::string* error) {
    size = 0;
    if (path.empty()) {
        if (error) *error = "No file name given.";
        return kInvalidFile;
    }
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = "Cannot open " + path + ": " + std::strerror(errno);
        return kInvalidFile;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "Not a regular file: " + path;
        close(fd);
        return kInvalidFile;
    }
    AdviseSequentialRead(fd);
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
    // Swapping with an empty vector frees the old block, which clear() would keep, so old and new
    // content do not take up memory together.
    std::vector<uint8_t>().swap(out);
    uint64_t size = 0;
    const int fd = OpenRegularFileForRead(path, size, error);
    if (fd < 0) return false;
    try {
        // A big file's new pages are first written by the team, which
        // clears them several times faster than this thread alone.
        out.reserve(static_cast<size_t>(size));
        // Must stand between reserve and resize: resize zeroes every byte on this thread and would
        // otherwise be the first to write the pages. It stays within the reserved capacity, so the
        // touched block is the one kept.
        if (size >= kTeamReadMinBytes) TouchPagesWithTeam(out.data(), static_cast<size_t>(size));
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        if (error) *error = "Not enough memory to read " + path;
        close(fd);
        return false;
    }
    int err = 0;
    const int64_t n = ReadFileStartWithTeam(fd, out.data(), out.size(), &err);
    // The reason was already saved in `err`, so this close cannot overwrite it.
    close(fd);
    if (n < 0) {
        if (error) *error = "Cannot read " + path + ": " + std::strerror(err);
        std::vector<uint8_t>().swap(out);
        return false;
    }
    // Shortened meanwhile: what is there is the file.
    out.resize(static_cast<size_t>(n));
    return true;
}

void FlushFile(int) {
    // write(2) hands the bytes to the kernel at once; they survive a crash of
    // this process without any further call, and forcing them to the disk on
    // every warning line would cost far more than it gives.
}

void CloseFile(int fd) {
    if (fd >= 0) close(fd);
}

int64_t FileSizeOf(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool SeekTo(int fd, int64_t offset) { return fd >= 0 && lseek(fd, offset, SEEK_SET) == offset; }

// Returns 0 at the end of the file and may return fewer bytes than asked, so a caller needing an
// exact amount has to loop.
int64_t ReadSome(int fd, void* data, size_t len) {
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = read(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// Goes straight to descriptor 2, past any stdio buffer. A failure is dropped.
void WriteStderr(const char* text) {
    if (!text) return;
    WriteAll(2, text, std::strlen(text));
}

// False means the folder could not be opened; a callback that stops the listing early still gives
// true. Entries come in the order readdir gives, unsorted.
bool ListDirectory(const std::string& dir, const std::function<bool(const DirEntryInfo&)>& fn) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    const int dfd = dirfd(d);
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        DirEntryInfo info;
        info.name = e->d_name;
        struct stat st;
        // Flag 0 follows links, so a link to a folder counts as a folder. Where that fails, as for
        // a dangling link, the type comes from the entry and size and time keep their defaults.
        if (fstatat(dfd, e->d_name, &st, 0) == 0) {
            info.is_directory = S_ISDIR(st.st_mode);
            info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
            info.size = static_cast<uint64_t>(st.st_size);
        } else {
            info.is_directory = e->d_type == DT_DIR;
        }
        if (!fn(info)) break;
    }
    closedir(d);
    return true;
}

bool MatchesPattern(const char* pattern, const char* name, bool ignore_case) {
    if (!pattern || !name) return false;
    // Without FNM_PATHNAME or FNM_PERIOD, "*" also matches slashes and a leading dot: "*.txt"
    // matches ".a.txt".
    return fnmatch(pattern, name, ignore_case ? FNM_CASEFOLD : 0) == 0;
}

// unlink removes a link itself, not its target, and fails on a folder.
bool DeleteFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

// No shell is involved: each string arrives as one argument, spaces included, and argv[0] is
// looked up in PATH when it has no slash. True means the program was started, not that it
// succeeded.
bool SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from `argv`, which outlives the spawn call; the null pointer added next
    // ends the list.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ChildEnvironment env(ChildEnvironment::Kind::kUser);
    pid_t pid = 0;
    int rc = 0;
    {
        const SystemTimeSliceScope systemSlice;
        rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.Block());
    }
    if (rc != 0) return false;
    // Reap the child whenever it ends so that it does not linger as a zombie.
    std::thread([pid] {
        EnsureAlternateSignalStack();
        int status = 0;
        // Waits for this pid alone, so the exit status of other children is left to whoever waits
        // for them.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool SetEnv(const char* name, const char* value) {
    if (name == nullptr || name[0] == '\0') return false;
    // A null value removes the variable, while an empty string sets it to empty; an existing value
    // is overwritten.
    return (value != nullptr ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

}  // namespace plyra::platform
