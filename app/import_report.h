#pragma once
// What an import says about itself beyond its counts: the importer's
// messages go to the session log, and textures that were named but not
// found are named to the user as well (the mesh otherwise shows grey
// without a word).

#include <string>
#include <vector>

namespace plyra::app {

// The file names of the textures the importer's messages report as not
// found on disk, in message order, each once.
std::vector<std::string> MissingTextureNames(const std::vector<std::string>& messages);

// "2 textures not found: wood.jpg, metal.jpg" (at most three names, then
// "and N more"); empty when none is missing.
std::string MissingTexturesNote(const std::vector<std::string>& messages);

// Every importer message into the session log ("IO"): warnings at Warn,
// the rest at Info.
void LogImportMessages(const std::vector<std::string>& messages);

}  // namespace plyra::app
