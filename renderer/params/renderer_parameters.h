// The renderer's user settings: quality, ray depth, anti-aliasing, motion blur, camera
// projection, first-hit method, octree tuning and special modes. One set per renderer, held as
// plain fields of the RenderContext and read directly by every part of the renderer while it
// renders. The set is stored with the scene as one chunk per value (Save/Load below).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/geom.h"
#include "host/storage.h"

namespace veltra {

// Camera projections (cameraType).
enum CameraType : int {
  Standard = 1,
  Degree360 = 2,
  Fisheye = 3,
  Spherical = 4,
  Panorama = 5,
  UltraWide = 6,
  Parallel = 7,  // internal: a parallel host view
  Vistara = 8,
};

// First-hit methods (renderMethod); only 5 ("None": every primary ray is traced) differs.
constexpr int RENDER_METHOD_DBUF8X8 = 2;
constexpr int RENDER_METHOD_ZBUF = 3;
constexpr int RENDER_METHOD_A8X8 = 4;
constexpr int RENDER_METHOD_NONE = 5;
constexpr int RENDER_METHOD_SCANLINE = 6;

struct RendererParameters {
  // Main panel.
  int mapping = 1;                    // evaluate texture maps while shading
  int shadows = 1;                    // cast shadow rays
  int antiAliasing = 0;               // supersample pixels
  int antiAliasingThreshold = 50;     // 0..255: colour difference that refines a pixel
  int filterMaps = 1;                 // filtered map lookups
  float pixelSize = 1.0f;             // 1.0..1.5: width of the post filter (1 = off)
  int reflectionTraceLevel = 5;       // 0..255
  int refractionTraceLevel = 5;       // 0..255
  int autoReflectRefract = 1;         // render mirror and reflect/refract maps
  int renderingIterations = 1;        // 1..10
  int objectMotionBlur = 0;
  float objectBlurDuration = 0.5f;    // frames
  int objectBlurSubdivisions = 10;    // 1..16
  int objectBlurSamples = 10;         // 1..16
  int imageMotionBlur = 0;
  float imageBlurDuration = 0.5f;     // frames
  int imageBlurEnvironment = 0;
  int octreeMemory = 40;              // MB, 1..10000
  int zbufMemory = 10;                // MB, 1..10000 (no effect)
  int zbufLines = 100;                // lines per first-hit band, 1..10000
  int raytraceTheseGuys = 0;          // stored only

  // Expert panel.
  int renderMethod = RENDER_METHOD_SCANLINE;  // 2..6
  int cameraType = Standard;          // 1..6, 8
  int fov = 180;                      // degrees, 90..180 (360-degree camera)
  int depthOfField = 0;
  float aperture = 0.01f;             // 0.01..10000
  int samplesPerPixel = 8;            // K, 2..8
  int softShadows = 0;
  int internalReflection = 1;
  int shadowAtmospheric = 0;
  int copyMeshes = 1;
  int noEdgeEnhancement = 1;          // 1 switches edge enhancement off
  int renderOverImage = 0;
  int loadOverImage = 0;              // stored only
  char overImageName[260] = {};       // stored only
  char overImageDevice[256] = {};     // stored only
  int regionEnabled = 0;
  uint32_t regionFrom = 0;
  uint32_t regionTo = 0;
  int adaptiveSupersampling = 1;      // set to 1 after every load
  float minimumWeight = 0.1f;         // 0.001..1
  int trianglesPerVoxel = 20;         // 1..100000
  int transparentTrianglesPerVoxel = 8;  // 1..100000
  int objectsPerVoxel = 4;            // 1..10000

  // "Extra" dialog.
  int octreeDepth = 8;                // 1..9
  int testNewOctreeAbbruch = 0;
  int oldClip = 0;                    // not stored
  int subdivisionMethod = 3;          // 1..5, stored only
  int zDebug = 0;                     // not stored

  // Without a control.
  int traceLevel = 5;                 // read from chunk 256 only
  float vistaraLeftHfov = 100.0f;     // read only
  float vistaraRightAzimuth = 100.0f;
  float vistaraTopVfov = 60.0f;
  float vistaraBottomVfov = 0.0f;
  Point3 vistaraEyepointOffset{0, 0, 0};
  int sortTriangles = 1;              // not stored
  int reserved280 = 1;
  int reserved304 = 0;

  // Statistics of the last render (never stored).
  int usedOctreeMemory = 0;
  int usedZbufMemory = 0;
};

// Writes the stored parameters as chunks in their fixed order; returns IO_OK.
int SaveParameters(const RendererParameters& p, ISave* isave);
// Reads chunks until none is left, then applies the post-load rules; returns IO_OK or the
// reader's error code of the first failed read.
int LoadParameters(RendererParameters& p, ILoad* iload);

// Setting parameters by name (command line, scene files).
struct ParameterInfo {
  const char* name;
  const char* type;   // "flag", "int", "uint", "float", "string", "point3"
  double minValue, maxValue;  // range the editing control enforces (min > max: no range)
  int chunk;          // chunk id, 0 when not stored
  const char* label;  // control label
};
const std::vector<ParameterInfo>& ParameterTable();
bool GetParameterByName(const RendererParameters& p, const std::string& name, std::string& value);
bool SetParameterByName(RendererParameters& p, const std::string& name, const std::string& value,
                        std::string& error);

}  // namespace veltra
