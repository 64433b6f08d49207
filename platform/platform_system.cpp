/*
 * Turns raw kernel answers (clock calls, procfs and control-group text, resource limits, ELF
 * program headers) into plain numbers for the rest of the program. The memory functions build on
 * one another: QueryMemoryRoom starts from QueryMemoryStatus, then lowers the result by the
 * process limits and by GroupRoom, while ThreadStacksFit rests on LimitsLeaveRoom. Local time has
 * two paths, the C library's and one that uses a cached offset, which CacheLocalTimeOffset has to
 * fill beforehand. That offset is the one piece of state kept between calls; the other answers are
 * read afresh each time.
 */
#include "platform/platform_system.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plyra::platform {

namespace {

// Written by CacheLocalTimeOffset and read by LocalTimeNowSignalSafe. Relaxed order is enough
// because the number stands alone and publishes no other data.
std::atomic<int64_t> g_utc_offset_seconds{0};

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
    // Moves day 0 to 0000-03-01, so that a leap day is the last day of its year and month lengths
    // need no leap test. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of it, day
    // 306 from March, which gives month index 10 and so 1 January 1970.
    z += 719468;
    // Division truncates toward zero, so a negative day is shifted first to make this round down;
    // otherwise `doe` could be negative. An era is 400 years, always 146097 days.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out of the day count so that dividing by 365 gives a year from 0 to 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, five months in a row hold 153 days; the same pattern gives the days before
    // month `mp` as (153 * mp + 2) / 5.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    // Indexes 10 and 11 are January and February, which belong to the next civil year; hence the
    // added 1 below.
    const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (mm <= 2 ? 1 : 0));
    *m = static_cast<int>(mm);
    *d = static_cast<int>(dd);
}

// Reads exactly `len` bytes or fails. The offset is passed with each read, so the descriptor's own
// position is neither used nor moved.
bool ReadFull(int fd, int64_t offset, void* buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = pread(fd, static_cast<char*>(buf) + done, len - done, offset + static_cast<int64_t>(done));
        // Zero is the end of the file; without this test a truncated file would keep the loop
        // running forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

struct MainModuleInfo {
    bool found = false;
    uint64_t bias = 0;
    uint64_t lowest_vaddr = 0;
};

int MainModuleCallback(struct dl_phdr_info* info, size_t, void* data) {
    auto* out = static_cast<MainModuleInfo*>(data);
    // The first object reported is the main program.
    uint64_t lowest = UINT64_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
    }
    out->found = true;
    // The difference between addresses in memory and those recorded in the file; 0 for an
    // executable loaded where it was linked.
    out->bias = info->dlpi_addr;
    out->lowest_vaddr = lowest == UINT64_MAX ? 0 : lowest;
    // A nonzero result ends the walk. Going on would let each shared library overwrite the main
    // program's figures.
    return 1;
}

MainModuleInfo QueryMainModule() {
    MainModuleInfo info;
    dl_iterate_phdr(MainModuleCallback, &info);
    return info;
}

uint64_t PageFloor(uint64_t v) {
    const long page = sysconf(_SC_PAGESIZE);
    const uint64_t p = page > 0 ? static_cast<uint64_t>(page) : 4096;
    // The mask relies on the page size being a power of two: with 4096-byte pages 0x401234 becomes
    // 0x401000.
    return v & ~(p - 1);
}

}  // namespace

uint64_t MonotonicMs() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

