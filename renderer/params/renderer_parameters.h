// The renderer's user settings: quality, ray depth, anti-aliasing, motion blur, camera
// projection, first-hit method, octree tuning and special modes. One set per renderer, held as
// plain fields of the RenderContext and read directly by every part of the renderer while it
// renders. The set is stored with the scene as one chunk per value (SaveParameters /
// LoadParameters below), and can be read and set by name (command line, scene files).
//
// Every parameter is declared once, in VELTRA_RENDERER_PARAMETERS: its kind, name, default,
// the range its editing control enforces, the control's step, its chunk id, whether Save writes
// it (read-only chunks are only read), whether the render-dialog panels carry it, and the
// control's label. The struct fields, the defaults, the chunk I/O, the by-name access and the
// parameter descriptions are all generated from that list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/geom.h"
#include "host/render.h"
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
  Parallel = 7,  // internal: a parallel host view; never stored
  Vistara = 8,   // reachable only from stored parameters
};

// First-hit methods (renderMethod); only 5 ("None": every primary ray is traced) differs.
constexpr int RENDER_METHOD_DBUF8X8 = 2;
constexpr int RENDER_METHOD_ZBUF = 3;
constexpr int RENDER_METHOD_A8X8 = 4;
constexpr int RENDER_METHOD_NONE = 5;
constexpr int RENDER_METHOD_SCANLINE = 6;

