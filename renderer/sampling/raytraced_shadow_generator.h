// The renderer's raytraced shadow generator: a host light that casts raytraced shadows gets one
// from the render context it is updated with, and asks it while illuminating whether a point
// sees the light. The generator answers with shadow rays through the octree: one ray to the
// light's centre (hard shadows), many rays to a square of cells around it (soft shadows of an
// area light, one jittered ray per anti-aliasing sample or an adaptive pass over the grid), or
// one ray per covered sample of a coverage-buffer fragment. It also filters the light through
// transparent occluders (their material shaded in shadow mode) and through the atmosphere, and
// tests occluders for facing away from the light in its own space: the shadow query's
// ShadowFilter.
//
// Created with new by LightRendContext::NewRaytracedShadowGenerator, owned and deleted by the
// host light (DeleteThis). Update runs on the main thread once or twice per frame before the
// lines are rendered; Sample, Transmission, LightSpaceBackFacing and AtmosphericShadow run on
// the worker threads at once and only read the generator and its RenderLight (their scratch is
// on the calling thread's stack).
#pragma once

#include "host/light.h"
#include "octree/shadow_filter.h"
#include "sampling/sample_counts.h"

namespace veltra {

struct FrameView;
struct JobState;
class RenderLight;

// The soft-shadow fields a render light derives from its settings: threshold / 255, n x n,
// the half cell h = (2s / n) / 2 and the cell centre table (x = (2s/n)(j + 1) - h - s for
// column j, y likewise for row i).
void deriveSoftShadowFields(RenderLight& light);

class RaytracedShadowGeneratorImpl : public RaytracedShadowGenerator, public ShadowFilter {
 public:
  // view: the prepared frame the shadows are sampled in; job: the job whose generator table
  // the generator joins.
  RaytracedShadowGeneratorImpl(const FrameView* view, JobState* job);
  // Leaves the renderer's generator table (its slot is emptied).
  ~RaytracedShadowGeneratorImpl() override;

  // --- Operations table (the host light's interface).
  // For every frame: the light's state (its type word tells a directional light), its
  // transform and two further values. Registers with the renderer on the first call (and
  // after a reset), binds the renderer's current light, builds the light-to-camera transforms
  // and the light's soft-shadow fields. Returns 1.
  int Update(const LightState& ls, const Matrix3& lightToWorld, float a, float b) override;
  int UpdateViewDepParams(const Matrix3& worldToCam) override { return 1; }
  // Whether the light reaches p, the point the renderer's shade context sc is shading: 1 = it
  // does (color filtered by transparent occluders and the atmosphere), 0 = in shadow. color is
  // the light's colour at p, in and out. A shade context that is not the renderer's gets 1.
  float Sample(ShadeContext& sc, const Point3& p, Color& color) override;
  // Clears the registration mark (the next Update registers again).
  void Reset() override { registered = 0; }
  int Reserved() override { return 0; }

  // --- The shadow query's filter.
  // The occluder's material shaded in shadow mode (only this light, no shadows); colour is
  // multiplied by the transmission it leaves (and the atmosphere between the occluder and the
  // shadow ray's origin with shadowAtmospheric), negative components become 0.
  void Transmission(const RayHit& occluder, AColor& colour, int light, int lightFacing) override;
  // The face seen from the light: its corners in light space (projected for lights other than
  // directional ones), back-facing by the winding, inverted for mirroring transforms.
  int LightSpaceBackFacing(const Instance* inst, int face) override;
  // The atmosphere between the shadow ray's origin and the light, shaded as background:
  // colour's r, g, b times (1 - the atmosphere's colour), its fourth component 1 - the average
  // transparency, negative components 0.
  void AtmosphericShadow(const RayHit& shadowHit, float distance, const TraceRay& ray,
                         AColor& colour) override;

  // --- Fields.
  float values[2] = {0.0f, 0.0f};  // the second and third numeric arguments of Update
  int tableIndex = -1;             // slot in the renderer's shadowGenerators (-1: none yet)
  int registered = 0;              // the registration mark
  int lightNumber = -1;            // index in the renderer's light table (-1 until Update)
  RenderLight* light = nullptr;    // that light
  Matrix3 lightTM;                 // the light's transform (light to world), copied
  Matrix3 lightToCam, camToLight;  // light to the render camera's space and back
  int mirrors = 0;                 // lightToCam mirrors (negative determinant)
  Point3 lightPos;                 // the light's position, camera space
  int kind = OMNI_LGT;             // the light's type word (DIRECT_LGT: directional)
  const FrameView* view = nullptr;
  JobState* job = nullptr;
  ThreadCounters shadowRays;  // shadow rays per worker in the frame (reset by Update)
};

}  // namespace veltra