int64_t RealtimeNs() {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint32_t LogicalProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

void FormatOsVersion(char* out, size_t cap) {
    if (!out || cap == 0) return;
    struct utsname u;
    if (uname(&u) == 0 && u.release[0] != '\0') {
        std::snprintf(out, cap, "Linux (Kernel %s)", u.release);
    } else {
        std::snprintf(out, cap, "Linux x64");
    }
}

LocalTime LocalTimeNow() {
    LocalTime lt;
    const time_t now = time(nullptr);
    struct tm tmv;
    // When the conversion fails, the cached offset still gives a usable time.
    if (localtime_r(&now, &tmv) == nullptr) return LocalTimeNowSignalSafe();
    lt.year = tmv.tm_year + 1900;
    lt.month = tmv.tm_mon + 1;
    lt.day = tmv.tm_mday;
    lt.hour = tmv.tm_hour;
    lt.minute = tmv.tm_min;
    lt.second = tmv.tm_sec;
    return lt;
}

void CacheLocalTimeOffset() {
    const time_t now = time(nullptr);
    struct tm tmv;
    // A failed conversion leaves the earlier offset in place. The offset is a snapshot: after a
    // daylight-saving change the signal-safe time is off until this runs again.
    if (localtime_r(&now, &tmv) != nullptr) g_utc_offset_seconds.store(tmv.tm_gmtoff, std::memory_order_relaxed);
}

LocalTime LocalTimeNowSignalSafe() {
    const int64_t secs = RealtimeNs() / 1000000000ll + g_utc_offset_seconds.load(std::memory_order_relaxed);
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // A time before 1970 leaves a negative remainder. Second -1 gives day 0 and remainder -1,
    // corrected to day -1 and 86399, which is 23:59:59 on 31 December 1969.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    LocalTime lt;
    CivilFromDays(days, &lt.year, &lt.month, &lt.day);
    lt.hour = static_cast<int>(rem / 3600);
    lt.minute = static_cast<int>((rem % 3600) / 60);
    lt.second = static_cast<int>(rem % 60);
    return lt;
}

namespace {

// A small procfs file in one read, zero-terminated; false when it cannot be read.
bool ReadSmallProcFile(const char* path, char* buf, size_t cap) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t len = 0;
    // One byte stays free for the terminator, so `cap` must be at least 1. A longer file is cut
    // without notice, and fields beyond the cut then look absent.
    while (len + 1 < cap) {
        const ssize_t n = read(fd, buf + len, cap - 1 - len);
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    close(fd);
    buf[len] = '\0';
    return len > 0;
}

// The number after `key` in a procfs "key: value kB" listing, or 0.
uint64_t ProcField(const char* buf, const char* key) {
    // Finds the first occurrence anywhere in the text, so callers include the colon in the key.
    // "VmRSS:   1234 kB" yields 1234; the unit is ignored and callers multiply by 1024.
    const char* p = std::strstr(buf, key);
    if (!p) return 0;
    p += std::strlen(key);
    while (*p == ' ' || *p == '\t') ++p;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    return v;
}

}  // namespace

bool QueryResidentMemory(ResidentMemory* out) {
    if (!out) return false;
    char buf[8192];
    if (!ReadSmallProcFile("/proc/self/status", buf, sizeof(buf))) return false;
    out->current_bytes = ProcField(buf, "VmRSS:") * 1024;
    out->peak_bytes = ProcField(buf, "VmHWM:") * 1024;
    return out->current_bytes != 0 || out->peak_bytes != 0;
}

uint64_t ChildrenPeakResidentBytes() {
    struct rusage usage {};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0 || usage.ru_maxrss < 0) return 0;
    // Linux reports this figure in KiB.
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024u;
}

bool ResetPeakResident() {
    // Writing 5 to clear_refs resets the peak-RSS mark (VmHWM) to the current size.
    const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

bool QueryMemoryStatus(MemoryStatus* out) {
    if (!out) return false;
    // MemAvailable is the kernel's estimate of what a new program could use;
    // sysinfo() only knows the strictly free pages.
    uint64_t total_kb = 0, avail_kb = 0;
    const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        size_t len = 0;
        while (len + 1 < sizeof(buf)) {
            const ssize_t n = read(fd, buf + len, sizeof(buf) - 1 - len);
            if (n <= 0) break;
            len += static_cast<size_t>(n);
        }
        close(fd);
        buf[len] = '\0';
        auto field = [&](const char* key) -> uint64_t {
            const char* p = std::strstr(buf, key);
            if (!p) return 0;
            p += std::strlen(key);
            while (*p == ' ' || *p == '\t') ++p;
            uint64_t v = 0;
            while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
            return v;
        };
        total_kb = field("MemTotal:");
        avail_kb = field("MemAvailable:");
    }
    // The choice rests on the total alone: it is 0 when the file could not be opened or had no
    // such field, and then sysinfo() answers.
    if (total_kb != 0) {
        out->total_bytes = total_kb * 1024ull;
        out->available_bytes = avail_kb * 1024ull;
    } else {
        struct sysinfo si;
        if (sysinfo(&si) != 0 || si.totalram == 0) return false;
        // sysinfo() counts in units of `mem_unit` bytes, not always single bytes.
        out->total_bytes = static_cast<uint64_t>(si.totalram) * si.mem_unit;
        out->available_bytes = static_cast<uint64_t>(si.freeram + si.bufferram) * si.mem_unit;
    }
    // Keeps the subtraction below from wrapping. The total is nonzero on both paths, so the
    // division is defined; 16 GiB with 4 GiB available gives a load of 75.
    if (out->available_bytes > out->total_bytes) out->available_bytes = out->total_bytes;
    out->load_percent = static_cast<uint32_t>(
        (100ull * (out->total_bytes - out->available_bytes)) / out->total_bytes);
    return true;
}

