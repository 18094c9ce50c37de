// The renderer's shadow-map generator: a depth map rendered from a host light through the
// renderer's own camera projection ("ShadowCamera") and a z-buffer in shadow mode, and the four
// lookups the light samples it with (single texel, square filter window, 3 x 3 neighbourhood,
// texel line).
//
// A host light that uses shadow maps asks the render context of its update for a generator
// (LightRendContext::NewShadowMapGenerator), owns it and ends it with Release. Every frame the
// light calls Update on the main thread; while shadows are on, the first Update makes the shadow
// camera and its z-buffer and registers the generator in the renderer's table of shadow cameras.
// The lights pass of every threaded pass (renderShadowCameras) then renders every registered map
// on the main thread before the octree is built, and the worker threads sample the maps (read
// only) while they shade.
//
// Depth convention. The z-buffer stores, per texel, the light-space z of the nearest surface
// (the light looks down its -z axis: z is negative in front of it and greater is nearer), and
// -1e30 where no surface is. The lookups compare distances in front of the light instead:
// ProjectToMap answers z = -(light-space z of the point) and every lookup compares with the
// negated stored depth, so an empty texel reads +1e30 and lets every point through, while a
// texel outside the map reads -1e30 and lets none through. A point at distance z is lit at a
// texel holding distance S when
//     z - bias <= S   (SampleTexel, SampleWindow)    z - bias < S   (SampleNeighbours, SampleLine)
// i.e. when no surface is nearer the light than the point moved bias towards the light. The bias
// therefore keeps a surface from shadowing itself; in light-space depths, a point exactly at the
// stored depth minus the bias is the equality case of the two rules.
#pragma once

#include <memory>
#include <vector>

#include "host/light.h"
#include "state/frame_state.h"

namespace veltra {

class RenderLight;
class CameraProjection;
class ZBufferRenderer;
class Instance;

// Light kind word of a parallel (directional) light.
constexpr int SHADOW_LIGHT_PARALLEL = 2;
// The shadow camera's clip range: distances in front of the light.
constexpr float SHADOW_CLIP_NEAR = 0.1f;
constexpr float SHADOW_CLIP_FAR = 1.0e30f;
// A filter window never reaches further than this many texels along each axis (larger sample
// ranges filter over this many: a bigger window only costs time).
constexpr int SHADOW_MAX_FILTER_SIDE = 64;
// Fraction of the scene box's largest extent that becomes a light's scene-derived bias.
constexpr float SHADOW_SCENE_BIAS_FACTOR = 0.01f;

class ShadowMapGeneratorImpl : public ShadowMapGenerator {
 public:
  explicit ShadowMapGeneratorImpl(const RenderState& rs);
  // Leaves the renderer's table of shadow cameras and frees the map and the camera.
  ~ShadowMapGeneratorImpl() override;
  ShadowMapGeneratorImpl(const ShadowMapGeneratorImpl&) = delete;
  ShadowMapGeneratorImpl& operator=(const ShadowMapGeneratorImpl&) = delete;

  // Main thread, once per frame from the light's update (the renderer's currentLight is the
  // light being updated). ls: the light's state (type DIRECT_LGT makes a parallel map); rc: not
  // read; lightToWorld: the map's light transform (the map looks down its -z axis); size: texels
  // along each side (below 1: no map); aspect: pixel aspect of the map (y scale over x scale);
  // param: the full cone angle in radians, or for a parallel map the half width in scene units
  // (the map covers -param..param along the light's x); bias: depth bias in scene units;
  // sampSize: the filter window's side in texels; biasMode: 1 takes the light's scene-derived
  // bias instead of bias. Stores the settings and the light-to-camera transforms; while the
  // renderer's shadows are on, makes the shadow camera and its z-buffer and registers the
  // generator (first time) or sets them up again. Returns 1.
  int Update(const LightState& ls, const RendContext& rc, const Matrix3& lightToWorld, int size,
             float aspect, float param, float bias, float sampSize, int biasMode) override;
  int UpdateViewDepParams(const Matrix3& worldToCam) override { return 1; }

