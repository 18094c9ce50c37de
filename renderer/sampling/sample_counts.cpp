/*
 * Adds up per-thread counters on demand: the line renderer's dynamic type selects the camera
 * counter, while shadow rays are summed over the job's generator table.
 */
#include "sampling/sample_counts.h"

#include "sampling/coverage_buffer_renderer.h"
#include "sampling/raytraced_shadow_generator.h"
#include "sampling/traced_line_renderer.h"
#include "state/frame_state.h"

namespace veltra {

double frameCameraSamples(const RenderState& rs) {
  LineRenderer* lr = rs.rc.firstHitObject;
  // A null renderer fails both casts and so yields 0.
  if (auto* traced = dynamic_cast<TracedLineRenderer*>(lr)) return double(traced->samples.total());
  if (auto* cb = dynamic_cast<CoverageBufferRenderer*>(lr))
    return double(cb->shadedSamples.total());
  return 0.0;
}

double frameShadowRays(const RenderState& rs) {
  double n = 0.0;
  // A destroyed generator leaves its slot empty, so entries can be null.
  for (const RaytracedShadowGeneratorImpl* g : rs.job.shadowGenerators)
    if (g) n += double(g->shadowRays.total());
  return n;
}

}  // namespace veltra