namespace {

// The value in a one-number file (a control group's limit or usage);
// `fallback` when it is missing or says "max".
uint64_t ReadNumberFile(const std::string& path, uint64_t fallback) {
    char buf[64];
    // Testing for a leading digit sends "max" to the fallback; strtoull would turn it into 0, a
    // limit that leaves no room.
    if (!ReadSmallProcFile(path.c_str(), buf, sizeof buf) || buf[0] < '0' || buf[0] > '9') return fallback;
    return std::strtoull(buf, nullptr, 10);
}

// The room the control groups leave (the process's own and every one above
// it): the least of limit - (usage - inactive file cache) over the groups
// that set a limit; UINT64_MAX when none does. Version 2 ("0::/path") and
// the memory controller of version 1 ("N:memory:/path").
uint64_t GroupRoom(uint64_t* limit_out) {
    char buf[4096];
    if (!ReadSmallProcFile("/proc/self/cgroup", buf, sizeof buf)) return UINT64_MAX;
    uint64_t best = UINT64_MAX;
    // Climbs from the group to the root, because a limit on any ancestor binds too: "/a/b", then
    // "/a", then "/". `limit_out` is written only when a group lowers `best`, so the caller sets
    // it beforehand.
    const auto consider = [&](const std::string& root, std::string path, const char* limitFile,
                              const char* usageFile, const char* inactiveKey) {
        for (;;) {
            const std::string dir = root + path;
            const uint64_t limit = ReadNumberFile(dir + "/" + limitFile, UINT64_MAX);
            // Version 1 writes "no limit" as a number near 2^63.
            if (limit < (uint64_t(1) << 62)) {
                const uint64_t usage = ReadNumberFile(dir + "/" + usageFile, 0);
                char stat[8192];
                uint64_t inactive = 0;
                if (ReadSmallProcFile((dir + "/memory.stat").c_str(), stat, sizeof stat)) {
                    // The newline in the key pins it to a line start; without it "inactive_file "
                    // would also match inside "total_inactive_file ".
                    const char* p = std::strstr(stat, inactiveKey);
                    if (p != nullptr) inactive = std::strtoull(p + std::strlen(inactiveKey), nullptr, 10);
                }
                // Both differences stop at 0, since the figures are read at different moments and
                // usage can exceed the limit. Limit 1000, usage 900 and inactive 300 mean 600 held
                // and room for 400.
                const uint64_t held = usage > inactive ? usage - inactive : 0;
                const uint64_t room = limit > held ? limit - held : 0;
                if (room < best) {
                    best = room;
                    *limit_out = limit;
                }
            }
            if (path.empty() || path == "/") break;
            const size_t slash = path.find_last_of('/');
            path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
        }
    };
    for (const char* line = buf; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const std::string entry(line, end != nullptr ? size_t(end - line) : std::strlen(line));
        line = end != nullptr ? end + 1 : line + entry.size();
        // "0::/x" splits into empty controllers and path "/x", "9:memory:/x" into "memory" and
        // "/x". Without a first colon `a + 1` wraps to 0, which is harmless because the next line
        // checks both positions.
        const size_t a = entry.find(':'), b = entry.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = entry.substr(a + 1, b - a - 1), path = entry.substr(b + 1);
        if (controllers.empty() && entry.compare(0, a, "0") == 0)
            consider("/sys/fs/cgroup", path, "memory.max", "memory.current", "\ninactive_file ");
        else if (controllers == "memory")
            consider("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes",
                     "\ntotal_inactive_file ");
    }
    return best;
}

}  // namespace