  // The lookups: worker threads, any number at once; they only read the map. (x, y) are raster
  // positions on the map (texel k covers [k, k + 1)), z a distance in front of the light as
  // ProjectToMap answers it.
  // The shadowed fraction of the n x n texel window on (x, y) (n: the filter size): offsets from
  // -floor(n / 2) upwards, texels at x + j, y + i truncated toward zero; texels outside the map
  // count as lit; each texel compares z + yslope * v + xslope * u, with u and v starting at the
  // window start -n / 2 / size and growing by 1 / size per column and line.
  float SampleWindow(float x, float y, float z, float xslope, float yslope) override;
  // 1 when the point is shadowed at texel (x, y) (always outside the map), else 0.
  int SampleTexel(int x, int y, float z) override;
  // The shadowed fraction over 8 (wide) or 4 texels around (x, y), a coordinate of 0 moved to 1
  // and one of size - 1 or more to size - 2; equality counts as shadowed.
  float SampleNeighbours(int x, int y, float z, int wide) override;
  // The shadowed fraction over the texels of the integer line from (x1, y1) to (x2, y2), both
  // ends included, the distance moving from z1 to z2; equality and texels outside the map count
  // as shadowed.
  float SampleLine(int x1, int y1, float z1, int x2, int y2, float z2) override;
  // Frees the z-buffer and the shadow camera, leaves the renderer's table and deletes the
  // generator (main thread).
  void Release() override;
  // Camera-space point to the map: raster position (x, y) through the shadow camera's own
  // projection and z = its distance in front of the light. False (nothing filled) when there is
  // no rendered map or, for a perspective map, when the point is not in front of the light.
  bool ProjectToMap(const Point3& camPoint, float& x, float& y, float& z) const override;

  // --- The lights pass (main thread).
  // Renders this generator's map: the frame's instances are in its light space (see
  // renderShadowCameras). Returns 0 when the user stopped the render meanwhile.
  int renderMap();
  // The bias the lookups use (the light's, or its scene-derived one in bias mode 1).
  float effectiveBias() const;
  // The comparison distance of texel (x, y): the negated stored depth, -1e30 outside the map.
  float texelDistance(int x, int y) const;

  // --- Fields (written by Update and the lights pass on the main thread).
  const RenderState state;             // the records of the renderer the map is rendered for
  int mapSize = 0;                     // texels along each side of the square map
  float filterSize = 1.0f;             // n: the filter window's side (texels) as the light gave it
  float invFilterSize = 1.0f;          // 1 / n
  int filterSide = 1;                  // n in whole texels (1..SHADOW_MAX_FILTER_SIDE)
  int filterSamples = 1;               // filterSide²: texels of one window
  float bias = 0.0f;                   // the light's bias (scene units)
  int biasMode = 0;                    // 1: use the RenderLight's scene-derived bias
  int lightNumber = -1;                // index of the light in the renderer's light table
  RenderLight* renderLight = nullptr;  // that light's record (null outside the table)
  Matrix3 lightTransform;              // light to world, as the light passed it
  Point3 lightPosition;                // in the render camera's space
  Matrix3 lightToCam;                  // rows: the light's axes and position in camera space
  Matrix3 camToLight;                  // its inverse
  int mirrors = 0;                     // the light transform has a negative determinant
  float windowStepX = 0, windowStepY = 0;    // 1 / map size
  float windowStartX = 0, windowStartY = 0;  // -n * 0.5 / map size
  int kind = 0;         // the light's type word (SHADOW_LIGHT_PARALLEL: parallel map)
  float aspect = 1.0f;  // pixel aspect of the map
  // Projection constants: perspective focal factor F = -1 / tan(cone / 2) and raster scales
  // (texels per unit of x/-z and y/-z); parallel: texels per scene unit and the raster offset.
  float focalFactor = 0.0f;
  float scaleX = 0.0f, scaleY = 0.0f;
  float parallelScale = 0.0f, parallelOffset = 0.0f;
  int cameraCreated = 0;  // the shadow camera and its z-buffer exist and are registered
  std::unique_ptr<CameraProjection> camera;  // "ShadowCamera"
  std::unique_ptr<ZBufferRenderer> zbuffer;  // shadow-mode z-buffer of mapSize x mapSize
  int mapReady = 0;                          // the map holds a finished render of the current frame

 private:
  void createCamera();
  void setupCamera();
  void freeCamera();
  void leaveTable();
};

// The lights pass, run by the threaded pass on the main thread after the instances entered
// camera space and the lights were updated, before the render camera's first-hit preparation
// and the octree: while shadows are on, under the title "Preparing Lights ... " and with
// supersampledBuffers off, every registered shadow camera renders its map (during a mirror or
// reflect/refract map pre-pass the map's owner takes part too); every instance is back in camera
// space afterwards, with its box and face planes to be recomputed by the render camera's
// preparation. Progress ends with (0, 100). Returns 0 when the user stopped it.
int renderShadowCameras(const RenderState& rs);

}  // namespace veltra
