#include "platform/platform_atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/platform_io.h"

namespace plyra::platform {

namespace {

std::string Reason(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Folder entries reach the disk only when the folder itself is synced.
void SyncFolder(const std::string& dir) {
    int fd;
    do {
        fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
    close(fd);
}

std::atomic<uint32_t> g_temp_counter{0};

// The file a save really replaces: the end of a chain of symbolic links (a
// dangling link names the file it will create). Renaming over the link
// itself would swap the link for a plain file and leave its target stale.
std::string ResolveLinks(const std::string& target) {
    std::string path = target;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char buf[4096];
        const ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
        if (n <= 0) return path;
        const std::string next(buf, size_t(n));
        if (next.front() == '/') {
            path = next;
        } else {
            const size_t slash = path.find_last_of('/');
            path = slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
        }
    }
    return path;  // a loop: the open reports it
}

}  // namespace

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

namespace {

// Checks the target and finds the mode the new file keeps: the target's own
// when it exists, else 0644.
bool TargetMode(const std::string& target, mode_t* mode, std::string* error) {
    if (target.empty() || target.back() == '/') {
        if (error) *error = "Cannot write to an empty file name.";
        return false;
    }
    struct stat st;
    *mode = 0644;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (error) *error = "Cannot replace folder " + target + " with a file.";
            return false;
        }
        *mode = st.st_mode & 07777;
    }
    return true;
}

}  // namespace

bool AtomicFileWriter::CreateTemp(const std::string& target, const std::string& temp, unsigned mode,
                                  std::string* error) {
    int fd;
    do {
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (error) *error = Reason("Cannot create a file in the folder of", target, err);
        errno = err;
        return false;
    }
    if (mode != 0644) (void)fchmod(fd, static_cast<mode_t>(mode));
    AdviseSequentialWrite(fd);
    fd_ = fd;
    target_ = target;
    temp_ = temp;
    return true;
}

bool AtomicFileWriter::OpenWithTempName(const std::string& linkOrTarget, const std::string& tempName,
                                        std::string* error) {
    Abandon();
    failed_ = false;
    written_ = 0;
    // The temporary file goes beside the real target, so the rename stays on
    // its file system; a name made from the link's keeps its suffix.
    const std::string target = ResolveLinks(linkOrTarget);
    std::string temp = tempName;
    if (target != linkOrTarget) {
        if (tempName.compare(0, linkOrTarget.size(), linkOrTarget) == 0) {
            temp = target + tempName.substr(linkOrTarget.size());
        } else {
            const size_t slash = tempName.find_last_of('/');
            temp = ParentFolder(target) + "/" + (slash == std::string::npos ? tempName : tempName.substr(slash + 1));
        }
    }
    mode_t mode;
    if (!TargetMode(target, &mode, error)) return false;
    struct stat st;
    if (lstat(temp.c_str(), &st) == 0) {
        // A file a killed run of ours left behind may go; anything else was
        // put there by someone else and is not ours to touch or follow.
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            if (error) *error = "Refusing to use the temporary name " + temp + ": it is not a file of this user.";
            return false;
        }
        if (unlink(temp.c_str()) != 0 && errno != ENOENT) {
            if (error) *error = Reason("Cannot remove the leftover", temp, errno);
            return false;
        }
    }
    return CreateTemp(target, temp, mode, error);
}

bool AtomicFileWriter::Open(const std::string& linkOrTarget, std::string* error) {
    Abandon();
    failed_ = false;
    written_ = 0;
    const std::string target = ResolveLinks(linkOrTarget);
    mode_t mode;
    if (!TargetMode(target, &mode, error)) return false;
    // The temporary name starts with the target's own name, so that a file
    // left behind by a killed process is recognisable beside it.
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof(suffix), ".tmp-%ld-%u", static_cast<long>(getpid()),
                      g_temp_counter.fetch_add(1) + 1);
        std::string temp = target + suffix;
        if (CreateTemp(target, temp, mode, error)) return true;
        if (errno == EEXIST) continue;
        return false;
    }
    if (error) *error = "Cannot find a free temporary name beside " + target;
    return false;
}

bool AtomicFileWriter::Write(const void* data, size_t size, std::string* error) {
    if (fd_ < 0 || failed_) {
        if (error) *error = "Write to " + target_ + " after an earlier failure.";
        return false;
    }
    int err = 0;
    if (!WriteFully(fd_, data, size, &err)) {
        failed_ = true;
        if (error) *error = Reason("Cannot write", target_, err ? err : EIO);
        return false;
    }
    written_ += size;
    return true;
}

bool AtomicFileWriter::Commit(std::string* error) {
    if (fd_ < 0 || failed_) {
        if (error && fd_ < 0) *error = "No file is open for writing.";
        if (error && failed_) *error = "Writing " + target_ + " failed earlier.";
        Abandon();
        return false;
    }
    int rc;
    do {
        rc = fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (error) *error = Reason("Cannot store", target_, errno);
        Abandon();
        return false;
    }
    rc = close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) {
        if (error) *error = Reason("Cannot store", target_, errno);
        unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        if (error) *error = Reason("Cannot replace", target_, errno);
        unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    SyncFolder(ParentFolder(target_));
    return true;
}

void AtomicFileWriter::Abandon() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

bool WriteFileAtomically(const std::string& target, const void* data, size_t size, std::string* error) {
    AtomicFileWriter w;
    return w.Open(target, error) && w.Write(data, size, error) && w.Commit(error);
}

}  // namespace plyra::platform
