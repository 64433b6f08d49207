#pragma once
// Named shared memory and named counting semaphores between processes of one
// user, for the live link with the host-application plug-ins.
//
// POSIX names are machine-wide, so every name carries the user's id (and a
// suffix that keeps tests and parallel runs apart). An object is created
// exclusively with mode 0600; an existing one is used only when it belongs to
// the effective user and grants nobody else any access: another user could
// otherwise pre-create the names to read the meshes or feed posts.
//
// A shared-memory object outlives its last user. Every side holds a shared
// advisory lock on it while it uses it; whoever can take the exclusive lock
// knows that no peer is alive (at start: the content is left over; at exit:
// the names may be removed).

#include <cstddef>
#include <cstdint>
#include <string>

namespace plyra::platform {

// "/<base>.<uid><suffix>", the form every bridge name takes.
std::string PerUserIpcName(const char* base, const std::string& suffix);
// A suffix no other process uses at the same time: ".<tag><pid>".
std::string ProcessUniqueIpcSuffix(const char* tag);

class SharedMemoryObject {
public:
    SharedMemoryObject() = default;
    ~SharedMemoryObject();
    SharedMemoryObject(const SharedMemoryObject&) = delete;
    SharedMemoryObject& operator=(const SharedMemoryObject&) = delete;

    // Creates `name` exclusively (mode 0600) and sizes it to `create_size`
    // bytes (sparse: nothing is committed until written), or opens the
    // existing object after the owner and mode checks. Then takes the shared
    // liveness lock (waiting briefly for a peer that holds the exclusive one
    // while it starts) and maps min(object size, max_size) bytes read/write.
    // An object smaller than `min_size` is opened and locked but not mapped
    // (its creator may not have sized it yet): Remap() tries again.
    // False with a sentence in *error when nothing usable was opened.
    bool Open(const std::string& name, uint64_t create_size, uint64_t max_size, uint64_t min_size,
              std::string* error);
    // Maps again when the object's size changed since the last mapping (or
    // it had none). True when a mapping of at least min_size exists after.
    bool Remap(std::string* error);
    // Unmaps and closes. With `remove_if_last`, takes the exclusive lock
    // first and, when it gets it (no peer holds the object), unlinks the name
    // and returns true.
    bool Close(bool remove_if_last);

    // True when no other process holds the liveness lock: tries the
    // exclusive lock and returns to the shared one.
    bool IsSoleUser();
    // How many liveness locks others hold on the object (each open of it by
    // another process, or by another object in this one), read from the
    // kernel's lock table without touching this side's lock; -1 when the
    // table cannot be read, or is longer than one read of it and others'
    // locks change it at every read. Unlike IsSoleUser it is safe to ask
    // while a peer may be checking whether it is the last user.
    int OtherHolders() const;

    // Allocates backing store for [offset, offset + bytes) so that writing it
    // cannot fail later for want of space (a full file system otherwise turns
    // the first write of a page into a bus error). False when the space is
    // not available.
    bool Reserve(uint64_t offset, uint64_t bytes);
    // Current size of the object itself (fstat), or -1.
    int64_t ObjectSize() const;

    uint8_t* base() const { return base_; }
    uint64_t mapped_size() const { return mapped_size_; }
    bool created() const { return created_; }
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    int fd() const { return fd_; }

private:
    void Unmap();

    int fd_ = -1;
    uint8_t* base_ = nullptr;
    uint64_t mapped_size_ = 0;
    uint64_t max_size_ = 0;
    uint64_t min_size_ = 0;
    bool created_ = false;
    std::string name_;
};

// Removes a shared-memory name and two semaphore names (a test's clean-up
// or a last user's exit). Missing names are not an error.
void UnlinkSharedMemory(const std::string& name);
void UnlinkSemaphore(const std::string& name);

class NamedSemaphore {
public:
    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Creates `name` exclusively with mode 0600 and count 0, or opens the
    // existing one after the owner and mode checks.
    bool Open(const std::string& name, std::string* error);
    void Close();
    bool valid() const { return sem_ != nullptr; }
    // True when the last Open created the name (rather than opened a peer's).
    bool created() const { return created_; }

    void Post();
    // Takes every pending count without waiting; returns how many there were.
    // (An event that several posts raised counts once for the waiter.)
    int Drain();
    // Waits up to `timeout_ms` for one count; true when one was taken.
    bool Wait(int timeout_ms);

private:
    void* sem_ = nullptr;
    std::string name_;
    bool created_ = false;
};

}  // namespace plyra::platform
