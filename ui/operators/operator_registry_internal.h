#pragma once
// Shared between the registry and its catalogue; not for other callers.

#include "ui/operators/operator_registry.h"

namespace vesk_uv::OperatorSearch::detail {

enum class FileHandler { Import, Export, ExportAs };

// Calls the installed handler; nothing while none is installed.
void RunFileHandler(FileHandler which);

// Registers the 164 rows in their fixed order.
void RegisterCatalog(OperatorCanvas& canvas, OperatorView3D& view3d, OperatorSelection& selection,
                     AppSettings& settings);

}  // namespace vesk_uv::OperatorSearch::detail