// X(kind, name, default, min, max, step, chunk, stored, panel, label)
//   kind   FLAG (int 0/1), INT, UINT, FLOAT, TEXT260 / TEXT256 (fixed char buffers), POINT3
//   range  min..max of the editing control; min > max: any value
//   chunk  chunk id, 0 when the value is never stored; stored 0: read from files only
//   panel  1 when the render-dialog panels carry the value (accept copies it back)
#define VELTRA_RENDERER_PARAMETERS(X)                                                       \
  /* Main panel. */                                                                         \
  X(FLAG, mapping, 1, 0, 1, 1, 257, 1, 1, "Mapping")                                        \
  X(FLAG, shadows, 1, 0, 1, 1, 258, 1, 1, "Shadows")                                        \
  X(FLAG, antiAliasing, 0, 0, 1, 1, 261, 1, 1, "Anti-Aliasing")                             \
  X(INT, antiAliasingThreshold, 50, 0, 255, 1, 265, 1, 1, "Threshold:")                     \
  X(FLAG, filterMaps, 1, 0, 1, 1, 262, 1, 1, "Filter Maps")                                 \
  X(FLOAT, pixelSize, 1.0f, 1.0, 1.5, 0.1, 263, 1, 1, "Pixel Size:")                        \
  X(INT, reflectionTraceLevel, 5, 0, 255, 1, 288, 1, 1, "Reflection TL :")                  \
  X(INT, refractionTraceLevel, 5, 0, 255, 1, 289, 1, 1, "Refraction TL:")                   \
  X(FLAG, autoReflectRefract, 1, 0, 1, 1, 279, 1, 1, "Auto Reflect/Refract and Mirrors")    \
  X(INT, renderingIterations, 1, 1, 10, 1, 281, 1, 1, "Rendering Iterations")               \
  X(FLAG, objectMotionBlur, 0, 0, 1, 1, 282, 1, 1, "Apply")                                 \
  X(FLOAT, objectBlurDuration, 0.5f, 0.01, 99, 0.1, 283, 1, 1, "Duration (frames):")        \
  X(INT, objectBlurSubdivisions, 10, 1, 16, 1, 284, 1, 1, "Duration Subdivisions:")         \
  X(INT, objectBlurSamples, 10, 1, 16, 1, 285, 1, 1, "Samples:")                            \
  X(FLAG, imageMotionBlur, 0, 0, 1, 1, 310, 1, 1, "Apply")                                  \
  X(FLOAT, imageBlurDuration, 0.5f, 0.01, 99, 0.1, 311, 1, 1, "Duration (frames):")         \
  X(FLAG, imageBlurEnvironment, 0, 0, 1, 1, 312, 1, 1, "Apply to Environment Map")          \
  X(INT, octreeMemory, 40, 1, 10000, 1, 273, 1, 1, "Memory For Octree  (MB)")               \
  X(INT, zbufMemory, 10, 1, 10000, 1, 278, 1, 1, "Memory For ZBuf  (MB)")                   \
  X(INT, zbufLines, 100, 1, 10000, 1, 309, 1, 1, "Lines For ZBuf")                          \
  X(FLAG, raytraceTheseGuys, 0, 0, 1, 1, 313, 1, 1, "Raytrace these guys")                  \
  /* Expert panel. */                                                                       \
  X(INT, renderMethod, RENDER_METHOD_SCANLINE, 2, 6, 1, 293, 1, 1, "Render Method")         \
  X(INT, cameraType, Standard, 1, 8, 1, 290, 1, 1, "")                                      \
  X(INT, fov, 180, 90, 180, 1, 320, 1, 1, "Fov:")                                           \
  X(FLAG, depthOfField, 0, 0, 1, 1, 292, 1, 1, "Depth Of Fields")                           \
  X(FLOAT, aperture, 0.01f, 0.01, 10000, 0.1, 291, 1, 1, "Aperture:")                       \
  X(INT, samplesPerPixel, 8, 2, 8, 1, 264, 1, 1, "Samples Per Pixel")                       \
  X(FLAG, softShadows, 0, 0, 1, 1, 259, 1, 1, "Raytraced Soft Shadows")                     \
  X(FLAG, internalReflection, 1, 0, 1, 1, 286, 1, 1, "Internal Reflection")                 \
  X(FLAG, shadowAtmospheric, 0, 0, 1, 1, 308, 1, 1, "Shadow Atmospheric")                   \
  X(FLAG, copyMeshes, 1, 0, 1, 1, 326, 1, 1, "if Atmospherics don\xc2\xb4t render")         \
  X(FLAG, noEdgeEnhancement, 1, 0, 1, 1, 260, 1, 1, "Edge Enhancement")                     \
  X(FLAG, renderOverImage, 0, 0, 1, 1, 277, 1, 1, "Render Over Existing Image")             \
  X(FLAG, loadOverImage, 0, 0, 1, 1, 287, 1, 1, "Load Image")                               \
  X(TEXT260, overImageName, "", 1, 0, 0, 287, 1, 1, "Load Image")                           \
  X(TEXT256, overImageDevice, "", 1, 0, 0, 287, 1, 1, "Load Image")                         \
  X(FLAG, regionEnabled, 0, 0, 1, 1, 305, 1, 1, "Region From-To:")                          \
  X(UINT, regionFrom, 0u, 1, 0, 1, 306, 1, 1, "Region From-To:")                            \
  X(UINT, regionTo, 0u, 1, 0, 1, 307, 1, 1, "Region From-To:")                              \
  X(FLAG, adaptiveSupersampling, 1, 0, 1, 1, 0, 0, 1, "Adaptiv Supersampling for Raytrace") \
  X(FLOAT, minimumWeight, 0.1f, 0.001, 1, 0.1, 272, 1, 1, "Minimum Weight")                 \
  X(INT, trianglesPerVoxel, 20, 1, 100000, 1, 274, 1, 1, "Triangles Per Voxel")             \
  X(INT, transparentTrianglesPerVoxel, 8, 1, 100000, 1, 275, 1, 1,                          \
    "Transparent Triangles Per Voxel")                                                      \
  X(INT, objectsPerVoxel, 4, 1, 10000, 1, 296, 1, 1, "ObjPerVoxel:")                        \
  /* "Extra" dialog. */                                                                     \
  X(INT, octreeDepth, 8, 1, 9, 1, 295, 1, 1, "Octree Depth:")                               \
  X(FLAG, testNewOctreeAbbruch, 0, 0, 1, 1, 297, 1, 1, "TestNewOctreeAbbruch")              \
  X(FLAG, oldClip, 0, 0, 1, 1, 0, 0, 1, "OldClip")                                          \
  X(INT, subdivisionMethod, 3, 1, 5, 1, 294, 1, 1, "Subdivision Method")                    \
  X(FLAG, zDebug, 0, 0, 1, 1, 0, 0, 1, "ZDbg")                                              \
  /* Without a control. */                                                                  \
  X(INT, traceLevel, 5, 1, 0, 1, 256, 0, 0, "")                                             \
  X(FLOAT, vistaraLeftHfov, 100.0f, 1, 0, 0, 321, 0, 0, "")                                 \
  X(FLOAT, vistaraRightAzimuth, 100.0f, 1, 0, 0, 322, 0, 0, "")                             \
  X(FLOAT, vistaraTopVfov, 60.0f, 1, 0, 0, 323, 0, 0, "")                                   \
  X(FLOAT, vistaraBottomVfov, 0.0f, 1, 0, 0, 324, 0, 0, "")                                 \
  X(POINT3, vistaraEyepointOffset, (0, 0, 0), 1, 0, 0, 325, 0, 0, "")                       \
  X(FLAG, sortTriangles, 1, 0, 1, 1, 0, 0, 1, "")                                           \
  X(INT, reserved280, 1, 1, 0, 1, 280, 1, 0, "")                                            \
  X(INT, reserved304, 0, 1, 0, 1, 304, 1, 0, "")

