// Objects, per-object UV sets and the mesh-wide UV channel list of SharedMesh.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/mesh/shared_mesh.h"

namespace {

// Keeps three holders of UVs in step: the flat uvs array with the active UVs, the UV sets of each
// object, and the mesh-wide uv_channels list. Saving copies the flat array into the active sets,
// loading copies the other way, and both end by rebuilding the channel list from the sets' names.
// Object ranges say which part of the flat arrays belongs to which object. Polygon lookups go by
// the flags of RefreshObjectCache, so it has to run after object ranges or visibility change.
constexpr float kPalette[8][4] = {
    {0.28f, 0.72f, 0.88f, 1.0f}, {0.96f, 0.64f, 0.22f, 1.0f}, {0.32f, 0.82f, 0.48f, 1.0f},
    {0.76f, 0.45f, 0.92f, 1.0f}, {0.92f, 0.42f, 0.42f, 1.0f}, {0.38f, 0.60f, 0.98f, 1.0f},
    {0.20f, 0.78f, 0.65f, 1.0f}, {0.90f, 0.38f, 0.68f, 1.0f},
};

// True when an array of `have` floats holds 2 * (first + count) floats.
// 64-bit so that malformed ranges from files or peers cannot wrap.
bool RangeFits(size_t have, uint32_t first, uint32_t count) {
    return 2ull * (static_cast<uint64_t>(first) + static_cast<uint64_t>(count)) <= have;
}

// Does no checking itself: the caller has tested the range with RangeFits and provides room for 2
// * count floats. With first 10 and count 4 it copies floats 20 to 27.
void CopyObjectRange(const std::vector<float>& src, uint32_t first, uint32_t count, float* dst) {
    std::memcpy(dst, src.data() + 2ull * first, 2ull * count * sizeof(float));
}

}  // namespace

// Wraps a mesh without objects in one object that spans all its counts; a mesh with neither
// vertices nor loops stays without objects. Objects that already exist are kept, and only their
// sets and the cached flags are brought up to date.
void SharedMesh::EnsureDefaultObjectInitialized() {
    if (objects.empty() && (V != 0 || L != 0)) {
        MeshObjectSlice o;
        o.id = 0;
        o.name = "Mesh";
        o.material_name = "DefaultMaterial";
        o.material_index = 0;
        o.vert_first = 0;
        o.vert_count = V;
        o.loop_first = 0;
        o.loop_count = L;
        o.poly_first = 0;
        o.poly_count = P;
        o.edge_first = 0;
        o.edge_count = E;
        o.visible = 1;
        o.locked = 0;
        o.color = {0.28f, 0.72f, 0.88f, 1.0f};
        objects.push_back(std::move(o));
        active_object = 0;
    }
    EnsurePerObjectUVSetsInitialized();
    RefreshObjectCache();
}

