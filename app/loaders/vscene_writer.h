// Writes a native scene file (.vscene JSON) back with the settings edited since it was loaded: the
// renderer's settings by name ("renderer") and the named materials ("materials": the standard
// material's fields, the fields of a material that takes its settings by name, every material's
// "gbufferId"). Everything else stays as the file had it, in its order: a field whose value did
// not change keeps the text it had, an edited field takes its place, and a setting the file did
// not name is added at the end of its object only when it differs from the default. Map slots,
// multi-materials and materials given in place (not by name) are kept as written.
#pragma once

#include <string>
#include <vector>

#include "host/render.h"
#include "host/scene.h"

namespace veltra::app {

// A node that carries another material than the ones the scene had when it was loaded
// (loadedMaterials; a converted material) gets it as a new named material (its settings by name,
// its maps by the names of "maps"); a node the file does not name, or a material that cannot be
// written so, refuses the save.
//
// The new text of the scene file whose text was `original` (file names it in messages). False
// with a message when the text is no JSON object (it loaded once, so only a changed file) or a
// new material cannot be written.
bool RewriteNativeScene(const std::string& original, const std::string& file, Renderer& renderer,
                        Scene& scene, const std::vector<Mtl*>& loadedMaterials, std::string& text,
                        std::string* error);

}  // namespace veltra::app