#define VELTRA_PARAMETER_FIELD_FLAG(name, def) int name = def;
#define VELTRA_PARAMETER_FIELD_INT(name, def) int name = def;
#define VELTRA_PARAMETER_FIELD_UINT(name, def) uint32_t name = def;
#define VELTRA_PARAMETER_FIELD_FLOAT(name, def) float name = def;
#define VELTRA_PARAMETER_FIELD_TEXT260(name, def) char name[260] = def;
#define VELTRA_PARAMETER_FIELD_TEXT256(name, def) char name[256] = def;
#define VELTRA_PARAMETER_FIELD_POINT3(name, def) Point3 name = Point3 def;
#define VELTRA_PARAMETER_FIELD(kind, name, def, lo, hi, step, chunk, stored, panel, label) \
  VELTRA_PARAMETER_FIELD_##kind(name, def)

struct RendererParameters {
  // The parameters: see VELTRA_RENDERER_PARAMETERS for each one's default, range and chunk.
  // The string buffers are zero-filled; every flag is an int holding 0 or 1.
  VELTRA_RENDERER_PARAMETERS(VELTRA_PARAMETER_FIELD)

  // Statistics of the last render (never stored): the octree's memory use as the octree build
  // counts it, and the first-hit buffer's as the line renderers count it (bytes).
  int usedOctreeMemory = 0;
  int usedZbufMemory = 0;
};

enum class ParameterKind { FLAG, INT, UINT, FLOAT, TEXT260, TEXT256, POINT3 };

// One row of the parameter table.
struct ParameterInfo {
  const char* name;
  ParameterKind kind;
  const char* type;           // "flag", "int", "uint", "float", "string", "point3"
  double minValue, maxValue;  // range the editing control enforces (min > max: any value)
  double step;                // the control's step
  int chunk;                  // chunk id, 0 when not stored
  int stored;                 // 1: Save writes it; 0: only read from files
  int panel;                  // 1: the render-dialog panels carry it
  const char* label;          // control label ("" without a control)
  size_t offset;              // position of the field in RendererParameters
  size_t size;                // bytes of the field, as held in memory and in its chunk
};

// The table, in declaration order.
const std::vector<ParameterInfo>& ParameterTable();
// The row of a name, or null.
const ParameterInfo* FindParameter(const std::string& name);

// Writes the stored parameters as chunks in ascending chunk order (chunk 287 holds
// loadOverImage and both fixed string buffers); returns IO_OK.
int SaveParameters(const RendererParameters& p, ISave* isave);
// Reads chunks until none is left, then applies the post-load rules (adaptiveSupersampling 1;
// renderMethod 6 for a standard camera without depth of field, else 5); returns IO_OK or the
// reader's error code of the first failed read (values read before it stay, no rule applied).
// The values read must then lie in the ranges that SetParameterByName enforces (flags 0 or 1,
// numbers finite, texts terminated; a minimumWeight outside 0..1 becomes 0.03 as on accept):
// otherwise the load is refused through iload->Refuse with the chunk and the value named, and
// p is left as it was before the load.
int LoadParameters(RendererParameters& p, ILoad* iload);

// The accept path of the render-dialog panels: copies every value the panels carry from edited
// into target (traceLevel, the reserved words and the Vistara values keep target's), then
// replaces a minimumWeight outside 0..1 by 0.03.
void AcceptParameters(RendererParameters& target, const RendererParameters& edited);
float AcceptedMinimumWeight(float w);

// By name. Get answers false for an unknown name. Set checks the value's form and the range of
// the editing control; on failure it answers false with a message naming the parameter and the
// problem (for an unknown name, the list of valid names) and leaves the set unchanged.
bool GetParameterByName(const RendererParameters& p, const std::string& name, std::string& value);
bool SetParameterByName(RendererParameters& p, const std::string& name, const std::string& value,
                        std::string& error);
// The description of every parameter (name, type, default, range, label).
std::vector<ParameterDescription> DescribeParameters();

// The host's by-name interface over one parameter set.
class ParameterNames : public IParameterNames {
 public:
  explicit ParameterNames(RendererParameters* p) : params(p) {}
  std::vector<ParameterDescription> DescribeParameters() override;
  bool GetParameter(const char* name, std::string& value) override;
  bool SetParameter(const char* name, const char* value, std::string& error) override;
  RendererParameters* params;
};

}  // namespace veltra
