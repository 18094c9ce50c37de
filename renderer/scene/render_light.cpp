/*
 * Turns scene and default lights into descriptors that materials can query, and decides per
 * instance which descriptors light it and which it casts shadows for. update() evaluates a light
 * at a given time and fetches its name list; updateViewDependent() then derives camera-space
 * matrices from the transform. buildExclusionSets() resolves the list names to one bit per
 * instance, so it needs update() first, and buildLightTables() reads those bits, so it follows.
 * The light owns its descriptor, while instances hold plain pointers to it.
 */
#include "scene/render_light.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/builtin/helpers.h"
#include "scene/instance.h"
#include "state/frame_state.h"

namespace veltra {

// ---------------------------------------------------------------------------------------------
// Default-light descriptor

DefaultLightDesc::DefaultLightDesc(const LightState& state, const Matrix3& tm)
    : ObjLightDesc(nullptr) {
  ls = state;
  lightToWorld = tm;
  worldToLight = Inverse(tm);
}

// Works in camera space with lightPos from UpdateViewDepParams() and colour from Update(), so both
// must have run. The outputs are written even when the result is false, which means the surface
// faces away or is edge-on. Distance does not weaken the light; at 60 degrees off the normal,
// dot_nl and diffuseCoef are both 0.5.
BOOL DefaultLightDesc::Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir,
                                  float& dot_nl, float& diffuseCoef) {
  const Point3 d = Normalize(lightPos - sc.P());
  const float dot = d % normal;
  dir = d;
  dot_nl = dot;
  diffuseCoef = dot;
  color = colour;
  return dot > 0.0f;
}

int DefaultLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc,
                             BOOL shadows, BOOL shadowGeomChanged) {
  colour = ls.color * ls.intens;
  return 1;
}

// Must be repeated whenever worldToCam changes, because Illuminate() measures from the
// camera-space position stored here.
int DefaultLightDesc::UpdateViewDepParams(const Matrix3& worldToCam) {
  lightToCam = lightToWorld * worldToCam;
  camToLight = Inverse(lightToCam);
  lightPos = lightToCam.GetTrans();
  return 1;
}

// ---------------------------------------------------------------------------------------------
// The render context of light updates

RenderLight::RenderLight(RaytraceRenderer* r, INode* n, MtlBaseLib& lib) : node(n), renderer(r) {
  // Evaluating at time 0 serves to identify the light object; update() reads the animated state
  // later. A node that yields no light gets no descriptor here.
  Object* obj = n ? n->EvalWorldState(0).obj : nullptr;
  if (obj && obj->SuperClassID() == LIGHT_CLASS_ID) lightObject = static_cast<LightObject*>(obj);
  if (lightObject) {
    desc.reset(lightObject->CreateLightDesc(n));
    shadowBias = float(lightObject->GetShadowBiasSetting());
    lightClassID = lightObject->ClassID();
    // Projector maps and every other map of the light belong to the job.
    ForEachReachable(lightObject, [&](Animatable* a) {
      if (a->SuperClassID() == TEXMAP_CLASS_ID) lib.AddMtl(static_cast<MtlBase*>(a));
    });
  }
  DebugPrint("Created RenderLight for: %s\n", n ? n->GetName() : "");
}

RenderLight::RenderLight(const DefaultLight& dl) {
  desc.reset(new DefaultLightDesc(dl.ls, dl.tm));
  defaultState = dl.ls;
  transform = dl.tm;
  position = dl.tm.GetTrans();
  defaultColor = Color(DWORD(1));
  DebugPrint("Created RenderLight for default light.\n");
}

RenderLight::~RenderLight() = default;

void RenderLightDeleter::operator()(RenderLight* light) const { delete light; }

// ---------------------------------------------------------------------------------------------
// Updates

Object* RenderLight::findSoftShadowHelper(INode* n, TimeValue t) {
  // Depth first, children before the node itself, so the deepest helper on the first matching
  // branch wins. A hidden node is rejected only after its children were searched, so a visible
  // helper below a hidden parent is still found.
  if (!n) return nullptr;
  for (int i = 0; i < n->NumberOfChildren(); ++i)
    if (Object* h = findSoftShadowHelper(n->GetChildNode(i), t)) return h;
  if (n->IsHidden()) return nullptr;
  Object* obj = n->EvalWorldState(t).obj;
  if (obj && obj->SuperClassID() == HELPER_CLASS_ID &&
      obj->ClassID() == SOFT_SHADOW_HELPER_CLASS_ID)
    return obj;
  return nullptr;
}