// Objects that already have sets only get their indices clamped and their render flags rewritten.
// The others get their sets from uv_channels, or one default set when that list is empty.
void SharedMesh::EnsurePerObjectUVSetsInitialized() {
    const bool singleObject = objects.size() == 1;
    for (MeshObjectSlice& o : objects) {
        if (!o.uv_sets.empty()) {
            if (o.active_uv_set >= o.uv_sets.size()) o.active_uv_set = 0;
            if (o.render_uv_set >= o.uv_sets.size()) o.render_uv_set = 0;
            for (size_t i = 0; i < o.uv_sets.size(); ++i) o.uv_sets[i].is_render_set = (i == o.render_uv_set) ? 1 : 0;
            continue;
        }
        if (uv_channels.empty()) {
            UVChannelData set;
            set.name = "UVMap";
            set.is_render_set = 1;
            set.texture_resolution = 2048;
            // The set of a lone object stays without UVs, since the flat array already holds the
            // same data. LoadActiveUVsFromActiveSets skips a set this short, so the empty set
            // never overwrites the flat array.
            if (!singleObject) {
                set.uvs.assign(2ull * o.loop_count, 0.0f);
                if (o.loop_count != 0 && RangeFits(uvs.size(), o.loop_first, o.loop_count)) {
                    CopyObjectRange(uvs, o.loop_first, o.loop_count, set.uvs.data());
                }
            }
            o.uv_sets.push_back(std::move(set));
            o.active_uv_set = 0;
            o.render_uv_set = 0;
            continue;
        }
        const size_t n = uv_channels.size();
        // A single channel of a single object is again left to the flat array. With two or more
        // channels the inactive ones have no place there, so they are copied.
        const bool skipUVs = singleObject && n <= 1;
        for (size_t i = 0; i < n; ++i) {
            const UVChannelData& ch = uv_channels[i];
            UVChannelData set;
            set.name = ch.name.empty() ? "UV" + std::to_string(i) : ch.name;
            // An index past the end falls back to channel 0: with 2 channels and render_uv_channel
            // 5, channel 0 gets the flag, and render_uv_set below becomes 0 to match.
            set.is_render_set = (i == render_uv_channel || (i == 0 && render_uv_channel >= n)) ? 1 : 0;
            set.texture_resolution = 2048;
            if (!skipUVs) {
                set.uvs.assign(2ull * o.loop_count, 0.0f);
                if (o.loop_count != 0) {
                    // A channel may carry no UVs of its own, as RebuildLegacyUVChannelsCache
                    // leaves it for one object with one name. The flat array can stand in for the
                    // active channel alone; another channel without data keeps the zeros.
                    if (RangeFits(ch.uvs.size(), o.loop_first, o.loop_count)) {
                        CopyObjectRange(ch.uvs, o.loop_first, o.loop_count, set.uvs.data());
                    } else if (i == active_uv_channel && RangeFits(uvs.size(), o.loop_first, o.loop_count)) {
                        CopyObjectRange(uvs, o.loop_first, o.loop_count, set.uvs.data());
                    }
                }
            }
            o.uv_sets.push_back(std::move(set));
        }
        o.active_uv_set = active_uv_channel < o.uv_sets.size() ? active_uv_channel : 0;
        o.render_uv_set = render_uv_channel < o.uv_sets.size() ? render_uv_channel : 0;
    }
    // Must come after the loop: it clears uv_channels and resets the active and render channel
    // indices, which the loop reads as its source.
    RebuildLegacyUVChannelsCache();
}

// The ranges count as monotonic when each object starts at or after the end of the one before it,
// for vertices, loops, polygons and edges alike; gaps are allowed. The binary search in
// FindPolyOwner depends on this. Without objects both flags stay 1.
void SharedMesh::RefreshObjectCache() {
    all_objects_visible = 1;
    object_ranges_monotonic = 1;
    if (objects.empty()) return;
    for (const MeshObjectSlice& o : objects) {
        if (o.visible == 0) all_objects_visible = 0;
    }
    // For first 4294967290 and count 10 the end is 4294967300, greater than any 32-bit start,
    // where a 32-bit sum would give 4 and pass as ordered.
    auto endOf = [](uint32_t first, uint32_t count) {
        return static_cast<uint64_t>(first) + static_cast<uint64_t>(count);
    };
    for (size_t i = 1; i < objects.size(); ++i) {
        const MeshObjectSlice& p = objects[i - 1];
        const MeshObjectSlice& o = objects[i];
        // Ends are compared in 64 bits: a range whose end wraps past 2^32 is
        // not ordered, whatever its 32-bit remainder says.
        if (o.vert_first < endOf(p.vert_first, p.vert_count) || o.loop_first < endOf(p.loop_first, p.loop_count) ||
            o.poly_first < endOf(p.poly_first, p.poly_count) || o.edge_first < endOf(p.edge_first, p.edge_count)) {
            object_ranges_monotonic = 0;
        }
    }
}

