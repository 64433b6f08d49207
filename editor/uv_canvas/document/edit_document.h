#pragma once
// What all UV editors on one live mesh share: a busy token and an edit
// revision. Duplicate 2D views are separate canvases on the one mesh and
// selection, each with its own job slot and undo history; the token keeps a
// second canvas from editing while another canvas' job or pack works on a
// copy of the document, and the revision lets a canvas (and a job's hand-back)
// tell that someone else changed the document since it last looked.

#include <atomic>
#include <cstdint>
#include <memory>

class SharedMesh;
struct MeshTopology3D;

struct EditDocument {
    // The canvas whose background work holds the document; null when free.
    std::atomic<const void*> busy_owner{nullptr};
    // Bumped by every committed edit, intake and undo or redo on the mesh.
    std::atomic<uint64_t> edit_revision{1};
    // Bumped by the edits that change more than UVs (seams, UV sets,
    // geometry, a whole new state): a view that did not make them rebuilds
    // what it shows instead of uploading UVs.
    std::atomic<uint64_t> structure_revision{1};

    // True when the token was free or already held by owner.
    bool TryAcquire(const void* owner);
    // Frees the token when owner holds it.
    void Release(const void* owner);
    // Busy for asker: another canvas holds the token.
    bool IsBusyFor(const void* asker) const;
    uint64_t Revision() const { return edit_revision.load(std::memory_order_acquire); }
    // Returns the new revision.
    uint64_t Bump() { return edit_revision.fetch_add(1, std::memory_order_acq_rel) + 1; }
    uint64_t StructureRevision() const { return structure_revision.load(std::memory_order_acquire); }
    uint64_t BumpStructure() { return structure_revision.fetch_add(1, std::memory_order_acq_rel) + 1; }
};

// The document as a background job or pack found it: its edit revision,
// the mesh id and the identity of its geometry. A result lands only
// while all of them still hold.
struct DocumentStamp {
    uint64_t revision = 0;
    uint32_t mesh_id = 0;
    const MeshTopology3D* topology = nullptr;
    uint64_t topology_revision = 0;
};

// The one document of a live mesh object: every caller that passes the same
// mesh object gets the same document while any of them holds it. UI thread.
std::shared_ptr<EditDocument> AcquireEditDocument(const std::shared_ptr<SharedMesh>& mesh);
