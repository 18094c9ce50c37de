// Standard-to-raytrace conversion: the raytrace material R becomes a copy of a standard material
// M chosen from a source material S (a material-editor slot, the material browser, or the
// material of a picked or selected node), and may take M's place.
//
// A standard material is one of class (2, 0) or any material without sub-materials. When S is
// not one itself, the user chooses among the standard materials of S's tree in the modal dialog
// "Select Standard Material". The copy reads M through the host's standard-material interface,
// which only the host's standard material and the raytrace material are known to offer; any other
// material is not read: a message names it and nothing changes.
#pragma once

#include <string>
#include <vector>

#include "host/mtl.h"
#include "host/node.h"
#include "params/raytrace_mtl.h"

namespace veltra::material {

// Whether m is a standard material here (class (2, 0), or no sub-materials).
bool IsStandardMaterial(MtlBase* m);
// The standard materials of source's tree, sub-maps before sub-materials, each once; source
// itself is not listed.
std::vector<Mtl*> CollectStandardMaterials(MtlBase* source);
// The standard material of source: source itself, or the one the user selects in "Select
// Standard Material" (fromInside set); null when there is none or the dialog is cancelled.
Mtl* ChooseStandardMaterial(MtlBase* source, bool& fromInside);
// Copies M into R at time t, in the host's order, renaming R to "M VT". False (and a message,
// R unchanged) when M does not offer the standard-material interface, or is R itself.
bool CopyStandardMaterial(Mtl* M, RaytraceMtl* R, TimeValue t);
// Replaces every occurrence of M among the sub-materials of S's tree by R; answers how many.
int ReplaceInTree(Mtl* S, Mtl* M, Mtl* R);

// Whether the node can be picked: its object at t is a renderable geometric object.
bool IsConvertibleNode(INode* node, TimeValue t);

// A slot's or the browser's material: choose, copy, and when M came from inside S ask "Replace
// material %s in %s with Veltra ?". True when R was converted.
bool ConvertFromMaterial(RaytraceMtl* R, MtlBase* source, TimeValue t);
// A picked or selected node: choose from its material, copy, and ask whether R replaces M in the
// node's material tree or becomes the node's material. True when R was converted.
bool ConvertFromNode(RaytraceMtl* R, INode* node, TimeValue t);

}  // namespace veltra::material
