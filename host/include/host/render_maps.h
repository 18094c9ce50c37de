// Maps and materials that render pictures of the scene for themselves before a frame (flat
// mirrors, automatic reflect/refract maps, pre-processing maps) do it through a map-rendering
// context that the renderer hands to their BuildMaps.
//
// The renderer asks a map to build when the map's requirements carry MTLREQ_AUTOMIRROR,
// MTLREQ_AUTOREFLECT or MTLREQ_PREPRO. During BuildMaps the map reads what it needs of the
// instance it builds for (node, plane of its faces, screen box, bounds, transform), makes a
// bitmap and asks the context to render the scene into it with a view of its own. Everything
// here runs on the host's main thread; the render itself uses the renderer's worker threads.
#pragma once

#include "host/bitmap.h"
#include "host/render.h"

// The render settings a map may pass on (changed) to RenderMapsContext::Render: the render
// type, field settings, whether a mirror is being built, whether an environment map is present,
// the device size and aspect, and the region to render (inclusive bounds).
class SubRendParams {
 public:
  int rendType = RENDTYPE_NORMAL;
  BOOL fieldRender = 0;
  BOOL evenLines = 1;
  BOOL doingMirror = 0;
  BOOL doEnvMap = 0;
  int devWidth = 0, devHeight = 0;
  float devAspect = 1.0f;
  int xorg = 0, yorg = 0;
  int xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

// A raster rectangle with inclusive bounds.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The context of one build request. The operations keep this slot order.
class RenderMapsContext {
 public:
  virtual ~RenderMapsContext() = default;
  /*  0 */ virtual INode* GetNode() = 0;
  /*  1 */ virtual int NodeRenderID() = 0;
  // The view the frame renders with (world-to-camera transforms and projection).
  /*  2 */ virtual void GetCurrentViewParams(ViewParams& vp) = 0;
  /*  3 */ virtual void GetSubRendParams(SubRendParams& srp) = 0;
  // The sub-material the request is for (-1: all of them).
  /*  4 */ virtual int SubMtlIndex() = 0;
  /*  5 */ virtual void SetSubMtlIndex(int mindex) = 0;
  // The world-space plane of the instance's faces that use the material (its first such face);
  // its normal points to the side the face looks at.
  // As a Point4 (a, b, c, d) of the plane a x + b y + c z + d = 0, (a, b, c) of unit length.
  /*  6 */ virtual void FindMtlPlane(Point4& plane) = 0;
  // The instance's screen bounds when seen with the world-to-camera transform viewTM (the
  // frame's when null): the raster rectangle the map has to cover.
  /*  7 */ virtual void FindMtlScreenBox(Rect& sbox, const Matrix3* viewTM = nullptr,
                                         int mtlIndex = -1) = 0;
  /*  8 */ virtual Box3 CameraSpaceBoundingBox() = 0;
  /*  9 */ virtual Box3 ObjectSpaceBoundingBox() = 0;
  /* 10 */ virtual Matrix3 ObjectToWorldTM() = 0;
  /* 11 */ virtual RenderGlobalContext* GetGlobalContext() = 0;
  // Renders the scene, without the instance itself, into bm with the view vp and the settings
  // srp (a mirror renders the window of srp at the frame's size, the instance's plane clipping
  // what lies behind it; otherwise the whole bitmap is one view). 1 when the map is finished,
  // 0 when the user stopped the render.
  /* 12 */ virtual int Render(Bitmap* bm, ViewParams& vp, SubRendParams& srp,
                              Point4* clipPlanes = nullptr, int nClipPlanes = 0) = 0;
  /* 13 */ virtual int Execute(int cmd) { return 0; }
};
