/*
 * Makes a raytrace material R a copy of a standard material M found in a source material, then
 * offers to put R where M was. ConvertFromMaterial and ConvertFromNode run the same steps: choose
 * M, copy it, ask the user, replace. Each step can stop the run, and nothing in the scene is
 * relinked before the copy has succeeded. The recursive walks carry a list of visited nodes, so a
 * shared or cyclic material tree still ends.
 */
#include "conversion/std_conversion.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/core.h"
#include "host/ui.h"
#include "panels/panel_templates.h"
#include "resources/string_table.h"

namespace veltra::material {

namespace {

// Fills up to three strings into a string-table format, which may therefore hold only %s fields,
// three at most. A missing resource gives an empty text, and a result longer than 1023 characters
// is cut.
std::string Format(int id, const std::string& a, const std::string& b = "",
                   const std::string& c = "") {
  const char* fmt = GetString(id);
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt ? fmt : "", a.c_str(), b.c_str(), c.c_str());
  return buf;
}

// Walks depth first, maps before sub-materials. Texture maps are entered too, but they fail the
// cast to Mtl and so list nothing.
void Collect(MtlBase* m, std::vector<Mtl*>& out, std::vector<MtlBase*>& seen) {
  if (!m || std::find(seen.begin(), seen.end(), m) != seen.end()) return;
  seen.push_back(m);
  for (int i = 0; i < m->NumSubTexmaps(); ++i) Collect(m->GetSubTexmap(i), out, seen);
  auto* mtl = dynamic_cast<Mtl*>(m);
  if (!mtl) return;
  for (int i = 0; i < mtl->NumSubMtls(); ++i) {
    Mtl* sub = mtl->GetSubMtl(i);
    if (!sub) continue;
    // The seen list is tested only inside the recursive call, after this push, so out needs its
    // own duplicate test: with A in slots 0 and 1, the second A is stopped here.
    if (IsStandardMaterial(sub) && std::find(out.begin(), out.end(), sub) == out.end())
      out.push_back(sub);
    Collect(sub, out, seen);
  }
}

// Counts the slots changed, not the materials visited. With S holding {M, A, M} and A holding M
// once, n goes 1, 2, 3. M must not be null, or empty slots would match it.
int Replace(Mtl* S, Mtl* M, Mtl* R, std::vector<Mtl*>& seen) {
  if (!S || std::find(seen.begin(), seen.end(), S) != seen.end()) return 0;
  seen.push_back(S);
  int n = 0;
  for (int i = 0; i < S->NumSubMtls(); ++i) {
    Mtl* sub = S->GetSubMtl(i);
    // The comparison comes before the descent, so a replaced M is not entered and keeps its own
    // sub-materials.
    if (sub == M) {
      S->SetSubMtl(i, R);
      ++n;
    } else {
      n += Replace(sub, M, R, seen);
    }
  }
  return n;
}

bool AskReplace(const std::string& text) {
  return MessageBox(GetCoreInterface()->GetMainWindow(), text.c_str(), GetString(IDS_REPLACE_TITLE),
                    MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace

// Null and texture maps both fail the cast and give false.
bool IsStandardMaterial(MtlBase* m) {
  auto* mtl = dynamic_cast<Mtl*>(m);
  return mtl && (mtl->ClassID() == DMTL_CLASS_ID || mtl->NumSubMtls() == 0);
}

std::vector<Mtl*> CollectStandardMaterials(MtlBase* source) {
  std::vector<Mtl*> out;
  std::vector<MtlBase*> seen;
  Collect(source, out, seen);
  return out;
}

// fromInside tells the caller how M can be replaced: true means M sits in a slot below source,
// false with a result means M is source itself.
Mtl* ChooseStandardMaterial(MtlBase* source, bool& fromInside) {
  fromInside = false;
  auto* S = dynamic_cast<Mtl*>(source);
  if (!S) return nullptr;
  if (IsStandardMaterial(S)) return S;
  const std::vector<Mtl*> candidates = CollectStandardMaterials(S);
  // Written by the dialog's handler through its reference capture; it stays -1 unless OK is
  // clicked.
  int chosen = -1;
  DialogWindow dialog(IDD_SELECT_STD_MTL, GetString(IDS_SELECT_STD_MTL), SelectStdMtlTemplate,
                      [&](ControlHost& h, const UiEvent& e) {
                        auto* list = h.GetById<DropDown>(IDC_STD_LIST);
                        if (e.type == UiEvent::Init) {
                          // Items are added in candidate order because the selected index is used
                          // directly as an index into candidates.
                          for (Mtl* m : candidates) list->AddItem(m->GetName());
                          list->SetCurSel(-1);
                        } else if (e.type == UiEvent::Clicked && e.control) {
                          auto& d = static_cast<DialogWindow&>(h);
                          if (e.control->Id() == IDOK) {
                            chosen = list->GetCurSel();
                            d.End(IDOK);
                          } else if (e.control->Id() == IDCANCEL) {
                            d.End(IDCANCEL);
                          }
                        }
                      });
  dialog.SetCentred(true);
  const int result = dialog.Run(GetCoreInterface()->GetMainWindow());
  // Also covers OK with nothing selected and an empty candidate list.
  if (result != IDOK || chosen < 0 || chosen >= int(candidates.size())) return nullptr;
  fromInside = true;
  return candidates[size_t(chosen)];
}

// All refusals come before the first setter, which is what leaves R untouched when the result is
// false.
bool CopyStandardMaterial(Mtl* M, RaytraceMtl* R, TimeValue t) {
  if (!M || !R || M == R) return false;
  // Only these two are known to answer the standard-material interface; another material
  // without sub-materials may be anything, and is not read through it.
  StdMat* std = nullptr;
  if (M->ClassID() == DMTL_CLASS_ID || M->ClassID() == RAYTRACE_MTL_CLASS_ID)
    std = dynamic_cast<StdMat*>(M);
  if (!std) {
    const std::string text = Format(IDS_NOT_STANDARD, M->GetName());
    MessageBox(GetCoreInterface()->GetMainWindow(), text.c_str(), "Message", MB_OK);
    return false;
  }
  R->SetName(Format(IDS_VT_NAME, M->GetName()));
  R->SetShading(std->GetShading());
  R->SetSoften(std->GetSoften());
  R->SetFaceMap(std->GetFaceMap());
  R->SetTwoSided(std->GetTwoSided());
  R->SetWire(std->GetWire());
  R->SetWireUnits(std->GetWireUnits());
  R->SetFalloffOut(std->GetFalloffOut());
  R->SetTransparencyType(std->GetTransparencyType());
  // The accessors by time, picked by their type: a TimeValue alone also matches Mtl's
  // GetAmbient(mtlNum, backFace = 0) and its kin (clang refuses the call as ambiguous).
  const auto colorAt = [std, t](Color (StdMat::*get)(TimeValue)) { return (std->*get)(t); };
  const auto floatAt = [std, t](float (StdMat::*get)(TimeValue)) { return (std->*get)(t); };
  R->SetAmbient(colorAt(&StdMat::GetAmbient), t);
  R->SetDiffuse(colorAt(&StdMat::GetDiffuse), t);
  R->SetSpecular(colorAt(&StdMat::GetSpecular), t);
  R->SetFilter(std->GetFilter(t), t);
  R->SetShininess(floatAt(&StdMat::GetShininess), t);
  R->SetShinStr(floatAt(&StdMat::GetShinStr), t);
  R->SetSelfIllum(floatAt(&StdMat::GetSelfIllum), t);
  R->SetOpacity(std->GetOpacity(t), t);
  R->SetOpacFalloff(std->GetOpacFalloff(t), t);
  R->SetWireSize(std->GetWireSize(t), t);
  R->SetIOR(std->GetIOR(t), t);
  R->LockAmbDiffTex(std->GetAmbDiffTexLock());
  for (int p = 1; p <= 3; ++p) R->SetDynamicsProperty(t, 0, p, M->GetDynamicsProperty(t, 0, p));
  // Bounded by both sides: if M reports 12 maps and NUM_MAP_SLOTS is larger, slots 0 to 11 are
  // assigned and this loop leaves R's later slots alone.
  const int slots = std::min(M->NumSubTexmaps(), int(NUM_MAP_SLOTS));
  for (int i = 0; i < slots; ++i) R->SetSubTexmap(i, M->GetSubTexmap(i));
  return true;
}

// The root S is not itself compared with M, so a caller whose M is the root must relink it another
// way, as ConvertFromNode does with SetMtl.
int ReplaceInTree(Mtl* S, Mtl* M, Mtl* R) {
  std::vector<Mtl*> seen;
  return Replace(S, M, R, seen);
}

bool IsConvertibleNode(INode* node, TimeValue t) {
  if (!node) return false;
  ObjectState os = node->EvalWorldState(t);
  return os.obj && os.obj->SuperClassID() == GEOMOBJECT_CLASS_ID && os.obj->IsRenderable();
}

bool ConvertFromMaterial(RaytraceMtl* R, MtlBase* source, TimeValue t) {
  if (!R || !source || source == R) return false;
  bool inside = false;
  Mtl* M = ChooseStandardMaterial(source, inside);
  if (!M) return false;
  const std::string mName = M->GetName(), sName = source->GetName();
  if (!CopyStandardMaterial(M, R, t)) return false;
  // No question is asked when source is itself M, as no parent slot is known here. The cast is
  // valid because inside is set only after source proved to be a Mtl. Answering No still returns
  // true, since R has already been converted.
  if (inside && AskReplace(Format(IDS_REPLACE_IN, mName, sName)))
    ReplaceInTree(static_cast<Mtl*>(source), M, R);
  return true;
}

bool ConvertFromNode(RaytraceMtl* R, INode* node, TimeValue t) {
  if (!R || !node) return false;
  Mtl* S = node->GetMtl();
  if (!S || S == R) return false;
  bool inside = false;
  Mtl* M = ChooseStandardMaterial(S, inside);
  if (!M) return false;
  const std::string mName = M->GetName(), sName = S->GetName(), nName = node->GetName();
  if (!CopyStandardMaterial(M, R, t)) return false;
  // Inside S, the slots of S change, so other nodes using S are affected too. When S is M, only
  // this node's material link is switched.
  if (inside) {
    if (AskReplace(Format(IDS_REPLACE_IN_FROM, mName, sName, nName))) ReplaceInTree(S, M, R);
  } else if (AskReplace(Format(IDS_REPLACE_FROM, mName, nName))) {
    node->SetMtl(R);
  }
  return true;
}

}  // namespace veltra::material
