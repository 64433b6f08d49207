/*
 * Keeps one shared document per live mesh and lets one owner at a time hold it for background
 * work. AcquireEditDocument finds or makes the document in a process-wide list of weak pointers,
 * so the list itself keeps neither mesh nor document alive. TryAcquire and Release swap an owner
 * pointer atomically, and IsBusyFor reads it.
 */
#include "editor/uv_canvas/document/edit_document.h"

#include <algorithm>
#include <mutex>
#include <vector>

bool EditDocument::TryAcquire(const void* owner) {
    const void* expected = nullptr;
    if (busy_owner.compare_exchange_strong(expected, owner, std::memory_order_acq_rel)) return true;
    // A failed exchange writes the current holder into expected, so an owner that asks again gets
    // true instead of being blocked by itself.
    return expected == owner;
}

void EditDocument::Release(const void* owner) {
    const void* expected = owner;
    busy_owner.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool EditDocument::IsBusyFor(const void* asker) const {
    const void* owner = busy_owner.load(std::memory_order_acquire);
    return owner != nullptr && owner != asker;
}

namespace {

struct DocumentEntry {
    std::weak_ptr<SharedMesh> mesh;
    std::weak_ptr<EditDocument> document;
};

std::mutex g_documents_mutex;
std::vector<DocumentEntry> g_documents;

}  // namespace

std::shared_ptr<EditDocument> AcquireEditDocument(const std::shared_ptr<SharedMesh>& mesh) {
    if (!mesh) return std::make_shared<EditDocument>();
    std::lock_guard<std::mutex> lock(g_documents_mutex);
    // Entries whose mesh or document is gone are dropped, so that a new mesh
    // at a reused address never finds the document of a dead one.
    std::erase_if(g_documents, [](const DocumentEntry& e) { return e.mesh.expired() || e.document.expired(); });
    for (const DocumentEntry& e : g_documents)
        if (e.mesh.lock() == mesh)
            if (auto doc = e.document.lock()) return doc;
    auto doc = std::make_shared<EditDocument>();
    g_documents.push_back({mesh, doc});
    return doc;
}
