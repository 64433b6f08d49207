/*
 * Rebuilds a material list from the material numbers and names of a mesh, and takes the names of
 * such a list back out. The list is sized first, because ids index it directly, then named from
 * one source after another, with a flag per slot so that an earlier source wins.
 */
#include "io/project_materials.h"

#include <algorithm>
#include <string>

namespace vesk_uv::io {

std::vector<MaterialAsset> ProjectMaterialSlots(const SharedMesh& mesh, const std::vector<std::string>& names) {
    uint32_t count = uint32_t(std::min<size_t>(names.size(), kProjectMaterialSlots));
    auto use = [&count](uint32_t id) {
        // An id at or above the limit is skipped, not clamped, so a stray one adds no slots; ids 0
        // and 5 alone give six.
        if (id < kProjectMaterialSlots) count = std::max(count, id + 1);
    };
    if (mesh.poly_material_ids)
        for (uint32_t id : *mesh.poly_material_ids) use(id);
    for (const MeshObjectSlice& o : mesh.objects) use(o.material_index);
    std::vector<MaterialAsset> slots(count);
    std::vector<bool> named(count, false);
    // An empty name leaves its slot unflagged, open to an object's name below.
    for (uint32_t i = 0; i < count && i < names.size(); ++i)
        if (!names[i].empty()) {
            slots[i].name = names[i];
            named[i] = true;
        }
    for (const MeshObjectSlice& o : mesh.objects)
        if (o.material_index < count && !named[o.material_index] && !o.material_name.empty()) {
            slots[o.material_index].name = o.material_name;
            named[o.material_index] = true;
        }
    for (uint32_t i = 0; i < count; ++i)
        if (!named[i]) slots[i].name = "Material_" + std::to_string(i);
    return slots;
}

std::vector<std::string> ProjectMaterialNamesOf(const std::vector<MaterialAsset>& materials) {
    std::vector<std::string> names;
    names.reserve(materials.size());
    for (const MaterialAsset& m : materials) names.push_back(m.name);
    return names;
}

}  // namespace vesk_uv::io
