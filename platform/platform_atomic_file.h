#pragma once
// Replacing a file so that a reader never sees it half written and a failed
// write never costs the old content: the bytes go to a temporary file in the
// target's own folder (the same file system, so the final rename is atomic),
// which is synced and then renamed over the target. Any failure removes the
// temporary file and leaves the target as it was.

#include <cstddef>
#include <cstdint>
#include <string>

namespace plyra::platform {

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();  // abandons an uncommitted file
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file beside `target` (exclusive create, mode 0644
    // less the umask, or the target's mode when it exists). A target that is
    // a symbolic link is followed: the file it points to is replaced and the
    // link stays. False with *error set when that fails.
    bool Open(const std::string& target, std::string* error);
    // The same with a fixed temporary name `temp` (in the target's folder),
    // for formats whose peers expect "<target>.tmp"; through a link, the name
    // moves beside the file the link points to. It is created exclusive
    // and never through a link; a leftover of that name is removed first only
    // when it is a regular file owned by this user, anything else there
    // (a link, a folder, another user's file) is refused.
    bool OpenWithTempName(const std::string& target, const std::string& temp, std::string* error);
    // Appends bytes (see WriteFully). A failure is kept: every later Write
    // and the Commit fail too. *error receives the reason.
    bool Write(const void* data, size_t size, std::string* error);
    // Syncs, closes and renames the temporary file over the target, then
    // syncs the folder. On failure the temporary file is removed.
    bool Commit(std::string* error);
    // Closes and removes the temporary file; the target is not touched.
    void Abandon();

    bool is_open() const { return fd_ >= 0; }
    const std::string& temp_path() const { return temp_; }
    uint64_t bytes_written() const { return written_; }

private:
    bool CreateTemp(const std::string& target, const std::string& temp, unsigned mode, std::string* error);
    int fd_ = -1;
    bool failed_ = false;
    uint64_t written_ = 0;
    std::string target_;
    std::string temp_;
};

// The whole replacement in one call.
bool WriteFileAtomically(const std::string& target, const void* data, size_t size, std::string* error);

}  // namespace plyra::platform
