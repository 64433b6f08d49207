// Mesh upload and the UV operations of the OpenGL 3D renderer.
#include <algorithm>
#include <cstring>

#include "core/mesh/shared_mesh.h"
#include "core/selection/selection_state.h"
#include "diag/crash_logger.h"
#include "render/build_alongside.h"
#include "render/gl3d/opengl_renderer_3d.h"
#include "render/opengl_context.h"
#include "render/optional_vector.h"
#include "render/shared_mesh_triangles.h"

namespace vesk_uv::render {

uint64_t OpenGLRenderer3D::StorageBlockLimit() const {
    if (storageLimitOverride_ != 0) return storageLimitOverride_;
    return storageLimit_;
}

bool OpenGLRenderer3D::FitsStorageBlock(uint64_t bytes) const { return bytes <= StorageBlockLimit(); }

GLuint OpenGLRenderer3D::ActiveUVBuffer() const {
    if (localUV_ && localUVBuf_.name != 0) return localUVBuf_.name;
    return shared_ ? shared_->uvBuffer : 0;
}

void OpenGLRenderer3D::CreateStreamBuffers(const SharedMesh& mesh, uint64_t corners, bool wrapped) {
    // Final sizes; the edge ones at their bound.
    const uint64_t E = mesh.E;
    if (!wrapped) Store(pnBuf_, corners * sizeof(PosNormVertex), nullptr, GL_STATIC_DRAW);
    Store(selBuf_, corners * 4, nullptr, GL_DYNAMIC_DRAW);
    if (!wrapped && mesh.positions != nullptr && !mesh.positions->empty())
        Store(wireBuf_, uint64_t(mesh.V) * sizeof(PosNormVertex), nullptr, GL_STATIC_DRAW);
    if (wrapped) return;
    if (E > 0) Store(edgeBuf_, 2 * E * 4, nullptr, GL_STATIC_DRAW);
    if (E >= kEdgeDecimateMinEdges) Store(decimatedBuf_, 2 * (E / 4 + 1) * 4, nullptr, GL_STATIC_DRAW);
}

void OpenGLRenderer3D::UploadMesh(const SharedMesh& mesh, bool local_uv, const SelectionState* state) {
    FinishImage();
    // New corners: the shown image's stored pixels are another surface's.
    reshade_.valid = false;
    if (!Usable()) return;
    ClearImportPreview();
    if (mesh.P == 0 || mesh.L == 0) {
        ReleaseMeshResources();
        return;
    }
    diag::CrashLogger::RecordBreadcrumb("GL", "UploadMesh V=%u P=%u L=%u local_uv=%d", mesh.V, mesh.P, mesh.L,
                                  local_uv ? 1 : 0);
    const auto& gl = context_->Window().Procs();
    // The streams are rebuilt below, in place.
    ReleaseWrappedStreams();
    chunks_.clear();
    visibleChunks_.clear();
    // Set again below once the local set is stored.
    localUV_ = false;
    dirty_ = true;
    wholeNext_ = true;
    budget_ = BudgetedFrame3D{};
    const uint32_t keepObjects = counts_.objectColors;
    counts_ = Counts{};
    meshletCentres_ = {};
    meshlets_.clear();
    runs_.clear();
    counts_.objectColors = keepObjects;
    ResetOverlayCounts();

    // Object colours.
    const std::vector<float> colors = BuildObjectColorTable(mesh);
    counts_.objectColors = FitsStorageBlock(colors.size() * 4) &&
                                   Store(objectColorBuf_, colors.size() * 4, colors.data(), GL_DYNAMIC_DRAW)
                               ? uint32_t(colors.size() / 4)
                               : 0;

    uint64_t C = 0;
    if (mesh.poly_sizes != nullptr)
        for (int32_t n : *mesh.poly_sizes) C += n > 0 ? uint64_t(n) : 0;
    C = std::min<uint64_t>(C, SizeOf(mesh.loop_verts));
    counts_.polys = mesh.P;

    // The shared entry; a complete one carries the triangle data already.
    std::shared_ptr<OpenGLSharedMeshGpu> entry;
    bool hit = false;
    const auto acquireEntry = [&] {
        entry = context_->AcquireSharedMeshGpu(ComputeMeshSignature(mesh));
        shared_ = entry;
        hit = SharedMeshEntryComplete(*entry, mesh.P);
    };
    const auto copyPolySizes = [&] {
        polySizes_ = mesh.poly_sizes != nullptr ? *mesh.poly_sizes : std::vector<int32_t>{};
    };
    // The rest buffer is a storage block of the surface shader too.
    const auto ensureTriangles = [&] {
        return hit || (EnsureSharedMeshTriangles(*context_, *entry, mesh, state) &&
                       FitsStorageBlock(uint64_t(entry->triangleCount) * sizeof(TriGpuRestData)));
    };

    // CPU streams: corners, meshlets, wire vertices, edges.
    MeshBounds3D bounds;
    std::vector<MeshletCullBounds> meshlets;
    std::vector<uint32_t> firstTris;
    EdgeStreams edges;
    const auto buildCornerStreams = [&] {
        BuildCornerStreams(mesh, state, uint32_t(C), pnCPU_, selCodes_);
        wireCPU_ = BuildWirePositions(mesh, pnCPU_, state);
    };
    const auto buildEdgeStreams = [&] {
        bounds = ComputeMeshBounds(mesh);
        edges = BuildEdgeStreams(mesh, bounds);
    };
    // Large meshes: the corner and wire streams, the edge streams and the
    // shared triangles with their meshlets need nothing of each other and
    // are built on three helpers at once, while this thread makes the
    // buffers. The streams that are stored as they stand keep their CPU
    // copies as storage where the driver allows it: fresh driver storage is
    // cleared on this thread and then copied into, which for a million quads
    // took longer than building the streams.
    const bool large = C >= kBuildAlongsideCorners;
    const bool wrap = large && context_->WrapsClientMemory();
    // The UVs, padded with zeros to one pair per corner.
    const float* uvs = mesh.uvs.data();
    if (mesh.uvs.size() < 2 * C) {
        paddedUVs_.assign(2 * C, 0.0f);
        std::copy(mesh.uvs.begin(), mesh.uvs.end(), paddedUVs_.begin());
        uvs = paddedUVs_.data();
    } else {
        paddedUVs_.clear();
    }
    // The shared UV buffer is made there too when it is missing or short,
    // with the UVs in it (the block is filled once, on the team).
    bool uvRecreated = false;
    const auto needUVBuffer = [&] { return entry->uvBuffer == 0 || entry->uvBufferBytes < 8 * C; };
    const auto createUVBuffer = [&] {
        return FitsStorageBlock(8 * C) && context_->CreateOrUpdateBuffer(entry->uvBuffer, entry->uvBufferBytes, 8 * C,
                                                                         uvs, GL_DYNAMIC_DRAW, false);
    };
    if (large) {
        bool triangles = false;
        bool meshletsBuilt = false;
        const auto here = [&] {
            acquireEntry();
            SharedTriangleBuild tb;
            if (!hit) tb = StartSharedMeshTriangles(*context_, mesh);
            const auto buildTriangles = [&] {
                BuildSharedMeshTriangles(mesh, state, *entry, tb);
                BuildPlainMeshlets(entry->triRest, mesh, uint32_t(C), meshlets, firstTris);
                meshletsBuilt = true;
            };
            const auto buffers = [&] {
                // The lanes' contexts, which the first image of a big mesh
                // would make, are made while this thread waits for the
                // build, first, so that their threads have the longest
                // time to write the heap they bin into.
                const uint64_t tris = hit ? entry->triangleCount : tb.expected;
                if (LanesDrawSurfacesOf(tris)) StartSurfaceLanes(tris);
                CreateSharedMeshTriangleBuffers(*context_, *entry, tb);
                CreateStreamBuffers(mesh, C, wrap);
                if (needUVBuffer()) uvRecreated = createUVBuffer();
            };
            if (hit || tb.expected == 0 || !BuildAlongside(buildTriangles, buffers)) {
                if (!hit) buildTriangles();
                buffers();
            }
            triangles = hit || (StoreSharedMeshTriangles(*context_, *entry, tb) &&
                                FitsStorageBlock(uint64_t(entry->triangleCount) * sizeof(TriGpuRestData)));
        };
        const bool alongside = BuildAlongside(buildCornerStreams, [&] {
            // The polygon sizes are kept for later passes; the copy waits for nothing.
            const auto edgesAndSizes = [&] {
                buildEdgeStreams();
                copyPolySizes();
            };
            if (!BuildAlongside(edgesAndSizes, here)) {
                here();
                edgesAndSizes();
            }
        });
        if (!alongside) {
            acquireEntry();
            copyPolySizes();
            triangles = ensureTriangles();
            if (triangles) {
                buildCornerStreams();
                buildEdgeStreams();
            }
        }
        if (!triangles) {
            entry->ready = false;
            return;
        }
        if (entry->triangleCount == 0) return;
        if (!meshletsBuilt) BuildPlainMeshlets(entry->triRest, pnCPU_, meshlets, firstTris);
    } else {
        acquireEntry();
        copyPolySizes();
        if (!ensureTriangles()) {
            entry->ready = false;
            return;
        }
        if (C == 0 || entry->triangleCount == 0) return;
        buildCornerStreams();
        buildEdgeStreams();
        BuildPlainMeshlets(entry->triRest, pnCPU_, meshlets, firstTris);
    }
    const uint32_t T = entry->triangleCount;

    // Corner streams; a failed store leaves nothing to draw. A mesh
    // without tangents reads the zero fallback buffer with stride 0, which
    // the shader sees exactly as a stream of zero tangents, without 16
    // bytes per corner of zeros in memory and on the bus.
    const bool haveTangents = mesh.tangents.size() >= 4 * C;
    if (!haveTangents) Free(tangentBuf_);
    const bool pnWrapped = wrap && pnCPU_.size() == C &&
                           context_->WrapClientMemory(pnBuf_.name, pnBuf_.capacity, pnCPU_.data(),
                                                      C * sizeof(PosNormVertex));
    if (pnWrapped) wrappedStreams_ = true;
    if ((!pnWrapped && !Store(pnBuf_, C * sizeof(PosNormVertex), pnCPU_.data(), GL_STATIC_DRAW)) ||
        !Store(selBuf_, C * 4, selCodes_.data(), GL_DYNAMIC_DRAW) ||
        (haveTangents && !Store(tangentBuf_, C * 16, mesh.tangents.data(), GL_DYNAMIC_DRAW)))
        return;
    counts_.corners = uint32_t(C);

    // Shared UV buffer.
    if (needUVBuffer()) {
        if (!createUVBuffer()) {
            entry->ready = false;
            counts_.corners = 0;
            return;
        }
        uvRecreated = true;
    }
    if (!local_uv || uvRecreated) {
        // A buffer made here holds the UVs already.
        if (!uvRecreated) gl.glNamedBufferSubData(entry->uvBuffer, 0, GLsizeiptr(8 * C), uvs);
        entry->revision += 1;
        entry->uvFrame = context_->FrameCounter();
    }
    if (local_uv) {
        // A local set that cannot be stored must not be shown as the shared
        // one under the local set's name: nothing is drawn instead.
        if (failLocalUVStoreForTesting_ || !FitsStorageBlock(8 * C) ||
            !Store(localUVBuf_, 8 * C, uvs, GL_DYNAMIC_DRAW)) {
            counts_.corners = 0;
            return;
        }
        localUV_ = true;
    }
    entry->ready = true;
    entry->islandFrame = 0;
    if (entry->islNormsBuffer == 0 || entry->islNormsUploadedCount == 0) {
        const float one = 1.0f;
        uint64_t cap = uint64_t(entry->islNormsCapacity) * 4;
        if (context_->CreateOrUpdateBuffer(entry->islNormsBuffer, cap, 4, &one, GL_DYNAMIC_DRAW, false)) {
            entry->islNormsCapacity = uint32_t(cap / 4);
            entry->islNormsUploadedCount = 1;
        } else {
            entry->islNormsUploadedCount = 0;
        }
    }
    counts_.triangles = T;
    counts_.indices = 3 * T;

    // Meshlets.
    const uint64_t M = meshlets.size();
    if (M > 0 && FitsStorageBlock(M * 20) && Store(meshletFirstTriBuf_, M * 4, firstTris.data(), GL_STATIC_DRAW) &&
        Store(indirectBuf_, M * sizeof(MeshletDrawCommand), nullptr, GL_DYNAMIC_DRAW))
        counts_.meshlets = uint32_t(M);
    meshletCentres_ = counts_.meshlets > 0 ? CentreBoxOfMeshlets(meshlets.data(), M) : MeshletCentreBox{};
    // The cull runs on the processor: the spheres stay here.
    if (counts_.meshlets > 0) meshlets_ = std::move(meshlets);
    else meshlets_.clear();

    // Wire vertices, mean edge length, edges.
    const uint64_t wireBytes = wireCPU_.size() * sizeof(PosNormVertex);
    const bool wireStored =
        !wireCPU_.empty() &&
        (wrap ? context_->WrapClientMemory(wireBuf_.name, wireBuf_.capacity, wireCPU_.data(), wireBytes) ||
                    Store(wireBuf_, wireBytes, wireCPU_.data(), GL_STATIC_DRAW)
              : Store(wireBuf_, wireBytes, wireCPU_.data(), GL_STATIC_DRAW));
    if (wrap) wrappedStreams_ = true;
    if (wireStored) counts_.wireVerts = uint32_t(wireCPU_.size());
    avgEdgeLen_ = ComputeMeanEdgeLength(mesh, bounds.diagonal);
    // The edge streams are never written again: where the driver allows it
    // they are the buffers' storage too.
    edgeCPU32_ = std::move(edges.indices);
    decimatedCPU_ = std::move(edges.decimated);
    const auto storeEdges = [&](GlBuffer& b, const std::vector<uint32_t>& v) {
        const uint64_t bytes = v.size() * 4;
        return !v.empty() && ((wrap && context_->WrapClientMemory(b.name, b.capacity, v.data(), bytes)) ||
                              Store(b, bytes, v.data(), GL_STATIC_DRAW));
    };
    if (storeEdges(edgeBuf_, edgeCPU32_)) {
        counts_.edgeIndices = uint32_t(edgeCPU32_.size());
        chunks_ = edges.chunks;
    }
    if (storeEdges(decimatedBuf_, decimatedCPU_)) counts_.decimatedIndices = uint32_t(decimatedCPU_.size());
    // Only wrapped streams need their CPU copies.
    if (!wrap) {
        std::vector<uint32_t>().swap(edgeCPU32_);
        std::vector<uint32_t>().swap(decimatedCPU_);
    }
}

void OpenGLRenderer3D::UpdateUVCoordinatesFast(const std::vector<float>& uvs, uint32_t cornerCount, uint32_t first,
                                               uint32_t count) {
    FinishImage();
    if (context_ == nullptr || !context_->Window().IsInitialized() || !shared_ || shared_->uvBuffer == 0 ||
        counts_.corners == 0)
        return;
    const uint32_t L = counts_.corners;
    const uint32_t end = std::min(cornerCount, L);
    if (first >= end) return;
    uint32_t n = end - first;
    if (count != 0xFFFFFFFFu) n = std::min(count, n);
    if (n == 0) return;
    if (uvs.size() < 2 * (uint64_t(first) + n)) return;
    if (!context_->Window().MakeCurrent()) return;
    context_->Window().Procs().glNamedBufferSubData(shared_->uvBuffer, GLintptr(8) * first, GLsizeiptr(8) * n,
                                                    uvs.data() + 2 * size_t(first));
    shared_->islandFrame = 0;
    shared_->uvFrame = (first == 0 && n == L) ? context_->FrameCounter() : 0;
    shared_->revision += 1;
    dirty_ = true;
}

bool OpenGLRenderer3D::AreSharedUVsFreshThisFrame() const {
    if (context_ == nullptr || !shared_) return false;
    const uint64_t f = context_->FrameCounter();
    return f != 0 && shared_->uvFrame == f && shared_->islandFrame == f;
}

void OpenGLRenderer3D::UpdateLocalUVBuffer(const std::vector<float>& uvs, uint32_t cornerCount) {
    FinishImage();
    if (context_ == nullptr || !context_->Window().IsInitialized() || cornerCount == 0 || counts_.corners == 0)
        return;
    const uint64_t L = counts_.corners;
    const float* src = uvs.data();
    std::vector<float> padded;
    if (uvs.size() < 2 * L) {
        padded.assign(2 * L, 0.0f);
        const size_t n = std::min<size_t>(2 * std::min<uint64_t>(cornerCount, L), uvs.size());
        std::copy(uvs.begin(), uvs.begin() + long(n), padded.begin());
        src = padded.data();
    }
    if (!FitsStorageBlock(8 * L) || !Store(localUVBuf_, 8 * L, src, GL_DYNAMIC_DRAW)) return;
    localUV_ = true;
    dirty_ = true;
}

bool OpenGLRenderer3D::UploadIslandNorms(const SharedMesh& mesh, const SelectionState* state, uint64_t stamp) {
    OpenGLSharedMeshGpu& e = *shared_;
    const uint32_t islandCount =
        state != nullptr && !state->island_polys.empty() ? uint32_t(state->island_polys.size()) : 1u;
    if (e.islNormsBuffer != 0 && e.islNormsCapacity >= islandCount && e.islNormsUploadedCount == islandCount &&
        stamp != 0 && e.islandFrame == stamp)
        return false;
    std::vector<double> a3(islandCount, 0.0), auv(islandCount, 0.0);
    const std::vector<float>& uvs = mesh.uvs;
    bool changed = false;
    const uint32_t P = std::min<uint32_t>(uint32_t(polySizes_.size()), uint32_t(e.polys.size()));
    // Sums over 64 fixed polygon blocks added in block order: the same
    // result on any number of threads. Small meshes and very many islands
    // stay on one thread.
    constexpr int kBlocks = 64;
    const bool parallel = P >= 16384 && islandCount <= 16384;
    const int blocks = parallel ? kBlocks : 1;
    std::vector<double> blockA3(size_t(blocks) * islandCount, 0.0), blockAuv(size_t(blocks) * islandCount, 0.0);
    int anyChanged = 0;
    const bool haveIslands = state != nullptr && !state->island_polys.empty();
#pragma omp parallel for schedule(static) reduction(| : anyChanged) if (parallel)
    for (int blk = 0; blk < blocks; ++blk) {
        double* ba3 = blockA3.data() + size_t(blk) * islandCount;
        double* bauv = blockAuv.data() + size_t(blk) * islandCount;
        const uint32_t p0 = uint32_t(uint64_t(P) * uint64_t(blk) / uint64_t(blocks));
        const uint32_t p1 = uint32_t(uint64_t(P) * uint64_t(blk + 1) / uint64_t(blocks));
        for (uint32_t p = p0; p < p1; ++p) {
            const int32_t n = polySizes_[p];
            if (n < 3) continue;
            uint32_t island = haveIslands ? state->GetPolyIsland(p) : 0;
            if (island >= islandCount) island = 0;
            for (int32_t k = 0; k + 2 < n; ++k) {
                const uint32_t t = e.polys[p].triBase + uint32_t(k);
                if (t >= e.triRest.size()) break;
                TriGpuRestData& r = e.triRest[t];
                if (r.island_id != island) {
                    r.island_id = island;
                    anyChanged = 1;
                }
                if (2ull * r.l0 + 1 < uvs.size() && 2ull * r.l1 + 1 < uvs.size() && 2ull * r.l2 + 1 < uvs.size()) {
                    const double d1x = double(uvs[2 * r.l1]) - uvs[2 * r.l0];
                    const double d1y = double(uvs[2 * r.l1 + 1]) - uvs[2 * r.l0 + 1];
                    const double d2x = double(uvs[2 * r.l2]) - uvs[2 * r.l0];
                    const double d2y = double(uvs[2 * r.l2 + 1]) - uvs[2 * r.l0 + 1];
                    bauv[island] += std::abs(d1x * d2y - d1y * d2x) * 0.5;
                    ba3[island] += double(r.area_3d);
                }
            }
        }
    }
    for (int blk = 0; blk < blocks; ++blk)
        for (uint32_t i = 0; i < islandCount; ++i) {
            a3[i] += blockA3[size_t(blk) * islandCount + i];
            auv[i] += blockAuv[size_t(blk) * islandCount + i];
        }
    changed = anyChanged != 0;
    const auto& gl = context_->Window().Procs();
    if (changed && e.triRestBuffer != 0)
        gl.glNamedBufferSubData(e.triRestBuffer, 0, GLsizeiptr(e.triRest.size() * sizeof(TriGpuRestData)),
                                e.triRest.data());
    std::vector<float> norms(islandCount, 1.0f);
    for (uint32_t i = 0; i < islandCount; ++i)
        if (a3[i] > 1e-12 && auv[i] > 1e-12) norms[i] = float(a3[i] / auv[i]);
    uint64_t cap = uint64_t(e.islNormsCapacity) * 4;
    if (!FitsStorageBlock(4ull * islandCount) ||
        !context_->CreateOrUpdateBuffer(e.islNormsBuffer, cap, 4ull * islandCount, norms.data(), GL_DYNAMIC_DRAW,
                                        false))
        return false;
    e.islNormsCapacity = uint32_t(cap / 4);
    e.islNormsUploadedCount = islandCount;
    e.revision += 1;
    e.islandFrame = stamp;
    return true;
}

void OpenGLRenderer3D::UpdateUVMetrics(const SharedMesh& mesh, const SelectionState* state, bool uploadUVs) {
    FinishImage();
    if (!Usable() || !shared_ || shared_->uvBuffer == 0 || mesh.P == 0 || counts_.triangles == 0) return;
    const uint64_t stamp = context_->FrameCounter();
    const uint64_t L = counts_.corners;
    if (uploadUVs && (stamp == 0 || stamp != shared_->uvFrame) && mesh.uvs.size() >= 2 * L) {
        context_->Window().Procs().glNamedBufferSubData(shared_->uvBuffer, 0, GLsizeiptr(8 * L), mesh.uvs.data());
        shared_->uvFrame = stamp;
        shared_->islandFrame = 0;
        shared_->revision += 1;
        dirty_ = true;
    }
    if (UploadIslandNorms(mesh, state, stamp)) dirty_ = true;
}

void OpenGLRenderer3D::UpdateTangents(const std::vector<float>& tangents, uint32_t cornerCount) {
    FinishImage();
    if (!Usable() || cornerCount == 0) return;
    const uint64_t bytes = 16ull * cornerCount;
    std::vector<float> padded;
    const float* src = tangents.data();
    if (tangents.size() < 4ull * cornerCount) {
        padded.assign(4ull * cornerCount, 0.0f);
        std::copy(tangents.begin(), tangents.end(), padded.begin());
        src = padded.data();
    }
    if (Store(tangentBuf_, bytes, src, GL_DYNAMIC_DRAW)) dirty_ = true;
}

void OpenGLRenderer3D::CompleteExternalUVWrite(GLsync fence) {
    FinishImage();
    if (!Usable()) return;
    const auto& gl = context_->Window().Procs();
    if (pendingUVFence_ != nullptr) gl.glDeleteSync(pendingUVFence_);
    pendingUVFence_ = fence;
    dirty_ = true;
}

void OpenGLRenderer3D::WaitForExternalUVs() {
    if (pendingUVFence_ == nullptr) return;
    const auto& gl = context_->Window().Procs();
    gl.glWaitSync(pendingUVFence_, 0, GL_TIMEOUT_IGNORED);
    gl.glDeleteSync(pendingUVFence_);
    pendingUVFence_ = nullptr;
}

}  // namespace vesk_uv::render