void RenderLight::update(TimeValue t, RenderContext& rc, LightRendContext& lightContext) {
  if (!isDefault() && lightObject) {
    // The list's switches accumulate over the job.
    exclList = desc ? desc->GetExclList() : nullptr;
    if (exclList)
      exclFlags |= exclList->flags & (NT_INCLUDE | NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST);

    Interval valid = FOREVER;
    // The state goes straight into the descriptor, so this has to precede the desc->Update() call
    // at the end.
    if (desc) lightObject->EvalLightState(t, valid, &desc->ls);
    transform = node->GetObjectTM(t);
    if (Texmap* proj = lightObject->GetProjMap(); proj && rc.mapping) {
      Interval v = FOREVER;
      proj->Update(t, v);
    }

    // Soft-shadow settings: from the helper below the light, or the anti-aliasing values.
    if (rc.softShadows) {
      if (Object* helper = findSoftShadowHelper(node, t)) {
        softShadowHelper = helper;
        const UBYTE* s =
            static_cast<const UBYTE*>(static_cast<SoftShadowHelper*>(helper)->QuerySettings(t));
        // The settings block is read by byte offset: size at 0, enable switch at 7, threshold at
        // 8, maximum level at 10. Copying with memcpy avoids any alignment demand on the block.
        // Without a helper or a block, the soft-shadow fields keep their previous values.
        if (s) {
          uint16_t threshold, maxLevel;
          std::memcpy(&softSize, s, sizeof softSize);
          std::memcpy(&threshold, s + 8, sizeof threshold);
          std::memcpy(&maxLevel, s + 10, sizeof maxLevel);
          softEnable = s[7];
          softGrid = short(rc.samplesPerPixel);
          softThreshold = short(threshold);
          softMaxLevel = short(maxLevel);
          softSettingsSet = 1;
        }
      }
    } else {
      softGrid = short(rc.samplesPerPixel);
      softThreshold = short(rc.antiAliasingThreshold);
      softSettingsSet = 1;
    }
  }
  if (desc) desc->Update(t, lightContext, &rc, 1, 1);
}

void RenderLight::updateViewDependent(const Matrix3& worldToCam) {
  if (!desc) return;
  // The shared matrices are set before the descriptor's own hook runs, so the hook can rely on
  // them for the same camera.
  desc->lightToWorld = transform;
  desc->worldToLight = Inverse(transform);
  desc->lightToCam = transform * worldToCam;
  desc->camToLight = Inverse(desc->lightToCam);
  desc->lightPos = desc->lightToCam.GetTrans();
  desc->UpdateViewDepParams(worldToCam);
}

// ---------------------------------------------------------------------------------------------
// Include/exclude lists

bool RenderLight::listNames(const ExclList& list, INode* n) {
  if (!n) return false;
  if (list.Contains(n->GetName())) return true;
  // A group member is named with any group it belongs to: climb while the nodes are members.
  for (INode* cur = n; cur->IsGroupMember();) {
    INode* parent = cur->GetParentNode();
    if (!parent) break;
    if (list.Contains(parent->GetName())) return true;
    // The climb stops at the first node that is not a group member; that node's name was already
    // tested as the parent one step earlier.
    cur = parent;
  }
  return false;
}

// Bit j stands for position j in the instance table, whereas BuildLightTab() looks up by nodeID,
// so the two numberings must agree. Reordering the table makes the sets stale.
void buildExclusionSets(const FrameView& v) {
  const JobState& r = v.job;
  for (RenderLight* light : r.lightTable) {
    if (!light->node || !light->exclList) continue;
    bool any = false;
    for (int j = 0; j < r.instanceTable.Count(); ++j) {
      if (!RenderLight::listNames(*light->exclList, r.instanceTable[j]->node)) continue;
      // Sizing and clearing wait for the first match, which also drops the bits of an earlier
      // call.
      if (!any) {
        light->exclSet.SetSize(r.instanceTable.Count());
        light->exclSet.ClearAll();
        any = true;
      }
      light->exclSet.Set(j);
    }
    if (!any) light->exclList = nullptr;
  }
}

