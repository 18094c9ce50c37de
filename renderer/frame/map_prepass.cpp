/*
 * Walks each instance's material tree down to its maps and turns what it finds required there into
 * build requests. buildMaterialMaps starts a walk per instance, walkMaterialMaps recurses and
 * carries the sub-material index down, buildMaps picks the kinds of build, and requestBuild sets
 * the renderer's pass flags around the call. A 0 returned by buildMaps travels up and ends the
 * remaining iterations too.
 */
#include "frame/map_prepass.h"

#include "frame/map_render_context.h"
#include "frame/raytrace_renderer.h"
#include "scene/instance.h"

namespace veltra {

namespace {

// One build request: the pass flags are set for its duration; a refusal counts as success
// unless the user stopped the render meanwhile.
int requestBuild(RaytraceRenderer& r, Instance* inst, MtlBase* m, int subIndex, MapPassKind kind) {
  r.mirrorMapPass = kind == MapPassKind::Mirror;
  r.reflectMapPass = kind == MapPassKind::ReflectRefract;
  // Cleared before the call, so a value found afterwards came from this build and not from an
  // earlier one.
  r.rc.aborted = 0;
  int answer = 1;
  if (r.mapBuildHook) {
    answer = r.mapBuildHook(inst, m, subIndex, kind);
  } else {
    MapRenderContext context(&r, inst, subIndex);
    answer = m->BuildMaps(inst->renderTime, context);
  }
  r.mirrorMapPass = 0;
  r.reflectMapPass = 0;
  if (answer == 0 && !r.rc.aborted) answer = 1;
  return answer;
}

bool isMulti(MtlBase* m) { return m->ClassID() == MULTI_CLASS_ID; }

}  // namespace

int buildMaps(RaytraceRenderer& r, Instance* inst, MtlBase* m, int subIndex) {
  const ULONG req = m->LocalRequirements(0);
  int answer = 1;
  if (req & MTLREQ_AUTOMIRROR) {
    if (r.rc.autoReflectRefract) answer = requestBuild(r, inst, m, subIndex, MapPassKind::Mirror);
  } else if (req & MTLREQ_AUTOREFLECT) {
    if (r.rc.autoReflectRefract)
      answer = requestBuild(r, inst, m, subIndex, MapPassKind::ReflectRefract);
  }
  if (req & MTLREQ_PREPRO) answer = requestBuild(r, inst, m, subIndex, MapPassKind::PreProcess);
  return answer;
}

int walkMaterialMaps(RaytraceRenderer& r, Instance* inst, MtlBase* m, int subIndex) {
  if (!m) return 1;
  // A map is asked directly; its own sub-maps are not walked.
  if (m->SuperClassID() == TEXMAP_CLASS_ID) return buildMaps(r, inst, m, subIndex);
  if (m->SuperClassID() != MATERIAL_CLASS_ID) return 1;

  Mtl* mat = static_cast<Mtl*>(m);
  const bool multi = isMulti(m);
  for (int i = 0; i < mat->NumSubTexmaps(); ++i) {
    if (!mat->SubTexmapOn(i)) continue;
    // Only the outermost multi-material hands out indices: when slot 2 of one holds another,
    // everything below gets 2, whatever the inner slot.
    if (!walkMaterialMaps(r, inst, mat->GetSubTexmap(i), (multi && subIndex == -1) ? i : subIndex))
      return 0;
  }
  for (int i = 0; i < mat->NumSubMtls(); ++i)
    if (!walkMaterialMaps(r, inst, mat->GetSubMtl(i), (multi && subIndex == -1) ? i : subIndex))
      return 0;
  const ULONG req = mat->LocalRequirements(0);
  // Comes after the children, so a material's own pre-processing follows the builds below it.
  if ((req & MTLREQ_PREPRO) && !(req & (MTLREQ_AUTOMIRROR | MTLREQ_AUTOREFLECT)))
    return buildMaps(r, inst, m, -1);
  return 1;
}

int buildMaterialMaps(RaytraceRenderer& r) {
  for (int iteration = 0; iteration < r.rc.renderingIterations; ++iteration) {
    for (Instance* inst : r.instanceTable) {
      if (!inst->active || !inst->mtl) continue;
      if (inst->renderHidden && !r.rc.renderHiddenObjects) continue;
      if (!walkMaterialMaps(r, inst, inst->mtl, -1)) return 0;
    }
  }
  return 1;
}

}  // namespace veltra
