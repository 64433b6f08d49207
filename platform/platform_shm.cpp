#include "platform/platform_shm.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace plyra::platform {

namespace {

// Reads of the lock table after which one that never reads alike twice in a
// row counts as unreadable.
constexpr int kLockTableReads = 32;
// A first read of the lock table no longer than this ended with the table,
// not with the kernel's buffer (a page, at least 4 KiB): no line of it is
// as long as what is left of the page.
constexpr size_t kShortOfOnePage = 4096 - 256;

std::string ErrnoText(int err) { return std::string(std::strerror(err)); }

// The owner and mode rule shared by mappings and semaphores.
bool CheckOwnerAndMode(const struct stat& st, const std::string& what, const std::string& name, std::string* error) {
    if (st.st_uid != geteuid()) {
        if (error) *error = what + " " + name + " belongs to another user; refusing to use it.";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        if (error) *error = what + " " + name + " grants access to other users; refusing to use it.";
        return false;
    }
    return true;
}

void SleepMs(int ms) {
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Takes the shared lock, waiting up to about half a second for a peer that
// holds the exclusive one only for its start-up or exit check.
bool TakeSharedLock(int fd) {
    for (int i = 0; i < 100; ++i) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        SleepMs(5);
    }
    return false;
}

// Reads /proc/locks to its end; *first gets the length of the first read.
bool ReadLockTable(std::string* text, size_t* first) {
    text->clear();
    *first = 0;
    const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            if (text->empty()) *first = static_cast<size_t>(n);
            text->append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ok = n == 0;
            break;
        }
    }
    close(fd);
    return ok;
}

// Lines read "<id>: FLOCK  ADVISORY  READ <pid> <maj>:<min>:<inode> 0 EOF";
// a waiter's line has "->" after the id and holds nothing.
int CountFlockHolders(std::string_view table, const char* key) {
    const size_t key_len = std::strlen(key);
    int held = 0;
    size_t begin = 0;
    while (begin < table.size()) {
        size_t end = table.find('\n', begin);
        if (end == std::string_view::npos) end = table.size();
        const std::string_view line = table.substr(begin, end - begin);
        begin = end + 1;
        if (line.find("->") != std::string_view::npos || line.find("FLOCK") == std::string_view::npos) continue;
        const size_t k = line.find(key);
        if (k == std::string_view::npos || k == 0 || line[k - 1] != ' ') continue;
        if (k + key_len == line.size() || line[k + key_len] == ' ') ++held;
    }
    return held;
}

}  // namespace

// Built by appending to one string: g++ 12 at -O3 reports a false -Wrestrict
// inside the library's operator+ chain on a leading literal.
std::string PerUserIpcName(const char* base, const std::string& suffix) {
    std::string name = "/";
    name.append(base).append(".").append(std::to_string(static_cast<unsigned long>(geteuid()))).append(suffix);
    return name;
}

std::string ProcessUniqueIpcSuffix(const char* tag) {
    std::string name = ".";
    name.append(tag).append(std::to_string(static_cast<long>(getpid())));
    return name;
}

SharedMemoryObject::~SharedMemoryObject() { Close(false); }

bool SharedMemoryObject::Open(const std::string& name, uint64_t create_size, uint64_t max_size, uint64_t min_size,
                              std::string* error) {
    Close(false);
    name_ = name;
    max_size_ = max_size;
    min_size_ = min_size;
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The umask may have narrowed the mode further; never wider.
            if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(create_size)) != 0) {
                const int err = errno;
                close(fd);
                shm_unlink(name.c_str());
                if (error) *error = "Could not size shared memory object " + name + ": " + ErrnoText(err);
                return false;
            }
            fd_ = fd;
            created_ = true;
            break;
        }
        if (errno != EEXIST) {
            if (error) *error = "Could not create shared memory object " + name + ": " + ErrnoText(errno);
            return false;
        }
        fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed between the two calls
            if (error) *error = "Could not open shared memory object " + name + ": " + ErrnoText(errno);
            return false;
        }
        struct stat st{};
        if (fstat(fd, &st) != 0 || !CheckOwnerAndMode(st, "Shared memory object", name, error)) {
            if (error && error->empty()) *error = "Could not inspect shared memory object " + name + ".";
            close(fd);
            return false;
        }
        fd_ = fd;
        created_ = false;
    }
    if (fd_ < 0) {
        if (error) *error = "Could not open shared memory object " + name + ".";
        return false;
    }
    if (!TakeSharedLock(fd_)) {
        if (error) *error = "Could not lock shared memory object " + name + ".";
        close(fd_);
        fd_ = -1;
        return false;
    }
    Remap(error);
    return true;
}