namespace {

// How a light with a list decides for one instance, by its exclFlags (bit 0 include, bit 1
// illumination, bit 2 shadow casting).
enum class Decision { Yes, No, Named, NotNamed };
struct LightTabRule {
  Decision illuminates, castsShadow;
};
// Indexed directly by the three flag bits, so the row order is fixed. For example, flags 3
// (include and illumination) selects row 3: a named instance is lit, an unnamed one is not, and
// neither casts shadows.
constexpr LightTabRule kLightTabRules[8] = {
    /* exclude, neither       */ {Decision::Yes, Decision::Yes},
    /* include, neither       */ {Decision::No, Decision::No},
    /* exclude, illumination  */ {Decision::NotNamed, Decision::Yes},
    /* include, illumination  */ {Decision::Named, Decision::No},
    /* exclude, shadow        */ {Decision::Yes, Decision::No},
    /* include, shadow        */ {Decision::Yes, Decision::Named},
    /* exclude, both          */ {Decision::NotNamed, Decision::NotNamed},
    /* include, both          */ {Decision::Named, Decision::Named},
};

bool decide(Decision d, bool named) {
  switch (d) {
    case Decision::Yes:
      return true;
    case Decision::No:
      return false;
    case Decision::Named:
      return named;
    case Decision::NotNamed:
      return !named;
  }
  return false;
}

}  // namespace

// Both tables are emptied first, so the function can be run again for the same instance. If the
// light counts disagree, it warns and continues with the smaller count, which keeps the index
// inside the table.
void BuildLightTab(const FrameView& v, Instance* inst) {
  const JobState& r = v.job;
  const int lightCount = v.frame.lightCount;
  inst->lights.ZeroCount();
  inst->shadowLights.ZeroCount();
  inst->lightCount = 0;
  inst->shadowLightCount = 0;
  if (r.lightTable.Count() != lightCount) {
    CStr text;
    text.printf("BuildLightTab() Alert %d != %d", r.lightTable.Count(), lightCount);
    MessageBox(nullptr, text, "Message", MB_OK);
  }
  if (r.lightTable.Count() == 0) return;

  const int n = std::min(lightCount, r.lightTable.Count());
  for (int i = 0; i < n; ++i) {
    RenderLight* light = r.lightTable[i];
    bool illuminates = true, castsShadow = false;
    if (!light->isDefault() && light->exclList) {
      // A nodeID outside the set, such as -1, counts as not named instead of reading past the
      // bits.
      const bool named = inst->nodeID >= 0 && inst->nodeID < light->exclSet.GetSize() &&
                         light->exclSet[inst->nodeID];
      const LightTabRule& rule = kLightTabRules[light->exclFlags & 7];
      illuminates = decide(rule.illuminates, named);
      castsShadow = decide(rule.castsShadow, named);
    }
    if (illuminates) {
      inst->lights.Append(light->desc.get());
      ++inst->lightCount;
    }
    // Tested independently of illumination: with flags 2 (exclude, illumination) a named instance
    // is not lit by the light but can still enter its shadow table.
    if (light->node && castsShadow && light->lightObject && light->lightObject->GetShadow() &&
        v.rc.shadows) {
      inst->shadowLights.Append(light->desc.get());
      ++inst->shadowLightCount;
    }
  }
}

void buildLightTables(const FrameView& v) {
  const Tab<Instance*>& table = v.job.instanceTable;
  const int n = table.Count();
  // Each step links the previous instance to the current one, and entry 0 gets its tables after
  // the loop. With a single instance the loop does not run, and that instance still gets its
  // tables and a null next; an empty table is left alone.
  for (int i = 1; i < n; ++i) {
    table[i - 1]->next = table[i];
    BuildLightTab(v, table[i]);
  }
  if (n > 0) {
    BuildLightTab(v, table[0]);
    table[n - 1]->next = nullptr;
  }
}

}  // namespace veltra