bool QueryMemoryRoom(uint64_t heap_free_bytes, MemoryRoom* out) {
    if (!out) return false;
    MemoryStatus status;
    if (!QueryMemoryStatus(&status)) return false;
    *out = MemoryRoom{};
    out->physical_bytes = status.total_bytes;
    out->available_bytes = status.available_bytes;
    out->free_bytes = status.available_bytes;
    out->limit_bytes = status.total_bytes;
    // Only a strictly smaller room replaces the bound, so on a tie the one offered earlier is
    // reported.
    const auto offer = [out](uint64_t room, MemoryBound bound, uint64_t limit) {
        if (room < out->free_bytes) {
            out->free_bytes = room;
            out->bound = bound;
            out->limit_bytes = limit;
        }
    };
    char buf[8192];
    const bool status_read = ReadSmallProcFile("/proc/self/status", buf, sizeof buf);
    const auto underLimit = [&](int resource, const char* usedKey, MemoryBound bound) {
        struct rlimit lim {};
        if (!status_read || getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return;
        const uint64_t used = ProcField(buf, usedKey) * 1024;
        const uint64_t limit = uint64_t(lim.rlim_cur);
        // The free heap is added after the clamp: a limit of 4 GiB with 3 GiB used and 512 MiB of
        // free heap offers 1.5 GiB.
        offer((limit > used ? limit - used : 0) + heap_free_bytes, bound, limit);
    };
    underLimit(RLIMIT_AS, "VmSize:", MemoryBound::kAddressSpace);
    underLimit(RLIMIT_DATA, "VmData:", MemoryBound::kData);
    uint64_t groupLimit = 0;
    const uint64_t group = GroupRoom(&groupLimit);
    if (group != UINT64_MAX) offer(group, MemoryBound::kGroup, groupLimit);
    return true;
}

bool LimitsLeaveRoom(uint64_t bytes) {
    struct rlimit as {}, data {};
    // Without a limit nothing is read (a frame may ask).
    if ((getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) &&
        (getrlimit(RLIMIT_DATA, &data) != 0 || data.rlim_cur == RLIM_INFINITY))
        return true;
    char buf[8192];
    if (!ReadSmallProcFile("/proc/self/status", buf, sizeof buf)) return true;
    const auto fits = [&](int resource, const char* usedKey) {
        // Asked again because the test above stops early when the address space is limited,
        // leaving `data` unread.
        struct rlimit lim {};
        if (getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return true;
        const uint64_t used = ProcField(buf, usedKey) * 1024;
        // The first comparison guards the subtraction from wrapping. An exact fit passes, but a
        // limit already used up fails even for 0 bytes. Unlike in QueryMemoryRoom, free heap is
        // not counted.
        return uint64_t(lim.rlim_cur) > used && uint64_t(lim.rlim_cur) - used >= bytes;
    };
    return fits(RLIMIT_AS, "VmSize:") && fits(RLIMIT_DATA, "VmData:");
}

bool ThreadStacksFit(int threads) {
    if (threads < 1) return true;
    struct rlimit stack {};
    // A thread's stack is the stack limit's size; glibc takes 32 MiB when
    // there is none.
    const uint64_t each = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                              ? uint64_t(stack.rlim_cur)
                              : uint64_t(32) << 20;
    // The last term is the spare room: 15 threads with 8 MiB stacks ask for 120 + 32 = 152 MiB.
    return LimitsLeaveRoom(uint64_t(threads) * each + (uint64_t(32) << 20));
}

size_t ReadExecutablePath(char* out, size_t cap) {
    if (!out || cap == 0) return 0;
    const ssize_t n = readlink("/proc/self/exe", out, cap);
    if (n <= 0) {
        out[0] = '\0';
        return 0;
    }
    // readlink adds no terminator and cuts silently, so a completely filled buffer counts as too
    // small; its last byte gives way to the zero.
    if (static_cast<size_t>(n) >= cap) {
        out[cap - 1] = '\0';
        return cap;  // cut
    }
    out[n] = '\0';
    return static_cast<size_t>(n);
}

uint64_t ExecutableLoadBase() {
    const MainModuleInfo m = QueryMainModule();
    if (!m.found) return 0;
    // For the same executable, subtracting ExecutableImageBase from this leaves the load bias, as
    // both round the lowest segment address down alike.
    return m.bias + PageFloor(m.lowest_vaddr);
}

uint64_t ExecutableImageBase(const char* path) {
    if (path && path[0] != '\0') {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            Elf64_Ehdr eh;
            // The entry size must match because the loop below steps by sizeof(Elf64_Phdr); the
            // bound on the count limits how many reads a damaged header can cause.
            bool ok = ReadFull(fd, 0, &eh, sizeof(eh)) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
                      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr) &&
                      eh.e_phnum > 0 && eh.e_phnum < 4096;
            uint64_t lowest = UINT64_MAX;
            for (int i = 0; ok && i < eh.e_phnum; ++i) {
                Elf64_Phdr ph;
                if (!ReadFull(fd, static_cast<int64_t>(eh.e_phoff + static_cast<uint64_t>(i) * sizeof(ph)), &ph, sizeof(ph))) {
                    ok = false;
                    break;
                }
                if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
            }
            close(fd);
            // A file that fails a check, or has no loadable segment, falls through to the headers
            // in memory instead of reporting a failure.
            if (ok && lowest != UINT64_MAX) return PageFloor(lowest);
        }
    }
    const MainModuleInfo m = QueryMainModule();
    return m.found ? PageFloor(m.lowest_vaddr) : 0;
}

}  // namespace plyra::platform
