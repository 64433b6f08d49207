#pragma once
// The materials a mesh read from a project file refers to. The file keeps,
// for every polygon, the number of its material, the material name of each
// object and (files this program wrote) a table of material names, but no
// other material data: the exporters, which write one material per number,
// get the numbers back as materials here.

#include <cstdint>
#include <string>
#include <vector>

#include "core/mesh/shared_mesh.h"
#include "io/mesh_asset.h"

namespace vesk_uv::io {

// Material numbers taken back at most; a polygon beyond them exports with
// material 0, as the exporters treat any number they have no material for.
inline constexpr uint32_t kProjectMaterialSlots = 1024;

// One material per number up to the largest a polygon or an object uses or
// the file names (none for a mesh without any), each named by the file's
// table, else by the first object whose material it is, else
// "Material_<number>"; the rest of each material stays at its defaults.
std::vector<MaterialAsset> ProjectMaterialSlots(const SharedMesh& mesh, const std::vector<std::string>& names = {});

// The names a project file keeps for these materials, in order.
std::vector<std::string> ProjectMaterialNamesOf(const std::vector<MaterialAsset>& materials);

}  // namespace vesk_uv::io