void SharedMesh::SaveActiveUVsToActiveSets(bool force) {
    const bool singleSet = objects.size() == 1 && objects[0].uv_sets.size() <= 1;
    // One object with at most one set needs no copy, because the flat array serves as its storage.
    // A caller that goes on to read the set itself has to pass force.
    if (force || !singleSet) {
        for (MeshObjectSlice& o : objects) {
            if (o.active_uv_set >= o.uv_sets.size()) continue;
            UVChannelData& set = o.uv_sets[o.active_uv_set];
            // Resizing keeps the values already stored, so an object whose range does not fit the
            // flat array retains its old UVs, padded with zeros if the set was short.
            set.uvs.resize(2ull * o.loop_count, 0.0f);
            if (o.loop_count != 0 && RangeFits(uvs.size(), o.loop_first, o.loop_count)) {
                CopyObjectRange(uvs, o.loop_first, o.loop_count, set.uvs.data());
            }
        }
    }
    RebuildLegacyUVChannelsCache();
}

void SharedMesh::LoadActiveUVsFromActiveSets() {
    uvs.resize(2ull * L, 0.0f);
    for (const MeshObjectSlice& o : objects) {
        if (o.active_uv_set >= o.uv_sets.size() || o.loop_count == 0) continue;
        const UVChannelData& set = o.uv_sets[o.active_uv_set];
        // A set too short for its object leaves that part of the flat array as it was, instead of
        // filling it partly.
        if (set.uvs.size() < 2ull * o.loop_count) continue;
        if (!RangeFits(uvs.size(), o.loop_first, o.loop_count)) continue;
        std::memcpy(uvs.data() + 2ull * o.loop_first, set.uvs.data(), 2ull * o.loop_count * sizeof(float));
    }
    RebuildLegacyUVChannelsCache();
}

// The order matters: first every object gets a set to copy from, then the forced save brings the
// current flat UVs into the active sets so that the duplicate includes them, and the final load
// makes the new sets the flat UVs. An object without a set of the source name duplicates its
// active set.
void SharedMesh::DuplicateUVSetByName(const std::string& source_name, const std::string& new_name) {
    EnsureDefaultObjectInitialized();
    SaveActiveUVsToActiveSets(true);
    for (MeshObjectSlice& o : objects) {
        UVChannelData set;
        set.name = new_name;
        set.is_render_set = 0;
        set.texture_resolution = 2048;
        const UVChannelData* src = nullptr;
        for (const UVChannelData& s : o.uv_sets) {
            if (s.name == source_name) {
                src = &s;
                break;
            }
        }
        if (!src && o.active_uv_set < o.uv_sets.size()) src = &o.uv_sets[o.active_uv_set];
        if (src) {
            // The UVs are copied before the push_back below, which may reallocate uv_sets and
            // leave src dangling.
            set.uvs = src->uvs;
            set.texture_resolution = src->texture_resolution;
        }
        // Padded to full length because the load at the end skips short sets, which would leave
        // the previous UVs in the flat array.
        if (set.uvs.size() < 2ull * o.loop_count) set.uvs.resize(2ull * o.loop_count, 0.0f);
        o.uv_sets.push_back(std::move(set));
        o.active_uv_set = static_cast<uint32_t>(o.uv_sets.size() - 1);
    }
    LoadActiveUVsFromActiveSets();
    uv_set_revision += 1;
}

// Names keep the order of first appearance, and that order becomes the channel order. The result
// is never empty, so the channel list has at least one entry.
std::vector<std::string> SharedMesh::GetAllUniqueUVSetNames() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const MeshObjectSlice& o : objects) {
        for (const UVChannelData& s : o.uv_sets) {
            if (seen.insert(s.name).second) names.push_back(s.name);
        }
    }
    if (names.empty()) names.emplace_back("UVMap");
    return names;
}

std::string SharedMesh::GetCurrentActiveUVSetName() const {
    if (active_object < objects.size()) {
        const MeshObjectSlice& o = objects[active_object];
        if (o.active_uv_set < o.uv_sets.size()) return o.uv_sets[o.active_uv_set].name;
    }
    return "UVMap";
}