int64_t SharedMemoryObject::ObjectSize() const {
    if (fd_ < 0) return -1;
    struct stat st{};
    if (fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void SharedMemoryObject::Unmap() {
    if (base_) munmap(base_, mapped_size_);
    base_ = nullptr;
    mapped_size_ = 0;
}

bool SharedMemoryObject::Remap(std::string* error) {
    if (fd_ < 0) return false;
    const int64_t size = ObjectSize();
    if (size < 0) {
        if (error) *error = "Could not inspect shared memory object " + name_ + ".";
        return false;
    }
    const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(size), max_size_);
    if (base_ && want == mapped_size_) return true;
    Unmap();
    if (want < min_size_ || want == 0) {
        if (error) *error = "Shared memory object " + name_ + " is smaller than its header.";
        return false;
    }
    void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        if (error) *error = "Could not map shared memory object " + name_ + ": " + ErrnoText(errno);
        return false;
    }
    base_ = static_cast<uint8_t*>(p);
    mapped_size_ = want;
    return true;
}

bool SharedMemoryObject::IsSoleUser() {
    if (fd_ < 0) return false;
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        flock(fd_, LOCK_SH);
        return true;
    }
    // A refused conversion drops the lock this side held: take it again.
    TakeSharedLock(fd_);
    return false;
}

int SharedMemoryObject::OtherHolders() const {
    if (fd_ < 0) return -1;
    struct stat st{};
    if (fstat(fd_, &st) != 0) return -1;
    char key[64];
    std::snprintf(key, sizeof(key), "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    // The kernel makes the table afresh at each read, at most a page at a
    // time, resuming by the position reached: a lock another program takes
    // or drops on any file between two reads shifts the rest, and a line
    // comes twice or not at all. One read is made under the kernel's lock, so
    // a first read that stopped short of a page because the table ended there
    // is the whole table at one instant, whatever the reads after it found.
    // A longer table is taken only when two listings in a row read alike.
    std::string last, now;
    size_t first = 0;
    for (int attempt = 0; attempt < kLockTableReads; ++attempt) {
        if (!ReadLockTable(&now, &first)) return -1;
        const bool whole_in_first = first <= kShortOfOnePage;
        if (whole_in_first || (attempt > 0 && now == last)) {
            const std::string_view table = std::string_view(now).substr(0, whole_in_first ? first : now.size());
            const int held = CountFlockHolders(table, key);
            // One of them is this side's own.
            return held > 0 ? held - 1 : 0;
        }
        last.swap(now);
    }
    return -1;
}

bool SharedMemoryObject::Close(bool remove_if_last) {
    Unmap();
    bool removed = false;
    if (fd_ >= 0) {
        if (remove_if_last && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            shm_unlink(name_.c_str());
            removed = true;
        }
        close(fd_);  // releases the lock
        fd_ = -1;
    }
    created_ = false;
    return removed;
}

bool SharedMemoryObject::Reserve(uint64_t offset, uint64_t bytes) {
    if (fd_ < 0 || bytes == 0) return fd_ >= 0;
    int rc;
    do {
        rc = posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(bytes));
    } while (rc == EINTR);
    // File systems without preallocation leave the risk where it was.
    return rc == 0 || rc == EOPNOTSUPP;
}

void UnlinkSharedMemory(const std::string& name) { shm_unlink(name.c_str()); }
void UnlinkSemaphore(const std::string& name) { sem_unlink(name.c_str()); }

NamedSemaphore::~NamedSemaphore() { Close(); }

bool NamedSemaphore::Open(const std::string& name, std::string* error) {
    Close();
    sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    created_ = s != SEM_FAILED;
    if (s == SEM_FAILED && errno == EEXIST) {
        s = sem_open(name.c_str(), 0);
        if (s != SEM_FAILED) {
            // glibc keeps named semaphores as "sem.<name>" files in the
            // shared-memory folder; the file is the object.
            const std::string path = "/dev/shm/sem." + name.substr(name[0] == '/' ? 1 : 0);
            struct stat st{};
            if (stat(path.c_str(), &st) != 0 || !CheckOwnerAndMode(st, "Semaphore", name, error)) {
                if (error && error->empty()) *error = "Could not inspect semaphore " + name + ".";
                sem_close(s);
                return false;
            }
        }
    }
    if (s == SEM_FAILED) {
        if (error) *error = "Could not open semaphore " + name + ": " + ErrnoText(errno);
        return false;
    }
    sem_ = s;
    name_ = name;
    return true;
}

void NamedSemaphore::Close() {
    if (sem_) sem_close(static_cast<sem_t*>(sem_));
    sem_ = nullptr;
}

void NamedSemaphore::Post() {
    if (sem_) sem_post(static_cast<sem_t*>(sem_));
}

int NamedSemaphore::Drain() {
    if (!sem_) return 0;
    int n = 0;
    while (sem_trywait(static_cast<sem_t*>(sem_)) == 0) ++n;
    return n;
}

bool NamedSemaphore::Wait(int timeout_ms) {
    if (!sem_) return false;
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += timeout_ms / 1000;
    ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(static_cast<sem_t*>(sem_), CLOCK_MONOTONIC, &ts) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace plyra::platform
