#pragma once
// The UV pick cache's grid built on another thread. After a big UV change
// the cache is stale, and rebuilding it inside a frame costs that frame the
// grid's passes over every polygon (about 10 ms at a million). Here the UI
// thread takes only the polygons' boxes of the UVs as they are (the part
// that reads the mesh), a worker builds the grid from those boxes alone, and
// the UI thread installs it later, if nothing touched the cache meanwhile.
// The grid handed back is the one the cache would have built itself.

#include <cstdint>
#include <memory>

class SharedMesh;

class UVPickRebuild {
public:
    UVPickRebuild();
    ~UVPickRebuild();
    UVPickRebuild(UVPickRebuild&&) noexcept;
    UVPickRebuild& operator=(UVPickRebuild&&) noexcept;
    UVPickRebuild(const UVPickRebuild&) = delete;
    UVPickRebuild& operator=(const UVPickRebuild&) = delete;

    // UI thread. When the cache does not hold `mesh`'s UVs, takes their
    // boxes and the cache's storage (the cache stays stale until Finish) and
    // returns true; false, with nothing taken, when it holds them already or
    // the mesh has nothing to pick.
    bool Start(const SharedMesh& mesh);
    // Any one thread, once, after a Start that returned true: builds the
    // grid from what Start took; reads nothing else.
    void Build();
    // UI thread, after Build: installs the grid and returns true when the
    // cache has not changed since Start (no rebuild, invalidation or local
    // refresh) and `mesh` still has the UVs Start saw (same sampled hash);
    // else drops it and the cache stays as it is.
    bool Finish(const SharedMesh& mesh);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