void SharedMesh::AssignDistinctPastelColor(uint64_t key, float* out) {
    if (!out) return;
    if (key < 8) {
        std::memcpy(out, kPalette[key], 4 * sizeof(float));
        return;
    }
    // Multiples of the golden ratio's fraction spread successive keys around the hue circle. Key 8
    // gives h of about 0.944 and s of about 5.666, so sector 5 with f about 0.666, and the colour
    // is roughly (0.88, 0.396, 0.558).
    const float k = static_cast<float>(key);
    const float h = std::fmod(k * 0.618034f, 1.0f);
    const float s = 6.0f * h;
    const int i = static_cast<int>(s);
    const float f = s - static_cast<float>(i);
    const int sector = i % 6;
    const float value = 0.88f;
    // Equals 0.88 * (1 - 0.55), the value falling reaches at f = 1 and rising has at f = 0, so
    // colours run on without a jump from sector to sector.
    const float low = 0.396f;
    const float falling = 0.88f * (1.0f - 0.55f * f);
    const float rising = 0.88f * (1.0f - 0.55f * (1.0f - f));
    float r = value, g = low, b = low;
    switch (sector) {
        case 0: r = value; g = rising; b = low; break;
        case 1: r = falling; g = value; b = low; break;
        case 2: r = low; g = value; b = rising; break;
        case 3: r = low; g = falling; b = value; break;
        case 4: r = rising; g = low; b = value; break;
        default: r = value; g = low; b = falling; break;
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = 1.0f;
}

uint32_t SharedMesh::FindPolyOwner(uint32_t poly, bool* found) const {
    *found = false;
    const size_t n = objects.size();
    // The subtraction runs only once poly >= poly_first, so it cannot wrap, and the end of the
    // range, which might overflow, is never computed.
    auto holds = [poly](const MeshObjectSlice& o) { return poly >= o.poly_first && poly - o.poly_first < o.poly_count; };
    if (n <= 4 || object_ranges_monotonic == 0) {
        for (size_t i = 0; i < n; ++i) {
            if (holds(objects[i])) {
                *found = true;
                return static_cast<uint32_t>(i);
            }
        }
        return 0;
    }
    // First object whose poly_first is greater than poly, then scan backwards
    // past empty objects to the one candidate that may hold it.
    auto it = std::upper_bound(objects.begin(), objects.end(), poly,
                               [](uint32_t p, const MeshObjectSlice& o) { return p < o.poly_first; });
    // With five objects of 10 polygons each, starting at 0, 10, 20, 30 and 40, polygon 25 gives
    // index 3 here and the loop steps back to object 2. Polygon 50 gives 5, object 4 does not hold
    // it, and the search ends with found still false.
    size_t idx = static_cast<size_t>(it - objects.begin());
    while (idx > 0) {
        --idx;
        const MeshObjectSlice& o = objects[idx];
        if (o.poly_count == 0) continue;
        if (holds(o)) {
            *found = true;
            return static_cast<uint32_t>(idx);
        }
        break;
    }
    return 0;
}

bool SharedMesh::IsPolyVisible(uint32_t poly) const {
    if (all_objects_visible) return true;
    if (objects.empty()) return true;
    if (objects.size() == 1) return objects[0].visible != 0;
    bool found = false;
    uint32_t owner = FindPolyOwner(poly, &found);
    // A polygon no object claims follows the visibility of the first object.
    return found ? objects[owner].visible != 0 : objects[0].visible != 0;
}

// Returns 0xFFFFFFFF only when there are no objects. A polygon outside every range reports object
// 0, just like one that object 0 owns.
uint32_t SharedMesh::GetObjectForPoly(uint32_t poly) const {
    if (objects.empty()) return 0xFFFFFFFFu;
    if (objects.size() == 1) return 0;
    bool found = false;
    uint32_t owner = FindPolyOwner(poly, &found);
    return found ? owner : 0;
}

bool SharedMesh::FillHiddenVertMaskFromPolys(const uint8_t* hidden, uint64_t count,
                                             std::vector<uint8_t>& out) const {
    if (!hidden || count < P || V == 0 || P == 0) {
        out.clear();
        return false;
    }
    // Every vertex starts hidden and is cleared by any polygon that is not hidden, so a vertex
    // shared with a visible polygon stays visible, and one that no polygon uses stays marked.
    out.assign(V, 1);
    const std::vector<int32_t>& sizes = *poly_sizes;
    const std::vector<int32_t>& lv = *loop_verts;
    const uint64_t polys = std::min<uint64_t>(P, sizes.size());
    uint64_t first = 0;
    for (uint64_t j = 0; j < polys; ++j) {
        const int32_t n = sizes[j];
        if (n <= 0) continue;
        if (hidden[j] == 0) {
            const uint64_t end = std::min<uint64_t>(first + static_cast<uint64_t>(n), lv.size());
            for (uint64_t k = first; k < end; ++k) {
                const int32_t v = lv[k];
                if (v >= 0 && static_cast<uint32_t>(v) < V) out[v] = 0;
            }
        }
        // Hidden polygons advance the loop position too. With sizes 4 and 3 and the first polygon
        // hidden, the second must still read corners 4 to 6.
        first += static_cast<uint64_t>(n);
    }
    return true;
}

void SharedMesh::RebuildLegacyUVChannelsCache() {
    uv_channels.clear();
    const std::vector<std::string> names = GetAllUniqueUVSetNames();
    const size_t n = names.size();
    uv_channels.resize(n);
    for (size_t i = 0; i < n; ++i) {
        uv_channels[i].name = names[i];
        uv_channels[i].is_render_set = 0;
        uv_channels[i].texture_resolution = 2048;
    }
    // For one object with one name the channel's UVs stay empty, since they would only repeat the
    // flat array.
    if (!(n == 1 && objects.size() == 1)) {
        for (size_t i = 0; i < n; ++i) {
            UVChannelData& ch = uv_channels[i];
            ch.uvs.assign(2ull * L, 0.0f);
            for (const MeshObjectSlice& o : objects) {
                if (o.loop_count == 0 || !RangeFits(ch.uvs.size(), o.loop_first, o.loop_count)) continue;
                float* dst = ch.uvs.data() + 2ull * o.loop_first;
                const UVChannelData* named = nullptr;
                for (const UVChannelData& s : o.uv_sets) {
                    if (s.name == ch.name) {
                        named = &s;
                        break;
                    }
                }
                // An object without a full set of this name shows its part of the flat array in
                // the channel instead.
                if (named && named->uvs.size() >= 2ull * o.loop_count) {
                    std::memcpy(dst, named->uvs.data(), 2ull * o.loop_count * sizeof(float));
                } else if (RangeFits(uvs.size(), o.loop_first, o.loop_count)) {
                    CopyObjectRange(uvs, o.loop_first, o.loop_count, dst);
                }
            }
        }
    }
    active_uv_channel = 0;
    render_uv_channel = 0;
    std::string activeName = "UVMap";
    std::string renderName = "UVMap";
    if (active_object < objects.size()) {
        const MeshObjectSlice& o = objects[active_object];
        if (o.active_uv_set < o.uv_sets.size()) activeName = o.uv_sets[o.active_uv_set].name;
        if (o.render_uv_set < o.uv_sets.size()) renderName = o.uv_sets[o.render_uv_set].name;
    }
    // Names in the list are unique, so each index is set at most once; if the active object's set
    // name is not found, the index stays 0.
    for (size_t i = 0; i < n; ++i) {
        if (uv_channels[i].name == activeName) active_uv_channel = static_cast<uint32_t>(i);
        if (uv_channels[i].name == renderName) {
            uv_channels[i].is_render_set = 1;
            render_uv_channel = static_cast<uint32_t>(i);
        } else {
            uv_channels[i].is_render_set = 0;
        }
    }
}
