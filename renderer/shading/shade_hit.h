// Shading a ray hit and the rays that follow it: ShadeHit turns a RayHit into a colour and a
// transparency through an SContext; TraceSecondary traces and shades a reflected or refracted
// ray; ContinueThrough looks behind a transparent surface; ShadeBackground gives the environment
// and atmosphere of a ray that hits nothing. ShadeFirstHit (hits of the first-hit buffers) and
// TracePrimary (traced primary rays) are the samplers' entries; BackgroundAt and
// BackgroundLine shade the background of pixels where no geometry was found.
//
// Colours passed between TraceSecondary, ContinueThrough and ShadeBackground carry a fourth
// component that is a transparency (1: nothing in front of the background, 0: opaque);
// ShadeFirstHit, TracePrimary and the background operations turn it into alpha (1 - it).
//
// Everything here runs on the worker threads (and on the host's own intersection calls), each
// call on the calling thread's stack with the ThreadRecord named by the hit's threadIndex; the
// frame data it reads stays unchanged while the workers run.
#pragma once

#include "octree/ray.h"
#include "scene/camera_projection.h"

namespace veltra {

struct FrameView;
class ThreadRecord;
class Instance;

// More nested ContinueThrough calls than this stop the continuation.
constexpr int MAX_CONTINUE_DEPTH = 100;
// Culled back faces stepped over by one continuation, at most.
constexpr int MAX_CONTINUE_STEPS = 101;
// Transparency components above this let light through.
constexpr float TRANSPARENCY_LIMIT = 0.001f;

// The thread's trace-depth limit for a primary hit on inst: refractionTraceLevel when the
// instance refracts by raytracing, reflectionTraceLevel when it reflects, else the larger.
int depthLimitFor(const FrameView& v, const Instance* inst);

// Whether the face is back-facing for a ray along dir (its geometric normal points along dir).
bool backFacingAlong(const Instance* inst, int face, const Point3& dir);

// Shades hit: its instance, face, point, ray, rayOrigin, depth, threadIndex, weight, raster
// position and backFace must be set, and colour must point at the colour to write. Writes the
// colour (red, green, blue; alpha 1), the transparency, the G-buffer id byte, on primary rays
// with a G-buffer request the G-buffer normal, UVW and node id, and the atmosphere-free mark.
void ShadeHit(RayHit& hit, const FrameView& v);

// Traces and shades a secondary ray leaving context (its point, trace depth, thread, stack)
// with weight; x, y is the raster position of the sample. colour receives the colour and, as
// its fourth component, the transparency left in front of the background. out receives the
// hit (instance null when the ray hit nothing) and mark its total-internal-reflection flag.
// Returns the hit's t; 0 (black) after an abort, beyond the thread's depth limit or below
// minimumWeight. context may be null (a ray that continues nothing: traced only while
// traceLevel >= 0).
float TraceSecondary(const FrameView& v, TraceRay& ray, AColor& colour, float weight, float x,
                     float y, const RayHit* context, RayHit& out, int mark);

// What is seen behind the transparent surface of hit along its ray's direction: culled back
// faces are stepped over, the next surface is shaded (and continued while it is transparent),
// nothing hit gives the background. colour's fourth component is the transparency left.
void ContinueThrough(const FrameView& v, const RayHit& hit, AColor& colour, float x, float y,
                     int depth);

// The environment map (with mapping on) or the frame's background colour along the ray, through
// the atmosphere when the scene has one; the fourth component is the atmosphere's average
// transparency (1 without an atmosphere). x, y: the raster position of the sample.
void ShadeBackground(const FrameView& v, const Point3& origin, const Point3& dir, AColor& colour,
                     float x, float y);

// Traces a primary camera ray (render method "None"): on a hit sets the thread's depth limit,
// completes and shades the hit (continuing through transparent surfaces like ShadeFirstHit) and
// answers t with colour's alpha set; nothing hit answers -1 and leaves colour. hit supplies the
// thread index and the ray's sample fields and receives the hit. x, y: the sample's raster
// position (supersampled with antiAliasing; the hit keeps it on the output raster).
float TracePrimary(const FrameView& v, const PrimaryRay& ray, AColor& colour, float x, float y,
                   RayHit& hit);

// Shades a hit of the first-hit buffers (set up as for ShadeHit) into colour: the surface's
// colour, with transparent surfaces blended over what ContinueThrough finds behind them, and
// alpha = 1 - the transparency left. Returns the hit's t.
float ShadeFirstHit(const FrameView& v, RayHit& hit, AColor& colour, float x, float y);

// The background colour seen at raster position (x, y) of the output raster (a pixel centre is
// column + 0.5, line + 0.5): through the given camera ray, or the render camera's ray there;
// alpha = 1 - the transparency. A position without a camera ray answers (0, 0, 0, 0).
AColor BackgroundAt(const FrameView& v, float x, float y, const PrimaryRay* ray = nullptr);
// The background of every pixel of line into the thread's lineColor and lineRealColor (only the
// region's columns when the host renders a region).
void BackgroundLine(const FrameView& v, ThreadRecord& tr, int line);

}  // namespace veltra
